/*
 * Feeds plain-text descriptions to the assistant and pins down the Suggestion that comes back:
 * edits with labels and values, lines for the user, words it could not use and a preset. The first
 * test is a table in which each row starts from its own neutral context and states its whole
 * outcome, so nothing carries over between rows. The other two push the limits of the input: the
 * cut after 1000 characters, broken UTF-8, control bytes and a word a megabyte long.
 */
#include "AssistantDescribe.h"
#include "PlanRig.h"
#include "Presets.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using jv::assistant::Context;
using jv::assistant::describe;
using jv::assistant::Suggestion;

namespace
{
// Expected when no word was heard, even if a preset matched: "drill" gives this line and then the
// preset line.
const char* const nothingLine = "Nothing in that description maps to a control yet. Try words like brighter, warmer, wider, "
                                "more reverb, harmonies, robotic, dry, punchy.";
const char* const tuningLine = "Jovrin does no pitch correction or auto-tune: tune the vocal before it if you need to";

/** The planners' middle, with De-Ess live at 0.5 and Mud at -1 dB. */
Context middle()
{
    // The rows for these two settings count on these starts: "less harsh" takes De-Ess from 0.5 to
    // 0.7, "more sibilance" takes it to 0.2, and "less muddy" takes Mud from -1 to -3.5 dB.
    auto c = jv::testing::middle();
    c.settings[jv::EP::Deess] = 0.5f;
    c.settings[jv::EP::MudDb] = -1.0f;
    return c;
}

juce::String presetLine (const char* name) { return juce::String ("The \"") + name + "\" preset is a close starting point."; }

// The name must match the factory list exactly. indexOf gives -1 for a name it can't find, the
// same number that stands for no preset.
int presetIndexOf (const char* name) { return jv::factoryPresetNames().indexOf (name); }

struct Want
{
    // Rounded for display, so the value is checked as well: 0.852 shows as 85% and 0.225 as 22%.
    const char* label;
    float value;
};
} // namespace

