/*
 * Applies a chorus, flanger, phaser, tremolo or envelope-driven filter to a mono block in place.
 * prepare must come first, since it sizes the delay ring; apply only stores clamped targets, which
 * the audio loops glide towards. process cuts a block into runs, and run works out a run's control
 * values, LFO angles and sines before it touches the audio. A chorus or flanger with no mode
 * change pending takes a shortened loop, and everything else goes sample by sample through one
 * switch. Both ways share the ring, fade, feedback and write position, so successive runs can
 * alternate between them.
 */
#include "JvRackMotion.h"

#include "JvRackFilters.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace jv
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// std::clamp hands a NaN straight back, since both of its comparisons are false, so apply swaps
// bad values out first. An infinite value takes the fallback too, not the nearer limit: an
// infinite rate becomes 1 Hz.
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

// Where a result does not change anywhere in this band around sinNear, it is what std::sin gives:
// the band is thousands of times the error of the two together. Only the rest call std::sin.
constexpr double sinBand = 1.0e-12;

// sin of 0..8 to within 1e-15: reduction by pi/2 and Taylor series to the 17th power.
constexpr double twoOverPi = 0.63661977236758134308, halfPi = 1.5707963267948966192;
// Entry j multiplies r to the power 2j + 3; the Horner loops run from the last entry down and the
// leading r is added at the end.
constexpr double sinTerms[8] = { -1.0 / 6, 1.0 / 120, -1.0 / 5040, 1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800.0,
                                 -1.0 / 1307674368000.0, 1.0 / 355687428096000.0 };
// Entry j multiplies r to the power 2j + 2, with the leading 1 added at the end. Sine and cosine
// both start at entry 7, which lets the vector versions evaluate the two in one loop.
constexpr double cosTerms[9] = { -0.5, 1.0 / 24, -1.0 / 720, 1.0 / 40320, -1.0 / 3628800, 1.0 / 479001600.0,
                                 -1.0 / 87178291200.0, 1.0 / 20922789888000.0, 0.0 };

// Subtracts the nearest multiple of pi/2, which leaves r within about pi/4 of zero, then picks the
// series by quadrant: sine for an even k, cosine for an odd one, negated in quadrants 2 and 3. For
// x = 3, x * twoOverPi is 1.91, so k = 2 and r = -0.1416; the sine series gives -0.1411 and the
// sign flip makes it 0.1411.
double sinNear (double x) noexcept
{
    const auto k = std::nearbyint (x * twoOverPi);
    const auto r = x - k * halfPi;
    const auto r2 = r * r;
    const auto q = (int) k & 3;
    double v;
    if ((q & 1) == 0)
    {
        auto p = sinTerms[7];
        for (int j = 6; j >= 0; --j)
            p = sinTerms[j] + r2 * p;
        v = r + r * r2 * p;
    }
    else
    {
        auto p = cosTerms[7];
        for (int j = 6; j >= 0; --j)
            p = cosTerms[j] + r2 * p;
        v = 1.0 + r2 * p;
    }
    return q >= 2 ? -v : v;
}

