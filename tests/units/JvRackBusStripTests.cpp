/*
 * Drives a bus strip with synthetic signals and checks its cuts, pan, mute, solo, compressor and
 * drive by the level, or the exact bits, of what comes out. The helpers process copies of the
 * input in place, in short chunks with a set call before each, and collect the left and right
 * outputs together with the two effect sends. Most cases start from a freshly prepared strip;
 * those about glides and fades render twice through one strip, so that the change meets a settled
 * state. The last two tests compare the strip's faster paths with its plain ones through the
 * static baselineLoops switch.
 */
#include "JvRackBusStrip.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>

using jv::BusSettings;
using jv::BusStrip;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

// The outputs start as the input and are overwritten in place; the sends are the taps that feed
// the effects.
struct Rendered
{
    std::vector<float> left, right, sendLeft, sendRight;
};

/** Runs the strip in 32-sample chunks, calling `set` before each chunk as the stages do. */
Rendered render (BusStrip& strip, const BusSettings& settings, bool audible, std::vector<float> left, std::vector<float> right)
{
    Rendered r { std::move (left), std::move (right), {}, {} };
    r.sendLeft.resize (r.left.size());
    r.sendRight.resize (r.left.size());
    for (size_t i = 0; i < r.left.size(); i += 32)
    {
        // The last chunk may be shorter than 32 samples, so process must accept any length up to
        // that.
        const auto n = (int) std::min<size_t> (32, r.left.size() - i);
        strip.set (settings, audible);
        strip.process (r.left.data() + i, r.right.data() + i, n, r.sendLeft.data() + i, r.sendRight.data() + i);
    }
    return r;
}

Rendered renderMono (const BusSettings& settings, const std::vector<float>& in, bool audible = true)
{
    // A new strip for each call, so no filter, envelope or glide state carries over from one
    // measurement to the next.
    BusStrip strip;
    strip.prepare (rate);
    return render (strip, settings, audible, in, in);
}

/** Steady gain in dB of the left output for a sine at hz. */
double sineGainDb (const BusSettings& settings, double hz)
{
    const auto in = sine (hz, 0.6);
    const auto out = renderMono (settings, in).left;
    // Only the second half is measured: by then the glides and the filters' start-up transients
    // have died away.
    const auto from = in.size() / 2;
    return gainToDb (rms (out.data() + from, out.size() - from) / rms (in.data() + from, in.size() - from));
}

double tailRms (const std::vector<float>& x, double fromSeconds)
{
    // fromSeconds must lie inside the signal, since the unsigned subtraction below would wrap past
    // its end.
    const auto from = (size_t) (fromSeconds * rate);
    return rms (x.data() + from, x.size() - from);
}
} // namespace

TEST (BusStrip, CutsAreSixDecibelsDownAtTheirFrequencyAndFallAt24DbPerOctave)
{
    // nearHz and farHz lie an octave apart in the stopband, so their difference is the slope. With
    // the high cut at 1 kHz, 2 kHz passes about 1/(1 + 2^4), or -24.6 dB, and 4 kHz about 1/(1 +
    // 4^4), or -48.2 dB: 23.6 dB apart, inside the tolerance of 1 dB.
    struct Case { const char* what; float lowcut, highcut; double at, nearHz, farHz; };
    for (auto c : { Case { "low cut", 400.0f, 20000.0f, 400.0, 100.0, 50.0 }, Case { "high cut", 20.0f, 1000.0f, 1000.0, 2000.0, 4000.0 } })
    {
        BusSettings s;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        EXPECT_NEAR (sineGainDb (s, c.at), -6.0, 0.25) << c.what;
        EXPECT_NEAR (sineGainDb (s, c.nearHz) - sineGainDb (s, c.farHz), 24.0, 1.0) << c.what;
    }
}