TEST (AssistantDescribe, WordsAndModifiersBecomeThePlanTheyAskFor)
{
    struct Case
    {
        // Capitals matter: "A minor" is a key, while "a minor" leaves "minor" unknown. "but" and
        // "But" end the reach of "less", yet "BUT" lets it through and Space falls to 30% instead
        // of rising to 70%. A modifier also reaches just three words on, so the added "the" in
        // "not sure about the reverb" puts reverb out of range.
        const char* text;
        std::function<void (Context&)> context;
        // In the plan's order, not that of the words: "less reverb, brighter" puts Presence before
        // Space. An empty list asserts that nothing moves.
        std::vector<Want> edits;
        // The text after "Heard:" shows how modifiers were understood, not what was typed: "much"
        // comes back as "very" and "too bright" as "less bright".
        std::vector<juce::String> lines;
        // At most 20 words are reported: in the row of made-up words qxu is the twentieth, and qya
        // right after it is left out. A word can be listed here and still pick a preset, as
        // "drill" does.
        std::vector<const char*> unknown = {};
        // Given by name so that rows survive a reordering of the factory list. Null means no
        // preset.
        const char* preset = nullptr;
    };

    // Motion is in a mode other than Chorus and below 35%, so "chorus" has to change both. "less
    // chorus" leaves the mode and takes the knob to zero.
    const auto flangerLow = [] (Context& c) { c.modes[1] = 1; c.knobs[1] = 0.2f; };
    const auto spaceLow = [] (Context& c) { c.knobs[5] = 0.3f; };
    const auto nothing = std::vector<juce::String> { nothingLine };

    // Modifiers scale a word's moves. "brighter" adds 0.10 to Presence and 0.22 to Brightness; "a
    // bit" halves that (0.55, 0.61), "much" multiplies it by 1.6 (0.66, 0.852) and "too" turns it
    // round (0.40, 0.28). Scales stack: "very much throws" takes Echo's 0.2 times 1.6 twice, which
    // would pass 1.0 and is held at 100%. Moves from several words add up, so "very static, more
    // wobble" leaves Depth at 0.5 - 0.24 + 0.15 = 0.41.
    const Case cases[] {
        // How much: plain, softened, intensified, turned round, and asked to stay.
        { "brighter", {}, { { "Presence 50% -> 60%", 0.6f }, { "Presence > Brightness 50% -> 72%", 0.72f } }, { "Heard: brighter" } },
        { "a bit brighter", {}, { { "Presence 50% -> 55%", 0.55f }, { "Presence > Brightness 50% -> 61%", 0.61f } },
          { "Heard: a bit brighter" } },
        { "much brighter", {}, { { "Presence 50% -> 66%", 0.66f }, { "Presence > Brightness 50% -> 85%", 0.852f } },
          { "Heard: very brighter" } },
        { "too bright", {},
          { { "Presence mode: Dark", 3.0f }, { "Presence 50% -> 40%", 0.4f }, { "Presence > Brightness 50% -> 28%", 0.28f } },
          { "Heard: less bright" } },
        { "bright enough", {}, {}, { "Heard: bright as it is" } },
        { "not bright enough", {}, { { "Presence 50% -> 60%", 0.6f }, { "Presence > Brightness 50% -> 72%", 0.72f } },
          { "Heard: bright" } },
        { "expressive", {}, { { "Expression 50% -> 75%", 0.75f } }, { "Heard: expressive" } },

        // Where a modifier reaches: boundaries, lists, three tokens.
        { "less reverb, brighter", {},
          { { "Presence 50% -> 60%", 0.6f }, { "Space 50% -> 30%", 0.3f }, { "Presence > Brightness 50% -> 72%", 0.72f } },
          { "Heard: less reverb, brighter" } },
        { "no reverb or delay", {},
          { { "Space 50% -> 30%", 0.3f }, { "Space > Echo 50% -> 20%", 0.2f }, { "Studio: Delay Throws pinned at 0%", 0.0f } },
          { "Heard: less reverb, less delay" } },
        { "no reverb and brighter", {},
          { { "Presence 50% -> 60%", 0.6f }, { "Space 50% -> 30%", 0.3f }, { "Presence > Brightness 50% -> 72%", 0.72f } },
          { "Heard: less reverb, brighter" } },
        { "not sure about reverb", {}, { { "Space 50% -> 30%", 0.3f } }, { "Heard: less reverb" }, { "sure", "about" } },
        { "not sure about the reverb", {}, { { "Space 50% -> 70%", 0.7f } }, { "Heard: reverb" }, { "sure", "about" } },
        { "less but reverb", {}, { { "Space 50% -> 70%", 0.7f } }, { "Heard: reverb" } },
        { "less But reverb", {}, { { "Space 50% -> 70%", 0.7f } }, { "Heard: reverb" } },
        { "less BUT reverb", {}, { { "Space 50% -> 30%", 0.3f } }, { "Heard: less reverb" } },

        // Phrases: longest first, never split.
        { "warm and dark", {},
          { { "Presence mode: Dark", 3.0f }, { "Presence 50% -> 40%", 0.4f }, { "Presence > Brightness 50% -> 28%", 0.28f },
            { "Presence > Air 50% -> 35%", 0.35f } },
          { "Heard: warm and dark" } },
        { "in your face", {},
          { { "Impact 50% -> 70%", 0.7f }, { "Presence 50% -> 58%", 0.58f }, { "Impact > Control 50% -> 70%", 0.7f } },
          { "Heard: in your face" } },
        { "auto-tune please, autotune", {}, {}, { tuningLine, "Heard: auto tune, autotune" } },

        // Keys, and the article that only looks like one.
        { "in A minor", {}, { { "Key: A", 9.0f }, { "Scale: Minor", 2.0f } }, { "Heard: A minor" } },
        { "A minor", {}, { { "Key: A", 9.0f }, { "Scale: Minor", 2.0f } }, { "Heard: A minor" } },
        { "key of c major", {}, { { "Key: C", 0.0f }, { "Scale: Major", 1.0f } }, { "Heard: C major" } },
        { "f sharp minor", {}, { { "Key: F#", 6.0f }, { "Scale: Minor", 2.0f } }, { "Heard: F# minor" } },
        { "e flat major", {}, { { "Key: D#", 3.0f }, { "Scale: Major", 1.0f } }, { "Heard: D# major" } },
        { "Bb maj", {}, { { "Key: A#", 10.0f }, { "Scale: Major", 1.0f } }, { "Heard: A# major" } },
        { "reverb A minor", {}, { { "Space 50% -> 70%", 0.7f }, { "Key: A", 9.0f }, { "Scale: Minor", 2.0f } },
          { "Heard: reverb, A minor" } },
        { "reverb a minor", {}, { { "Space 50% -> 70%", 0.7f } }, { "Heard: reverb" }, { "minor" } },
        { "a minor change", {}, {}, nothing, { "minor" } },
        { "in tune", {}, {}, { tuningLine, "Heard: in tune" } },

        // Preset words.
        { "drill", {}, {}, { nothingLine, presetLine ("Drill") }, { "drill" }, "Drill" },
        { "radio", {}, { { "Presence mode: Radio", 2.0f }, { "Presence 50% -> 55%", 0.55f } },
          { "Heard: radio", presetLine ("Radio Hip-Hop") }, {}, "Radio Hip-Hop" },
        { "drill radio", {}, { { "Presence mode: Radio", 2.0f }, { "Presence 50% -> 55%", 0.55f } },
          { "Heard: radio", presetLine ("Drill") }, { "drill" }, "Drill" },
        { "not radio", [] (Context& c) { c.modes[3] = 2; }, { { "Presence mode: Natural", 0.0f } },
          { "Heard: less radio", presetLine ("Radio Hip-Hop") }, {}, "Radio Hip-Hop" },
        { "not radio", {}, {}, { "Heard: less radio", presetLine ("Radio Hip-Hop") }, {}, "Radio Hip-Hop" },

        // The Motion effects.
        { "chorus", flangerLow, { { "Motion mode: Chorus", 0.0f }, { "Motion 20% -> 35%", 0.35f } }, { "Heard: chorus" } },
        { "less chorus", flangerLow, { { "Motion 20% -> 0%", 0.0f } }, { "Heard: less chorus" } },
        { "a bit less chorus", flangerLow, {}, { "Heard: less chorus" } },
        { "really no chorus", [] (Context& c) { c.knobs[1] = 0.8f; }, { { "Motion 80% -> 0%", 0.0f } }, { "Heard: less chorus" } },
        { "wobble", [] (Context& c) { c.knobs[1] = 0.0f; }, { { "Motion 0% -> 35%", 0.35f } }, { "Heard: wobble" } },
        { "wobble", {}, { { "Motion 50% -> 70%", 0.7f }, { "Motion > Depth 50% -> 65%", 0.65f } }, { "Heard: wobble" } },
        { "very static, more wobble", {}, { { "Motion 50% -> 0%", 0.0f }, { "Motion > Depth 50% -> 41%", 0.41f } },
          { "Heard: very static, wobble" } },

        // Pins.
        { "harsh", {}, { { "Presence > Brightness 50% -> 68%", 0.68f } }, { "Heard: harsh" } },
        { "less harsh", {}, { { "Presence > Brightness 50% -> 32%", 0.32f }, { "Studio: De-Ess pinned at 70%", 0.7f } },
          { "Heard: less harsh" } },
        { "less muddy", {}, { { "Presence > Body 50% -> 40%", 0.4f }, { "Studio: Mud pinned at -3.5 dB", -3.5f } },
          { "Heard: less muddy" } },
        { "more sibilance", {}, { { "Studio: De-Ess pinned at 20%", 0.2f } }, { "Heard: sibilance" } },
        { "no throws", {}, { { "Space > Echo 50% -> 20%", 0.2f }, { "Studio: Delay Throws pinned at 0%", 0.0f } },
          { "Heard: less throws" } },
        { "throws", spaceLow,
          { { "Space mode: Echo", 2.0f }, { "Space 30% -> 40%", 0.4f }, { "Space > Echo 50% -> 70%", 0.7f },
            { "Studio: Delay Throws pinned at 50%", 0.5f } },
          { "Heard: throws" } },
        { "a bit of throws", spaceLow,
          { { "Space mode: Echo", 2.0f }, { "Space 30% -> 40%", 0.4f }, { "Space > Echo 50% -> 60%", 0.6f },
            { "Studio: Delay Throws pinned at 25%", 0.25f } },
          { "Heard: a bit throws" } },
        { "very much throws", spaceLow,
          { { "Space mode: Echo", 2.0f }, { "Space 30% -> 40%", 0.4f }, { "Space > Echo 50% -> 100%", 1.0f },
            { "Studio: Delay Throws pinned at 100%", 1.0f } },
          { "Heard: very throws" } },
        { "dreamy", {},
          { { "Space mode: Atmosphere", 3.0f }, { "Space 50% -> 70%", 0.7f }, { "Studio: Atmosphere pinned at 45%", 0.45f } },
          { "Heard: dreamy" } },
        { "a bit dreamy", {},
          { { "Space mode: Atmosphere", 3.0f }, { "Space 50% -> 60%", 0.6f }, { "Studio: Atmosphere pinned at 22%", 0.225f } },
          { "Heard: a bit dreamy" } },
        { "a little bit dreamy", {},
          { { "Space mode: Atmosphere", 3.0f }, { "Space 50% -> 55%", 0.55f }, { "Studio: Atmosphere pinned at 20%", 0.2f } },
          { "Heard: a bit dreamy" } },
        { "very dry", [] (Context& c) { c.knobs[5] = 0.8f; },
          { { "Space 80% -> 10%", 0.1f }, { "Space > Distance 50% -> 18%", 0.18f } }, { "Heard: very dry" } },

        // Nothing to go on.
        { "", {}, {}, nothing },
        { "    ", {}, {}, nothing },
        { "?!., ;: ()", {}, {}, nothing },
        { "qua que qui quo quu qva qve qvi qvo qvu qwa qwe qwi qwo qwu qxa qxe qxi qxo qxu qya ok 123 qua", {}, {}, nothing,
          { "qua", "que", "qui", "quo", "quu", "qva", "qve", "qvi", "qvo", "qvu",
            "qwa", "qwe", "qwi", "qwo", "qwu", "qxa", "qxe", "qxi", "qxo", "qxu" } },
    };

    for (const auto& c : cases)
    {
        auto ctx = middle();
        // Calling an empty std::function throws, so rows that are content with the middle context
        // skip this step.
        if (c.context)
            c.context (ctx);
        const auto s = describe (c.text, ctx);
        const std::string what = juce::String ("\"" + juce::String (c.text) + "\"").toStdString();

        EXPECT_EQ (s.edits.size(), c.edits.size()) << what;
        // Bounded by the shorter list, because the failed size check above doesn't stop the test
        // and indexing past the end would be undefined.
        for (size_t i = 0; i < std::min (s.edits.size(), c.edits.size()); ++i)
        {
            EXPECT_EQ (s.edits[i].label, juce::String (c.edits[i].label)) << what << " #" << i;
            // The tolerance absorbs float rounding in sums such as 0.5 + 0.22 * 1.6, yet is far
            // finer than the label's whole percent.
            EXPECT_NEAR (s.edits[i].value, c.edits[i].value, 1.0e-5f) << what << " #" << i;
        }
        EXPECT_EQ (s.lines, juce::StringArray (c.lines.data(), (int) c.lines.size())) << what;
        EXPECT_EQ (s.notUnderstood, juce::StringArray (c.unknown.data(), (int) c.unknown.size())) << what;
        EXPECT_EQ (s.presetIndex, c.preset != nullptr ? presetIndexOf (c.preset) : -1) << what;
    }
}

