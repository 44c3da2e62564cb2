/*
 * Tests how A/B choices become a stored taste and how that taste becomes a plan. The fixture puts
 * two sounds on the processor's sides A and B, record() learns from the preferred one and saves
 * the model as JSON, and fromTaste later turns the model into edits. A fingerprint of the last
 * noted pair, kept by the caller in last, stops one comparison from counting twice. A choice that
 * could not be saved must leave that string empty, so that it can be tried again. The file tests
 * cover out-of-range values, damaged content, failed writes and a lock held elsewhere.
 */
#include "AssistantTaste.h"
#include "PluginProcessor.h"
#include "support/EditRig.h"
#include "LockHolder.h"
#include "PlanRig.h"
#include "support/OtherProcess.h"
#include "support/SnapshotTrees.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using jv::assistant::FileState;
using jv::assistant::TasteModel;
using jv::testing::OtherProcess;

namespace
{
using Values = std::map<juce::String, float>;

class Taste : public jv::testing::EditRig
{
protected:
    // The order of these members matters: folder refers into temp, and taste builds its path from
    // folder, so temp has to be constructed first.
    jv::testing::TempFolder temp;
    const juce::File& folder = temp.folder;
    TasteModel taste { folder.getChildFile (TasteModel::fileName) };
    // record() receives this on each call and fills it after a successful save. Tests that make
    // several choices rely on it lasting between them.
    juce::String last;

    /** Side A live with a's values, side B stored as the same sound with b's values over them. */
    void compare (const Values& a, const Values& b)
    {
        for (const auto& [id, v] : a)
            p.set (id, v);
        // Taken after A's values are set, so B starts as a copy of A and differs in just the ids
        // listed in b. With impact 0.5 for A and 0.9 for B, nothing but Impact can be learned from
        // the pair.
        auto tree = p.snapshot();
        for (const auto& [id, v] : b)
            jv::testing::paramOf (tree, id).setProperty ("value", v, nullptr);
        p.setComparison (1, tree);
    }

    // Loads a second model from the same path, so a check sees what reached the disk and not what
    // taste still holds in memory.
    TasteModel fromFile() const
    {
        TasteModel t { taste.file };
        t.load();
        return t;
    }

    juce::MemoryBlock bytes() const
    {
        juce::MemoryBlock m;
        taste.file.loadFileAsData (m);
        return m;
    }
};

// Uses the string's size, so the block holds exactly the text's bytes without a terminating zero.
juce::MemoryBlock bytesOf (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); }

/** A snapshot tree holding only knob and mode values: all knobs at k, all modes at m. */
juce::ValueTree sideOf (float k, float m)
{
    juce::ValueTree t ("Jovrin");
    for (int i = 0; i < jv::numKnobs; ++i)
    {
        t.appendChild (jv::testing::param (jv::knobIds[(size_t) i], k), nullptr);
        t.appendChild (jv::testing::param (jv::modeIds[(size_t) i], m), nullptr);
    }
    return t;
}
} // namespace

// Each knob contributes its value with three decimals and its mode, as in "0.500,0;". The two
// sides are then put in text order, so "0.250..." comes before "0.500..." whichever side it was
// on. A side with no values prints nan, which sorts after the digits.
TEST (TasteFingerprint, DigestsBothSidesKnobsAndModesSmallerFirst)
{
    const auto half = juce::String::repeatedString ("0.500,0;", 6);
    const auto other = juce::String::repeatedString ("0.250,2;", 6);
    EXPECT_EQ (jv::assistant::comparisonFingerprint (sideOf (0.5f, 0.0f), sideOf (0.25f, 2.0f)), other + "|" + half);
    EXPECT_EQ (jv::assistant::comparisonFingerprint (sideOf (0.25f, 2.0f), sideOf (0.5f, 0.0f)), other + "|" + half)
        << "choosing A or B on one pair is one comparison";
    EXPECT_EQ (jv::assistant::comparisonFingerprint (juce::ValueTree(), sideOf (0.5f, 0.0f)),
               half + "|" + juce::String::repeatedString ("nan,nan;", 6));
    // An id that the tree lacks reads as NaN, so it cannot be mistaken for a real value of 0.
    EXPECT_TRUE (std::isnan (jv::assistant::valueIn (sideOf (0.5f, 0.0f), "expression")));
}

