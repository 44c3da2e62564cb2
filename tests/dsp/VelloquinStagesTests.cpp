/*
 * Drives the effect stages with short hand-made buses and compares the samples that come out with
 * worked figures. A stage object is prepared with a sample rate, given a Settings value and then
 * edits the stereo bus in place, so a test fills the bus, runs one stage and reads the same bus
 * back. Stages remember past samples, which is why independent cases build new objects. The static
 * helpers that turn settings into sample counts and filter values are checked directly, without
 * audio.
 */
#include "dsp/VelloquinStages.h"

#include "support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>

using brannoc::dsp::VelloquinStages;

namespace
{
/** A stereo bus holding `left` and `right`. */
juce::AudioBuffer<float> busOf (const std::vector<float>& left, const std::vector<float>& right)
{
    // The length comes from left alone: a longer right would overrun the channel, and a shorter
    // one would leave undefined samples at its end.
    juce::AudioBuffer<float> b (2, (int) left.size());
    b.copyFrom (0, 0, left.data(), (int) left.size());
    b.copyFrom (1, 0, right.data(), (int) right.size());
    return b;
}

/** Destroy with every step off except the ones a case turns on. */
VelloquinStages::Settings destroyOnly()
{
    // With the mix at 1 nothing of the untreated input is blended back, so expected values can be
    // read straight off the treated path.
    VelloquinStages::Settings s;
    s.destroyOn = true;
    s.destroyMix = 1.0f;
    return s;
}

// Each call prepares new stages, so a held sample or hold counter cannot carry over from an
// earlier case. Bus and scratch are allocated before the guarded call, because the guard covers
// the processing alone. Both channels get the same signal and the left one is returned.
std::vector<float> runDestroy (const VelloquinStages::Settings& s, const std::vector<float>& x)
{
    VelloquinStages stages;
    stages.prepare (48000.0);
    auto bus = busOf (x, x);
    juce::AudioBuffer<float> scratch (2, (int) x.size());
    EXPECT_REALTIME_SAFE (stages.destroy (bus, scratch, (int) x.size(), s));
    return { bus.getReadPointer (0), bus.getReadPointer (0) + x.size() };
}
} // namespace

TEST (VelloquinStages, VowelPositionMovesBothFormants)
{
    struct Case { float amount; double f1, f2; };
    // The path between vowels is not one straight line: halfway-style interpolation from 0.0 to
    // 0.5 would give 730 - 0.6 * 460 = 454 Hz for f1 at 0.3, not 478. The second formant also
    // rises to 2290 Hz in the middle and falls again towards 1.0.
    for (auto c : { Case { 0.3f, 478.0, 1930.0 }, { 1.0f, 300.0, 870.0 }, { 0.0f, 730.0, 1090.0 }, { 0.5f, 270.0, 2290.0 } })
    {
        const auto d = VelloquinStages::destroySettings (c.amount, 0.0f, 0.0f);
        EXPECT_NEAR (d.f1Hz, c.f1, 1e-3) << c.amount;
        EXPECT_NEAR (d.f2Hz, c.f2, 1e-3) << c.amount;
        // The same amount sets position and mix, so at 0 the formants still have frequencies but
        // are mixed in at zero.
        EXPECT_FLOAT_EQ (d.vowelMix, c.amount);
    }
}

TEST (VelloquinStages, CrusherQuantisesToItsBitsAndHoldsEachValue)
{
    struct Case { float crush; int bits; int hold; };
    // The cases fit 16 - 13 * crush for bits and 12 * crush for hold, rounded to nearest: 0.2
    // gives 13.4, so 13, and 2.4, so 2.
    for (auto c : { Case { 1.0f, 3, 12 }, { 0.2f, 13, 2 }, { 0.5f, 10, 6 } })
    {
        const auto d = VelloquinStages::destroySettings (0.0f, 0.0f, c.crush);
        EXPECT_EQ (d.bits, c.bits) << c.crush;
        EXPECT_EQ (d.hold, c.hold) << c.crush;
    }

    // Full crush on a slow ramp: 8 levels, each value repeated for 12 further samples.
    auto s = destroyOnly();
    s.crush = 1.0f;
    std::vector<float> ramp (130);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.3f + 0.004f * (float) i;
    const auto y = runDestroy (s, ramp);
    for (size_t i = 0; i < y.size(); ++i)
    {
        // A value plus its 12 repeats makes groups of 13. Sample 20 belongs to the group starting
        // at 13, where the ramp is 0.352; times 8 that is 2.816, which rounds to 3 and reads
        // 0.375.
        const size_t start = i - i % 13;
        EXPECT_FLOAT_EQ (y[i], std::round (ramp[start] * 8.0f) / 8.0f) << i;
    }
}

