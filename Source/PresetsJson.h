#pragma once

#include <juce_core/juce_core.h>

namespace jv
{
/** Parses JSON text, refusing text whose arrays and objects nest deeper than maxDepth before it is parsed.
    Brackets inside strings of either quote kind do not count. Gives a void var when the text is refused or
    is not JSON. Every JSON text of the product's own state and files is read through this. */
juce::var parseJsonBounded (const juce::String& text, int maxDepth);
} // namespace jv
