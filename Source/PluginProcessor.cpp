#include "PluginProcessor.h"

#include "ParamsLayout.h"

JovrinProcessor::JovrinProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "Jovrin", jv::createLayout())
{
}

JovrinProcessor::~JovrinProcessor() = default;

void JovrinProcessor::prepareToPlay (double, int) {}
void JovrinProcessor::releaseResources() {}

bool JovrinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void JovrinProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();
}

juce::AudioProcessorEditor* JovrinProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void JovrinProcessor::getStateInformation (juce::MemoryBlock&) {}
void JovrinProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new JovrinProcessor();
}
