#include "JvRackMotion.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/StageHarness.h"
#include "support/ToneResponse.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace jv::testing;
using Settings = jv::MotionProcessor::Settings;

namespace
{
Settings motionSettings (int mode, float rate, float depth, float feedback, float mix)
{
    Settings s;
    s.mode = mode;
    s.rateHz = rate;
    s.depth = depth;
    s.feedback = feedback;
    s.mix = mix;
    return s;
}

/** Settings given before prepare start the smoothed controls on their targets. */
std::vector<float> renderMotion (const Settings& s, const std::vector<float>& in, double rate = 48000.0)
{
    jv::MotionProcessor motion;
    motion.apply (s);
    motion.prepare (rate);
    return renderChunks (motion, in);
}

/** Tremolo at depth 1 of a constant 1 is 1 minus the unipolar LFO, which advances before each sample. */
double tremoloOfOne (double rateHz, size_t i, double sampleRate = 48000.0)
{
    return 0.5 - 0.5 * std::sin (twoPi * std::fmod (rateHz * (double) (i + 1) / sampleRate, 1.0));
}
} // namespace

TEST (MotionProcessor, MixZeroPassesTheSignalInEveryMode)
{
    const auto in = concat (noise (0.2), vowel (220.0, 0.2));
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_EQ (renderMotion (motionSettings (mode, 5.0f, 1.0f, 0.9f, 0.0f), in), in) << "mode " << mode;
}

TEST (MotionProcessor, TremoloAtFullDepthFollowsTheLfo)
{
    const std::vector<float> one (48000, 1.0f);
    const auto out = renderMotion (motionSettings (3, 2.0f, 1.0f, 0.0f, 1.0f), one);
    double worst = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - tremoloOfOne (2.0, i)));
    EXPECT_LT (worst, 1.0e-4);
    EXPECT_LT (*std::min_element (out.begin(), out.end()), 1.0e-6f);           // silent at the LFO's top
    EXPECT_GT (*std::max_element (out.begin(), out.end()), 1.0f - 1.0e-6f);    // untouched at its bottom
}

TEST (MotionProcessor, RateIsClampedAndNonFiniteRateRunsAtOneHz)
{
    struct Case { float setHz; double usedHz; };
    const std::vector<float> one (96000, 1.0f);
    for (auto c : { Case { 20.0f, 12.0 }, Case { 0.0f, 0.05 }, Case { -3.0f, 0.05 }, Case { 3.0f, 3.0 },
                    Case { std::numeric_limits<float>::quiet_NaN(), 1.0 }, Case { std::numeric_limits<float>::infinity(), 1.0 } })
    {
        const auto out = renderMotion (motionSettings (3, c.setHz, 1.0f, 0.0f, 1.0f), one);
        double worst = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max (worst, std::abs (out[i] - tremoloOfOne (c.usedHz, i)));
        EXPECT_LT (worst, 1.0e-3) << "rate " << c.setHz;
    }
}

TEST (MotionProcessor, ModeValuesOutsideTheListAreClamped)
{
    const auto in = vowel (200.0, 0.3);
    EXPECT_EQ (renderMotion (motionSettings (7, 2.0f, 0.8f, 0.5f, 1.0f), in), renderMotion (motionSettings (4, 2.0f, 0.8f, 0.5f, 1.0f), in));
    EXPECT_EQ (renderMotion (motionSettings (-1, 2.0f, 0.8f, 0.5f, 1.0f), in), renderMotion (motionSettings (0, 2.0f, 0.8f, 0.5f, 1.0f), in));
}

