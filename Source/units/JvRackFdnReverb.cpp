/*
 * A stereo reverb built on eight delay lines that feed each other. The input goes through a low
 * cut, then early taps and allpass diffusers; the lines are read at slowly modulated positions,
 * damped, scaled, mixed into one another and written back, and two signed sums of them form the
 * output. prepare sizes the rings, set turns settings into lengths, gains and filters, and process
 * or processPair runs passes over the shared ring state. The plain, SSE and AVX forms repeat the
 * same operations in the same order, so a change to one belongs in all of them.
 */
#include "JvRackFdnReverb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
 // 1 only says that the AVX forms are compiled in, which needs a compiler that takes a target per
 // function. Whether they run is asked of the processor in prepare and kept in `avx`.
 #define JV_FDN_AVX 1
 #define JV_FDN_INLINE inline __attribute__ ((always_inline))
 #define JV_FDN_OUTLINE __attribute__ ((noinline))
 #include <immintrin.h>
#else
 #define JV_FDN_AVX 0
 #define JV_FDN_INLINE inline
 #define JV_FDN_OUTLINE
#endif

namespace jv
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The smallest power of two that is at least n, and 1 for n of 1 or less: 7696 gives 8192. Ring
// sizes must be powers of two because positions are wrapped with a mask of size - 1 instead of a
// division. n may be at most 2^30, the largest power an int holds.
int nextPowerOfTwo (int n) noexcept
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// NaN would pass straight through std::clamp, so it is replaced first. An infinity therefore
// becomes 0 as well, not 1.
float clamp01 (float x) noexcept { return std::clamp (finiteOrZero (x), 0.0f, 1.0f); }

// Comparing bits instead of values makes a NaN equal to itself and -0 different from +0. The
// silence test in renderPassWith depends on the second: only a true +0 counts as silence.
std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

/** sin (2 pi phase) for a phase in 0..1, within 4e-6: the eight line LFOs are the reverb's only
    per-sample transcendentals, and this branch-free form lets the compiler run them side by side. */
[[maybe_unused]] inline float sinOfPhase (float phase) noexcept
{
    // Fold onto -0.25..0.25 turns, where sin (2 pi t) = sin (pi (1 - 2 phase)) keeps its sign.
    auto t = 0.5f - phase;                                      // -0.5..0.5, sin (2 pi t) = sin (2 pi phase)
    // Phase 0.1 gives t = 0.4, folded to 0.1; phase 0.9 gives t = -0.4, folded to -0.1. Both keep
    // their sine, and the angle stays within a quarter turn, where the short series below is
    // accurate.
    t = t > 0.25f ? 0.5f - t : (t < -0.25f ? -0.5f - t : t);    // -0.25..0.25
    const auto x = 6.2831853f * t;
    const auto x2 = x * x;
    // The sine's Taylor series up to x^9, evaluated from the innermost term outwards. advance and
    // advanceAvx spell out the same constants in the same order, so they must change together with
    // this line.
    return x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f + x2 * 2.7557319e-6f))));
}

/** 10^x for each x in -30..0, within 2^-50 of it: 2^k times a Taylor series of 2^f on |f| <= 0.5.
    The lines run side by side: each one's series is a chain of dependent steps. */
template <size_t count>
void tenToThe (const std::array<double, count>& x, std::array<double, count>& out) noexcept
{
    std::array<double, count> k, g, p;
    for (size_t i = 0; i < count; ++i)
    {
        const auto t = x[i] * 3.321928094887362;   // log2 (10)
        // Adding 1.5 * 2^52 leaves no room for fraction bits, so the sum rounds to a whole number
        // and the subtraction brings that number back. This needs strict floating point: a
        // compiler allowed to cancel the two constants would return t itself. For x = -1, t is
        // about -3.32 and k is -3.
        k[i] = (t + 0x1.8p52) - 0x1.8p52;          // t to the nearest whole number
        // What remains after taking out k, turned from a power of two into a power of e. For x =
        // -1 the rest is about -0.322, g about -0.223 and e^g about 0.8, which times 2^-3 gives
        // 0.1.
        g[i] = (t - k[i]) * 0.6931471805599453;
        // 1 / 12!, the highest coefficient of the series. The loop below multiplies by g and adds
        // the next lower one each time, and its last two ones stand for 1 / 1! and 1 / 0!.
        p[i] = 1.0 / 479001600.0;
    }
    for (const auto c : { 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0,
                          1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 })
        for (size_t i = 0; i < count; ++i)
            p[i] = p[i] * g[i] + c;
    for (size_t i = 0; i < count; ++i)
    {
        // Builds 2^k directly as a double by placing k + 1023 in the exponent bits. For inputs of
        // -30..0, k lies within -100..0, so the exponent stays in the normal range; k = -3 gives
        // 1020, which is 2^-3.
        const auto scale = (std::uint64_t) ((std::int64_t) k[i] + 1023) << 52;
        double two;
        std::memcpy (&two, &scale, sizeof two);
        out[i] = p[i] * two;
    }
}

/** (float) pow (10, x) without the pow wherever the float it rounds to is plain: only a value
    within 2^-40 of a rounding boundary between two floats asks pow. */
inline float tenToTheAsFloat (double x, double v) noexcept
{
    // v was worked out from an exponent clamped to -30..0, so outside that range it does not
    // belong to x and pow has to answer. The negated test sends a NaN there too.
    if (! (x >= -30.0 && x <= 0.0))
        return (float) std::pow (10.0, x);
    // v may be off by about 2^-50, far less than the 2^-40 tried on either side. If both ends
    // round to the same float, the exact value does as well; if they differ, a rounding boundary
    // lies between them and pow settles it.
    const auto below = (float) (v * (1.0 - 0x1p-40)), above = (float) (v * (1.0 + 0x1p-40));
    return below == above ? below : (float) std::pow (10.0, x);
}

/** Stores eight floats four at a time, the way the eight-lane forms load them. */
inline void storeFours (const std::array<float, 8>& from, std::array<float, 8>& to) noexcept
{
#if defined(__SSE2__)
    // Arrays that both the SSE and the AVX forms load are written in this one width, so that
    // loadFours and the four-lane loads each find a single earlier store covering what they ask
    // for.
    _mm_storeu_ps (to.data(), _mm_loadu_ps (from.data()));
    _mm_storeu_ps (to.data() + 4, _mm_loadu_ps (from.data() + 4));
#else
    to = from;
#endif
}

/** Eight floats stored four at a time, loaded as they were stored, so the loads need not wait. */
__attribute__ ((target ("avx"))) inline __m256 loadFours (const float* x) noexcept
{
    // A 32-byte load over two fresh 16-byte stores cannot be served from the store buffer and
    // waits until both have reached the cache. Two 16-byte loads joined here are each served by
    // one store.
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (x)), _mm_loadu_ps (x + 4), 1);
}

// Line lengths in seconds before the size scales them by 0.45..1.6. The longest then reaches
// 0.0731 * 1.6, about 0.117 s, and the modulation adds about 0.0012 s. That has to stay below the
// 0.16 s reserved in prepare, so check it when changing either.
constexpr std::array<double, FdnReverb::numLines> lineSeconds { 0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0599, 0.0677, 0.0731 };
// The first two belong to the left channel and the last two to the right, each pair in series. At
// 48 kHz they come to 225, 542, 283 and 628 samples, and the longest must fit the 0.02 s rings
// made in prepare.
constexpr std::array<double, 4> diffuserSeconds { 0.0047, 0.0113, 0.0059, 0.0131 };
// Tap times as multiples of the early spacing, which set keeps within 4..13 ms. The furthest is
// 5.3 * 13 ms, about 69 ms, inside the 0.12 s ring of the early line.
constexpr std::array<float, 6> earlyMultiples { 1.0f, 1.9f, 2.6f, 3.7f, 4.4f, 5.3f };
constexpr std::array<float, 6> earlyGains { 0.55f, 0.45f, 0.38f, 0.30f, 0.24f, 0.18f };
// Feedback and feedforward amount of the diffusers. It feeds back into their rings, so its
// magnitude must stay below 1 for them to decay.
constexpr float diffusion = 0.62f;
} // namespace

// Sizes the ring to a power of two and fills it with zeros. assign may allocate, so this belongs
// with preparation and not with audio. A request of zero or less still gives one sample and a mask
// of 0.
void DelayLine::prepare (int minimumLength)
{
    const auto size = nextPowerOfTwo (std::max (minimumLength, 1));
    buffer.assign ((size_t) size, 0.0f);
    mask = size - 1;
    write = 0;
}

void DelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    write = 0;
}

bool FdnReverb::processorHasAvx() noexcept
{
#if JV_FDN_AVX
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
#else
    return false;
#endif
}

void FdnReverb::prepare (double newSampleRate)
{
    avx = processorHasAvx();
    sampleRate = newSampleRate;
    // At 48 kHz this asks for 7696 samples and gets 8192, so the mask is 8191. One mask serves all
    // eight lines, which share a size and a write position.
    const auto lineSize = nextPowerOfTwo ((int) (0.16 * sampleRate) + 16);
    lineMask = lineSize - 1;
    // Each line's first three samples are kept a second time just past its end. A read of four
    // neighbours starting at the last index, size - 1, reaches size + 2, so it finds them side by
    // side without wrapping; the stride leaves room for those copies.
    lineStride = lineSize + 4;
    // Reads a few samples past the last line's end land in the slack, not past the store.
    lineStore.assign ((size_t) (numLines * lineStride + 8), 0.0f);
    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        diffusers[i].prepare ((int) (0.02 * sampleRate) + 8);
        // Truncated to whole samples, since the diffusers read without interpolation.
        diffuserDelays[i] = (int) (diffuserSeconds[i] * sampleRate);
    }
    earlyLine.prepare ((int) (0.12 * sampleRate) + 8);
    lengthSmoothing = onePoleCoefficient (0.25, sampleRate);
    for (size_t i = 0; i < lfoSteps.size(); ++i)
        lfoSteps[i] = (float) (lfoRates[i] / sampleRate);
    // No clamped size, decay or damping is -1, and a low cut of 0 or more lies further than half a
    // hertz from it. The reset below also makes the next set treat every field as moved, so all
    // the designs are redone for the new sample rate.
    lowCutDesigned = designedSize = designedDecay = designedDamping = lengthsSize = -1.0f;
    reset();
}

