/*
 * Each test sets live values, notes the session or a counter, shows a plan through present() and
 * clicks a button, then reads the outcome back from the processor and the status line. Several
 * then undo and look for the old state, so baselines are taken after the set-up and before the
 * click. Ticks are addressed by position: toggle i belongs to edit i of the plan.
 */
#include "PanelRig.h"

#include <cmath>
#include <limits>

// Plans applied through the plan view's buttons on a real processor: one undo step, pins into the working
// preset, the A/B set-up and its question.

using jv::testing::runPostedMessages;

namespace
{
class PanelApply : public jv::testing::PanelRig
{
protected:
    /** Presents a plan and, when asked, unticks some of its toggles through their own click path. */
    void present (std::vector<jv::Edit> edits, std::initializer_list<int> untick = {})
    {
        panel->present (planOf (std::move (edits)));
        for (auto i : untick)
            click (view().getToggle (i));
    }

    // In the overrides NaN marks a setting with no pin, and as an edit's value it stands for input
    // that is not a number.
    static float nan() { return std::numeric_limits<float>::quiet_NaN(); }
};
} // namespace

TEST_F (PanelApply, ApplyTakesTheTickedEditsAsOneUndoStep)
{
    set ("impact", 0.2f);
    set ("space", 0.3f);
    set ("presence_d3", 0.5f);
    // Counted after the three set() calls, so the difference of one at the end belongs to Apply
    // alone.
    const auto steps = undoSteps();
    const auto before = session();

    // Index 1 is the "space" edit, so two of the three edits remain ticked and the status must
    // count 2, while space stays at 0.3.
    present ({ setTo ("impact", 0.8f), setTo ("space", 0.9f), setTo ("presence_d3", 0.7f) }, { 1 });
    click (view().applyButton);

    EXPECT_NEAR (value ("impact"), 0.8f, 1.0e-4f);
    EXPECT_NEAR (value ("space"), 0.3f, 1.0e-4f) << "unticked";
    EXPECT_NEAR (value ("presence_d3"), 0.7f, 1.0e-3f);
    EXPECT_EQ (status(), "Applied 2 change(s). Undo reverts them.");
    EXPECT_FALSE (view().isVisible());
    EXPECT_EQ (view().getNumToggles(), 0);
    EXPECT_EQ (undoSteps(), steps + 1);

    p.undo();
    expectSameSession (session(), before);
    EXPECT_NEAR (value ("impact"), 0.2f, 1.0e-4f);
    EXPECT_NEAR (value ("presence_d3"), 0.5f, 1.0e-3f);
}

TEST_F (PanelApply, NothingTickedChangesNothingAndKeepsThePlan)
{
    const auto before = session();
    const auto steps = undoSteps();
    present ({ setTo ("impact", 0.8f), pinAt ("Deess", 0.4f) }, { 0, 1 });
    const auto shown = status();

    // With both toggles off, either button must return without touching the session, the undo
    // history, the status or the plan.
    for (auto* b : { &view().applyButton, &view().applyAsBButton })
        click (*b);

    expectSameSession (session(), before);
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_EQ (status(), shown);
    EXPECT_TRUE (view().isVisible());
    EXPECT_EQ (view().getNumToggles(), 2);
}

TEST_F (PanelApply, PinsAreClampedIntoTheirRangeAndNamesThatMeanNothingAreSkipped)
{
    {
        // The working preset is written under the state mutex; the enclosing braces release it
        // before the click below.
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        // A pin must exist beforehand, so that the unpin edit has something to clear and undo has
        // something to bring back.
        p.getWorkingPreset().overrides[jv::EP::AirDb] = 3.0f;
    }
    const auto published = p.publishedArchVersion();

    // Four of the seven edits count: Deess is cut from 1.28 to 1, MudDb is raised from -20 to -12,
    // AirDb is unpinned and impact takes 0 for NaN. The two unknown names and "deess", which
    // differs from the real id only in case, are skipped.
    present ({ pinAt ("Deess", 1.28f), pinAt ("MudDb", -20.0f), { jv::Edit::unpin, "AirDb", 5.0f, "unpin Air" },
               pinAt ("NoSuchSetting", 0.5f), setTo ("no_such_param", 0.5f), setTo ("impact", nan()),
               { jv::Edit::unpin, "deess", 0.0f, "a near miss of an id" } });
    click (view().applyButton);

    const auto arch = working();
    EXPECT_FLOAT_EQ (arch.overrides[jv::EP::Deess], 1.0f);
    EXPECT_FLOAT_EQ (arch.overrides[jv::EP::MudDb], -12.0f);
    EXPECT_TRUE (std::isnan (arch.overrides[jv::EP::AirDb]));
    EXPECT_FLOAT_EQ (value ("impact"), 0.0f) << "a value that is not a number applies as 0";
    EXPECT_EQ (status(), "Applied 4 change(s). Undo reverts them.");
    EXPECT_EQ (p.publishedArchVersion(), published + 1) << "every pin in one publish";

    // Deess had no pin before the plan, so undo must return it to NaN and not to some number.
    p.undo();
    EXPECT_TRUE (std::isnan (working().overrides[jv::EP::Deess]));
    EXPECT_FLOAT_EQ (working().overrides[jv::EP::AirDb], 3.0f);
}

