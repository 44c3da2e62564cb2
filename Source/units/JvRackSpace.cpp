#include "JvRackSpace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define JV_SPACE_AVX 1
 #define JV_SPACE_INLINE inline __attribute__ ((always_inline))
 // AVX-512 brings FMA, which must not fuse the products and sums.
 #if defined(__clang__)
  #pragma clang fp contract (off)
  #define JV_SPACE_WIDEST __attribute__ ((target ("avx512f,avx512vl")))
 #else
  #define JV_SPACE_WIDEST __attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off")))
 #endif
#else
 #define JV_SPACE_AVX 0
 #define JV_SPACE_INLINE inline
#endif

namespace jv
{
namespace
{
constexpr float pi = 3.14159265f;

float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }
float clamp01 (float x) noexcept { return std::clamp (finiteOr (x, 0.0f), 0.0f, 1.0f); }

/** Zeroth-order modified Bessel function of the first kind, by its power series. */
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50 && term > 1.0e-17 * sum; ++k)
    {
        const auto half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

/** The even coefficients of a Kaiser-windowed (beta 5) half-band low-pass of 4 * count - 1 taps, scaled so
    that with the 0.5 centre it passes DC at 1: flat within 0.01 dB to 0.19 of the rate, -55 dB from 0.3. */
template <size_t count>
std::array<float, count> halfBandTaps() noexcept
{
    constexpr auto centre = (int) count - 1;   // in samples of the full rate, from the first tap
    constexpr double beta = 5.0;
    std::array<double, count> h {};
    double sum = 0.0;
    for (size_t m = 0; m < count; ++m)
    {
        const auto offset = (double) (2 * (int) m - centre);   // odd: the sinc's non-zero samples
        const auto ratio = offset / centre;
        h[m] = std::sin (0.5 * 3.141592653589793 * offset) / (3.141592653589793 * offset)
             * besselI0 (beta * std::sqrt (1.0 - ratio * ratio)) / besselI0 (beta);
        sum += h[m];
    }
    std::array<float, count> taps {};
    for (size_t m = 0; m < count; ++m)
        taps[m] = (float) (h[m] * 0.5 / sum);
    return taps;
}

/** out[i] += sum over m of g[m] * (x[i + m] + x[2 * size(g) - 1 + i - m]): the half-band filter's
    symmetric side taps over a run of samples. */
template <size_t pairs, size_t outLength>
void halfBandSides (const std::array<float, pairs>& g, const float* x, std::array<float, outLength>& out, int count) noexcept
{
    constexpr auto last = 2 * pairs - 1;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4)
    {
        auto sum = _mm_loadu_ps (out.data() + i);
        for (size_t m = 0; m < pairs; ++m)
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_set1_ps (g[m]), _mm_add_ps (_mm_loadu_ps (x + i + m), _mm_loadu_ps (x + last + i - m))));
        _mm_storeu_ps (out.data() + i, sum);
    }
#endif
    for (; i < count; ++i)
        for (size_t m = 0; m < pairs; ++m)
            out[(size_t) i] += g[m] * (x[(size_t) i + m] + x[last + (size_t) i - m]);
}

#if defined(__SSE2__)
/** x[p] to x[p + 3] from the two aligned fours around them, `shift` being p % 4 (x is aligned). Loads
    that match the stores that filled x keep their forwarding, where an unaligned load would wait. */
template <int shift>
__m128 fourAt (const float* x, int p) noexcept
{
    const auto* base = x + (p - shift);
    const auto lo = _mm_load_ps (base);
    if constexpr (shift == 0)
        return lo;
    const auto hi = _mm_load_ps (base + 4);
    if constexpr (shift == 1)
        return _mm_shuffle_ps (lo, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (0, 0, 3, 2)), _MM_SHUFFLE (2, 1, 2, 1));
    else if constexpr (shift == 2)
        return _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (1, 0, 3, 2));
    else
        return _mm_shuffle_ps (_mm_shuffle_ps (lo, hi, _MM_SHUFFLE (0, 0, 3, 3)), hi, _MM_SHUFFLE (2, 1, 2, 0));
}

/** halfBandSides over x = aligned + lead, with aligned loads only; `fromZero` ignores out's values. */
template <int lead, bool fromZero, size_t pairs, size_t outLength, size_t... m>
void halfBandSidesAligned (const std::array<float, pairs>& g, const float* aligned, std::array<float, outLength>& out, int count,
                           std::index_sequence<m...>) noexcept
{
    constexpr auto last = 2 * (int) pairs - 1;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        auto sum = fromZero ? _mm_setzero_ps() : _mm_loadu_ps (out.data() + i);
        ((sum = _mm_add_ps (sum, _mm_mul_ps (_mm_set1_ps (g[m]), _mm_add_ps (fourAt<(lead + (int) m) % 4> (aligned, lead + i + (int) m),
                                                                              fourAt<(lead + last + 4 * (int) pairs - (int) m) % 4> (aligned, lead + last + i - (int) m))))),
         ...);
        _mm_storeu_ps (out.data() + i, sum);
    }
    for (; i < count; ++i)
    {
        if (fromZero)
            out[(size_t) i] = 0.0f;
        for (size_t k = 0; k < pairs; ++k)
            out[(size_t) i] += g[k] * (aligned[lead + i + (int) k] + aligned[lead + last + i - (int) k]);
    }
}

/** Four samples from four places: loads of a float each, which a wider store before them forwards. */
inline __m128 gatherFour (const float* x, int stride) noexcept
{
    return _mm_setr_ps (x[0], x[stride], x[2 * stride], x[3 * stride]);
}
#endif

/** out[k] = DelayLine::catmullRom (x[k + 3], x[k + 2], x[k + 1], x[k], f[k]): a run of reads, one
    sample further on each, from the run of the ring that holds all their neighbours. */
void interpolateRuns (const float* x, const float* f, float* out, int n) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const auto half = _mm_set1_ps (0.5f);
    for (; k + 4 <= n; k += 4)
    {
        const auto x3 = _mm_loadu_ps (x + k), x2 = _mm_loadu_ps (x + k + 1), x1 = _mm_loadu_ps (x + k + 2), x0 = _mm_loadu_ps (x + k + 3);
        const auto t = _mm_loadu_ps (f + k);
        const auto c1 = _mm_mul_ps (half, _mm_sub_ps (x2, x0));
        const auto c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (x0, _mm_mul_ps (_mm_set1_ps (2.5f), x1)), _mm_mul_ps (_mm_set1_ps (2.0f), x2)), _mm_mul_ps (half, x3));
        const auto c3 = _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (x3, x0)), _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (x1, x2)));
        _mm_storeu_ps (out + k, _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, t), c2), t), c1), t), x1));
    }
#endif
    for (; k < n; ++k)
        out[k] = DelayLine::catmullRom (x[k + 3], x[k + 2], x[k + 1], x[k], f[k]);
}

#if JV_SPACE_AVX
/** The aligned fours at x and y, x's in the low half. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 alignedFours (const float* x, const float* y) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (x)), _mm_load_ps (y), 1);
}

/** fourAt of two runs at once, the first in the low half. */
template <int shift>
__attribute__ ((target ("avx"), always_inline)) inline __m256 fourAtBoth (const float* a, const float* b, int p) noexcept
{
    const auto lo = alignedFours (a + (p - shift), b + (p - shift));
    if constexpr (shift == 0)
        return lo;
    const auto hi = alignedFours (a + (p - shift) + 4, b + (p - shift) + 4);
    if constexpr (shift == 1)
        return _mm256_shuffle_ps (lo, _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (0, 0, 3, 2)), _MM_SHUFFLE (2, 1, 2, 1));
    else if constexpr (shift == 2)
        return _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (1, 0, 3, 2));
    else
        return _mm256_shuffle_ps (_mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (0, 0, 3, 3)), hi, _MM_SHUFFLE (2, 1, 2, 0));
}

