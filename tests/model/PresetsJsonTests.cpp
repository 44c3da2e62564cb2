/*
 * Pins down the text form of presets from both ends: how parseJsonBounded limits nesting and gives
 * a void var for what it cannot read, and how toVar and fromVar write, refuse, clamp and migrate.
 * Most reader cases take the var that toVar built, edit it in place through obj and arr, and read
 * it again, some of them after a pass through text. Such edits reach the preset because vars share
 * their objects and arrays. A refused read is compared with sentinel(), and most of the expected
 * results are exact.
 */
#include "PresetsJson.h"
#include "support/PresetCompare.h"

#include <gtest/gtest.h>
#include <functional>
#include <limits>

namespace
{
// Gives depth openers, then inner, then as many closers: nested (2) is [[]]. With an empty closer
// or opener it gives just one half, which lets a caller put its own text in between.
juce::String nested (int depth, const juce::String& open = "[", const juce::String& close = "]",
                     const juce::String& inner = {})
{
    return juce::String::repeatedString (open, depth) + inner + juce::String::repeatedString (close, depth);
}
} // namespace

TEST (ParseJsonBounded, SixteenLevelsParseAndSeventeenAreRefused)
{
    struct Case { juce::String text; bool parses; };
    // The innermost object needs the 1, since a key without a value is not JSON. One array around
    // fifteen objects makes sixteen levels and around sixteen makes seventeen, so both kinds of
    // bracket count towards one limit.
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
        // The two half-empty calls put fifteen arrays around the text, and its own array is the
        // sixteenth. The nesting is then exactly at the limit, so even one bracket counted inside
        // the string would refuse it.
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

TEST (ParseJsonBounded, EscapedSurrogatePairsReadAsOneCharacter)
{
    // JUCE's writer escapes a character beyond 16 bits as a surrogate pair.
    const auto mic = juce::String::charToString ((juce::juce_wchar) 0x1f3a4);
    // 0x1f3a4 less 0x10000 is 0xf3a4. Its upper ten bits, 0x3c, added to 0xd800 give d83c, and its
    // lower ten, 0x3a4, added to 0xdc00 give dfa4. The reader has to join the two halves again, or
    // a name with such a character would not survive being stored.
    EXPECT_TRUE (juce::JSON::toString (juce::var (mic)).containsIgnoreCase ("\\ud83c\\udfa4"));
    EXPECT_EQ (jv::parseJsonBounded ("[\"a\\ud83c\\udfa4b\"]", 16)[0].toString(), "a" + mic + "b");
    EXPECT_EQ (jv::parseJsonBounded ("{\"k\": '\\uD83C\\uDFA4'}", 16)["k"].toString(), mic);
    EXPECT_EQ (jv::parseJsonBounded ("[\"\\\\ud83c\\\\udfa4\"]", 16)[0].toString(), "\\ud83c\\udfa4");   // escaped backslashes
    EXPECT_EQ (jv::parseJsonBounded ("[\"\\u00e9\\\"\"]", 16)[0].toString(), juce::String::fromUTF8 ("\xc3\xa9\""));
    for (auto* broken : { "[\"\\ud83c\"]", "[\"\\ud83cx\"]", "[\"\\ud83c\\u00e9\"]", "[\"\\ud83c\\", "[\"\\ud8", "[\"\\" })
        jv::parseJsonBounded (broken, 16);   // a lone or cut-off half is JUCE's to read or refuse; it must not crash
}

// If the count could fall to -4 on the four closers, the seventeen openers after them would bring
// it only to 13, which is within the limit.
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

//==============================================================================
namespace
{
using jv::testing::samePreset;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinite = std::numeric_limits<float>::infinity();

// Sends a value through its one-line text form, so that a test also covers what writing and
// parsing do to number types and characters.
juce::var throughText (const juce::var& v)
{
    return jv::parseJsonBounded (juce::JSON::toString (v, true), 16);
}

// The var must hold an object, as the pointer is used without a test. A var refers to its object
// and does not copy it, so an edit through this reference changes the preset it came from,
// although the var is const.
juce::DynamicObject& obj (const juce::var& v)
{
    return *v.getDynamicObject();
}

juce::Array<juce::var>& arr (const juce::var& v)
{
    return *v.getArray();
}

juce::var row (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}

// The returned var shares its array with the preset, so calling set on arr (targetsOf (v, 0))
// edits the preset in place.
juce::var targetsOf (const juce::var& preset, int knob)
{
    return arr (obj (preset).getProperty ("maps"))[knob]["targets"];
}

juce::var redOf (const juce::var& preset, int knob)
{
    return arr (obj (preset).getProperty ("maps"))[knob]["red"];
}

juce::var cornerOf (const juce::var& preset, int corner)
{
    return arr (obj (preset).getProperty ("corners"))[corner];
}

/** A preset that differs from the defaults everywhere the JSON carries something. */
jv::Preset sample()
{
    // A factory preset brings rows in its maps, which the refusal test needs: it replaces the
    // first target and the first red row of knob 0.
    auto p = jv::factoryPresets()[3];
    p.name = "Sample";
    // The three pins are set in another order than the table's; the writer test expects them as
    // RetuneMs, Drive, MotionRate.
    p.overrides[(size_t) jv::EP::Drive] = 12.5f;
    p.overrides[(size_t) jv::EP::MotionRate] = 3.0f;
    p.overrides[(size_t) jv::EP::RetuneMs] = 10.0f;
    p.corners[2].knob = { 0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f };
    p.corners[2].reverbDuck = 0.25f;
    p.corners[3].delaySend = -0.75f;
    p.modes = { 2, 4, 3, 1, 4, 3 };
    return p;
}

/** A preset no reader produces, to show a failed read leaves its output alone. */
jv::Preset sentinel()
{
    jv::Preset p;
    p.name = "untouched";
    p.knobs[0] = 0.123f;
    return p;
}

bool read (const juce::var& v, jv::Preset& out, bool* migrated = nullptr)
{
    return jv::fromVar (v, out, migrated);
}
} // namespace

TEST (PresetJson, EveryFactoryPresetRoundTripsThroughText)
{
    for (const auto& factory : jv::factoryPresets())
    {
        jv::Preset back;
        // Starts as true, so the test fails unless fromVar itself sets the flag to false for a
        // current preset.
        bool migrated = true;
        ASSERT_TRUE (read (throughText (jv::toVar (factory)), back, &migrated)) << factory.name;
        EXPECT_TRUE (samePreset (back, factory)) << factory.name;
        EXPECT_FALSE (migrated) << factory.name;
    }
    jv::Preset back;
    ASSERT_TRUE (read (throughText (jv::toVar (sample())), back));
    EXPECT_TRUE (samePreset (back, sample()));
}

TEST (PresetJson, WritesElevenMembersInOrderWithIntegersWhereTheFormatWantsThem)
{
    const auto v = jv::toVar (sample());
    const juce::StringArray keys { "format", "version", "name", "category", "knobs", "modes", "expression",
                                   "base", "overrides", "maps", "corners" };
    // A DynamicObject keeps its members in the order in which they were added, so comparing names
    // by index checks the order of writing.
    auto& props = obj (v).getProperties();
    ASSERT_EQ (props.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);

    EXPECT_EQ (v["format"].toString(), "brannoc-jovrin-preset");
    EXPECT_TRUE (v["version"].isInt());
    EXPECT_EQ ((int) v["version"], 2);
    EXPECT_TRUE (arr (v["modes"])[1].isInt());

    auto& base = obj (v["base"]).getProperties();
    ASSERT_EQ (base.size(), 54);
    for (int i = 0; i < 54; ++i)
        EXPECT_EQ (base.getName (i).toString(), jv::epInfo (i).id);

    // Only pinned settings are written, in table order.
    auto& pins = obj (v["overrides"]).getProperties();
    ASSERT_EQ (pins.size(), 3);
    EXPECT_EQ (pins.getName (0).toString(), "RetuneMs");
    EXPECT_EQ (pins.getName (1).toString(), "Drive");
    EXPECT_EQ (pins.getName (2).toString(), "MotionRate");
    EXPECT_EQ (obj (jv::toVar (jv::Preset {})["overrides"]).getProperties().size(), 0);

    const auto corner = cornerOf (v, 0);
    const juce::StringArray cornerKeys { "knob", "reverbDuck", "delayDuck", "delaySend" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (obj (corner).getProperties().getName (i).toString(), cornerKeys[i]);
}

TEST (PresetJson, RowsAreWrittenByIdWithTheMaskAsUnsigned)
{
    jv::Preset p;
    // Indices 99 and -4 name no setting. The writer keeps such rows and moves the index to the
    // nearer end of the table, whereas compileArch drops them.
    p.maps[0].targets = { { jv::EP::Drive, 1.0f, 2.0f, 0.5f, -1 }, { 99, 0.0f, 1.0f, 1.0f, 5 }, { -4, 0.0f, 1.0f, 1.0f, 2 } };
    p.maps[0].red = { { jv::EP::AirDb, 6.0f, -1 } };
    const auto v = jv::toVar (p);
    const auto& targets = arr (targetsOf (v, 0));
    ASSERT_EQ (targets.size(), 3);
    EXPECT_EQ (targets[0][0].toString(), "Drive");
    // Mask -1 has all thirty-two bits set, which read as unsigned is 2^32 - 1 = 4294967295. An int
    // cannot hold that, so the value is stored and compared as a 64-bit integer.
    EXPECT_EQ ((juce::int64) targets[0][4], (juce::int64) 4294967295);
    EXPECT_EQ ((juce::int64) targets[1][4], 5);
    EXPECT_EQ (targets[1][0].toString(), "MotionMix");      // index clamped to the last setting
    EXPECT_EQ (targets[2][0].toString(), "CompThreshDb");   // and negative ones to the first
    EXPECT_EQ ((juce::int64) arr (redOf (v, 0))[0][2], (juce::int64) 4294967295);
    EXPECT_TRUE (juce::JSON::toString (v, true).contains ("4294967295"));
}

TEST (PresetJson, RefusesAWrongShapeAndLeavesTheOutputUntouched)
{
    using Mutation = std::function<void (juce::var&)>;
    // This and the next helper return an edit without running it, so that the table below can hold
    // edits and apply each to a fresh preset.
    auto set = [] (const char* key, juce::var value) { return [key, value] (juce::var& v) { obj (v).setProperty (key, value); }; };
    auto remove = [] (const char* key) { return [key] (juce::var& v) { obj (v).removeProperty (key); }; };
    // These rows have the right shape and would each be dropped for their unknown id, so refusing
    // 33 targets or 17 red rows shows that rows are counted before any is dropped.
    auto unknownRows = [] (int n) { juce::Array<juce::var> rows; for (int i = 0; i < n; ++i) rows.add (row ({ "NoSuchSetting", 0, 1, 1, -1 })); return rows; };
    auto unknownRed = [] (int n) { juce::Array<juce::var> rows; for (int i = 0; i < n; ++i) rows.add (row ({ "NoSuchSetting", 0, -1 })); return rows; };

    struct Case { const char* what; Mutation mutate; };
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so it would turn
    // infinite on conversion. A number held as text or as a bool is not converted in knobs, modes,
    // base or overrides, and a mode has to be an integer, so even 1.0 is refused.
    const Case cases[] = {
        { "not an object", [] (juce::var& v) { v = juce::Array<juce::var> { 1, 2 }; } },
        { "no format", remove ("format") },
        { "other format", set ("format", "brannoc-jovrin-user-preset") },
        { "five knobs", set ("knobs", row ({ 0, 0, 0, 0, 0 })) },
        { "seven knobs", set ("knobs", row ({ 0, 0, 0, 0, 0, 0, 0 })) },
        { "knob as text", set ("knobs", row ({ 0, "0.5", 0, 0, 0, 0 })) },
        { "knob as bool", set ("knobs", row ({ 0, true, 0, 0, 0, 0 })) },
        { "knob beyond float", set ("knobs", row ({ 0, 1e39, 0, 0, 0, 0 })) },
        { "no knobs", remove ("knobs") },
        { "mode 1.0", set ("modes", row ({ 0, 1.0, 0, 0, 0, 0 })) },
        { "five modes", set ("modes", row ({ 0, 0, 0, 0, 0 })) },
        { "mode as text", set ("modes", row ({ 0, "1", 0, 0, 0, 0 })) },
        { "no base", remove ("base") },
        { "base as array", set ("base", row ({ 1, 2 })) },
        { "base value as text", [] (juce::var& v) { obj (v["base"]).setProperty ("Drive", "3"); } },
        { "base value beyond float", [] (juce::var& v) { obj (v["base"]).setProperty ("Drive", 1e39); } },
        { "base value null", [] (juce::var& v) { obj (v["base"]).setProperty ("Drive", juce::var()); } },
        { "override as bool", [] (juce::var& v) { obj (v["overrides"]).setProperty ("Drive", true); } },
        { "overrides as number", set ("overrides", 3) },
        { "five maps", [] (juce::var& v) { arr (v["maps"]).remove (5); } },
        { "targets missing", [] (juce::var& v) { obj (arr (v["maps"])[2]).removeProperty ("targets"); } },
        { "red not an array", [] (juce::var& v) { obj (arr (v["maps"])[2]).setProperty ("red", 1); } },
        { "33 targets of unknown ids", [=] (juce::var& v) { obj (arr (v["maps"])[0]).setProperty ("targets", unknownRows (33)); } },
        { "17 red rows of unknown ids", [=] (juce::var& v) { obj (arr (v["maps"])[0]).setProperty ("red", unknownRed (17)); } },
        { "target of four", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, 1, 1 })); } },
        { "target of six", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, 1, 1, -1, 0 })); } },
        { "target not an array", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, "Drive"); } },
        { "red of two", [] (juce::var& v) { arr (redOf (v, 0)).set (0, row ({ "Drive", 1 })); } },
        { "from beyond float", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 1e39, 1, 1, -1 })); } },
        { "to beyond float", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, -1e39, 1, -1 })); } },
        { "curve 0", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, 1, 0, -1 })); } },
        { "curve below 0", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, 1, -0.5, -1 })); } },
        { "curve beyond float", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, 1, 1e39, -1 })); } },
        { "red value beyond float", [] (juce::var& v) { arr (redOf (v, 0)).set (0, row ({ "Drive", 1e39, -1 })); } },
        { "mask beyond any integer", [] (juce::var& v) { arr (targetsOf (v, 0)).set (0, row ({ "Drive", 0, 1, 1, std::numeric_limits<double>::infinity() })); } },
        { "three corners", [] (juce::var& v) { arr (v["corners"]).remove (3); } },
        { "corner knob of five", [] (juce::var& v) { obj (cornerOf (v, 1)).setProperty ("knob", row ({ 0, 0, 0, 0, 0 })); } },
        { "corner knob missing", [] (juce::var& v) { obj (cornerOf (v, 1)).removeProperty ("knob"); } },
    };

    for (const auto& c : cases)
    {
        // Built anew for each case, because the edits change shared objects in place.
        auto v = jv::toVar (sample());
        // Array::set appends when its index is past the end, so without a first row the row cases
        // would add a row instead of replacing one.
        ASSERT_FALSE (arr (targetsOf (v, 0)).isEmpty());
        ASSERT_FALSE (arr (redOf (v, 0)).isEmpty());
        c.mutate (v);
        auto out = sentinel();
        // Starts as true: a refused read leaves the preset alone but must still set the flag to
        // false.
        bool migrated = true;
        EXPECT_FALSE (read (v, out, &migrated)) << c.what;
        EXPECT_TRUE (samePreset (out, sentinel())) << c.what;
        EXPECT_FALSE (migrated) << c.what;
    }
}

