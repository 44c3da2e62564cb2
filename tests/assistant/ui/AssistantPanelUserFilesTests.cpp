/*
 * Presses the Assistant panel's buttons for saved actions and A/B preferences, then checks the
 * status line, the list box and the plan that comes up. Each test works on the action and taste
 * files in the user data folder, either through the panel alone or by writing to them behind its
 * back. For a preference the order matters: two sides are set up to compare, a side is preferred,
 * and the same comparison cannot be counted again until one of them changes.
 */
#include "AssistantDescribe.h"
#include "PanelRig.h"
#include "support/SnapshotTrees.h"

// The panel's controls for the user's own actions and for learning from A/B choices, on the files of a
// home of the test's own.

namespace
{
class PanelFiles : public jv::testing::PanelRig
{
protected:
    // The tests plant content at these paths, so the names have to match the files the panel
    // itself opens.
    juce::File actionsFile() { return p.userDataFolder().getChildFile ("Quick Actions.json"); }
    juce::File tasteFile() { return p.userDataFolder().getChildFile ("Taste.json"); }

    juce::StringArray boxItems()
    {
        // Id and text are joined so that one comparison covers the order, the wording and the
        // numbering, as in "1 warmer".
        juce::StringArray items;
        for (int i = 0; i < panel->customBox.getNumItems(); ++i)
            items.add (juce::String (panel->customBox.getItemId (i)) + " " + panel->customBox.getItemText (i));
        return items;
    }

    void saveDescription (const juce::String& text)
    {
        panel->description.setText (text, false);
        click (panel->saveActionButton);
    }

    /** Side A live with Impact at a, side B stored as the same sound with Impact at b. */
    void compareImpact (float a, float b)
    {
        p.set ("impact", a);
        // The snapshot is taken after Impact is set to a, so the copy stored as side B differs
        // from the live sound in Impact alone.
        auto tree = p.snapshot();
        jv::testing::paramOf (tree, "impact").setProperty ("value", b, nullptr);
        p.setComparison (1, tree);
    }
};
} // namespace

TEST_F (PanelFiles, SavedActionsAreListedRunAndDeleted)
{
    click (panel->runButton);
    EXPECT_EQ (status(), "Pick one of your actions first.");
    // The message left by the run is the baseline: a delete that wrote anything would replace it.
    const auto before = status();
    click (panel->deleteActionButton);
    EXPECT_EQ (status(), before) << "deleting with nothing chosen says nothing";

    saveDescription ("warmer");
    EXPECT_EQ (status(), "Saved \"warmer\" to your actions.");
    saveDescription ("brighter, more air");
    EXPECT_EQ (boxItems(), (juce::StringArray { "1 warmer", "2 brighter, more air" }));

    // A choice is made first, so that a save which rebuilt the list and lost the selection would
    // show.
    panel->customBox.setSelectedId (2);
    saveDescription ("brighter, more air");
    EXPECT_EQ (status(), "\"brighter, more air\" is already in your actions.");
    EXPECT_EQ (panel->customBox.getSelectedId(), 2) << "a save that changes nothing keeps the choice";

    screenshot (panel->customBox, "assistant-custom-actions.png");
    click (panel->runButton);
    ASSERT_TRUE (view().isVisible());
    // The expected plan is worked out from the same words and the same processor, and the check
    // that it has edits keeps the sizes from agreeing at zero.
    const auto expected = jv::assistant::describe ("brighter, more air", jv::assistant::contextFrom (p));
    ASSERT_EQ (view().shownPlan().edits.size(), expected.edits.size());
    EXPECT_FALSE (expected.edits.empty());

    panel->customBox.setSelectedId (1);
    click (panel->deleteActionButton);
    EXPECT_EQ (status(), "Deleted \"warmer\".");
    // Ids follow the position in the list, so the remaining action moves from 2 to 1; selected id
    // 0 means that nothing is chosen.
    EXPECT_EQ (boxItems(), juce::StringArray { "1 brighter, more air" });
    EXPECT_EQ (panel->customBox.getSelectedId(), 0);
}

