/*
 * Checks the phrase table and its companion word lists against the code that reads them. Counts,
 * spelling and uniqueness are tested on the tables themselves; then phrases, preset words and stop
 * words go through describe() with the middle() context, to show that each listed word has the
 * effect its table promises. The totals are fixed numbers, so adding a phrase, word function or
 * preset word means updating them.
 */
#include "AssistantDescribe.h"
#include "AssistantVocabulary.h"
#include "PlanRig.h"
#include "Presets.h"

#include <gtest/gtest.h>
#include <set>

using jv::assistant::Builder;
using jv::testing::middle;

namespace
{
using WordFunction = void (*) (Builder&, float);
} // namespace

TEST (AssistantVocabulary, HoldsEveryPhraseOnceAcrossTheWordFunctions)
{
    const auto& rows = jv::assistant::vocabulary();
    EXPECT_EQ (rows.size(), 246u);

    std::set<juce::String> phrases;
    std::set<WordFunction> functions;
    for (const auto& row : rows)
    {
        const juce::String phrase (row.phrase);
        EXPECT_TRUE (phrases.insert (phrase).second) << "twice: " << row.phrase;
        EXPECT_EQ (phrase, phrase.toLowerCase()) << row.phrase;
        // A doubled space yields an empty token, which the check for an empty string rejects;
        // joining the tokens again must give back the same phrase.
        const auto words = juce::StringArray::fromTokens (phrase, " ", "");
        EXPECT_TRUE (words.size() >= 1 && words.size() <= 4 && words.joinIntoString (" ") == phrase
                     && ! words.contains ({})) << "one to four words, single spaces: '" << row.phrase << "'";
        // target() returns null unless the row holds a plain function pointer of exactly this
        // type, so a lambda would stop the test here. The pointers are then compared to count
        // distinct functions.
        const auto* target = row.apply.target<WordFunction>();
        ASSERT_NE (target, nullptr) << row.phrase;
        functions.insert (*target);
    }
    EXPECT_EQ (functions.size(), 47u);
}

TEST (AssistantVocabulary, EveryPhraseIsReadWholeAndAsksForSomething)
{
    const auto ctx = middle();
    for (const auto& row : jv::assistant::vocabulary())
    {
        const auto s = jv::assistant::describe (row.phrase, ctx);
        EXPECT_TRUE (s.lines.contains (juce::String ("Heard: ") + row.phrase)) << row.phrase;
        // The "Heard:" line is always one of the lines, so a size above 1 means that a note was
        // added.
        EXPECT_TRUE (! s.edits.empty() || s.lines.size() > 1) << "no edit and no note: " << row.phrase;
    }
}

TEST (AssistantVocabulary, PresetWordsNameFactoryPresets)
{
    const auto names = jv::factoryPresetNames();
    const auto& words = jv::assistant::presetWords();
    EXPECT_EQ (words.size(), 20u);
    for (const auto& [word, preset] : words)
    {
        // The lookup ignores case, and describe() must arrive at the same index from a sentence
        // holding the word.
        EXPECT_GE (names.indexOf (preset, true), 0) << word << " -> " << preset;
        const auto s = jv::assistant::describe (juce::String ("a ") + word + " vocal", middle());
        EXPECT_EQ (s.presetIndex, names.indexOf (preset, true)) << word;
    }
}

TEST (AssistantVocabulary, StopWordsAreNeverListedAsNotUnderstood)
{
    const auto s = jv::assistant::describe (jv::assistant::stopWords().joinIntoString (" "), middle());
    EXPECT_TRUE (s.notUnderstood.isEmpty()) << s.notUnderstood.joinIntoString (", ");
}

TEST (AssistantVocabulary, NoteSpellingsGiveTheirPitchClass)
{
    struct Case { const char* spelling; int pc; };
    // Pitch classes count semitones up from c = 0, so c# and db share 1. Spellings such as e# and
    // cb, capitals and the empty string give -1.
    for (auto c : { Case { "c", 0 }, { "c#", 1 }, { "db", 1 }, { "d", 2 }, { "d#", 3 }, { "eb", 3 }, { "e", 4 }, { "f", 5 },
                    { "f#", 6 }, { "gb", 6 }, { "g", 7 }, { "g#", 8 }, { "ab", 8 }, { "a", 9 }, { "a#", 10 }, { "bb", 10 },
                    { "b", 11 }, { "e#", -1 }, { "b#", -1 }, { "cb", -1 }, { "fb", -1 }, { "h", -1 }, { "C", -1 }, { "", -1 } })
        EXPECT_EQ (jv::assistant::parseKeyName (c.spelling), c.pc) << c.spelling;
}
