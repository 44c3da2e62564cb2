/*
 * Holds UTF-8 validation and the conversion to juce::String to the same rules: well-formed bytes
 * pass, malformed ones are refused by both, and a refused conversion leaves its target as it was.
 */
#include "text/Utf8Text.h"

#include "support/BadUtf8.h"

#include <gtest/gtest.h>

using brannoc::text::isValidUtf8;
using brannoc::text::textFromUtf8;

TEST (Utf8Text, WellFormedSequencesUpToTheirLimitsAreValid)
{
    struct Case { const char* what; std::string bytes; };
    // The last case passes its length, because a string built from the literal alone would end at
    // the zero byte.
    const Case cases[] = {
        { "nothing", "" },
        { "ASCII", "Hello, {\"a\": [1, -2.5e3]}" },
        { "two bytes", "Caf\xc3\xa9" },
        { "three bytes", "\xe2\x82\xac" },
        { "last before the surrogates", "\xed\x9f\xbf" },
        { "first after the surrogates", "\xee\x80\x80" },
        { "four bytes", "\xf0\x9f\x8e\xa4" },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf" },
        { "a zero byte inside", std::string ("a\0b", 3) },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (isValidUtf8 (c.bytes.data(), c.bytes.size())) << c.what;
}

TEST (Utf8Text, CutOverlongSurrogateAndNeverUsedBytesAreRefusedAndLeaveTheTextAlone)
{
    const std::string good = "{\"name\": \"Lead\"}";
    for (const auto& c : jv::testing::badUtf8())
    {
        // Index 11 of good is the e of Lead, so the bad bytes go inside the quoted value.
        const auto bytes = c.into (good, 11);
        EXPECT_FALSE (isValidUtf8 (bytes.data(), bytes.size())) << c.what;
        EXPECT_FALSE (isValidUtf8 (jv::testing::rawString (bytes))) << c.what;

        juce::String text ("kept");
        EXPECT_FALSE (textFromUtf8 (bytes.data(), bytes.size(), text)) << c.what;
        EXPECT_EQ (text, "kept") << c.what;
    }
}

TEST (Utf8Text, TextKeepsEveryCharacterAndDropsALeadingByteOrderMark)
{
    const std::string name = "Caf\xc3\xa9 \xf0\x9f\x8e\xa4";
    juce::String text;
    ASSERT_TRUE (textFromUtf8 (name.data(), name.size(), text));
    EXPECT_EQ (text, juce::String (juce::CharPointer_UTF8 (name.c_str())));
    // Ten bytes make six characters: three letters, a two-byte accented one, a space and a
    // four-byte emoji.
    EXPECT_EQ (text.length(), 6);

    const auto marked = "\xef\xbb\xbf" + name;
    ASSERT_TRUE (textFromUtf8 (marked.data(), marked.size(), text));
    EXPECT_EQ (text, juce::String (juce::CharPointer_UTF8 (name.c_str())));

    // text still holds the name here, so the empty result shows that empty input overwrites it.
    ASSERT_TRUE (textFromUtf8 (nullptr, 0, text));
    EXPECT_TRUE (text.isEmpty());
}
