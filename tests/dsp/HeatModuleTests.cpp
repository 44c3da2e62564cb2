/*
 * Drives the Heat module with synthetic signals and holds the result to exact samples or to levels
 * worked out by hand, covering the dry and bypassed paths, the curve, bias, tone and soft clip.
 * Every case builds a new host, sets parameters and then processes, so no filter state crosses
 * between cases. Exact comparisons shift the input by the latency the module reports; a
 * one-channel buffer is expected back undelayed.
 */
#include "dsp/HeatModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"

namespace
{
using brannoc::dsp::HeatModule;
using namespace jv::testing;

class HeatModuleTest : public JuceTest
{
};

TEST_F (HeatModuleTest, MixZeroGivesTheInputDelayedByTheLatency)
{
    ModuleHost<HeatModule> heat;
    // Strong settings make any leak of shaped signal break the exact comparison. The soft clip,
    // which acts at mix 0 too, must also pass these levels bit for bit.
    heat.set ("mix", 0.0f).set ("drive", 30.0f).set ("bias", 0.7f).set ("tone", 1.0f).set ("model", 2.0f);
    const auto latency = heat.module.latencySamples();
    EXPECT_GE (latency, 1);
    Channels in { vowel (180.0, 0.3, 48000.0, 0.6f), noise (0.3, 48000.0, 0.6f) };
    auto out = in;
    heat.process (out);
    for (size_t c = 0; c < 2; ++c)
    {
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out[c][(size_t) i], 0.0f) << c;
        for (size_t i = (size_t) latency; i < in[c].size(); ++i)
            ASSERT_EQ (out[c][i], in[c][i - (size_t) latency]) << "channel " << c << " at " << i;
    }
}

TEST_F (HeatModuleTest, BiasKeepsSilenceSilentInEveryModel)
{
    for (int model = 0; model < 4; ++model)
    {
        ModuleHost<HeatModule> heat;
        heat.set ("model", (float) model).set ("bias", 1.0f).set ("drive", 20.0f).set ("tone", 0.5f);
        // Zero is required from the first sample, so the bias offset must cancel exactly; a DC
        // blocker alone would let a decaying step through.
        EXPECT_EQ (peak (heat.run (silence (0.1))), 0.0) << model;
    }
}

TEST_F (HeatModuleTest, FullDriveSettlesAtItsCompensation)
{
    // 10^(36/40) is the square root of the drive gain: compensation 1 / (1 + 0.05 (7.943 - 1)) = 0.742.
    ModuleHost<HeatModule> heat;
    heat.set ("drive", 36.0f);
    auto out = steadyPart (heat.run (sine (100.0, 0.5, 48000.0, 0.5f)), 0.1);
    for (auto& v : out)
        v = std::abs (v);
    // The median reads the plateau of a near square wave: the drive takes 0.5 to about 31.5, so
    // tanh is within 4 % of its limit for some 96 % of each cycle and the edges carry no weight.
    std::nth_element (out.begin(), out.begin() + (long) out.size() / 2, out.end());
    EXPECT_NEAR (out[out.size() / 2], 0.742, 0.01);
}

TEST_F (HeatModuleTest, SoftClipKeepsEveryModelBelowFullScale)
{
    for (int model = 0; model < 4; ++model)
        for (float mix : { 0.0f, 1.0f })
            for (float output : { 0.0f, 12.0f })
            {
                ModuleHost<HeatModule> heat;
                heat.set ("model", (float) model).set ("drive", 36.0f).set ("output", output).set ("mix", mix).set ("bias", -1.0f);
                const auto out = heat.run (sine (150.0, 0.2, 48000.0, 3.0f));
                EXPECT_LT (peak (out), 1.0) << model << " mix " << mix << " output " << output;
                if (output > 0.0f)
                {
                    // The ceiling alone would also be met by an output that is far too quiet.
                    EXPECT_GT (peak (out), 0.9) << model << " mix " << mix;
                }
            }
}

TEST_F (HeatModuleTest, ToneTiltsByNineDecibelsAroundItsCorners)
{
    // Quiet enough that the curve is linear; a cookbook shelf is half its gain at its corner.
    struct Case { double hz, tone, db; };
    for (auto c : { Case { 40.0, 1.0, -9.0 }, { 250.0, 1.0, -4.5 }, { 3500.0, 1.0, 4.5 }, { 12000.0, 1.0, 9.0 },
                    { 40.0, -1.0, 9.0 }, { 12000.0, -1.0, -9.0 }, { 1000.0, 0.0, 0.0 } })
    {
        ModuleHost<HeatModule> heat;
        heat.set ("tone", (float) c.tone);
        const auto in = sine (c.hz, 0.6, 48000.0, 0.01f);
        const auto out = heat.run (in);
        // Starting at 14400 skips the settling and still leaves about 12 cycles of 40 Hz.
        EXPECT_NEAR (gainDbBetween (in, out, 14400, in.size()), c.db, 0.6) << c.hz << " Hz, tone " << c.tone;
    }
}

TEST_F (HeatModuleTest, BypassLeavesTheAudioUntouchedAtTheReportedLatency)
{
    // Undelayed, a bypassed module would leave the rack's latency compensation a few samples out.
    ModuleHost<HeatModule> heat;
    heat.set ("bypass", 1.0f).set ("drive", 36.0f);
    const auto in = vowel (200.0, 0.1, 48000.0, 0.9f);
    const auto latency = (size_t) heat.module.latencySamples();
    ASSERT_GT (latency, 0u);
    auto delayed = std::vector<float> (latency, 0.0f);
    delayed.insert (delayed.end(), in.begin(), in.end() - (long) latency);
    EXPECT_EQ (heat.run (in), delayed);
}

TEST_F (HeatModuleTest, MonoBufferIsShapedAtTheBaseRateWithoutTheOversamplerDelay)
{
    ModuleHost<HeatModule> heat;
    const auto in = sine (1000.0, 0.2, 48000.0, 0.5f);
    Channels mono { in };
    // One sample of delay would show: 1 kHz at amplitude 0.5 moves by up to 0.065 per sample, well
    // over the 0.01 allowed.
    heat.process (mono);
    // Drive 0 dB, model Tube: tanh, with only the 5 Hz DC blocker between.
    for (size_t i = 2400; i < in.size(); ++i)
        ASSERT_NEAR (mono[0][i], std::tanh (in[i]), 0.01) << i;
}

TEST_F (HeatModuleTest, HighShelfCornerFollowsALowSampleRate)
{
    // At 6 kHz the high shelf sits at 0.49 x rate = 2940 Hz, so 1 kHz is below its corner, not above.
    ModuleHost<HeatModule> heat (6000.0);
    // A 3500 Hz corner would lie above the 3000 Hz Nyquist limit here.
    heat.set ("tone", 1.0f);
    const auto in = sine (1000.0, 1.0, 6000.0, 0.01f);
    EXPECT_NEAR (gainDbBetween (in, heat.run (in), 3000, in.size()), 0.35, 0.5);
}
} // namespace