TEST (PresetJson, ClampsOutOfRangeValuesAndToleratesWhatIsMissing)
{
    auto v = jv::toVar (sample());
    obj (v).setProperty ("knobs", row ({ 1.5, -0.25, 0.5, 1, 0, 2 }));
    // A mode outside its knob's choices becomes 0 and is not moved to the nearest choice: 9 reads
    // as 0, not as the last one. 4294967296 is 2^32, past the range of int, and ends as 0 too.
    obj (v).setProperty ("modes", row ({ 9, -1, 3, 4, 5, (juce::int64) 4294967296 }));
    obj (v).setProperty ("expression", 3.0);
    obj (cornerOf (v, 0)).setProperty ("reverbDuck", 3);
    obj (cornerOf (v, 0)).removeProperty ("delaySend");
    // Corner offsets are read more loosely than knobs. Text is taken as a number, so "-7" is
    // clamped to -1, and an offset that is missing reads as 0.
    obj (cornerOf (v, 0)).setProperty ("delayDuck", "-7");
    obj (cornerOf (v, 1)).setProperty ("knob", row ({ 2, -2, 0.5, 0, 0, 0 }));
    obj (v["base"]).setProperty ("NotASetting", "anything");
    obj (v["base"]).setProperty ("Drive", 500);    // no range clamp here; the evaluation clamps
    obj (v["overrides"]).setProperty ("AlsoNotASetting", juce::var());

    jv::Preset p;
    ASSERT_TRUE (read (v, p));
    EXPECT_EQ (p.knobs, (std::array<float, 6> { 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f }));
    EXPECT_EQ (p.modes, (std::array<int, 6> { 0, 0, 3, 0, 0, 0 }));   // 4 is past Presence's four, 5 past Layers' five
    EXPECT_EQ (p.expression, 1.0f);
    EXPECT_EQ (p.corners[0].reverbDuck, 1.0f);
    EXPECT_EQ (p.corners[0].delaySend, 0.0f);
    EXPECT_EQ (p.corners[0].delayDuck, -1.0f);
    EXPECT_EQ (p.corners[1].knob[0], 1.0f);
    EXPECT_EQ (p.corners[1].knob[1], -1.0f);
    EXPECT_EQ (p.base[(size_t) jv::EP::Drive], 500.0f);

    // The second read goes into the same preset, which still holds an expression of 1, a name and
    // three pins from the first. The checks below therefore also show that a missing member
    // overwrites the old value.
    obj (v).removeProperty ("expression");
    obj (v).removeProperty ("overrides");
    obj (v).removeProperty ("name");
    obj (v).setProperty ("base", new juce::DynamicObject());
    ASSERT_TRUE (read (v, p));
    // A missing expression reads as 0, not as the 0.5 of a default preset.
    EXPECT_EQ (p.expression, 0.0f);
    EXPECT_EQ (p.name, "");
    EXPECT_TRUE (std::all_of (p.overrides.begin(), p.overrides.end(), [] (float o) { return std::isnan (o); }));
    // A setting absent from base takes the value of the generic design. The first factory preset
    // has no base edits of its own, so its base can serve as the reference.
    EXPECT_EQ (p.base, jv::factoryPresets()[0].base);
}