TEST (MotionProcessor, ModeChangeFadesTheOldEffectOutThenTheNewOneIn)
{
    // A constant 1 at the LFO's top: Tremolo (depth 1) silences it, Chorus passes it unchanged, so the
    // output shows how much of the Tremolo is heard.
    const auto rate = 48000.0;
    jv::MotionProcessor motion;
    auto tremolo = motionSettings (3, 0.05f, 1.0f, 0.0f, 1.0f);
    motion.apply (tremolo);
    motion.prepare (rate);
    const auto top = (size_t) (5.0 * rate) - 1000;   // quarter of a 20 s LFO cycle
    std::vector<float> one (top, 1.0f);
    motion.process (one.data(), (int) one.size());
    ASSERT_LT (one.back(), 1.0e-3f);

    auto run = [&] (int mode, size_t count) {
        motion.apply (motionSettings (mode, 0.05f, 1.0f, 0.0f, 1.0f));
        std::vector<float> x (count, 1.0f);
        for (size_t i = 0; i < count; i += 32)
            motion.process (x.data() + i, (int) std::min<size_t> (32, count - i));
        return x;
    };
    // Tremolo to Chorus: the Tremolo fades out over 480 samples; the Chorus rising after it is inaudible.
    const auto toChorus = run (0, 960);
    for (size_t i : { 0ul, 119ul, 239ul, 359ul, 478ul })
        EXPECT_NEAR (toChorus[i], (double) (i + 1) / 480.0, 2.0e-3) << "sample " << i;
    for (size_t i = 480; i < 960; ++i)
        ASSERT_NEAR (toChorus[i], 1.0f, 1.0e-5f) << "sample " << i;

    // Chorus to Tremolo: 480 samples of Chorus fading out, then the Tremolo rises over the next 480.
    const auto toTremolo = run (3, 1440);
    for (size_t i = 0; i < 479; ++i)
        ASSERT_NEAR (toTremolo[i], 1.0f, 1.0e-5f) << "sample " << i;
    for (size_t i : { 600ul, 720ul, 840ul })
        EXPECT_NEAR (toTremolo[i], 1.0 - (double) (i - 479) / 480.0, 3.0e-3) << "sample " << i;
    for (size_t i = 962; i < 1440; ++i)
        ASSERT_LT (toTremolo[i], 1.0e-3f) << "sample " << i;
}

TEST (MotionProcessor, ChorusAndFlangerTapsSweepWithTheLfoAndBlendHalfAndHalf)
{
    // An impulse early in a slow (0.05 Hz) LFO cycle, where the sweep is halfway and rising, and one at
    // its top: half of it passes dry at once, the other half arrives through the taps at the delays the
    // LFO holds when they are read (the LFO advances before each sample).
    constexpr double fs = 48000.0, lfoHz = 0.05;
    const auto unipolar = [] (double phase) { return 0.5 + 0.5 * std::sin (twoPi * phase); };
    const auto phaseAt = [&] (double i) { return lfoHz * (i + 1.0) / fs; };
    struct Tap { double baseSeconds, spanSeconds, spanPerDepthSeconds, phaseOffset, share; };
    struct Case { int mode; float depth; std::vector<Tap> taps; };
    const Case cases[] {
        { 0, 1.0f, { { 0.012, 0.002, 0.006, 0.0, 0.25 }, { 0.0168, 0.002, 0.006, 0.25, 0.25 } } },
        { 0, 0.0f, { { 0.012, 0.002, 0.006, 0.0, 0.25 }, { 0.0168, 0.002, 0.006, 0.25, 0.25 } } },
        { 1, 1.0f, { { 0.0003, 0.0007, 0.004, 0.0, 0.5 } } },
        { 1, 0.25f, { { 0.0003, 0.0007, 0.004, 0.0, 0.5 } } },
    };
    for (const auto& c : cases)
        for (double at : { 0.1, 5.0 })
        {
            const auto i0 = (size_t) (at * fs);
            auto in = silence (at + 0.05);
            in[i0] = 1.0f;
            const auto out = renderMotion (motionSettings (c.mode, (float) lfoHz, c.depth, 0.0f, 1.0f), in);
            EXPECT_NEAR (out[i0], 0.5, 1.0e-6) << "mode " << c.mode << " at " << at << " s";
            double heard = out[i0];
            for (const auto& t : c.taps)
            {
                double delay = t.baseSeconds * fs;
                for (int k = 0; k < 4; ++k)
                    delay = (t.baseSeconds + (t.spanSeconds + t.spanPerDepthSeconds * c.depth)
                                                 * unipolar (phaseAt ((double) i0 + delay) + t.phaseOffset)) * fs;
                double sum = 0.0, moment = 0.0;
                for (auto i = i0 + (size_t) delay - 2; i <= i0 + (size_t) delay + 3; ++i)
                {
                    sum += out[i];
                    moment += out[i] * (double) (i - i0);
                }
                // A delay that moves while it is read stretches the impulse a little.
                EXPECT_NEAR (sum, t.share, 1.0e-3) << "mode " << c.mode << " depth " << c.depth << " at " << at << " s";
                EXPECT_NEAR (moment / sum, delay, 0.05) << "mode " << c.mode << " depth " << c.depth << " at " << at << " s";
                heard += sum;
            }
            EXPECT_NEAR (heard, 1.0, 1.0e-3) << "mode " << c.mode << " at " << at << " s";
        }
}

