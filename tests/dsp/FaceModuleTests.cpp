/*
 * Plays test signals through a hosted FaceModule and compares what comes out with what went in.
 * The dry path is held sample for sample to a delayed, scaled copy of the input, and the shifted
 * path to a measured pitch and to the lag of its envelope. Both timings are judged against the
 * module's own latencySamples(), so the first test ties that figure to a separately prepared
 * shifter.
 */
#include "dsp/FaceModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/PitchMeasure.h"
#include "support/Signals.h"


namespace
{
using brannoc::dsp::FaceModule;
using namespace jv::testing;

class FaceModuleTest : public JuceTest
{
};

TEST_F (FaceModuleTest, ReportsTheShifterLatency)
{
    ModuleHost<FaceModule> face;
    brannoc::dsp::RbFormant shifter;
    shifter.prepare (48000.0, 32, 0.5, FaceModule::shifterOptions);
    // Two zeros would satisfy the equality below, so a zero latency is ruled out first.
    EXPECT_GT (face.module.latencySamples(), 0);
    EXPECT_EQ (face.module.latencySamples(), shifter.latencySamples());
}

TEST_F (FaceModuleTest, MixZeroGivesTheInputDelayedByExactlyTheLatencyTimesTheOutputGain)
{
    // Blocks of uneven length meet the end of the dry ring and the latency's read point at every offset.
    struct Case { float outputDb; std::vector<int> blocks; };
    for (const auto& c : { Case { 0.0f, { 32 } }, Case { -24.0f, { 32 } }, Case { 0.0f, { 7, 32, 1, 19, 32, 25 } } })
    {
        ModuleHost<FaceModule> face;
        // Pitch and formant stay off centre so that any shifted signal leaking through at mix 0
        // breaks the comparison.
        face.set ("mix", 0.0f).set ("pitch", 5.0f).set ("formant", -3.0f).set ("output", c.outputDb);
        const auto latency = (size_t) face.module.latencySamples();
        Channels in { vowel (200.0, 0.4), noise (0.4) };
        auto out = in;
        juce::MidiBuffer midi;
        // Processing overwrites out in place through these pointers; in stays untouched as the
        // reference.
        float* channels[] = { out[0].data(), out[1].data() };
        const auto total = (int) in[0].size();
        EXPECT_REALTIME_SAFE (
            for (int start = 0, k = 0; start < total; ++k)
            {
                // The last block is cut to what remains: with 10 samples left and a length of 32,
                // n is 10.
                const auto n = std::min (c.blocks[(size_t) k % c.blocks.size()], total - start);
                juce::AudioBuffer<float> chunk (channels, 2, start, n);
                face.module.process (chunk, midi);
                start += n;
            });
        // 0 dB gives exactly 1, -24 dB about 0.063.
        const auto gain = std::pow (10.0f, c.outputDb / 20.0f);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i)
                ASSERT_FLOAT_EQ (out[ch][i], i < latency ? 0.0f : in[ch][i - latency] * gain)
                    << "channel " << ch << " at " << i << ", " << c.blocks.size() << " block lengths";
    }
}

TEST_F (FaceModuleTest, OctaveUpLandsWithinFiveCents)
{
    ModuleHost<FaceModule> face;
    face.set ("pitch", 12.0f);
    const auto out = face.run (harmonicTone (220.0, 1.5));
    // One octave above 220 Hz is 440 Hz, where five cents is about 1.3 Hz.
    EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out, 0.5)), 440.0), 0.0, 5.0);
}

TEST_F (FaceModuleTest, ShiftedVoiceKeepsTheReportedLatencyAtEveryPitch)
{
    // Within a millisecond; at 96 kHz the stretcher's windows are twice as long.
    for (double rate : { 48000.0, 96000.0 })
    {
        const auto in = syllables (220.0, 1.2, rate);
        for (float semitones : { -12.0f, -5.0f, 0.0f, 7.0f, 12.0f })
        {
            ModuleHost<FaceModule> face (rate);
            face.set ("pitch", semitones);
            const auto latency = face.module.latencySamples();
            Channels mono { in };
            face.process (mono);
            // 48 samples at 48 kHz and 96 at 96 kHz. The search below spans 50 times that either
            // side, so a lag well outside the tolerance can still be measured and reported.
            const auto allowance = (int) (0.001 * rate);
            const auto lag = envelopeLag (in, mono[0], (size_t) (0.3 * rate), latency - 50 * allowance, latency + 50 * allowance, rate);
            EXPECT_NEAR (lag, latency, allowance) << semitones << " st at " << rate << " Hz";
        }
    }
}

TEST_F (FaceModuleTest, MonoBufferUsesChannelZeroOnly)
{
    ModuleHost<FaceModule> mono, stereo;
    for (auto* h : { &mono, &stereo })
        h->set ("pitch", -4.0f).set ("mix", 0.6f);
    // Both hosts get the same left channel, and the stereo one also gets noise on the right. Exact
    // equality then fails if the right channel reaches the left by the dry or the shifted path,
    // since mix 0.6 keeps both audible.
    const auto left = vowel (180.0, 0.5);
    Channels one { left }, two { left, noise (0.5) };
    mono.process (one);
    stereo.process (two);
    EXPECT_EQ (one[0], two[0]);
}
} // namespace
