/*
 * Checks bytes as UTF-8 and turns them into a string only once they pass. isValidUtf8 classes each
 * sequence by its lead byte, which fixes the length and the range of the second byte, then moves
 * on to the next lead. textFromUtf8 runs that check first, so text changes only on success.
 */
#include "text/Utf8Text.h"

#include <cstdint>

namespace brannoc::text
{
bool isValidUtf8 (const void* data, std::size_t numBytes) noexcept
{
    const auto* b = static_cast<const std::uint8_t*> (data);
    const auto continuation = [] (std::uint8_t x) { return (x & 0xc0) == 0x80; };

    for (std::size_t i = 0; i < numBytes;)
    {
        const auto lead = b[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The range of the second byte is what rules out overlong forms, surrogates and code points
        // above U+10FFFF; every later byte is a plain continuation byte.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xbf;
        // E0 80 80 is refused because 80 is below A0, and ED A0 80, the surrogate U+D800, because
        // A0 is above 9F.
        if (lead >= 0xc2 && lead <= 0xdf)       length = 2;
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
        else if (lead == 0xed)                  { length = 3; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  length = 3;
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3)  length = 4;
        else                                    return false;

        // The length test comes first so that b[i + 1] is read only inside the data.
        if (numBytes - i < length || b[i + 1] < low || b[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (! continuation (b[i + k]))
                return false;
        i += length;
    }
    return true;
}

bool textFromUtf8 (const void* data, std::size_t numBytes, juce::String& text)
{
    if (! isValidUtf8 (data, numBytes))
        return false;

    const auto* start = static_cast<const char*> (data);
    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (start))
    {
        start += 3;
        numBytes -= 3;
    }
    // A byte-order mark alone leaves 0 bytes here and gives an empty text.
    text = juce::String::fromUTF8 (start, (int) numBytes);
    return true;
}
} // namespace brannoc::text