TEST (PresetJson, MasksAreTakenModuloTwoToTheThirtyTwo)
{
    struct Case { juce::var stored; int mask; };
    // A mask keeps the low 32 bits of the stored number: 2^32 + 3 leaves 3, and 2^31 sets just the
    // top bit, which is the smallest int. A fraction is cut off, so 6.9 gives 6.
    for (const auto& c : { Case { (juce::int64) 4294967295, -1 }, { -1, -1 }, { 5, 5 }, { 0, 0 },
                           { (juce::int64) 4294967296 + 3, 3 }, { (juce::int64) 2147483648, std::numeric_limits<int>::min() },
                           { 6.9, 6 } })
    {
        auto v = jv::toVar (jv::Preset {});
        obj (arr (v["maps"])[2]).setProperty ("targets", juce::Array<juce::var> { row ({ "Drive", 0, 1, 1, c.stored }) });
        obj (arr (v["maps"])[2]).setProperty ("red", juce::Array<juce::var> { row ({ "LoFi", 0.5, c.stored }) });
        jv::Preset p;
        ASSERT_TRUE (read (throughText (v), p)) << c.stored.toString();
        ASSERT_EQ (p.maps[2].targets.size(), 1u);
        EXPECT_EQ (p.maps[2].targets[0].modeMask, c.mask) << c.stored.toString();
        EXPECT_EQ (p.maps[2].red[0].modeMask, c.mask) << c.stored.toString();
    }
}