// Silences the rings, filters and damping and puts the LFOs back at their start, so equal input
// gives equal output after each reset. The gains and filter designs stay, while the lengths are
// marked uninitialised so that the next set takes them at once instead of gliding.
void FdnReverb::reset() noexcept
{
    std::fill (lineStore.begin(), lineStore.end(), 0.0f);
    lineWrite = 0;
    for (auto& d : diffusers)
        d.reset();
    earlyLine.reset();
    for (auto& b : lowCut)
        b.clear();
    dampingStates.fill (0.0f);
    phases = startPhases;
    // As if the LFOs had run before the reset: the sines of a period before the first sample's.
    for (size_t i = 0; i < numLines; ++i)
    {
        // advance moves the phase one step before it takes a sine, so the first sine falls at
        // phase + step. One LFO period earlier is phase + step * (1 - lfoEvery), which is what
        // this works out. It can be negative, and the next line brings it back into 0..1.
        auto before = phases[i] + lfoSteps[i] * (float) (1 - lfoEvery);
        before += before < 0.0f ? 1.0f : 0.0f;
        lfoSines[i] = sinOfPhase (before);
        // This zero is never heard: with lfoSince at 0 the first sample takes a fresh sine and
        // works out the slope from the sine stored above.
        lfoSlopes[i] = 0.0f;
    }
    lfoSince = 0;
    lengthsInitialised = false;
    // Holds only because every ring and filter state was just cleared. It lets renderPassWith skip
    // the whole network until the first sample that is not +0 arrives.
    quiet = true;
}

// Compares the new settings with the held ones field by field and redoes only what depends on a
// moved field. Lengths and early ages follow each new size, whereas gains, damping and low cut
// wait until the value is a step away from the one they were designed for.
void FdnReverb::set (const Settings& newSettings) noexcept
{
    // The owner sets every control frame, mostly the same settings again. It has just stored them a
    // float at a time, so they are loaded a float at a time: a wider load would wait for the stores.
    auto load = [] (const float& x) noexcept { return *static_cast<const volatile float*> (&x); };
    const std::array<float, 7> next { load (newSettings.decay), load (newSettings.size), load (newSettings.damping), load (newSettings.width),
                                      load (newSettings.early), load (newSettings.modulation), load (newSettings.lowCut) };
    // A bit for each field that moved: what follows works out only what hangs on them. The delivery
    // moves a few of them at every frame and leaves the rest.
    static_assert (sizeof (Settings) == 7 * sizeof (float), "the settings are seven floats side by side");
    // Views the held settings as seven floats. The order in `next`, the order of the fields and
    // the bit constants further down must all agree; the assertion above checks only the total
    // size, so it would not notice two fields changing places.
    auto* held = reinterpret_cast<float*> (&settings);
    unsigned moves = 0;
#if defined(__SSE2__)
    // The first four fields and the last four, the fourth in both.
    const auto low = _mm_setr_ps (next[0], next[1], next[2], next[3]), high = _mm_setr_ps (next[3], next[4], next[5], next[6]);
    auto sameBits = [] (__m128 x, const float* y) noexcept {
        return (unsigned) _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (x), _mm_castps_si128 (_mm_loadu_ps (y)))));
    };
    // low answers for fields 0..3 and high, shifted by three, for fields 3..6; both give the same
    // answer for field 3. If only the decay changed, the parts are 1110 and 1111000 in binary,
    // their union is 1111110, and inverting it within seven bits leaves bit 0.
    moves = ~(sameBits (low, held) | (sameBits (high, held + 3) << 3)) & 0x7fu;
#else
    for (size_t i = 0; i < next.size(); ++i)
        moves |= (bitsOf (next[i]) != bitsOf (held[i]) ? 1u : 0u) << i;
#endif
    // After a reset the lengths and designs must be worked out even if the settings match those
    // already held, so every field counts as moved.
    if (! lengthsInitialised || baselineLoops)
        moves = ~0u;
    // Nothing is lost by leaving here: the glides towards the held lengths run in advance, not in
    // this function.
    if (moves == 0)
        return;
#if defined(__SSE2__)
    // The two stores overlap at field 3 and write the same value there, so seven floats are
    // covered without touching memory past the settings.
    _mm_storeu_ps (held, low);
    _mm_storeu_ps (held + 3, high);
#else
    std::copy (next.begin(), next.end(), held);
#endif
    constexpr unsigned decayMoved = 1u << 0, sizeMoved = 1u << 1, dampingMoved = 1u << 2, modulationMoved = 1u << 5, lowCutMoved = 1u << 6;
    // Clamped here rather than in the held copy. The held settings keep the bits that were given,
    // so an out-of-range value repeated in the next frame still counts as unchanged.
    const auto size = clamp01 (settings.size);
    if ((moves & sizeMoved) != 0)
    {
        // The lengths follow every move of the size, and the glides load them whole: only a new size stores them.
        if (size != lengthsSize)
        {
            // Each line is scaled by the same factor, which keeps the ratios between them. With
            // size 0.5 the factor is 1.025, and the first line becomes 0.0297 * 48000 * 1.025,
            // about 1461 samples at 48 kHz.
            lengthsSize = size;
            const auto scale = 0.45 + 1.15 * (double) size;
            std::array<float, numLines> lengths;
            for (size_t i = 0; i < (size_t) numLines; ++i)
                lengths[i] = (float) (lineSeconds[i] * sampleRate * scale);
            storeFours (lengths, targetLengths);
        }
        // Spacing of 4 ms at size 0 and 13 ms at size 1. Size 0.5 gives 8.5 ms, or 408 samples at
        // 48 kHz, and puts the second tap at 1.9 * 408 = 775 samples.
        earlySpacing = (float) ((4.0 + 9.0 * (double) size) * sampleRate / 1000.0);
        // The taps are read at their age plus one, so the age is capped one below the mask to keep
        // that read inside the ring.
        const auto longest = earlyLine.getMask() - 1;
        for (size_t k = 0; k < earlyAges.size(); ++k)
            earlyAges[k] = std::min ((int) (earlyMultiples[k] * earlySpacing), longest);
    }
    // The owner sets every control frame, and the delivery nudges the size, decay and damping by a few
    // millionths each time: the gains and the damping, whose designs cost far more, follow moves past a
    // step, a change in the tail's level far below a hundredth of a dB.
    auto moved = [] (float now, float designed, float step) noexcept { return exactDesigns ? now != designed : ! (std::abs (now - designed) <= step); };
    if ((moves & (sizeMoved | decayMoved)) != 0)
    {
        // A decay that is not finite falls back to 2 s. The lower limit also keeps the division by
        // the decay in designGains away from zero.
        const auto decay = std::isfinite (settings.decay) ? std::clamp (settings.decay, 0.1f, 20.0f) : 2.0f;
        // The decay's step is relative to the designed decay, the size's is absolute. While
        // designedDecay is still -1 its step is negative, so no distance can be within it and the
        // gains are designed. Distances are measured from the last designed value, so a slow drift
        // still adds up to a redesign.
        if (moved (size, designedSize, designStep) || moved (decay, designedDecay, designStep * designedDecay))
        {
            // designGains records the decay but not the size, so the size is noted here. The call
            // must follow the block above, because the gains are worked out from targetLengths.
            designedSize = size;
            designGains (decay);
        }
    }
    // The first set after a reset jumps to the new lengths; later ones leave currentLengths alone,
    // and advance glides towards the target.
    if (! lengthsInitialised)
        currentLengths = targetLengths;
    lengthsInitialised = true;

    if ((moves & dampingMoved) != 0)
    {
        const auto damping = clamp01 (settings.damping);
        if (moved (damping, designedDamping, designStep))
        {
            designDamping (damping);
        }
    }
    // The depth is in samples: full modulation swings each read by 0.0012 s, which is 57.6 samples
    // at 48 kHz.
    if ((moves & modulationMoved) != 0)
        modulationDepth = (float) ((double) clamp01 (settings.modulation) * 0.0012 * sampleRate);

    const auto cut = finiteOrZero (settings.lowCut);
    // Moves of half a hertz or less keep the present filter. The distance is taken from the cut
    // last designed, not last given, so many small moves in one direction still cause a new
    // design.
    if ((moves & lowCutMoved) != 0 && std::abs (cut - lowCutDesigned) > 0.5f)
    {
        lowCutDesigned = cut;
        for (auto& b : lowCut)
            designHighPass (b, cut, sampleRate);
    }
}

// The designs are rare beside the calls of set: out of line, they leave it a smaller frame.
JV_FDN_OUTLINE void FdnReverb::designGains (float decay) noexcept
{
    // A line of L samples is given the gain 10^(-3 L / T), where T is the decay in samples, so
    // after T samples of circulation each line has fallen by 60 dB whatever its length. With L =
    // 1461 and 2 s at 48 kHz the exponent is about -0.0457 and the gain about 0.900. The target
    // lengths are used, not the gliding ones.
    designedDecay = decay;
    const auto t60Samples = (double) decay * sampleRate;
    std::array<double, numLines> raw, exponents, powers;
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        raw[i] = -3.0 * (double) targetLengths[i] / t60Samples;
        // tenToThe is valid only within -30..0. The unclamped exponent is kept beside it so that
        // tenToTheAsFloat can see when the clamp took effect.
        exponents[i] = std::clamp (raw[i], -30.0, 0.0);
    }
    tenToThe (exponents, powers);
    std::array<float, numLines> g;
    for (size_t i = 0; i < (size_t) numLines; ++i)
        g[i] = tenToTheAsFloat (raw[i], powers[i]);
    storeFours (g, gains);
}

JV_FDN_OUTLINE void FdnReverb::designDamping (float damping) noexcept
{
    designedDamping = damping;
    // The cutoff runs from 16 kHz at damping 0 down to 16000 * 0.1125 = 1800 Hz at damping 1, in
    // equal ratios. At 48 kHz the coefficient rises from about 0.123 to 0.790, and a larger one
    // holds on to more of the previous output, which dulls the tail.
    dampingCoeff = (float) std::exp (-2.0 * pi * 16000.0 * std::pow (0.1125, (double) damping) / sampleRate);
}

// Cuts the block into passes, since the working arrays hold no more than one. Each pass takes both
// input channels into arrays of its own before writing any output, so the outputs may be the input
// buffers themselves. A count of zero does nothing.
void FdnReverb::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += pass)
        processPass (inLeft + start, inRight + start, outLeft + start, outRight + start, std::min (pass, numSamples - start));
}