TEST_F (Taste, TheFirstChoiceLeansTowardsTheChosenSideAndIsNotedOnce)
{
    compare ({ { "impact", 0.5f } }, { { "impact", 0.9f } });
    EXPECT_EQ (taste.record (p, 1, last), "Noted (1 choices). You tend to prefer more Impact");
    // Runs the same checks on the model in memory and on one read back from the file.
    for (const auto& t : { taste, fromFile() })
    {
        EXPECT_NEAR (t.lean[0], 0.12f, 1.0e-6f);
        EXPECT_NEAR (t.preferred[0], 0.9f, 1.0e-6f);
        // Impact was the one knob that differed, so the others still have no preferred value. It
        // stays NaN through the save and the load.
        EXPECT_TRUE (std::isnan (t.preferred[1]));
        EXPECT_EQ (t.count, 1);
    }

    const juce::String noted = "Already noted for this comparison. Change A or B, then compare again.";
    EXPECT_EQ (taste.record (p, 1, last), noted);
    // The fingerprint ignores which side was chosen, so changing one's mind about the same pair
    // does not count as a second choice.
    EXPECT_EQ (taste.record (p, 0, last), noted) << "preferring A on the same pair";
    EXPECT_EQ (fromFile().count, 1);
}

// Both cases must be turned away before anything is stored: a difference too small to count, and a
// side B with nothing in it to compare.
TEST_F (Taste, SidesThatDoNotDifferTeachNothing)
{
    const juce::String same = "A and B have the same knobs and modes here, so there is nothing to learn. Change one side first.";
    compare ({ { "impact", 0.5f } }, { { "impact", 0.51f } });
    EXPECT_EQ (taste.record (p, 1, last), same) << "a knob moved by 0.01 only";

    {
        // The comparisons belong to the processor's shared state, so its mutex is held for the
        // write and released at the end of this scope, before record() runs.
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        jv::testing::ProcessorInternals::comparisons (p)[1] = juce::ValueTree();
    }
    EXPECT_EQ (taste.record (p, 1, last), same) << "a side that holds no version";
    EXPECT_FALSE (taste.file.exists());
}

TEST_F (Taste, AModeChosenThreeTimesBecomesTheUsualPick)
{
    // Old votes fade by 0.85 before a new one is added. The chosen mode gains 1: 1, then 0.85 + 1
    // = 1.85, then 1.85 * 0.85 + 1 = 2.5725. The rejected mode loses 0.5: -0.5, then -0.425 - 0.5
    // = -0.925, then -1.28625.
    const float votes[] { 1.0f, 1.85f, 2.5725f };
    const float against[] { -0.5f, -0.925f, -1.28625f };
    for (int i = 0; i < 3; ++i)
    {
        // A new pair each time: Texture moves too little to count, but enough to be another comparison.
        compare ({ { "impact_mode", 2.0f }, { "texture", 0.5f + 0.002f * (float) i } }, { { "impact_mode", 0.0f } });
        EXPECT_TRUE (taste.record (p, 0, last).startsWith ("Noted (" + juce::String (i + 1) + " choices). "));
        EXPECT_NEAR (taste.modes[0][2], votes[i], 1.0e-5f) << "choice " << i + 1;
        EXPECT_NEAR (taste.modes[0][0], against[i], 1.0e-5f) << "choice " << i + 1;
        // 1.85 votes are not yet enough to call a mode the usual pick; 2.5725 are.
        EXPECT_EQ (taste.summary().contains ("Impact: you usually pick Aggressive"), i == 2) << "choice " << i + 1;
        // B copies A's Texture, so the two sides of a pair agree on it and it gathers no lean. The
        // step of 0.002 between pairs still shows in the three decimals of the fingerprint.
        EXPECT_FLOAT_EQ (taste.lean[2], 0.0f);
    }
}

