#pragma once

#include "AssistantPlan.h"

#include <functional>
#include <utility>
#include <vector>

namespace jv::assistant
{
/** One phrase of the description vocabulary and what it asks of a plan. The amount is positive for more
    of the quality and negative for less: 1 for a plain word, 0.5 after "bit", 1.6 after "very". */
struct Entry
{
    const char* phrase;   // one to four lower-case words, single spaces
    std::function<void (Builder&, float)> apply;
};

/** Every phrase the description parser knows, unique, in the order they are matched. */
const std::vector<Entry>& vocabulary();
/** Genre words that name a factory preset: (word, preset name). */
const std::vector<std::pair<const char*, const char*>>& presetWords();
/** Words never reported as not understood. */
const juce::StringArray& stopWords();
/** Pitch class 0..11 of a lower-case note spelling ("c", "f#", "bb"), -1 for anything else. */
int parseKeyName (const juce::String& spelling);
} // namespace jv::assistant