// Moves the length glides, phases and LFOs on by numSamples and, when delays is given, writes each
// sample's eight read positions. nearest and furthest come in as starting values and leave as the
// extremes seen. Without delays only the state moves, and both come back as they were given.
void FdnReverb::advance (const LineFrame& rates, int numSamples, std::array<LineFrame, pass>* delays, float& nearest, float& furthest) noexcept
{
    const auto c = lengthSmoothing;
#if defined(__SSE2__)
    // The glides and phases stay in registers through the pass.
    __m128 length[2], phase[2], target[2], rate[2], lo[2], hi[2];
    for (size_t h = 0; h < 2; ++h)
    {
        length[h] = _mm_loadu_ps (currentLengths.data() + 4 * h);
        phase[h] = _mm_loadu_ps (phases.data() + 4 * h);
        target[h] = _mm_loadu_ps (targetLengths.data() + 4 * h);
        rate[h] = _mm_loadu_ps (rates.data() + 4 * h);
        lo[h] = _mm_set1_ps (nearest);
        hi[h] = _mm_set1_ps (furthest);
    }
    const auto coefficient = _mm_set1_ps (c), one = _mm_set1_ps (1.0f), depth = _mm_set1_ps (modulationDepth);
    __m128 sines[2] = { _mm_loadu_ps (lfoSines.data()), _mm_loadu_ps (lfoSines.data() + 4) };
    __m128 slopes[2] = { _mm_loadu_ps (lfoSlopes.data()), _mm_loadu_ps (lfoSlopes.data() + 4) };
    auto since = lfoSince;
    const auto perSample = everySampleLfos;
    for (int s = 0; s < numSamples; ++s)
    {
        // Samples since the last true sine. Zero asks for a new one; any other value carries the
        // LFO on along the last slope.
        const auto at = perSample ? 0 : since;
        for (size_t h = 0; h < 2; ++h)
        {
            // Each sample multiplies the distance to the target by the coefficient, so a new size
            // bends the lengths smoothly instead of making the reads jump. The AVX form must keep
            // exactly this order of operations to round alike.
            length[h] = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (length[h], target[h]), coefficient), target[h]);
            const auto p = _mm_add_ps (phase[h], rate[h]);
            // Takes 1 off only the lanes that reached it, by masking the constant with the
            // comparison. One subtraction is enough as long as a phase step is below 1.
            phase[h] = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, one), one));
            if (at == 0)
            {
                // sinOfPhase, four lines at once.
                auto t = _mm_sub_ps (_mm_set1_ps (0.5f), phase[h]);
                const auto above = _mm_cmpgt_ps (t, _mm_set1_ps (0.25f)), below = _mm_cmplt_ps (t, _mm_set1_ps (-0.25f));
                // SSE2 has no blend, so each choice is made with masks: the folded value where the
                // comparison held, the old one elsewhere. The masks come from the unfolded t, so a
                // lane is folded at most once.
                const auto folded = _mm_or_ps (_mm_and_ps (below, _mm_sub_ps (_mm_set1_ps (-0.5f), t)), _mm_andnot_ps (below, t));
                t = _mm_or_ps (_mm_and_ps (above, _mm_sub_ps (_mm_set1_ps (0.5f), t)), _mm_andnot_ps (above, folded));
                const auto x = _mm_mul_ps (_mm_set1_ps (6.2831853f), t);
                const auto x2 = _mm_mul_ps (x, x);
                auto poly = _mm_add_ps (_mm_set1_ps (-1.9841270e-4f), _mm_mul_ps (x2, _mm_set1_ps (2.7557319e-6f)));
                poly = _mm_add_ps (_mm_set1_ps (8.3333333e-3f), _mm_mul_ps (x2, poly));
                poly = _mm_add_ps (_mm_set1_ps (-1.6666667e-1f), _mm_mul_ps (x2, poly));
                poly = _mm_add_ps (one, _mm_mul_ps (x2, poly));
                const auto sine = _mm_mul_ps (x, poly);
                // The slope is taken from the previous sine to this one and then continued beyond
                // it, so no future sine is needed. The LFO thus runs slightly ahead along a
                // straight line and is corrected at the next sine.
                slopes[h] = _mm_mul_ps (_mm_sub_ps (sine, sines[h]), _mm_set1_ps (1.0f / (float) lfoEvery));
                sines[h] = sine;
            }
            if (delays == nullptr)
                continue;

            const auto lfo = _mm_add_ps (sines[h], _mm_mul_ps (slopes[h], _mm_set1_ps ((float) at)));
            // max (2, d) keeps std::max (d, 2)'s answer, NaN included.
            const auto d = _mm_max_ps (_mm_set1_ps (2.0f), _mm_add_ps (length[h], _mm_mul_ps (depth, lfo)));
            _mm_storeu_ps ((*delays)[(size_t) s].data() + 4 * h, d);
            // With a NaN in d these instructions return their second operand, so the running
            // extremes stay as they were. That is also what std::min (nearest, d) and std::max
            // (furthest, d) do in the plain loop.
            lo[h] = _mm_min_ps (d, lo[h]);
            hi[h] = _mm_max_ps (d, hi[h]);
        }
        since = (since + 1) % lfoEvery;
    }
    lfoSince = since;
    alignas (16) float low[4], high[4];
    _mm_store_ps (low, _mm_min_ps (lo[0], lo[1]));
    _mm_store_ps (high, _mm_max_ps (hi[0], hi[1]));
    for (size_t h = 0; h < 2; ++h)
    {
        _mm_storeu_ps (currentLengths.data() + 4 * h, length[h]);
        _mm_storeu_ps (phases.data() + 4 * h, phase[h]);
        _mm_storeu_ps (lfoSines.data() + 4 * h, sines[h]);
        _mm_storeu_ps (lfoSlopes.data() + 4 * h, slopes[h]);
    }
    // low and high already merge the two groups of four lines, so these four lanes cover all
    // eight.
    nearest = std::min ({ low[0], low[1], low[2], low[3] });
    furthest = std::max ({ high[0], high[1], high[2], high[3] });
#else
    for (int s = 0; s < numSamples; ++s)
    {
        const auto at = everySampleLfos ? 0 : lfoSince;
        for (size_t i = 0; i < numLines; ++i)
        {
            // The same glide, phase, sine and clamp for one line at a time. The operations are in
            // the order of the vector form above, so that builds without SSE2 produce matching
            // values.
            currentLengths[i] = (currentLengths[i] - targetLengths[i]) * c + targetLengths[i];
            phases[i] += rates[i];
            phases[i] -= phases[i] >= 1.0f ? 1.0f : 0.0f;
            if (at == 0)
            {
                const auto sine = sinOfPhase (phases[i]);
                lfoSlopes[i] = (sine - lfoSines[i]) * (1.0f / (float) lfoEvery);
                lfoSines[i] = sine;
            }
            if (delays != nullptr)
            {
                const auto d = std::max (currentLengths[i] + modulationDepth * (lfoSines[i] + lfoSlopes[i] * (float) at), 2.0f);
                (*delays)[(size_t) s][i] = d;
                nearest = std::min (nearest, d);
                furthest = std::max (furthest, d);
            }
        }
        lfoSince = (lfoSince + 1) % lfoEvery;
    }
#endif
}

// Reads, damps and scales all eight lines for each sample and leaves the results in outs. With
// writeEach the sample is fed back into the rings before the next one is read, which is needed
// when a read can land on something this very pass writes; dL and dR are used only then.
void FdnReverb::readLines (const std::array<LineFrame, pass>& delays, int numSamples, bool writeEach,
                           const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                           std::array<LineFrame, pass>& outs) noexcept
{
    // Written straight after its read when the pass reads what it writes.
    auto write = [&] (int s) noexcept { writeSample (s, outs[(size_t) s], dL[(size_t) s], dR[(size_t) s]); };
#if defined(__SSE2__)
    // Four lines at a time: each line's four neighbours load as one vector, and a transpose turns
    // them into x3, x2, x1, x0 across the lines, so the interpolation and damping run side by side.
    __m128 damping[2] = { _mm_loadu_ps (dampingStates.data()), _mm_loadu_ps (dampingStates.data() + 4) };
    const __m128 gain[2] = { _mm_loadu_ps (gains.data()), _mm_loadu_ps (gains.data() + 4) };
    const auto coefficient = _mm_set1_ps (dampingCoeff), half = _mm_set1_ps (0.5f);
    const auto mask = _mm_set1_epi32 (lineMask);
    for (int s = 0; s < numSamples; ++s)
    {
        for (size_t h = 0; h < 2; ++h)
        {
            const auto first = 4 * h;
            const auto d = _mm_loadu_ps (delays[(size_t) s].data() + first);
            // Positions are at least 2, so truncating is the same as rounding down, and the
            // fraction f lies in 0..1.
            const auto n = _mm_cvttps_epi32 (d);
            const auto f = _mm_sub_ps (d, _mm_cvtepi32_ps (n));
            alignas (16) int start[4];
            // The four oldest-first neighbours start three samples before the one of age n. A
            // negative index wraps correctly through the mask: write position 1 and n = 10 give
            // -12, which becomes 8180 in a ring of 8192.
            _mm_store_si128 ((__m128i*) start, _mm_and_si128 (_mm_sub_epi32 (_mm_set1_epi32 (lineWrite + s - 3), n), mask));
            // The load may run up to three samples past the end of the ring, onto the copies of
            // its first three. Whoever writes those first samples must renew the copies, or reads
            // near the end would pick up old sound.
            auto r0 = _mm_loadu_ps (line (first) + start[0]);
            auto r1 = _mm_loadu_ps (line (first + 1) + start[1]);
            auto r2 = _mm_loadu_ps (line (first + 2) + start[2]);
            auto r3 = _mm_loadu_ps (line (first + 3) + start[3]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            const auto x3 = r0, x2 = r1, x1 = r2, x0 = r3;
            // Coefficients of a cubic through x1 and x2 whose slopes come from x0 and x3. A
            // fraction of 0 gives x1 and a fraction of 1 gives x2, so the output stays continuous
            // when the whole part steps. For neighbours 0, 1, 2, 3 and f = 0.5, c1 is 1, c2 and c3
            // are 0, and the result is 1.5.
            const auto c1 = _mm_mul_ps (half, _mm_sub_ps (x2, x0));
            const auto c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (x0, _mm_mul_ps (_mm_set1_ps (2.5f), x1)), _mm_mul_ps (_mm_set1_ps (2.0f), x2)),
                                        _mm_mul_ps (half, x3));
            const auto c3 = _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (x3, x0)), _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (x1, x2)));
            const auto y = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, f), c2), f), c1), f), x1);
            // A one-pole low-pass inside the feedback path, so the highs lose a little more on
            // every round. The state is kept before the gain is applied; the gain only scales what
            // leaves.
            damping[h] = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (damping[h], y), coefficient), y);
            _mm_storeu_ps (outs[(size_t) s].data() + first, _mm_mul_ps (damping[h], gain[h]));
        }
        if (writeEach)
            write (s);
    }
    // The damping states lived in registers during the pass and must go back for the next one to
    // continue from.
    _mm_storeu_ps (dampingStates.data(), damping[0]);
    _mm_storeu_ps (dampingStates.data() + 4, damping[1]);
#else
    for (int s = 0; s < numSamples; ++s)
    {
        const auto& delay = delays[(size_t) s];
        auto& o = outs[(size_t) s];
        for (size_t i = 0; i < numLines; ++i)
        {
            const auto n = (int) delay[i];
            const auto* x = line (i) + ((lineWrite + s - n - 3) & lineMask);   // ages n + 3 down to n
            const auto y = DelayLine::catmullRom (x[3], x[2], x[1], x[0], delay[i] - (float) n);
            dampingStates[i] = (dampingStates[i] - y) * dampingCoeff + y;
            o[i] = dampingStates[i] * gains[i];
        }
        if (writeEach)
            write (s);
    }
