#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brannoc::parameters
{
/** A switch whose value always reads as exactly 0 or 1, so hosts and automation never see a half-way state. */
class Bool : public juce::AudioParameterBool
{
public:
    Bool (const juce::ParameterID& parameterID, const juce::String& name, bool defaultValue)
        : juce::AudioParameterBool (parameterID, name, defaultValue)
    {
    }

    float getValue() const override { return get() ? 1.0f : 0.0f; }
};
} // namespace brannoc::parameters
