// Preset JSON arrives from user files and saved sessions: any text must end as a valid preset or a refusal.
#include "PresetsJson.h"
#include "support/PresetCompare.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
::testing::AssertionResult isValidPreset (const jv::Preset& p)
{
    auto fail = [] (const char* what) { return ::testing::AssertionFailure() << what; };
    if (p.name.length() > 64 || p.category.length() > 32)
        return fail ("text too long");
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        // The test is negated so that NaN, for which both comparisons are false, lands in the
        // failure branch too. The float ranges below use the same form.
        if (! (p.knobs[(size_t) k] >= 0.0f && p.knobs[(size_t) k] <= 1.0f))
            return fail ("knob out of range");
        if (p.modes[(size_t) k] < 0 || p.modes[(size_t) k] >= jv::modeChoices (k).size())
            return fail ("mode out of range");
        const auto& map = p.maps[(size_t) k];
        if (map.targets.size() > 32 || map.red.size() > 16)
            return fail ("too many rows");
        // The index is range-checked before epInfo is asked about it. A setting whose stage is
        // below 0 may not appear in a row at all, and a curve must be above 0, not just finite.
        for (const auto& t : map.targets)
            if (t.setting < 0 || t.setting >= jv::numEngineSettings || jv::epInfo (t.setting).stage < 0
                || ! std::isfinite (t.from) || ! std::isfinite (t.to) || ! std::isfinite (t.curve) || ! (t.curve > 0.0f))
                return fail ("bad target row");
        for (const auto& r : map.red)
            if (r.setting < 0 || r.setting >= jv::numEngineSettings || jv::epInfo (r.setting).stage < 0 || ! std::isfinite (r.value))
                return fail ("bad red row");
    }
    if (! (p.expression >= 0.0f && p.expression <= 1.0f))
        return fail ("expression out of range");
    // A base value must be finite, but an override may be NaN, because NaN is how a preset says
    // that a setting is not pinned. Only an infinite override is wrong here.
    for (size_t i = 0; i < p.base.size(); ++i)
        if (! std::isfinite (p.base[i]) || std::isinf (p.overrides[i]))
            return fail ("non-finite base or infinite pin");
    for (const auto& c : p.corners)
    {
        for (auto k : c.knob)
            if (! (k >= -1.0f && k <= 1.0f))
                return fail ("corner knob out of range");
        for (auto x : { c.reverbDuck, c.delayDuck, c.delaySend })
            if (! (x >= -1.0f && x <= 1.0f))
                return fail ("corner offset out of range");
    }
    return ::testing::AssertionSuccess();
}

const char* const fragments[] = {
    "[", "]", "{", "}", ",", ":", "\"", "'", "\\", "\\u", "\\ud83c", "-", "e", ".", "0", "1e999", "-1e400",
    "99999999999999999999", "4294967295", "-2147483649", "1e-400", "NaN", "null", "true", "\"RetuneMs\"",
    "\"Drive\"", "\"knobs\":", "\"base\":{}", "[[[[[[[[[[", "]]]]]]]]]]", "\xc3", "\xe2\x82", "\xff\xfe",
    "\xf0\x9f\x8e\xa4", "\xed\xa0\x80", "\x01", " ", "\n"
};

// Makes one to four random edits on the UTF-8 bytes, not on the characters, so an edit may split a
// character and leave invalid UTF-8. The loop stops once the text is empty, since nextInt needs a
// range above 0.
juce::String mutate (juce::Random& rng, const juce::String& source)
{
    auto bytes = std::string (source.toRawUTF8());
    const int edits = 1 + rng.nextInt (4);
    for (int e = 0; e < edits && ! bytes.empty(); ++e)
    {
        // This is the position of an existing byte, as insert, erase and substr need; erase and
        // substr shorten a length that would run past the end.
        const auto at = (size_t) rng.nextInt ((int) bytes.size());
        switch (rng.nextInt (6))
        {
            case 0: bytes.resize (at); break;                                                        // truncate
            case 1: bytes.erase (at, (size_t) rng.nextInt (40)); break;                              // cut a span
            case 2: bytes.insert (at, fragments[rng.nextInt ((int) std::size (fragments))]); break;  // splice
            case 3: bytes[at] = (char) (1 + rng.nextInt (255)); break;                               // any byte but 0
            // Up to 39 openers in a row, enough to pass the limit of 16 levels that the reads
            // below set.
            case 4: bytes.insert (at, std::string ((size_t) rng.nextInt (40), "[{"[rng.nextInt (2)])); break;
            default:                                                                                 // duplicate a span
            {
                const auto len = (size_t) rng.nextInt (200);
                bytes.insert (at, bytes.substr (at, len));
                break;
            }
        }
    }
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}
} // namespace

TEST (PresetJsonFuzz, AnyTextEndsAsAValidPresetOrARefusal)
{
    // The fixed seed brings up the same texts on each run, so a failing one can be reproduced.
    juce::Random rng (20240611);
    const auto& factory = jv::factoryPresets();
    int accepted = 0;
    constexpr int cases = 4000;

    for (int i = 0; i < cases; ++i)
    {
        const auto text = mutate (rng, juce::JSON::toString (jv::toVar (factory[(size_t) (i % (int) factory.size())]), true));

        // The name sets this apart from a default preset, so a refused read that reset its output
        // would be caught as well as one that half filled it.
        jv::Preset untouched;
        untouched.name = "untouched";
        auto out = untouched;
        bool migrated = false;
        if (jv::fromVar (jv::parseJsonBounded (text, 16), out, &migrated))
        {
            ++accepted;
            ASSERT_TRUE (isValidPreset (out)) << text;
            // What was accepted writes and reads back unchanged.
            jv::Preset again;
            ASSERT_TRUE (jv::fromVar (jv::parseJsonBounded (juce::JSON::toString (jv::toVar (out), true), 16), again));
            ASSERT_TRUE (jv::testing::samePreset (again, out)) << text;
        }
        else
        {
            ASSERT_TRUE (jv::testing::samePreset (out, untouched)) << text;
        }
    }
    // The mutations must leave enough texts readable to exercise the clamping paths too.
    EXPECT_GT (accepted, cases / 20);
    // At least one text must be refused, or the check of the untouched output would never have
    // run. With the bound above, 201 to 3999 of the 4000 texts must be read.
    EXPECT_LT (accepted, cases);
}

TEST (PresetJsonFuzz, DeepAndWideNestingIsRefusedOrParsedWithoutRecursingDeeply)
{
    // 17 is the first depth beyond the limit, and 100000 could exhaust the call stack of a parser
    // that recursed once per level.
    for (int depth : { 17, 100, 100000 })
        for (auto* open : { "[", "{\"a\":" })
        {
            const auto text = juce::String::repeatedString (open, depth);
            jv::Preset out;
            EXPECT_TRUE (jv::parseJsonBounded (text, 16).isVoid()) << depth;
            EXPECT_FALSE (jv::fromVar (jv::parseJsonBounded (text, 16), out));
        }
    // 100001 arrays lie side by side, but no more than two levels are open at once, so a limit on
    // depth must let them through with none lost.
    const auto wide = "[" + juce::String::repeatedString ("[1],", 100000) + "[1]]";
    EXPECT_EQ (jv::parseJsonBounded (wide, 16).size(), 100001);
}
