/*
 * Shows plans in a view of its own, without the Assistant panel, and checks its notes, toggles,
 * buttons, layout and painting. show() turns a plan into notes and one toggle per edit, and the
 * apply buttons hand the ticked edits to onApply with a flag for side B. The fixture records those
 * calls and counts the layout requests, so the tests see what an owner of the view would receive.
 * Heights depend on the width, so the geometry tests size the view from heightFor() first.
 */
#include "EditorPalette.h"
#include "PlanView.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

#include <cmath>

using jv::ui::PlanView;

namespace
{
class Plans : public jv::testing::JuceTest
{
protected:
    PlanView view;
    // One entry per press of an apply button: the edits passed on, and true if they were meant for
    // side B.
    std::vector<std::pair<std::vector<jv::Edit>, bool>> applied;
    int layouts = 0;

    Plans()
    {
        view.onApply = [this] (const std::vector<jv::Edit>& edits, bool asB) { applied.emplace_back (edits, asB); };
        view.onLayout = [this] { ++layouts; };
        view.setSize (340, 300);
    }

    static jv::assistant::Suggestion threeEdits()
    {
        jv::assistant::Suggestion s;
        s.lines.add ("More presence and air");
        // Two parameter edits around a common name and one pin, so that both kinds pass through
        // the toggles and a mix-up of similar ids would show.
        s.edits = { { jv::Edit::param, "presence", 0.63f, "Presence 50% -> 63%" },
                    { jv::Edit::param, "presence_d3", 0.72f, "Presence > Brightness 50% -> 72%" },
                    { jv::Edit::pin, "Deess", 0.58f, "Studio: De-Ess pinned at 58%" } };
        return s;
    }

    static void click (juce::Button& b)
    {
        b.triggerClick();
        jv::testing::runPostedMessages();
    }
};
} // namespace

TEST_F (Plans, NotesHoldThePlannersLinesThenWhatWasNotUnderstoodThenThatNothingChanges)
{
    struct Case { const char* what; juce::StringArray lines, words; bool edits; const char* notes; };
    const Case cases[] {
        { "lines only", { "Heard: brighter" }, {}, true, "Heard: brighter" },
        { "words not understood", { "Heard: brighter", "A note" }, { "zorp", "blarg" }, true,
          "Heard: brighter\nA note\nNot understood: zorp, blarg" },
        { "nothing to change", { "In-key harmony voices" }, {}, false, "In-key harmony voices\nNo changes to make." },
        { "nothing at all", {}, { "zorp" }, false, "Not understood: zorp\nNo changes to make." },
    };
    for (const auto& c : cases)
    {
        // Every case starts from the same three edits, so the toggle count is 3, or 0 where the
        // edits are cleared.
        auto s = threeEdits();
        s.lines = c.lines;
        s.notUnderstood = c.words;
        if (! c.edits)
            s.edits.clear();
        view.show (s);
        EXPECT_EQ (view.notesText(), c.notes) << c.what;
        EXPECT_EQ (view.getNumToggles(), (int) s.edits.size()) << c.what;
        // With no edits there is nothing to apply and both apply buttons are disabled, but the
        // plan can still be dismissed.
        EXPECT_EQ (view.applyButton.isEnabled(), c.edits) << c.what;
        EXPECT_EQ (view.applyAsBButton.isEnabled(), c.edits) << c.what;
        EXPECT_TRUE (view.dismissButton.isEnabled()) << c.what;
    }
}

