/*
 * Builds the plug-in processor directly and checks its buses, MIDI flags and tail, then runs
 * prepared blocks through the realtime-safety check.
 */
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/RtGuard.h"

namespace
{
class ProcessorSmoke : public jv::testing::JuceTest {};
}

TEST_F (ProcessorSmoke, HasOneStereoInAndOutAndTakesMidi)
{
    JovrinProcessor p;
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_GE (p.getTailLengthSeconds(), 10.0);
}

TEST_F (ProcessorSmoke, ProcessBlockIsRealtimeSafe)
{
    JovrinProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    midi.ensureSize (256);
    // Buffer and MIDI storage are set up beforehand, so only the block loop runs inside the
    // checked expression.
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 20; ++i) p.processBlock (buffer, midi));
    p.releaseResources();
}
