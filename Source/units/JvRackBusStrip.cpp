/*
 * Processes a stereo bus in place: low cut, high cut, compressor, drive, width, level and pan, and
 * last the audible switch, with the sends tapped just before that switch. set turns the settings
 * into targets and designs the cut filters, and process moves the current values towards those
 * targets sample by sample. Call prepare first, then set, then process; the first set after
 * prepare or reset jumps to its values instead of gliding. Once nothing moves and the cuts,
 * compressor and drive are idle, process takes a shorter path until the settings change or the
 * state is cleared.
 */
#include "JvRackBusStrip.h"

#include "JvRackFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace jv
{
namespace
{
constexpr double pi = 3.14159265358979323846;

float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }

/** Raised-cosine weight of a cut's fade; exact 0 and 1 at the ends so a settled strip is exact. */
float fadeWeight (float mix) noexcept
{
    if (mix >= 1.0f) return 1.0f;
    if (mix <= 0.0f) return 0.0f;
    // Starts and ends with a flat slope: a mix of 0.25 weighs about 0.146, 0.5 weighs 0.5.
    return 0.5f - 0.5f * std::cos (3.14159265f * mix);
}

// Moves the fade one linear step and stops exactly on 1 or 0, which the tests for a finished fade
// rely on.
float towards (float mix, bool engaged, float step) noexcept
{
    return engaged ? std::min (mix + step, 1.0f) : std::max (mix - step, 0.0f);
}

#if defined(__SSE2__)
/** The settled strip eight samples at a time, each with the scalar loop's arithmetic; returns how
    many it did. x - x is 0 exactly for a finite x and NaN otherwise. */
__attribute__ ((target ("avx"))) int settledEights (float* left, float* right, int n, float* sendLeft, float* sendRight,
                                                    float width, float gainLeft, float gainRight, float audible) noexcept
{
    const auto half = _mm256_set1_ps (0.5f), w = _mm256_set1_ps (width), a = _mm256_set1_ps (audible);
    // The gains arrive already multiplied by pan. The scalar loop multiplies from left to right,
    // so it forms the same product first and rounds alike.
    const auto gl = _mm256_set1_ps (gainLeft), gr = _mm256_set1_ps (gainRight), zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto inL = _mm256_loadu_ps (left + i), inR = _mm256_loadu_ps (right + i);
        // The comparison yields all ones for a finite sample, which the and keeps, and zero bits
        // for an infinite or NaN one, which becomes 0.
        const auto l = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (inL, inL), zero, _CMP_EQ_OQ), inL);
        const auto r = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (inR, inR), zero, _CMP_EQ_OQ), inR);
        const auto mid = _mm256_mul_ps (_mm256_add_ps (l, r), half);
        const auto side = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (l, r), half), w);
        const auto outL = _mm256_mul_ps (gl, _mm256_add_ps (mid, side));
        const auto outR = _mm256_mul_ps (gr, _mm256_sub_ps (mid, side));
        // One test stands for both send pointers, so a caller passes both or neither.
        if (sendLeft != nullptr)
        {
            _mm256_storeu_ps (sendLeft + i, outL);
            _mm256_storeu_ps (sendRight + i, outR);
        }
        _mm256_storeu_ps (left + i, _mm256_mul_ps (outL, a));
        _mm256_storeu_ps (right + i, _mm256_mul_ps (outR, a));
    }
    // The caller finishes the rest: of 30 samples, 24 are done here and 6 remain.
    return i;
}
#endif
} // namespace

void BusStrip::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    smoothing = onePoleCoefficient (0.015, sampleRate);
    // A full fade of a cut takes 10 ms, about 480 samples at 48 kHz. The lower bound of 1 keeps
    // the step from exceeding a whole fade.
    rampStep = (float) (1.0 / std::max (0.01 * sampleRate, 1.0));
    attack = onePoleCoefficient (0.008, sampleRate);
    release = onePoleCoefficient (0.150, sampleRate);
    // A negative design frequency makes the next set compute the coefficients again, as they
    // depend on the sample rate.
    lowCut.designed = highCut.designed = -1.0f;
    clearStates();
    driveCurrent = 0.0f;
    compCurrent = 0.0f;
    widthCurrent = 1.0f;
}