/** (float) std::sin (x) for each x of 0..8, and sinNear of each y. */
void sinesOf (const double* x, float* sinX, const double* y, double* nearY, int n) noexcept
{
    // Each x result is rounded to float at both ends of the band. Rounding is monotonic, so if the
    // two agree, the true sine rounds to the same float. The y results get no such check, so
    // whoever uses them has to apply the band itself.
    int i = 0;
#if defined(__SSE2__)
    // Adding 1.5 * 2^52 pushes the fraction out of a double's mantissa, so the sum is rounded to a
    // whole number and its low bits hold k. Subtracting the constant again gives k as a double.
    // Floating-point options that let the compiler cancel the two steps would break this.
    const auto magic = _mm_set1_pd (0x1.8p52);
    auto near2 = [&magic] (__m128d a) {
        const auto t = _mm_add_pd (_mm_mul_pd (a, _mm_set1_pd (twoOverPi)), magic);
        const auto k = _mm_sub_pd (t, magic);
        const auto r = _mm_sub_pd (a, _mm_mul_pd (k, _mm_set1_pd (halfPi)));
        const auto r2 = _mm_mul_pd (r, r);
        auto ps = _mm_set1_pd (sinTerms[7]), pc = _mm_set1_pd (cosTerms[7]);
        for (int j = 6; j >= 0; --j)
        {
            ps = _mm_add_pd (_mm_set1_pd (sinTerms[j]), _mm_mul_pd (r2, ps));
            pc = _mm_add_pd (_mm_set1_pd (cosTerms[j]), _mm_mul_pd (r2, pc));
        }
        const auto vs = _mm_add_pd (r, _mm_mul_pd (_mm_mul_pd (r, r2), ps));
        const auto vc = _mm_add_pd (_mm_set1_pd (1.0), _mm_mul_pd (r2, pc));
        // The quadrant sits in the low bits of t.
        const auto q = _mm_castpd_si128 (t);
        // Zero minus the low bit is all ones for an odd k and all zeros for an even one, a mask
        // that selects vc or vs without a branch.
        const auto odd = _mm_castsi128_pd (_mm_sub_epi64 (_mm_setzero_si128(), _mm_and_si128 (q, _mm_set1_epi64x (1))));
        const auto v = _mm_or_pd (_mm_and_pd (odd, vc), _mm_andnot_pd (odd, vs));
        // Bit 1 of k is set in quadrants 2 and 3. Shifted up by 62 it lands on the double's sign
        // bit, so the xor negates just those lanes.
        const auto negative = _mm_slli_epi64 (_mm_and_si128 (q, _mm_set1_epi64x (2)), 62);
        return _mm_xor_pd (v, _mm_castsi128_pd (negative));
    };
    const auto band = _mm_set1_pd (sinBand);
    for (; i + 2 <= n; i += 2)
    {
        const auto a = _mm_loadu_pd (x + i);
        const auto p = near2 (a);
        const auto low = _mm_cvtpd_ps (_mm_sub_pd (p, band)), high = _mm_cvtpd_ps (_mm_add_pd (p, band));
        // The conversion fills the lower two floats and zeroes the upper two, which would compare
        // equal every time, hence the mask of 3.
        const auto same = _mm_movemask_ps (_mm_cmpeq_ps (low, high)) & 3;
        alignas (16) float l[4];
        _mm_store_ps (l, low);
        sinX[i] = (same & 1) != 0 ? l[0] : (float) std::sin (x[i]);
        sinX[i + 1] = (same & 2) != 0 ? l[1] : (float) std::sin (x[i + 1]);
        _mm_storeu_pd (nearY + i, near2 (_mm_loadu_pd (y + i)));
    }
#endif
    // Takes the last sample of an odd count, or the whole run without SSE2.
    for (; i < n; ++i)
    {
        const auto p = sinNear (x[i]);
        const auto low = (float) (p - sinBand);
        sinX[i] = low == (float) (p + sinBand) ? low : (float) std::sin (x[i]);
        nearY[i] = sinNear (y[i]);
    }
}

#if defined(__SSE2__)
/** sinNear four to a register: the same reduction and series per lane. */
__attribute__ ((target ("avx"))) inline __m256d sinNearFour (__m256d a) noexcept
{
    const auto magic = _mm256_set1_pd (0x1.8p52);
    const auto t = _mm256_add_pd (_mm256_mul_pd (a, _mm256_set1_pd (twoOverPi)), magic);
    const auto k = _mm256_sub_pd (t, magic);
    const auto r = _mm256_sub_pd (a, _mm256_mul_pd (k, _mm256_set1_pd (halfPi)));
    const auto r2 = _mm256_mul_pd (r, r);
    auto ps = _mm256_set1_pd (sinTerms[7]), pc = _mm256_set1_pd (cosTerms[7]);
    for (int j = 6; j >= 0; --j)
    {
        ps = _mm256_add_pd (_mm256_set1_pd (sinTerms[j]), _mm256_mul_pd (r2, ps));
        pc = _mm256_add_pd (_mm256_set1_pd (cosTerms[j]), _mm256_mul_pd (r2, pc));
    }
    const auto vs = _mm256_add_pd (r, _mm256_mul_pd (_mm256_mul_pd (r, r2), ps));
    const auto vc = _mm256_add_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (r2, pc));
    // The quadrant sits in the low bits of t; AVX has no 256-bit integer steps, so two halves.
    const auto q = _mm256_castpd_si256 (t);
    const __m128i halves[2] = { _mm256_castsi256_si128 (q), _mm256_extractf128_si256 (q, 1) };
    __m128i odd[2], negative[2];
    for (int h = 0; h < 2; ++h)
    {
        odd[h] = _mm_sub_epi64 (_mm_setzero_si128(), _mm_and_si128 (halves[h], _mm_set1_epi64x (1)));
        negative[h] = _mm_slli_epi64 (_mm_and_si128 (halves[h], _mm_set1_epi64x (2)), 62);
    }
    const auto isOdd = _mm256_castsi256_pd (_mm256_insertf128_si256 (_mm256_castsi128_si256 (odd[0]), odd[1], 1));
    const auto sign = _mm256_castsi256_pd (_mm256_insertf128_si256 (_mm256_castsi128_si256 (negative[0]), negative[1], 1));
    return _mm256_xor_pd (_mm256_or_pd (_mm256_and_pd (isOdd, vc), _mm256_andnot_pd (isOdd, vs)), sign);
}

