#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace jv
{
using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

/** The processor's parameters by id, each with its plain value kept where the audio thread reads it. A host
    moving a parameter costs one atomic store here: no lock, so a listener added on the message thread never
    holds up the audio thread. */
class ParameterTree
{
public:
    /** Hands every parameter to the processor, in list order. */
    ParameterTree (juce::AudioProcessor& processor, const juce::Identifier& stateType, ParameterList parameters);
    ~ParameterTree();

    /** Null when no parameter has that id. */
    juce::RangedAudioParameter* getParameter (juce::StringRef id) const noexcept;
    /** The parameter's plain value, kept current; null when no parameter has that id. */
    std::atomic<float>* getRawParameterValue (juce::StringRef id) const noexcept;

    /** Every value as a "PARAM" child with "id" and "value", sorted by id: the form saved states have. */
    juce::ValueTree copyState() const;

private:
    class Value;
    Value* find (juce::StringRef id) const noexcept;

    const juce::Identifier stateType;
    std::vector<std::unique_ptr<Value>> byId;

    JUCE_DECLARE_NON_COPYABLE (ParameterTree)
};
} // namespace jv