TEST (BusStrip, CutsDisengageAtTheEndsOfTheirRangesAndClampBeyond)
{
    // The clamped cases probe at the limit itself, where an engaged cut gives -6 dB. Without the
    // clamp a low cut at 5 kHz, or a high cut at 200 Hz, would leave 1 kHz near -56 dB.
    struct Case { float lowcut, highcut, probeHz; double expectedDb; };
    for (auto c : { Case { 21.0f, 20000.0f, 30.0, 0.0 },       // 21 Hz is off
                    Case { 20.0f, 19900.0f, 15000.0, 0.0 },    // 19900 Hz is off
                    Case { 5000.0f, 20000.0f, 1000.0, -6.0 },  // low cut stops at 1 kHz
                    Case { 20.0f, 200.0f, 1000.0, -6.0 } })    // high cut starts at 1 kHz
    {
        BusSettings s;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        EXPECT_NEAR (sineGainDb (s, c.probeHz), c.expectedDb, 0.25) << c.lowcut << " / " << c.highcut << " Hz";
    }
}

TEST (BusStrip, NewCutFrequencyGlidesATenthOfTheWayPerSetCall)
{
    BusStrip strip;
    strip.prepare (rate);
    BusSettings s;
    s.lowcut = 100.0f;
    // Settles the strip at 100 Hz first, so that the glide measured below has a known start.
    render (strip, s, true, sine (200.0, 0.1), sine (200.0, 0.1));

    s.lowcut = 400.0f;
    auto gainAt200AfterSets = [&] (int setCalls)
    {
        // Only set moves the cut frequency. The processing below makes no set calls, so the
        // frequency stands still while the gain is measured.
        for (int i = 0; i < setCalls; ++i)
            strip.set (s, true);
        auto in = sine (200.0, 0.3);
        auto out = in, right = in;
        for (size_t i = 0; i < out.size(); i += 32)
            strip.process (out.data() + i, right.data() + i, 32);
        return gainToDb (tailRms (out, 0.2) / tailRms (in, 0.2));
    };
    // One call moves 100 Hz to 400 * 0.25^0.9 = 115 Hz, where 200 Hz loses under a decibel.
    EXPECT_NEAR (gainAt200AfterSets (1), -0.9, 0.3);
    // These calls continue from the one above. At 400 Hz the tone lies an octave below the cut and
    // keeps 1/(1 + 2^4) = 1/17 of its amplitude, which is -24.6 dB.
    EXPECT_NEAR (gainAt200AfterSets (200), -24.6, 0.5) << "the glide arrives at 400 Hz";
}

TEST (BusStrip, EngagedCutFadesInOverTenMilliseconds)
{
    BusStrip strip;
    strip.prepare (rate);
    BusSettings s;
    // A tenth of a second holds four whole cycles of 40 Hz, so the second render continues the
    // first without a step that could be taken for a jump of the strip.
    const auto hum = sine (40.0, 0.1);
    render (strip, s, true, hum, hum);
    s.lowcut = 1000.0f;
    const auto out = render (strip, s, true, hum, hum).left;
    const auto inPeak = 0.5;
    auto peakBetween = [&] (size_t from, size_t to) { return peak (std::vector<float> (out.begin() + (long) from, out.begin() + (long) to)); };
    // The first 120 samples are 2.5 ms, early in the fade. The next check starts at sample 960,
    // which is 20 ms and so well past its end.
    EXPECT_GT (peakBetween (0, 120), 0.4 * inPeak) << "no jump at the change";
    EXPECT_LT (peakBetween (960, 4800), 0.01 * inPeak) << "fully cut after 10 ms";
}

TEST (BusStrip, PanIsConstantPowerWithUnityAtCentre)
{
    // The gains are sqrt(2) times the cosine and sine of (pan + 1) * pi/4. At -0.5 the angle is
    // pi/8, giving 1.4142 * 0.9239 = 1.3066 and 1.4142 * 0.3827 = 0.5412, whose squares add up to
    // 2 as they do at the centre. A pan of 3 is held to 1.
    struct Case { float pan; float left, right; };
    for (auto c : { Case { -1.0f, 1.4142135f, 0.0f }, Case { -0.5f, 1.3065630f, 0.5411961f }, Case { 0.0f, 1.0f, 1.0f },
                    Case { 0.5f, 0.5411961f, 1.3065630f }, Case { 1.0f, 0.0f, 1.4142135f }, Case { 3.0f, 0.0f, 1.4142135f } })
    {
        BusSettings s;
        s.pan = c.pan;
        const auto in = std::vector<float> (9600, 0.25f);
        const auto out = renderMono (s, in);
        // A float one-pole settles within about 4e-5 of a target near 1.4.
        EXPECT_NEAR (out.left.back() / 0.25f, c.left, 1.0e-4) << "pan " << c.pan;
        EXPECT_NEAR (out.right.back() / 0.25f, c.right, 1.0e-4) << "pan " << c.pan;
        // The taps are taken after the pan, so on an audible strip they match the outputs exactly.
        EXPECT_EQ (out.sendLeft.back(), out.left.back());
        EXPECT_EQ (out.sendRight.back(), out.right.back());
    }
}