TEST_F (PanelApply, ParametersChangeWhileTheRackVersionIsOddAndTheStateRevisionMovesOnce)
{
    // Records the rack version at the moment of each parameter change, which a check after the
    // click could not see.
    struct Watch : juce::AudioProcessorParameter::Listener
    {
        explicit Watch (JovrinProcessor& proc) : proc (proc) {}
        void parameterValueChanged (int, float) override { versions.push_back (proc.rackVersion.load()); }
        void parameterGestureChanged (int, bool) override {}
        JovrinProcessor& proc;
        std::vector<int> versions;
    } watch (p);
    for (auto* id : { "impact", "texture_mode" })
        param (id).addListener (&watch);

    const auto revision = p.stateRevision.load();
    present ({ setTo ("impact", 0.9f), setTo ("texture_mode", 3.0f) });
    click (view().applyButton);
    // The listener is a local object, so it must be detached before the test ends and the
    // processor is left holding a dangling pointer.
    for (auto* id : { "impact", "texture_mode" })
        param (id).removeListener (&watch);

    ASSERT_EQ (watch.versions.size(), 2u);
    // The version is odd while a change is under way and even once it is complete, so both writes
    // must fall inside the odd span.
    for (auto v : watch.versions)
        EXPECT_EQ (v % 2, 1);
    EXPECT_EQ (p.rackVersion.load() % 2, 0);
    EXPECT_EQ (p.stateRevision.load(), revision + 1);
}

TEST_F (PanelApply, ApplyAsBWithNothingDifferentOnBAsksNothingAndOneUndoRestoresBothSides)
{
    struct Case { const char* what; bool emptyB; };
    set ("ab_match", 0.0f);
    for (auto c : { Case { "B empty", true }, Case { "B equal to the live sound", false } })
    {
        set ("impact", 0.25f);
        // Snapshotting after impact is set makes B equal to the live sound; the empty tree stands
        // for a B never filled. Neither would lose anything by being replaced.
        setSide (1, c.emptyB ? juce::ValueTree() : p.snapshot());
        const auto before = session();

        // Index 2 unticks space, leaving the parameter and the pin: hence 2 changes in the status.
        present ({ setTo ("impact", 0.75f), pinAt ("Deess", 0.6f), setTo ("space", 0.9f) }, { 2 });
        click (view().applyAsBButton);

        EXPECT_EQ (panel->getConfirmWindow(), nullptr) << c.what;
        EXPECT_EQ (p.currentSide(), 1) << c.what;
        EXPECT_NEAR (valueIn (p.comparisonSnapshot (0), "impact"), 0.25f, 1.0e-4f) << c.what << ": A keeps the old sound";
        EXPECT_NEAR (value ("impact"), 0.75f, 1.0e-4f) << c.what << ": B is live with the edits";
        EXPECT_FLOAT_EQ (working().overrides[jv::EP::Deess], 0.6f) << c.what;
        EXPECT_EQ (status(), "Applied 2 change(s) on B. Your previous sound is on A: switch A/B to compare. "
                             "Turn on Match to compare at equal loudness.") << c.what;

        // The single undo must also move the live side back from B to A, not just restore the
        // values.
        p.undo();
        expectSameSession (session(), before);
        EXPECT_EQ (p.currentSide(), 0) << c.what;
        EXPECT_TRUE (std::isnan (working().overrides[jv::EP::Deess])) << c.what;
    }
}

TEST_F (PanelApply, TheMatchHintFollowsTheLoudnessMatchSwitch)
{
    struct Case { float match; bool hint; };
    for (auto c : { Case { 0.0f, true }, Case { 1.0f, false } })
    {
        set ("ab_match", c.match);
        setSide (1, {});
        // Proposes 0.1 in the first pass and 0.6 in the second.
        present ({ setTo ("impact", 0.1f + c.match * 0.5f) });
        click (view().applyAsBButton);
        EXPECT_EQ (status().endsWith (" Turn on Match to compare at equal loudness."), c.hint) << c.match;
        EXPECT_TRUE (status().contains ("switch A/B to compare.")) << c.match;
        // Apply as B leaves B live, so the next pass needs A selected again to start from the same
        // side.
        p.selectAB (0);
    }
}
