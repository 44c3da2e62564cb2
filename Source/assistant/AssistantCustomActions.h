#pragma once

#include "AssistantPlan.h"
#include "AssistantUserFile.h"

#include <vector>

namespace jv::assistant
{
/** A quick action of the user's own: a description parsed again against the sound each time it runs, or,
    without one, a fixed list of edits. */
struct CustomAction
{
    juce::String name;          // 1 to 48 code points
    juce::String text;          // at most 500 code points; may be empty when plan is not
    std::vector<Edit> plan;     // used only when text is empty; at most 256
};

/** The action cut to the limits: name and text trimmed and cut, edits past 256, with an id that is not
    allowed for their kind, longer than 64 code points or with a non-finite value dropped, labels cut. */
CustomAction sanitised (const CustomAction& action);

/** The user's custom actions and their file "Quick Actions.json", shared by every copy of the product:
    each change reads the file afresh under the user-file lock, changes it and writes it back. Message
    thread. */
struct CustomActions
{
    static constexpr int maxActions = 64;
    static constexpr int maxEdits = 256;
    static constexpr int maxName = 48;
    static constexpr int maxText = 500;
    static constexpr int maxId = 64;
    static constexpr int maxLabel = 200;
    static constexpr juce::int64 maxFileBytes = 1048576;
    static constexpr const char* fileName = "Quick Actions.json";
    static constexpr const char* format = "brannoc-jovrin-quick-actions";

    juce::File file;
    std::vector<CustomAction> actions;   // as last read; the panel's list shows them in this order

    /** The parameter ids a param edit may carry: the knobs with their modes and details, Expression, key,
        scale and the mixer (no sends on the return buses). Exact and case-sensitive. */
    static bool isAllowedParam (const juce::String& id);

    /** The usable actions of the file, at most 64; a missing or unsuitable file gives none. state, when
        given, says whether the file was read whole: damaged also when an action or edit was dropped or cut,
        since writing the list back would lose it. */
    std::vector<CustomAction> readFile (FileState* state = nullptr) const;
    /** Reads the file into actions under the process-wide mutex only. */
    void reload();
    /** Writes the list as the whole file. */
    juce::Result write (const std::vector<CustomAction>& list) const;
    /** The list as the file holds it. */
    static juce::var toVar (const std::vector<CustomAction>& list);

    /** Saves a description as an action named after its start; gives the status line. */
    juce::String add (const juce::String& description);
    /** Deletes the action at a list index; gives the status line, or nothing when index is below 0. */
    juce::String remove (int index);
    /** The plan of the action at a list index: its description read against ctx, or its stored edits. An
        index outside the list gives an empty plan. */
    Suggestion run (int index, const Context& ctx) const;
};
} // namespace jv::assistant
