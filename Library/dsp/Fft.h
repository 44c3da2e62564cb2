#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <utility>
#include <vector>

namespace brannoc::dsp
{
/** In-place radix-2 complex FFT, e^(-2 pi i jk / M), unscaled. Callers get the inverse by conjugating. */
class Fft
{
public:
    /** Builds the tables for `points` (a power of two, at least 2; other values are rounded up). Allocates. */
    void prepare (int points)
    {
        order = 1;
        while ((1 << order) < points)
            ++order;
        size = 1 << order;

        bitReverse.assign ((size_t) size, 0);
        for (int i = 0; i < size; ++i)
        {
            int r = 0;
            for (int b = 0; b < order; ++b)
                r |= ((i >> b) & 1) << (order - 1 - b);
            bitReverse[(size_t) i] = r;
        }
        // The permutation as its list of swaps, so that forward does not branch on every index.
        swaps.clear();
        for (int i = 0; i < size; ++i)
            if (i < bitReverse[(size_t) i])
                swaps.push_back ({ i, bitReverse[(size_t) i] });

        // Stage s (half-length h = 2^s) keeps its h twiddles at offsets h-1 .. 2h-2.
        twiddleCos.assign ((size_t) size, 0.0f);
        twiddleSin.assign ((size_t) size, 0.0f);
        for (int h = 1; h < size; h <<= 1)
            for (int j = 0; j < h; ++j)
            {
                const double angle = -3.14159265358979323846 * (double) j / (double) h;
                twiddleCos[(size_t) (h - 1 + j)] = (float) std::cos (angle);
                twiddleSin[(size_t) (h - 1 + j)] = (float) std::sin (angle);
            }

        // The twiddles of each pass of three stages (h = 8, 64, ...) in the order it reads them,
        // 14 vectors for each eight butterflies: one pointer walks them all.
        threeTwiddles.clear();
        for (int h = 8; 8 * h <= size; h <<= 3)
            for (int j = 0; j < h; j += 8)
                for (const int at : { h - 1 + j, 2 * h - 1 + j, 2 * h - 1 + j + h, 4 * h - 1 + j, 4 * h - 1 + j + h,
                                      4 * h - 1 + j + 2 * h, 4 * h - 1 + j + 3 * h })
                {
                    threeTwiddles.insert (threeTwiddles.end(), twiddleCos.begin() + at, twiddleCos.begin() + at + 8);
                    threeTwiddles.insert (threeTwiddles.end(), twiddleSin.begin() + at, twiddleSin.begin() + at + 8);
                }
    }

    int points() const noexcept { return size; }

    /** Transforms `size` points of re and im in place. Does nothing before prepare. With
        `outputs` below the size, only the first `outputs` results are computed (the same values
        as the whole transform gives); the others are left undefined. */
    void forward (float* re, float* im, int outputs = 0) const noexcept
    {
        if (size < 2)
            return;

        for (const auto& [i, j] : swaps)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
        forwardReordered (re, im, outputs);
    }

    /** The index point i goes to before the butterflies: a caller that writes its input there
        itself transforms with forwardReordered and skips the reordering pass. */
    int reorderedIndex (int i) const noexcept { return bitReverse[(size_t) i]; }

    /** forward of the points in natural order in inRe and inIm, written to re and im (other
        arrays). With upperHalfZero the points from size / 2 on are zeros and are not read. Same
        bits as writing the input to the reordered indices and calling forwardReordered. */
    void forwardNatural (const float* inRe, const float* inIm, float* re, float* im, bool upperHalfZero,
                         int outputs = 0) const noexcept
    {
        if (size >= 64 && ! plainNatural && __builtin_cpu_supports ("avx"))
        {
            if (! pairedStagesOnly && __builtin_cpu_supports ("avx512vl"))
                firstStagesInMoreRegisters (inRe, inIm, re, im, upperHalfZero);
            else
                firstStagesFromNatural (inRe, inIm, re, im, upperHalfZero);
            stagesWide (re, im, 8, wantedFor (outputs));
            return;
        }
        const auto from = upperHalfZero ? size / 2 : size;
        for (int i = 0; i < from; ++i)
        {
            re[bitReverse[(size_t) i]] = inRe[i];
            im[bitReverse[(size_t) i]] = inIm[i];
        }
        for (int i = from; i < size; ++i)
            re[bitReverse[(size_t) i]] = im[bitReverse[(size_t) i]] = 0.0f;
        forwardReordered (re, im, outputs);
    }

