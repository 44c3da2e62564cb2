#include "PresetsJson.h"

#include <gtest/gtest.h>

namespace
{
juce::String nested (int depth, const juce::String& open = "[", const juce::String& close = "]",
                     const juce::String& inner = {})
{
    return juce::String::repeatedString (open, depth) + inner + juce::String::repeatedString (close, depth);
}
} // namespace

TEST (ParseJsonBounded, SixteenLevelsParseAndSeventeenAreRefused)
{
    struct Case { juce::String text; bool parses; };
    const Case cases[] = {
        { nested (16), true },
        { nested (17), false },
        { "[" + nested (15, "{\"a\":", "}", "1") + "]", true },
        { "[" + nested (16, "{\"a\":", "}", "1") + "]", false },
        // Sibling arrays do not add up: depth is what is open at once.
        { "[" + nested (15) + "," + nested (15) + "]", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (! jv::parseJsonBounded (c.text, 16).isVoid(), c.parses) << c.text;
}

TEST (ParseJsonBounded, BracketsInsideStringsOfEitherQuoteDoNotCount)
{
    const auto fifty = juce::String::repeatedString ("[", 50);
    const juce::String texts[] = {
        "[\"" + fifty + "\"]",
        "['" + fifty + "']",
        "[\"a\\\"" + fifty + "\"]",          // an escaped quote does not end the string
        "['a\\'" + fifty + "']",
        "[\"it's " + fifty + "\"]",          // the other quote kind inside a string is plain text
        "[\"\\\\\", \"" + fifty + "\"]",     // an escaped backslash does not escape the closing quote
    };
    for (const auto& t : texts)
    {
        const auto v = jv::parseJsonBounded (nested (15, "[", "") + t + nested (15, "", "]"), 16);
        EXPECT_FALSE (v.isVoid()) << t;
    }
}

TEST (ParseJsonBounded, EscapedQuoteKeepsLaterBracketsInsideTheString)
{
    // Were the escaped quote taken as the end, the brackets after it would count and refuse the text.
    const auto text = "[\"\\\"" + juce::String::repeatedString ("[", 20) + "\"]";
    const auto v = jv::parseJsonBounded (text, 16);
    ASSERT_TRUE (v.isArray());
    EXPECT_EQ (v[0].toString(), "\"" + juce::String::repeatedString ("[", 20));
}

TEST (ParseJsonBounded, UnbalancedClosingBracketsDoNotLowerTheCountBelowZero)
{
    // A run of closers before the data must not buy extra depth.
    EXPECT_TRUE (jv::parseJsonBounded ("]]]]" + nested (17), 16).isVoid());
}

TEST (ParseJsonBounded, TextThatIsNotJsonGivesVoid)
{
    for (auto* t : { "", "{", "[1,", "{\"a\" 1}", "nonsense", "[\"unterminated" })
        EXPECT_TRUE (jv::parseJsonBounded (t, 16).isVoid()) << t;
    EXPECT_EQ ((int) jv::parseJsonBounded ("{\"a\": 3}", 16)["a"], 3);
}
