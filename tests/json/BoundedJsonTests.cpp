#include "json/BoundedJson.h"

#include "support/BadUtf8.h"

#include <gtest/gtest.h>

using brannoc::json::parseBounded;

TEST (BoundedJson, TextThatIsNotUtf8IsRefusedUnparsed)
{
    const std::string good = "{\"name\": \"Lead\"}";
    for (const auto& c : jv::testing::badUtf8())
        EXPECT_TRUE (parseBounded (jv::testing::rawString (c.into (good, 11)), 16).isVoid()) << c.what;

    EXPECT_EQ (parseBounded (juce::String (juce::CharPointer_UTF8 ("{\"name\": \"Caf\xc3\xa9\"}")), 16)["name"].toString(),
               juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}