TEST (TastePlan, NudgesTheWayTheChoicesLeanAndNeverAgainst)
{
    struct Case
    {
        const char* what;
        int count;
        float lean, preferred, impactVotes;
        float impactNow;
        int impactModeNow;
        std::vector<std::pair<juce::String, float>> edits;
    };
    const auto none = TasteModel::none;
    // From 0.5 towards 0.9 the distance is 0.4, but a nudge is held to 0.2, giving 0.7. With no
    // preferred value the lean itself is added: 0.5 - 0.12 = 0.38. The first case has a strong
    // lean and enough votes, so its count of 1 is what holds the plan back.
    const Case cases[] {
        { "one choice only asks for more", 1, 0.12f, 0.9f, 3.0f, 0.5f, 0, {} },
        { "towards the preferred value, 0.2 at most", 2, 0.12f, 0.9f, 0.0f, 0.5f, 0, { { "impact", 0.7f } } },
        { "already past it: nothing against the lean", 2, 0.12f, 0.9f, 0.0f, 0.95f, 0, {} },
        { "no preferred value: the lean from the middle", 2, -0.12f, none, 0.0f, 0.5f, 0, { { "impact", 0.38f } } },
        { "a lean of 0.03 is none", 2, 0.03f, 0.9f, 0.0f, 0.5f, 0, {} },
        { "the usual mode", 2, 0.0f, none, 2.0f, 0.5f, 0, { { "impact_mode", 2.0f } } },
        { "the usual mode already on", 2, 0.0f, none, 2.0f, 0.5f, 2, {} },
    };
    for (const auto& c : cases)
    {
        // Built without a file, because fromTaste works from the values in the model alone.
        TasteModel t;
        t.count = c.count;
        t.lean[0] = c.lean;
        t.preferred[0] = c.preferred;
        t.modes[0][2] = c.impactVotes;
        auto ctx = jv::testing::middle();
        ctx.knobs[0] = c.impactNow;
        ctx.modes[0] = c.impactModeNow;

        const auto plan = jv::assistant::fromTaste (t, ctx);
        ASSERT_EQ (plan.edits.size(), c.edits.size()) << c.what;
        for (size_t i = 0; i < plan.edits.size(); ++i)
        {
            EXPECT_EQ (plan.edits[i].id, c.edits[i].first) << c.what;
            EXPECT_NEAR (plan.edits[i].value, c.edits[i].second, 1.0e-5f) << c.what;
        }
        // The heading below is spelled out with a 2, so a case that gives a plan has to use a
        // count of exactly 2.
        if (c.count < 2)
            EXPECT_EQ (plan.lines, juce::StringArray { "Compare A and B and tell the Assistant which you prefer a few times; it learns which way you lean." });
        else
            EXPECT_EQ (plan.lines[0], "From 2 of your A/B choices:") << c.what;
    }
}

TEST_F (Taste, LoadingClampsWhatTheFileHoldsAndKeepsWhatItLacks)
{
    struct Case
    {
        const char* what;
        const char* json;
        std::function<void (const TasteModel&)> check;
    };
    // Lists may be shorter than the model: a lean of [3, -0.5] sets the first two knobs, clamped
    // to 1 and -0.5, and leaves the third at 0.25. A missing count is different and becomes 0.
    // Text is refused as a preferred value but read as a number among the votes.
    const Case cases[] {
        { "a count past a million", R"({"format": "brannoc-jovrin-taste", "count": 5000000})",
          [] (const TasteModel& t) { EXPECT_EQ (t.count, 1000000); } },
        { "lean beyond 1, and knobs it does not list keep theirs", R"({"format": "brannoc-jovrin-taste", "lean": [3, -0.5]})",
          [] (const TasteModel& t) {
              EXPECT_EQ (t.lean[0], 1.0f);
              EXPECT_EQ (t.lean[1], -0.5f);
              EXPECT_EQ (t.lean[2], 0.25f);
              EXPECT_EQ (t.count, 0) << "count is always set";
          } },
        { "preferred that is null or text is none", R"({"format": "brannoc-jovrin-taste", "preferred": [null, "0.5", 0.4, 7]})",
          [] (const TasteModel& t) {
              EXPECT_TRUE (std::isnan (t.preferred[0]));
              EXPECT_TRUE (std::isnan (t.preferred[1]));
              EXPECT_FLOAT_EQ (t.preferred[2], 0.4f);
              EXPECT_EQ (t.preferred[3], 1.0f);
          } },
        { "votes within 100", R"({"format": "brannoc-jovrin-taste", "modes": [[200, -300, "2"], 4]})",
          [] (const TasteModel& t) {
              EXPECT_EQ (t.modes[0][0], 100.0f);
              EXPECT_EQ (t.modes[0][1], -100.0f);
              EXPECT_EQ (t.modes[0][2], 2.0f);
              EXPECT_EQ (t.modes[1][0], 0.25f);
          } },
        { "another format changes nothing", R"({"format": "brannoc-jovrin-quick-actions", "count": 9, "lean": [1]})",
          [] (const TasteModel& t) {
              EXPECT_EQ (t.count, 3);
              EXPECT_EQ (t.lean[0], 0.25f);
          } },
    };
    for (const auto& c : cases)
    {
        taste.file.replaceWithText (c.json);
        TasteModel t { taste.file };
        // 3 and 0.25 are marks that differ from what the files hold, so a check can tell a value
        // that was kept from one that was loaded or reset.
        t.count = 3;
        t.lean.fill (0.25f);
        for (auto& knob : t.modes)
            knob.fill (0.25f);
        t.load();
        // The checks run inside a lambda that does not know its case, so the trace adds the name
        // to any failure there.
        SCOPED_TRACE (c.what);
        c.check (t);
    }
}

