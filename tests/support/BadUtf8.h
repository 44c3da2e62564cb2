#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace jv::testing
{
/** Byte sequences that are not UTF-8, for every reader of outside text: each is put into an otherwise
    good text, at its very end for the sequence cut off there. */
struct BadUtf8
{
    const char* what;
    std::string bytes;
    bool atEnd = false;

    /** text with the sequence put in at byte offset at, or appended when it belongs at the end. */
    std::string into (const std::string& text, size_t at) const
    {
        return atEnd ? text + bytes : text.substr (0, at) + bytes + text.substr (at);
    }
};

inline const std::vector<BadUtf8>& badUtf8()
{
    static const std::vector<BadUtf8> cases {
        { "three-byte sequence cut off at the end", "\xe2\x82", true },
        { "four-byte sequence cut off at the end", "\xf0\x9f\x8e", true },
        { "sequence cut off by a plain character", "\xc3" "a" },
        { "overlong form of '/'", "\xc0\xaf" },
        { "overlong three-byte form", "\xe0\x80\xaf" },
        { "high surrogate", "\xed\xa0\x80" },
        { "low surrogate", "\xed\xbf\xbf" },
        { "above U+10FFFF", "\xf4\x90\x80\x80" },
        { "byte 0xFF", "\xff" },
        { "lone continuation byte", "\x80" },
    };
    return cases;
}

/** A juce::String holding exactly these bytes, whatever they are: what a reader gets when it takes bytes
    from outside without checking them. */
inline juce::String rawString (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}
} // namespace jv::testing
