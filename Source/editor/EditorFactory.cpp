#include "PluginProcessor.h"

juce::AudioProcessorEditor* createJovrinEditor (JovrinProcessor& processor)
{
    return new juce::GenericAudioProcessorEditor (processor);
}