TEST (VelloquinStages, DriveNormalisesFullScaleAndTheChainStopsAtOneAndAHalf)
{
    auto s = destroyOnly();
    s.drive = 1.0f;
    // At full drive 0.1 is lifted almost to full scale while 1 and -1 stay put, so the curve
    // saturates symmetrically without raising the peak.
    const auto y = runDestroy (s, { 1.0f, 0.1f, -1.0f });
    EXPECT_FLOAT_EQ (y[0], 1.0f);
    EXPECT_NEAR (y[1], 0.987, 5e-4);
    EXPECT_FLOAT_EQ (y[2], -1.0f);

    // No step is on here, yet the limit still applies; 1.2 lies below it and must pass unchanged.
    const auto clipped = runDestroy (destroyOnly(), { 2.0f, -3.0f, 1.2f });
    EXPECT_EQ (clipped, (std::vector<float> { 1.5f, -1.5f, 1.2f }));

    auto half = destroyOnly();
    half.destroyMix = 0.25f;
    // The clip belongs to the treated path and comes before the blend, so the result is 1.875 and
    // a partial mix can exceed 1.5.
    EXPECT_FLOAT_EQ (runDestroy (half, { 2.0f })[0], 2.0f * 0.75f + 1.5f * 0.25f);
}

TEST (VelloquinStages, TrailsTapAtTheirSizeAndTheScanRestarts)
{
    // 120 ms at 48 samples per ms is 5760. The next two show the clamps: 0.48 samples is raised to
    // 2, and 48000 is cut to one less than the ring length.
    EXPECT_EQ (VelloquinStages::trailTapSamples (120.0f, 48000.0, 21604), 5760);
    EXPECT_EQ (VelloquinStages::trailTapSamples (0.01f, 48000.0, 21604), 2);
    EXPECT_EQ (VelloquinStages::trailTapSamples (1000.0f, 48000.0, 21604), 21603);

    VelloquinStages stages;
    stages.prepare (48000.0);
    EXPECT_EQ (stages.trailRingLength(), 21604);

    VelloquinStages::Settings s;
    s.trailsOn = true;
    s.trailsMix = 1.0f;
    s.trailSizeMs = 120.0f;
    // Blend 0 listens to the fixed tap alone, blend 1 further down to the scanning tap alone.
    s.trailBlend = 0.0f;
    std::vector<float> x (12000, 0.0f);
    x[0] = 1.0f;
    auto bus = busOf (x, x);
    EXPECT_REALTIME_SAFE (stages.trails (bus, (int) x.size(), s));
    EXPECT_FLOAT_EQ (bus.getSample (0, 5760), 1.0f);
    EXPECT_FLOAT_EQ (bus.getSample (1, 11520), 0.0f);   // feed-forward: one repeat only

    // The scanning tap alone starts 5759 behind and closes in two ring samples per output sample,
    // restarting every 5759 samples: the first sweep meets sample 100 at 2930, the second sample 5861 at 8690.
    VelloquinStages scan;
    scan.prepare (48000.0);
    s.trailBlend = 1.0f;
    std::vector<float> z (12000, 0.0f);
    // The scan steps over every second input sample, and the odd restart length shifts it by one:
    // the first sweep lands on even positions, the second on odd ones. Moving a pulse to the other
    // parity would make its sweep miss it.
    z[100] = 1.0f;
    z[5861] = 0.5f;
    auto zb = busOf (z, z);
    scan.trails (zb, (int) z.size(), s);
    // Trails are added to the input even at full mix, so the pulses at 100 and 5861 equal z and
    // are not hits; what differs is the echo alone.
    std::vector<int> hits;
    for (int i = 0; i < (int) z.size(); ++i)
        if (zb.getSample (0, i) != z[(size_t) i])
            hits.push_back (i);
    EXPECT_EQ (hits, (std::vector<int> { 2930, 8690 }));
}