/** halfBandSidesAligned<3, true> over the runs a and b at once, into out[0] and out[1]. */
template <size_t pairs, size_t outLength, size_t... m>
__attribute__ ((target ("avx"))) void halfBandSidesBoth (const std::array<float, pairs>& g, const float* a, const float* b,
                                                         std::array<std::array<float, outLength>, 2>& out, int count, std::index_sequence<m...>) noexcept
{
    constexpr int lead = 3;
    constexpr auto last = 2 * (int) pairs - 1;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        auto sum = _mm256_setzero_ps();
        ((sum = _mm256_add_ps (sum, _mm256_mul_ps (_mm256_set1_ps (g[m]), _mm256_add_ps (fourAtBoth<(lead + (int) m) % 4> (a, b, lead + i + (int) m),
                                                                                    fourAtBoth<(lead + last + 4 * (int) pairs - (int) m) % 4> (a, b, lead + last + i - (int) m))))),
         ...);
        _mm_storeu_ps (out[0].data() + i, _mm256_castps256_ps128 (sum));
        _mm_storeu_ps (out[1].data() + i, _mm256_extractf128_ps (sum, 1));
    }
    for (; i < count; ++i)
        for (size_t c = 0; c < 2; ++c)
        {
            const auto* x = c == 0 ? a : b;
            out[c][(size_t) i] = 0.0f;
            for (size_t k = 0; k < pairs; ++k)
                out[c][(size_t) i] += g[k] * (x[lead + i + (int) k] + x[lead + last + i - (int) k]);
        }
}

/** interpolateRuns at one fraction for the whole run, eight reads to a register. */
__attribute__ ((target ("avx"))) void interpolateRunsAt (const float* x, float fraction, float* out, int n) noexcept
{
    int k = 0;
    const auto half = _mm256_set1_ps (0.5f), t = _mm256_set1_ps (fraction);
    for (; k + 8 <= n; k += 8)
    {
        const auto x3 = _mm256_loadu_ps (x + k), x2 = _mm256_loadu_ps (x + k + 1), x1 = _mm256_loadu_ps (x + k + 2), x0 = _mm256_loadu_ps (x + k + 3);
        const auto c1 = _mm256_mul_ps (half, _mm256_sub_ps (x2, x0));
        const auto c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (x0, _mm256_mul_ps (_mm256_set1_ps (2.5f), x1)), _mm256_mul_ps (_mm256_set1_ps (2.0f), x2)),
                                       _mm256_mul_ps (half, x3));
        const auto c3 = _mm256_add_ps (_mm256_mul_ps (half, _mm256_sub_ps (x3, x0)), _mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (x1, x2)));
        _mm256_storeu_ps (out + k, _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, t), c2), t), c1), t), x1));
    }
    for (; k < n; ++k)
        out[k] = DelayLine::catmullRom (x[k + 3], x[k + 2], x[k + 1], x[k], fraction);
}

/** The echo's filter loop with the dry voice's and the ducks' recursions beside it. */
struct EchoBeside
{
    std::array<CookbookBiquad*, 4> first, second;   // right echo, left echo, atmosphere, dry tone (left, then right)
    const float *right, *left, *atmosLeft, *atmosRight, *echoIn;
    const float* throwIn;   // null for none
    const float *dryLeft, *dryRight;
    float *toLeft, *toRight, *feed, *reverbDucks, *delayDucks, *atmosDucks, *dryOutLeft, *dryOutRight;
    float feedback, delaySend, atmosSend;
    std::array<float, 4> ducks, duckTargets, duckCoefficients;   // echo time, reverb, delay, atmosphere
    std::array<float, 2> level, levelTargets;                    // dry gain, tone mix
};

/** Whole fours of the chunk; returns how many samples that is, and leaves the filters and glides where
    those left them. The arithmetic is the echo loop's, the dry tone's and the glides' own. */
__attribute__ ((target ("avx"))) JV_SPACE_INLINE int echoBesideBody (EchoBeside& e, int n) noexcept
{
    // The dry voice's tone takes each stage's spare lane, left in the first and right in the second.
    BiquadLanes first (e.first), second (e.second);
    // The four duck glides and the two dry level glides in one register, the ducks in its low half.
    auto glides = _mm256_setr_ps (e.ducks[0], e.ducks[1], e.ducks[2], e.ducks[3], e.level[0], e.level[1], 0.0f, 0.0f);
    const auto glideTarget = _mm256_setr_ps (e.duckTargets[0], e.duckTargets[1], e.duckTargets[2], e.duckTargets[3], e.levelTargets[0], e.levelTargets[1], 0.0f, 0.0f);
    const auto glideCoefficient = _mm256_setr_ps (e.duckCoefficients[0], e.duckCoefficients[1], e.duckCoefficients[2], e.duckCoefficients[3], 0.999f, 0.999f, 0.999f, 0.999f);
    const auto half = _mm_set1_ps (0.5f), back = _mm_set1_ps (e.feedback), send = _mm_set1_ps (e.delaySend), atmos = _mm_set1_ps (e.atmosSend);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto m = _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (e.atmosLeft + i), _mm_loadu_ps (e.atmosRight + i)), half);
        const auto dryLeft = _mm_loadu_ps (e.dryLeft + i), dryRight = _mm_loadu_ps (e.dryRight + i);
        __m128 x[4] = { _mm_loadu_ps (e.right + i), _mm_loadu_ps (e.left + i), m, dryLeft };
        _MM_TRANSPOSE4_PS (x[0], x[1], x[2], x[3]);
        const __m128 rights[4] = { _mm_shuffle_ps (dryRight, dryRight, _MM_SHUFFLE (0, 0, 0, 0)), _mm_shuffle_ps (dryRight, dryRight, _MM_SHUFFLE (1, 1, 1, 1)),
                                   _mm_shuffle_ps (dryRight, dryRight, _MM_SHUFFLE (2, 2, 2, 2)), _mm_shuffle_ps (dryRight, dryRight, _MM_SHUFFLE (3, 3, 3, 3)) };
        __m128 f[4], y[4];
        __m256 g[4];
        for (int k = 0; k < 4; ++k)
        {
            f[k] = first.step (x[k]);
            // The first stage's three outputs and the dry right sample: [f0, f1, f2, r].
            y[k] = second.step (_mm_shuffle_ps (f[k], _mm_unpackhi_ps (f[k], rights[k]), _MM_SHUFFLE (1, 0, 1, 0)));
            g[k] = glides = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (glides, glideTarget), glideCoefficient), glideTarget);
        }
        _MM_TRANSPOSE4_PS (y[0], y[1], y[2], y[3]);
        const auto toneLeft = _mm_movehl_ps (_mm_unpackhi_ps (f[2], f[3]), _mm_unpackhi_ps (f[0], f[1]));
        // Each half transposed: rows of the echo time and the gain, the reverb duck and the mix, the delay
        // duck, the atmosphere duck.
        const auto t0 = _mm256_unpacklo_ps (g[0], g[1]), t1 = _mm256_unpackhi_ps (g[0], g[1]);
        const auto t2 = _mm256_unpacklo_ps (g[2], g[3]), t3 = _mm256_unpackhi_ps (g[2], g[3]);
        const auto timeAndGain = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)), reverbAndMix = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        _mm_storeu_ps (e.reverbDucks + i, _mm256_castps256_ps128 (reverbAndMix));
        _mm_storeu_ps (e.delayDucks + i, _mm256_castps256_ps128 (_mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0))));
        _mm_storeu_ps (e.atmosDucks + i, _mm256_castps256_ps128 (_mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2))));
        const auto gain = _mm256_extractf128_ps (timeAndGain, 1), mix = _mm256_extractf128_ps (reverbAndMix, 1);
        _mm_storeu_ps (e.dryOutLeft + i, _mm_mul_ps (_mm_add_ps (dryLeft, _mm_mul_ps (_mm_sub_ps (toneLeft, dryLeft), mix)), gain));
        _mm_storeu_ps (e.dryOutRight + i, _mm_mul_ps (_mm_add_ps (dryRight, _mm_mul_ps (_mm_sub_ps (y[3], dryRight), mix)), gain));
        // Zeros added, not left out: the sum keeps its bits even where it is -0.
        const auto thrown = e.throwIn != nullptr ? _mm_loadu_ps (e.throwIn + i) : _mm_setzero_ps();
        _mm_storeu_ps (e.toLeft + i, _mm_add_ps (_mm_add_ps (_mm_mul_ps (y[0], back), _mm_mul_ps (_mm_loadu_ps (e.echoIn + i), send)), thrown));
        _mm_storeu_ps (e.toRight + i, _mm_mul_ps (y[1], back));
        _mm_storeu_ps (e.feed + i, _mm_mul_ps (y[2], atmos));
    }
    first.store();
    second.store();
    alignas (32) float last[8];
    _mm256_store_ps (last, glides);
    e.ducks = { last[0], last[1], last[2], last[3] };
    e.level = { last[4], last[5] };
    return i;
}