TEST (PresetJson, RowsOfUnknownAndTuningSettingsAreDroppedKeepingTheOrder)
{
    auto v = jv::toVar (jv::Preset {});
    // Ids must match exactly, so "drive" and " Drive" are unknown. RetuneMs is in the settings
    // table but is a tuning setting, which rows may not drive. Of these six rows only Drive and
    // SatMix remain.
    obj (arr (v["maps"])[0]).setProperty ("targets", juce::Array<juce::var> {
        row ({ "Drive", 0, 10, 1, -1 }), row ({ "drive", 0, 1, 1, -1 }), row ({ " Drive", 0, 1, 1, -1 }),
        row ({ "RetuneMs", 0, 100, 1, -1 }), row ({ "SatMix", 0, 1, 2, 3 }), row ({ "LockGlide", 0, 1, 1, -1 }) });
    obj (arr (v["maps"])[0]).setProperty ("red", juce::Array<juce::var> {
        row ({ "Humanize", 1, -1 }), row ({ "LoFi", 0.5, -1 }), row ({ 42, 0.5, -1 }), row ({ "VoxBlend", 1, -1 }) });

    jv::Preset p;
    ASSERT_TRUE (read (v, p));
    ASSERT_EQ (p.maps[0].targets.size(), 2u);
    EXPECT_EQ (p.maps[0].targets[0].setting, jv::EP::Drive);
    EXPECT_EQ (p.maps[0].targets[1].setting, jv::EP::SatMix);
    EXPECT_EQ (p.maps[0].targets[1].curve, 2.0f);
    ASSERT_EQ (p.maps[0].red.size(), 1u);
    EXPECT_EQ (p.maps[0].red[0].setting, jv::EP::LoFi);

    // Thirty-two rows are the limit, counted before any is dropped.
    juce::Array<juce::var> rows;
    // Half of the rows are unknown and fall away after the count, so the full thirty-two are
    // accepted and sixteen are kept.
    for (int i = 0; i < 32; ++i)
        rows.add (row ({ i % 2 == 0 ? "Drive" : "Unknown", 0, 1, 1, -1 }));
    obj (arr (v["maps"])[0]).setProperty ("targets", rows);
    ASSERT_TRUE (read (v, p));
    EXPECT_EQ (p.maps[0].targets.size(), 16u);
}