#endif
}

#if JV_FDN_AVX
namespace
{
/** A sample's step of the length glides and the LFO phases. */
__attribute__ ((target ("avx"), always_inline)) inline void stepGlides (__m256& length, __m256& phase, __m256 target, __m256 coefficient,
                                                                       __m256 rate, __m256 one) noexcept
{
    // Repeats the glide and phase wrap of the four-line form for all eight lines. Both the carried
    // and the computed samples of advanceAvx go through here, so each sample moves the state
    // exactly once.
    length = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (length, target), coefficient), target);
    const auto p = _mm256_add_ps (phase, rate);
    phase = _mm256_sub_ps (p, _mm256_and_ps (_mm256_cmp_ps (p, one, _CMP_GE_OS), one));
}

/** A sample's modulated read positions, `steps` samples along the LFOs' line; widens lo and hi to them. */
__attribute__ ((target ("avx"), always_inline)) inline void placeReads (__m256 length, __m256 sines, __m256 slopes, __m256& steps, __m256 depth,
                                                                       __m256 one, float* to, __m256& lo, __m256& hi) noexcept
{
    const auto lfo = _mm256_add_ps (sines, _mm256_mul_ps (slopes, steps));
    // max (2, d) keeps std::max (d, 2)'s answer, NaN included.
    const auto d = _mm256_max_ps (_mm256_set1_ps (2.0f), _mm256_add_ps (length, _mm256_mul_ps (depth, lfo)));
    _mm256_storeu_ps (to, d);
    lo = _mm256_min_ps (d, lo);
    hi = _mm256_max_ps (d, hi);
    // Moves the place on the LFO's line on for the next sample. The caller sets it back to zero
    // when it takes a new sine.
    steps = _mm256_add_ps (steps, one);
}
} // namespace

// The same arithmetic as the four-line forms above, eight lines to a register, for processors that
// have AVX (no fused multiply-add, so every sample matches).
__attribute__ ((target ("avx"))) void FdnReverb::advanceAvx (const LineFrame& rates, int numSamples, std::array<LineFrame, pass>& delays,
                                                             float& nearest, float& furthest, LineFrame& lineNearest,
                                                             LineFrame& lineFurthest) noexcept
{
    auto length = _mm256_loadu_ps (currentLengths.data()), phase = _mm256_loadu_ps (phases.data());
    const auto target = loadFours (targetLengths.data()), rate = _mm256_loadu_ps (rates.data());
    auto lo = _mm256_set1_ps (nearest), hi = _mm256_set1_ps (furthest);
    const auto coefficient = _mm256_set1_ps (lengthSmoothing), one = _mm256_set1_ps (1.0f), depth = _mm256_set1_ps (modulationDepth);
    // The sines and slopes are stored in fours at the end of this function, as in the SSE form, so
    // they are loaded in fours here.
    auto sines = loadFours (lfoSines.data()), slopes = loadFours (lfoSlopes.data());
    auto since = lfoSince;
    const auto perSample = everySampleLfos;
    auto steps = _mm256_set1_ps ((float) since);   // since, as the lanes take it
    int s = 0;
    while (true)
    {
        // The samples carried on along the last sine's line, up to the next sine, ask nothing.
        const auto carried = perSample || since == 0 ? 0 : std::min (numSamples - s, lfoEvery - since);
        // Each turn of the outer loop runs the carried samples without any test and then one
        // sample with a new sine. Were the period 8, a pass of 32 entered at since = 5 would carry
        // 3, then three times compute 1 and carry 7, then compute 1 and carry 4, leaving since at
        // 5 again.
        for (const auto end = s + carried; s < end; ++s)
        {
            stepGlides (length, phase, target, coefficient, rate, one);
            placeReads (length, sines, slopes, steps, depth, one, delays[(size_t) s].data(), lo, hi);
        }
        since = since + carried == lfoEvery ? 0 : since + carried;
        // The carried run may have filled the pass already, and then the sine step below would
        // write one frame too many. This also ends a call with no samples at once.
        if (s == numSamples)
            break;

        // A sample whose sine is worked out: every lfoEvery-th since the reset, or every one when asked.
        stepGlides (length, phase, target, coefficient, rate, one);
        // The computed sample sits exactly on its new sine, so the slope must add nothing yet.
        steps = _mm256_setzero_ps();
        auto t = _mm256_sub_ps (_mm256_set1_ps (0.5f), phase);
        const auto above = _mm256_cmp_ps (t, _mm256_set1_ps (0.25f), _CMP_GT_OS);
        const auto below = _mm256_cmp_ps (t, _mm256_set1_ps (-0.25f), _CMP_LT_OS);
        const auto folded = _mm256_or_ps (_mm256_and_ps (below, _mm256_sub_ps (_mm256_set1_ps (-0.5f), t)), _mm256_andnot_ps (below, t));
        t = _mm256_or_ps (_mm256_and_ps (above, _mm256_sub_ps (_mm256_set1_ps (0.5f), t)), _mm256_andnot_ps (above, folded));
        const auto x = _mm256_mul_ps (_mm256_set1_ps (6.2831853f), t);
        const auto x2 = _mm256_mul_ps (x, x);
        auto poly = _mm256_add_ps (_mm256_set1_ps (-1.9841270e-4f), _mm256_mul_ps (x2, _mm256_set1_ps (2.7557319e-6f)));
        poly = _mm256_add_ps (_mm256_set1_ps (8.3333333e-3f), _mm256_mul_ps (x2, poly));
        poly = _mm256_add_ps (_mm256_set1_ps (-1.6666667e-1f), _mm256_mul_ps (x2, poly));
        poly = _mm256_add_ps (one, _mm256_mul_ps (x2, poly));
        const auto sine = _mm256_mul_ps (x, poly);
        slopes = _mm256_mul_ps (_mm256_sub_ps (sine, sines), _mm256_set1_ps (1.0f / (float) lfoEvery));
        sines = sine;
        placeReads (length, sines, slopes, steps, depth, one, delays[(size_t) s].data(), lo, hi);
        since = since + 1 == lfoEvery ? 0 : since + 1;
        if (++s == numSamples)
            break;
    }
    lfoSince = since;
    _mm256_storeu_ps (currentLengths.data(), length);
    _mm256_storeu_ps (phases.data(), phase);
    // The SSE form loads these in fours.
    _mm_storeu_ps (lfoSines.data(), _mm256_castps256_ps128 (sines));
    _mm_storeu_ps (lfoSines.data() + 4, _mm256_extractf128_ps (sines, 1));
    _mm_storeu_ps (lfoSlopes.data(), _mm256_castps256_ps128 (slopes));
    _mm_storeu_ps (lfoSlopes.data() + 4, _mm256_extractf128_ps (slopes, 1));
    _mm256_storeu_ps (lineNearest.data(), lo);
    _mm256_storeu_ps (lineFurthest.data(), hi);
    // Beside the overall extremes, the caller gets those of each line. readRowsAvx uses them to
    // tell which lines keep the same whole delay throughout the pass.
    nearest = *std::min_element (lineNearest.begin(), lineNearest.end());
    furthest = *std::max_element (lineFurthest.begin(), lineFurthest.end());
}

namespace
{
/** Rows to columns of an 8 x 8 block. */
__attribute__ ((target ("avx"))) inline void transposeEight (__m256 (&r)[8]) noexcept
{
    // Done in three rounds: neighbouring rows are interleaved, then pairs are joined into fours
    // within each 128-bit half, and last the halves of the upper and lower rows are brought
    // together. Applying it twice gives the original block back, which the damping in readRowsAvx
    // makes use of.
    __m256 t[8], u[8];
    for (size_t k = 0; k < 8; k += 2)
    {
        t[k] = _mm256_unpacklo_ps (r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps (r[k], r[k + 1]);
    }
    for (size_t k = 0; k < 8; k += 4)
    {
        u[k] = _mm256_shuffle_ps (t[k], t[k + 2], _MM_SHUFFLE (1, 0, 1, 0));
        u[k + 1] = _mm256_shuffle_ps (t[k], t[k + 2], _MM_SHUFFLE (3, 2, 3, 2));
        u[k + 2] = _mm256_shuffle_ps (t[k + 1], t[k + 3], _MM_SHUFFLE (1, 0, 1, 0));
        u[k + 3] = _mm256_shuffle_ps (t[k + 1], t[k + 3], _MM_SHUFFLE (3, 2, 3, 2));
    }
    for (size_t k = 0; k < 4; ++k)
    {
        // 0x20 joins the two low halves and yields columns 0..3; 0x31 joins the two high halves
        // and yields columns 4..7.
        r[k] = _mm256_permute2f128_ps (u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps (u[k], u[k + 4], 0x31);
    }
}

/** DelayLine::catmullRom (x0, x1, x2, x3, f) in eight lanes. */
__attribute__ ((target ("avx"))) inline __m256 catmullRomEight (__m256 x0, __m256 x1, __m256 x2, __m256 x3, __m256 f) noexcept
{
    // The nesting and order of these operations match the four-line form. Rearranging them would
    // be fine algebraically but would round differently and break the match between the forms.
    const auto half = _mm256_set1_ps (0.5f);
    const auto c1 = _mm256_mul_ps (half, _mm256_sub_ps (x2, x0));
    const auto c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (x0, _mm256_mul_ps (_mm256_set1_ps (2.5f), x1)), _mm256_mul_ps (_mm256_set1_ps (2.0f), x2)),
                                   _mm256_mul_ps (half, x3));
    const auto c3 = _mm256_add_ps (_mm256_mul_ps (half, _mm256_sub_ps (x3, x0)), _mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (x1, x2)));
    return _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, f), c2), f), c1), f), x1);
}
} // namespace

