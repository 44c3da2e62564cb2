#include "json/BoundedJson.h"

#include "text/Utf8Text.h"

#include <limits>

namespace brannoc::json
{
namespace
{
int hexValue (juce::String::CharPointerType p, int digits) noexcept
{
    int v = 0;
    for (int i = 0; i < digits; ++i)
    {
        const auto d = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// JUCE writes a character beyond the 16-bit range as two \u escapes but reads each escape on its own,
// which would break such a character in a name at every save and load. Joined here into the character.
juce::String joinSurrogateEscapes (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote == 0)
        {
            if (c == '"' || c == '\'')
                quote = c;
            out += c;
            continue;
        }
        if (c == quote)
        {
            quote = 0;
            out += c;
            continue;
        }
        if (c != '\\')
        {
            out += c;
            continue;
        }

        auto next = p;
        if (next.getAndAdvance() == 'u')
        {
            const auto high = hexValue (next, 4);
            auto low = high >= 0xd800 && high <= 0xdbff ? next + 4 : next;   // four hex digits exist only then
            if (high >= 0xd800 && high <= 0xdbff && low.getAndAdvance() == '\\' && low.getAndAdvance() == 'u')
            {
                const auto lowValue = hexValue (low, 4);
                if (lowValue >= 0xdc00 && lowValue <= 0xdfff)
                {
                    out += (juce::juce_wchar) (0x10000 + ((high - 0xd800) << 10) + (lowValue - 0xdc00));
                    p = low + 4;
                    continue;
                }
            }
        }

        // Any other escape is copied whole, so an escaped quote or backslash keeps its meaning.
        out += c;
        if (! p.isEmpty())
            out += p.getAndAdvance();
    }
    return out;
}
} // namespace

juce::var parseBounded (const juce::String& text, int maxDepth)
{
    if (! text::isValidUtf8 (text))
        return {};

    // JUCE's parser recurses once per level, so deep text must be refused before it sees it. Its number
    // reader reads past the end of the text after a '-' without a digit, and keeps the digits before a
    // point or exponent in a 64-bit integer and those of an exponent in an int: outside strings, such
    // numbers are refused here too. Digits after a point are not limited; JUCE rounds them itself.
    constexpr int integerDigits = 18, exponentDigits = 3;
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;
    bool surrogateEscapes = false;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    int digits = 0, digitLimit = 0;
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (escaped)
            {
                escaped = false;
                if (c == 'u' && (*p == 'd' || *p == 'D'))
                    surrogateEscapes = true;
            }
            else if (c == '\\')
            {
                escaped = true;
            }
            else if (c == quote)
            {
                quote = 0;
            }
        }
        else if (isDigit (c))
        {
            if (digits == 0)
            {
                const auto exponent = previous == 'e' || previous == 'E'
                                   || ((previous == '-' || previous == '+') && (beforePrevious == 'e' || beforePrevious == 'E'));
                digitLimit = previous == '.' ? std::numeric_limits<int>::max() : exponent ? exponentDigits : integerDigits;
            }
            if (++digits > digitLimit)
                return {};
        }
        else if (c == '-' && ! isDigit (*p))
        {
            return {};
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

        if (quote != 0 || ! isDigit (c))
            digits = 0;
        beforePrevious = previous;
        previous = c;
    }

    return juce::JSON::parse (surrogateEscapes ? joinSurrogateEscapes (text) : text);
}
} // namespace brannoc::json