TEST (MotionProcessor, PhaserNotchesAtItsSweepFrequency)
{
    // Six all-passes at fa turn a tone at fa around by three half turns; blended half and half with the
    // dry tone it cancels, while a low tone passes whole. At the top of a slow LFO cycle the sweep
    // frequency holds still at 200 Hz x ((0.3 + 0.7 depth) x 2800 + 200) / 200.
    constexpr double fs = 48000.0;
    for (float depth : { 1.0f, 0.0f })
    {
        const auto top = 200.0 * ((0.3 + 0.7 * depth) * 2800.0 + 200.0) / 200.0;
        const auto gainAt = [&] (double hz)
        {
            const auto in = sine (hz, 5.2, fs);
            const auto out = renderMotion (motionSettings (2, 0.05f, depth, 0.0f, 1.0f), in);
            const auto from = (size_t) (4.9 * fs), count = (size_t) (0.2 * fs);
            return 20.0 * std::log10 (toneAmplitude (out, hz, fs, from, count) / toneAmplitude (in, hz, fs, from, count));
        };
        EXPECT_LT (gainAt (top), -30.0) << "depth " << depth;
        EXPECT_NEAR (gainAt (40.0), 0.0, 0.5) << "depth " << depth;
        EXPECT_GT (gainAt (top * 1.5), -12.0) << "depth " << depth;
    }
}

TEST (MotionProcessor, FilterOpensWithTheLevelOnlyWhenDepthIsUp)
{
    auto gainAt = [&] (float depth, float amplitude, double hz) {
        const auto in = sine (hz, 0.5, 48000.0, amplitude);
        return toneGainDb (in, renderMotion (motionSettings (4, 0.05f, depth, 0.0f, 1.0f), in), hz, 48000.0);
    };
    // Depth 0 keeps the cut-off at 350 Hz, a linear filter whatever the level.
    for (auto hz : { 200.0, 350.0, 2000.0 })
        EXPECT_NEAR (gainAt (0.0f, 0.5f, hz), gainAt (0.0f, 0.005f, hz), 0.01) << hz << " Hz";
    EXPECT_GT (gainAt (1.0f, 0.5f, 2000.0), gainAt (1.0f, 0.005f, 2000.0) + 4.0);
}

TEST (MotionProcessor, ModulatedDelaysStayInsideTheRingAtLowRates)
{
    for (auto rate : { 8000.0, 48000.0 })
        for (int mode = 0; mode < 3; ++mode)
        {
            const auto in = vowel (180.0, 0.5, rate);
            const auto out = renderMotion (motionSettings (mode, 12.0f, 1.0f, 0.9f, 1.0f), in, rate);
            EXPECT_LT (peak (out), 4.0) << "mode " << mode << " at " << rate;
            EXPECT_GT (rms (out), 0.25 * rms (in)) << "mode " << mode << " at " << rate;
        }
}