// The fastest read path, valid only when no read of the pass can reach a sample the pass writes,
// because it takes each line through the whole pass before the feedback is known. It interpolates
// along time, one line after another, then damps across lines, one sample after another.
__attribute__ ((target ("avx"))) void FdnReverb::readRowsAvx (std::array<LineFrame, pass>& delays, const LineFrame& lineNearest,
                                                              const LineFrame& lineFurthest, int numSamples,
                                                              std::array<std::array<float, pass>, numLines>& rows) noexcept
{
    // A line whose read position keeps its whole part through eight samples reads eight neighbouring
    // runs of the ring: its interpolation runs eight samples to a register. Then the samples are
    // turned back into frames for the damping, which runs across the lines.
    const auto blocks = (numSamples + 7) / 8;
    // With 20 samples there are three blocks and 24 frames to transpose. Repeating the last frame
    // gives the surplus lanes defined positions, and since its whole part is that of a real
    // sample, a short block can still pass the test for steadiness.
    for (int s = numSamples; s < 8 * blocks; ++s)
        delays[(size_t) s] = delays[(size_t) numSamples - 1];
    // The aligned stores and loads below would fault without the 32-byte alignment.
    alignas (32) std::array<std::array<float, pass>, numLines> positions;   // the delays, a row to each line
    for (int b = 0; b < blocks; ++b)
    {
        __m256 d[8];
        for (size_t k = 0; k < 8; ++k)
            d[k] = _mm256_loadu_ps (delays[(size_t) (8 * b) + k].data());
        transposeEight (d);
        for (size_t i = 0; i < numLines; ++i)
            _mm256_store_ps (positions[i].data() + 8 * b, d[i]);
    }
    // Lines whose whole part holds through the pass.
    const auto steadyLines = _mm256_movemask_ps (_mm256_cmp_ps (_mm256_cvtepi32_ps (_mm256_cvttps_epi32 (_mm256_loadu_ps (lineNearest.data()))),
                                                                _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (_mm256_loadu_ps (lineFurthest.data()))),
                                                                _CMP_EQ_OQ));
    const auto size = lineMask + 1;
    alignas (32) std::array<std::array<float, pass>, numLines> interpolated;
    // Every line's whole part at the pass's first sample, the start of its run and the next pass's
    // first read, all lines at once (positions[i][0] is delays[0][i]).
    const auto firstParts = _mm256_cvttps_epi32 (_mm256_loadu_ps (delays[0].data()));
    alignas (32) int wholes[numLines], starts[numLines], nexts[3][numLines];
    alignas (32) float partsOf[numLines];
    _mm256_store_si256 ((__m256i*) wholes, firstParts);
    _mm256_store_ps (partsOf, _mm256_cvtepi32_ps (firstParts));
    {
        const auto mask = _mm_set1_epi32 (lineMask);
        for (size_t h = 0; h < 2; ++h)
        {
            const auto w = _mm_load_si128 ((const __m128i*) (wholes + 4 * h));
            _mm_store_si128 ((__m128i*) (starts + 4 * h), _mm_and_si128 (_mm_sub_epi32 (_mm_set1_epi32 (lineWrite - 3), w), mask));
            // Guesses the next pass's reads from the whole parts of this one. A prefetch is only a
            // hint, so a line that has glided on in the meantime costs some time and not a wrong
            // sample.
            const auto next = _mm_sub_epi32 (_mm_set1_epi32 (lineWrite + numSamples - 3), w);
            for (int k = 0; k < 3; ++k)
                _mm_store_si128 ((__m128i*) (nexts[k] + 4 * h), _mm_and_si128 (_mm_add_epi32 (next, _mm_set1_epi32 (16 * k)), mask));
        }
    }
    // The next pass reads on from the samples this one ends at, written long enough ago to have left
    // the first cache, and writes over samples from a whole ring ago, long gone from every cache:
    // both are fetched while this pass runs, a cache line every sixteen samples, three of each (a
    // pass is 32 samples at most).
    const auto writeAhead = lineWrite + numSamples;
    const int writes[3] { writeAhead & lineMask, (writeAhead + 16) & lineMask, (writeAhead + 32) & lineMask };
    for (size_t i = 0; i < numLines; ++i)
    {
        const auto* l = line (i);
        const auto* position = positions[i].data();
        auto* out = interpolated[i].data();
        // If the smallest and the largest position share their whole part, so does everything
        // between them. 1461.2 to 1461.9 is steady; 1461.9 to 1462.1 is not, and is looked at
        // again block by block.
        const auto steadyPass = ((steadyLines >> i) & 1) != 0;
        auto whole = wholes[i];
        for (int k = 0; k < 3; ++k)
        {
            __builtin_prefetch (l + nexts[k][i]);
            __builtin_prefetch (l + writes[k], 1);
        }
        // Mostly the whole pass reads one unbroken run: the blocks below then need no checks.
        const auto start = starts[i];
        // With a fixed whole part the read moves on one sample per sample, so the pass reads one
        // stretch of memory. A last block shorter than eight still loads eight lanes; the surplus
        // reaches index size + 9 at most, which for the last line lies within the slack made in
        // prepare, and its results are not used.
        if (steadyPass && start + numSamples <= size && ! blockChecks)
        {
            const auto* from = l + start;
            const auto part = _mm256_broadcast_ss (partsOf + i);
            for (int first = 0; first < numSamples; first += 8)
            {
                // The oldest neighbour comes first in memory, so the same lanes loaded one sample
                // further on are the next younger neighbour. Four overlapping loads thus replace
                // the transpose of the other forms.
                const auto x3 = _mm256_loadu_ps (from + first), x2 = _mm256_loadu_ps (from + first + 1);
                const auto x1 = _mm256_loadu_ps (from + first + 2), x0 = _mm256_loadu_ps (from + first + 3);
                _mm256_store_ps (out + first, catmullRomEight (x0, x1, x2, x3, _mm256_sub_ps (_mm256_load_ps (position + first), part)));
            }
            continue;
        }
        for (int first = 0; first < numSamples; first += 8)
        {
            const auto count = std::min (8, numSamples - first);
            const auto d = _mm256_load_ps (position + first);
            auto steady = steadyPass;
            if (! steady)
            {
                const auto parts = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (d));
                // Copies the first lane's whole part into all eight, within each half here and
                // across the halves on the next line. The block is steady if every lane equals it.
                const auto lo = _mm256_permute_ps (parts, 0);
                steady = _mm256_movemask_ps (_mm256_cmp_ps (parts, _mm256_permute2f128_ps (lo, lo, 0), _CMP_EQ_OQ)) == 0xff;
                // A line that is not steady over the pass may have a different whole part in each
                // block, so the value from the first sample no longer holds.
                whole = (int) position[first];
            }
            // The index is masked before `first` is added, so it can pass the end of the ring. In
            // a ring of 8192 with a masked start of 8180, the block at 8 begins at 8188 and
            // straddles the end, so it takes the slow way; the block at 16 begins at 8196 and
            // reads from 4.
            const auto at = ((lineWrite - 3 - whole) & lineMask) + first;   // the block's first read, unwrapped
            const float* from = nullptr;
            if (steady && at + count <= size)
                from = l + at;
            else if (steady && at >= size)
                from = l + at - size;
            if (from != nullptr)
            {
                const auto x3 = _mm256_loadu_ps (from), x2 = _mm256_loadu_ps (from + 1);
                const auto x1 = _mm256_loadu_ps (from + 2), x0 = _mm256_loadu_ps (from + 3);
                _mm256_store_ps (out + first, catmullRomEight (x0, x1, x2, x3, _mm256_sub_ps (d, _mm256_set1_ps ((float) whole))));
                continue;
            }
            if (count == 8)
            {
                // The whole part steps once inside the block (the glide and LFO move it by far less than
                // a sample in eight): each side of the step reads its own run, and the lanes take theirs.
                const auto parts = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (d));
                const auto firstPart = (int) position[first], lastPart = (int) position[first + 7];
                // The positions may be rising or falling, so the two whole parts are sorted first.
                // The condition below then checks that they are neighbours, that every lane has
                // one of them and that neither run crosses the end of the ring.
                const auto low = std::min (firstPart, lastPart), high = std::max (firstPart, lastPart);
                const auto atLow = ((lineWrite - 3 - low) & lineMask) + first, atHigh = ((lineWrite - 3 - high) & lineMask) + first;
                const auto lowParts = _mm256_cmp_ps (parts, _mm256_set1_ps ((float) low), _CMP_EQ_OQ);
                const auto highParts = _mm256_cmp_ps (parts, _mm256_set1_ps ((float) high), _CMP_EQ_OQ);
                if (high - low == 1 && atLow + 8 <= size && atHigh + 8 <= size
                    && _mm256_movemask_ps (_mm256_or_ps (lowParts, highParts)) == 0xff)
                {
                    const auto* x = l + atLow;
                    const auto* y = l + atHigh;
                    const auto fromLow = catmullRomEight (_mm256_loadu_ps (x + 3), _mm256_loadu_ps (x + 2), _mm256_loadu_ps (x + 1),
                                                          _mm256_loadu_ps (x), _mm256_sub_ps (d, _mm256_set1_ps ((float) low)));
                    const auto fromHigh = catmullRomEight (_mm256_loadu_ps (y + 3), _mm256_loadu_ps (y + 2), _mm256_loadu_ps (y + 1),
                                                           _mm256_loadu_ps (y), _mm256_sub_ps (d, _mm256_set1_ps ((float) high)));
                    // Both results are worked out for all eight lanes, but in each lane only the
                    // one made with its own whole part is right. The comparison mask picks it.
                    _mm256_store_ps (out + first, _mm256_blendv_ps (fromHigh, fromLow, lowParts));
                    continue;
                }
            }
            // What remains are blocks that straddle the ring's end, or whose whole part steps in a
            // way the cases above do not cover. Masking the index of each sample handles them all.
            for (int k = first; k < first + count; ++k)
            {
                const auto m = (int) position[k];
                const auto* x = l + ((lineWrite + k - 3 - m) & lineMask);   // ages m + 3 down to m
                out[k] = DelayLine::catmullRom (x[3], x[2], x[1], x[0], position[k] - (float) m);
            }
        }
    }

    // Each damping state depends on the one before it, so this step cannot run along time like the
    // interpolation. All eight lines advance together instead, one sample after another.
    auto damping = _mm256_loadu_ps (dampingStates.data());
    const auto gain = loadFours (gains.data());
    const auto coefficient = _mm256_set1_ps (dampingCoeff);
    for (int first = 0; first < numSamples; first += 8)
    {
        const auto count = std::min (8, numSamples - first);
        __m256 y[8];
        for (size_t i = 0; i < numLines; ++i)
            y[i] = _mm256_load_ps (interpolated[i].data() + first);
        transposeEight (y);
        // A whole eight without a test at each step. (A lambda would not take this function's target.)
        if (count == 8)
            for (int k = 0; k < 8; ++k)
            {
                // y[k] is first the undamped read of sample k across the lines and is then
                // replaced by its damped and scaled output, so no second block is needed.
                damping = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (damping, y[k]), coefficient), y[k]);
                y[k] = _mm256_mul_ps (damping, gain);
            }
        else
            for (int k = 0; k < count; ++k)
            {
                damping = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (damping, y[k]), coefficient), y[k]);
                y[k] = _mm256_mul_ps (damping, gain);
            }
        // Back to one row per line, the layout in which the write-back and the final mix run along
        // time.
        transposeEight (y);
        for (size_t i = 0; i < numLines; ++i)
            _mm256_storeu_ps (rows[i].data() + first, y[i]);
    }
    _mm256_storeu_ps (dampingStates.data(), damping);
}

