#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace jv
{
/** Stereo peak limiter with a fixed ceiling of -1 dBFS. With lookahead the gain is already down when
    a peak reaches the output; without it the final clamp alone holds the ceiling. */
class Limiter
{
public:
    static constexpr float ceiling = 0.891251f;

    /** Sizes the rings for up to maxLookahead samples and resets. Allocates. */
    void prepare (double sampleRate, int maxLookahead)
    {
        int size = 1;
        while (size < maxLookahead + 2)
            size <<= 1;
        left.assign ((size_t) size, 0.0f);
        right.assign ((size_t) size, 0.0f);
        requests.assign ((size_t) size, 1.0f);
        queue.assign ((size_t) size, 0);
        mask = size - 1;
        release = std::exp (-1.0f / (0.08f * (float) sampleRate));
        capacity = maxLookahead;
        reset();
    }

    /** Lookahead in samples (clamped to the prepared capacity); 0 limits instantly. Clears the rings. */
    void setLookahead (int samples) noexcept
    {
        lookahead = std::clamp (samples, 0, capacity);
        attack = lookahead > 0 ? std::exp (-5.0f / (float) lookahead) : 0.0f;
        reset();
    }

    void reset() noexcept
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        std::fill (requests.begin(), requests.end(), 1.0f);
        position = 0;
        queueHead = 0;
        queued = 0;
        gain = 1.0f;
    }

    int getLookahead() const noexcept { return lookahead; }
    float getGain() const noexcept { return gain; }

    /** Limits n samples of each channel in place; the same as processSample on each in turn. */
    void process (float* l, float* r, int n) noexcept
    {
        if (left.empty())
        {
            for (int i = 0; i < n; ++i)
                processSample (l[i], r[i]);
            return;
        }
        // The state is kept in locals so the stores to l and r do not force it back to memory.
        auto* ringL = left.data();
        auto* ringR = right.data();
        auto* req = requests.data();
        auto* q = queue.data();
        const auto m = mask, ahead = lookahead;
        const auto att = attack, rel = release;
        auto pos = position, head = queueHead, count = queued;
        auto g = gain;
        const auto size = m + 1;
        // A resting block's read-out: the ring from where the lookahead reaches back, at the resting gain.
        const auto read = (pos - ahead) & m;
        auto scaleOut = [read, size, n, g] (const float* ring, float* to)
        {
            const auto first = std::min (n, size - read);
            scaleToCeiling (ring + read, to, first, g);
            scaleToCeiling (ring, to + first, n - first, g);
        };
        // While the gain rests, the block goes to the rings in the pass that looks for its peaks. A block
        // that then does not stay idle writes them again below, the same values, and no read of the
        // block reaches a place it writes later.
        if (ringsWithPeaks && restsNow() && ahead <= size - n)
        {
           #if defined (__x86_64__)
            if (wideResting && __builtin_cpu_supports ("avx"))
            {
                if (! restingBlockAvx<false> (l, r, 1.0f, ringL, ringR, pos, read, size, n, g, l, r))
                {
                    position = (pos + n) & m;
                    queued = 0;
                    return;
                }
            }
            else
           #endif
            {
                const auto first = std::min (n, size - pos);
                const auto peaks = writeLooking (l, r, ringL + pos, ringR + pos, first)
                                 | writeLooking (l + first, r + first, ringL, ringR, n - first);
                if (! peaks)
                {
                    scaleOut (ringL, l);
                    scaleOut (ringR, r);
                    position = (pos + n) & m;
                    queued = 0;
                    return;
                }
            }
        }
        else if (staysIdle (l, r, n))
        {
            // Every request in the window and the block is 1 and the gain sits at its resting point,
            // so it stays; the queue is left empty, which the next request finds as it would a queue
            // of ones it pops.
            if ((ahead & m) <= size - n)
            {
                // No read reaches a place the block writes after it: write all, then read all.
                auto copyIn = [pos, size, n] (const float* from, float* ring)
                {
                    const auto first = std::min (n, size - pos);
                    std::copy (from, from + first, ring + pos);
                    std::copy (from + first, from + n, ring);
                };
                copyIn (l, ringL);
                copyIn (r, ringR);
                scaleOut (ringL, l);
                scaleOut (ringR, r);
                pos = (pos + n) & m;
            }
            else
                for (int i = 0; i < n; ++i)
                {
                    ringL[pos] = l[i];
                    ringR[pos] = r[i];
                    const auto from = (pos - ahead) & m;
                    l[i] = clampToCeiling (ringL[from] * g);
                    r[i] = clampToCeiling (ringR[from] * g);
                    pos = (pos + 1) & m;
                }
            position = pos;
            queued = 0;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const auto p = std::max (std::abs (l[i]), std::abs (r[i]));
            const auto request = p > ceiling ? ceiling / p : 1.0f;
            req[pos] = request;
            ringL[pos] = l[i];
            ringR[pos] = r[i];
            while (count > 0 && req[q[(head + count - 1) & m]] >= request)
                --count;
            q[(head + count) & m] = pos;
            ++count;
            while (((pos - q[head]) & m) > ahead)
            {
                head = (head + 1) & m;
                --count;
            }
            const auto wanted = std::min (1.0f, req[q[head]]);
            g = wanted + (g - wanted) * (g > wanted ? att : rel);
            const auto from = (pos - ahead) & m;
            l[i] = clampToCeiling (ringL[from] * g);
            r[i] = clampToCeiling (ringR[from] * g);
            pos = (pos + 1) & m;
        }
        position = pos;
        queueHead = head;
        queued = count;
        gain = g;
    }

    /** The same as l = inL × scale, r = inR × scale, then process (l, r, n). */
    void processScaled (const float* inL, const float* inR, float scale, float* l, float* r, int n) noexcept
    {
       #if defined (__x86_64__)
        // A resting block then goes from the inputs to the rings without passing through l and r.
        if (wideResting && ringsWithPeaks && ! left.empty() && lookahead <= mask + 1 - n && restsNow()
            && __builtin_cpu_supports ("avx")
            && ! restingBlockAvx<true> (inL, inR, scale, left.data(), right.data(), position,
                                        (position - lookahead) & mask, mask + 1, n, gain, l, r))
        {
            position = (position + n) & mask;
            queued = 0;
            return;
        }
       #endif
        int i = 0;
       #if defined (__SSE2__)
        const auto gain4 = _mm_set1_ps (scale);
        for (; i + 4 <= n; i += 4)
        {
            _mm_storeu_ps (l + i, _mm_mul_ps (_mm_loadu_ps (inL + i), gain4));
            _mm_storeu_ps (r + i, _mm_mul_ps (_mm_loadu_ps (inR + i), gain4));
        }
       #endif
        for (; i < n; ++i)
        {
            l[i] = inL[i] * scale;
            r[i] = inR[i] * scale;
        }
        process (l, r, n);
    }

    void processSample (float& l, float& r) noexcept
    {
        if (left.empty())
        {
            l = clampToCeiling (l);
            r = clampToCeiling (r);
            return;
        }
        const auto p = std::max (std::abs (l), std::abs (r));
        requests[(size_t) position] = p > ceiling ? ceiling / p : 1.0f;
        left[(size_t) position] = l;
        right[(size_t) position] = r;

        // The smallest of the last lookahead + 1 requests, kept as a queue of ever larger requests.
        const auto request = requests[(size_t) position];
        while (queued > 0 && requests[(size_t) queue[(size_t) ((queueHead + queued - 1) & mask)]] >= request)
            --queued;
        queue[(size_t) ((queueHead + queued) & mask)] = position;
        ++queued;
        while (((position - queue[(size_t) queueHead]) & mask) > lookahead)
        {
            queueHead = (queueHead + 1) & mask;
            --queued;
        }
        const auto wanted = std::min (1.0f, requests[(size_t) queue[(size_t) queueHead]]);
        gain = wanted + (gain - wanted) * (gain > wanted ? attack : release);

        const auto read = (size_t) ((position - lookahead) & mask);
        l = clampToCeiling (left[read] * gain);
        r = clampToCeiling (right[read] * gain);
        position = (position + 1) & mask;
    }

    /** Tests clear this to look for a block's peaks in a pass of its own before the rings are written. */
    static inline bool ringsWithPeaks = true;
    /** Tests clear this to take a resting block through the four-lane loops, one span at a time. */
    static inline bool wideResting = true;

private:
    /** No request in the window is below 1 and the gain sits at its resting point. */
    bool restsNow() const noexcept
    {
        return ! (queued > 0 && requests[(size_t) queue[(size_t) queueHead]] < 1.0f)
            && 1.0f + (gain - 1.0f) * (gain > 1.0f ? attack : release) == gain;
    }

    /** Copies n samples of each channel to the rings; true when one of them would ask for reduction,
        with std::max's choice for a NaN beside a number, as process's loop takes it. */
    static bool writeLooking (const float* l, const float* r, float* ringL, float* ringR, int n) noexcept
    {
        int peaks = 0, i = 0;
       #if defined (__SSE2__)
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), top = _mm_set1_ps (ceiling);
        auto over = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4)
        {
            const auto x = _mm_loadu_ps (l + i), y = _mm_loadu_ps (r + i);
            _mm_storeu_ps (ringL + i, x);
            _mm_storeu_ps (ringR + i, y);
            // max (|l|, |r|): |l| where the two are unordered.
            const auto p = _mm_max_ps (_mm_and_ps (y, magnitude), _mm_and_ps (x, magnitude));
            over = _mm_or_ps (over, _mm_cmpgt_ps (p, top));
        }
        peaks = _mm_movemask_ps (over) != 0 ? 1 : 0;
       #endif
        for (; i < n; ++i)
        {
            ringL[i] = l[i];
            ringR[i] = r[i];
            peaks |= std::max (std::abs (l[i]), std::abs (r[i])) > ceiling ? 1 : 0;
        }
        return peaks != 0;
    }

   #if defined (__x86_64__)
    /** Eight lanes of writeLooking over both spans of the rings, then, unless a sample asks for
        reduction, scaleToCeiling's read-out of both channels: one call for the whole resting block.
        True when a sample asks for reduction; l and r are then not written. */
    template <bool Scaled>
    __attribute__ ((target ("avx"))) static bool restingBlockAvx (const float* inL, const float* inR, float scale,
                                                                 float* ringL, float* ringR, int pos, int read,
                                                                 int size, int n, float g, float* l, float* r) noexcept
    {
        auto over = _mm256_setzero_ps();
        int peaks = 0;
        const auto first = std::min (n, size - pos);
        writeSpanAvx<Scaled> (inL, inR, scale, ringL + pos, ringR + pos, first, over, peaks);
        if (first < n)
            writeSpanAvx<Scaled> (inL + first, inR + first, scale, ringL, ringR, n - first, over, peaks);
        if ((peaks | _mm256_movemask_ps (over)) != 0)
            return true;
        const auto firstRead = std::min (n, size - read);
        readSpanAvx (ringL + read, ringR + read, l, r, firstRead, g);
        if (firstRead < n)
            readSpanAvx (ringL, ringR, l + firstRead, r + firstRead, n - firstRead, g);
        return false;
    }

    template <bool Scaled>
    __attribute__ ((target ("avx"), always_inline)) static inline void writeSpanAvx (const float* x, const float* y, float scale,
                                                                                    float* toL, float* toR, int count,
                                                                                    __m256& over, int& peaks) noexcept
    {
        const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)), top = _mm256_set1_ps (ceiling);
        const auto scales = _mm256_set1_ps (scale);
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            auto a = _mm256_loadu_ps (x + i), b = _mm256_loadu_ps (y + i);
            if constexpr (Scaled)
            {
                a = _mm256_mul_ps (a, scales);
                b = _mm256_mul_ps (b, scales);
            }
            _mm256_storeu_ps (toL + i, a);
            _mm256_storeu_ps (toR + i, b);
            // max (|l|, |r|): |l| where the two are unordered.
            const auto p = _mm256_max_ps (_mm256_and_ps (b, magnitude), _mm256_and_ps (a, magnitude));
            over = _mm256_or_ps (over, _mm256_cmp_ps (p, top, _CMP_GT_OQ));
        }
        for (; i < count; ++i)
        {
            const auto a = Scaled ? x[i] * scale : x[i], b = Scaled ? y[i] * scale : y[i];
            toL[i] = a;
            toR[i] = b;
            peaks |= std::max (std::abs (a), std::abs (b)) > ceiling ? 1 : 0;
        }
    }

    /** scaleToCeiling of both channels, eight samples of each a step. */
    __attribute__ ((target ("avx"), always_inline)) static inline void readSpanAvx (const float* fromL, const float* fromR,
                                                                                   float* toL, float* toR, int count,
                                                                                   float g) noexcept
    {
        const auto gain = _mm256_set1_ps (g), largest = _mm256_set1_ps (std::numeric_limits<float>::max());
        const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const auto low = _mm256_set1_ps (-ceiling), high = _mm256_set1_ps (ceiling);
        auto limit = [&] (__m256 v) __attribute__ ((target ("avx"), always_inline))
        {
            const auto finite = _mm256_cmp_ps (_mm256_and_ps (v, magnitude), largest, _CMP_LE_OQ);
            // std::clamp's max then min, operands in the order that keeps its choices.
            return _mm256_and_ps (finite, _mm256_min_ps (high, _mm256_max_ps (low, v)));
        };
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            _mm256_storeu_ps (toL + i, limit (_mm256_mul_ps (_mm256_loadu_ps (fromL + i), gain)));
            _mm256_storeu_ps (toR + i, limit (_mm256_mul_ps (_mm256_loadu_ps (fromR + i), gain)));
        }
        for (; i < count; ++i)
        {
            toL[i] = clampToCeiling (fromL[i] * g);
            toR[i] = clampToCeiling (fromR[i] * g);
        }
    }
   #endif

    bool staysIdle (const float* l, const float* r, int n) const noexcept
    {
        if (! restsNow())
            return false;
        int peaks = 0;
        for (int i = 0; i < n; ++i)
            peaks |= std::max (std::abs (l[i]), std::abs (r[i])) > ceiling ? 1 : 0;
        return peaks == 0;
    }

    static float clampToCeiling (float v) noexcept
    {
        return std::isfinite (v) ? std::clamp (v, -ceiling, ceiling) : 0.0f;
    }

    /** to[i] = clampToCeiling (from[i] * g), four at a time where SSE2 is there. */
    static void scaleToCeiling (const float* from, float* to, int n, float g) noexcept
    {
        int i = 0;
       #if defined (__SSE2__)
        const auto gain = _mm_set1_ps (g), largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto low = _mm_set1_ps (-ceiling), high = _mm_set1_ps (ceiling);
        for (; i + 4 <= n; i += 4)
        {
            const auto v = _mm_mul_ps (_mm_loadu_ps (from + i), gain);
            const auto finite = _mm_cmple_ps (_mm_and_ps (v, magnitude), largest);
            // std::clamp's max then min, operands in the order that keeps its choices.
            _mm_storeu_ps (to + i, _mm_and_ps (finite, _mm_min_ps (high, _mm_max_ps (low, v))));
        }
       #endif
        for (; i < n; ++i)
            to[i] = clampToCeiling (from[i] * g);
    }

    std::vector<float> left, right, requests;
    std::vector<int> queue;      // positions of the requests that can still be the minimum
    int queueHead = 0, queued = 0;
    int mask = 0;
    int position = 0;
    int lookahead = 0;
    int capacity = 0;
    float gain = 1.0f;
    float attack = 0.0f;
    float release = 0.0f;
};
} // namespace jv