/** sinesOf four to a register, with the same band per lane. */
__attribute__ ((target ("avx"))) void sinesOfAvx (const double* x, float* sinX, const double* y, double* nearY, int n) noexcept
{
    const auto band = _mm256_set1_pd (sinBand);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto p = sinNearFour (_mm256_loadu_pd (x + i));
        const auto low = _mm256_cvtpd_ps (_mm256_sub_pd (p, band)), high = _mm256_cvtpd_ps (_mm256_add_pd (p, band));
        const auto same = _mm_movemask_ps (_mm_cmpeq_ps (low, high));
        // Stores all four, then overwrites the lanes whose band straddles a rounding boundary.
        // Very close to a zero of the sine, floats lie so densely that the band spans several of
        // them, so those lanes go to std::sin.
        _mm_storeu_ps (sinX + i, low);
        if (same != 15)
            for (int k = 0; k < 4; ++k)
                if ((same & (1 << k)) == 0)
                    sinX[i + k] = (float) std::sin (x[i + k]);
        _mm256_storeu_pd (nearY + i, sinNearFour (_mm256_loadu_pd (y + i)));
    }
    for (; i < n; ++i)
    {
        const auto p = sinNear (x[i]);
        const auto low = (float) (p - sinBand);
        sinX[i] = low == (float) (p + sinBand) ? low : (float) std::sin (x[i]);
        nearY[i] = sinNear (y[i]);
    }
}
#endif
} // namespace

void MotionProcessor::prepare (double newSampleRate) noexcept
{
    // A rate of zero, below zero or NaN fails the comparison and becomes 48000.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    // 40 ms covers the longest tap, the chorus's second one at 0.0168 + 0.008 = 0.0248 s. At 48000
    // Hz about 1928 samples are needed and the ring grows to 2048; a power of two lets an index
    // wrap with a mask.
    const auto needed = (int) std::ceil (0.04 * sampleRate) + 8;
    size = 1;
    while (size < needed)
        size <<= 1;
    ring.assign ((size_t) size, 0.0f);

    // The controls glide exponentially with a 20 ms time constant, while the fade is linear over
    // 10 ms: about 480 steps at 48000 Hz.
    smoothing = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    fadeStep = (float) (1.0 / (0.01 * sampleRate));
    envAttack = onePoleCoefficient (0.004, sampleRate);
    envRelease = onePoleCoefficient (0.12, sampleRate);
    reset();
}

// Forgets what the effects remember of past audio but leaves the ring, the LFO phase and the
// control glides alone. A mode change therefore keeps the delay history, and the recovery from a
// non-finite sample has to wipe the ring itself.
void MotionProcessor::clearEffectState() noexcept
{
    env = 0.0f;
    phaserState.fill (0.0f);
    lowPassState = bandPassState = 0.0f;
    feedbackSample = 0.0f;
}

// Jumps straight to the targets: a pending mode becomes current at full fade and the controls
// arrive without a glide.
void MotionProcessor::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    phase = 0.0;
    write = 0;
    clearEffectState();
    currentMode = targetMode;
    fadeGain = 1.0f;
    smoothed = target;
}

// Moves targets only, so nothing jumps at the call itself; glide and the fade in run do the rest.
// The feedback limit of 0.9 keeps the flanger stable: it feeds back at full scale and its
// interpolated read adds no gain, so the loop stays below 1.
void MotionProcessor::apply (const Settings& s) noexcept
{
    targetMode = std::clamp (s.mode, (int) chorus, (int) filter);
    target[rate] = std::clamp (finiteOr (s.rateHz, 1.0f), 0.05f, 12.0f);
    target[depth] = std::clamp (finiteOr (s.depth, 0.0f), 0.0f, 1.0f);
    target[feedback] = std::clamp (finiteOr (s.feedback, 0.0f), 0.0f, 0.9f);
    target[mix] = std::clamp (finiteOr (s.mix, 0.0f), 0.0f, 1.0f);
}

// The lower limit of 1 keeps a tap behind the sample just written. The upper limit leaves room for
// read's second point, one sample further back, before the index would wrap round to new audio. As
// d is positive, the cast is the floor: 240.25 gives whole 240 and frac 0.25.
MotionProcessor::Tap MotionProcessor::tapAt (double delaySamples) const noexcept
{
    const auto d = std::clamp (delaySamples, 1.0, (double) (size - 4));
    const auto whole = (int) d;
    return { whole, (float) (d - whole) };
}

float MotionProcessor::tap (double delaySamples) const noexcept { return read (tapAt (delaySamples)); }