// AVX's three-operand forms, and AVX-512's 32 registers, which hold all eight chains and their
// coefficients: with 16, some of the filters' states wait on the stack each step.
__attribute__ ((target ("avx"))) int echoBesideFours (EchoBeside& e, int n) noexcept { return echoBesideBody (e, n); }
JV_SPACE_WIDEST int echoBesideFoursWidest (EchoBeside& e, int n) noexcept { return echoBesideBody (e, n); }
#endif
} // namespace

double SpaceProcessor::secondsPerBeat (double tempo) noexcept
{
    return tempo >= 40.0 ? 60.0 / std::min (tempo, 300.0) : 1.5;
}

double SpaceProcessor::echoBeats (int mode) noexcept
{
    return mode == echo ? 0.5 : (mode == atmosphere ? 1.0 : 0.75);
}

void SpaceProcessor::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    mainReverb.prepare (sampleRate);
    atmosReverb.prepare (0.5 * sampleRate);
    preDelayLeft.prepare ((int) (0.2 * sampleRate) + 8);
    preDelayRight.prepare ((int) (0.2 * sampleRate) + 8);
    atmosFeed.prepare ((int) (0.05 * sampleRate) + maxHalf + 8);
    const auto taps = halfBandTaps<halfTaps>();
    for (size_t m = 0; m < halfBandDown.size(); ++m)
    {
        halfBandDown[m] = taps[m];
        halfBandUp[m] = 2.0f * taps[m];   // up-sampling fills every other sample with zero
    }
    echoLeft.prepare ((int) (2.6 * sampleRate) + 8);
    echoRight.prepare ((int) (2.6 * sampleRate) + 8);
    capture.prepare ((int) sampleRate + 8);

    designLowPass (echoLowLeft, 4000.0, sampleRate);
    designLowPass (echoLowRight, 4000.0, sampleRate);
    designHighPass (echoHighLeft, 200.0, sampleRate);
    designHighPass (echoHighRight, 200.0, sampleRate);
    designHighPass (atmosHigh, 300.0, sampleRate);
    designLowPass (atmosLow, 5000.0, sampleRate);

    echoTimeCoeff = onePoleCoefficient (0.080, sampleRate);
    duckCoeff = onePoleCoefficient (0.060, sampleRate);
    // The two half-band passes delay the return by 2 * halfDelay: the taps take it back.
    auto halfTap = [this] (double seconds) { return std::clamp (((int) (seconds * sampleRate) - 2 * halfDelay) / 2, 0, atmosFeed.size() - maxHalf); };
    atmosTapLeft = halfTap (0.06);
    atmosTapRight = halfTap (0.083);
    reset();
}

void SpaceProcessor::reset() noexcept
{
    mainReverb.reset();
    atmosReverb.reset();
    for (auto* ring : { &preDelayLeft, &preDelayRight, &atmosFeed, &echoLeft, &echoRight, &capture })
        ring->reset();
    for (auto* b : { &echoLowLeft, &echoLowRight, &echoHighLeft, &echoHighRight, &atmosHigh, &atmosLow })
        b->clear();
    echoTimeCurrent = -1.0f;
    reverbDuck = delayDuck = atmosDuck = 1.0f;
    voicedSeconds = 0.0;
    phraseActive = false;
    throwRemaining = throwLength = throwOffset = throwCount = throwSpan = 0;
    framePhase = 0;
    downHistory.fill (0.0f);
    for (auto& h : upHistory)
        h.fill (0.0f);
    downAt = downKept;
    upAt = upKept;
    atmosOdd = false;
    atmosQuiet = true;
}

FdnReverb::Settings SpaceProcessor::atmosphereSettings (float size) noexcept
{
    FdnReverb::Settings air;
    air.decay = 5.0f + 4.0f * size;
    air.size = 0.95f;
    air.damping = 0.75f;
    air.width = 1.0f;
    air.early = 0.0f;
    air.modulation = 1.0f;
    air.lowCut = 300.0f;
    return air;
}

void SpaceProcessor::apply (const Block& newBlock) noexcept
{
    block = newBlock;
    const auto size = clamp01 (block.reverbSize);

    FdnReverb::Settings main;
    main.size = size;
    // The reverb designs for moves past a step only, so the decay need not follow smaller ones.
    if (FdnReverb::exactDesigns ? std::memcmp (&size, &decaySize, sizeof size) != 0 : ! (std::abs (size - decaySize) <= FdnReverb::designStep))
    {
        decaySize = size;
        sizeDecay = 0.35f + 6.5f * std::pow (size, 1.6f);
    }
    main.decay = sizeDecay;
    main.damping = clamp01 (block.reverbDamp);
    main.width = clamp01 (block.reverbWidth);
    main.early = clamp01 (0.5f * finiteOr (block.distance, 0.0f) + (block.mode == room ? 0.45f : 0.2f));
    main.modulation = block.mode == atmosphere ? 0.8f : 0.35f;
    main.lowCut = block.mode == atmosphere ? 250.0f : 120.0f;
    mainReverb.set (main);

    atmosReverb.set (atmosphereSettings (size));

    const auto beatSeconds = secondsPerBeat (block.tempo);
    echoTimeTarget = (float) (std::min (2.5, echoBeats (block.mode) * beatSeconds) * sampleRate);
    if (echoTimeCurrent < 0.0f)
        echoTimeCurrent = echoTimeTarget;
    throwLength = (int) (std::min (0.9, 0.5 * beatSeconds) * sampleRate);
}

void SpaceProcessor::detectPhrase (float activity, int numSamples) noexcept
{
    if (framePhase == 0)
    {
        if (activity > 0.5f)
        {
            voicedSeconds += 32.0 / sampleRate;
            if (voicedSeconds >= 0.25)
                phraseActive = true;
        }
        else if (activity < 0.3f)
        {
            if (phraseActive && block.throwAmount > 0.001f && throwLength > 0)
            {
                throwRemaining = throwSpan = throwLength;
                throwOffset = std::min (throwLength + (int) (0.25 * sampleRate), capture.getMask() - 1);
                ++throwCount;
            }
            phraseActive = false;
            voicedSeconds = 0.0;
        }
    }
    framePhase = (framePhase + numSamples) % 32;
}