TEST (BusStrip, MuteSilencesOutputsAndTapsButASoloElsewhereLeavesTheTapsRunning)
{
    // Peaks cover the whole render, so a case expected silent must be zero from its first sample:
    // a fresh strip takes up mute, level and solo at once instead of fading into them.
    struct Case { const char* what; float level; bool mute, audible, outputsSilent, tapsSilent; };
    const Case cases[] = {
        { "muted", 0.0f, true, true, true, true },
        { "level -59.9 dB", -59.9f, false, true, true, true },
        { "level -70 dB", -70.0f, false, true, true, true },
        { "level -59 dB", -59.0f, false, true, false, false },
        { "another bus soloed", 0.0f, false, false, true, false },
        { "plain", 0.0f, false, true, false, false },
    };
    const auto in = noise (0.2);
    for (const auto& c : cases)
    {
        BusSettings s;
        s.level = c.level;
        s.mute = c.mute;
        const auto out = renderMono (s, in, c.audible);
        EXPECT_EQ (peak (out.left) == 0.0 && peak (out.right) == 0.0, c.outputsSilent) << c.what;
        EXPECT_EQ (peak (out.sendLeft) == 0.0 && peak (out.sendRight) == 0.0, c.tapsSilent) << c.what;
    }
}

TEST (BusStrip, SoloElsewhereFadesTheOutputsOverFifteenMilliseconds)
{
    BusStrip strip;
    strip.prepare (rate);
    BusSettings s;
    const auto in = std::vector<float> (4800, 0.5f);
    // The strip must have been audible before the solo, because a fresh one would start silent and
    // show no fade.
    render (strip, s, true, in, in);
    const auto out = render (strip, s, false, in, in);
    // 15 ms at 48 kHz is 720 samples, so index 719 is the end of the first time constant, where
    // 1/e or about 0.37 is left. After all 4800 samples about 0.0013 remains.
    EXPECT_NEAR (out.left[719] / 0.5f, std::exp (-1.0), 0.02) << "one time constant after the solo";
    EXPECT_NEAR (out.left.back() / 0.5f, std::exp (-4800.0 / 720.0), 1.0e-4) << "and on towards silence";
    EXPECT_EQ (out.sendLeft.back(), 0.5f) << "the taps keep feeding the effects";
}

TEST (BusStrip, CompAndDriveAtZeroLeaveTheSignalBitExact)
{
    const auto in = noise (0.3, rate, 0.9f, 7);
    BusSettings neutral;
    EXPECT_EQ (renderMono (neutral, in).left, in);

    // The unary plus turns each lambda into a plain function pointer, which gives both the one
    // type the list needs.
    for (auto change : { +[] (BusSettings& s) { s.comp = 0.01f; }, +[] (BusSettings& s) { s.drive = 0.01f; } })
    {
        BusSettings s;
        change (s);
        EXPECT_NE (renderMono (s, in).left, in) << "the smallest amount is heard";
    }
}

TEST (BusStrip, CompressorAtFullAddsSixDecibelsAndSquashesFourToOneAboveMinusThirty)
{
    // 0.01 is -40 dB, under the threshold, and gets only the 6 dB of make-up. 0.1 is -20 dB, 10 dB
    // over; at four to one three quarters of that go, so 6 - 7.5 = -1.5 dB. 0.4 is about 22 dB
    // over and ends near -10.5 dB.
    struct Case { float amplitude; double gainDb; };
    for (auto c : { Case { 0.01f, 6.0 }, Case { 0.1f, 6.0 - 0.75 * 10.0 }, Case { 0.4f, 6.0 - 0.75 * (gainToDb (0.4) + 30.0) } })
    {
        BusSettings s;
        s.comp = 1.0f;
        // A steady level, so that the envelope sits exactly on it.
        const auto in = std::vector<float> (28800, c.amplitude);
        const auto out = renderMono (s, in).left;
        EXPECT_NEAR (gainToDb (tailRms (out, 0.4) / tailRms (in, 0.4)), c.gainDb, 0.3) << "amplitude " << c.amplitude;
    }
}