// Mixes two neighbours linearly, so a frac of 0.25 gives three quarters of a and one quarter of b.
// The current sample must already be in the ring, because delays count back from write - 1. When
// write is 0 that is -1, which the mask turns into size - 1.
float MotionProcessor::read (Tap t) const noexcept
{
    const auto whole = t.whole;
    const auto frac = t.frac;
    const auto mask = size - 1;
    const auto newest = write - 1;
    const auto a = ring[(size_t) ((newest - whole) & mask)];
    const auto b = ring[(size_t) ((newest - whole - 1) & mask)];
    return a + (b - a) * frac;
}

// Does nothing until prepare has given the ring its size. Runs are capped at maxRun because the
// per-run arrays on the stack hold that many entries.
void MotionProcessor::process (float* x, int n) noexcept
{
    if (size < 8 || (int) ring.size() != size || n < 1)
        return;
    for (int done = 0; done < n; done += maxRun)
        run (x + done, std::min (maxRun, n - done));
}

// Glides the controls by one sample, then advances the phase with the new rate, so each angle
// belongs to its own sample. The rate is at most 12 Hz, so at audio sample rates one subtraction
// is enough to wrap the phase. The second angle runs a quarter cycle ahead and stays below 2.5 pi
// = 7.85, inside the 0..8 the sine code is built for.
void MotionProcessor::glide (float* depths, float* feedbacks, float* mixes, double* firstAngles, double* secondAngles, int n) noexcept
{
    const auto fs = sampleRate;
#if defined(__SSE2__)
    // The four controls fill one register and their enum values pick the lanes, so a fifth control
    // would need another layout.
    static_assert (numControls == 4);
    if (! baselineLoops)
    {
        // The four glides side by side, each lane with the scalar step's arithmetic.
        auto now = _mm_loadu_ps (smoothed.data());
        const auto to = _mm_loadu_ps (target.data()), by = _mm_set1_ps (smoothing);
        auto p = phase;
        // Where a step leaves all four glides on their bits, so does every step after it.
        const auto next = _mm_add_ps (now, _mm_mul_ps (by, _mm_sub_ps (to, now)));
        // Tests for a step that changes nothing, not for arrival at the target: a glide can stall
        // just short of it, once the step is too small to alter the float.
        if (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (next), _mm_castps_si128 (now)))) == 15)
        {
            const auto step = (double) smoothed[rate] / fs;
            std::fill_n (depths, n, smoothed[depth]);
            std::fill_n (feedbacks, n, smoothed[feedback]);
            std::fill_n (mixes, n, smoothed[mix]);
            for (int i = 0; i < n; ++i)
            {
                // Adds the step sample by sample, since multiplying it by i would round
                // differently from the gliding loop.
                p += step;
                if (p >= 1.0)
                    p -= 1.0;
                firstAngles[i] = twoPi * p;
                secondAngles[i] = twoPi * (p + 0.25);
            }
            phase = p;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            now = _mm_add_ps (now, _mm_mul_ps (by, _mm_sub_ps (to, now)));
            alignas (16) float c[4];
            _mm_store_ps (c, now);
            depths[i] = c[depth];
            feedbacks[i] = c[feedback];
            mixes[i] = c[mix];
            p += (double) c[rate] / fs;
            if (p >= 1.0)
                p -= 1.0;
            firstAngles[i] = twoPi * p;
            secondAngles[i] = twoPi * (p + 0.25);
        }
        _mm_storeu_ps (smoothed.data(), now);
        phase = p;
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numControls; ++c)
            smoothed[(size_t) c] += smoothing * (target[(size_t) c] - smoothed[(size_t) c]);
        depths[i] = smoothed[depth];
        feedbacks[i] = smoothed[feedback];
        mixes[i] = smoothed[mix];
        phase += (double) smoothed[rate] / fs;
        if (phase >= 1.0)
            phase -= 1.0;
        firstAngles[i] = twoPi * phase;
        secondAngles[i] = twoPi * (phase + 0.25);
    }
}