// The sample-by-sample form for eight lines, used when the pass may read what it writes or when
// the baseline loops are asked for. Unlike readRowsAvx it lets each sample be written back before
// the next is read.
__attribute__ ((target ("avx"))) void FdnReverb::readLinesAvx (const std::array<LineFrame, pass>& delays, int numSamples, bool writeEach,
                                                               const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                                                               std::array<LineFrame, pass>& outs) noexcept
{
    auto damping = _mm256_loadu_ps (dampingStates.data());
    const auto gain = loadFours (gains.data());
    const auto coefficient = _mm256_set1_ps (dampingCoeff), half = _mm256_set1_ps (0.5f);
    const auto mask = _mm_set1_epi32 (lineMask);
    for (int s = 0; s < numSamples; ++s)
    {
        const auto d = _mm256_loadu_ps (delays[(size_t) s].data());
        const auto n = _mm256_cvttps_epi32 (d);
        const auto f = _mm256_sub_ps (d, _mm256_cvtepi32_ps (n));
        // AVX alone has no eight-lane integer subtraction, so the start indices are worked out in
        // two halves of four.
        const auto base = _mm_set1_epi32 (lineWrite + s - 3);
        alignas (16) int start[8];
        _mm_store_si128 ((__m128i*) start, _mm_and_si128 (_mm_sub_epi32 (base, _mm256_castsi256_si128 (n)), mask));
        _mm_store_si128 ((__m128i*) (start + 4), _mm_and_si128 (_mm_sub_epi32 (base, _mm256_extractf128_si256 (n, 1)), mask));
        __m128 r[8];
        for (size_t i = 0; i < numLines; ++i)
            r[i] = _mm_loadu_ps (line (i) + start[i]);
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);
        _MM_TRANSPOSE4_PS (r[4], r[5], r[6], r[7]);
        const auto x3 = _mm256_insertf128_ps (_mm256_castps128_ps256 (r[0]), r[4], 1);
        const auto x2 = _mm256_insertf128_ps (_mm256_castps128_ps256 (r[1]), r[5], 1);
        const auto x1 = _mm256_insertf128_ps (_mm256_castps128_ps256 (r[2]), r[6], 1);
        const auto x0 = _mm256_insertf128_ps (_mm256_castps128_ps256 (r[3]), r[7], 1);
        const auto c1 = _mm256_mul_ps (half, _mm256_sub_ps (x2, x0));
        const auto c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (x0, _mm256_mul_ps (_mm256_set1_ps (2.5f), x1)), _mm256_mul_ps (_mm256_set1_ps (2.0f), x2)),
                                       _mm256_mul_ps (half, x3));
        const auto c3 = _mm256_add_ps (_mm256_mul_ps (half, _mm256_sub_ps (x3, x0)), _mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (x1, x2)));
        const auto y = _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, f), c2), f), c1), f), x1);
        damping = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (damping, y), coefficient), y);
        _mm256_storeu_ps (outs[(size_t) s].data(), _mm256_mul_ps (damping, gain));
        if (writeEach)
            writeSample (s, outs[(size_t) s], dL[(size_t) s], dR[(size_t) s]);
    }
    _mm256_storeu_ps (dampingStates.data(), damping);
}
#endif

void FdnReverb::readFrames (const std::array<LineFrame, pass>& delays, int numSamples, bool readsFirst,
                            const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                            std::array<std::array<float, pass>, numLines>& rows) noexcept
{
    // The transpose below reads whole fours of samples.
    const auto fours = (numSamples + 3) / 4 * 4;
    // The readers work frame by frame, while the code after them wants a row per line, so this
    // array is turned round below. With 30 samples the transposes cover 32 frames, and the two
    // surplus ones are zeroed first so that nothing undefined is read.
    std::array<LineFrame, pass> outs;
    for (int k = numSamples; k < fours; ++k)
        DelayLine::zeroRun (outs[(size_t) k].data(), numLines);
#if JV_FDN_AVX
    if (avx)
        readLinesAvx (delays, numSamples, ! readsFirst, dL, dR, outs);
    else
#endif
        readLines (delays, numSamples, ! readsFirst, dL, dR, outs);

#if defined(__SSE2__)
    // Each 4 x 4 block holds four samples of four lines. The surplus samples of the last block
    // land past numSamples in the rows, where the mix does not look.
    for (size_t s = 0; s < (size_t) fours; s += 4)
        for (size_t first = 0; first < numLines; first += 4)
        {
            auto r0 = _mm_loadu_ps (outs[s].data() + first), r1 = _mm_loadu_ps (outs[s + 1].data() + first);
            auto r2 = _mm_loadu_ps (outs[s + 2].data() + first), r3 = _mm_loadu_ps (outs[s + 3].data() + first);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (rows[first].data() + s, r0);
            _mm_storeu_ps (rows[first + 1].data() + s, r1);
            _mm_storeu_ps (rows[first + 2].data() + s, r2);
            _mm_storeu_ps (rows[first + 3].data() + s, r3);
        }
#else
    for (size_t i = 0; i < numLines; ++i)
        for (size_t s = 0; s < (size_t) numSamples; ++s)
            rows[i][s] = outs[s][i];
#endif
}

void FdnReverb::writeSample (int s, const LineFrame& o, float dL, float dR) noexcept
{
    float sum = 0.0f;
    for (auto v : o)
        sum += v;
    const auto reflection = 0.25f * sum;   // Householder: I - (2/8) * ones
    const auto size = lineMask + 1;
    const auto at = (lineWrite + s) & lineMask;
    for (size_t i = 0; i < numLines; ++i)
    {
        auto* l = line (i);
        l[at] = o[i] - reflection + (i < 4 ? dL : dR);
        // Keeps the copies past the end equal to the first three samples, as the four-sample loads
        // require.
        if (at < 3)
            l[size + at] = l[at];
    }
}

// Gives both reverbs what separate calls of process would, but runs their four input filters in
// the lanes of one register. The two may have different lengths, and the shorter one simply stops
// taking part. They must be two distinct objects, since each one's filter state is held in lanes
// of its own during a pass.
void FdnReverb::processPair (FdnReverb& a, const float* aInLeft, const float* aInRight, float* aOutLeft, float* aOutRight, int aSamples,
                             FdnReverb& b, const float* bInLeft, const float* bInRight, float* bOutLeft, float* bOutRight, int bSamples) noexcept
{
#if defined(__SSE2__)
    for (int start = 0; start < std::max (aSamples, bSamples); start += pass)
    {
        // A reverb that has already ended gets a count of 0 here, never a negative one.
        const auto na = std::clamp (aSamples - start, 0, pass), nb = std::clamp (bSamples - start, 0, pass);
        const auto both = std::min (na, nb), either = std::max (na, nb);
        // Both input low cuts at once, one channel to a lane: a left, a right, b left, b right.
        const float* in[4] = { aInLeft + start, aInRight + start, bInLeft + start, bInRight + start };
        const int lengths[4] = { na, na, nb, nb };
        std::array<std::array<float, pass>, 4> cut;
        // The order of the filters must match that of the pointers in `in` and the rows of `cut`,
        // because a lane index stands for the same channel in all three.
        BiquadLanes lanes ({ &a.lowCut[0], &a.lowCut[1], &b.lowCut[0], &b.lowCut[1] });
        // An exponent of all ones marks infinities and NaN alike, so one integer comparison finds
        // both, and the mask then clears those lanes to +0.
        const auto exponent = _mm_set1_epi32 (0x7f800000);
        auto finite = [&] (__m128 x) noexcept
        {
            // Not finite reads as 0.
            return _mm_andnot_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_castps_si128 (x), exponent), exponent)), x);
        };
        const float zeros[4] {};
        int s = 0;
        for (; s + 4 <= both; s += 4)
        {
            // After the transpose each register holds one moment of all four channels. The filters
            // are recursive, so the four steps have to run in order of time; the second transpose
            // turns the results back into channels.
            auto r0 = _mm_loadu_ps (in[0] + s), r1 = _mm_loadu_ps (in[1] + s), r2 = _mm_loadu_ps (in[2] + s), r3 = _mm_loadu_ps (in[3] + s);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            r0 = lanes.step (finite (r0));
            r1 = lanes.step (finite (r1));
            r2 = lanes.step (finite (r2));
            r3 = lanes.step (finite (r3));
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (cut[0].data() + s, r0);
            _mm_storeu_ps (cut[1].data() + s, r1);
            _mm_storeu_ps (cut[2].data() + s, r2);
            _mm_storeu_ps (cut[3].data() + s, r3);
        }
        // One reverb on past the other's end, four at a time, the other's lanes kept as they are.
        const auto aOnly = na >= nb;
        // Lanes with all bits set advance, while the others keep the filter state they had at the
        // end of their own input.
        const auto live = aOnly ? _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0)) : _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));
        // This loop may start only when the shorter input is used up exactly. With lengths 6 and
        // 12 the first loop stops at 4, so this one is skipped and the last loop does the
        // remaining eight samples; with 8 and 32 it takes over at 8.
        for (; s + 4 <= either && s >= both; s += 4)
        {
            // The ended channels read from a few zeros, so nothing is loaded beyond their buffers.
            const float* from[4] = { aOnly ? in[0] + s : zeros, aOnly ? in[1] + s : zeros, aOnly ? zeros : in[2] + s, aOnly ? zeros : in[3] + s };
            auto r0 = _mm_loadu_ps (from[0]), r1 = _mm_loadu_ps (from[1]), r2 = _mm_loadu_ps (from[2]), r3 = _mm_loadu_ps (from[3]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            r0 = lanes.stepWhere (finite (r0), live);
            r1 = lanes.stepWhere (finite (r1), live);
            r2 = lanes.stepWhere (finite (r2), live);
            r3 = lanes.stepWhere (finite (r3), live);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (cut[0].data() + s, r0);
            _mm_storeu_ps (cut[1].data() + s, r1);
            _mm_storeu_ps (cut[2].data() + s, r2);
            _mm_storeu_ps (cut[3].data() + s, r3);
        }
        // Finishes the rest one sample at a time, deciding for each channel whether it still has
        // input. Its masks are built from raw bits, since they are patterns and not numbers.
        for (; s < either; ++s)
        {
            alignas (16) float x[4], live[4], y[4];
            for (size_t c = 0; c < 4; ++c)
            {
                const auto on = s < lengths[c];
                x[c] = on ? in[c][s] : 0.0f;
                std::uint32_t bits = on ? 0xffffffffu : 0u;
                std::memcpy (live + c, &bits, sizeof bits);
            }
            const auto v = finite (_mm_load_ps (x));
            _mm_store_ps (y, s < both ? lanes.step (v) : lanes.stepWhere (v, _mm_load_ps (live)));
            for (size_t c = 0; c < 4; ++c)
                cut[c][(size_t) s] = y[c];
        }
        // The next turn builds its lanes from the filters again, so the state reached in this pass
        // has to return to them here.
        lanes.store();
        // A reverb without samples in this pass is left out entirely, so its LFOs and rings stand
        // just where its own last sample left them.
        if (na > 0)
            a.renderPass (cut[0], cut[1], aOutLeft + start, aOutRight + start, na);
        if (nb > 0)
            b.renderPass (cut[2], cut[3], bOutLeft + start, bOutRight + start, nb);
    }
