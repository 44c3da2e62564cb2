#include "dsp/DoubleModule.h"

#include <algorithm>

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"


namespace
{
using brannoc::dsp::DoubleModule;
using namespace jv::testing;

class DoubleModuleTest : public JuceTest
{
};

constexpr int psolaLatency = 1601;   // at 48 kHz

TEST_F (DoubleModuleTest, LevelZeroGivesTheInputTimesTheOutputGain)
{
    for (float outputDb : { 0.0f, -6.0f, 12.0f })
    {
        ModuleHost<DoubleModule> dbl;
        dbl.set ("level", 0.0f).set ("output", outputDb).set ("drift", 1.0f);
        Channels in { vowel (220.0, 0.3), noise (0.3) };
        auto out = in;
        dbl.process (out);
        const auto gain = std::pow (10.0f, outputDb / 20.0f);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[c].size(); ++i)
                ASSERT_FLOAT_EQ (out[c][i], in[c][i] * gain) << "channel " << c << " at " << i;
    }
}

/** The two takes alone (output minus the centred dry voice) for the same signal on both channels. */
Channels takes (ModuleHost<DoubleModule>& dbl, const std::vector<float>& x)
{
    Channels out { x, x };
    dbl.process (out);
    for (auto& c : out)
        for (size_t i = 0; i < x.size(); ++i)
            c[i] -= x[i];
    return out;
}

TEST_F (DoubleModuleTest, WidthZeroCentresBothTakesAndWidthOneSplitsThem)
{
    // Below the pitch detector's level gate, so the shifters run on the steady fallback period and
    // each take is the input, delayed.
    const auto x = noise (0.5, 48000.0, 0.0001f);
    {
        ModuleHost<DoubleModule> dbl;
        dbl.set ("width", 0.0f).set ("detune", 0.0f).set ("drift", 0.0f);
        const auto t = takes (dbl, x);
        EXPECT_EQ (t[0], t[1]);
        EXPECT_GT (rms (t[0]), 0.00003);
    }
    {
        // Take A (20 ms) only on the left, take B (1.28 x 20 ms) only on the right.
        ModuleHost<DoubleModule> dbl;
        dbl.set ("width", 1.0f).set ("detune", 0.0f).set ("drift", 0.0f).set ("timing", 20.0f);
        const auto t = takes (dbl, x);
        EXPECT_NEAR (bestLag (x, t[0], 4000), psolaLatency + 960, 1);
        EXPECT_NEAR (bestLag (x, t[1], 4000), psolaLatency + 1229, 1);
        // Neither side carries the other take: its lag shows no correlation.
        auto leak = [&] (const std::vector<float>& side, int lag) {
            double s = 0.0;
            for (size_t i = 0; i + (size_t) lag < side.size(); ++i)
                s += (double) x[i] * side[i + (size_t) lag];
            return s;
        };
        EXPECT_LT (std::abs (leak (t[0], psolaLatency + 1229)), 0.02 * leak (t[0], psolaLatency + 960));
        EXPECT_LT (std::abs (leak (t[1], psolaLatency + 960)), 0.02 * leak (t[1], psolaLatency + 1229));
    }
}

TEST_F (DoubleModuleTest, TakesFadeInAfterAResetWhileTheVoicePlays)
{
    // After a reset the takes come back a shifter latency and a delay later, in the middle of the
    // voice: their first millisecond must be far below their steady level, not start at full.
    ModuleHost<DoubleModule> dbl;
    dbl.set ("drift", 0.0f);
    const auto x = vowel (220.0, 1.0);
    const auto half = (long) x.size() / 2;
    const auto steady = takes (dbl, { x.begin(), x.begin() + half });
    dbl.module.reset();
    const auto restarted = takes (dbl, { x.begin() + half, x.end() });
    const auto& take = restarted[0];
    const auto first = std::find_if (take.begin(), take.end(), [] (float v) { return v != 0.0f; });
    ASSERT_LT (first + 48, take.end()) << "the takes never came back";
    EXPECT_LT (rms ({ first, first + 48 }), 0.25 * rms ({ steady[0].begin() + half / 2, steady[0].end() }));
}

TEST_F (DoubleModuleTest, TwoFreshModulesDriftAlike)
{
    ModuleHost<DoubleModule> a, b;
    for (auto* m : { &a, &b })
        m->set ("drift", 1.0f).set ("width", 0.6f);
    const auto x = vowel (180.0, 1.0);
    EXPECT_EQ (a.run (x), b.run (x));
}

TEST_F (DoubleModuleTest, LongBlockIsProcessedAsItsHalves)
{
    ModuleHost<DoubleModule> whole, halves;
    const auto x = vowel (200.0, 0.2);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> big (2, 64), small (2, 32);
    std::vector<float> outWhole, outHalves;
    for (size_t start = 0; start + 64 <= x.size(); start += 64)
    {
        for (int c = 0; c < 2; ++c)
            big.copyFrom (c, 0, x.data() + start, 64);
        whole.module.process (big, midi);
        outWhole.insert (outWhole.end(), big.getReadPointer (1), big.getReadPointer (1) + 64);
        for (size_t h = 0; h < 64; h += 32)
        {
            for (int c = 0; c < 2; ++c)
                small.copyFrom (c, 0, x.data() + start + h, 32);
            halves.module.process (small, midi);
            outHalves.insert (outHalves.end(), small.getReadPointer (1), small.getReadPointer (1) + 32);
        }
    }
    EXPECT_EQ (outWhole, outHalves);
    EXPECT_GT (rms (outWhole), 0.05);
}
} // namespace
