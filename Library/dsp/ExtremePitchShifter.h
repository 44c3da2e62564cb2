#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <vector>

namespace brannoc::dsp
{
/** Pitch-synchronous grain shifter for a mono voice, ratios 0.5..2. The caller measures the pitch
    and writes the period (in samples), the ratio and the shift amount before each render; without a
    valid period the input passes with the fixed latency. Optionally the residual of an LPC
    whitening filter is shifted and re-coloured with the input's current envelope, which keeps the
    formants in place. Everything but prepare runs on the audio thread. */
class ExtremePitchShifter
{
public:
    // Written by the caller between render calls.
    double pitchRatio = 1.0;
    double shiftFlag = 0.0;          // target wet amount, 0 or 1
    double pitchPeriod = 48000.0 / 180.0;
    bool periodValid = false;
    bool markFlag = false;           // the caller clears it when the period stops being valid
    bool similaritySearch = false;   // refine marks by correlation with a period-sized window

    static constexpr int maxOrder = 64;

    /** Tests only: run the per-sample loops as on a processor without SSE4.1. */
    static inline bool baselineLoops = false;
    /** Tests only: false keeps to the AVX loops on a processor with AVX-512. */
    static inline bool widestLoops = true;
    /** Tests only: false runs each formant voice's grains on its own in renderTogether. */
    static inline bool formantLanes = true;
    /** Tests only: false has every voice rendered together sum its mark windows itself. */
    static inline bool windowSharing = true;
    /** Tests only: false sums every mark's reference window anew. */
    static inline bool reuseWinnerSums = true;

    void prepare (double newSampleRate, int /*maximumBlockSize*/)
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
        latency = std::max (16, (int) std::lround (0.002 * sampleRate));
        margin = std::max (8.0, 0.0005 * sampleRate);

        const auto wanted = (int) std::ceil (std::max ({ 0.06 * sampleRate, 2.0 * latency - margin, 16.0 + margin })) + 80;
        int size = 1;
        while (size < wanted)
            size <<= 1;
        shiftRing.assign ((size_t) size, 0.0f);
        inputRing.assign ((size_t) size, 0.0f);
        mask = size - 1;
        // Room for the widest search: twice the ring of candidates plus the longest window.
        markSpan.assign ((size_t) (2 * size + 2 * 128 + 4 * candidateBlock), 0.0);
        winnerWindow.assign (2 * 128 + 1, 0.0);
        winnerCount = 0;
        windowSums.assign (windowSumEntries, WindowSums {});

        mixCoeff = 1.0 - std::exp (-1.0 / (0.0015 * sampleRate));
        ratioCoeff = 1.0 - std::exp (-1.0 / (0.001 * sampleRate));
        order = std::clamp ((int) std::lround (sampleRate / 1500.0), 12, maxOrder);
        windowLength = std::clamp ((int) std::lround (0.02 * sampleRate), 64, size);
        hop = std::max (16, (int) std::lround (0.0025 * sampleRate));
        attackCoeff = 1.0 - std::exp (-1.0 / (0.0005 * sampleRate));
        releaseCoeff = 1.0 - std::exp (-1.0 / (0.030 * sampleRate));
        guardLength = std::max (1, (int) std::lround (0.04 * sampleRate));

        window.resize ((size_t) windowLength);
        for (int i = 0; i < windowLength; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / windowLength));
        analysisBuffer.assign ((size_t) (windowLength + maxOrder + lagBlock), 0.0f);   // zeros past the frame for the lags
        widenedFrame.assign (analysisBuffer.size(), 0.0);

        for (int i = 0; i <= maxOrder; ++i)
        {
            const auto t = 100.0 * pi * i / sampleRate;
            lagWindow[(size_t) i] = std::exp (-0.5 * t * t);
        }