    /** Tests only: forwardNatural takes the reordering and forwardReordered. */
    static inline bool plainNatural = false;

    /** Tests only: the wide stages go at most two to a pass, in AVX's registers. */
    static inline bool pairedStagesOnly = false;

    /** Tests only: passes of three stages are taken only while all three are whole. */
    static inline bool wholeStagesOnly = false;

    /** forward for input already at its reordered indices. */
    void forwardReordered (float* re, float* im, int outputs = 0) const noexcept
    {
        if (size < 2)
            return;
        const auto wanted = wantedFor (outputs);

        int firstStage = 1;
        if (size >= 4)
        {
            // The first two stages inside each group of four points, in registers: every output is
            // the scalar butterfly's sum or difference, taken as a sum with the product's sign flipped.
            const float c1 = twiddleCos[0], s1 = twiddleSin[0];
            const Floats4 c2 { twiddleCos[1], twiddleCos[2], twiddleCos[1], twiddleCos[2] };
            const Floats4 s2 { twiddleSin[1], twiddleSin[2], twiddleSin[1], twiddleSin[2] };
            const Floats4 oddNegative { 1.0f, -1.0f, 1.0f, -1.0f }, upperNegative { 1.0f, 1.0f, -1.0f, -1.0f };
            const auto firstTwo = [&] (int k, Floats4& outRe, Floats4& outIm)
            {
                const auto xr = load (re + k), xi = load (im + k);
                const auto ar = shuffle<0, 0, 2, 2> (xr), ai = shuffle<0, 0, 2, 2> (xi);
                const auto br = shuffle<1, 1, 3, 3> (xr), bi = shuffle<1, 1, 3, 3> (xi);
                const auto yr = ar + (c1 * br - s1 * bi) * oddNegative;
                const auto yi = ai + (c1 * bi + s1 * br) * oddNegative;
                const auto pr = shuffle<0, 1, 0, 1> (yr), pi = shuffle<0, 1, 0, 1> (yi);
                const auto qr = shuffle<2, 3, 2, 3> (yr), qi = shuffle<2, 3, 2, 3> (yi);
                outRe = pr + (c2 * qr - s2 * qi) * upperNegative;
                outIm = pi + (c2 * qi + s2 * qr) * upperNegative;
            };
            if (size >= 8)
            {
                // The third stage joins two such groups while they are still in registers.
                const auto c4 = load (twiddleCos.data() + 3), s4 = load (twiddleSin.data() + 3);
                for (int k = 0; k < size; k += 8)
                {
                    Floats4 yr, yi, xr, xi;
                    firstTwo (k, yr, yi);
                    firstTwo (k + 4, xr, xi);
                    const auto tr = c4 * xr - s4 * xi;
                    const auto ti = c4 * xi + s4 * xr;
                    store (re + k + 4, yr - tr);
                    store (im + k + 4, yi - ti);
                    store (re + k, yr + tr);
                    store (im + k, yi + ti);
                }
                firstStage = 8;
            }
            else
            {
                Floats4 yr, yi;
                firstTwo (0, yr, yi);
                store (re, yr);
                store (im, yi);
                firstStage = 4;
            }
        }

        for (int h = firstStage; h < size; h <<= 1)
        {
            if (h >= 8 && __builtin_cpu_supports ("avx"))
            {
                stagesWide (re, im, h, wanted);
                break;
            }
            const float* wc = twiddleCos.data() + (h - 1);
            const float* ws = twiddleSin.data() + (h - 1);
            if (h >= 4)
            {
                // Four butterflies at a time; each lane does exactly the scalar arithmetic.
                const auto span = std::min (h, wanted);
                for (int k = 0; k < size; k += 2 * h)
                    for (int j = 0; j < span; j += 4)
                    {
                        float* ra = re + k + j;
                        float* ia = im + k + j;
                        const auto c = load (wc + j), s = load (ws + j);
                        const auto xr = load (ra + h), xi = load (ia + h), yr = load (ra), yi = load (ia);
                        const auto tr = c * xr - s * xi;
                        const auto ti = c * xi + s * xr;
                        store (ra + h, yr - tr);
                        store (ia + h, yi - ti);
                        store (ra, yr + tr);
                        store (ia, yi + ti);
                    }
                continue;
            }
            for (int k = 0; k < size; k += 2 * h)
                for (int j = 0; j < h; ++j)
                {
                    const int a = k + j, b = a + h;
                    const float tr = wc[j] * re[b] - ws[j] * im[b];
                    const float ti = wc[j] * im[b] + ws[j] * re[b];
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
        }
    }

private:
    typedef float Floats8 __attribute__ ((vector_size (32)));

    // A stage at least as long as the wanted outputs needs only the butterflies feeding them:
    // those in the first `wanted` places of each half.
    int wantedFor (int outputs) const noexcept
    {
        return outputs > 0 && outputs < size ? std::max (8, (outputs + 7) / 8 * 8) : size;
    }

    /** The first three stages for 8 groups of 8 points at a time, one group to a lane: the 8
        points of a group are 8 rows of natural input size / 8 apart, so the loads are whole
        rows; a transpose then stores each group in place. Each lane does the arithmetic of the
        register stages in forwardReordered (a sum with the product's sign flipped is a difference). */
    __attribute__ ((target ("avx"))) void firstStagesFromNatural (const float* inRe, const float* inIm, float* re, float* im,
                                                                   bool upperHalfZero) const noexcept
    {
        firstStages (inRe, inIm, re, im, upperHalfZero);
    }

    /** The same with AVX-512's 32 registers: the twiddles and the eight rows stay in them. */
    __attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off"))) void
        firstStagesInMoreRegisters (const float* inRe, const float* inIm, float* re, float* im, bool upperHalfZero) const noexcept
    {
        firstStages (inRe, inIm, re, im, upperHalfZero);
    }

    __attribute__ ((target ("avx"), always_inline)) inline void firstStages (const float* inRe, const float* inIm, float* re, float* im,
                                                                            bool upperHalfZero) const noexcept
    {
        const int eighth = size / 8;
        const auto c1 = splat8 (twiddleCos[0]), s1 = splat8 (twiddleSin[0]);
        const Floats8 c2[2] { splat8 (twiddleCos[1]), splat8 (twiddleCos[2]) }, s2[2] { splat8 (twiddleSin[1]), splat8 (twiddleSin[2]) };
        const Floats8 c4[4] { splat8 (twiddleCos[3]), splat8 (twiddleCos[4]), splat8 (twiddleCos[5]), splat8 (twiddleCos[6]) };
        const Floats8 s4[4] { splat8 (twiddleSin[3]), splat8 (twiddleSin[4]), splat8 (twiddleSin[5]), splat8 (twiddleSin[6]) };
        // Place r of a group holds the natural point reversed(r) * eighth + the group's own.
        static constexpr int rowOf[8] { 0, 4, 2, 6, 1, 5, 3, 7 };
        for (int u = 0; u < eighth; u += 8)
        {
            Floats8 xr[8], xi[8];
            for (int r = 0; r < 8; r += 2)
            {
                const auto a = rowOf[r] * eighth + u, b = rowOf[r + 1] * eighth + u;
                const auto ar = load8 (inRe + a), ai = load8 (inIm + a);
                if (upperHalfZero)
                {
                    // The zero point's product is +0 in both parts.
                    xr[r] = ar + 0.0f;
                    xi[r] = ai + 0.0f;
                    xr[r + 1] = ar;
                    xi[r + 1] = ai;
                    continue;
                }
                const auto br = load8 (inRe + b), bi = load8 (inIm + b);
                const auto tr = c1 * br - s1 * bi, ti = c1 * bi + s1 * br;
                xr[r] = ar + tr;
                xi[r] = ai + ti;
                xr[r + 1] = ar - tr;
                xi[r + 1] = ai - ti;
            }
            for (int g = 0; g < 8; g += 4)
                for (int j = 0; j < 2; ++j)
                {
                    auto& yr = xr[g + j];
                    auto& yi = xi[g + j];
                    auto& zr = xr[g + j + 2];
                    auto& zi = xi[g + j + 2];
                    const auto tr = c2[j] * zr - s2[j] * zi, ti = c2[j] * zi + s2[j] * zr;
                    zr = yr - tr;
                    zi = yi - ti;
                    yr = yr + tr;
                    yi = yi + ti;
                }
            for (int j = 0; j < 4; ++j)
                butterfly (xr[j], xi[j], xr[j + 4], xi[j + 4], c4[j], s4[j]);

            transpose8 (xr);
            transpose8 (xi);
            for (int lane = 0; lane < 8; ++lane)
            {
                // A point below size / 8 reversed is its group's first place.
                const auto at = bitReverse[(size_t) (u + lane)];
                store8 (re + at, xr[lane]);
                store8 (im + at, xi[lane]);
            }
        }
    }

    __attribute__ ((target ("avx"), always_inline)) static inline void transpose8 (Floats8* rows) noexcept
    {
        __m256 v[8], t[8];
        for (int i = 0; i < 8; ++i)
            v[i] = (__m256) rows[i];
        for (int i = 0; i < 8; i += 2)
        {
            t[i] = _mm256_unpacklo_ps (v[i], v[i + 1]);
            t[i + 1] = _mm256_unpackhi_ps (v[i], v[i + 1]);
        }
        for (int i = 0; i < 8; i += 4)
        {
            v[i] = _mm256_shuffle_ps (t[i], t[i + 2], 0x44);
            v[i + 1] = _mm256_shuffle_ps (t[i], t[i + 2], 0xee);
            v[i + 2] = _mm256_shuffle_ps (t[i + 1], t[i + 3], 0x44);
            v[i + 3] = _mm256_shuffle_ps (t[i + 1], t[i + 3], 0xee);
        }
        for (int i = 0; i < 4; ++i)
        {
            rows[i] = (Floats8) _mm256_permute2f128_ps (v[i], v[i + 4], 0x20);
            rows[i + 4] = (Floats8) _mm256_permute2f128_ps (v[i], v[i + 4], 0x31);
        }
    }

    __attribute__ ((target ("avx"), always_inline)) static inline Floats8 load8 (const float* p) noexcept
    {
        Floats8 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    __attribute__ ((target ("avx"), always_inline)) static inline void store8 (float* p, Floats8 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

    __attribute__ ((target ("avx"), always_inline)) static inline Floats8 splat8 (float v) noexcept { return Floats8 { v, v, v, v, v, v, v, v }; }

    /** y + w x into y and y - w x into x, as the scalar butterfly computes them. */
    __attribute__ ((target ("avx"), always_inline)) static inline void butterfly (Floats8& yr, Floats8& yi, Floats8& xr, Floats8& xi,
                                                                                   Floats8 c, Floats8 s) noexcept
    {
        const Floats8 tr = c * xr - s * xi;
        const Floats8 ti = c * xi + s * xr;
        xr = yr - tr;
        xi = yi - ti;
        yr = yr + tr;
        yi = yi + ti;
    }

    /** y + w x into y only: a stage at least as long as the wanted outputs needs no differences
        (they land past `wanted` in every later stage). */
    __attribute__ ((target ("avx"), always_inline)) static inline void sumOnly (Floats8& yr, Floats8& yi, Floats8 xr, Floats8 xi,
                                                                                 Floats8 c, Floats8 s) noexcept
    {
        const Floats8 tr = c * xr - s * xi;
        const Floats8 ti = c * xi + s * xr;
        yr = yr + tr;
        yi = yi + ti;
    }

    /** Stages h, 2h and 4h in one pass while all three are whole, eight butterflies at a time: a
        group's 8 points stay in registers (AVX-512 has 32) for the three, so each is loaded and
        stored once; the twiddles come in reading order from one pointer, which leaves the
        addressing its general registers. The butterflies are stagesWide's. Returns the first
        stage not done. */
    __attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off"))) int stagesThreeAPass (float* re, float* im, int h,
                                                                                                      int wanted) const noexcept
    {
        const float* w = threeTwiddles.data();
        int passH = 8;
        for (; passH < h; passH <<= 3)
            w += 14 * passH;
        if (passH != h)
            return h;   // the table holds the passes from h = 8 on
        for (; 8 * h <= size && (4 * h < wanted || wanted >= size); h <<= 3)
        {
            for (int k = 0; k < size; k += 8 * h)
            {
                const float* t = w;
                for (int j = 0; j < h; j += 8, t += 14 * 8)
                {
                    float* ra = re + k + j;
                    float* ia = im + k + j;
                    Floats8 xr[8], xi[8];
                    for (int q = 0; q < 8; ++q)
                    {
                        xr[q] = load8 (ra + q * h);
                        xi[q] = load8 (ia + q * h);
                    }
                    const auto w1c = load8 (t), w1s = load8 (t + 8);
                    for (int q = 0; q < 8; q += 2)
                        butterfly (xr[q], xi[q], xr[q + 1], xi[q + 1], w1c, w1s);
                    // Stage 2h pairs q with q + 2 at its twiddle j or j + h; stage 4h q with q + 4 at j + q h.
                    for (int q : { 0, 1, 4, 5 })
                        butterfly (xr[q], xi[q], xr[q + 2], xi[q + 2], load8 (t + 16 + 16 * (q & 1)), load8 (t + 24 + 16 * (q & 1)));
                    for (int q = 0; q < 4; ++q)
                        butterfly (xr[q], xi[q], xr[q + 4], xi[q + 4], load8 (t + 48 + 16 * q), load8 (t + 56 + 16 * q));
                    for (int q = 0; q < 8; ++q)
                    {
                        store8 (ra + q * h, xr[q]);
                        store8 (ia + q * h, xi[q]);
                    }
                }
            }
            w += 14 * h;
        }
        if (wanted < size && h >= wanted && 8 * h <= size && ! wholeStagesOnly)
        {
            // All three at least as long as the wanted outputs: each group's 8 points give only
            // the sum at its first place, the sums of stagesWide's pruned pair and single stage.
            const float* c1 = twiddleCos.data() + (h - 1);
            const float* s1 = twiddleSin.data() + (h - 1);
            const float* c2 = twiddleCos.data() + (2 * h - 1);
            const float* s2 = twiddleSin.data() + (2 * h - 1);
            const float* c4 = twiddleCos.data() + (4 * h - 1);
            const float* s4 = twiddleSin.data() + (4 * h - 1);
            for (int k = 0; k < size; k += 8 * h)
                for (int j = 0; j < wanted; j += 8)
                {
                    float* ra = re + k + j;
                    float* ia = im + k + j;
                    Floats8 xr[8], xi[8];
                    for (int q = 0; q < 8; ++q)
                    {
                        xr[q] = load8 (ra + q * h);
                        xi[q] = load8 (ia + q * h);
                    }
                    const auto w1c = load8 (c1 + j), w1s = load8 (s1 + j);
                    for (int q = 0; q < 8; q += 2)
                        sumOnly (xr[q], xi[q], xr[q + 1], xi[q + 1], w1c, w1s);
                    const auto w2c = load8 (c2 + j), w2s = load8 (s2 + j);
                    sumOnly (xr[0], xi[0], xr[2], xi[2], w2c, w2s);
                    sumOnly (xr[4], xi[4], xr[6], xi[6], w2c, w2s);
                    sumOnly (xr[0], xi[0], xr[4], xi[4], load8 (c4 + j), load8 (s4 + j));
                    store8 (ra, xr[0]);
                    store8 (ia, xi[0]);
                }
            h <<= 3;
        }
        return h;
    }

    /** The stages from half-length `fromH` (at least 8) on, eight butterflies at a time, for
        processors with AVX; each lane does exactly the scalar arithmetic. Two stages share a pass
        over the points where they can, so each value is loaded and stored once for both. */
    __attribute__ ((target ("avx"))) void stagesWide (float* re, float* im, int fromH, int wanted) const noexcept
    {
        int h = fromH;
        if (! pairedStagesOnly && __builtin_cpu_supports ("avx512vl"))
            h = stagesThreeAPass (re, im, h, wanted);
        for (; 4 * h <= size; h <<= 2)
        {
            // Stage h pairs (j, j + h) and (j + 2h, j + 3h); stage 2h then pairs (j, j + 2h) and
            // (j + h, j + 3h). The later stage's butterflies past `wanted` come free and are unused.
            const float* wc = twiddleCos.data() + (h - 1);
            const float* ws = twiddleSin.data() + (h - 1);
            const float* wc2 = twiddleCos.data() + (2 * h - 1);
            const float* ws2 = twiddleSin.data() + (2 * h - 1);
            const auto span = std::min (h, wanted);
            if (2 * h >= wanted && wanted < size)
            {
                // Stage 2h needs only its sums, at j and (when h is short of `wanted`) at j + h;
                // stage h too when it is at least as long, and then only at j and j + 2h.
                const auto firstWhole = h < wanted;
                for (int k = 0; k < size; k += 4 * h)
                    for (int j = 0; j < span; j += 8)
                    {
                        float* ra = re + k + j;
                        float* ia = im + k + j;
                        auto ar = load8 (ra), ai = load8 (ia), br = load8 (ra + h), bi = load8 (ia + h);
                        auto cr = load8 (ra + 2 * h), ci = load8 (ia + 2 * h), dr = load8 (ra + 3 * h), di = load8 (ia + 3 * h);
                        const auto c1 = load8 (wc + j), s1 = load8 (ws + j);
                        if (firstWhole)
                        {
                            butterfly (ar, ai, br, bi, c1, s1);
                            butterfly (cr, ci, dr, di, c1, s1);
                            sumOnly (br, bi, dr, di, load8 (wc2 + j + h), load8 (ws2 + j + h));
                            store8 (ra + h, br);
                            store8 (ia + h, bi);
                        }
                        else
                        {
                            sumOnly (ar, ai, br, bi, c1, s1);
                            sumOnly (cr, ci, dr, di, c1, s1);
                        }
                        sumOnly (ar, ai, cr, ci, load8 (wc2 + j), load8 (ws2 + j));
                        store8 (ra, ar);
                        store8 (ia, ai);
                    }
                continue;
            }
            for (int k = 0; k < size; k += 4 * h)
                for (int j = 0; j < span; j += 8)
                {
                    float* ra = re + k + j;
                    float* ia = im + k + j;
                    auto ar = load8 (ra), ai = load8 (ia), br = load8 (ra + h), bi = load8 (ia + h);
                    auto cr = load8 (ra + 2 * h), ci = load8 (ia + 2 * h), dr = load8 (ra + 3 * h), di = load8 (ia + 3 * h);
                    const auto c1 = load8 (wc + j), s1 = load8 (ws + j);
                    butterfly (ar, ai, br, bi, c1, s1);
                    butterfly (cr, ci, dr, di, c1, s1);
                    butterfly (ar, ai, cr, ci, load8 (wc2 + j), load8 (ws2 + j));
                    butterfly (br, bi, dr, di, load8 (wc2 + j + h), load8 (ws2 + j + h));
                    store8 (ra, ar);
                    store8 (ia, ai);
                    store8 (ra + h, br);
                    store8 (ia + h, bi);
                    store8 (ra + 2 * h, cr);
                    store8 (ia + 2 * h, ci);
                    store8 (ra + 3 * h, dr);
                    store8 (ia + 3 * h, di);
                }
        }

        for (; h < size; h <<= 1)
        {
            const float* wc = twiddleCos.data() + (h - 1);
            const float* ws = twiddleSin.data() + (h - 1);
            const auto span = std::min (h, wanted);
            const auto sumsOnly = h >= wanted;
            for (int k = 0; k < size; k += 2 * h)
                for (int j = 0; j < span; j += 8)
                {
                    float* ra = re + k + j;
                    float* ia = im + k + j;
                    auto yr = load8 (ra), yi = load8 (ia), xr = load8 (ra + h), xi = load8 (ia + h);
                    if (sumsOnly)
                    {
                        sumOnly (yr, yi, xr, xi, load8 (wc + j), load8 (ws + j));
                        store8 (ra, yr);
                        store8 (ia, yi);
                        continue;
                    }
                    butterfly (yr, yi, xr, xi, load8 (wc + j), load8 (ws + j));
                    store8 (ra + h, xr);
                    store8 (ia + h, xi);
                    store8 (ra, yr);
                    store8 (ia, yi);
                }
        }
    }

    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef int Ints4 __attribute__ ((vector_size (16)));

    // GCC and clang name the constant-mask shuffle differently.
    template <int a, int b, int c, int d>
    static Floats4 shuffle (Floats4 v) noexcept
    {
       #if defined (__clang__)
        return __builtin_shufflevector (v, v, a, b, c, d);
       #else
        return __builtin_shuffle (v, Ints4 { a, b, c, d });
       #endif
    }

    static Floats4 load (const float* p) noexcept
    {
        Floats4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    static void store (float* p, Floats4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

    int order = 0;
    int size = 0;
    std::vector<int> bitReverse;
    std::vector<std::pair<int, int>> swaps;
    std::vector<float> twiddleCos, twiddleSin, threeTwiddles;
};
} // namespace brannoc::dsp