// A settled Chorus: the taps of the whole run are found ahead of the audio, since they follow the
// controls and the LFO alone. The audio steps stay in order, with the same reads and arithmetic.
// The settled Chorus's and Flanger's sample loop: readWet (ring, newest, i) reads sample i's taps
// behind the newest one written. The fade, the feedback and the write position ride in locals: stores
// to the ring and the block could alias the members, which would put a reload in every sample's chain.
template <typename ReadWet>
void MotionProcessor::settledRun (float* x, int n, const float* feedbacks, float feedbackScale, const float* mixes,
                                  ReadWet readWet) noexcept
{
    const auto mask = size - 1;
    auto* r = ring.data();
    auto fade = fadeGain, feedback = feedbackSample;
    auto at = write;
    const auto step = fadeStep;
    for (int i = 0; i < n; ++i)
    {
        const auto in = x[i];
        fade = std::min (fade + step, 1.0f);
        // The write comes before the reads, whose taps count back from this sample. At this point
        // feedback still holds the previous sample's wet value.
        r[at] = in + feedbackScale * feedbacks[i] * feedback;
        const auto newest = at;
        at = (at + 1) & mask;
        auto wet = readWet (r, newest, i);
        feedback = wet;
        if (! std::isfinite (wet))
        {
            // A NaN in the ring would be fed back and written again, even at zero feedback, as NaN
            // times zero is NaN; so the whole ring is wiped. The local feedback needs its own
            // reset because it overwrites the member after the loop.
            std::fill (ring.begin(), ring.end(), 0.0f);
            clearEffectState();
            feedback = 0.0f;
            wet = in;
        }
        // Cuts off the decaying tail before it reaches denormal numbers, which can be very slow to
        // compute with.
        if (std::abs (feedback) < 1.0e-15f)
            feedback = 0.0f;
        // At mix 1 and full fade the output is dry and wet in equal parts; at zero fade it is the
        // dry input.
        x[i] = in + (wet - in) * (mixes[i] * 0.5f) * fade;
    }
    fadeGain = fade;
    feedbackSample = feedback;
    write = at;
}

// Averages two taps that swing a quarter cycle apart. At 48000 Hz and depth 1 the span is 384
// samples, so the first tap moves between 576 and 960 and the second between 806.4 and 1190.4.
void MotionProcessor::chorusRun (float* x, int n, const float* depths, const float* feedbacks, const float* mixes,
                                 const float* sines, const double* secondAngles, const double* secondNear) noexcept
{
    const auto fs = sampleRate;
    const auto mask = size - 1;
    int firstWhole[maxRun], secondWhole[maxRun];
    float firstFrac[maxRun], secondFrac[maxRun];
    const auto base = 0.0168 * fs, firstBase = 0.012 * fs;

    int i = 0;
#if defined(__SSE2__)
    // The helper works in groups of four and returns where it stopped; the loop below finishes the
    // last one to three, or the whole run on a processor without AVX.
    if (__builtin_cpu_supports ("avx"))
        i = chorusTapsAvx (n, depths, sines, secondAngles, secondNear, firstWhole, firstFrac, secondWhole, secondFrac);
#endif
    for (; i < n; ++i)
    {
        const auto span = (0.002 + 0.006 * depths[i]) * fs;
        const auto u1 = 0.5f + 0.5f * sines[i];
        const auto first = tapAt (firstBase + span * u1);
        // At a span of 384 samples the two ends of the band lie only 3.84e-10 samples apart, far
        // less than the 6e-8 between floats just above 0.5, so they seldom give different taps and
        // std::sin is rarely called.
        auto second = tapAt (base + span * (0.5 + 0.5 * (secondNear[i] - sinBand)));
        if (second != tapAt (base + span * (0.5 + 0.5 * (secondNear[i] + sinBand))))
            second = tapAt (base + span * (0.5 + 0.5 * std::sin (secondAngles[i])));
        firstWhole[i] = first.whole;
        firstFrac[i] = first.frac;
        secondWhole[i] = second.whole;
        secondFrac[i] = second.frac;
    }

    // The chorus feeds back at a quarter of the control, so even the highest setting of 0.9 gives
    // a loop factor of 0.225.
    settledRun (x, n, feedbacks, 0.25f, mixes, [&] (const float* r, int newest, int k) noexcept
    {
        auto readAt = [r, mask, newest] (int whole, float frac) noexcept
        {
            const auto a = r[(newest - whole) & mask];
            const auto b = r[(newest - whole - 1) & mask];
            return a + (b - a) * frac;
        };
        return (readAt (firstWhole[k], firstFrac[k]) + readAt (secondWhole[k], secondFrac[k])) * 0.5f;
    });
}

#if defined(__SSE2__)
namespace
{
/** Four taps, as tapAt finds each between 1 and top. */
__attribute__ ((target ("avx"))) inline void tapsOfFour (__m256d d, __m256d top, __m128i& whole, __m128& frac) noexcept
{
    // std::clamp's order: the bottom first, then the top.
    const auto one = _mm256_set1_pd (1.0);
    const auto under = _mm256_cmp_pd (d, one, _CMP_LT_OQ);
    d = _mm256_or_pd (_mm256_and_pd (under, one), _mm256_andnot_pd (under, d));
    const auto over = _mm256_cmp_pd (top, d, _CMP_LT_OQ);
    d = _mm256_or_pd (_mm256_and_pd (over, top), _mm256_andnot_pd (over, d));
    // Truncates like the scalar cast, and takes the remainder in double before rounding it to
    // float, so whole and frac match tapAt.
    whole = _mm256_cvttpd_epi32 (d);
    frac = _mm256_cvtpd_ps (_mm256_sub_pd (d, _mm256_cvtepi32_pd (whole)));
}
} // namespace