TEST (BusStrip, NonFiniteInputGivesFiniteOutputAndTheStripRecovers)
{
    auto in = sine (300.0, 0.3);
    // Every third sample from 100 up to 2000 is bad, NaN and infinity by turns. Either would stay
    // for good in a recursive filter or envelope that took it in, so the level after 0.2 s shows
    // that the state recovered.
    for (size_t i = 100; i < 2000; i += 3)
        in[i] = i % 2 == 0 ? std::nanf ("") : INFINITY;
    BusSettings s;
    s.comp = 0.7f;
    s.drive = 0.5f;
    s.lowcut = 100.0f;
    const auto out = renderMono (s, in);
    for (auto v : out.left)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_GT (tailRms (out.left, 0.2), 0.05);
}

TEST (BusStrip, ProcessesWithoutAllocatingOrLocking)
{
    BusStrip strip;
    strip.prepare (rate);
    BusSettings s;
    auto in = noise (0.05);
    // All buffers are allocated here, ahead of the guarded block, so an allocation seen inside it
    // comes from the strip.
    std::vector<float> l = in, r = in, sl (in.size()), sr (in.size());
    EXPECT_REALTIME_SAFE (
        for (size_t i = 0; i + 32 <= in.size(); i += 32) {
            // Cut, compressor and pan move with every chunk and the solo flips every ten (320
            // samples), so the glides and fades are at work too. The block ends with an empty
            // chunk without taps and a reset.
            s.lowcut = 20.0f + (float) i * 0.2f;
            s.comp = (float) i / (float) in.size();
            s.pan = s.comp - 0.5f;
            strip.set (s, (i / 320) % 2 == 0);
            strip.process (l.data() + i, r.data() + i, 32, sl.data() + i, sr.data() + i);
        }
        strip.process (l.data(), r.data(), 0, nullptr, nullptr);
        strip.reset());
}

// A settled strip runs eight and four samples to a register: at any level, pan, width and solo,
// with non-finite, tiny and signed-zero samples, with and without taps and at any chunk length,
// it gives the sample-by-sample loop's bits.
TEST (BusStrip, SettledStripInRegistersGivesTheSampleLoopsBits)
{
    // Off centre the pan glides in from the centre before the strip settles.
    auto left = noise (0.5, rate, 0.9f, 3), right = noise (0.5, rate, 0.7f, 4);
    // The strides of 97 and 89 each leave 1 when divided by 8, so successive odd samples land on
    // each position of an eight-sample register in turn.
    for (size_t i = 5; i < left.size(); i += 97)
        left[i] = i % 2 == 0 ? std::nanf ("") : -INFINITY;
    // 1.0e-40f is below the smallest normal float and so is denormal; one sample in three gets it
    // and the others a negative zero.
    for (size_t i = 11; i < right.size(); i += 89)
        right[i] = i % 3 == 0 ? 1.0e-40f : -0.0f;
    struct Case { float level, pan, width; bool audible; };
    // The chunk lengths cover each way of splitting the work: 1 and 7 do not fill an eight-sample
    // register, 12 is 8 + 4, 32 is whole registers, and 61 is 7 * 8 + 4 + 1.
    for (auto c : { Case { 0.0f, 0.0f, 1.0f, true }, Case { -7.5f, -0.3f, 0.4f, true }, Case { 6.0f, 0.0f, 2.0f, false }, Case { 3.0f, 1.0f, 0.0f, true } })
        for (auto taps : { true, false })
            for (int chunk : { 1, 7, 12, 32, 61 })
            {
                auto run = [&] (bool baseline) {
                    // The switch is static and so shared by all strips: it is set before this one
                    // is made and cleared before returning, or later tests would run the plain
                    // loops.
                    BusStrip::baselineLoops = baseline;
                    BusStrip strip;
                    strip.prepare (rate);
                    BusSettings s;
                    s.level = c.level;
                    s.pan = c.pan;
                    s.width = c.width;
                    Rendered r { left, right, std::vector<float> (left.size()), std::vector<float> (left.size()) };
                    for (size_t i = 0; i < r.left.size(); i += (size_t) chunk)
                    {
                        const auto n = (int) std::min<size_t> ((size_t) chunk, r.left.size() - i);
                        strip.set (s, c.audible);
                        strip.process (r.left.data() + i, r.right.data() + i, n, taps ? r.sendLeft.data() + i : nullptr,
                                       taps ? r.sendRight.data() + i : nullptr);
                    }
                    BusStrip::baselineLoops = false;
                    return r;
                };
                const auto wide = run (false), plain = run (true);
                // Compares bits, not values: == would take -0.0 for 0.0 and would refuse two
                // identical NaNs.
                auto same = [] (const std::vector<float>& a, const std::vector<float>& b) {
                    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
                };
                EXPECT_TRUE (same (wide.left, plain.left) && same (wide.right, plain.right) && same (wide.sendLeft, plain.sendLeft)
                             && same (wide.sendRight, plain.sendRight))
                    << "level " << c.level << ", taps " << taps << ", chunks of " << chunk;
            }
}

