#include "PresetsJson.h"

namespace jv
{
juce::var parseJsonBounded (const juce::String& text, int maxDepth)
{
    // JUCE's parser recurses once per level, so deep text must be refused before it sees it.
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == ']' || c == '}')
        {
            depth = juce::jmax (0, depth - 1);
        }
        else if (c == '[' || c == '{')
        {
            if (depth >= maxDepth)
                return {};
            ++depth;
        }
    }

    return juce::JSON::parse (text);
}
} // namespace jv