TEST_F (PanelFiles, APanelListsTheActionsTheFileHoldsAndTheChoicesOfOtherCopies)
{
    jv::assistant::CustomActions other { actionsFile(), {} };
    other.add ("darker");
    other.add ("wide harmonies");
    compareImpact (0.5f, 0.9f);
    jv::assistant::TasteModel otherTaste { tasteFile() };
    juce::String otherLast;
    // Side 1 is B, here 0.4 above A in Impact, and this one choice leaves a lean of 0.12.
    otherTaste.record (p, 1, otherLast);
    otherTaste.record (p, 1, otherLast);   // already noted there: still one choice

    // The fixture's panel was built before the files were written, so a new one is needed to read
    // them at construction.
    panel = std::make_unique<jv::ui::AssistantPanel> (p);
    EXPECT_EQ (boxItems(), (juce::StringArray { "1 darker", "2 wide harmonies" }));
    EXPECT_EQ (panel->taste.count, 1);
    EXPECT_NEAR (panel->taste.lean[0], 0.12f, 1.0e-6f);
}

TEST_F (PanelFiles, PreferringASideIsNotedOnceAndTheTastePlanFollowsTheChoices)
{
    click (panel->tasteButton);
    EXPECT_EQ (view().shownPlan().lines,
               juce::StringArray { "Compare A and B and tell the Assistant which you prefer a few times; it learns which way you lean." });

    compareImpact (0.5f, 0.9f);
    click (panel->preferBButton);
    EXPECT_EQ (status(), "Noted (1 choices). You tend to prefer more Impact");
    // Preferring the other side is refused too, so a comparison counts once whichever side is
    // picked.
    click (panel->preferAButton);
    EXPECT_EQ (status(), "Already noted for this comparison. Change A or B, then compare again.");

    compareImpact (0.5f, 0.8f);
    click (panel->preferBButton);
    EXPECT_EQ (status(), "Noted (2 choices). You tend to prefer more Impact");

    // The plan starts from the live value: 0.5 plus the learned 0.2 gives the 0.7 expected below.
    p.set ("impact", 0.5f);
    click (panel->tasteButton);
    const auto plan = view().shownPlan();
    ASSERT_EQ (plan.edits.size(), 1u);
    EXPECT_EQ (plan.edits[0].id, "impact");
    EXPECT_NEAR (plan.edits[0].value, 0.7f, 1.0e-5f);
    EXPECT_EQ (plan.lines[0], "From 2 of your A/B choices:");
}

TEST_F (PanelFiles, TheStatusSaysOnceThatADamagedFileWasKept)
{
    ASSERT_TRUE (p.userDataFolder().createDirectory().wasOk());
    // Both texts break off in mid-JSON, and they are written after the panel was built, so the
    // panel meets the damage only when it goes back to the files.
    ASSERT_TRUE (actionsFile().replaceWithText ("{\"actions\": [{\"name\": \"lost"));
    ASSERT_TRUE (tasteFile().replaceWithText ("{\"format\": \"brannoc-jovrin-taste\", \"count\": "));

    saveDescription ("warmer");
    EXPECT_EQ (status(), "Saved \"warmer\" to your actions. The unreadable old file is kept, renamed with \".damaged\".");
    screenshot (panel->customBox, "assistant-damaged-actions.png");
    saveDescription ("darker");
    EXPECT_EQ (status(), "Saved \"darker\" to your actions.");

    compareImpact (0.5f, 0.9f);
    click (panel->preferBButton);
    // The notice about the damaged file takes the place of the sentence on leanings, which returns
    // with the next choice. Each file has its own notice: the one for the actions was already
    // given above.
    EXPECT_EQ (status(), "Noted (1 choices). The unreadable old file is kept, renamed with \".damaged\".");
    screenshot (panel->tasteButton, "assistant-damaged-taste.png");
    compareImpact (0.5f, 0.8f);
    click (panel->preferBButton);
    EXPECT_EQ (status(), "Noted (2 choices). You tend to prefer more Impact");
}