// A frame that sets what the last one set, with the cuts' glides arrived, leaves the strip as it
// is: through cut glides and fades, level, pan, mute, solo, comp and drive moves held for a few
// frames each, the strip sounds as one that works every set through.
TEST (BusStrip, RepeatedSettingsSoundAsSettingsWorkedThroughEachFrame)
{
    const auto left = noise (0.6, rate, 0.8f, 5), right = noise (0.6, rate, 0.6f, 6);
    auto settings = [] (float level, float pan, float lowcut, float highcut, float comp, float drive, bool mute) {
        BusSettings s;
        s.level = level; s.pan = pan; s.lowcut = lowcut; s.highcut = highcut; s.comp = comp; s.drive = drive; s.mute = mute;
        return s;
    };
    struct Step { BusSettings s; bool audible; };
    // The fourth and fifth steps differ only in audible, so a strip that skipped a set after
    // comparing the settings alone would miss the solo's end.
    const std::vector<Step> steps {
        { settings (0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, false), true },
        { settings (-3.0f, 0.4f, 300.0f, 20000.0f, 0.0f, 0.0f, false), true },
        { settings (-3.0f, 0.4f, 120.0f, 6000.0f, 0.0f, 0.0f, false), true },
        { settings (2.0f, -0.2f, 120.0f, 6000.0f, 0.5f, 0.0f, false), false },
        { settings (2.0f, -0.2f, 120.0f, 6000.0f, 0.5f, 0.0f, false), true },
        { settings (2.0f, -0.2f, 20.0f, 20000.0f, 0.0f, 0.3f, false), true },
        { settings (2.0f, -0.2f, 20.0f, 20000.0f, 0.0f, 0.0f, true), true },
        { settings (0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, false), true },
    };
    auto run = [&] (bool baseline) {
        BusStrip::baselineLoops = baseline;
        BusStrip strip;
        strip.prepare (rate);
        Rendered r { left, right, std::vector<float> (left.size()), std::vector<float> (left.size()) };
        for (size_t i = 0, k = 0; i < r.left.size(); i += 32, ++k)
        {
            const auto n = (int) std::min<size_t> (32, r.left.size() - i);
            // Each step is held for 100 chunks, or 3200 samples. That leaves 0.9^100, under 0.003
            // percent, of a cut's glide, so settings repeat both during glides and near their end.
            // The 900 chunks run through the eight steps and then the first again.
            const auto& step = steps[(k / 100) % steps.size()];
            // Called for each chunk even when nothing changed, since the repeated call is what is
            // being tested.
            strip.set (step.s, step.audible);
            strip.process (r.left.data() + i, r.right.data() + i, n, r.sendLeft.data() + i, r.sendRight.data() + i);
        }
        BusStrip::baselineLoops = false;
        return r;
    };
    const auto memo = run (false), plain = run (true);
    for (auto pair : { &Rendered::left, &Rendered::right, &Rendered::sendLeft, &Rendered::sendRight })
        EXPECT_EQ (std::memcmp ((memo.*pair).data(), (plain.*pair).data(), left.size() * sizeof (float)), 0);
}