// Settings, targets and filter coefficients survive. Compressor, drive and width go to neutral,
// and the next set puts them straight on their settings.
void BusStrip::reset() noexcept
{
    clearStates();
    compCurrent = 0.0f;
    widthCurrent = 1.0f;
    driveCurrent = 0.0f;
}

void BusStrip::clearStates() noexcept
{
    for (auto* cut : { &lowCut, &highCut })
        for (auto& s : cut->sections)
            s.ic1eq = s.ic2eq = 0.0f;
    envelope = 0.0f;
    // Level and audibility start on their targets, so there is no fade from silence. Pan restarts
    // at the centre, 1 and 1, and glides from there in process.
    gainCurrent = gainTarget;
    audibleCurrent = audibleTarget;
    panCurrent = { 1.0f, 1.0f };
    initialised = false;
    settledRun = false;
}

namespace
{
// Compares bits, so a NaN equals itself and does not force the full path on every call. A field
// added to BusSettings must be added here too, or set can overlook its change.
bool sameBits (const BusSettings& a, const BusSettings& b) noexcept
{
    auto same = [] (float x, float y) noexcept { return std::memcmp (&x, &y, sizeof x) == 0; };
    return same (a.level, b.level) && same (a.pan, b.pan) && same (a.width, b.width) && a.mute == b.mute && a.solo == b.solo
        && same (a.lowcut, b.lowcut) && same (a.highcut, b.highcut) && same (a.drive, b.drive) && same (a.comp, b.comp)
        && same (a.rsend, b.rsend) && same (a.dsend, b.dsend) && same (a.asend, b.asend);
}
} // namespace

// The early return waits for both glides because a gliding cut advances one step per call, even
// when the settings given stay the same.
void BusStrip::set (const BusSettings& newSettings, bool audible) noexcept
{
    // Every control frame sets the strip. The same settings again, with both cuts' glides arrived,
    // would leave every member as it is.
    if (! baselineLoops && initialised && audible == lastAudible && sameBits (newSettings, lastGiven)
        && lowCut.glide == std::clamp (settings.lowcut, 20.0f, 1000.0f) && highCut.glide == std::clamp (settings.highcut, 1000.0f, 20000.0f))
        return;
    // Stored as given, before non-finite values are replaced below, because the next call compares
    // its raw input with this.
    lastGiven = newSettings;
    lastAudible = audible;
    settledRun = false;

    settings = newSettings;
    // Host parameters are always finite; anything else reads as the neutral strip.
    settings.level = finiteOr (settings.level, 0.0f);
    settings.pan = finiteOr (settings.pan, 0.0f);
    settings.width = finiteOr (settings.width, 1.0f);
    settings.lowcut = finiteOr (settings.lowcut, 20.0f);
    settings.highcut = finiteOr (settings.highcut, 20000.0f);
    settings.drive = finiteOr (settings.drive, 0.0f);
    settings.comp = finiteOr (settings.comp, 0.0f);

    const auto level = std::min (settings.level, 12.0f);
    // Every control frame sets the strip; the level rarely moves.
    if (! (level == gainFor))
    {
        gainFor = level;
        // Decibels to a linear factor: -6 gives about 0.501, and the upper limit of 12 about 3.98.
        levelGain = (float) std::pow (10.0, 0.05 * (double) level);
    }
    // The bottom of the range is true silence. Mute acts through the gain, ahead of the send tap,
    // so it silences the sends too; a strip that is merely not audible still feeds them.
    gainTarget = settings.mute || level <= -59.9f ? 0.0f : levelGain;
    audibleTarget = audible ? 1.0f : 0.0f;

    const auto lo = std::clamp (settings.lowcut, 20.0f, 1000.0f);
    const auto hi = std::clamp (settings.highcut, 1000.0f, 20000.0f);
    // A cut set close to the open end of its range counts as off, so it fades out and its filters
    // can rest.
    lowCut.on = lo > 21.0f;
    highCut.on = hi < 19900.0f;
    glideAndDesign (lowCut, lo, lowCut.on);
    glideAndDesign (highCut, hi, highCut.on);

    // This must follow glideAndDesign, which also reads initialised to put the cuts straight on
    // their frequencies.
    if (! initialised)
    {
        gainCurrent = gainTarget;
        audibleCurrent = audibleTarget;
        widthCurrent = settings.width;
        driveCurrent = settings.drive;
        compCurrent = settings.comp;
        lowCut.mix = lowCut.on ? 1.0f : 0.0f;
        highCut.mix = highCut.on ? 1.0f : 0.0f;
        initialised = true;
    }
}

