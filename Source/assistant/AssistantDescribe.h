#pragma once

#include "AssistantPlan.h"

namespace jv::assistant
{
/** Reads a plain-language description ("a bit brighter, no reverb or delay, in A minor") into a plan
    against the given sound. Never fails: words it does not know are listed, a text that asks for nothing
    gets a line saying so, and only the first 1000 characters are read. Any bytes are safe, also ones that
    are not UTF-8. */
Suggestion describe (const juce::String& text, const Context& ctx);
} // namespace jv::assistant
