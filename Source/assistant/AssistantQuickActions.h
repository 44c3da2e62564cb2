#pragma once

#include "AssistantPlan.h"

#include <vector>

namespace jv::assistant
{
/** One of the panel's one-click sound changes. Its recipe is evaluated against the sound of the moment,
    so the same button fits wherever the knobs stand. */
struct QuickAction
{
    juce::String label;         // button caption
    juce::String description;   // the button's accessible description and the plan's first note
};

/** The twenty built-in quick actions; a row's position is its index for fromQuickAction. */
const std::vector<QuickAction>& builtInActions();

/** The plan of quick action `index` against the sound in ctx: its description as the first note, then the
    edits its recipe still asks for. An index outside the table gives an empty plan. */
Suggestion fromQuickAction (int index, const Context& ctx);
} // namespace jv::assistant
