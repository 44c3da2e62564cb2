#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace brannoc::dsp
{
/** 2x (one stage) or 4x (two stages) oversampling of one or two channels that gives, sample for sample,
    what juce::dsp::Oversampling gives with as many half-band polyphase IIR stages, at the same quality,
    with integer latency: the same filter designs, the same arithmetic in the same order, the same snap to
    zero after each pass and the same Thiran delay to the whole-sample latency. Both channels and both
    polyphase paths of a stage run side by side, with the allpass states held in registers through the
    block. */
template <int numStages>
class HalfBandOversampler
{
public:
    static_assert (numStages == 1 || numStages == 2);
    static constexpr int factor = 1 << numStages;

    /** Message thread: designs the stages and sizes the buffers. */
    void prepare (int numChannels, int maximumBlock, bool maximumQuality = true)
    {
        channels = std::clamp (numChannels, 1, 2);
        maxBlock = std::max (1, maximumBlock);
        for (size_t n = 0; n < stages.size(); ++n)
        {
            // The stage parameters of juce::dsp::Oversampling.
            const auto q = maximumQuality;
            const auto first = n == 0 ? 0.5f : 1.0f;
            const auto twUp = (q ? 0.10f : 0.12f) * first, twDown = (q ? 0.12f : 0.15f) * first;
            stages[n].up = design (twUp, (q ? -90.0f : -70.0f) + (q ? 10.0f : 8.0f) * (float) n);
            stages[n].down = design (twDown, (q ? -75.0f : -60.0f) + (q ? 10.0f : 8.0f) * (float) n);
        }
        for (size_t n = 0; n < buffers.size(); ++n)
            for (auto& b : buffers[n])
                b.assign ((size_t) (maxBlock * (2 << n)), 0.0f);
        scratch.assign ((size_t) maxBlock, 0.0f);

        // The latency and its fractional completion, as the JUCE oversampler works them out.
        const juce::dsp::Oversampling<float> reference ((size_t) channels, (size_t) numStages,
                                                        juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                        maximumQuality, false);
        const auto uncompensated = reference.getLatencyInSamples();
        fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
        if (fractionalDelay == 1.0f)
            fractionalDelay = 0.0f;
        else if (fractionalDelay < 0.618f)
            fractionalDelay += 1.0f;
        latency = uncompensated + fractionalDelay;
        thiran.set (fractionalDelay);
        reset();
    }

    void reset() noexcept
    {
        for (auto& stage : stages)
            for (auto* path : { &stage.up, &stage.down })
                for (auto& s : path->states)
                    s.fill (0.0f);
        for (auto& stage : stages)
            stage.delayDown.fill (0.0f);
        for (auto& pair : buffers)
            for (auto& b : pair)
                std::fill (b.begin(), b.end(), 0.0f);
        thiran.reset();
    }

    float getLatencyInSamples() const noexcept { return latency; }
    bool isPrepared() const noexcept { return ! scratch.empty(); }

    /** Up-samples numSamples (at most the prepared block) of the prepared channels; the result,
        numSamples * factor long per channel, is at `upsampled`. */
    void processUp (const float* const* in, int numSamples) noexcept
    {
        const float* from[2] = { in[0], in[channels - 1] };
        for (size_t n = 0; n < stages.size(); ++n)
        {
            float* to[2] = { buffers[n][0].data(), buffers[n][1].data() };
            runUp (stages[n].up, from, to, numSamples << n);
            from[0] = to[0];
            from[1] = to[1];
        }
    }

    float* upsampled (int channel) noexcept { return buffers[numStages - 1][(size_t) channel].data(); }

    /** Down-samples the up-sampled channels back into `out` (numSamples per prepared channel). */
    void processDown (float* const* out, int numSamples) noexcept
    {
        for (size_t n = stages.size() - 1; n > 0; --n)
        {
            const float* from[2] = { buffers[n][0].data(), buffers[n][1].data() };
            float* to[2] = { buffers[n - 1][0].data(), buffers[n - 1][1].data() };
            runDown (stages[n], from, to, numSamples << n);
        }
        const float* from[2] = { buffers[0][0].data(), buffers[0][1].data() };
        float* last[2] = { out[0], channels > 1 ? out[1] : scratch.data() };
        if (fractionalDelay > 0.0f && ! separateThiran && runDown (stages[0], from, last, numSamples, &thiran, channels))
            return;
        runDown (stages[0], from, last, numSamples);
        if (fractionalDelay > 0.0f)
            thiran.process (out, channels, numSamples);
    }

    /** Tests and benches only: the last stage's down pass and the Thiran delay in loops of their own. */
    static inline bool separateThiran = false;

private:
    static constexpr size_t maxStages = 8;

    /** One polyphase half-band: `direct` allpasses on the even path, the rest on the delayed one,
        with a state per channel and allpass. */
    struct Path
    {
        std::array<float, maxStages> coefficients {};
        int count = 0, direct = 0, delayed = 0;
        std::array<std::array<float, maxStages>, 2> states {};
    };

    struct Stage
    {
        Path up, down;
        std::array<float, 2> delayDown {};
    };

    /** The first-order Thiran allpass of juce::dsp::DelayLine, on its nine-sample ring. */
    struct Thiran
    {
        static constexpr int size = 9;
        std::array<std::array<float, size>, 2> ring {};
        std::array<int, 2> position {};
        std::array<float, 2> v {};
        int delayInt = 0;
        float delayFrac = 0.0f, alpha = 0.0f;

        void set (float delay) noexcept
        {
            delay = juce::jlimit (0.0f, (float) (size - 1), delay);
            delayInt = (int) std::floor (delay);
            delayFrac = delay - (float) delayInt;
            if (delayFrac < 0.618f && delayInt >= 1)
            {
                delayFrac++;
                delayInt--;
            }
            alpha = (1 - delayFrac) / (1 + delayFrac);
        }

        void reset() noexcept
        {
            for (auto& r : ring)
                r.fill (0.0f);
            position.fill (0);
            v.fill (0.0f);
        }

        /** One channel's step on state held by the caller. */
        float step (std::array<float, size>& r, int& p, float& last, float x) const noexcept
        {
            r[(size_t) p] = x;
            auto index1 = p + delayInt, index2 = index1 + 1;
            if (index2 >= size)
            {
                index1 %= size;
                index2 %= size;
            }
            const auto value1 = r[(size_t) index1], value2 = r[(size_t) index2];
            const auto output = delayFrac == 0 ? value1 : value2 + alpha * (value1 - last);
            last = output;
            p = p == 0 ? size - 1 : p - 1;
            return output;
        }

        /** The channels step together, so their two recursions overlap. */
        void process (float* const* x, int numChannels, int n) noexcept
        {
            for (int i = 0; i < n; ++i)
                for (size_t c = 0; c < (size_t) numChannels; ++c)
                    x[c][i] = step (ring[c], position[c], v[c], x[c][i]);
        }
    };

    static Path design (float transitionWidth, float stopbandDb)
    {
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
        Path path;
        auto add = [&path] (float c) {
            if (path.count < (int) maxStages)
                path.coefficients[(size_t) path.count++] = c;
        };
        for (int i = 0; i < structure.directPath.size(); ++i)
            add (structure.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
        path.delayed = path.count / 2;
        path.direct = path.count - path.delayed;
        return path;
    }

    static void snap (Path& path) noexcept
    {
        for (auto& channel : path.states)
            for (auto& s : channel)
                juce::dsp::util::snapToZero (s);
    }

#if defined(__SSE2__)
    /** Lanes: channel 0 and 1 of the direct path, then channel 0 and 1 of the delayed path. The direct
        path may have one allpass more than the delayed one; it runs last, on the direct lanes. */
    template <int pairs, bool extra>
    struct Lanes
    {
        __m128 alpha[pairs], state[pairs];
        __m128 extraAlpha, extraState;

        explicit Lanes (const Path& p) noexcept
        {
            for (int k = 0; k < pairs; ++k)
            {
                alpha[k] = _mm_setr_ps (p.coefficients[(size_t) k], p.coefficients[(size_t) k],
                                        p.coefficients[(size_t) (p.direct + k)], p.coefficients[(size_t) (p.direct + k)]);
                state[k] = _mm_setr_ps (p.states[0][(size_t) k], p.states[1][(size_t) k],
                                        p.states[0][(size_t) (p.direct + k)], p.states[1][(size_t) (p.direct + k)]);
            }
            const auto e = (size_t) (extra ? p.direct - 1 : 0);
            extraAlpha = _mm_setr_ps (p.coefficients[e], p.coefficients[e], 0.0f, 0.0f);
            extraState = _mm_setr_ps (p.states[0][e], p.states[1][e], 0.0f, 0.0f);
        }

        void store (Path& p) const noexcept
        {
            for (int k = 0; k < pairs; ++k)
            {
                alignas (16) float s[4];
                _mm_store_ps (s, state[k]);
                p.states[0][(size_t) k] = s[0];
                p.states[1][(size_t) k] = s[1];
                p.states[0][(size_t) (p.direct + k)] = s[2];
                p.states[1][(size_t) (p.direct + k)] = s[3];
            }
            if (extra)
            {
                alignas (16) float s[4];
                _mm_store_ps (s, extraState);
                p.states[0][(size_t) (p.direct - 1)] = s[0];
                p.states[1][(size_t) (p.direct - 1)] = s[1];
            }
        }

        __m128 run (__m128 x) noexcept
        {
            for (int k = 0; k < pairs; ++k)
            {
                const auto out = _mm_add_ps (_mm_mul_ps (alpha[k], x), state[k]);
                state[k] = _mm_sub_ps (x, _mm_mul_ps (alpha[k], out));
                x = out;
            }
            if (extra)
            {
                const auto out = _mm_add_ps (_mm_mul_ps (extraAlpha, x), extraState);
                extraState = _mm_sub_ps (x, _mm_mul_ps (extraAlpha, out));
                x = _mm_shuffle_ps (out, x, _MM_SHUFFLE (3, 2, 1, 0));   // direct lanes from out, delayed kept
            }
            return x;
        }
    };

    template <int pairs, bool extra>
    static void upLanes (Path& p, const float* const* in, float* const* out, int n) noexcept
    {
        Lanes<pairs, extra> lanes (p);
        for (int i = 0; i < n; ++i)
        {
            const auto a = in[0][i], b = in[1][i];
            const auto y = lanes.run (_mm_setr_ps (a, b, a, b));
            // Even samples from the direct path, odd from the delayed one.
            _mm_storel_pi ((__m64*) (out[0] + 2 * i), _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 1, 2, 0)));
            _mm_storel_pi ((__m64*) (out[1] + 2 * i), _mm_shuffle_ps (y, y, _MM_SHUFFLE (2, 0, 3, 1)));
        }
        lanes.store (p);
    }

    /** With a Thiran given, each output takes its delay step as it leaves, so the two recursions
        overlap; its state rides in locals, which the stores to `out` cannot alias. */
    template <int pairs, bool extra, bool delayed = false>
    static void downLanes (Stage& stage, const float* const* in, float* const* out, int n,
                           Thiran* thiran = nullptr, int channels = 1) noexcept
    {
        Lanes<pairs, extra> lanes (stage.down);
        auto delay = _mm_setr_ps (stage.delayDown[0], stage.delayDown[1], 0.0f, 0.0f);
        const auto half = _mm_set1_ps (0.5f);
        std::array<std::array<float, Thiran::size>, 2> ring {};
        std::array<int, 2> position {};
        std::array<float, 2> last {};
        if constexpr (delayed)
        {
            ring = thiran->ring;
            position = thiran->position;
            last = thiran->v;
        }
        for (int i = 0; i < n; ++i)
        {
            const auto pair = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (in[0] + 2 * i)), (const __m64*) (in[1] + 2 * i));
            const auto y = lanes.run (_mm_shuffle_ps (pair, pair, _MM_SHUFFLE (3, 1, 2, 0)));
            const auto result = _mm_mul_ps (_mm_add_ps (delay, y), half);
            auto first = _mm_cvtss_f32 (result), second = _mm_cvtss_f32 (_mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
            if constexpr (delayed)
            {
                first = thiran->step (ring[0], position[0], last[0], first);
                if (channels > 1)
                    second = thiran->step (ring[1], position[1], last[1], second);
            }
            out[0][i] = first;
            out[1][i] = second;
            delay = _mm_movehl_ps (delay, y);
        }
        if constexpr (delayed)
        {
            thiran->ring = ring;
            thiran->position = position;
            thiran->v = last;
        }
        alignas (16) float d[4];
        _mm_store_ps (d, delay);
        stage.delayDown = { d[0], d[1] };
        lanes.store (stage.down);
    }
