#pragma once

#include <juce_core/juce_core.h>

namespace brannoc::json
{
/** Parses JSON text, refusing text whose arrays and objects nest deeper than maxDepth before it is parsed.
    Brackets inside strings of either quote kind do not count. Also refused unparsed: text that is not valid
    UTF-8 and, outside strings, a '-' not followed by a digit, more than 18 digits before a point or exponent
    and more than 3 in an exponent. Gives a void var when the text is refused or is not JSON. */
juce::var parseBounded (const juce::String& text, int maxDepth);
} // namespace brannoc::json