TEST_F (Plans, EveryEditGetsATickedToggleAndANewPlanTicksThemAllAgain)
{
    view.show (threeEdits());
    EXPECT_TRUE (view.isVisible());
    EXPECT_EQ (layouts, 1);
    ASSERT_EQ (view.getNumToggles(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (view.getToggle (i).getToggleState());
        EXPECT_EQ (view.getToggle (i).getButtonText(), threeEdits().edits[(size_t) i].label);
        EXPECT_EQ (view.getToggle (i).getTitle(), threeEdits().edits[(size_t) i].label);
    }

    // Unticking the first and the last leaves only the middle edit, which shows that a toggle is
    // matched to its edit by position and not just counted.
    click (view.getToggle (0));
    click (view.getToggle (2));
    click (view.applyAsBButton);
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_TRUE (applied[0].second);
    ASSERT_EQ (applied[0].first.size(), 1u);
    EXPECT_EQ (applied[0].first[0].id, "presence_d3");
    EXPECT_EQ (view.shownPlan().edits.size(), 3u) << "unticking never changes the plan";

    // The same plan shown again counts as new: the two toggles unticked above must be ticked once
    // more, so all three edits are applied.
    view.show (threeEdits());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (view.getToggle (i).getToggleState()) << i;
    click (view.applyButton);
    ASSERT_EQ (applied.size(), 2u);
    EXPECT_FALSE (applied[1].second);
    EXPECT_EQ (applied[1].first.size(), 3u);
}

TEST_F (Plans, DismissEmptiesAndHidesTheView)
{
    view.show (threeEdits());
    // Showing the plan already asked for a layout, so the counter restarts to count the dismissal
    // alone.
    layouts = 0;
    click (view.dismissButton);
    EXPECT_FALSE (view.isVisible());
    EXPECT_EQ (view.getNumToggles(), 0);
    EXPECT_TRUE (view.shownPlan().edits.empty());
    EXPECT_EQ (view.shownPlan().presetIndex, -1);
    EXPECT_TRUE (view.notesText().isEmpty());
    EXPECT_EQ (layouts, 1);
    EXPECT_TRUE (applied.empty());
}

TEST_F (Plans, ButtonsAreDescribedForScreenReaders)
{
    view.show (threeEdits());
    EXPECT_EQ (view.applyButton.getTitle(), "Apply changes");
    EXPECT_EQ (view.applyButton.getTooltip(), "Apply the ticked changes (one undo step)");
    EXPECT_EQ (view.applyAsBButton.getTitle(), "Apply as B");
    EXPECT_TRUE (view.applyAsBButton.getTooltip().startsWith ("Keep your current sound on A and put the ticked changes on B"));
    EXPECT_EQ (view.dismissButton.getTitle(), "Dismiss suggestion");
    EXPECT_TRUE (view.dismissButton.getTooltip().isEmpty());
}

TEST_F (Plans, NotesAreLaidOutSixteenNarrowerThanTheViewButNeverBelowFifty)
{
    auto s = threeEdits();
    s.lines.add ("Long notes of many short words wrap at the width they are laid out for, so no line is wider");
    view.show (s);
    struct Case { int width, text; };
    // The text width is the larger of 50 and the width less 16: 66 is the last width at the floor,
    // 67 gives 51 and 340 gives 324.
    for (auto c : { Case { 0, 50 }, Case { 66, 50 }, Case { 67, 51 }, Case { 340, 324 } })
    {
        const auto& layout = view.notesLayout (c.width);
        EXPECT_EQ (view.notesTextWidth(), c.text) << c.width;
        // Line widths are fractional, so half a pixel is allowed over the limit.
        for (int i = 0; i < layout.getNumLines(); ++i)
            EXPECT_LE (layout.getLine (i).getLineBoundsX().getLength(), (float) c.text + 0.5f) << c.width << " line " << i;
    }

    const auto& wide = view.notesLayout (340);
    // The height is copied because wide refers to a layout held by the view, and asking for
    // another width may replace its content.
    const auto wideHeight = wide.getHeight();
    // The same address means that a repeated width returns the layout the view already holds, not
    // another object.
    EXPECT_EQ (&view.notesLayout (340), &wide);
    EXPECT_GT (view.notesLayout (66).getHeight(), wideHeight) << "a narrow layout wraps onto more lines";
}

TEST_F (Plans, RowsAreTheNotesThenTwentyTwoPerToggleThenTheButtonsInThirds)
{
    view.show (threeEdits());
    view.setSize (340, view.heightFor (340));
    // Text height is fractional and is rounded up to whole pixels so that the last line is not
    // cut.
    const auto notes = (int) std::ceil (view.notesLayout (340).getHeight());
    // The 56 is made up of 8 above the notes, 6 below them, 8 above the buttons, 26 for the
    // buttons and 8 at the bottom.
    EXPECT_EQ (view.getHeight(), notes + 3 * 22 + 56);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (view.getToggle (i).getBounds(), juce::Rectangle<int> (8, 8 + notes + 6 + 22 * i, 324, 22)) << i;
    const auto buttons = 8 + notes + 6 + 66 + 8;
    // The inner width of 324 gives thirds of 108. Each button is inset by 2 on both sides, so it
    // is 104 wide and they start at 10, 118 and 226.
    EXPECT_EQ (view.applyButton.getBounds(), juce::Rectangle<int> (10, buttons, 104, 26));
    EXPECT_EQ (view.applyAsBButton.getBounds(), juce::Rectangle<int> (118, buttons, 104, 26));
    EXPECT_EQ (view.dismissButton.getBounds(), juce::Rectangle<int> (226, buttons, 104, 26));
    EXPECT_EQ (view.dismissButton.getBottom() + 8, view.getHeight());
}

TEST_F (Plans, PaintsAPanelCardWithAFaintAccentEdge)
{
    view.show (threeEdits());
    view.setSize (340, view.heightFor (340));
    const auto image = jv::testing::render (view, jv::ui::background);
    // Row 4 lies above the notes, which begin at 8, so this pixel shows the bare card.
    EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (170, 4), jv::ui::panel), 2);
    // Alpha 0x66 is 102 of 255, or 40% accent, blended here over the background to get the colour
    // an observer would see.
    const auto edge = jv::testing::over (jv::ui::background, jv::ui::accent.withAlpha ((juce::uint8) 0x66));
    EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (170, 0), edge), 24);
    EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (0, 1), jv::ui::background), 2) << "rounded corner";
    // Counts pixels near the text colour in the first 14 rows of the notes; a low threshold asks
    // only that text is there, not for a particular glyph shape.
    EXPECT_GT (jv::testing::countNear (image, jv::ui::quietText, 30, { 8, 8, 324, 14 }), 5) << "the notes in quiet text";
}