void BusStrip::glideAndDesign (Cut& cut, float hz, bool engaged) noexcept
{
    // An unheard cut can jump to its frequency. During a fade in or out neither branch runs and
    // the frequency holds, so a cut being switched off does not sweep towards the open end.
    if (! initialised || cut.mix <= 0.0f)
        cut.glide = hz;
    else if (engaged && cut.mix >= 1.0f)
    {
        // Leaves nine tenths of the distance in octaves per call: from 200 Hz towards 100 Hz the
        // first step lands near 187 Hz. The snap below ends the glide, which would otherwise only
        // creep closer.
        cut.glide = hz * std::pow (cut.glide / hz, 0.9f);
        if (std::abs (cut.glide / hz - 1.0f) < 0.001f)
            cut.glide = hz;
    }

    // Saves the tangent for changes that matter: with a design at 100 Hz, a glide at 100.5 waits
    // and one at 101.5 is designed. Arrival is designed however small the last move, so the filter
    // ends on the exact target.
    const auto moved = std::abs (cut.glide - cut.designed) > 0.01f * cut.designed;
    const auto arrived = cut.glide == hz && cut.glide != cut.designed;
    if (! moved && ! arrived)
        return;
    cut.designed = cut.glide;
    // Stays below half the sample rate, where the tangent would blow up: at 44.1 kHz a cut at
    // 20000 Hz is designed at 19845 Hz.
    const auto fc = std::max (std::min ((double) cut.glide, 0.45 * sampleRate), 10.0);
    const auto g = (float) std::tan (pi * fc / sampleRate);
    const auto k = 1.4142271f;
    const auto a1 = 1.0f / (1.0f + g * (g + k));
    const auto a2 = g * a1;
    const auto a3 = g * a2;
    for (auto& s : cut.sections)
    {
        // Only coefficients are written; the integrator states carry on, so a running filter is
        // not restarted by a new design.
        s.g = g;
        s.k = k;
        s.a1 = a1;
        s.a2 = a2;
        s.a3 = a3;
    }
}

// Tells whether the cut must run in this chunk, which includes fading out after it was switched
// off. Coming out of rest it clears the filter memory, which still holds audio from before the
// pause.
bool BusStrip::wake (Cut& cut) noexcept
{
    const auto running = cut.on || cut.mix > 0.0f;
    if (running && cut.resting)
        for (auto& section : cut.sections)
            section.ic1eq = section.ic2eq = 0.0f;
    cut.resting = ! running;
    return running;
}

