#pragma once

#include "AssistantPlan.h"
#include "AssistantUserFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <limits>

class JovrinProcessor;

namespace jv::assistant
{
/** The float of the tree's direct child whose "id" is id ("value" as a number), NaN when there is none. */
float valueIn (const juce::ValueTree& snapshot, const juce::String& id);

/** The key of one A/B comparison: both sides' knobs and modes, the smaller digest first, so choosing A
    and choosing B on the same pair of versions give the same key. */
juce::String comparisonFingerprint (const juce::ValueTree& chosen, const juce::ValueTree& other);

/** Which way the user leans, learned from A/B choices and kept in "Taste.json", shared by every copy of
    the product. Message thread. */
struct TasteModel
{
    static constexpr int numModes = 5;
    static constexpr juce::int64 maxFileBytes = 65536;
    static constexpr int maxCount = 1000000;
    static constexpr const char* fileName = "Taste.json";
    static constexpr const char* format = "brannoc-jovrin-taste";
    static constexpr float none = std::numeric_limits<float>::quiet_NaN();

    juce::File file;
    std::array<float, numKnobs> lean {};   // moving average of chosen minus other knob value, -1..1
    std::array<float, numKnobs> preferred { none, none, none, none, none, none };   // of the chosen value, 0..1
    std::array<std::array<float, numModes>, numKnobs> modes {};   // decaying votes per mode, -100..100
    int count = 0;

    /** Merges the file into the model: count always, the other entries where the file has them. A file
        that is missing, too big, unreadable or of another format changes nothing. Takes no lock. */
    FileState load();

    /** The lines of what the model has learned; never empty. */
    juce::StringArray summary() const;

    /** Records the user's choice of a side (0 A, 1 B) of the processor's comparison: reloads the file,
        adds the choice and writes it back, under the user-file lock. lastComparison keys the comparison
        last recorded, and is set only once the choice is on disk, so a failed save can be retried.
        Gives the status line. */
    juce::String record (JovrinProcessor& processor, int side, juce::String& lastComparison);

    /** The model as the file holds it. */
    juce::var toVar() const;
};

/** The taste plan: the knobs nudged the way past choices lean (never against it, 0.2 at most), the modes
    that usually win. */
Suggestion fromTaste (const TasteModel& taste, const Context& ctx);
} // namespace jv::assistant