void SpaceProcessor::process (const Sends& sends, float voiceActivity, int numSamples) noexcept
{
    processWith<false> (sends, voiceActivity, numSamples, nullptr);
}

template <bool wide>
JV_SPACE_INLINE bool SpaceProcessor::processWith (const Sends& sends, float voiceActivity, int numSamples, const Dry* dry) noexcept
{
    const auto n = std::min (numSamples, maxChunk);
    if (n < 1)
        return false;

    const auto preMs = finiteOr (block.preDelayMs, 0.0f);
    const auto preDelay = std::max (0, std::min ((int) (sampleRate * (double) preMs * 0.001), preDelayLeft.getMask() - 1));
    const auto feedback = std::clamp (finiteOr (block.delayFeedback, 0.0f), 0.0f, maxFeedback);
    const auto rd = clamp01 (block.reverbDuck);
    const auto dd = clamp01 (block.delayDuck);
    const auto a = clamp01 (voiceActivity);
    const auto reverbGain = finiteOr (block.reverbSend, 0.0f) * (1.0f + 0.6f * clamp01 (block.distance));
    const auto delaySend = finiteOr (block.delaySend, 0.0f);
    const auto atmosSend = finiteOr (block.atmosSend, 0.0f);
    const auto throwAmount = finiteOr (block.throwAmount, 0.0f);

    detectPhrase (a, n);

    // The echoes read half a second back and more, which the rest of the chain has evicted by
    // then: fetch them while the glides and sends run, and the next chunk's too, as the pre-delay's.
    if (echoTimeCurrent >= 0.0f)
        for (auto* ring : { &echoLeft, &echoRight })
        {
            ring->prefetch ((int) echoTimeCurrent + 4, n + 4);
            ring->prefetch ((int) echoTimeCurrent + 4 - n, n + 4);
        }
    preDelayLeft.prefetch (preDelay, n);
    preDelayRight.prefetch (preDelay, n);
    // The next chunk writes over each ring's oldest samples, which have left the cache long since.
    for (auto* ring : { &preDelayLeft, &preDelayRight, &echoLeft, &echoRight, &capture })
        ring->prefetchPushes (n, n);
    atmosFeed.prefetchPushes ((n + 1) / 2, (n + 1) / 2);

    // Each ring below is read for the whole chunk before or after the chunk is pushed, whenever its
    // reads reach past the chunk (and not round to it); else sample by sample. The samples are the same.
    auto& rl = work[rack::reverbL];
    auto& rr = work[rack::reverbR];
    // The main reverb hears the delayed send straight from the rings where a run does not wrap.
    const float* reverbInLeft = rl.data();
    const float* reverbInRight = rr.data();
    if (preDelay <= preDelayLeft.size() - n)
    {
        std::array<float, maxChunk> wrapLeft, wrapRight;
        auto* ringLeft = preDelayLeft.nextRun (n);
        auto* ringRight = preDelayRight.nextRun (n);
        auto* l = ringLeft != nullptr ? ringLeft : wrapLeft.data();
        auto* r = ringRight != nullptr ? ringRight : wrapRight.data();
        for (int i = 0; i < n; ++i)
        {
            l[i] = sends[rack::reverbL][i] * reverbGain;
            r[i] = sends[rack::reverbR][i] * reverbGain;
        }
        preDelayLeft.endPush (ringLeft, wrapLeft.data(), n);
        preDelayRight.endPush (ringRight, wrapRight.data(), n);
        auto delayed = [&] (DelayLine& ring, float* copy) noexcept -> const float*
        {
            if (const auto* run = ring.run (n + preDelay, n))
                return run;
            ring.readRun (n + preDelay, copy, n);
            return copy;
        };
        reverbInLeft = delayed (preDelayLeft, rl.data());
        reverbInRight = delayed (preDelayRight, rr.data());
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            preDelayLeft.push (sends[rack::reverbL][i] * reverbGain);
            preDelayRight.push (sends[rack::reverbR][i] * reverbGain);
            rl[(size_t) i] = preDelayLeft.read (preDelay + 1);   // age 0 is the sample just pushed
            rr[(size_t) i] = preDelayRight.read (preDelay + 1);
        }
    }

    // The echo time and duck glides step together, and so do the atmosphere filters and the echo's:
    // their recursions overlap.
    const auto c = duckCoeff;
    const auto reverbDuckTarget = 1.0f - rd * a, delayDuckTarget = 1.0f - dd * a, atmosDuckTarget = 1.0f - 0.85f * a;
    std::array<float, maxChunk> times, reverbDucks, delayDucks, atmosDucks;
    auto nearest = echoTimeCurrent, furthest = echoTimeCurrent;
    // An echo time its glide leaves on its bits reads every sample at that time. The duck glides and
    // the dry voice's recursions then step in the echo filters' loop, each chain beside the others.
    auto rests = [this] () noexcept
    {
        const auto next = (echoTimeCurrent - echoTimeTarget) * echoTimeCoeff + echoTimeTarget;
        return std::memcmp (&next, &echoTimeCurrent, sizeof next) == 0;
    };
    const auto beside = wide && dry != nullptr && (int) echoTimeCurrent >= n && (int) echoTimeCurrent + 3 <= echoLeft.size() - n && rests();
    if (beside)
    {
        std::fill (times.begin(), times.begin() + n, echoTimeCurrent);
    }
    else
#if defined(__SSE2__)
    {
        // One glide to a lane: echo time, reverb, delay and atmosphere duck.
        auto glide = _mm_setr_ps (echoTimeCurrent, reverbDuck, delayDuck, atmosDuck);
        const auto target = _mm_setr_ps (echoTimeTarget, reverbDuckTarget, delayDuckTarget, atmosDuckTarget);
        const auto coefficient = _mm_setr_ps (echoTimeCoeff, c, c, c);
        alignas (16) std::array<std::array<float, 4>, maxChunk> steps;
        for (int i = 0; i < n; ++i)
        {
            glide = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (glide, target), coefficient), target);
            _mm_store_ps (steps[(size_t) i].data(), glide);
        }
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            auto r0 = _mm_load_ps (steps[(size_t) i].data()), r1 = _mm_load_ps (steps[(size_t) i + 1].data());
            auto r2 = _mm_load_ps (steps[(size_t) i + 2].data()), r3 = _mm_load_ps (steps[(size_t) i + 3].data());
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (times.data() + i, r0);
            _mm_storeu_ps (reverbDucks.data() + i, r1);
            _mm_storeu_ps (delayDucks.data() + i, r2);
            _mm_storeu_ps (atmosDucks.data() + i, r3);
        }
        for (; i < n; ++i)
        {
            const auto& step = steps[(size_t) i];
            times[(size_t) i] = step[0];
            reverbDucks[(size_t) i] = step[1];
            delayDucks[(size_t) i] = step[2];
            atmosDucks[(size_t) i] = step[3];
        }
        alignas (16) float last[4];
        _mm_store_ps (last, glide);
        // Each step rounds three monotone operations, so the glide never turns back: its ends bound it.
        nearest = std::min (echoTimeCurrent, last[0]);
        furthest = std::max (echoTimeCurrent, last[0]);
        echoTimeCurrent = last[0];
        reverbDuck = last[1];
        delayDuck = last[2];
        atmosDuck = last[3];
    }