TEST (AssistantDescribe, ReadsTheFirstThousandCharactersOnly)
{
    const juce::String cutLine ("Only the first 1000 characters were read.");
    // Two bytes but one character: 1000 of them make 2000 bytes, so a limit counted in bytes would
    // cut that text and fail its row.
    const juce::String e (juce::CharPointer_UTF8 ("\xc3\xa9"));
    struct Case { juce::String text; bool cut; };
    // "dry " 250 times is exactly 1000 characters, so adding "bright" crosses the limit. "bright "
    // 172 times is 1204, which puts "dark" well past the cut; the cut itself falls at the end of
    // the 143rd "bright", as 142 * 7 + 6 = 1000.
    for (const auto& c : { Case { juce::String::repeatedString ("dry ", 250), false },
                           Case { juce::String::repeatedString ("dry ", 250) + "bright", true },
                           Case { juce::String::repeatedString (e, 1000), false },   // characters, not bytes
                           Case { juce::String::repeatedString (e, 1001), true },
                           Case { juce::String::repeatedString ("bright ", 172) + "dark", true } })
    {
        const auto s = describe (c.text, middle());
        EXPECT_EQ (s.lines.contains (cutLine), c.cut) << c.text.length();
        EXPECT_FALSE (s.lines.joinIntoString (" ").contains ("dark")) << "a word past the limit is not read";
    }
}

