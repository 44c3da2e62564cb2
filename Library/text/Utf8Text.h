#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace brannoc::text
{
/** True when the bytes are well-formed UTF-8: no sequence cut short, no overlong form, no surrogate,
    nothing above U+10FFFF, none of the bytes UTF-8 never uses (0xC0, 0xC1, 0xF5..0xFF). Stricter than
    JUCE's isValidString, which takes overlong forms and surrogates. A zero byte counts as a character. */
bool isValidUtf8 (const void* data, std::size_t numBytes) noexcept;

/** The string's own bytes, up to its terminator. */
inline bool isValidUtf8 (const juce::String& s) noexcept { return isValidUtf8 (s.toRawUTF8(), s.getCharPointer().sizeInBytes() - 1); }

/** Text from outside (a file, a host's blob) for a parser. JUCE's decoder steps over the continuation
    bytes a lead byte announces without looking, so a sequence cut off by the end of the text walks it
    past the terminator: bytes that are not valid UTF-8 are refused (false, text untouched) before any
    parser sees them. A leading byte-order mark is dropped, as JUCE's own stream reader does. */
bool textFromUtf8 (const void* data, std::size_t numBytes, juce::String& text);
} // namespace brannoc::text