TEST (PresetJson, NamesAreCutByCodePoints)
{
    // Seventy characters take 140 bytes. The cut leaves 64 characters, which are 128 bytes, so a
    // limit counted in bytes would give a shorter name and fail here.
    const auto seventy = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 70);   // two bytes each
    auto v = jv::toVar (jv::Preset {});
    obj (v).setProperty ("name", seventy);
    obj (v).setProperty ("category", juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4") + juce::String::repeatedString ("x", 40));
    jv::Preset p;
    ASSERT_TRUE (read (throughText (v), p));
    EXPECT_EQ (p.name.length(), 64);
    EXPECT_EQ (p.name, seventy.substring (0, 64));
    EXPECT_EQ (p.category.length(), 32);
    EXPECT_EQ (p.category[0], (juce::juce_wchar) 0x1f3a4);
}

TEST (PresetJson, OlderVersionsGetTheMotionKnobInItsNeutralState)
{
    // The Motion knob, its mode, map, corners and depth are all moved away from their neutral
    // values, so that a migrated preset can be told from one that was read as it stands.
    auto p = sample();
    p.knobs[1] = 0.9f;
    p.modes[1] = 3;
    for (auto& c : p.corners)
        c.knob[1] = 0.5f;
    p.maps[1].targets = { { jv::EP::Drive, 0.0f, 1.0f, 1.0f, -1 } };
    p.base[(size_t) jv::EP::MotionDepth] = 0.9f;

    struct Case { const char* what; juce::var version; bool remove; bool migrates; };
    // A number below 2, a missing version and a version held as text count as old; 2, 2.0 and 3 do
    // not. The number is thus judged by value and not by type, and a higher version is read like
    // the current one.
    for (const auto& c : { Case { "version 1", 1, false, true }, { "version 1.5", 1.5, false, true },
                           { "no version", {}, true, true }, { "version as text", "2", false, true },
                           { "version 2", 2, false, false }, { "version 2.0", 2.0, false, false },
                           { "version 3", 3, false, false } })
    {
        auto v = jv::toVar (p);
        if (c.remove)
            obj (v).removeProperty ("version");
        else
            obj (v).setProperty ("version", c.version);

        jv::Preset back;
        // Starts as the opposite of the expected result, so the read has to write the flag in both
        // directions.
        bool migrated = ! c.migrates;
        ASSERT_TRUE (read (v, back, &migrated)) << c.what;
        EXPECT_EQ (migrated, c.migrates) << c.what;

        auto expected = p;
        if (c.migrates)
        {
            expected.maps[1] = jv::defaultMotionMap();
            expected.knobs[1] = 0.0f;
            expected.modes[1] = 0;
            for (auto& corner : expected.corners)
                corner.knob[1] = 0.0f;
            expected.base[(size_t) jv::EP::MotionRate] = 0.8f;
            expected.base[(size_t) jv::EP::MotionDepth] = 0.5f;
            expected.base[(size_t) jv::EP::MotionFeedback] = 0.1f;
            expected.base[(size_t) jv::EP::MotionMix] = 0.0f;
            expected.overrides[(size_t) jv::EP::MotionRate] = notANumber;   // the Motion pin goes; Drive's stays
        }
        EXPECT_TRUE (samePreset (back, expected)) << c.what;
    }

    jv::Preset back;
    // The flag is optional, and null is accepted for it.
    EXPECT_TRUE (read (jv::toVar (p), back, nullptr));
}