#else
    a.process (aInLeft, aInRight, aOutLeft, aOutRight, aSamples);
    b.process (bInLeft, bInRight, bOutLeft, bOutRight, bSamples);
#endif
}

void FdnReverb::processPass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    std::array<float, pass> cutL, cutR;
    for (int s = 0; s < numSamples; ++s)
    {
        // The check comes before the filter because a single NaN would stay in the recursive
        // filter and then circulate through the lines until the next reset.
        cutL[(size_t) s] = lowCut[0].processSample (finiteOrZero (inLeft[s]));
        cutR[(size_t) s] = lowCut[1].processSample (finiteOrZero (inRight[s]));
    }
    renderPass (cutL, cutR, outLeft, outRight, numSamples);
}

void FdnReverb::renderPass (const std::array<float, pass>& cutL, const std::array<float, pass>& cutR, float* outLeft, float* outRight,
                            int numSamples) noexcept
{
#if JV_FDN_AVX
    // The baseline loops are the reference the faster forms are compared with, so they take the
    // plain call below even on a processor with AVX.
    if (avx && ! baselineLoops)
        return renderPassAvx (cutL, cutR, outLeft, outRight, numSamples);
#endif
    renderPassWith (cutL, cutR, outLeft, outRight, numSamples, false);
}

#if JV_FDN_AVX
// The same operations: the compiler's own loops over the pass just run eight samples to a register.
__attribute__ ((target ("avx"))) void FdnReverb::renderPassAvx (const std::array<float, pass>& cutL, const std::array<float, pass>& cutR,
                                                                float* outLeft, float* outRight, int numSamples) noexcept
{
    // The input was stored four samples at a time just now, and the loops load eight: taken as it was
    // stored and stored whole again, it need not wait for the stores to land.
    alignas (32) std::array<float, pass> l, r;
    // Rounds up to whole eights, so the last turn may copy a few values past numSamples. They are
    // not used later, but they must lie within the arrays, which asks for a pass length divisible
    // by eight.
    for (int s = 0; s < numSamples; s += 8)
    {
        _mm256_store_ps (l.data() + s, loadFours (cutL.data() + s));
        _mm256_store_ps (r.data() + s, loadFours (cutR.data() + s));
    }
    renderPassWith (l, r, outLeft, outRight, numSamples, true);
}

__attribute__ ((target ("avx"))) void FdnReverb::writeBackAvx (const std::array<std::array<float, pass>, numLines>& rows,
                                                               const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                                                               int numSamples) noexcept
{
    // Requires a count in whole eights and a stretch that does not wrap: the stores go straight to
    // line (i) + at + s without a mask. renderPassWith checks both before it calls.
    const auto at = lineWrite;
    for (int s = 0; s < numSamples; s += 8)
    {
        __m256 o[numLines];
        // The sum starts at +0 and adds the lines from 0 to 7, as writeSample does. Another order
        // could change the last bit and with it the whole tail.
        auto sum = _mm256_setzero_ps();
        for (size_t i = 0; i < numLines; ++i)
        {
            o[i] = _mm256_load_ps (rows[i].data() + s);
            sum = _mm256_add_ps (sum, o[i]);
        }
        const auto reflection = _mm256_mul_ps (sum, _mm256_set1_ps (0.25f));
        const auto left = _mm256_loadu_ps (dL.data() + s), right = _mm256_loadu_ps (dR.data() + s);
        for (size_t i = 0; i < numLines; ++i)
            _mm256_storeu_ps (line (i) + at + s, _mm256_add_ps (_mm256_sub_ps (o[i], reflection), i < 4 ? left : right));
    }
    // Without a wrap, the front of the ring is touched only when the pass starts within its first
    // three samples. Copying all three again does no harm if fewer were written.
    if (at < 3)
        for (size_t i = 0; i < numLines; ++i)
            for (int k = 0; k < 3; ++k)
                line (i)[lineMask + 1 + k] = line (i)[k];
}

__attribute__ ((target ("avx"))) void FdnReverb::mixAvx (const std::array<std::array<float, pass>, numLines>& rows,
                                                         const std::array<std::array<float, pass>, 6>& taps, bool anyEarly, float width,
                                                         float* outLeft, float* outRight, int numSamples) noexcept
{
    // 0.35 serves twice: as the level of the lines in the output and as the share of each early
    // tap that crosses to the other side.
    const auto gain = _mm256_set1_ps (0.35f), half = _mm256_set1_ps (0.5f), spread = _mm256_set1_ps (width);
    for (int i = 0; i < numSamples; i += 8)
    {
        __m256 o[numLines];
        for (size_t k = 0; k < numLines; ++k)
            o[k] = _mm256_load_ps (rows[k].data() + i);
        auto wetL = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (_mm256_sub_ps (o[0], o[1]), o[2]), o[3]), o[4]), o[5]), o[6]);
        wetL = _mm256_mul_ps (gain, _mm256_sub_ps (wetL, o[7]));
        auto wetR = _mm256_sub_ps (_mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (_mm256_sub_ps (_mm256_add_ps (o[0], o[1]), o[2]), o[3]), o[4]), o[5]), o[6]);
        wetR = _mm256_mul_ps (gain, _mm256_add_ps (wetR, o[7]));
        const auto mid = _mm256_mul_ps (_mm256_add_ps (wetL, wetR), half);
        const auto side = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (wetL, wetR), half), spread);
        if (! anyEarly)
        {
            // Adding +0 looks idle but turns a -0 into +0, as adding six silent taps would.
            // Without it the output could differ in the sign of a zero from a mix that has the
            // taps.
            _mm256_storeu_ps (outLeft + i, _mm256_add_ps (_mm256_add_ps (mid, side), _mm256_setzero_ps()));
            _mm256_storeu_ps (outRight + i, _mm256_add_ps (_mm256_sub_ps (mid, side), _mm256_setzero_ps()));
            continue;
        }
        __m256 t[6];
        for (size_t k = 0; k < taps.size(); ++k)
            t[k] = _mm256_loadu_ps (taps[k].data() + i);
        // Taps 0, 2 and 4 sound at full level on the left and at 0.35 on the right, the odd ones
        // the other way round, so the early echoes alternate between the sides.
        auto l = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (mid, side), t[0]), _mm256_mul_ps (gain, t[1]));
        l = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (l, t[2]), _mm256_mul_ps (gain, t[3])), t[4]);
        _mm256_storeu_ps (outLeft + i, _mm256_add_ps (l, _mm256_mul_ps (gain, t[5])));
        auto r = _mm256_add_ps (_mm256_add_ps (_mm256_sub_ps (mid, side), _mm256_mul_ps (gain, t[0])), t[1]);
        r = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (r, _mm256_mul_ps (gain, t[2])), t[3]), _mm256_mul_ps (gain, t[4]));
        _mm256_storeu_ps (outRight + i, _mm256_add_ps (r, t[5]));
    }
}
#endif

// The whole network for one pass, after the low cut. It prepares taps and diffused input, gets the
// read positions, reads the lines, writes the feedback and mixes the output. `wide` tells that the
// caller was compiled for AVX, which opens the eight-lane write-back and mix; it does not change
// the samples.
JV_FDN_INLINE void FdnReverb::renderPassWith (const std::array<float, pass>& cutL, const std::array<float, pass>& cutR,
                                                                       float* outLeft, float* outRight, int numSamples, bool wide) noexcept
{
    const auto early = clamp01 (settings.early);
    const auto width = clamp01 (settings.width);
    const auto& rates = lfoSteps;

    // Gathers every bit of the input, so it stays zero only if all samples are exactly +0. A -0
    // counts as sound, because the states could then pick up a negative zero.
    std::uint32_t anyBits = 0;
    for (int s = 0; s < numSamples; ++s)
        anyBits |= bitsOf (cutL[(size_t) s]) | bitsOf (cutR[(size_t) s]);

    // Silence into silence: every ring and state holds +0, which +0 in keeps and which renders +0
    // out, so only the LFOs and the length glides move (the rings' write positions do not matter
    // while they hold nothing).
    if (quiet && anyBits == 0)
    {
        float unused = 0.0f;
        advance (rates, numSamples, nullptr, unused, unused);
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);
        return;
    }
    // Of these methods only reset sets it again, so a tail that has faded keeps running through
    // the full network.
    quiet = false;

    // The input side: early taps and diffusion, which the lines never feed back into.
    // Only the pass's own samples of these are filled and read.
    std::array<std::array<float, pass>, 6> taps;
    std::array<float, pass> diffusedL, diffusedR;
    const auto anyEarly = early > 0.0f;   // without taps the mix below adds +0 for them
    auto diffuse = [] (DelayLine& line, int delay, float x) noexcept
    {
        // An allpass: it smears a click into a series of echoes while passing all frequencies at
        // equal strength. The read must come before the push. An input of 1 into an empty ring
        // leaves as -0.62 at once, and when the stored 1 comes round it adds 1 - 0.62 * 0.62,
        // about 0.616.
        const auto r = line.read (delay + 1);
        const auto v = x + diffusion * r;
        line.push (v);
        return r - diffusion * v;
    };
    // Whole runs when every tap and allpass reaches back past the pass (and not round to it), else
    // sample by sample; the samples are the same.
    const auto earlyRuns = *std::max_element (earlyAges.begin(), earlyAges.end()) <= earlyLine.size() - numSamples;
    // The first test makes sure that no read needs a sample pushed in this pass, the second that
    // none of the old samples is overwritten before it is read. At 48 kHz with 32 samples that is
    // 226 >= 32 and 629 <= 1024 - 32. One ring's size stands for all four, which prepare makes
    // alike.
    const auto diffuserRuns = *std::min_element (diffuserDelays.begin(), diffuserDelays.end()) + 1 >= numSamples
                           && *std::max_element (diffuserDelays.begin(), diffuserDelays.end()) + 1 <= diffusers[0].size() - numSamples;
    earlyLine.prefetchPushes (numSamples, numSamples);
    if (earlyRuns)
    {
        std::array<float, pass> mid;
        // When the ring has no unbroken stretch for the pass, nextRun gives null; the samples then
        // go to mid first and endPush takes them from there.
        auto* to = earlyLine.nextRun (numSamples);
        auto* out = to != nullptr ? to : mid.data();
        for (int s = 0; s < numSamples; ++s)
            out[s] = (cutL[(size_t) s] + cutR[(size_t) s]) * 0.5f;
        earlyLine.endPush (to, mid.data(), numSamples);
        if (early > 0.0f)
            for (size_t k = 0; k < taps.size(); ++k)
            {
                auto& t = taps[k];
                // Straight from the ring unless the run wraps.
                const auto* from = earlyLine.run (numSamples + earlyAges[k], numSamples);
                // The whole pass has been pushed by now, so the first sample's tap lies numSamples
                // further back than its age alone. With 32 samples and an age of 408 the run
                // begins 440 back, the same spot that read (409) finds right after the first push
                // in the loop below.
                if (from == nullptr)
                {
                    earlyLine.readRun (numSamples + earlyAges[k], t.data(), numSamples);
                    from = t.data();
                }
                for (int s = 0; s < numSamples; ++s)
                    t[(size_t) s] = from[s] * earlyGains[k] * early;
            }
    }
    if (diffuserRuns)
    {
        // Runs one allpass over the whole pass and leaves its output in x, so the next diffuser of
        // the channel can take it as input.
        auto diffuseRun = [numSamples] (DelayLine& line, int delay, std::array<float, pass>& x) noexcept
        {
            std::array<float, pass> r, v;
            const auto* from = line.run (delay + 1, numSamples);
            if (from == nullptr)
            {
                line.readRun (delay + 1, r.data(), numSamples);
                from = r.data();
            }
            // The writes land past every read of the run.
            auto* to = line.nextRun (numSamples);
            auto* out = to != nullptr ? to : v.data();
            for (int s = 0; s < numSamples; ++s)
            {
                const auto read = from[s];
                const auto pushed = x[(size_t) s] + diffusion * read;
                out[s] = pushed;
                x[(size_t) s] = read - diffusion * pushed;
            }
            line.endPush (to, v.data(), numSamples);
        };
        diffusedL = cutL;
        diffusedR = cutR;
        // The two diffusers of a channel are in series, so the first must finish the pass before
        // the second starts. Left and right are independent of each other.
        diffuseRun (diffusers[0], diffuserDelays[0], diffusedL);
        diffuseRun (diffusers[1], diffuserDelays[1], diffusedL);
        diffuseRun (diffusers[2], diffuserDelays[2], diffusedR);
        diffuseRun (diffusers[3], diffuserDelays[3], diffusedR);
        for (int s = 0; s < numSamples; ++s)
        {
            diffusedL[(size_t) s] *= 0.6f;
            diffusedR[(size_t) s] *= 0.6f;
        }
    }
    // Does only the part that could not run as a whole. Repeating the other part would push the
    // same input into its rings twice.
    if (! earlyRuns || ! diffuserRuns)
        for (int s = 0; s < numSamples; ++s)
        {
            const auto xL = cutL[(size_t) s];
            const auto xR = cutR[(size_t) s];
            if (! earlyRuns)
            {
                // Pushed before the taps are read, because their ages count from this sample.
                earlyLine.push ((xL + xR) * 0.5f);
                for (size_t k = 0; k < taps.size() && early > 0.0f; ++k)
                    taps[k][(size_t) s] = earlyLine.read (earlyAges[k] + 1) * earlyGains[k] * early;   // age 0 is the sample just pushed
            }
            if (! diffuserRuns)
            {
                diffusedL[(size_t) s] = 0.6f * diffuse (diffusers[1], diffuserDelays[1], diffuse (diffusers[0], diffuserDelays[0], xL));
                diffusedR[(size_t) s] = 0.6f * diffuse (diffusers[3], diffuserDelays[3], diffuse (diffusers[2], diffuserDelays[2], xR));
            }
        }

    // The modulated read positions of the whole pass.
    std::array<LineFrame, pass> delays;
    // The starting values sit at the opposite ends, the largest index for nearest and zero for
    // furthest, so that real positions replace them.
    auto nearest = (float) lineMask, furthest = 0.0f;
    LineFrame lineNearest, lineFurthest;
