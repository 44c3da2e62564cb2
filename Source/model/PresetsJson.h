#pragma once

#include "Presets.h"
#include "json/BoundedJson.h"

#include <juce_core/juce_core.h>

namespace jv
{
/** The preset as the JSON object stored in sessions and user presets. Never writes a non-finite number:
    such a value is written as what the evaluation would use in its place, so the object always reads back. */
juce::var toVar (const Preset& preset);

/** Reads a preset object, all or nothing: on success replaces out and returns true; on any failure returns
    false and leaves out untouched. Out-of-range values are clamped, rows naming unknown settings dropped.
    When migrated is given it is set to whether the object was an older version that had to be migrated. */
bool fromVar (const juce::var& value, Preset& out, bool* migrated = nullptr);

/** Brings a preset of the first version up to date: the Motion knob did not exist then, so it is set to its
    neutral, generic state. */
void motionOff (Preset& preset);

/** Every JSON text of the product's own state and files is read through this; see brannoc::json::parseBounded. */
inline juce::var parseJsonBounded (const juce::String& text, int maxDepth)
{
    return brannoc::json::parseBounded (text, maxDepth);
}
} // namespace jv