#else
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        echoTimeCurrent = (echoTimeCurrent - echoTimeTarget) * echoTimeCoeff + echoTimeTarget;
        reverbDuck = (reverbDuck - reverbDuckTarget) * c + reverbDuckTarget;
        delayDuck = (delayDuck - delayDuckTarget) * c + delayDuckTarget;
        atmosDuck = (atmosDuck - atmosDuckTarget) * c + atmosDuckTarget;
        times[k] = echoTimeCurrent;
        reverbDucks[k] = reverbDuck;
        delayDucks[k] = delayDuck;
        atmosDucks[k] = atmosDuck;
        nearest = std::min (nearest, echoTimeCurrent);
        furthest = std::max (furthest, echoTimeCurrent);
    }
#endif

    auto& dl = work[rack::delayL];
    auto& dr = work[rack::delayR];
    std::array<float, maxChunk> echoIn, throwIn;
    for (int i = 0; i < n; ++i)
        echoIn[(size_t) i] = (sends[rack::delayL][i] + sends[rack::delayR][i]) * 0.5f;
    auto throwSample = [&] (float captured) noexcept
    {
        auto t = 0.0f;
        if (throwRemaining > 0)
        {
            const auto window = std::sin (pi * (float) (throwSpan - throwRemaining) / (float) throwSpan);
            t = window * captured * throwAmount * 1.4f;
            --throwRemaining;
        }
        return t;
    };
    auto thrown = true;   // else throwIn holds zeros, which the loop beside the dry voice adds without reading
    if (throwOffset <= capture.size() - n)
    {
        capture.pushRun (echoIn.data(), n);
        if (throwRemaining > 0)
        {
            capture.readRun (n + throwOffset, throwIn.data(), n);
            for (int i = 0; i < n; ++i)
                throwIn[(size_t) i] = throwSample (throwIn[(size_t) i]);
        }
        else
        {
            // In fours, as the echo's loop below loads them: a wider load would wait for narrower stores.
            thrown = false;
            int i = beside ? n & ~3 : 0;
#if defined(__SSE2__)
            for (; i + 4 <= n; i += 4)
                _mm_storeu_ps (throwIn.data() + i, _mm_setzero_ps());
#endif
            DelayLine::zeroRun (throwIn.data() + i, n - i);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            capture.push (echoIn[(size_t) i]);
            throwIn[(size_t) i] = throwRemaining > 0 ? throwSample (capture.read (throwOffset + 1)) : 0.0f;
        }
    }

    // Input enters on the left; each repeat crosses sides and loses its lows and highs.
    auto feedLeft = [&] (int i, float yR) noexcept {
        return echoHighRight.processSample (echoLowRight.processSample (yR)) * feedback + echoIn[(size_t) i] * delaySend + throwIn[(size_t) i];
    };
    auto feedRight = [&] (float yL) noexcept { return echoHighLeft.processSample (echoLowLeft.processSample (yL)) * feedback; };
    auto atmosFilter = [&] (int i) noexcept {
        const auto m = (sends[rack::atmosL][i] + sends[rack::atmosR][i]) * 0.5f;
        return atmosLow.processSample (atmosHigh.processSample (m)) * atmosSend;
    };
    std::array<float, maxChunk> feed;
    if ((int) nearest >= n && (int) furthest + 3 <= echoLeft.size() - n)
    {
        // Every read reaches back past the chunk: the neighbours first, then the interpolation
        // sample beside sample.
        std::array<std::array<float, maxChunk>, 4> xl, xr;
        std::array<float, maxChunk> fraction;
        // A settled echo time whose reads lie in one run of each ring interpolates straight from them.
        const auto whole = (int) nearest;
        const auto* runLeft = (int) nearest == (int) furthest ? echoLeft.run (whole + 3, n + 3) : nullptr;
        const auto* runRight = (int) nearest == (int) furthest ? echoRight.run (whole + 3, n + 3) : nullptr;
#if JV_SPACE_AVX
        if (beside && runLeft != nullptr && runRight != nullptr)
        {
            const auto at = echoTimeCurrent - (float) whole;
            interpolateRunsAt (runLeft, at, dl.data(), n);
            interpolateRunsAt (runRight, at, dr.data(), n);
        }
        else
#endif
        if (runLeft != nullptr && runRight != nullptr)
        {
            for (int i = 0; i < n; ++i)
                fraction[(size_t) i] = times[(size_t) i] - (float) whole;
            interpolateRuns (runLeft, fraction.data(), dl.data(), n);
            interpolateRuns (runRight, fraction.data(), dr.data(), n);
        }
        else
        {
            if ((int) nearest == (int) furthest)
            {
                // A settled echo time: each neighbour is one run of the ring.
                for (int i = 0; i < n; ++i)
                    fraction[(size_t) i] = times[(size_t) i] - (float) whole;
                for (size_t j = 0; j < 4; ++j)
                {
                    echoLeft.readRun (whole + (int) j, xl[j].data(), n);
                    echoRight.readRun (whole + (int) j, xr[j].data(), n);
                }
            }
            else
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto k = (size_t) i;
                    const auto at = (int) times[k];
                    fraction[k] = times[k] - (float) at;
                    for (size_t j = 0; j < 4; ++j)
                    {
                        xl[j][k] = echoLeft.read (at - i + (int) j);
                        xr[j][k] = echoRight.read (at - i + (int) j);
                    }
                }
            }
            for (int i = 0; i < n; ++i)
            {
                const auto k = (size_t) i;
                dl[k] = DelayLine::catmullRom (xl[0][k], xl[1][k], xl[2][k], xl[3][k], fraction[k]);
                dr[k] = DelayLine::catmullRom (xr[0][k], xr[1][k], xr[2][k], xr[3][k], fraction[k]);
            }
        }
        // Straight into the rings unless the chunk wraps them.
        std::array<float, maxChunk> wrapLeft, wrapRight;
        auto* ringLeft = echoLeft.nextRun (n);
        auto* ringRight = echoRight.nextRun (n);
        auto* toLeft = ringLeft != nullptr ? ringLeft : wrapLeft.data();
        auto* toRight = ringRight != nullptr ? ringRight : wrapRight.data();
        int i = 0;
#if JV_SPACE_AVX
        if (beside)
        {
            EchoBeside e;
            e.first = { &echoLowRight, &echoLowLeft, &atmosHigh, dry->toneLeft };
            e.second = { &echoHighRight, &echoHighLeft, &atmosLow, dry->toneRight };
            e.right = dr.data();
            e.left = dl.data();
            e.atmosLeft = sends[rack::atmosL];
            e.atmosRight = sends[rack::atmosR];
            e.echoIn = echoIn.data();
            e.throwIn = thrown ? throwIn.data() : nullptr;
            e.dryLeft = dry->left;
            e.dryRight = dry->right;
            e.toLeft = toLeft;
            e.toRight = toRight;
            e.feed = feed.data();
            e.reverbDucks = reverbDucks.data();
            e.delayDucks = delayDucks.data();
            e.atmosDucks = atmosDucks.data();
            e.dryOutLeft = dry->outLeft;
            e.dryOutRight = dry->outRight;
            e.feedback = feedback;
            e.delaySend = delaySend;
            e.atmosSend = atmosSend;
            e.ducks = { echoTimeCurrent, reverbDuck, delayDuck, atmosDuck };
            e.duckTargets = { echoTimeTarget, reverbDuckTarget, delayDuckTarget, atmosDuckTarget };
            e.duckCoefficients = { echoTimeCoeff, c, c, c };
            e.level = { *dry->gain, *dry->mix };
            e.levelTargets = { dry->gainTarget, dry->mixTarget };
            i = widestLoops && __builtin_cpu_supports ("avx512vl") ? echoBesideFoursWidest (e, n) : echoBesideFours (e, n);
            reverbDuck = e.ducks[1];
            delayDuck = e.ducks[2];
            atmosDuck = e.ducks[3];
            auto& gainNow = *dry->gain;
            auto& mixNow = *dry->mix;
            gainNow = e.level[0];
            mixNow = e.level[1];
            // The echo's own filters finish below.
            for (int k = i; k < n; ++k)
            {
                reverbDucks[(size_t) k] = reverbDuck = (reverbDuck - reverbDuckTarget) * c + reverbDuckTarget;
                delayDucks[(size_t) k] = delayDuck = (delayDuck - delayDuckTarget) * c + delayDuckTarget;
                atmosDucks[(size_t) k] = atmosDuck = (atmosDuck - atmosDuckTarget) * c + atmosDuckTarget;
                gainNow = (gainNow - dry->gainTarget) * 0.999f + dry->gainTarget;
                mixNow = (mixNow - dry->mixTarget) * 0.999f + dry->mixTarget;
                const auto l = dry->left[k], r = dry->right[k];
                dry->outLeft[k] = (l + (dry->toneLeft->processSample (l) - l) * mixNow) * gainNow;
                dry->outRight[k] = (r + (dry->toneRight->processSample (r) - r) * mixNow) * gainNow;
            }
        }
        else