#if JV_FDN_AVX
    if (avx)
        advanceAvx (rates, numSamples, delays, nearest, furthest, lineNearest, lineFurthest);
    else
#endif
        advance (rates, numSamples, &delays, nearest, furthest);

    // The whole pass is read first when no read reaches a sample the pass writes; else sample by sample.
    const auto size = lineMask + 1;
    // The first half keeps the last sample's read behind the first write of the pass. The second
    // keeps the oldest of the four neighbours, three beyond the furthest position, from being
    // overwritten. A ring of 8192 and 32 samples allow positions from 32 up to 8157.
    const auto readsFirst = (int) nearest >= numSamples && (int) furthest + 3 <= size - numSamples;
    // From here on sample after sample side by side: each line's outputs in a row of their own.
    alignas (32) std::array<std::array<float, pass>, numLines> rows;
#if JV_FDN_AVX
    if (avx && readsFirst && ! baselineLoops)
        readRowsAvx (delays, lineNearest, lineFurthest, numSamples, rows);
    else
#endif
        readFrames (delays, numSamples, readsFirst, diffusedL, diffusedR, rows);

    // The AVX form's pass is mostly whole eights that do not wrap.
    const auto eights = wide && numSamples % 8 == 0;
    (void) eights;
#if JV_FDN_AVX
    if (eights && readsFirst && lineWrite + numSamples <= size)
        writeBackAvx (rows, diffusedL, diffusedR, numSamples);
    else
#endif
    if (readsFirst)
    {
        // Only passes that were read first are written here; the others already went back into the
        // rings sample by sample inside readFrames. The reflection is summed line by line along
        // time, but for each sample the order of additions is that of writeSample.
        std::array<float, pass> reflection;
        std::fill (reflection.begin(), reflection.end(), 0.0f);
        for (size_t i = 0; i < numLines; ++i)
            for (int s = 0; s < numSamples; ++s)
                reflection[(size_t) s] += rows[i][(size_t) s];
        for (int s = 0; s < numSamples; ++s)
            reflection[(size_t) s] *= 0.25f;   // Householder: I - (2/8) * ones

        const auto at = lineWrite;
        // Splits the write at the end of the ring. At position 8180 of 8192 a pass of 32 puts 12
        // samples before the end and 20 from the start.
        const auto beforeWrap = std::min (numSamples, size - at);
        const auto writesFront = at < 3 || beforeWrap < numSamples;   // the samples copied past the end
        for (size_t i = 0; i < numLines; ++i)
        {
            auto* l = line (i);
            const auto& o = rows[i];
            const auto& d = i < 4 ? diffusedL : diffusedR;
            for (int s = 0; s < beforeWrap; ++s)
                l[at + s] = o[(size_t) s] - reflection[(size_t) s] + d[(size_t) s];
            for (int s = beforeWrap; s < numSamples; ++s)
                l[s - beforeWrap] = o[(size_t) s] - reflection[(size_t) s] + d[(size_t) s];
            // All three copies are renewed even if the pass wrote only one of the originals; the
            // others are copied again unchanged.
            if (writesFront)
                for (int k = 0; k < 3; ++k)
                    l[size + k] = l[k];
        }
    }
    // Moved only after every read and write, since they all count from the old position.
    lineWrite = (lineWrite + numSamples) & lineMask;

#if JV_FDN_AVX
    if (eights)
        return mixAvx (rows, taps, anyEarly, width, outLeft, outRight, numSamples);
#endif
    const auto& o = rows;
    const auto& t = taps;
    int i = 0;
#if defined(__SSE2__)
    // Four samples at a time, in whole stores, with the arithmetic of the loop below.
    {
        auto at = [] (const std::array<float, pass>& row, int k) noexcept { return _mm_loadu_ps (row.data() + k); };
        const auto gain = _mm_set1_ps (0.35f), half = _mm_set1_ps (0.5f), spread = _mm_set1_ps (width);
        // Takes the whole fours and leaves i where it stopped, so the loop at the end finishes up
        // to three samples, or all of them in a build without SSE2.
        for (; i + 4 <= numSamples; i += 4)
        {
            auto wetL = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (at (o[0], i), at (o[1], i)), at (o[2], i)), at (o[3], i)), at (o[4], i)), at (o[5], i)), at (o[6], i));
            wetL = _mm_mul_ps (gain, _mm_sub_ps (wetL, at (o[7], i)));
            auto wetR = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_add_ps (at (o[0], i), at (o[1], i)), at (o[2], i)), at (o[3], i)), at (o[4], i)), at (o[5], i)), at (o[6], i));
            wetR = _mm_mul_ps (gain, _mm_add_ps (wetR, at (o[7], i)));
            const auto mid = _mm_mul_ps (_mm_add_ps (wetL, wetR), half);
            const auto side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (wetL, wetR), half), spread);
            if (! anyEarly)
            {
                // Six +0 taps added in turn come to one +0 added.
                _mm_storeu_ps (outLeft + i, _mm_add_ps (_mm_add_ps (mid, side), _mm_setzero_ps()));
                _mm_storeu_ps (outRight + i, _mm_add_ps (_mm_sub_ps (mid, side), _mm_setzero_ps()));
                continue;
            }
            auto l = _mm_add_ps (_mm_add_ps (_mm_add_ps (mid, side), at (t[0], i)), _mm_mul_ps (gain, at (t[1], i)));
            l = _mm_add_ps (_mm_add_ps (_mm_add_ps (l, at (t[2], i)), _mm_mul_ps (gain, at (t[3], i))), at (t[4], i));
            _mm_storeu_ps (outLeft + i, _mm_add_ps (l, _mm_mul_ps (gain, at (t[5], i))));
            auto r = _mm_add_ps (_mm_add_ps (_mm_sub_ps (mid, side), _mm_mul_ps (gain, at (t[0], i))), at (t[1], i));
            r = _mm_add_ps (_mm_add_ps (_mm_add_ps (r, _mm_mul_ps (gain, at (t[2], i))), at (t[3], i)), _mm_mul_ps (gain, at (t[4], i)));
            _mm_storeu_ps (outRight + i, _mm_add_ps (r, at (t[5], i)));
        }
    }
#endif
    for (; i < numSamples; ++i)
    {
        const auto s = (size_t) i;
        const auto wetL = 0.35f * (o[0][s] - o[1][s] + o[2][s] + o[3][s] - o[4][s] + o[5][s] - o[6][s] - o[7][s]);
        const auto wetR = 0.35f * (o[0][s] + o[1][s] - o[2][s] + o[3][s] + o[4][s] - o[5][s] - o[6][s] + o[7][s]);
        // Width scales only the difference between the sides. With 0.8 left and 0.2 right, mid is
        // 0.5 and side 0.3; a width of 0.5 halves the side and gives 0.65 and 0.35, while 0 makes
        // both 0.5.
        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * width;
        if (! anyEarly)
        {
            outLeft[i] = mid + side + 0.0f;
            outRight[i] = mid - side + 0.0f;
            continue;
        }
        outLeft[i] = mid + side + t[0][s] + 0.35f * t[1][s] + t[2][s] + 0.35f * t[3][s] + t[4][s] + 0.35f * t[5][s];
        outRight[i] = mid - side + 0.35f * t[0][s] + t[1][s] + 0.35f * t[2][s] + t[3][s] + 0.35f * t[4][s] + t[5][s];
    }
}
} // namespace jv