#endif

    /** The JUCE stage's own loops, for any allpass count. */
    static void upScalar (Path& p, const float* const* in, float* const* out, int n) noexcept
    {
        for (size_t c = 0; c < 2; ++c)
        {
            auto* lv1 = p.states[c].data();
            for (int i = 0; i < n; ++i)
            {
                auto input = in[c][i];
                for (int k = 0; k < p.direct; ++k)
                {
                    const auto alpha = p.coefficients[(size_t) k];
                    const auto output = alpha * input + lv1[k];
                    lv1[k] = input - alpha * output;
                    input = output;
                }
                out[c][2 * i] = input;
                input = in[c][i];
                for (int k = p.direct; k < p.count; ++k)
                {
                    const auto alpha = p.coefficients[(size_t) k];
                    const auto output = alpha * input + lv1[k];
                    lv1[k] = input - alpha * output;
                    input = output;
                }
                out[c][2 * i + 1] = input;
            }
        }
    }

    static void downScalar (Stage& stage, const float* const* in, float* const* out, int n) noexcept
    {
        auto& p = stage.down;
        for (size_t c = 0; c < 2; ++c)
        {
            auto* lv1 = p.states[c].data();
            auto delay = stage.delayDown[c];
            for (int i = 0; i < n; ++i)
            {
                auto input = in[c][2 * i];
                for (int k = 0; k < p.direct; ++k)
                {
                    const auto alpha = p.coefficients[(size_t) k];
                    const auto output = alpha * input + lv1[k];
                    lv1[k] = input - alpha * output;
                    input = output;
                }
                const auto directOut = input;
                input = in[c][2 * i + 1];
                for (int k = p.direct; k < p.count; ++k)
                {
                    const auto alpha = p.coefficients[(size_t) k];
                    const auto output = alpha * input + lv1[k];
                    lv1[k] = input - alpha * output;
                    input = output;
                }
                out[c][i] = (delay + directOut) * 0.5f;
                delay = input;
            }
            stage.delayDown[c] = delay;
        }
    }

    void runUp (Path& p, const float* const* in, float* const* out, int n) noexcept
    {
#if defined(__SSE2__)
        const auto extra = p.direct > p.delayed;
        switch (p.delayed * 2 + (extra ? 1 : 0))
        {
            case 5: upLanes<2, true> (p, in, out, n); break;
            case 7: upLanes<3, true> (p, in, out, n); break;
            default: upScalar (p, in, out, n); break;
        }
#else
        upScalar (p, in, out, n);
#endif
        snap (p);
    }

    /** The last down stage with the Thiran step inside its loop; false (nothing done) where the
        stage takes the scalar loops. */
    bool runDown (Stage& stage, const float* const* in, float* const* out, int n, Thiran* delay, int numChannels) noexcept
    {
#if defined(__SSE2__)
        auto& p = stage.down;
        const auto extra = p.direct > p.delayed;
        switch (p.delayed * 2 + (extra ? 1 : 0))
        {
            case 4: downLanes<2, false, true> (stage, in, out, n, delay, numChannels); break;
            case 6: downLanes<3, false, true> (stage, in, out, n, delay, numChannels); break;
            default: return false;
        }
        snap (stage.down);
        return true;
#else
        juce::ignoreUnused (stage, in, out, n, delay, numChannels);
        return false;
#endif
    }

    void runDown (Stage& stage, const float* const* in, float* const* out, int n) noexcept
    {
#if defined(__SSE2__)
        auto& p = stage.down;
        const auto extra = p.direct > p.delayed;
        switch (p.delayed * 2 + (extra ? 1 : 0))
        {
            case 4: downLanes<2, false> (stage, in, out, n); break;
            case 6: downLanes<3, false> (stage, in, out, n); break;
            default: downScalar (stage, in, out, n); break;
        }
#else
        downScalar (stage, in, out, n);
#endif
        snap (stage.down);
    }

    int channels = 1, maxBlock = 1;
    std::array<Stage, (size_t) numStages> stages;
    std::array<std::array<std::vector<float>, 2>, (size_t) numStages> buffers;   // 2x (and 4x), per channel
    std::vector<float> scratch;   // the second output of a one-channel oversampler
    Thiran thiran;
    float fractionalDelay = 0.0f, latency = 0.0f;
};

using HeatOversampler = HalfBandOversampler<2>;
} // namespace brannoc::dsp
