#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace jv
{
/** A host parameter with a short name of its own for hosts that show few characters (a VST3 short title is
    8), where the first letters of the full name would be shared by many parameters ("Slot 1 C"). */
template <typename Parameter>
class ShortNamed final : public Parameter
{
public:
    template <typename... Args>
    explicit ShortNamed (juce::String shortNameToUse, Args&&... args)
        : Parameter (std::forward<Args> (args)...), shortName (std::move (shortNameToUse))
    {
    }

    juce::String getName (int maximumStringLength) const override
    {
        if (this->name.length() <= maximumStringLength)
            return this->name;
        return shortName.substring (0, maximumStringLength);
    }

private:
    juce::String shortName;
};
} // namespace jv