/** The Chorus taps of a run four at a time, as the scalar loop finds them; returns how many it found. */
__attribute__ ((target ("avx"))) int MotionProcessor::chorusTapsAvx (int n, const float* depths, const float* sines, const double* secondAngles,
                                                                     const double* secondNear, int* firstWhole, float* firstFrac,
                                                                     int* secondWhole, float* secondFrac) const noexcept
{
    const auto fs = sampleRate;
    const auto base = 0.0168 * fs, firstBase = 0.012 * fs, top = (double) (size - 4);
    const auto topV = _mm256_set1_pd (top), half = _mm256_set1_pd (0.5);
    const auto fsV = _mm256_set1_pd (fs), band = _mm256_set1_pd (sinBand);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto dp = _mm256_cvtps_pd (_mm_loadu_ps (depths + i));
        const auto span = _mm256_mul_pd (_mm256_add_pd (_mm256_set1_pd (0.002), _mm256_mul_pd (_mm256_set1_pd (0.006), dp)), fsV);
        // Worked out in float and only then widened, as in the scalar loop; doing it in double
        // could change the tap's last bits.
        const auto u1 = _mm256_cvtps_pd (_mm_add_ps (_mm_set1_ps (0.5f), _mm_mul_ps (_mm_set1_ps (0.5f), _mm_loadu_ps (sines + i))));
        __m128i w1, wLow, wHigh;
        __m128 f1, fLow, fHigh;
        tapsOfFour (_mm256_add_pd (_mm256_set1_pd (firstBase), _mm256_mul_pd (span, u1)), topV, w1, f1);
        const auto nearY = _mm256_loadu_pd (secondNear + i);
        tapsOfFour (_mm256_add_pd (_mm256_set1_pd (base), _mm256_mul_pd (span, _mm256_add_pd (half, _mm256_mul_pd (half, _mm256_sub_pd (nearY, band))))), topV, wLow, fLow);
        tapsOfFour (_mm256_add_pd (_mm256_set1_pd (base), _mm256_mul_pd (span, _mm256_add_pd (half, _mm256_mul_pd (half, _mm256_add_pd (nearY, band))))), topV, wHigh, fHigh);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (firstWhole + i), w1);
        _mm_storeu_ps (firstFrac + i, f1);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (secondWhole + i), wLow);
        _mm_storeu_ps (secondFrac + i, fLow);
        const auto same = _mm_movemask_ps (_mm_and_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (wLow, wHigh)), _mm_cmpeq_ps (fLow, fHigh)));
        // The lanes stored above hold the tap for the low end of the band, which stands only where
        // the high end gives the same one. The others are redone with the exact sine.
        if (same != 15)
            for (int k = 0; k < 4; ++k)
                if ((same & (1 << k)) == 0)
                {
                    const auto t = tapAt (base + (0.002 + 0.006 * depths[i + k]) * fs * (0.5 + 0.5 * std::sin (secondAngles[i + k])));
                    secondWhole[i + k] = t.whole;
                    secondFrac[i + k] = t.frac;
                }
    }
    return i;
}
#endif

#if defined(__SSE2__)
/** The Flanger tap of a run four at a time, as the scalar loop finds it; returns how many it found. */
__attribute__ ((target ("avx"))) int MotionProcessor::flangerTapsAvx (int n, const float* depths, const float* sines, int* whole,
                                                                      float* frac) const noexcept
{
    const auto topV = _mm256_set1_pd ((double) (size - 4)), fsV = _mm256_set1_pd (sampleRate);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto dp = _mm256_cvtps_pd (_mm_loadu_ps (depths + i));
        const auto u1 = _mm256_cvtps_pd (_mm_add_ps (_mm_set1_ps (0.5f), _mm_mul_ps (_mm_set1_ps (0.5f), _mm_loadu_ps (sines + i))));
        const auto sweep = _mm256_add_pd (_mm256_set1_pd (0.0007), _mm256_mul_pd (_mm256_set1_pd (0.004), dp));
        __m128i w;
        __m128 f;
        tapsOfFour (_mm256_mul_pd (_mm256_add_pd (_mm256_set1_pd (0.0003), _mm256_mul_pd (u1, sweep)), fsV), topV, w, f);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (whole + i), w);
        _mm_storeu_ps (frac + i, f);
    }
    return i;
}
#endif

