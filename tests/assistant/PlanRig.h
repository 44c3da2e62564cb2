#pragma once

#include "AssistantPlan.h"

#include <optional>

namespace jv::testing
{
/** The sound a planner test starts from: knobs and details mid-way, every mode its first, settings 0. */
inline jv::assistant::Context middle()
{
    jv::assistant::Context c;
    c.knobs.fill (0.5f);
    c.details.fill (0.5f);
    return c;
}

/** The plan's edit of this parameter or setting, if it has one. */
inline std::optional<jv::Edit> editOf (const jv::assistant::Suggestion& s, const juce::String& id)
{
    for (const auto& e : s.edits)
        if (e.id == id)
            return e;
    return std::nullopt;
}
} // namespace jv::testing