#endif
#if defined(__SSE2__)
        {
            // The six filters two deep, a lane each: right echo, left echo, atmosphere, and a spare.
            CookbookBiquad spareFirst, spareSecond;
            BiquadLanes first ({ &echoLowRight, &echoLowLeft, &atmosHigh, &spareFirst });
            BiquadLanes second ({ &echoHighRight, &echoHighLeft, &atmosLow, &spareSecond });
            const auto half = _mm_set1_ps (0.5f), zero = _mm_setzero_ps();
            for (; i + 4 <= n; i += 4)
            {
                const auto m = _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (sends[rack::atmosL] + i), _mm_loadu_ps (sends[rack::atmosR] + i)), half);
                auto r0 = _mm_loadu_ps (dr.data() + i), r1 = _mm_loadu_ps (dl.data() + i), r2 = m, r3 = zero;
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                r0 = second.step (first.step (r0));
                r1 = second.step (first.step (r1));
                r2 = second.step (first.step (r2));
                r3 = second.step (first.step (r3));
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                const auto back = _mm_set1_ps (feedback);
                _mm_storeu_ps (toLeft + i, _mm_add_ps (_mm_add_ps (_mm_mul_ps (r0, back), _mm_mul_ps (_mm_loadu_ps (echoIn.data() + i), _mm_set1_ps (delaySend))),
                                                              _mm_loadu_ps (throwIn.data() + i)));
                _mm_storeu_ps (toRight + i, _mm_mul_ps (r1, back));
                _mm_storeu_ps (feed.data() + i, _mm_mul_ps (r2, _mm_set1_ps (atmosSend)));
            }
            first.store();
            second.store();
        }
#endif
        for (; i < n; ++i)
        {
            const auto k = (size_t) i;
            feed[k] = atmosFilter (i);
            toLeft[k] = feedLeft (i, dr[k]);
            toRight[k] = feedRight (dl[k]);
        }
        echoLeft.endPush (ringLeft, wrapLeft.data(), n);
        echoRight.endPush (ringRight, wrapRight.data(), n);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const auto k = (size_t) i;
            feed[k] = atmosFilter (i);
            dl[k] = echoLeft.readInterpolated (times[k]);
            dr[k] = echoRight.readInterpolated (times[k]);
            echoLeft.push (feedLeft (i, dr[k]));
            echoRight.push (feedRight (dl[k]));
        }
    }

    // Until the atmosphere first hears something, every filter and ring on its way holds zeros and
    // gives zeros: only the reverb's LFOs and the half-rate grid move.
    if (atmosQuiet)
    {
        std::uint32_t any = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &feed[(size_t) i], sizeof bits);
            any |= bits << 1;   // either zero
        }
        atmosQuiet = any == 0;
    }
    const auto halves = atmosQuiet ? (n - (atmosOdd ? 1 : 0) + 1) / 2 : atmosphereDown (feed, n);
    if (atmosQuiet)
        for (auto& h : halfIn)
            DelayLine::zeroRun (h.data(), halves);
    if (upAt + halves > upLength)
    {
        for (auto& r : upHistory)
            std::copy (r.begin() + upAt - upKept, r.begin() + upAt, r.begin());
        upAt = upKept;
    }
    FdnReverb::processPair (mainReverb, reverbInLeft, reverbInRight, rl.data(), rr.data(), n, atmosReverb, halfIn[0].data(), halfIn[1].data(),
                            upHistory[0].data() + upAt, upHistory[1].data() + upAt, halves);
    auto& al = work[rack::atmosL];
    auto& ar = work[rack::atmosR];
    if (atmosQuiet)
    {
        DelayLine::zeroRun (al.data(), n);
        DelayLine::zeroRun (ar.data(), n);
        upAt += halves;
        atmosOdd = atmosOdd != ((n & 1) != 0);
    }
    else
    {
        atmosphereUp (n, halves, wide);
    }
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        rl[k] *= reverbDucks[k];
        rr[k] *= reverbDucks[k];
        dl[k] *= delayDucks[k];
        dr[k] *= delayDucks[k];
        al[k] *= atmosDucks[k];
        ar[k] *= atmosDucks[k];
    }
    return beside;
}

#if JV_SPACE_AVX
bool SpaceProcessor::processAvx (const Sends& sends, float voiceActivity, int numSamples, const Dry& dry) noexcept
{
    return processWith<true> (sends, voiceActivity, numSamples, &dry);
}
#endif

int SpaceProcessor::atmosphereDown (const std::array<float, maxChunk>& feed, int n) noexcept
{
    if (downAt + n > downLength)
    {
        std::copy (downHistory.begin() + downAt - downKept, downHistory.begin() + downAt, downHistory.begin());
        downAt = downKept;
    }
    auto* x = downHistory.data() + downAt;   // the chunk; x[-34] to x[-1] before it
    int i = 0;
#if defined(__SSE2__)
    const auto exponent = _mm_set1_epi32 (0x7f800000);
    for (; i + 4 <= n; i += 4)
    {
        // Not finite reads as 0.
        const auto v = _mm_loadu_ps (feed.data() + i);
        const auto infinite = _mm_cmpeq_epi32 (_mm_and_si128 (_mm_castps_si128 (v), exponent), exponent);
        _mm_storeu_ps (x + i, _mm_andnot_ps (_mm_castsi128_ps (infinite), v));
    }
#endif
    for (; i < n; ++i)
        x[i] = finiteOr (feed[(size_t) i], 0.0f);

    // Half-rate sample k sits at full-rate time 2k. It is the filter's output there: the side taps
    // on the even times 2k down to 2k - 34, the centre on the odd time 2k - 17.
    const auto firstEven = atmosOdd ? 1 : 0;
    const auto halves = (n - firstEven + 1) / 2;
    const auto* from = x - 2 * halfDelay + firstEven;
    alignas (16) std::array<float, halfTaps - 1 + maxHalf + 7> evens;
    alignas (16) std::array<float, maxHalf> down;
    int j = 0;
#if defined(__SSE2__)
    // Whole fours, a few samples past the chunk's last even one, so the filter's loads match these stores.
    for (; j < halfTaps - 1 + halves; j += 4)
        _mm_store_ps (evens.data() + j, gatherFour (from + 2 * j, 2));
    for (i = 0; i + 4 <= halves; i += 4)
        _mm_store_ps (down.data() + i, _mm_mul_ps (_mm_set1_ps (0.5f), gatherFour (from + halfDelay + 2 * i, 2)));
#else
    i = 0;
#endif
    for (; j < halfTaps - 1 + halves; ++j)
        evens[(size_t) j] = from[2 * j];
    for (; i < halves; ++i)
        down[(size_t) i] = 0.5f * from[halfDelay + 2 * i];
#if defined(__SSE2__)
    halfBandSidesAligned<0, false> (halfBandDown, evens.data(), down, halves, std::make_index_sequence<halfTaps / 2>());
#else
    halfBandSides (halfBandDown, evens.data(), down, halves);
#endif
    downAt += n;

    atmosFeed.pushRun (down.data(), halves);
    atmosFeed.readRun (halves + atmosTapLeft, halfIn[0].data(), halves);
    atmosFeed.readRun (halves + atmosTapRight, halfIn[1].data(), halves);
    return halves;
}