void BusStrip::process (float* left, float* right, int numSamples, float* sendLeft, float* sendRight) noexcept
{
    if (numSamples < 1)
        return;

    const auto s = smoothing;
    auto smooth = [s] (float& current, float target) noexcept { current = (current - target) * s + target; };
    auto runLow = false, runHigh = false;
    // A settled strip stays settled until the next set or reset: nothing below moves it.
    if (! settledRun || baselineLoops)
    {
        if (! (settings.pan == panFor) || std::signbit (settings.pan) != std::signbit (panFor))
        {
            panFor = settings.pan;
            // Maps pan -1 .. 1 to an angle from 0 to a quarter turn. The centre gives about 1 on
            // both sides, hard left about 1.414 and 0, so the summed power stays the same.
            const auto angle = ((double) std::clamp (settings.pan, -1.0f, 1.0f) + 1.0) * pi / 4.0;
            panTarget = { (float) (1.4142135 * std::cos (angle)), (float) (1.4142135 * std::sin (angle)) };
        }
        // A cut that is off and faded out rests; it wakes from a cleared state, under its fade-in.
        runLow = wake (lowCut);
        runHigh = wake (highCut);

        // A settled strip without cuts, compressor or drive: every glide sits where a step leaves it
        // (on its target, or an ulp off it), so the chunk is level, pan and width alone.
        const auto settled = [s] (float current, float target) noexcept
        {
            // Takes one more smoothing step and asks whether it changes the value. Comparing with
            // the target could fail forever, as rounding may stop a glide just short of it.
            const auto next = (current - target) * s + target;
            return std::memcmp (&next, &current, sizeof next) == 0;
        };
        // The compressor and drive limits are the ones the sample loop uses to skip those stages;
        // change them together, or the short path would drop a stage that is still working.
        settledRun = ! runLow && ! runHigh && lowCut.mix == 0.0f && highCut.mix == 0.0f && ! (compCurrent > 0.001f)
                  && ! (driveCurrent > 0.0001f) && settled (compCurrent, settings.comp) && settled (driveCurrent, settings.drive)
                  && settled (widthCurrent, settings.width) && settled (gainCurrent, gainTarget)
                  && settled (panCurrent[0], panTarget[0]) && settled (panCurrent[1], panTarget[1])
                  && settled (audibleCurrent, audibleTarget);
    }
    if (settledRun)
    {
        const auto width = widthCurrent, gain = gainCurrent, panL = panCurrent[0], panR = panCurrent[1], audible = audibleCurrent;
        int i = 0;
#if defined(__SSE2__)
        // AVX is asked for at run time, so processors without it go on to the four-sample loop.
        // baselineLoops skips both and leaves the whole chunk to the plain loop.
        if (! baselineLoops && __builtin_cpu_supports ("avx"))
            i = settledEights (left, right, numSamples, sendLeft, sendRight, width, gain * panL, gain * panR, audible);
        // Four samples at a time, each with the arithmetic of the loop below.
        const auto exponent = _mm_set1_epi32 (0x7f800000);
        // An exponent with all bits set marks infinity or NaN; those lanes are cleared to 0, as
        // the plain loop does with isfinite.
        auto finite = [exponent] (__m128 x) noexcept
        {
            const auto bits = _mm_castps_si128 (x);
            return _mm_andnot_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (bits, exponent), exponent)), x);
        };
        const auto half = _mm_set1_ps (0.5f), w = _mm_set1_ps (width), a = _mm_set1_ps (audible);
        const auto gl = _mm_set1_ps (gain * panL), gr = _mm_set1_ps (gain * panR);
        // Carries on from i: of 30 samples, 24 may be done by the eights, 4 here and the last 2
        // below.
        for (; ! baselineLoops && i + 4 <= numSamples; i += 4)
        {
            const auto l = finite (_mm_loadu_ps (left + i));
            const auto r = finite (_mm_loadu_ps (right + i));
            const auto mid = _mm_mul_ps (_mm_add_ps (l, r), half);
            const auto side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (l, r), half), w);
            const auto outL = _mm_mul_ps (gl, _mm_add_ps (mid, side));
            const auto outR = _mm_mul_ps (gr, _mm_sub_ps (mid, side));
            if (sendLeft != nullptr)
            {
                _mm_storeu_ps (sendLeft + i, outL);
                _mm_storeu_ps (sendRight + i, outR);
            }
            _mm_storeu_ps (left + i, _mm_mul_ps (outL, a));
            _mm_storeu_ps (right + i, _mm_mul_ps (outR, a));
        }
