/*
 * Runs four block-based effects on two-channel audio. prepare sizes the trail ring and finishes
 * with reset, so it comes before any processing. destroy derives its settings once per block,
 * builds a wet signal in a scratch buffer and blends it back, while trails adds delayed copies
 * read from the ring. duck scales a bus by the envelope of a mono signal, and setUpWidth designs
 * the side filters that width then runs. Filter states, phases, counters and ring positions are
 * members that carry over, so blocks must arrive in playing order.
 */
#include "dsp/VelloquinStages.h"

#include <cmath>

namespace brannoc::dsp
{
namespace
{
// Amounts at or below this count as off, which skips the stage's work.
constexpr float kThreshold = 0.0001f;
constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

double designHz (double hz, double sampleRate) noexcept
{
    // Keeps a design frequency below Nyquist, where the sections stay stable: at 48 kHz the
    // ceiling is 21600 Hz.
    return hz < 20.0 ? 20.0 : juce::jmin (hz, 0.45 * sampleRate);
}

float onePoleCoeff (float ms, double sampleRate) noexcept
{
    // The share of the old value kept per sample: 8 ms at 48 kHz is 384 samples, giving about
    // 0.9974. Zero or negative times give 0, so a follower jumps straight to its input.
    return ms > 0.0f ? (float) std::exp (-1.0 / (ms * 0.001 * sampleRate)) : 0.0f;
}

/** Linear read `distance` samples behind `write` in a ring of `length`. */
float readBehind (const std::vector<float>& ring, int length, int write, double distance) noexcept
{
    // With write 1, distance 2.5 and length 10, r is -1.5, wraps to 8.5 and yields the mean of
    // slots 8 and 9.
    double r = (double) write - distance;
    while (r < 0.0)
        r += length;
    // Adding length to a tiny negative r can round to length itself, which would index one past
    // the end.
    while (r >= length)
        r -= length;
    const auto k = (int) r;
    const auto f = (float) (r - k);
    const int next = k + 1 == length ? 0 : k + 1;
    return ring[(size_t) k] * (1.0f - f) + ring[(size_t) next] * f;
}
} // namespace

void VelloquinStages::Biquad::setBandPass (double hz, double q, double rate) noexcept
{
    const double w = kTwoPi * designHz (hz, rate) / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // Dividing by a0 normalises the section, and alpha in the numerator gives unity gain at the
    // centre whatever q is.
    b0 = alpha / a0;
    b1 = 0.0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos (w) / a0;
    a2 = (1.0 - alpha) / a0;
}

void VelloquinStages::Biquad::setHighPass (double hz, double q, double rate) noexcept
{
    const double w = kTwoPi * designHz (hz, rate) / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // b1 is minus twice b0, so the three numerator terms sum to zero and a constant input is
    // removed entirely.
    b0 = b2 = (1.0 + cw) / 2.0 / a0;
    b1 = -(1.0 + cw) / a0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

VelloquinStages::DestroySettings VelloquinStages::destroySettings (float vowelAmount, float drive, float crush) noexcept
{
    DestroySettings d;
    const float amount = juce::jlimit (0.0f, 1.0f, vowelAmount);
    const float position = amount * 4.0f;
    // Capping the segment at 3 lets an amount of 1 land on the last vowel with f = 1, so k + 1
    // stays inside the table. An amount of 0.375 gives position 1.5, hence k = 1, f = 0.5 and
    // formants at 400 and 2065 Hz.
    const int k = juce::jlimit (0, 3, (int) std::floor (position));
    const double f = position - (float) k;
    d.f1Hz = kVowelF1[(size_t) k] + (kVowelF1[(size_t) k + 1] - kVowelF1[(size_t) k]) * f;
    d.f2Hz = kVowelF2[(size_t) k] + (kVowelF2[(size_t) k + 1] - kVowelF2[(size_t) k]) * f;
    d.vowelMix = amount;
    d.driveGain = 1.0f + 24.0f * drive;
    // Full crush gives 3 bits, 8 levels per unit and a hold of 12; half crush gives 9.5, rounded
    // up to 10 bits.
    d.bits = juce::jlimit (2, 16, (int) std::lround (16.0f - 13.0f * crush));
    d.levels = std::ldexp (1.0f, d.bits);
    d.hold = (int) std::lround (12.0f * crush);
    return d;
}

int VelloquinStages::trailTapSamples (float sizeMs, double rate, int ringLength) noexcept
{
    const auto nearest = std::lround (sizeMs * 0.001 * rate);
    // At least 2, so that the scanning tap in trails can restart at tap - 1 and still be behind
    // the write position. The upper bound is the oldest sample in the ring.
    return nearest < 2 ? 2 : (int) juce::jmin ((long) ringLength - 1, nearest);
}

void VelloquinStages::prepare (double rate)
{
    sampleRate = rate;
    attackCoeff = onePoleCoeff (8.0f, sampleRate);
    releaseCoeff = onePoleCoeff (180.0f, sampleRate);
    // Room for 0.45 s of delay plus a few spare samples; longer trail sizes are capped by
    // trailTapSamples.
    trailLength = (int) std::ceil (0.45 * sampleRate) + 4;
    for (auto& r : trailRing)
        r.assign ((size_t) trailLength, 0.0f);
    reset();
}

void VelloquinStages::reset() noexcept
{
    envelope = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        lowMonoFilter[c].clear();
        formant1[c].clear();
        formant2[c].clear();
        ringPhase[c] = 0.0;
        crushHeld[c] = 0.0f;
        crushCounter[c] = 0;
        std::fill (trailRing[c].begin(), trailRing[c].end(), 0.0f);
    }
    trailWrite = 0;
    // Zero makes the first sample read itself; trails then restarts the scan at tap - 1.
    scanDistance = 0.0;
}

void VelloquinStages::destroy (juce::AudioBuffer<float>& ensemble, juce::AudioBuffer<float>& scratch, int n,
                               const Settings& s) noexcept
{
    if (! s.destroyOn || s.destroyMix <= kThreshold || n <= 0)
        return;

    // The ensemble stays dry until the final blend, so scratch needs two channels of at least n
    // samples.
    for (int c = 0; c < 2; ++c)
        scratch.copyFrom (c, 0, ensemble, c, 0, n);

    const auto d = destroySettings (s.vowelAmount, s.drive, s.crush);
    for (int c = 0; c < 2; ++c)
    {
        formant1[c].setBandPass (d.f1Hz, 6.0, sampleRate);
        formant2[c].setBandPass (d.f2Hz, 9.0, sampleRate);
    }
    // Scales the tanh curve so that an input of 1 comes out of it as 1 at any drive gain.
    const float normaliser = 1.0f / std::tanh (d.driveGain);
    const double step = kTwoPi * 120.0 / sampleRate;

    for (int c = 0; c < 2; ++c)
    {
        auto* x = scratch.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            float v = x[i];
            if (d.vowelMix > kThreshold)
            {
                const auto y1 = (float) formant1[c].processSample (v);
                const auto y2 = (float) formant2[c].processSample (v);
                v = v * (1.0f - d.vowelMix) + 1.8f * d.vowelMix * (0.6f * y1 + 0.5f * y2);
            }
            if (s.ring > kThreshold)
                v = v * (1.0f - s.ring) + s.ring * v * (float) std::sin (ringPhase[c]);
            // The phase advances even while the ring modulator is off, and both channels take the
            // same steps from zero, so they stay in phase.
            ringPhase[c] += step;
            if (ringPhase[c] > kTwoPi)
                ringPhase[c] -= kTwoPi;
            if (s.drive > kThreshold)
                v = v * (1.0f - s.drive) + std::tanh (d.driveGain * v) * normaliser * (0.6f + 0.4f * s.drive);
            if (s.crush > kThreshold)
            {
                float q;
                // A quantised value is output once when taken and then d.hold more times, so a
                // hold of 12 makes runs of 13 samples. The counter is a member, so a run can span
                // two blocks.
                if (crushCounter[c] > 0)
                {
                    --crushCounter[c];
                    q = crushHeld[c];
                }
                else
                {
                    q = std::round (v * d.levels) / d.levels;
                    crushHeld[c] = q;
                    crushCounter[c] = d.hold;
                }
                v = v * (1.0f - s.crush) + s.crush * q;
            }
            x[i] = juce::jlimit (-1.5f, 1.5f, v);
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        auto* e = ensemble.getWritePointer (c);
        const auto* x = scratch.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            e[i] = e[i] * (1.0f - s.destroyMix) + x[i] * s.destroyMix;
    }
}

void VelloquinStages::trails (juce::AudioBuffer<float>& ensemble, int n, const Settings& s) noexcept
{
    if (! s.trailsOn || s.trailsMix <= kThreshold || trailLength <= 0)
        return;

    // An integer tap, so the fixed read falls exactly on a stored sample.
    const int tap = trailTapSamples (s.trailSizeMs, sampleRate, trailLength);
    const float b = s.trailBlend;
    float* bus[2] = { ensemble.getWritePointer (0), ensemble.getWritePointer (1) };

    for (int i = 0; i < n; ++i)
    {
        // Stored before the trails are added to the bus, so the echoes do not feed back into the
        // ring.
        for (int c = 0; c < 2; ++c)
            trailRing[c][(size_t) trailWrite] = bus[c][i];
        for (int c = 0; c < 2; ++c)
        {
            const float fixed = readBehind (trailRing[c], trailLength, trailWrite, tap);
            const float scanning = readBehind (trailRing[c], trailLength, trailWrite, scanDistance);
            bus[c][i] += s.trailsMix * ((1.0f - b) * fixed + b * scanning);
        }
        if (++trailWrite == trailLength)
            trailWrite = 0;
        // The write position moves one forward while the distance shrinks by one, so the scanning
        // tap reads at double speed, an octave up. With a tap of 5760 it runs from 5759 down to 1
        // and starts over.
        scanDistance -= 1.0;
        // Also restarts the scan when a smaller trail size leaves the distance beyond the new tap.
        if (! (scanDistance < tap && scanDistance > 0.0))
            scanDistance = tap - 1;
    }
}

float VelloquinStages::duck (juce::AudioBuffer<float>& reverbBus, const float* mono, int n, const Settings& s) noexcept
{
    const float attack = onePoleCoeff (s.duckAttackMs, sampleRate);
    const float release = onePoleCoeff (s.duckReleaseMs, sampleRate);
    float* bus[2] = { reverbBus.getWritePointer (0), reverbBus.getWritePointer (1) };
    // Gives the return value when n is zero. With a duck amount of 0.5 and an envelope of 0.6 the
    // gain is 0.7.
    float gain = 1.0f - s.duckAmount * juce::jlimit (0.0f, 1.0f, envelope);
    for (int i = 0; i < n; ++i)
    {
        const float e = std::abs (mono[i]);
        // Moves towards the rectified input, with the release time when falling and the attack
        // time when rising. The envelope itself is not limited, only its use in the gain.
        envelope = e + (envelope - e) * (e <= envelope ? release : attack);
        gain = 1.0f - s.duckAmount * juce::jlimit (0.0f, 1.0f, envelope);
        bus[0][i] *= gain;
        bus[1][i] *= gain;
    }
    return gain;
}

void VelloquinStages::setUpWidth (const Settings& s) noexcept
{
    // A Q of 1 / sqrt (2) is the Butterworth response, flat above the corner and 3 dB down at it.
    for (auto& f : lowMonoFilter)
        f.setHighPass (s.lowMonoHz, 1.0 / std::sqrt (2.0), sampleRate);
}

void VelloquinStages::width (juce::AudioBuffer<float>& bus, int n, int filterSet, const Settings& s) noexcept
{
    if (n <= 0)
        return;
    // Each set has its own filter state, so two buses processed in turn must use different sets.
    auto& filter = lowMonoFilter[juce::jlimit (0, 1, filterSet)];
    float* left = bus.getWritePointer (0);
    float* right = bus.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        float side = (left[i] - right[i]) * 0.5f * s.width;
        // High-passing the side removes the low-frequency difference between the channels, which
        // leaves the bass equal in both. It runs during mono audition too, so the filter state is
        // current when audition ends.
        if (s.lowMono)
            side = (float) filter.processSample (side);
        if (s.monoAudition)
        {
            left[i] = right[i] = juce::jlimit (-4.0f, 4.0f, mid);
        }
        else
        {
            // At width 1 without the filter this restores the input: 0.8 and 0.2 give mid 0.5 and
            // side 0.3. Width 0 leaves mid in both channels.
            left[i] = juce::jlimit (-4.0f, 4.0f, mid + side);
            right[i] = juce::jlimit (-4.0f, 4.0f, mid - side);
        }
    }
}
} // namespace brannoc::dsp
