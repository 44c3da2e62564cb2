/*
 * Declares the processor a host drives. The one-line overrides answer the host's queries with
 * constants, while playback, bus checks, the editor and state saving are only declared here.
 * Parameters sit in one value tree state handed out by reference, so whoever holds that reference
 * must not outlive the processor.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The Jovrin plug-in: one stereo input bus, one stereo output bus, MIDI in. */
class JovrinProcessor : public juce::AudioProcessor
{
public:
    JovrinProcessor();
    ~JovrinProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Jovrin"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    /* In seconds: a host may keep calling processBlock this long after the input ends, so a
       shorter value could cut off a decay. */
    double getTailLengthSeconds() const override { return 10.0; }

    /* JUCE asks for at least one program even when programs are unused, since some hosts cope
       badly with zero. */
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Custom"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Every host parameter, by id, in host order. */
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }

private:
    juce::AudioProcessorValueTreeState parameterTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JovrinProcessor)
};