TEST (MotionProcessor, ProcessingIsRealtimeSafe)
{
    jv::MotionProcessor motion;
    motion.prepare (48000.0);
    auto buffer = noise (0.05);
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_REALTIME_SAFE (motion.apply (motionSettings (mode, 6.0f, 1.0f, 0.9f, 1.0f));
                              for (size_t i = 0; i + 32 <= buffer.size(); i += 32) motion.process (buffer.data() + i, 32));
}

// The glides and the LFO run ahead of the audio a run at a time: chunks of any length, longer than
// a run too, sound as sample by sample does, through a control move and a mode change.
TEST (MotionProcessor, RendersTheSameInChunksOfAnyLengthAsSampleBySample)
{
    const auto in = vowel (220.0, 0.4, 48000.0, 0.5f);
    for (int mode = jv::MotionProcessor::chorus; mode <= jv::MotionProcessor::filter; ++mode)
    {
        auto render = [&] (int chunk) {
            jv::MotionProcessor motion;
            motion.apply (motionSettings (mode, 5.0f, 0.8f, 0.6f, 0.9f));
            motion.prepare (48000.0);
            auto x = in;
            for (size_t i = 0; i < x.size(); i += (size_t) chunk)
            {
                if (i == 11200)   // a chunk boundary at every length below
                    motion.apply (motionSettings ((mode + 1) % 5, 11.0f, 0.3f, 0.2f, 0.7f));
                motion.process (x.data() + i, (int) std::min ((size_t) chunk, x.size() - i));
            }
            return x;
        };
        const auto one = render (1);
        for (int chunk : { 7, 64, 200 })
            EXPECT_EQ (render (chunk), one) << "mode " << mode << ", chunks of " << chunk;
    }
}

// A settled Chorus or Flanger finds its taps a run ahead and its glides four to a register: through control
// moves, mode changes, full feedback, a non-finite sample and chunks of any length, the wide loops
// give the per-sample loops' bits.
TEST (MotionProcessor, WideLoopsGiveTheBaselineLoopsBits)
{
    auto in = concat (vowel (220.0, 0.6, 48000.0, 0.7f), noise (0.3, 48000.0, 0.9f));
    in[20000] = std::numeric_limits<float>::infinity();
    struct Step { size_t at; Settings s; };
    const std::vector<Step> steps {
        { 0, motionSettings (0, 5.0f, 0.8f, 0.9f, 1.0f) },
        { 6000, motionSettings (0, 12.0f, 1.0f, 0.0f, 0.4f) },
        { 13000, motionSettings (3, 0.05f, 0.0f, 0.5f, 1.0f) },
        { 17000, motionSettings (0, 0.3f, 0.1f, 0.9f, 1.0f) },
        { 30000, motionSettings (1, 3.0f, 0.6f, 0.7f, 0.8f) },
        { 36000, motionSettings (0, 7.0f, 0.5f, 0.3f, 0.6f) },
    };
    for (auto rate : { 8000.0, 48000.0, 96000.0 })
        for (auto chunks : std::vector<std::vector<int>> { { 1 }, { 32 }, { 7, 64, 200, 3 } })
        {
            auto render = [&] (bool baseline) {
                jv::MotionProcessor::baselineLoops = baseline;
                jv::MotionProcessor motion;
                motion.apply (steps.front().s);
                motion.prepare (rate);
                auto x = in;
                size_t next = 1;
                for (size_t i = 0, k = 0; i < x.size(); ++k)
                {
                    if (next < steps.size() && i >= steps[next].at)
                        motion.apply (steps[next++].s);
                    const auto n = std::min ((size_t) chunks[k % chunks.size()], x.size() - i);
                    motion.process (x.data() + i, (int) n);
                    i += n;
                }
                jv::MotionProcessor::baselineLoops = false;
                return x;
            };
            const auto wide = render (false), plain = render (true);
            ASSERT_EQ (wide.size(), plain.size());
            size_t differing = 0;
            for (size_t i = 0; i < wide.size(); ++i)
                differing += std::memcmp (&wide[i], &plain[i], sizeof (float)) != 0;
            EXPECT_EQ (differing, 0u) << rate << " Hz, chunks of " << chunks.front();
        }
}
