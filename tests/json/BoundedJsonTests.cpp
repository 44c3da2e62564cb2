/*
 * Checks what parseBounded refuses, seen as a void result, against what it must still read,
 * checked by value. Refused texts have accepted ones close to the limit, such as 19 digits against
 * 18, so that a limit set too strict fails as well as one set too loose.
 */
#include "json/BoundedJson.h"

#include "support/BadUtf8.h"

#include <gtest/gtest.h>

using brannoc::json::parseBounded;

TEST (BoundedJson, NumbersJuceWouldReadPastTheEndOrOverflowOnAreRefusedUnparsed)
{
    struct Case { const char* what; juce::String text; };
    // The limits count digits, not size: 1234567890123456789 fits in 64 bits and 2.5E-0001 is just
    // 0.25, yet both are refused.
    const Case refused[] = {
        { "a '-' at the very end", "[-" },
        { "a '-' before a NUL", jv::testing::rawString (std::string ("[-\0 1]", 6)) },
        { "a '-' before a space", "[- 1]" },
        { "a '-' before a letter", "{\"a\": -x}" },
        { "an exponent's '-' at the end", "[1e-" },
        { "a version past 64 bits", "{\"version\": 18446744073709551617}" },
        { "19 digits", "[1234567890123456789]" },
        { "19 digits before a point", "[-1234567890123456789.5]" },
        { "a four-digit exponent", "[1e9999]" },
        { "an exponent past an int", "[1e99999999999]" },
        { "a signed four-digit exponent", "[2.5E-0001]" },
    };
    for (const auto& c : refused)
        EXPECT_TRUE (parseBounded (c.text, 16).isVoid()) << c.what;

    struct Read { const char* what; juce::String text; double value; };
    const Read read[] = {
        { "18 digits", "[999999999999999999]", 999999999999999999.0 },
        { "a negative number", "[-3]", -3.0 },
        { "a three-digit exponent", "[1e-300]", 1e-300 },
        { "a signed exponent", "[2.5E+2]", 250.0 },
        { "twenty digits after the point, as JUCE writes small numbers", "[0.00001234567890123457]", 0.00001234567890123457 },
        { "a mask of all modes", "[4294967295]", 4294967295.0 },
    };
    for (const auto& c : read)
    {
        const auto v = parseBounded (c.text, 16);
        ASSERT_TRUE (v.isArray()) << c.what;
        // Compared as floats, so differences in the last digits of a double pass.
        EXPECT_FLOAT_EQ ((float) (double) v[0], (float) c.value) << c.what;
    }

    // Outside quotes the 20 digits, the five-digit exponent and the -x would each void the whole
    // text. The value in single quotes shows that both kinds of quote count as a string.
    const auto quoted = parseBounded ("{\"-\": \"- 12345678901234567890 1e99999\", \"b\": '-x'}", 16);
    EXPECT_EQ (quoted["-"].toString(), "- 12345678901234567890 1e99999") << "inside strings nothing counts";
}

TEST (BoundedJson, TextThatIsNotUtf8IsRefusedUnparsed)
{
    const std::string good = "{\"name\": \"Lead\"}";
    // Index 11 in good is the e of Lead, inside a string value.
    for (const auto& c : jv::testing::badUtf8())
        EXPECT_TRUE (parseBounded (jv::testing::rawString (c.into (good, 11)), 16).isVoid()) << c.what;

    // Valid two-byte UTF-8 still passes, so not everything beyond ASCII is refused.
    EXPECT_EQ (parseBounded (juce::String (juce::CharPointer_UTF8 ("{\"name\": \"Caf\xc3\xa9\"}")), 16)["name"].toString(),
               juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}