// A settled Flanger, as the settled Chorus: its tap is found a run ahead.
void MotionProcessor::flangerRun (float* x, int n, const float* depths, const float* feedbacks, const float* mixes, const float* sines) noexcept
{
    const auto fs = sampleRate;
    const auto mask = size - 1;
    int whole[maxRun];
    float frac[maxRun];
    int i = 0;
#if defined(__SSE2__)
    if (__builtin_cpu_supports ("avx"))
        i = flangerTapsAvx (n, depths, sines, whole, frac);
#endif
    for (; i < n; ++i)
    {
        const auto u1 = 0.5f + 0.5f * sines[i];
        // At 48000 Hz the tap starts from 0.0003 s, or 14.4 samples. The top of the sweep is 0.001
        // s, 48 samples, at depth 0 and 0.005 s, 240 samples, at depth 1.
        const auto t = tapAt ((0.0003 + u1 * (0.0007 + 0.004 * depths[i])) * fs);
        whole[i] = t.whole;
        frac[i] = t.frac;
    }

    // The indexing and interpolation must stay in step with read, or the sound would change
    // whenever a run moved between this loop and the flanger case in run.
    settledRun (x, n, feedbacks, 1.0f, mixes, [&] (const float* r, int newest, int k) noexcept
    {
        const auto a = r[(newest - whole[k]) & mask];
        const auto b = r[(newest - whole[k] - 1) & mask];
        return a + (b - a) * frac[k];
    });
}