void SpaceProcessor::atmosphereUp (int n, int halves, bool wide) noexcept
{
    // Even times take the filter over the half-rate samples; odd ones fall on its centre alone.
    const auto firstEven = atmosOdd ? 1 : 0;
    alignas (16) std::array<std::array<float, maxHalf>, 2> evens;
    auto both = false;
#if JV_SPACE_AVX
    if (wide && upAt % 4 == 0)
    {
        halfBandSidesBoth (halfBandUp, upHistory[0].data() + upAt - (halfTaps - 1) - 3, upHistory[1].data() + upAt - (halfTaps - 1) - 3, evens, halves,
                           std::make_index_sequence<halfTaps / 2>());
        both = true;
    }
#else
    (void) wide;
#endif
    for (size_t c = 0; c < 2; ++c)
    {
        const auto* r = upHistory[c].data() + upAt - (halfTaps - 1);   // r[17] is the chunk's first new half-rate sample
        auto& even = evens[c];
        if (! both)
        {
#if defined(__SSE2__)
            if (upAt % 4 == 0)   // the reverb's output stores fall on the aligned fours
                halfBandSidesAligned<3, true> (halfBandUp, r - 3, even, halves, std::make_index_sequence<halfTaps / 2>());
            else
#endif
            {
                std::fill (even.begin(), even.begin() + halves, 0.0f);
                halfBandSides (halfBandUp, r, even, halves);
            }
        }
        auto& out = work[c == 0 ? rack::atmosL : rack::atmosR];
        const auto* odd = r + halfTaps / 2 - firstEven;
        int i = 0;
#if defined(__SSE2__)
        if (firstEven == 0)
            for (; i + 4 <= n - halves && i + 4 <= halves; i += 4)
            {
                const auto e = _mm_load_ps (even.data() + i), o = _mm_loadu_ps (odd + i);
                _mm_storeu_ps (out.data() + 2 * i, _mm_unpacklo_ps (e, o));
                _mm_storeu_ps (out.data() + 2 * i + 4, _mm_unpackhi_ps (e, o));
            }
#endif
        for (int k = i; k < halves; ++k)
            out[(size_t) (firstEven + 2 * k)] = even[(size_t) k];
        for (int k = i; k < n - halves; ++k)
            out[(size_t) (1 - firstEven + 2 * k)] = odd[k];
    }
    upAt += halves;
    atmosOdd = atmosOdd != ((n & 1) != 0);
}

namespace rack
{
SpaceUnit::SpaceUnit (StageContext& context) : StageUnit (context) {}

void SpaceUnit::prepareUnit (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    avx = FdnReverb::processorHasAvx();
    engine.prepare (sampleRate);
    for (auto& strip : returns)
        strip.prepare (sampleRate);
    lastDistance = -1.0f;
}

void SpaceUnit::resetStage()
{
    engine.reset();
    for (auto& strip : returns)
        strip.reset();
    for (auto& b : dryTone)
        b.clear();
    const auto d = clamp01 (ctx->space.distance);
    dryGainCurrent = 1.0f - 0.45f * d;
    toneMixCurrent = std::clamp (d / 0.05f, 0.0f, 1.0f);
    // The echo time and the strips snap on the next apply; it must come before the next chunk
    // even when the context has no new frame yet.
    applied = false;
}

void SpaceUnit::applySettings()
{
    engine.apply (ctx->space);
    for (size_t r = 0; r < returns.size(); ++r)
    {
        const auto& bus = ctx->buses[5 + r];
        returns[r].set (bus, ctx->anySolo ? bus.solo : true);
    }

    const auto d = clamp01 (ctx->space.distance);
    if (std::abs (d - lastDistance) > 0.002f)
    {
        lastDistance = d;
        for (auto& b : dryTone)
            designLowPass (b, 20000.0 * std::pow (2.0, -2.0 * (double) d), sampleRate);
    }
    dryGainTarget = 1.0f - 0.45f * d;
    toneMixTarget = std::clamp (d / 0.05f, 0.0f, 1.0f);
}

void SpaceUnit::processStage (juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto total = buffer.getNumSamples();
    if (numChannels < 1 || total < 1)
        return;

#if defined(__SSE2__)
    // Denormals flushed and read as zero for the call. The processor's render has mostly set both
    // already, and a write of the control register costs far more than its read.
    const auto mode = _mm_getcsr(), flushing = mode | 0x8040u;
    if (flushing != mode)
        _mm_setcsr (flushing);
#else
    juce::ScopedNoDenormals noDenormals;
#endif
    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    // The published sends cover one chunk of the rack; a longer buffer feeds itself past it.
    for (int offset = 0; offset < total; offset += maxChunk)
        processPiece (left, right, offset, std::min (maxChunk, total - offset), offset == 0 && total <= maxChunk);
    ctx->throwCount = engine.getThrowCount();
#if defined(__SSE2__)
    if (flushing != mode)
        _mm_setcsr (mode);
#endif
}

template <bool wide>
JV_SPACE_INLINE void SpaceUnit::processPieceWith (float* left, float* right, int offset, int n, bool usePublished) noexcept
{
    const auto published = usePublished && ctx->sendsPublished;
    const auto ownSent = ! (published && ctx->rampAllOnes);   // the stage forms its own sends
    const auto& lead = ctx->buses[0];
    const std::array<float, 3> amounts { finiteOr (lead.rsend, 0.0f), finiteOr (lead.dsend, 0.0f), finiteOr (lead.asend, 0.0f) };
    int first = 0;
#if defined(__SSE2__)
    {
        // Whole fours, so the loads of the dry copies below match these stores; the own sends are
        // formed from the same registers.
        const auto exponent = _mm_set1_epi32 (0x7f800000);
        auto finite = [&] (__m128 x) noexcept {
            return _mm_andnot_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_castps_si128 (x), exponent), exponent)), x);
        };
        for (; first + 4 <= n; first += 4)
        {
            const auto l = finite (_mm_loadu_ps (left + offset + first));
            const auto r = right != nullptr ? finite (_mm_loadu_ps (right + offset + first)) : l;
            _mm_storeu_ps (dryLeft.data() + first, l);
            _mm_storeu_ps (dryRight.data() + first, r);
            if (ownSent)
                for (size_t k = 0; k < ownSends.size(); ++k)
                    _mm_storeu_ps (ownSends[k].data() + first, _mm_mul_ps (k % 2 == 0 ? l : r, _mm_set1_ps (amounts[k / 2])));
        }
    }