        reset();
    }

    void reset() noexcept
    {
        std::fill (shiftRing.begin(), shiftRing.end(), 0.0f);
        std::fill (inputRing.begin(), inputRing.end(), 0.0f);
        written = 0;
        phase = 0.25;
        mixCurrent = 0.0;
        ratioCurrent = 1.0;
        pitchPeriod = sampleRate / 180.0;
        lastMark = previousMark = 0;
        pitchRatio = 1.0;
        shiftFlag = 0.0;
        periodValid = false;
        onsetCounter = 0;
        hopCountdown = 0;
        clearLpcState();
        markFlag = false;
        lowpass1 = lowpass2 = 0.0;
        recordedCount = 0;
        // The positions start again from 0 with other samples.
        std::fill (windowSums.begin(), windowSums.end(), WindowSums {});
    }

    void setFormantPreservation (bool on) noexcept
    {
        recordedCount = 0;
        if (on && ! formantPreservation)
        {
            onsetCounter = 0;
            hopCountdown = 0;
            clearLpcState();
            std::fill (shiftRing.begin(), shiftRing.end(), 0.0f);
            markFlag = false;
            lowpass1 = lowpass2 = 0.0;
        }
        formantPreservation = on;
    }

    bool getFormantPreservation() const noexcept { return formantPreservation; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getLatencySamples() const noexcept { return latency; }
    int getRingSize() const noexcept { return mask + 1; }
    int getOrder() const noexcept { return order; }
    int getWindowLength() const noexcept { return windowLength; }
    int getHop() const noexcept { return hop; }
    int getGuardLength() const noexcept { return guardLength; }

    /** Four-point Catmull-Rom read at an absolute position; samples not (or no longer) in the ring read as 0. */
    [[gnu::always_inline]] inline float readAbsoluteFrom (const std::vector<float>& ring, double position) const noexcept
    {
        const auto base = std::floor (position);
        const auto f = position - base;
        const auto i = (int64_t) base;
        double x0, x1, x2, x3;
        if (i - 1 >= written - (int64_t) ring.size() && i + 2 < written)
        {
            x0 = ring[(size_t) ((i - 1) & mask)];
            x1 = ring[(size_t) (i & mask)];
            x2 = ring[(size_t) ((i + 1) & mask)];
            x3 = ring[(size_t) ((i + 2) & mask)];
        }
        else
        {
            x0 = sampleAt (ring, i - 1), x1 = sampleAt (ring, i), x2 = sampleAt (ring, i + 1), x3 = sampleAt (ring, i + 2);
        }
        const auto c1 = 0.5 * (x2 - x0);
        const auto c2 = x0 - 2.5 * x1 + 2.0 * x2 - 0.5 * x3;
        const auto c3 = 0.5 * (x3 - x0) + 1.5 * (x1 - x2);
        return (float) (((c3 * f + c2) * f + c1) * f + x1);
    }

    /** readAbsoluteFrom at a whole position. There the curve's terms all vanish and the read is the
        sample itself, short of a zero's sign or a value that is not finite nearby, which take the
        full read. */
    [[gnu::always_inline]] inline float readWholeFrom (const std::vector<float>& ring, int64_t i) const noexcept
    {
        if (i - 1 >= written - (int64_t) ring.size() && i + 2 < written)
        {
            const auto x1 = ring[(size_t) (i & mask)];
            const auto others = (double) ring[(size_t) ((i - 1) & mask)] + (double) ring[(size_t) ((i + 1) & mask)]
                                + (double) ring[(size_t) ((i + 2) & mask)];
            if (x1 != 0.0f && std::isfinite (others))
                return x1;
        }
        return readAbsoluteFrom (ring, (double) i);
    }

    /** Input and output may be the same array. `analysisSource` may name another shifter that was
        fed the same input and has just rendered the same samples: wherever its formant analysis
        saw the very same frame and coefficients, its result is taken over instead of computed
        again, which gives the same bits for a fraction of the work; where its whitening started
        this render from the same state, its whitened samples are taken over too. */
    void render (const float* input, float* output, int numSamples, const ExtremePitchShifter* analysisSource = nullptr) noexcept
    {
        if (input == nullptr || output == nullptr || numSamples < 1 || mask < 1)
            return;
        const auto begun = beginRender (input, numSamples, analysisSource);
        if (formantPreservation)
        {
            Piece piece;
            for (int from = 0; from < numSamples; from += pieceLength())
            {
                formantGrains (input, from, std::min (pieceLength(), numSamples - from), begun, piece);
                formantColour (piece, output + from);
            }
        }
        else
        {
            if (roundingInstructions())
                plainGrainsRounding (input, output, numSamples, begun.valid);
            else
                plainGrainsBaseline (input, output, numSamples, begun.valid);
        }
        endRender (begun, numSamples);
    }

    /** Renders four shifters without formant preservation over the same input, shifter v into
        outputs[v], each with the bits its own render gives. Where the processor has AVX the four
        run side by side, every lane doing its shifter's own arithmetic. */
    static void renderPlainFour (ExtremePitchShifter* group, const float* input, float* const* outputs, int numSamples) noexcept
    {
        auto together = input != nullptr && numSamples > 0 && ! baselineLoops && __builtin_cpu_supports ("avx");
        for (int v = 0; together && v < 4; ++v)
            together = outputs[v] != nullptr && ! group[v].formantPreservation && group[v].mask > 0
                       && group[v].mask == group[0].mask && group[v].written == group[0].written
                       && group[v].shiftRing.size() == group[0].shiftRing.size();
        if (! together)
        {
            for (int v = 0; v < 4; ++v)
                group[v].render (input, outputs[v], numSamples);
            return;
        }
        RenderStart begun[4];
        for (int v = 0; v < 4; ++v)
            begun[v] = group[v].beginRender (input, numSamples, nullptr);
        if (widestLoops && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
            plainFourWidest (group, begun, input, outputs, numSamples);
        else
            plainFourWide (group, begun, input, outputs, numSamples);
        for (int v = 0; v < 4; ++v)
            group[v].endRender (begun[v], numSamples);
    }

    /** Renders `voices` shifters over the same input, each voice after the first taking over the
        first one's analysis (as render with it as the source); where their re-colouring runs on
        the same coefficients, the voices' lattices run side by side. Each output gets the bits
        its own render would give. */
    static void renderTogether (ExtremePitchShifter* group, int voices, const float* input, float* const* outputs, int numSamples) noexcept
    {
        constexpr int lanes = 4;
        auto together = voices == lanes && input != nullptr && numSamples > 0;
        for (int v = 0; together && v < voices; ++v)
            together = outputs[v] != nullptr && outputs[v] != input && group[v].formantPreservation && group[v].mask > 0
                       && numSamples <= group[v].pieceLength() && group[v].order == group[0].order;
        if (! together)
        {
            for (int v = 0; v < voices; ++v)
                group[v].render (input, outputs[v], numSamples, v > 0 ? &group[0] : nullptr);
            return;
        }

        Piece pieces[lanes];
        auto grainLanes = formantLanes && ! baselineLoops && __builtin_cpu_supports ("avx");
        for (int v = 1; grainLanes && v < lanes; ++v)
            grainLanes = group[v].written == group[0].written && group[v].mask == group[0].mask
                         && group[v].shiftRing.size() == group[0].shiftRing.size();
        if (grainLanes)
        {
            // Every voice's whitening first, each in the order its own render takes it; the grains
            // read none of its state, only the input it leaves in the ring.
            RenderStart begun[lanes];
            WhitenedFour whitened;
            whitened.pieces = pieces;
            for (int v = 0; v < lanes; ++v)
            {
                auto& shifter = group[v];
                begun[v] = shifter.beginRender (input, numSamples, v > 0 ? &group[0] : nullptr);
                shifter.whitenPiece (input, numSamples, begun[v], pieces[v], whitened, v);
                shifter.endRender (begun[v], numSamples);
            }
            // Ring entries for positions more than a ring before the render's end hold its input already.
            for (int v = 0; v < lanes; ++v)
            {
                group[v].sumsOwner = windowSharing ? &group[0] : nullptr;
                group[v].sumsFrom = group[0].written + numSamples - (int64_t) group[0].inputRing.size();
            }
            if (widestLoops && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
                formantFourWidest (group, begun, input, whitened, numSamples);
            else
                formantFourWide (group, begun, input, whitened, numSamples);
            for (int v = 0; v < lanes; ++v)
                group[v].sumsOwner = nullptr;
        }
        else
        {
            for (int v = 0; v < lanes; ++v)
            {
                auto& shifter = group[v];
                const auto begun = shifter.beginRender (input, numSamples, v > 0 ? &group[0] : nullptr);
                shifter.formantGrains (input, 0, numSamples, begun, pieces[v]);
                shifter.endRender (begun, numSamples);
            }
        }

        const auto order = group[0].order;
        const auto same = [order] (const auto& a, const auto& b) { return std::memcmp (a.data(), b.data(), sizeof (double) * (size_t) order) == 0; };
        auto shared = true;
        for (int v = 1; v < lanes; ++v)
            shared = shared && pieces[v].analysedIn == pieces[0].analysedIn && same (pieces[v].k, pieces[0].k)
                     && same (pieces[v].step, pieces[0].step) && same (group[v].increments, group[0].increments);
        if (! shared)
        {
            for (int v = 0; v < lanes; ++v)
                group[v].formantColour (pieces[v], outputs[v]);
            return;
        }

        if (! baselineLoops && __builtin_cpu_supports ("avx"))
            colourFourWide (group, pieces, outputs, numSamples);
        else
            colourFourBaseline (group, pieces, outputs, numSamples);
    }

private:
    typedef double Doubles2 __attribute__ ((vector_size (16)));
    typedef double Doubles4 __attribute__ ((vector_size (32)));
    typedef double Doubles8 __attribute__ ((vector_size (64)));

    static constexpr int maxPiece = 64;

    /** One piece of the formant path between its grains and its re-colouring. */
    struct Piece
    {
        int count = 0;
        int analysedIn = -1;   // the sample of the piece whose whitening ran the analysis
        bool valid = false;
        // The coefficients and increments before the piece. Only entries up to the order are set
        // or read: pieces are made every render, and clearing the rest showed in the profile.
        std::array<double, maxOrder> k, step;
        double latticeIn[maxPiece], dryAt[maxPiece], mixAt[maxPiece];
    };

    /** The four voices' re-colouring lattices side by side on shared coefficients, each lane doing
        its voice's arithmetic; V holds two or four voices. */
    template <typename V>
    [[gnu::always_inline]] static inline void colourFourOf (ExtremePitchShifter* group, const Piece* pieces, float* const* outputs, int numSamples) noexcept
    {
        constexpr int lanes = 4, width = (int) (sizeof (V) / sizeof (double)), registers = lanes / width;
        const auto order = group[0].order;
        V state[registers][maxOrder + 1];
        for (int i = 0; i <= order; ++i)
            for (int r = 0; r < registers; ++r)
                state[r][i] = lanesOf<V> (group[r * width].synthesisState[(size_t) i], group[r * width + 1].synthesisState[(size_t) i],
                                          group[(r * width + 2) % lanes].synthesisState[(size_t) i], group[(r * width + 3) % lanes].synthesisState[(size_t) i]);

        std::array<double, maxOrder> k, step;
        std::copy_n (pieces[0].k.begin(), order, k.begin());
        std::copy_n (pieces[0].step.begin(), order, step.begin());
        [[maybe_unused]] TailLanes tails;
        if constexpr (width == 4)
            tails.take (group, pieces);
        for (int p = 0; p < numSamples; ++p)
        {
            if (p == pieces[0].analysedIn)
            {
                std::copy_n (group[0].increments.begin(), order, step.begin());
                for (int v = 0; v < lanes; ++v)
                {
                    auto* voiceState = state[v / width];
                    double stateSum = 0.0;
                    for (int i = 0; i < order; ++i)
                        stateSum += std::abs (voiceState[i][v % width]);
                    if (stateSum < 1.0e-20)
                        for (int i = 0; i <= order; ++i)
                            voiceState[i][v % width] = 0.0;
                }
            }
            for (int i = 0; i < order; ++i)
                k[(size_t) i] += step[(size_t) i];

            V x[registers];
            for (int r = 0; r < registers; ++r)
                x[r] = lanesOf<V> (pieces[r * width].latticeIn[p], pieces[r * width + 1].latticeIn[p],
                                   pieces[(r * width + 2) % lanes].latticeIn[p], pieces[(r * width + 3) % lanes].latticeIn[p]);
            for (int i = order - 1; i >= 0; --i)
            {
                const auto c = k[(size_t) i];
                for (int r = 0; r < registers; ++r)
                {
                    x[r] -= c * state[r][i];
                    state[r][i + 1] = state[r][i] + c * x[r];
                }
            }
            for (int r = 0; r < registers; ++r)
                state[r][0] = x[r];

            if constexpr (width == 4)
            {
                const auto out = tails.step ((Doubles4v) x[0], pieces, p);
                for (int v = 0; v < lanes; ++v)
                    outputs[v][p] = out[v];
            }
            else
            {
                for (int v = 0; v < lanes; ++v)
                {
                    const auto& piece = pieces[v];
                    const auto y = group[v].colourTail (x[v / width][v % width], piece.dryAt[p]);
                    const auto wet = piece.valid ? y : piece.dryAt[p];
                    outputs[v][p] = (float) (piece.dryAt[p] + (wet - piece.dryAt[p]) * piece.mixAt[p]);
                }
            }
        }
        if constexpr (width == 4)
            tails.give (group);

        for (int i = 0; i <= order; ++i)
            for (int v = 0; v < lanes; ++v)
                group[v].synthesisState[(size_t) i] = state[v / width][i][v % width];
    }

    /** colourTail and the mix after it for four voices, one to a lane, each lane doing its voice's
        arithmetic in colourTail's order. */
    struct TailLanes
    {
        typedef double D __attribute__ ((vector_size (32)));
        typedef long long L __attribute__ ((vector_size (32)));
        typedef float F __attribute__ ((vector_size (16)));
        D deEmphasis, envelope, onset, attack, release, guard;
        L valid;

        [[gnu::always_inline]] inline void take (const ExtremePitchShifter* g, const Piece* pieces) noexcept
        {
            for (int v = 0; v < 4; ++v)
            {
                deEmphasis[v] = g[v].deEmphasis;
                envelope[v] = g[v].dryEnvelope;
                onset[v] = (double) g[v].onsetCounter;
                attack[v] = g[v].attackCoeff;
                release[v] = g[v].releaseCoeff;
                guard[v] = (double) g[v].guardLength;
                valid[v] = pieces[v].valid ? -1 : 0;
            }
        }

        [[gnu::always_inline]] inline F step (D x, const Piece* pieces, int p) noexcept
        {
            const D dry { pieces[0].dryAt[p], pieces[1].dryAt[p], pieces[2].dryAt[p], pieces[3].dryAt[p] };
            const D mix { pieces[0].mixAt[p], pieces[1].mixAt[p], pieces[2].mixAt[p], pieces[3].mixAt[p] };
            auto y = x + 0.9 * deEmphasis;
            deEmphasis = y;
            const auto level = (D) ((L) dry & (L {} + 0x7fffffffffffffffLL));
            envelope += (level - envelope) * (level > envelope ? attack : release);
            const auto counted = guard < onset + 1.0 ? guard : onset + 1.0;
            onset = envelope < 0.0001 ? D {} : counted;
            const auto bound = 1.5 * (level < envelope ? envelope : level) + 0.000001;
            const auto low = -bound;
            const auto clamped = y < low ? low : (bound < y ? bound : y);
            y = onset < guard ? clamped : y;
            const auto wet = valid ? y : dry;
            return __builtin_convertvector (dry + (wet - dry) * mix, F);
        }

        [[gnu::always_inline]] inline void give (ExtremePitchShifter* g) const noexcept
        {
            for (int v = 0; v < 4; ++v)
            {
                g[v].deEmphasis = deEmphasis[v];
                g[v].dryEnvelope = envelope[v];
                g[v].onsetCounter = (int) onset[v];
            }
        }
    };

    /** A vector of the first `width` values, built in registers. */
    template <typename V>
    [[gnu::always_inline]] static inline V lanesOf (double a, double b, double c, double d) noexcept
    {
        if constexpr (sizeof (V) == sizeof (Doubles4))
            return V { a, b, c, d };
        else
            return V { a, b };
    }

    static void colourFourBaseline (ExtremePitchShifter* group, const Piece* pieces, float* const* outputs, int numSamples) noexcept
    {
        colourFourOf<Doubles2> (group, pieces, outputs, numSamples);
    }

    __attribute__ ((target ("avx"))) static void colourFourWide (ExtremePitchShifter* group, const Piece* pieces, float* const* outputs, int numSamples) noexcept
    {
        colourFourOf<Doubles4> (group, pieces, outputs, numSamples);
    }

    static constexpr double pi = 3.14159265358979323846;

    double lastWet = 0.0;   // the grains' output of the latest grainStep

    /** Feeds one sample (v is what the shift ring takes) and runs the grains; returns the dry
        sample and leaves the grains' output in lastWet. */
    [[gnu::always_inline]] inline double grainStep (float input, int64_t n, bool valid, double v) noexcept
    {
        lowpass1 = (v - lowpass1) * (1.0 - aaCoeff) + lowpass1;
        lowpass2 = (lowpass1 - lowpass2) * (1.0 - aaCoeff) + lowpass2;
        shiftRing[(size_t) (n & mask)] = (float) lowpass2;
        inputRing[(size_t) (n & mask)] = input;

        const auto dry = (double) readWholeFrom (inputRing, n - latency);
        lastWet = dry;
        if (valid)
        {
            if ((! markFlag || phase >= 1.0) && std::ceil (margin + pitchPeriod + 4.0) < (double) n)
                placeMark (n);

            const auto g1 = (double) readAbsoluteFrom (shiftRing, (double) previousMark + phase * pitchPeriod);
            const auto g2 = (double) readAbsoluteFrom (shiftRing, (double) lastMark + phase * pitchPeriod);
            const auto u = std::clamp (5.0 * phase, 0.0, 1.0);
            lastWet = g1 + (g2 - g1) * u * u * (3.0 - 2.0 * u);
            phase += ratioCurrent / pitchPeriod;
        }
        return dry;
    }

    struct RenderStart
    {
        bool valid = false;          // the period is one the grains can use
        const double* taken = nullptr;
        bool record = false;
    };

    typedef double Doubles4v __attribute__ ((vector_size (32)));
    typedef long long Longs4v __attribute__ ((vector_size (32)));
    static constexpr int glideRun = 32;

    /** The plain grain loop of four shifters, one to a lane: the reads' samples are fetched lane by
        lane, everything else runs in the lanes in the order grainStep takes it. */
    __attribute__ ((target ("avx"))) static void plainFourWide (ExtremePitchShifter* group, const RenderStart* begun,
                                                                const float* input, float* const* outputs, int numSamples) noexcept
    {
        fourOf<false> (group, begun, input, outputs, nullptr, numSamples);
    }

    /** The same loop with AVX-512's 32 registers to hold its state; a fused multiply-add would round differently. */
    __attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off")))
    static void plainFourWidest (ExtremePitchShifter* group, const RenderStart* begun, const float* input, float* const* outputs,
                                 int numSamples) noexcept
    {
        fourOf<false> (group, begun, input, outputs, nullptr, numSamples);
    }

    /** The formant voices' grains after their whitening: each voice's whitened samples (voice v in
        lane v), the input ring entries the whitening wrote over, and the pieces to fill. */
    struct WhitenedFour
    {
        Doubles4v white[maxPiece];
        float older[4][maxPiece];
        Piece* pieces = nullptr;
    };

    __attribute__ ((target ("avx"))) static void formantFourWide (ExtremePitchShifter* group, const RenderStart* begun,
                                                                  const float* input, WhitenedFour& whitened, int numSamples) noexcept
    {
        fourOf<true> (group, begun, input, nullptr, &whitened, numSamples);
    }

    __attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off")))
    static void formantFourWidest (ExtremePitchShifter* group, const RenderStart* begun, const float* input, WhitenedFour& whitened,
                                   int numSamples) noexcept
    {
        fourOf<true> (group, begun, input, nullptr, &whitened, numSamples);
    }

    /** The grain loop of four shifters, one to a lane. Plain shifters shift their input into
        outputs; formant voices shift their whitened samples into whitened->pieces, their input
        already in the rings. */
    template <bool formant>
    [[gnu::always_inline]] __attribute__ ((target ("avx"))) static inline void fourOf (ExtremePitchShifter* group,
        const RenderStart* begun, const float* input, float* const* outputs, const WhitenedFour* whitened, int numSamples) noexcept
    {
        Doubles4v ratio, ratioTarget, ratioCoeffs, low1, low2, mix, mixTarget, mixCoeffs, phases, periods;
        Doubles4v lastMarks, previousMarks, markAfters;
        Longs4v validLanes, unmarked;
        Doubles4v aaRatios, rates;
        double aa0 = group[0].aaCoeff, aa1 = group[1].aaCoeff, aa2 = group[2].aaCoeff, aa3 = group[3].aaCoeff;
        bool valid[4], anyValid = false, allValid = true;
        for (int v = 0; v < 4; ++v)
        {
            const auto& g = group[v];
            ratio[v] = g.ratioCurrent; ratioTarget[v] = g.pitchRatio; ratioCoeffs[v] = g.ratioCoeff;
            low1[v] = g.lowpass1; low2[v] = g.lowpass2;
            mix[v] = g.mixCurrent; mixTarget[v] = g.shiftFlag; mixCoeffs[v] = g.mixCoeff;
            phases[v] = g.phase; periods[v] = g.pitchPeriod;
            aaRatios[v] = g.aaRatio; rates[v] = g.sampleRate;
            lastMarks[v] = (double) g.lastMark; previousMarks[v] = (double) g.previousMark;
            markAfters[v] = std::ceil (g.margin + g.pitchPeriod + 4.0);
            valid[v] = begun[v].valid;
            validLanes[v] = valid[v] ? -1 : 0;
            unmarked[v] = g.markFlag ? 0 : -1;
            anyValid = anyValid || valid[v];
            allValid = allValid && valid[v];
        }
        const auto mask = group[0].mask;
        const auto size = (int64_t) group[0].shiftRing.size();
        const auto start = group[0].written;
        const auto sameLatency = group[0].latency > 2 && group[1].latency == group[0].latency
                                 && group[2].latency == group[0].latency && group[3].latency == group[0].latency;
        Doubles4v lastWets {};
        float* const shiftData[4] { group[0].shiftRing.data(), group[1].shiftRing.data(), group[2].shiftRing.data(),
                                    group[3].shiftRing.data() };
        float* const inputData[4] { group[0].inputRing.data(), group[1].inputRing.data(), group[2].inputRing.data(),
                                    group[3].inputRing.data() };
        const auto oneRing = sameLatency && sameDrySamples (group, start);
        for (int s0 = 0; s0 < numSamples; s0 += glideRun)
        {
          // The ratios glide on their own: a run's ratios and anti-alias coefficients come first,
          // so that the grain loop makes no library call but the rare mark.
          const auto runLength = std::min (glideRun, numSamples - s0);
          Doubles4v ratios[glideRun], coeffs[glideRun], arguments[glideRun];
          int changes[glideRun];
          for (int k = 0; k < runLength; ++k)
          {
            ratio += (ratioTarget - ratio) * ratioCoeffs;
            // updateAntiAlias in the lanes up to its exp, whose calls follow apart from the loop.
            const auto unity = Doubles4v {} + 1.0;
            const auto r = ratio < unity ? unity : ratio;
            const auto aliasChanged = r != aaRatios;
            const auto nyquistish = 0.45 * rates;
            const auto scaled = nyquistish / r;
            const auto fc = nyquistish < scaled ? nyquistish : scaled;
            arguments[k] = -2.0 * pi * fc / rates;
            aaRatios = aliasChanged ? r : aaRatios;
            changes[k] = _mm256_movemask_pd ((__m256d) aliasChanged);
            ratios[k] = ratio;
          }
          // The coefficients are kept in scalars and built in registers: a vector read back over a
          // lane's store would stall.
          for (int k = 0; k < runLength; ++k)
          {
            if (changes[k] != 0)
            {
                if ((changes[k] & 1) != 0)
                    aa0 = std::exp (arguments[k][0]);
                if ((changes[k] & 2) != 0)
                    aa1 = std::exp (arguments[k][1]);
                if ((changes[k] & 4) != 0)
                    aa2 = std::exp (arguments[k][2]);
                if ((changes[k] & 8) != 0)
                    aa3 = std::exp (arguments[k][3]);
            }
            coeffs[k] = Doubles4v { aa0, aa1, aa2, aa3 };
          }

          // The dry reads look at least latency - 2 samples back, so the run's input goes to the
          // rings first and its dry samples are read ahead of the grains.
          if constexpr (! formant)
              for (int v = 0; v < 4; ++v)
                  for (int k = 0; k < runLength; ++k)
                      inputData[v][(size_t) ((start + s0 + k) & mask)] = input[s0 + k];
          Doubles4v drys[glideRun];
          for (int k = 0; k < runLength; ++k)
          {
              const auto n = start + s0 + k;
              if (oneRing)
              {
                  group[0].written = n;
                  drys[k] = Doubles4v {} + (double) group[0].readWholeFrom (group[0].inputRing, n - group[0].latency);
              }
              else
              {
                  for (int v = 0; v < 4; ++v)
                      group[v].written = n;
                  drys[k] = dryFour (group, n, mask, sameLatency);
              }
          }

          Floats4v outs[glideRun];
          Doubles4v latticeIns[glideRun], mixes[glideRun];
          const auto grainsAndMix = [&] (int k) __attribute__ ((always_inline, target ("avx")))
          {
              const auto n = start + s0 + k;
              const auto dry = drys[k];
              auto wet = dry;
              if constexpr (formant)
                  if (! allValid)
                  {
                      // sampleAt (shiftRing, n - latency) with n written, for the lanes without grains.
                      const auto behind = [&] (int v)
                      { return group[v].latency <= size ? (double) shiftData[v][(size_t) ((n - group[v].latency) & mask)] : 0.0; };
                      latticeIns[k] = Doubles4v { behind (0), behind (1), behind (2), behind (3) };
                  }
              if (anyValid)
              {
                  const auto g1 = readFour (group, previousMarks + phases * periods, n, size, mask);
                  const auto g2 = readFour (group, lastMarks + phases * periods, n, size, mask);
                  const auto scaled = 5.0 * phases;
                  const Doubles4v zero {}, one = zero + 1.0;
                  const auto u = scaled < zero ? zero : (one < scaled ? one : scaled);
                  const auto grains = g1 + (g2 - g1) * u * u * (3.0 - 2.0 * u);
                  const auto stepped = phases + ratios[k] / periods;
                  wet = validLanes ? grains : dry;
                  phases = validLanes ? stepped : phases;
                  if constexpr (formant)
                      latticeIns[k] = allValid ? grains : (validLanes ? grains : latticeIns[k]);
              }
              lastWets = wet;
              mix += (mixTarget - mix) * mixCoeffs;
              if constexpr (formant)
                  mixes[k] = mix;
              else
                  outs[k] = __builtin_convertvector (dry + (wet - dry) * mix, Floats4v);
          };

          // A due mark leaves the loop, so that the loop itself makes no call and keeps its state
          // in registers.
          for (int k = 0; k < runLength;)
          {
              Longs4v due {};
              auto marking = false;
              for (; k < runLength; ++k)
              {
                  const auto n = start + s0 + k;
                  if constexpr (formant)
                      low1 = (whitened->white[s0 + k] - low1) * (1.0 - coeffs[k]) + low1;
                  else
                      low1 = ((double) input[s0 + k] - low1) * (1.0 - coeffs[k]) + low1;
                  low2 = (low1 - low2) * (1.0 - coeffs[k]) + low2;
                  const auto lowFloats = __builtin_convertvector (low2, Floats4v);
                  for (int v = 0; v < 4; ++v)
                      shiftData[v][(size_t) (n & mask)] = lowFloats[v];
                  if (anyValid)
                  {
                      // The lanes that place a mark now, found in the lanes; a mark sets its lane's flag.
                      due = validLanes & (unmarked | (phases >= 1.0)) & (markAfters < (double) n);
                      if (_mm256_movemask_pd ((__m256d) due) != 0)
                      {
                          marking = true;
                          break;
                      }
                  }
                  grainsAndMix (k);
              }
              if (! marking)
                  break;
              const auto n = start + s0 + k;
              for (int v = 0; v < 4; ++v)
              {
                  auto& g = group[v];
                  if (due[v])
                  {
                      g.written = n;
                      g.phase = phases[v];
                      if constexpr (formant)
                      {
                          // The search reads the input ring, which holds the rest of the render
                          // already: it sees the entries those samples wrote over, as the sample
                          // order would give it.
                          auto* ring = inputData[v];
                          for (auto q = n + 1; q < start + numSamples; ++q)
                              ring[(size_t) (q & mask)] = whitened->older[v][q - start];
                          g.placeMark (n);
                          for (auto q = n + 1; q < start + numSamples; ++q)
                              ring[(size_t) (q & mask)] = input[q - start];
                      }
                      else
                          g.placeMark (n);
                      phases[v] = g.phase;
                      lastMarks[v] = (double) g.lastMark;
                      previousMarks[v] = (double) g.previousMark;
                  }
              }
              unmarked = Longs4v { group[0].markFlag ? 0 : -1, group[1].markFlag ? 0 : -1, group[2].markFlag ? 0 : -1,
                                   group[3].markFlag ? 0 : -1 };
              grainsAndMix (k);
              ++k;
          }

          if constexpr (formant)
          {
              for (int v = 0; v < 4; ++v)
              {
                  auto& piece = whitened->pieces[v];
                  for (int k = 0; k < runLength; ++k)
                  {
                      piece.latticeIn[s0 + k] = latticeIns[k][v];
                      piece.dryAt[s0 + k] = drys[k][v];
                      piece.mixAt[s0 + k] = mixes[k][v];
                  }
              }
              continue;
          }
          int k = 0;
          for (; k + 4 <= runLength; k += 4)
          {
              auto r0 = (__m128) outs[k], r1 = (__m128) outs[k + 1], r2 = (__m128) outs[k + 2], r3 = (__m128) outs[k + 3];
              _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
              _mm_storeu_ps (outputs[0] + s0 + k, r0);
              _mm_storeu_ps (outputs[1] + s0 + k, r1);
              _mm_storeu_ps (outputs[2] + s0 + k, r2);
              _mm_storeu_ps (outputs[3] + s0 + k, r3);
          }
          for (; k < runLength; ++k)
              for (int v = 0; v < 4; ++v)
                  outputs[v][s0 + k] = outs[k][v];
        }

        for (int v = 0; v < 4; ++v)
        {
            auto& g = group[v];
            g.written = start + numSamples;
            g.ratioCurrent = ratio[v];
            g.aaRatio = aaRatios[v];
            g.aaCoeff = v == 0 ? aa0 : v == 1 ? aa1 : v == 2 ? aa2 : aa3;
            g.lowpass1 = low1[v]; g.lowpass2 = low2[v];
            g.mixCurrent = mix[v];
            g.phase = phases[v];
            g.lastWet = lastWets[v];
        }
    }

    typedef float Floats4v __attribute__ ((vector_size (16)));

    /** Whether the four input rings hold the same samples wherever a render from `start` reads them
        before writing: its dry reads reach back latency + 1 samples. */
    static bool sameDrySamples (const ExtremePitchShifter* group, int64_t start) noexcept
    {
        const auto mask = group[0].mask;
        const auto count = (int64_t) group[0].latency + 1;
        const auto from = (start - count) & mask;
        const auto first = std::min (count, (int64_t) mask + 1 - from);
        const auto* ring = group[0].inputRing.data();
        for (int v = 1; v < 4; ++v)
        {
            const auto* other = group[v].inputRing.data();
            if (std::memcmp (other + from, ring + from, sizeof (float) * (size_t) first) != 0
                || std::memcmp (other, ring, sizeof (float) * (size_t) (count - first)) != 0)
                return false;
        }
        return true;
    }

    /** x0..x3: the samples at first, first + 1, first + 2 and first + 3 of each lane's ring, lane v
        from rings[v] at first[v]; none of the runs may wrap. */
    [[gnu::always_inline]] __attribute__ ((target ("avx"))) static inline void turnedRuns (const float* const* rings, __m128i first,
        Doubles4v& x0, Doubles4v& x1, Doubles4v& x2, Doubles4v& x3) noexcept
    {
        auto r0 = _mm_loadu_ps (rings[0] + _mm_cvtsi128_si32 (first)), r1 = _mm_loadu_ps (rings[1] + _mm_extract_epi32 (first, 1));
        auto r2 = _mm_loadu_ps (rings[2] + _mm_extract_epi32 (first, 2)), r3 = _mm_loadu_ps (rings[3] + _mm_extract_epi32 (first, 3));
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        x0 = (Doubles4v) _mm256_cvtps_pd (r0);
        x1 = (Doubles4v) _mm256_cvtps_pd (r1);
        x2 = (Doubles4v) _mm256_cvtps_pd (r2);
        x3 = (Doubles4v) _mm256_cvtps_pd (r3);
    }

    /** Whether every lane's run of four from `first` stays inside a ring of mask + 1. */
    [[gnu::always_inline]] __attribute__ ((target ("avx"))) static inline bool unwrapped (__m128i first, int mask) noexcept
    {
        return _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (first, _mm_set1_epi32 (mask - 3)))) == 0;
    }

    /** readWholeFrom (inputRing, n - latency) of each lane's shifter, every lane at the same latency
        and `written` n in every shifter. */
    [[gnu::always_inline]] __attribute__ ((target ("avx"))) static inline Doubles4v dryFour (const ExtremePitchShifter* group,
        int64_t n, int mask, bool sameLatency) noexcept
    {
        if (sameLatency)
        {
            const auto at = (int64_t) (n - group[0].latency - 1);
            const auto first = _mm_set1_epi32 ((int) (at & mask));
            if (at >= n - (int64_t) group[0].inputRing.size() && unwrapped (first, mask))
            {
                const float* const rings[4] { group[0].inputRing.data(), group[1].inputRing.data(), group[2].inputRing.data(),
                                              group[3].inputRing.data() };
                Doubles4v x0, x1, x2, x3;
                turnedRuns (rings, first, x0, x1, x2, x3);
                const auto others = x0 + x2 + x3;
                const Doubles4v zero {};
                const auto whole = (x1 != zero) & (others - others == zero);
                if (_mm256_movemask_pd ((__m256d) whole) == 15)
                    return x1;
            }
        }
        const auto dryOf = [group, n] (int v) { return (double) group[v].readWholeFrom (group[v].inputRing, n - group[v].latency); };
        return Doubles4v { dryOf (0), dryOf (1), dryOf (2), dryOf (3) };
    }

    /** readAbsoluteFrom (shiftRing, position) of each lane's shifter, the curve taken in the lanes,
        with n samples written. */
    [[gnu::always_inline]] __attribute__ ((target ("avx"))) static inline Doubles4v readFour (const ExtremePitchShifter* group,
        Doubles4v position, int64_t n, int64_t size, int mask) noexcept
    {
        const auto base = (Doubles4v) _mm256_floor_pd ((__m256d) position);
        const auto f = position - base;
        // Where every lane's four samples are held and none wraps, one load a ring, then turned.
        const auto oldest = Doubles4v {} + (double) (n - size);
        const auto held = (base - 1.0 >= oldest) & (base + 2.0 < Doubles4v {} + (double) n);
        if (_mm256_movemask_pd ((__m256d) held) == 15)
        {
            const auto first = _mm_and_si128 (_mm_add_epi32 (_mm256_cvttpd_epi32 ((__m256d) (base - 1.0 - oldest)), _mm_set1_epi32 ((int) (n & mask))),
                                              _mm_set1_epi32 (mask));
            if (unwrapped (first, mask))
            {
                const float* const rings[4] { group[0].shiftRing.data(), group[1].shiftRing.data(), group[2].shiftRing.data(),
                                              group[3].shiftRing.data() };
                Doubles4v x0, x1, x2, x3;
                turnedRuns (rings, first, x0, x1, x2, x3);
                return curveFour (x0, x1, x2, x3, f);
            }
        }
        // Each lane's samples go to scalars and the vectors are built in registers: writing lanes
        // into a vector in memory and reading it whole would stall.
        const auto fetch = [group, n, size, mask] (int v, double i0, double& a, double& b, double& c, double& d)
        {
            const auto& g = group[v];
            const auto& ring = g.shiftRing;
            const auto i = (int64_t) i0;
            if (i - 1 >= n - size && i + 2 < n)
            {
                a = ring[(size_t) ((i - 1) & mask)];
                b = ring[(size_t) (i & mask)];
                c = ring[(size_t) ((i + 1) & mask)];
                d = ring[(size_t) ((i + 2) & mask)];
            }
            else
            {
                // sampleAt with `written` at n, which the lanes do not store every sample.
                const auto at = [&ring, n, size, mask] (int64_t p) { return p >= n || p < n - size ? 0.0 : (double) ring[(size_t) (p & mask)]; };
                a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
            }
        };
        double a0, b0, c0, d0, a1, b1, c1s, d1, a2, b2, c2s, d2, a3, b3, c3s, d3;
        fetch (0, base[0], a0, b0, c0, d0);
        fetch (1, base[1], a1, b1, c1s, d1);
        fetch (2, base[2], a2, b2, c2s, d2);
        fetch (3, base[3], a3, b3, c3s, d3);
        const Doubles4v x0 { a0, a1, a2, a3 }, x1 { b0, b1, b2, b3 }, x2 { c0, c1s, c2s, c3s }, x3 { d0, d1, d2, d3 };
        return curveFour (x0, x1, x2, x3, f);
    }

    [[gnu::always_inline]] __attribute__ ((target ("avx"))) static inline Doubles4v curveFour (Doubles4v x0, Doubles4v x1, Doubles4v x2,
        Doubles4v x3, Doubles4v f) noexcept
    {
        const auto c1 = 0.5 * (x2 - x0);
        const auto c2 = x0 - 2.5 * x1 + 2.0 * x2 - 0.5 * x3;
        const auto c3 = 0.5 * (x3 - x0) + 1.5 * (x1 - x2);
        // Rounded to a float and back on the instructions themselves: the generic conversions go
        // through memory half by half.
        return (Doubles4v) _mm256_cvtps_pd (_mm256_cvtpd_ps ((__m256d) (((c3 * f + c2) * f + c1) * f + x1)));
    }

    int pieceLength() const noexcept { return std::min (maxPiece, hop); }   // at most one analysis per piece

    RenderStart beginRender (const float* input, int numSamples, const ExtremePitchShifter* analysisSource) noexcept
    {
        sharedAnalysis = analysisSource != this ? analysisSource : nullptr;
        RenderStart r;
        r.valid = periodValid && std::isfinite (pitchPeriod) && pitchPeriod >= 1.0 && pitchPeriod <= (double) (mask + 1);
        r.taken = formantPreservation ? takenWhitening (input, numSamples) : nullptr;
        r.record = formantPreservation && r.taken == nullptr && numSamples <= maxRecorded;
        // Taking over the source's whitening over one piece, the coefficients move as the source's
        // did from the same start: they are the source's at its analysis and at its end.
        followingSource = r.taken != nullptr && numSamples <= pieceLength();
        recordedCount = 0;
        if (r.record)
        {
            std::copy (input, input + numSamples, recordedInput.begin());
            recordedStart.written = written;
            recordedStart.hopCountdown = hopCountdown;
            recordedStart.preEmphasis = preEmphasis;
            // Up to the order, as the taking shifter compares them.
            std::copy_n (reflection.begin(), order, recordedStart.reflection.begin());
            std::copy_n (increments.begin(), order, recordedStart.increments.begin());
            std::copy_n (analysisState.begin(), order + 1, recordedStart.analysisState.begin());
        }
        return r;
    }

    void endRender (const RenderStart& r, int numSamples) noexcept
    {
        if (r.taken != nullptr)
        {
            // The lattice did not run; it ends where the source's did.
            analysisState = sharedAnalysis->analysisState;
            preEmphasis = sharedAnalysis->preEmphasis;
        }
        if (followingSource)
            reflection = sharedAnalysis->reflection;
        followingSource = false;
        if (r.record)
            recordedCount = numSamples;
    }

    /** The formant path runs in pieces: whitening and grains over the piece first, then the
        re-colouring lattice over it, so that lattices of several voices can run side by side.
        Every value is the one the sample-by-sample order gives. */
    void formantGrains (const float* input, int from, int count, const RenderStart& r, Piece& piece) noexcept
    {
        if (! baselineLoops && __builtin_cpu_supports ("avx"))
            formantGrainsWide (input, from, count, r, piece);
        else
            formantGrainsBaseline (input, from, count, r, piece);
    }

    // The grains take floor and ceil every sample; both are exact, so a processor with SSE4.1 runs
    // the same loops on its rounding instructions for the same bits.
    static bool roundingInstructions() noexcept { return ! baselineLoops && __builtin_cpu_supports ("sse4.1"); }

    [[gnu::always_inline]] inline void plainGrainsOf (const float* input, float* output, int numSamples, bool valid) noexcept
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const auto n = written;
            ratioCurrent += (pitchRatio - ratioCurrent) * ratioCoeff;
            updateAntiAlias();
            const auto dry = grainStep (input[s], n, valid, (double) input[s]);
            const auto wet = valid ? lastWet : dry;
            mixCurrent += (shiftFlag - mixCurrent) * mixCoeff;
            output[s] = (float) (dry + (wet - dry) * mixCurrent);
            written = n + 1;
        }
    }
    __attribute__ ((target ("sse4.1"))) void plainGrainsRounding (const float* input, float* output, int numSamples, bool valid) noexcept
    {
        plainGrainsOf (input, output, numSamples, valid);
    }
    void plainGrainsBaseline (const float* input, float* output, int numSamples, bool valid) noexcept
    {
        plainGrainsOf (input, output, numSamples, valid);
    }

    // The coefficient steps go four to a register as well.
    __attribute__ ((target ("avx"))) void formantGrainsWide (const float* input, int from, int count, const RenderStart& r, Piece& piece) noexcept
    {
        formantGrainsOf (input, from, count, r, piece);
    }
    void formantGrainsBaseline (const float* input, int from, int count, const RenderStart& r, Piece& piece) noexcept
    {
        formantGrainsOf (input, from, count, r, piece);
    }

    [[gnu::always_inline]] inline void startPiece (int count, const RenderStart& r, Piece& piece) noexcept
    {
        piece.count = count;
        piece.analysedIn = -1;
        piece.valid = r.valid;
        std::copy_n (reflection.begin(), order, piece.k.begin());
        std::copy_n (increments.begin(), order, piece.step.begin());
    }

    [[gnu::always_inline]] inline void formantGrainsOf (const float* input, int from, int count, const RenderStart& r, Piece& piece) noexcept
    {
        startPiece (count, r, piece);
        for (int p = 0; p < count; ++p)
        {
            const auto s = from + p;
            const auto x = (double) input[s];
            const auto n = written;

            ratioCurrent += (pitchRatio - ratioCurrent) * ratioCoeff;
            updateAntiAlias();

            if (hopCountdown <= 1)
                piece.analysedIn = p;
            const auto v = whiten (x, n, r.taken != nullptr ? r.taken + s : nullptr);
            if (r.record)
                whitened[(size_t) s] = v;

            const auto dry = grainStep (input[s], n, r.valid, v);
            piece.latticeIn[p] = r.valid ? lastWet : sampleAt (shiftRing, n - latency);
            piece.dryAt[p] = dry;
            mixCurrent += (shiftFlag - mixCurrent) * mixCoeff;
            piece.mixAt[p] = mixCurrent;
            written = n + 1;
        }
    }

    /** formantGrainsOf up to the grains for a piece from the render's start: the whitening, into
        lane `lane` of four, and the input into the ring, keeping the entries it writes over. */
    __attribute__ ((target ("avx"))) void whitenPiece (const float* input, int count, const RenderStart& r, Piece& piece,
                                                       WhitenedFour& four, int lane) noexcept
    {
        startPiece (count, r, piece);
        for (int p = 0; p < count; ++p)
        {
            const auto n = written + p;
            if (hopCountdown <= 1)
                piece.analysedIn = p;
            const auto v = whiten ((double) input[p], n, r.taken != nullptr ? r.taken + p : nullptr);
            if (r.record)
                whitened[(size_t) p] = v;
            four.white[p][lane] = v;
            auto& entry = inputRing[(size_t) (n & mask)];
            four.older[lane][p] = entry;
            entry = input[p];
        }
    }

    void formantColour (const Piece& piece, float* output) noexcept
    {
        std::array<double, maxOrder> k, step;
        std::copy_n (piece.k.begin(), order, k.begin());
        std::copy_n (piece.step.begin(), order, step.begin());
        for (int p = 0; p < piece.count; ++p)
        {
            if (p == piece.analysedIn)
            {
                std::copy_n (increments.begin(), order, step.begin());
                forgetQuietSynthesis();
            }
            for (int i = 0; i < order; ++i)
                k[(size_t) i] += step[(size_t) i];
            const auto y = recolour (k.data(), piece.latticeIn[p], piece.dryAt[p]);
            const auto wet = piece.valid ? y : piece.dryAt[p];
            output[p] = (float) (piece.dryAt[p] + (wet - piece.dryAt[p]) * piece.mixAt[p]);
        }
    }

    double sampleRate = 48000.0;
    int latency = 96;
    int mask = 0;
    double margin = 24.0;
    int64_t written = 0;
    double phase = 0.25;
    double mixCurrent = 0.0;
    double ratioCurrent = 1.0;
    int64_t lastMark = 0, previousMark = 0;
    double mixCoeff = 0.0, ratioCoeff = 0.0;
    double lowpass1 = 0.0, lowpass2 = 0.0;
    double aaRatio = -1.0, aaCoeff = 0.0;   // the anti-alias coefficient, kept for the ratio it was made for
    std::vector<float> shiftRing, inputRing;
    std::vector<double> markSpan;
    // The last search's winning window and its sums: the next search's reference is usually the
    // same samples, and the same values in the same order give the same sums.
    std::vector<double> winnerWindow;
    int winnerCount = 0;
    double winnerSum = 0.0, winnerSquares = 0.0;
    // A candidate window's sum and sum of squares depend on its input samples alone, and voices
    // searching the same input look at mostly the same windows: the first voice of a group
    // keeps them by position for all of them. sumsOwner is set only while such a group renders,
    // and only windows from sumsFrom on are kept or taken.
    struct WindowSums
    {
        int64_t at = -1;
        int count = 0;
        double sum = 0.0, squares = 0.0;
    };
    static constexpr int windowSumEntries = 512;
    std::vector<WindowSums> windowSums;
    ExtremePitchShifter* sumsOwner = nullptr;
    int64_t sumsFrom = 0;

    bool formantPreservation = false;
    int order = 24;
    int windowLength = 960;
    int hop = 120;
    int hopCountdown = 0;
    std::vector<float> window, analysisBuffer;
    std::vector<double> widenedFrame;
    std::array<double, maxOrder + 1> lagWindow {};
    std::array<double, maxOrder> reflection {}, increments {};
    // The latest analysis, for a shifter that may take it over: where it ran and the coefficients it started from.
    int64_t analysedAt = -1;
    std::array<double, maxOrder> reflectionAtAnalysis {};
    const ExtremePitchShifter* sharedAnalysis = nullptr;
    bool followingSource = false;
    // One more entry than the order: each lattice stage writes the backward error of the next.
    std::array<double, maxOrder + 1> analysisState {}, synthesisState {};
    double preEmphasis = 0.0, deEmphasis = 0.0;
    double dryEnvelope = 0.0;
    double attackCoeff = 0.0, releaseCoeff = 0.0;
    int onsetCounter = 0;
    int guardLength = 720;

    // The last render's whitening, for a shifter that may take it over: its input, the state it
    // started from and the whitened samples.
    static constexpr int maxRecorded = 64;
    struct WhiteningState
    {
        int64_t written = 0;
        int hopCountdown = 0;
        double preEmphasis = 0.0;
        std::array<double, maxOrder> reflection {}, increments {};
        std::array<double, maxOrder + 1> analysisState {};
    };
    int recordedCount = 0;
    WhiteningState recordedStart;
    std::array<float, maxRecorded> recordedInput {};
    std::array<double, maxRecorded> whitened {};

    /** The source's whitened samples when this render's whitening would give the very same ones:
        same input, same starting state and, where an analysis falls inside the render, the same
        frame behind it. */
    const double* takenWhitening (const float* input, int numSamples) const noexcept
    {
        const auto* s = sharedAnalysis;
        if (s == nullptr || ! s->formantPreservation || s->recordedCount != numSamples || numSamples > hop
            || s->order != order || s->hop != hop || s->windowLength != windowLength || s->mask != mask
            || s->sampleRate != sampleRate)
            return nullptr;
        const auto& start = s->recordedStart;
        const auto sameDoubles = [] (const double* a, const double* b, int count)
        { return std::memcmp (a, b, sizeof (double) * (size_t) count) == 0; };
        if (start.written != written || start.hopCountdown != hopCountdown
            || std::memcmp (&start.preEmphasis, &preEmphasis, sizeof (double)) != 0
            || std::memcmp (s->recordedInput.data(), input, sizeof (float) * (size_t) numSamples) != 0
            || ! sameDoubles (start.reflection.data(), reflection.data(), order)
            || ! sameDoubles (start.increments.data(), increments.data(), order)
            || ! sameDoubles (start.analysisState.data(), analysisState.data(), order + 1))
            return nullptr;

        const auto firstAnalysis = std::max (0, hopCountdown - 1);
        // The frame reaches back to the sample before it; the part this render writes is the input compared above.
        if (firstAnalysis < numSamples && ! sameInput (*s, written + firstAnalysis - windowLength - 1, written))
            return nullptr;
        return s->whitened.data();
    }

    /** Whether the other shifter's input ring holds the same bits at the absolute positions from..to-1
        (at most one ring long). */
    bool sameInput (const ExtremePitchShifter& other, int64_t from, int64_t to) const noexcept
    {
        if (other.mask != mask)
            return false;
        const auto size = (int64_t) mask + 1;
        for (auto p = from; p < to;)
        {
            const auto at = (size_t) (p & mask);
            const auto run = std::min (to - p, size - (int64_t) at);
            if (std::memcmp (&inputRing[at], &other.inputRing[at], sizeof (float) * (size_t) run) != 0)
                return false;
            p += run;
        }
        return true;
    }

    double sampleAt (const std::vector<float>& ring, int64_t position) const noexcept
    {
        if (position >= written || position < written - (int64_t) ring.size() || ring.empty())
            return 0.0;
        return (double) ring[(size_t) (position & mask)];
    }

    void clearLpcState() noexcept
    {
        reflection.fill (0.0);
        increments.fill (0.0);
        analysedAt = -1;
        analysisState.fill (0.0);
        synthesisState.fill (0.0);
        preEmphasis = deEmphasis = 0.0;
        dryEnvelope = 0.0;
    }

    [[gnu::always_inline]] inline void updateAntiAlias() noexcept
    {
        const auto r = std::max (ratioCurrent, 1.0);
        if (r == aaRatio)
            return;
        aaRatio = r;
        const auto fc = std::min (0.45 * sampleRate / r, 0.45 * sampleRate);
        aaCoeff = std::exp (-2.0 * pi * fc / sampleRate);
    }

    /** Pre-emphasis and the whitening lattice; runs the LPC analysis once per hop. With `taken`,
        the lattice's result is known and only the coefficients move. */
    [[gnu::always_inline]] inline double whiten (double x, int64_t n, const double* taken) noexcept
    {
        if (hopCountdown-- <= 1)
        {
            hopCountdown = hop;
            if (followingSource)
                reflection = sharedAnalysis->reflectionAtAnalysis;
            analyse (n);
        }

        if (! followingSource)
            for (int i = 0; i < order; ++i)
                reflection[(size_t) i] += increments[(size_t) i];
        if (taken != nullptr)
            return *taken;

        const auto e = x - 0.9 * preEmphasis;
        preEmphasis = x;

        auto f = e;
        auto backward = analysisState[0];
        for (int i = 0; i < order; ++i)
        {
            const auto k = reflection[(size_t) i];
            const auto b = backward;
            backward = analysisState[(size_t) i + 1];
            analysisState[(size_t) i + 1] = b + k * f;
            f += k * b;
        }
        analysisState[0] = e;
        return f;
    }

    static constexpr int lagBlock = 8;

    static Doubles2 pairAt (const float* p) noexcept { return Doubles2 { (double) p[0], (double) p[1] }; }

    /** raw[l] = sum over k of y[k] y[k + l] for l = 0..order (in blocks of lagBlock), each sum taken
        in order of k as a plain loop would. y holds zeros for lagBlock + maxOrder entries past w. */
    void autocorrelate (const float* y, int w, double* raw) noexcept
    {
        if (! baselineLoops && __builtin_cpu_supports ("avx"))
        {
            // Every sample is widened once here, not once for each lag it meets.
            auto* widened = widenedFrame.data();
            const auto count = std::min (w + maxOrder + lagBlock, (int) widenedFrame.size());
            for (int k = 0; k < count; ++k)
                widened[k] = (double) y[k];
            if (widestLoops && __builtin_cpu_supports ("avx512f"))
                return autocorrelateWidest (widened, w, order, raw);
            return autocorrelateWide (widened, w, order, raw);
        }
        for (int l0 = 0; l0 <= order; l0 += lagBlock)
        {
            Doubles2 a0 {}, a1 {}, a2 {}, a3 {};
            const auto* z = y + l0;
            for (int k = 0; k < w; ++k)
            {
                const auto yk = (double) y[k];
                const Doubles2 b { yk, yk };
                a0 += b * pairAt (z + k);
                a1 += b * pairAt (z + k + 2);
                a2 += b * pairAt (z + k + 4);
                a3 += b * pairAt (z + k + 6);
            }
            for (int j = 0; j < 2; ++j)
            {
                raw[l0 + j] = a0[j];
                raw[l0 + 2 + j] = a1[j];
                raw[l0 + 4 + j] = a2[j];
                raw[l0 + 6 + j] = a3[j];
            }
        }
    }

    /** Lags l0 .. l0 + vectors * lanes - 1 in one pass over the frame, one running sum per lag. */
    template <typename V, int vectors>
    [[gnu::always_inline]] static inline void lagSums (const double* y, int w, int l0, double* raw) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (double));
        V a[vectors] {};
        for (int k = 0; k < w; ++k)
        {
            const V b = V {} + y[k];
            for (int v = 0; v < vectors; ++v)
            {
                V z;
                std::memcpy (&z, y + k + l0 + lanes * v, sizeof (z));
                a[v] += b * z;
            }
        }
        std::memcpy (raw + l0, a, sizeof (a));
    }

    /** Lags 0..lastLag (rounded up to whole vectors) in passes of at most `most` vectors; y widened. */
    template <typename V, int most>
    [[gnu::always_inline]] static inline void lagPasses (const double* y, int w, int lastLag, double* raw) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (double));
        for (int l0 = 0; l0 <= lastLag; l0 += most * lanes)
            lagPass<V, most> (y, w, l0, std::min (most, (lastLag - l0) / lanes + 1), raw);
    }

    template <typename V, int n>
    [[gnu::always_inline]] static inline void lagPass (const double* y, int w, int l0, int vectors, double* raw) noexcept
    {
        if constexpr (n > 1)
            if (vectors < n)
                return lagPass<V, n - 1> (y, w, l0, vectors, raw);
        lagSums<V, n> (y, w, l0, raw);
    }

    // A fused multiply-add would round once where the plain loop rounds twice.
    __attribute__ ((target ("avx"), optimize ("fp-contract=off")))
    static void autocorrelateWide (const double* y, int w, int lastLag, double* raw) noexcept
    {
        lagPasses<Doubles4, 9> (y, w, lastLag, raw);
    }

    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
    static void autocorrelateWidest (const double* y, int w, int lastLag, double* raw) noexcept
    {
        lagPasses<Doubles8, 5> (y, w, lastLag, raw);
    }

    void analyse (int64_t n) noexcept
    {
        // The frame is unwrapped from the ring first; every position in it is still held, and the
        // sample before a frame as long as the ring reads as 0.
        const auto w = windowLength;
        const auto size = (int64_t) mask + 1;
        const auto* source = sharedAnalysis;
        const auto sameSetup = source != nullptr && source->analysedAt == n && source->order == order
                               && source->windowLength == w && source->hop == hop && source->sampleRate == sampleRate
                               && std::memcmp (source->reflectionAtAnalysis.data(), reflection.data(), sizeof (double) * (size_t) order) == 0;
        analysedAt = n;
        std::copy (reflection.begin(), reflection.end(), reflectionAtAnalysis.begin());
        // The same input behind the frame gives the source's frame, which need not be worked out again.
        if (sameSetup && sameInput (*source, w + 1 <= size ? n - w - 1 : n - w, n))
        {
            std::copy (source->analysisBuffer.begin(), source->analysisBuffer.begin() + w, analysisBuffer.begin());
            std::copy (source->increments.begin(), source->increments.begin() + order, increments.begin());
            return;
        }

        auto previous = w + 1 <= size ? (double) inputRing[(size_t) ((n - w - 1) & mask)] : 0.0;
        auto* y = analysisBuffer.data();
        const auto startIndex = (int) ((n - w) & mask);
        const auto firstPart = std::min (w, (int) size - startIndex);
        std::copy (inputRing.begin() + startIndex, inputRing.begin() + startIndex + firstPart, y);
        std::copy (inputRing.begin(), inputRing.begin() + (w - firstPart), y + firstPart);
        for (int k = 0; k < w; ++k)
        {
            const auto xk = (double) y[k];
            y[k] = (float) ((xk - 0.9 * previous) * (double) window[(size_t) k]);
            previous = xk;
        }

        if (sameSetup && std::memcmp (source->analysisBuffer.data(), y, sizeof (float) * (size_t) w) == 0)
            std::copy (source->increments.begin(), source->increments.begin() + order, increments.begin());
        else
            findIncrements (y, w);

    }

    /** At each analysis: a re-colouring state that has died away is set to exact zeros. */
    void forgetQuietSynthesis() noexcept
    {
        double stateSum = 0.0;
        for (int i = 0; i < order; ++i)
            stateSum += std::abs (synthesisState[(size_t) i]);
        if (stateSum < 1.0e-20)
            synthesisState.fill (0.0);
    }

    void findIncrements (const float* y, int w) noexcept
    {
        // The lags run side by side while each keeps its own sum in frame order; the zeros past
        // the frame add nothing. The energy is the unweighted lag 0.
        std::array<double, maxOrder + lagBlock> raw {};
        autocorrelate (y, w, raw.data());
        const auto energy = raw[0];

        std::array<double, maxOrder> targets {};
        if (energy > w * 1.0e-10)
        {
            std::array<double, maxOrder + 1> r {};
            for (int l = 0; l <= order; ++l)
                r[(size_t) l] = raw[(size_t) l] * lagWindow[(size_t) l];
            r[0] *= 1.00001;

            std::array<double, maxOrder + 1> a {}, old {};
            auto err = r[0];
            for (int i = 0; i < order && err > 1.0e-18; ++i)
            {
                auto acc = r[(size_t) i + 1];
                for (int j = 1; j <= i; ++j)
                    acc += a[(size_t) j] * r[(size_t) (i + 1 - j)];
                const auto k = std::clamp (-acc / err, -0.995, 0.995);
                old = a;
                for (int j = 1; j <= i; ++j)
                    a[(size_t) j] += k * old[(size_t) (i + 1 - j)];
                a[(size_t) i + 1] = k;
                targets[(size_t) i] = k;
                err *= 1.0 - k * k;
            }
        }
        else
        {
            for (int i = 0; i < order; ++i)
                targets[(size_t) i] = 0.5 * reflection[(size_t) i];
        }

        for (int i = 0; i < order; ++i)
        {
            const auto t = std::clamp (targets[(size_t) i], -0.995, 0.995);
            increments[(size_t) i] = (t - reflection[(size_t) i]) / hop;
        }
    }

    /** Re-colouring lattice, de-emphasis and the onset guard. */
    double recolour (const double* reflectionNow, double v, double dry) noexcept
    {
        for (int i = order - 1; i >= 0; --i)
        {
            const auto k = reflectionNow[i];
            v -= k * synthesisState[(size_t) i];
            synthesisState[(size_t) i + 1] = synthesisState[(size_t) i] + k * v;
        }
        synthesisState[0] = v;
        return colourTail (v, dry);
    }

    /** De-emphasis and the onset guard after the lattice. */
    double colourTail (double v, double dry) noexcept
    {
        auto y = v + 0.9 * deEmphasis;
        deEmphasis = y;

        const auto level = std::abs (dry);
        dryEnvelope += (level - dryEnvelope) * (level > dryEnvelope ? attackCoeff : releaseCoeff);
        // Held at the guard length so the count never overflows during a long note.
        onsetCounter = dryEnvelope < 0.0001 ? 0 : std::min (onsetCounter + 1, guardLength);
        if (onsetCounter < guardLength)
        {
            const auto bound = 1.5 * std::max (level, dryEnvelope) + 0.000001;
            y = std::clamp (y, -bound, bound);
        }
        return y;
    }

    static constexpr int candidateBlock = 16;

    /** Sums of y, y squared and reference times y over count offsets for a block of candidates side
        by side (candidate i reads y[i + o]), each in order of the offsets; V sets the lanes. */
    template <typename V>
    [[gnu::always_inline]] static inline void sumBlockOf (const double* y, const double* reference, int count,
                                                          double* sy, double* syy, double* sxy) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (double));
        V a[candidateBlock / lanes] {}, b[candidateBlock / lanes] {}, c[candidateBlock / lanes] {};
        for (int o = 0; o < count; ++o)
        {
            const V r = V {} + reference[o];
            for (int v = 0; v < candidateBlock / lanes; ++v)
            {
                V yv;
                std::memcpy (&yv, y + o + lanes * v, sizeof (yv));
                a[v] += yv;
                b[v] += yv * yv;
                c[v] += r * yv;
            }
        }
        std::memcpy (sy, a, sizeof (a));
        std::memcpy (syy, b, sizeof (b));
        std::memcpy (sxy, c, sizeof (c));
    }

    /** sumBlockOf's sums of reference times y alone, in the same order. */
    template <typename V>
    [[gnu::always_inline]] static inline void crossBlockOf (const double* y, const double* reference, int count, double* sxy) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (double));
        V c[candidateBlock / lanes] {};
        for (int o = 0; o < count; ++o)
        {
            const V r = V {} + reference[o];
            for (int v = 0; v < candidateBlock / lanes; ++v)
            {
                V yv;
                std::memcpy (&yv, y + o + lanes * v, sizeof (yv));
                c[v] += r * yv;
            }
        }
        std::memcpy (sxy, c, sizeof (c));
    }

    __attribute__ ((target ("avx"))) static void crossBlockWide (const double* y, const double* reference, int count, double* sxy) noexcept
    {
        crossBlockOf<Doubles4> (y, reference, count, sxy);
    }

    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
    static void crossBlockWidest (const double* y, const double* reference, int count, double* sxy) noexcept
    {
        crossBlockOf<Doubles8> (y, reference, count, sxy);
    }

    static void sumBlock (const double* y, const double* reference, int count, double* sy, double* syy, double* sxy) noexcept
    {
        sumBlockOf<Doubles2> (y, reference, count, sy, syy, sxy);
    }

    /** For processors with AVX: four lanes, the same arithmetic per candidate. */
    __attribute__ ((target ("avx"))) static void sumBlockWide (const double* y, const double* reference, int count,
                                                               double* sy, double* syy, double* sxy) noexcept
    {
        sumBlockOf<Doubles4> (y, reference, count, sy, syy, sxy);
    }

    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
    static void sumBlockWidest (const double* y, const double* reference, int count, double* sy, double* syy, double* sxy) noexcept
    {
        sumBlockOf<Doubles8> (y, reference, count, sy, syy, sxy);
    }

    /** out[i] = the sample at absolute position from + i, 0 where the ring does not hold it. */
    void unwrap (const std::vector<float>& ring, int64_t from, int count, double* out) const noexcept
    {
        const auto size = (int64_t) ring.size();
        const auto lo = std::max (from, written - size), hi = std::min (from + count, written);
        int i = 0;
        for (; i < count && from + i < lo; ++i)
            out[i] = 0.0;
        // Runs that do not wrap, so each converts as one straight copy.
        while (from + i < hi)
        {
            const auto at = (int64_t) ((from + i) & mask);
            const auto run = (int) std::min (hi - (from + i), size - at);
            const auto* source = ring.data() + at;
            for (int r = 0; r < run; ++r)
                out[i + r] = (double) source[r];
            i += run;
        }
        for (; i < count; ++i)
            out[i] = 0.0;
    }

    void placeMark (int64_t n) noexcept
    {
        phase -= std::floor (phase);
        const auto period = pitchPeriod;
        const auto newest = n - (int64_t) std::ceil (margin + period);

        int64_t predicted = newest;
        if (markFlag)
        {
            auto k = (int64_t) std::floor ((double) (newest - lastMark) / period);
            if (k < 1)
                k = 0;
            predicted = lastMark + (int64_t) std::lround ((double) k * period);
        }
        const auto halfWidth = (int64_t) std::ceil ((markFlag ? 0.14 : 1.0) * period);
        const auto first = predicted - halfWidth;
        const auto lastCandidate = std::min (predicted + halfWidth, newest);

        auto winner = std::min (newest, predicted);
        const auto& source = formantPreservation ? inputRing : shiftRing;
        auto bestScore = -std::numeric_limits<double>::infinity();
        const auto candidates = (int) std::max<int64_t> (0, lastCandidate - first + 1);
        auto* span = markSpan.data();

        if (markFlag && similaritySearch)
        {
            const auto half = std::clamp ((int) std::lround (period / 2.0), 12, 128);
            const auto count = 2 * half + 1;
            std::array<double, 257> reference {};
            unwrap (source, lastMark - half, count, reference.data());
            double sx = 0.0, sxx = 0.0;
            if (reuseWinnerSums && count == winnerCount && (size_t) count <= winnerWindow.size()
                && std::memcmp (reference.data(), winnerWindow.data(), sizeof (double) * (size_t) count) == 0)
            {
                sx = winnerSum;
                sxx = winnerSquares;
            }
            else
            {
                for (int o = 0; o < count; ++o)
                {
                    sx += reference[(size_t) o];
                    sxx += reference[(size_t) o] * reference[(size_t) o];
                }
            }
            const auto varX = std::max (sxx - sx * sx / count, 1.0e-12);

            // span[i + o] is the sample at offset o of candidate first + i.
            unwrap (source, first - half, candidates + count - 1, span);
            const auto widest = ! baselineLoops && widestLoops && __builtin_cpu_supports ("avx512f");
            const auto wide = ! baselineLoops && __builtin_cpu_supports ("avx");
            int best = -1;
            double bestSum = 0.0, bestSquares = 0.0;
            // The owner's sums serve where its ring holds the very samples this search reads.
            auto* const kept = sumsOwner != nullptr && formantPreservation && wide && candidates > 0 && first - half >= sumsFrom
                                       && first + candidates - 1 + half < written
                                       && (sumsOwner == this || sameInput (*sumsOwner, first - half, first + candidates - 1 + half + 1))
                                   ? sumsOwner->windowSums.data() : nullptr;
            for (int c0 = 0; c0 < candidates; c0 += candidateBlock)
            {
                double sy[candidateBlock], syy[candidateBlock], sxy[candidateBlock];
                const auto inBlock = std::min (candidateBlock, candidates - c0);
                auto known = kept != nullptr;
                for (int i = 0; known && i < inBlock; ++i)
                {
                    const auto& e = kept[(first + c0 + i) & (windowSumEntries - 1)];
                    known = e.at == first + c0 + i && e.count == count;
                }
                if (known)
                {
                    if (widest)
                        crossBlockWidest (span + c0, reference.data(), count, sxy);
                    else
                        crossBlockWide (span + c0, reference.data(), count, sxy);
                    for (int i = 0; i < inBlock; ++i)
                    {
                        const auto& e = kept[(first + c0 + i) & (windowSumEntries - 1)];
                        sy[i] = e.sum;
                        syy[i] = e.squares;
                    }
                }
                else
                {
                    if (widest)
                        sumBlockWidest (span + c0, reference.data(), count, sy, syy, sxy);
                    else if (wide)
                        sumBlockWide (span + c0, reference.data(), count, sy, syy, sxy);
                    else
                        sumBlock (span + c0, reference.data(), count, sy, syy, sxy);
                    if (kept != nullptr)
                        for (int i = 0; i < inBlock; ++i)
                            kept[(first + c0 + i) & (windowSumEntries - 1)] = { first + c0 + i, count, sy[i], syy[i] };
                }
                for (int i = 0; i < inBlock; ++i)
                {
                    const auto sumY = sy[i], sumYY = syy[i], sumXY = sxy[i];
                    const auto score = (sumXY - sx * sumY / count) / std::sqrt (varX * std::max (sumYY - sumY * sumY / count, 1.0e-12));
                    if (score > bestScore)
                    {
                        bestScore = score;
                        winner = first + c0 + i;
                        best = c0 + i;
                        bestSum = sumY;
                        bestSquares = sumYY;
                    }
                }
            }
            winnerCount = 0;
            if (best >= 0 && (size_t) count <= winnerWindow.size())
            {
                std::memcpy (winnerWindow.data(), span + best, sizeof (double) * (size_t) count);
                winnerCount = count;
                winnerSum = bestSum;
                winnerSquares = bestSquares;
            }
        }
        else if (markFlag)
        {
            std::array<double, 25> reference {};
            unwrap (source, lastMark - 12, 25, reference.data());
            double sxx = 0.0;
            for (int o = 0; o < 25; ++o)
                sxx += reference[(size_t) o] * reference[(size_t) o];
            unwrap (source, first - 12, candidates + 24, span);
            for (int i = 0; i < candidates; ++i)
            {
                double syy = 0.0, sxy = 0.0;
                for (int o = 0; o < 25; ++o)
                {
                    const auto yv = span[i + o];
                    syy += yv * yv;
                    sxy += reference[(size_t) o] * yv;
                }
                const auto score = sxy / std::sqrt ((sxx + 1.0e-12) * (syy + 1.0e-12));
                if (score > bestScore) { bestScore = score; winner = first + i; }
            }
        }
        else
        {
            unwrap (source, first - 1, candidates + 2, span);
            for (int i = 0; i < candidates; ++i)
            {
                const auto before = span[i], here = span[i + 1], after = span[i + 2];
                const auto score = 0.35 * std::abs (here - 0.5 * (before + after)) + std::abs (here - 0.97 * before);
                if (score > bestScore) { bestScore = score; winner = first + i; }
            }
        }

        if (markFlag)
        {
            previousMark = lastMark;
            lastMark = winner;
        }
        else
        {
            previousMark = lastMark = winner;
            markFlag = true;
        }
    }
};
} // namespace brannoc::dsp