TEST (PresetJson, NonFiniteValuesAreWrittenAsWhatTheEvaluationUses)
{
    auto p = jv::factoryPresets()[5];
    p.base[(size_t) jv::EP::HpfHz] = notANumber;                       // a setting no knob drives at these positions
    p.base[(size_t) jv::EP::LoFi] = infinite;
    p.maps[0].targets.push_back ({ jv::EP::Warmth, -infinite, 4.0f, 1.0f, -1 });
    p.maps[2].targets.push_back ({ jv::EP::AtmosSend, 0.2f, notANumber, 1.0f, -1 });
    p.maps[3].targets.push_back ({ jv::EP::ReverbDamp, 0.2f, 0.4f, notANumber, -1 });
    p.maps[4].red.push_back ({ jv::EP::ChoirVox, notANumber, -1 });
    p.corners[1].knob[2] = notANumber;
    p.corners[2].delayDuck = infinite;
    p.overrides[(size_t) jv::EP::Deess] = infinite;                  // not a pin: omitted
    p.overrides[(size_t) jv::EP::AirDb] = 3.0f;
    p.knobs[4] = notANumber;
    p.expression = infinite;

    const auto text = juce::JSON::toString (jv::toVar (p), true);
    // The reader refuses null for a base value, so a non-finite number that reached the text as
    // null would make the preset unreadable.
    EXPECT_FALSE (text.contains ("null")) << text;

    jv::Preset back;
    ASSERT_TRUE (read (jv::parseJsonBounded (text, 16), back));
    // What replaces a non-finite value depends on the member. A NaN base becomes the setting's
    // minimum and a NaN knob becomes 0, an infinite expression is clamped to 1, and an infinite
    // pin is left out, which reads back as NaN.
    EXPECT_EQ (back.base[(size_t) jv::EP::HpfHz], jv::epInfo (jv::EP::HpfHz).minimum);
    EXPECT_EQ (back.knobs[4], 0.0f);
    EXPECT_EQ (back.expression, 1.0f);
    EXPECT_EQ (back.corners[1].knob[2], 0.0f);
    EXPECT_EQ (back.overrides[(size_t) jv::EP::AirDb], 3.0f);
    EXPECT_TRUE (std::isnan (back.overrides[(size_t) jv::EP::Deess]));

    // The preset with the non-finite values and the one read back must evaluate to equal settings.
    // EXPECT_EQ fails on NaN, so the comparison also shows that no setting comes out as NaN at
    // these positions.
    const auto before = jv::compileArch (p);
    const auto after = jv::compileArch (back);
    std::array<float, jv::numDetails> details;
    details.fill (0.5f);
    // Up to the red zone: there a non-finite base poisons every row that pulls from it, which no finite
    // value can copy, and the written minimum is pulled like any other base value.
    for (float k : { 0.0f, 0.3f, 0.7f, 0.85f })
    {
        const std::array<float, 6> knobs { k, k, k, k, k, k };
        for (int m = 0; m < 3; ++m)
        {
            const std::array<int, 6> modes { m, m, m, m, m, m };
            const auto a = jv::computeSettings (before, knobs, modes, details);
            const auto b = jv::computeSettings (after, knobs, modes, details);
            for (int i = 0; i < jv::numEngineSettings; ++i)
                EXPECT_EQ (a[(size_t) i], b[(size_t) i]) << jv::epInfo (i).id << " knob " << k << " mode " << m;
        }
    }
}