#endif
    for (int i = first; i < n; ++i)
    {
        dryLeft[(size_t) i] = finiteOr (left[offset + i], 0.0f);
        dryRight[(size_t) i] = right != nullptr ? finiteOr (right[offset + i], 0.0f) : dryLeft[(size_t) i];
        if (ownSent)
            for (size_t k = 0; k < ownSends.size(); ++k)
                ownSends[k][(size_t) i] = (k % 2 == 0 ? dryLeft : dryRight)[(size_t) i] * amounts[k / 2];
    }

    SpaceProcessor::Sends sends {};
    if (! ownSent)
    {
        for (size_t k = 0; k < sends.size(); ++k)
            sends[k] = ctx->sends[k].data();
    }
    else
    {
        for (size_t k = 0; k < sends.size(); ++k)
        {
            auto& own = ownSends[k];
            if (published)
                for (int i = 0; i < n; ++i)
                    own[(size_t) i] = own[(size_t) i] * (1.0f - ctx->sendRamp[(size_t) i]) + ctx->sends[k][(size_t) i];
            sends[k] = own.data();
        }
    }

    auto dryDone = false;
#if JV_SPACE_AVX
    if constexpr (wide)
    {
        SpaceProcessor::Dry dry;
        dry.left = dryLeft.data();
        dry.right = dryRight.data();
        dry.toneLeft = &dryTone[0];
        dry.toneRight = &dryTone[1];
        dry.gain = &dryGainCurrent;
        dry.mix = &toneMixCurrent;
        dry.gainTarget = dryGainTarget;
        dry.mixTarget = toneMixTarget;
        dry.outLeft = dryOutLeft.data();
        dry.outRight = dryOutRight.data();
        dryDone = engine.processAvx (sends, ctx->voiceActivity, n, dry);
    }
    else
#endif
    {
        engine.process (sends, ctx->voiceActivity, n);
    }
    auto& w = engine.work;
    returns[0].process (w[reverbL].data(), w[reverbR].data(), n);
    returns[1].process (w[delayL].data(), w[delayR].data(), n);
    returns[2].process (w[atmosL].data(), w[atmosR].data(), n);

    if (dryDone)
    {
        int i = 0;
#if defined(__SSE2__)
        // In fours: the strips' narrower stores of the returns would hold up wider loads.
        for (; i + 4 <= n; i += 4)
        {
            const auto outL = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_loadu_ps (dryOutLeft.data() + i), _mm_loadu_ps (w[reverbL].data() + i)),
                                                      _mm_loadu_ps (w[delayL].data() + i)),
                                          _mm_loadu_ps (w[atmosL].data() + i));
            const auto outR = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_loadu_ps (dryOutRight.data() + i), _mm_loadu_ps (w[reverbR].data() + i)),
                                                      _mm_loadu_ps (w[delayR].data() + i)),
                                          _mm_loadu_ps (w[atmosR].data() + i));
            if (right != nullptr)
            {
                _mm_storeu_ps (left + offset + i, outL);
                _mm_storeu_ps (right + offset + i, outR);
            }
            else
            {
                _mm_storeu_ps (left + offset + i, _mm_mul_ps (_mm_add_ps (outL, outR), _mm_set1_ps (0.5f)));
            }
        }
#endif
        for (; i < n; ++i)
        {
            const auto k = (size_t) i;
            const auto outL = dryOutLeft[k] + w[reverbL][k] + w[delayL][k] + w[atmosL][k];
            const auto outR = dryOutRight[k] + w[reverbR][k] + w[delayR][k] + w[atmosR][k];
            if (right != nullptr)
            {
                left[offset + i] = outL;
                right[offset + i] = outR;
            }
            else
            {
                left[offset + i] = (outL + outR) * 0.5f;
            }
        }
        return;
    }

    int i = 0;
#if defined(__SSE2__)
    {
        // The two tone filters and the two glides a lane each, then the mix four samples at a time.
        CookbookBiquad spare[2];
        BiquadLanes tone ({ &dryTone[0], &dryTone[1], &spare[0], &spare[1] });
        auto glide = _mm_setr_ps (dryGainCurrent, toneMixCurrent, 0.0f, 0.0f);
        const auto target = _mm_setr_ps (dryGainTarget, toneMixTarget, 0.0f, 0.0f), factor = _mm_set1_ps (0.999f);
        for (; i + 4 <= n; i += 4)
        {
            const auto dl = _mm_loadu_ps (dryLeft.data() + i), dr = _mm_loadu_ps (dryRight.data() + i);
            auto r0 = dl, r1 = dr, r2 = _mm_setzero_ps(), r3 = _mm_setzero_ps();
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            r0 = tone.step (r0);
            r1 = tone.step (r1);
            r2 = tone.step (r2);
            r3 = tone.step (r3);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            const auto toneL = r0, toneR = r1;
            __m128 g[4];
            for (auto& v : g)
            {
                glide = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (glide, target), factor), target);
                v = glide;
            }
            _MM_TRANSPOSE4_PS (g[0], g[1], g[2], g[3]);
            const auto gain = g[0], mix = g[1];
            const auto outL = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (dl, _mm_mul_ps (_mm_sub_ps (toneL, dl), mix)), gain),
                                                                  _mm_loadu_ps (w[reverbL].data() + i)),
                                                      _mm_loadu_ps (w[delayL].data() + i)),
                                          _mm_loadu_ps (w[atmosL].data() + i));
            const auto outR = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (dr, _mm_mul_ps (_mm_sub_ps (toneR, dr), mix)), gain),
                                                                  _mm_loadu_ps (w[reverbR].data() + i)),
                                                      _mm_loadu_ps (w[delayR].data() + i)),
                                          _mm_loadu_ps (w[atmosR].data() + i));
            if (right != nullptr)
            {
                _mm_storeu_ps (left + offset + i, outL);
                _mm_storeu_ps (right + offset + i, outR);
            }
            else
            {
                _mm_storeu_ps (left + offset + i, _mm_mul_ps (_mm_add_ps (outL, outR), _mm_set1_ps (0.5f)));
            }
        }
        tone.store();
        alignas (16) float last[4];
        _mm_store_ps (last, glide);
        dryGainCurrent = last[0];
        toneMixCurrent = last[1];
    }
#endif
    for (; i < n; ++i)
    {
        const auto k = (size_t) i;
        dryGainCurrent = (dryGainCurrent - dryGainTarget) * 0.999f + dryGainTarget;
        toneMixCurrent = (toneMixCurrent - toneMixTarget) * 0.999f + toneMixTarget;
        const auto dl = dryLeft[k], dr = dryRight[k];
        const auto toneL = dryTone[0].processSample (dl);
        const auto toneR = dryTone[1].processSample (dr);
        const auto outL = (dl + (toneL - dl) * toneMixCurrent) * dryGainCurrent + w[reverbL][k] + w[delayL][k] + w[atmosL][k];
        const auto outR = (dr + (toneR - dr) * toneMixCurrent) * dryGainCurrent + w[reverbR][k] + w[delayR][k] + w[atmosR][k];
        if (right != nullptr)
        {
            left[offset + i] = outL;
            right[offset + i] = outR;
        }
        else
        {
            left[offset + i] = (outL + outR) * 0.5f;
        }
    }
}

void SpaceUnit::processPiece (float* left, float* right, int offset, int n, bool usePublished) noexcept
{
#if JV_SPACE_AVX
    if (avx && ! FdnReverb::baselineLoops)
        return processPieceAvx (left, right, offset, n, usePublished);
#endif
    processPieceWith<false> (left, right, offset, n, usePublished);
}

#if JV_SPACE_AVX
// The same operations: the compiler's own loops over the piece just run eight samples to a register.
__attribute__ ((target ("avx"))) void SpaceUnit::processPieceAvx (float* left, float* right, int offset, int n, bool usePublished) noexcept
{
    processPieceWith<true> (left, right, offset, n, usePublished);
}
#endif
} // namespace rack
} // namespace jv