#endif
        for (; i < numSamples; ++i)
        {
            const auto l = std::isfinite (left[i]) ? left[i] : 0.0f;
            const auto r = std::isfinite (right[i]) ? right[i] : 0.0f;
            const auto mid = (l + r) * 0.5f;
            const auto side = (l - r) * 0.5f * width;
            const auto outL = gain * panL * (mid + side);
            const auto outR = gain * panR * (mid - side);
            if (sendLeft != nullptr)
            {
                sendLeft[i] = outL;
                sendRight[i] = outR;
            }
            left[i] = outL * audible;
            right[i] = outR * audible;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto l = std::isfinite (left[i]) ? left[i] : 0.0f;
        auto r = std::isfinite (right[i]) ? right[i] : 0.0f;

        // The fades advance per sample, while runLow and runHigh hold for the chunk. A fade-out
        // that ends midway leaves the filter running to the chunk's end with weight 0.
        lowCut.mix = towards (lowCut.mix, lowCut.on, rampStep);
        highCut.mix = towards (highCut.mix, highCut.on, rampStep);

        if (runLow)
        {
            const auto wLow = fadeWeight (lowCut.mix);
            auto& lo = lowCut.sections;
            // Two sections in series for each channel, 0 and 1 for left, 2 and 3 for right,
            // because each keeps its own memory and the channels must not share it.
            const auto hpL = lo[1].highPass (lo[0].highPass (l));
            const auto hpR = lo[3].highPass (lo[2].highPass (r));
            if (wLow >= 1.0f) { l = hpL; r = hpR; }
            else if (wLow > 0.0f) { l += (hpL - l) * wLow; r += (hpR - r) * wLow; }
        }

        if (runHigh)
        {
            const auto wHigh = fadeWeight (highCut.mix);
            auto& hi = highCut.sections;
            const auto lpL = hi[1].lowPass (hi[0].lowPass (l));
            const auto lpR = hi[3].lowPass (hi[2].lowPass (r));
            if (wHigh >= 1.0f) { l = lpL; r = lpR; }
            else if (wHigh > 0.0f) { l += (lpL - l) * wHigh; r += (lpR - r) * wHigh; }
        }

        smooth (compCurrent, settings.comp);
        if (compCurrent > 0.001f)
        {
            const auto c = compCurrent;
            const auto peak = std::max (std::abs (l), std::abs (r));
            // One envelope follows the louder channel and both get the same gain, so compression
            // does not shift the stereo image. It rises with attack and falls with release.
            envelope = (envelope - peak) * (peak > envelope ? attack : release) + peak;
            // The floor keeps silence away from the logarithm of 0; it reads as -180 dB.
            const auto levelDb = 20.0f * std::log10 (std::max (envelope, 1.0e-9f));
            // One amount sets threshold, ratio and make-up gain. At c = 0.5 the threshold is -18
            // dB, the ratio 2.5 and the make-up 3 dB, so a level of -6 dB is 12 over, loses 7.2
            // and ends at a gain of -4.2 dB.
            const auto over = levelDb - (-6.0f - 24.0f * c);
            const auto gainDb = 6.0f * c - (over > 0.0f ? (1.0f - 1.0f / (1.0f + 3.0f * c)) * over : 0.0f);
            const auto g = std::pow (10.0f, gainDb / 20.0f);
            l *= g;
            r *= g;
        }

        smooth (driveCurrent, settings.drive);
        if (driveCurrent > 0.0001f)
        {
            // Dividing by d keeps quiet signals at their level while peaks are held under 1 / d:
            // full drive has d = 6 and a ceiling near 0.167. The limit tested above keeps d away
            // from 0.
            const auto d = 6.0f * driveCurrent;
            l = std::tanh (d * l) / d;
            r = std::tanh (d * r) / d;
        }

        smooth (widthCurrent, settings.width);
        smooth (gainCurrent, gainTarget);
        smooth (panCurrent[0], panTarget[0]);
        smooth (panCurrent[1], panTarget[1]);
        const auto mid = (l + r) * 0.5f;
        // Width scales the difference of the channels: 0 gives mono, 1 leaves the image as it was.
        const auto side = (l - r) * 0.5f * widthCurrent;
        l = gainCurrent * panCurrent[0] * (mid + side);
        r = gainCurrent * panCurrent[1] * (mid - side);

        if (sendLeft != nullptr)
        {
            sendLeft[i] = l;
            sendRight[i] = r;
        }

        // Smoothed after the sends are stored, so switching audibility fades the main output
        // without touching them.
        smooth (audibleCurrent, audibleTarget);
        left[i] = l * audibleCurrent;
        right[i] = r * audibleCurrent;
    }
}
} // namespace jv