void MotionProcessor::run (float* x, int n) noexcept
{
    const auto fs = sampleRate;
    const auto mask = size - 1;
    // Taken once, so the choice of loop and the fade below work from one mode for the whole run.
    const auto wanted = targetMode;

    // The controls' glides and the LFO never hear the audio, so they run ahead of it, and the
    // sines of the run are taken together.
    float depths[maxRun], feedbacks[maxRun], mixes[maxRun], sines[maxRun];
    double firstAngles[maxRun], secondAngles[maxRun], secondNear[maxRun];
    glide (depths, feedbacks, mixes, firstAngles, secondAngles, n);
#if defined(__SSE2__)
    if (! baselineLoops && __builtin_cpu_supports ("avx"))
        sinesOfAvx (firstAngles, sines, secondAngles, secondNear, n);
    else
#endif
        sinesOf (firstAngles, sines, secondAngles, secondNear, n);

    // The shortened loops know only a rising fade. A pending switch needs the fade-out, the
    // clearing and the change of effect at some sample within the run, which the loop below
    // handles.
    if (! baselineLoops && currentMode == chorus && wanted == chorus)
        return chorusRun (x, n, depths, feedbacks, mixes, sines, secondAngles, secondNear);
    if (! baselineLoops && currentMode == flanger && wanted == flanger)
        return flangerRun (x, n, depths, feedbacks, mixes, sines);

    for (int i = 0; i < n; ++i)
    {
        const auto in = x[i];
        const auto dp = depths[i], fb = feedbacks[i], mx = mixes[i];

        // If the wanted mode returns to the current one before the fade reaches zero, the fade
        // climbs again from where it is and the effect keeps its state.
        if (wanted == currentMode)
        {
            fadeGain = std::min (fadeGain + fadeStep, 1.0f);
        }
        else
        {
            // The old effect fades out over about 480 samples at 48000 Hz before the swap. At zero
            // fade the output is the dry input, so changing the effect and clearing its state make
            // no click.
            fadeGain -= fadeStep;
            if (fadeGain <= 0.0f)
            {
                fadeGain = 0.0f;
                currentMode = wanted;
                clearEffectState();
            }
        }

        const auto s1 = sines[i];
        const auto u1 = 0.5f + 0.5f * s1;

        // Each mode writes its input, even those that read no tap, so a chorus or flanger switched
        // in later finds recent audio in the ring.
        auto writeSample = [&] (float v) { ring[(size_t) write] = v; write = (write + 1) & mask; };
        float wet = in, w = mx;

        switch (currentMode)
        {
            case chorus:
            {
                writeSample (in + 0.25f * fb * feedbackSample);
                const auto span = (0.002 + 0.006 * dp) * fs;
                // This tap takes its sine in double, but only the tap's whole and float fraction
                // reach the sound, and both move monotonically with the sine.
                const auto base = 0.0168 * fs;
                auto second = tapAt (base + span * (0.5 + 0.5 * (secondNear[i] - sinBand)));
                if (second != tapAt (base + span * (0.5 + 0.5 * (secondNear[i] + sinBand))))
                    second = tapAt (base + span * (0.5 + 0.5 * std::sin (secondAngles[i])));
                wet = (tap (0.012 * fs + span * u1) + read (second)) * 0.5f;
                feedbackSample = wet;
                w = mx * 0.5f;
                break;
            }
            case flanger:
                writeSample (in + fb * feedbackSample);
                wet = tap ((0.0003 + u1 * (0.0007 + 0.004 * dp)) * fs);
                feedbackSample = wet;
                w = mx * 0.5f;
                break;
            case phaser:
            {
                writeSample (in);
                // Sweeps evenly in octaves upwards from 200 Hz. At depth 1 the ratio is 3000 / 200
                // = 15, so the top is 3000 Hz; at depth 0 it is 5.2, so the top is 1040 Hz.
                const auto sweepHz = 200.0 * std::pow (((0.3 + 0.7 * dp) * 2800.0 + 200.0) / 200.0, (double) u1);
                // The cap at 0.45 of the sample rate keeps the tangent away from its pole at half
                // the rate.
                const auto t = std::tan (3.141592653589793 * std::min (sweepHz, 0.45 * fs) / fs);
                const auto a = (float) ((t - 1.0) / (t + 1.0));
                auto v = in + 0.7f * fb * feedbackSample;
                // Each stage is a first-order all-pass: it leaves the level alone and turns the
                // phase, by 90 degrees at sweepHz. With unity gain through the chain, the feedback
                // factor of at most 0.7 * 0.9 = 0.63 keeps the loop stable. The notches appear
                // only once the result is mixed with the dry signal.
                for (auto& s : phaserState)
                {
                    const auto y = a * v + s;
                    s = v - a * y;
                    v = y;
                }
                wet = v;
                feedbackSample = wet;
                w = mx * 0.5f;
                break;
            }
            case tremolo:
                writeSample (in);
                // The gain moves between 1 and 1 - depth, so it dips and never boosts: depth 0.5
                // swings between 1 and 0.5.
                wet = (1.0f - u1 * dp) * in;
                break;
            default:
            {
                writeSample (in);
                const auto level = std::abs (in);
                // The coefficient is the share of the gap that remains after one sample; a rising
                // level uses the attack value and a falling one the release.
                env = (env - level) * (level > env ? envAttack : envRelease) + level;
                // The exponent counts octaves above 350 Hz. An envelope of 0.125 already gives the
                // full four at depth 1, and the LFO adds up to 0.6 either way: about 231 Hz in
                // silence at the LFO's lowest point, about 8490 Hz when loud at its highest. At
                // depth 0 the cutoff rests at 350 Hz.
                auto cutoff = 350.0 * std::exp2 (4.0 * dp * std::clamp (8.0 * env, 0.0, 1.0) + 0.6 * dp * s1);
                // The upper limit is applied last, so it wins at very low sample rates and keeps
                // the tangent below finite.
                cutoff = std::min (std::max (cutoff, 60.0), 0.4 * fs);
                const auto g = (float) std::tan (3.141592653589793 * cutoff / fs);
                // Damping: feedback 0 gives 2 and feedback 0.9 gives 0.47, a sharper resonance.
                // The clamp in apply keeps it above zero, which the filter needs to stay stable.
                const auto k = 2.0f - 1.7f * fb;
                // Solves the state-variable filter's loop for this very sample, so the high-pass
                // is found without a one-sample delay in the feedback path. The band-pass and
                // low-pass then follow from it by integration.
                const auto hp = (in - (g + k) * bandPassState - lowPassState) / (1.0f + g * (g + k));
                const auto bp = bandPassState + g * hp;
                const auto lp = lowPassState + g * bp;
                // Trapezoidal integrators: each state takes the output plus the same increment
                // again, ready for the next sample. Both must be updated after hp, bp and lp are
                // known.
                bandPassState = bp + g * hp;
                lowPassState = lp + g * bp;
                wet = 1.6f * bp + 0.4f * lp;
                break;
            }
        }

        // Without this, a NaN would stay for good in the envelope, the filter states or the phaser
        // chain, as each new value is built from the last.
        if (! std::isfinite (wet))
        {
            std::fill (ring.begin(), ring.end(), 0.0f);
            clearEffectState();
            wet = in;
        }
        if (std::abs (feedbackSample) < 1.0e-15f)
            feedbackSample = 0.0f;

        // w is the mode's own wet share: half the mix for chorus, flanger and phaser, the full mix
        // for tremolo and filter, which at mix 1 replace the dry signal entirely.
        x[i] = in + (wet - in) * w * fadeGain;
    }
}
} // namespace jv

namespace jv::rack
{
// Copies the values as they come; limits and non-finite values are dealt with in
// MotionProcessor::apply.
MotionProcessor::Settings MotionUnit::settingsFrom (const StageContext& context) const
{
    const auto& s = context.settings;
    MotionProcessor::Settings v;
    v.rateHz = s[EP::MotionRate];
    v.depth = s[EP::MotionDepth];
    v.feedback = s[EP::MotionFeedback];
    v.mix = s[EP::MotionMix];
    v.mode = context.modes[knob::motion];
    return v;
}
} // namespace jv::rack
