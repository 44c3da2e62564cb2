/*
 * Runs synthetic signals through the noise reducer and judges it by the level change between input
 * and output over chosen sample ranges. Ranges start late where filters or the learned floor need
 * time to settle, and early where the start itself is tested. The last test calls the module
 * directly, without a parameter state.
 */
#include "dsp/CleanModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"

using namespace jv::testing;
using Clean = ModuleHost<brannoc::dsp::CleanModule>;

// TEST_F needs the fixture's class name as its first argument, so this shares its name with the
// module; the alias above reaches the module through its namespace.
class CleanModule : public JuceTest {};

TEST_F (CleanModule, AmountZeroIsTheFlatCrossoverSumTimesTheOutputGain)
{
    const auto gainDb = [] (double hz, float outputDb) {
        Clean clean;
        clean.set ("amount", 0.0f).set ("output", outputDb);
        const auto x = sine (hz, 0.5);
        return gainDbBetween (x, clean.run (x), 4800, x.size());
    };
    // Two cascaded Linkwitz-Riley splits sum to within a quarter dB; a lost or inverted band would notch deeply.
    for (double hz : { 40.0, 200.0, 450.0, 590.0, 1000.0, 3000.0, 6000.0, 15000.0 })
    {
        // Measuring the output gain against this value cancels the crossover's own ripple, which
        // allows 0.001 dB there instead of 0.3.
        const auto flat = gainDb (hz, 0.0f);
        EXPECT_NEAR (flat, 0.0, 0.3) << hz << " Hz";
        for (float outputDb : { -12.0f, 7.5f })
            EXPECT_NEAR (gainDb (hz, outputDb) - flat, outputDb, 0.001) << hz << " Hz at " << outputDb << " dB";
    }
}

TEST_F (CleanModule, TurnsSteadyNoiseDownAndLetsALouderVoiceThrough)
{
    Clean clean;
    clean.set ("amount", 1.0f);
    const auto hiss = noise (3.0, 48000.0, 0.003f);
    auto voice = harmonicTone (220.0, 1.0, 48000.0, 8, 0.3f);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] += hiss[i];
    // Three seconds of hiss, then one of voice with hiss still under it. The checks read the third
    // second and, from 0.1 s after the onset, the fourth.
    const auto x = concat ({ hiss, voice });
    const auto y = clean.run (x);

    const size_t second = 48000;
    EXPECT_LT (gainDbBetween (x, y, 2 * second, 3 * second), -6.0) << "the learned floor is expanded down";
    EXPECT_NEAR (gainDbBetween (x, y, 3 * second + 4800, 4 * second), 0.0, 0.5) << "a level far above the floor passes";
}

TEST_F (CleanModule, ResetStartsAttenuatingTowardsOneMinusAmount)
{
    // Fresh floors sit at full scale, so even a loud signal is first treated as below the threshold.
    Clean clean;
    clean.set ("amount", 0.5f);
    const auto x = sine (1000.0, 0.2, 48000.0, 0.5f);
    const auto y = clean.run (x);
    EXPECT_LT (gainDbBetween (x, y, 1000, 2000), -2.0);
}

TEST_F (CleanModule, MissingParametersRunOnBuiltInValuesAndExtraChannelsPass)
{
    brannoc::dsp::CleanModule bare;   // never linked
    bare.prepare (48000.0, 32, 3);
    juce::AudioBuffer<float> buffer (3, 32);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 32; ++i)
            buffer.setSample (c, i, 0.25f);
    juce::MidiBuffer midi;
    EXPECT_REALTIME_SAFE (bare.process (buffer, midi));
    // A changed last sample proves that the first channel was processed, so the untouched third
    // one means something.
    EXPECT_NE (buffer.getSample (0, 31), 0.25f);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (buffer.getSample (2, i), 0.25f);
}