TEST_F (Taste, AFailedSaveLeavesTheComparisonOpenForAnotherTry)
{
    // create() also makes the missing parent folders, so taste.file itself becomes a folder that
    // holds something.
    taste.file.getChildFile ("in the way").create();   // a folder where the file should be: the write fails
    compare ({ { "impact", 0.5f } }, { { "impact", 0.9f } });
    EXPECT_EQ (taste.record (p, 1, last), "Could not save your A/B choices: Could not write " + taste.file.getFullPathName());
    // Had the fingerprint been kept here, the second try below would be answered with "Already
    // noted".
    EXPECT_TRUE (last.isEmpty());

    taste.file.deleteRecursively();
    // A count of 1 shows that the failed attempt was not left counted in the model.
    EXPECT_EQ (taste.record (p, 1, last), "Noted (1 choices). You tend to prefer more Impact");
    EXPECT_EQ (fromFile().count, 1);
}

TEST_F (Taste, ADamagedFileIsSetAsideWithItsBytesBeforeTheChoiceIsWritten)
{
    struct Case { const char* what; juce::MemoryBlock old; };
    // 65536 spaces are 64 KiB by themselves, so the JSON in front takes that file over the limit
    // although it would parse. The byte 0xff cannot occur in valid UTF-8. The fourth file differs
    // from the right format name by one letter.
    const Case cases[] {
        { "not JSON", bytesOf ("{\"format\": \"brannoc-jovrin-taste\", \"count\": ") },
        { "above 64 KiB", bytesOf ("{\"format\": \"brannoc-jovrin-taste\", \"count\": 40}" + std::string (65536, ' ')) },
        { "not UTF-8", bytesOf ("{\"format\": \"brannoc-jovrin-taste\", \"count\": 40, \"note\": \"\xff\"}") },
        { "another format", bytesOf ("{\"format\": \"brannoc-jovrin-tastes\", \"count\": 40}") },
        { "not an object", bytesOf ("[40]") },
    };
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        // Clears what the previous case left, including its renamed file, so the count below
        // covers this case alone.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            f.deleteFile();
        ASSERT_TRUE (taste.file.replaceWithData (c.old.getData(), c.old.getSize()));
        // B's Impact goes 0.60, 0.65, 0.70 and so on. last carries over from case to case, so
        // repeating a pair would be answered as already noted.
        compare ({ { "impact", 0.5f } }, { { "impact", 0.6f + 0.05f * (float) i } });

        const auto status = taste.record (p, 1, last);
        // The count is 1 in each case, neither 41 from the old file nor 2 from the choice made in
        // the case before: after an unreadable file, learning starts again from nothing.
        EXPECT_EQ (status, "Noted (1 choices). The unreadable old file is kept, renamed with \".damaged\".") << c.what;
        int kept = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "Taste.json.damaged-*"))
        {
            juce::MemoryBlock m;
            f.loadFileAsData (m);
            // Compares the content, because a renamed file that was emptied or rewritten would
            // still match the name pattern.
            kept += m == c.old ? 1 : 0;
        }
        EXPECT_EQ (kept, 1) << c.what << ": the old bytes must still be on disk";
        TasteModel now { taste.file };
        EXPECT_EQ (now.load(), FileState::read) << c.what;
        EXPECT_EQ (now.count, 1) << c.what;
    }
}

TEST_F (Taste, ALockHeldByAnotherProcessRefusesTheChoiceAndLeavesItOpen)
{
    compare ({ { "impact", 0.5f } }, { { "impact", 0.9f } });
    jv::testing::LockHolder holder (taste.file);
    // Without the lock in place the choice would simply be saved, and the checks below would fail
    // for the wrong reason.
    ASSERT_TRUE (holder.held);

    EXPECT_EQ (taste.record (p, 1, last), "Could not save: another Jovrin is writing this file.");
    EXPECT_TRUE (last.isEmpty());
    // The refusal comes before any write, so not even an empty file is left behind.
    EXPECT_FALSE (taste.file.exists());

    EXPECT_TRUE (holder.release());
    // The same pair is accepted once the lock is gone, because the refusal left last empty.
    EXPECT_EQ (taste.record (p, 1, last), "Noted (1 choices). You tend to prefer more Impact");
}