TEST (VelloquinStages, DuckFollowsTheLeadEnvelope)
{
    VelloquinStages stages;
    stages.prepare (48000.0);
    VelloquinStages::Settings s;
    s.duckAmount = 0.6f;
    s.duckAttackMs = 1.0f;
    // The lead exceeds 1 to show that the envelope is capped: 1 - 0.6 * 1 gives 0.4, where an
    // uncapped 1.5 would give 0.1. Its 100 ms are a hundred attack times, enough to settle.
    const std::vector<float> loud (4800, 1.5f), ones (4800, 1.0f);
    auto bus = busOf (ones, ones);
    float last = 0.0f;
    // The return value is the gain at the last sample, and a bus of ones shows that same gain in
    // the audio.
    EXPECT_REALTIME_SAFE (last = stages.duck (bus, loud.data(), 4800, s));
    EXPECT_FLOAT_EQ (last, 0.4f);
    EXPECT_FLOAT_EQ (bus.getSample (1, 4799), 0.4f);
}

TEST (VelloquinStages, WidthScalesTheSideAndLimitsTheBus)
{
    struct Case { float width; bool lowMono, audition; float l, r; float outL, outR; };
    // For 0.7 and -0.2 the mid is 0.25 and the side 0.45, so width 0 or the audition leaves 0.25
    // in both channels. The limit of 4 acts after the widening: a side of 3 doubled to 6 comes out
    // as 4.
    const Case cases[] = {
        { 1.0f, false, false, 0.7f, -0.2f, 0.7f, -0.2f },
        { 0.0f, false, false, 0.7f, -0.2f, 0.25f, 0.25f },
        { 2.0f, false, true, 0.7f, -0.2f, 0.25f, 0.25f },
        { 2.0f, true, true, 0.7f, -0.2f, 0.25f, 0.25f },
        { 1.0f, false, false, 5.0f, 5.0f, 4.0f, 4.0f },
        { 2.0f, false, false, 3.0f, -3.0f, 4.0f, -4.0f },
    };
    for (const auto& c : cases)
    {
        VelloquinStages stages;
        stages.prepare (48000.0);
        VelloquinStages::Settings s;
        s.width = c.width;
        s.lowMono = c.lowMono;
        s.monoAudition = c.audition;
        // The settings must be complete before this call, and it has to precede width().
        stages.setUpWidth (s);
        auto bus = busOf ({ c.l }, { c.r });
        stages.width (bus, 1, 0, s);
        EXPECT_FLOAT_EQ (bus.getSample (0, 0), c.outL) << c.width << " " << c.lowMono << " " << c.audition;
        EXPECT_FLOAT_EQ (bus.getSample (1, 0), c.outR) << c.width << " " << c.lowMono << " " << c.audition;
    }

    // Low mono removes the side below its corner: a 40 Hz side tone nearly vanishes, a 2 kHz one stays.
    for (auto [hz, keep] : { std::pair { 40.0, false }, { 2000.0, true } })
    {
        VelloquinStages stages;
        stages.prepare (48000.0);
        VelloquinStages::Settings s;
        s.width = 1.0f;
        s.lowMono = true;
        s.lowMonoHz = 200.0f;
        stages.setUpWidth (s);
        std::vector<float> l (9600), r (9600);
        // The right channel is the negated left, so the mid is zero and the whole signal is side
        // with a peak of 0.5.
        for (size_t i = 0; i < l.size(); ++i)
            r[i] = -(l[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / 48000.0));
        auto bus = busOf (l, r);
        stages.width (bus, (int) l.size(), 1, s);
        float side = 0.0f;
        // The first 100 ms are skipped while the filter settles; the remaining 100 ms still hold
        // four cycles of the 40 Hz tone.
        for (int i = 4800; i < 9600; ++i)
            side = juce::jmax (side, std::abs (bus.getSample (0, i) - bus.getSample (1, i)) * 0.5f);
        if (keep)
            EXPECT_GT (side, 0.45f);
        else
            EXPECT_LT (side, 0.1f);
    }
}