// Whatever the bytes, the user must get at least one line, and the words handed back must be valid
// UTF-8.
TEST (AssistantDescribe, AnyBytesGiveAPlanWithANote)
{
    const std::string megabyte (1 << 20, 'w');
    const std::string inputs[] {
        "\xff\xfe brighter \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 warm\xe2\x82",   // not UTF-8 at all, overlong, surrogate, too high, cut short
        "\x01\x02 bright\x07 \x1b[0m \x7f",
        megabyte,
        "!!! ,,, ??? ... ;;; :::",
    };
    for (const auto& bytes : inputs)
    {
        const auto s = describe (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), middle());
        // Shortened so that a failure doesn't print the whole megabyte.
        EXPECT_FALSE (s.lines.isEmpty()) << bytes.substr (0, 40);
        for (const auto& word : s.notUnderstood)
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (word.toRawUTF8(), (int) strlen (word.toRawUTF8())));
    }

    // "brighter" alone accounts for the two edits, Presence and Brightness. The broken bytes stuck
    // to "warm" make it a different word, so it ends up among the unknown ones.
    const auto garbled = describe (juce::String::fromUTF8 (inputs[0].data(), (int) inputs[0].size()), middle());
    EXPECT_EQ (garbled.edits.size(), 2u) << "the readable word is still read";
    const auto replaced = [] (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); };
    // The surrogate's three bytes give three marks and the too-high sequence's four give four,
    // while the one cut short after "warm" gives a single mark for its two bytes. The runs of two
    // bad bytes are not listed.
    EXPECT_EQ (garbled.notUnderstood, juce::StringArray (replaced ("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"),
                                                         replaced ("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"),
                                                         replaced ("warm\xef\xbf\xbd")))
        << "each byte that starts no valid sequence reads as one replacement character";

    // The limit applies before the text is split into words, so the megabyte comes back as one
    // unknown word of 1000 letters.
    const auto word = describe (juce::String::fromUTF8 (megabyte.data(), (int) megabyte.size()), middle());
    ASSERT_EQ (word.notUnderstood.size(), 1);
    EXPECT_EQ (word.notUnderstood[0].length(), 1000);
}
