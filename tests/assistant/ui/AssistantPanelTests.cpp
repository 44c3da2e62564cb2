/*
 * The tests work the panel as a user does, by typing, pressing Return and clicking, and compare
 * the plan it shows with what the parser returns for the same text and sound. Quick actions are
 * checked by putting the processor into a known state first, since their plans depend on it. The
 * layout tests compute expected bounds from the content width, which in turn depends on the scroll
 * bar, and the last test reads pixels from a rendered image.
 */
#include "AssistantDescribe.h"
#include "AssistantQuickActions.h"
#include "EditorPalette.h"
#include "PanelRig.h"

// The panel's frame on a real processor: its controls, layout and painting, Suggest and Return, the
// description's limit and the quick-action buttons.

namespace
{
using jv::testing::countNear;

class Panel : public jv::testing::PanelRig
{
protected:
    // Compares the edits in order, field by field, with exact values: plans made from the same
    // text and context must not differ even by rounding.
    static void expectSamePlan (const jv::assistant::Suggestion& a, const jv::assistant::Suggestion& b)
    {
        // A fatal check, because the loop indexes both lists by the size of the first. It leaves
        // this helper only; the calling test goes on.
        ASSERT_EQ (a.edits.size(), b.edits.size());
        for (size_t i = 0; i < a.edits.size(); ++i)
        {
            EXPECT_EQ (a.edits[i].kind, b.edits[i].kind) << i;
            EXPECT_EQ (a.edits[i].id, b.edits[i].id) << i;
            EXPECT_EQ (a.edits[i].value, b.edits[i].value) << i;
            EXPECT_EQ (a.edits[i].label, b.edits[i].label) << i;
        }
        EXPECT_EQ (a.lines, b.lines);
        EXPECT_EQ (a.notUnderstood, b.notUnderstood);
    }
};
} // namespace

TEST_F (Panel, ReturnInTheDescriptionGivesThePlanSuggestGives)
{
    type (panel->description, "warmer, a bit brighter, in A minor");
    EXPECT_EQ (panel->description.getText(), "warmer, a bit brighter, in A minor");

    press (panel->description, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (view().isVisible());
    EXPECT_EQ (panel->description.getText(), "warmer, a bit brighter, in A minor") << "Return starts no new line";
    // A copy, since the view's own plan is replaced when Suggest is clicked below.
    const auto byReturn = view().shownPlan();
    EXPECT_FALSE (byReturn.edits.empty());

    // Dismissing first means that the plan compared next comes from Suggest and is not left over
    // from Return.
    click (view().dismissButton);
    click (panel->suggestButton);
    expectSamePlan (view().shownPlan(), byReturn);
    // Nothing has been applied in between, so the context read here is the one both plans were
    // made from.
    expectSamePlan (byReturn, jv::assistant::describe ("warmer, a bit brighter, in A minor", jv::assistant::contextFrom (p)));
    EXPECT_EQ (status(), juce::String ((int) byReturn.edits.size()) + " change(s) proposed below. Untick any you do not want.");
}

TEST_F (Panel, AnEmptyDescriptionStillAsksTheParser)
{
    // No text is typed: the plan view must open with the parser's answer to an empty string
    // instead of the click being ignored.
    click (panel->suggestButton);
    EXPECT_TRUE (view().isVisible());
    expectSamePlan (view().shownPlan(), jv::assistant::describe ({}, jv::assistant::contextFrom (p)));
}

TEST_F (Panel, TheDescriptionHoldsAThousandCharactersAtMost)
{
    juce::String paste;
    for (int i = 0; i < 120; ++i)
        paste << "brighter ";   // 1080 characters
    // The field keeps the first 1000 of the 1080 characters; an oversized paste is cut, not
    // refused.
    panel->description.insertTextAtCaret (paste);   // the paste path, after the clipboard is read
    EXPECT_EQ (panel->description.getText().length(), 1000);
    EXPECT_EQ (panel->description.getText(), paste.substring (0, 1000));

    type (panel->description, "x");
    EXPECT_EQ (panel->description.getText().length(), 1000) << "typing into a full field adds nothing";

    panel->description.clear();
    // The prefix is 9 characters but 12 bytes in UTF-8, as the umlaut takes two and the dash
    // three. A limit counted in bytes would stop at 997 characters here.
    panel->description.insertTextAtCaret (juce::String (juce::CharPointer_UTF8 ("w\xc3\xa4rmer \xe2\x80\x94 ")) + paste);
    EXPECT_EQ (panel->description.getText().length(), 1000) << "counted in characters, any characters";
}

TEST_F (Panel, QuickActionButtonsPlanAgainstTheSoundOfTheMoment)
{
    const auto& actions = jv::assistant::builtInActions();
    // Button i stands for action i, so the sizes must agree before the loop indexes both.
    ASSERT_EQ (panel->quickButtons.size(), actions.size());
    for (size_t i = 0; i < actions.size(); ++i)
    {
        auto& b = *panel->quickButtons[i];
        EXPECT_EQ (b.getButtonText(), actions[i].label);
        EXPECT_EQ (b.getTitle(), "Quick action: " + actions[i].label);
        EXPECT_EQ (b.getDescription(), actions[i].description);
        EXPECT_EQ (b.getTooltip(), actions[i].description);
    }

    const auto harmonies = (size_t) 7;
    // The position is fixed by hand, so the label is checked first; a reordered list fails here
    // and not in the plan checks below.
    ASSERT_EQ (actions[harmonies].label, "Add Harmonies");
    // With layers already at 0.6 in mode 3, only the layers_d1 detail is left for the action to
    // change, which gives a plan of one edit.
    p.set ("layers", 0.6f);
    p.set ("layers_mode", 3.0f);
    click (*panel->quickButtons[harmonies]);
    ASSERT_EQ (view().shownPlan().edits.size(), 1u);
    EXPECT_EQ (view().shownPlan().edits[0].id, "layers_d1");
    EXPECT_EQ (view().shownPlan().lines[0], "In-key harmony voices");
    EXPECT_EQ (status(), "1 change(s) proposed below. Untick any you do not want.");

    // Details are numbered four to a knob: j = 5 becomes knob 1, detail 1. At 0.5 each is where
    // Reset Details would put it.
    for (int j = 0; j < jv::numDetails; ++j)
        p.set (jv::detailId (j / 4, j % 4), 0.5f);
    click (*panel->quickButtons.back());   // Reset Details, with nothing left to reset
    EXPECT_TRUE (view().shownPlan().edits.empty());
    EXPECT_EQ (status(), "Nothing to change for that. See the notes below.");
    // An empty plan is still shown for its notes, so both apply buttons are off and only Dismiss
    // can be used.
    EXPECT_FALSE (view().applyButton.isEnabled());
    EXPECT_FALSE (view().applyAsBButton.isEnabled());
    EXPECT_TRUE (view().dismissButton.isEnabled());
}

TEST_F (Panel, ControlsCarryTheirTextsAndAccessibleNames)
{
    EXPECT_EQ (panel->getTitle(), "Assistant");
    EXPECT_TRUE (panel->isOpaque());
    EXPECT_EQ (panel->viewport.getTitle(), "Assistant tools");
    EXPECT_EQ (panel->title.getText(), "Assistant");
    EXPECT_EQ (panel->status.getText(), "Pick a Quick Action, describe your sound, match a reference or learn your voice.");
    EXPECT_EQ (panel->status.getTitle(), "Assistant status");
    EXPECT_EQ (panel->customBox.getTextWhenNothingSelected(), "Your actions");
    EXPECT_EQ (panel->customBox.getNumItems(), 0);
    EXPECT_EQ (panel->voiceBox.getTextWhenNothingSelected(), "Saved voices");
    EXPECT_EQ (panel->description.getTextToShowWhenEmpty(), "e.g. warmer, a bit brighter, wide harmonies, delay throws, in A minor");
    EXPECT_EQ (panel->voiceName.getTextToShowWhenEmpty(), "Voice name");
    EXPECT_EQ (view().getTitle(), "Suggested changes");
    EXPECT_FALSE (view().isVisible());

    // One text serves as both tooltip and accessible description; an empty string means that the
    // control has neither.
    struct Case { juce::Component* c; const char* title; const char* tooltip; };
    const Case cases[] {
        { &panel->customBox, "Your actions", "Quick Actions you saved" },
        { &panel->runButton, "Run your action", "" },
        { &panel->saveActionButton, "Save description as action", "Save the description below as your own Quick Action" },
        { &panel->deleteActionButton, "Delete your action", "" },
        { &panel->description, "Describe your sound", "Words like warmer, brighter, wider, more reverb, harmonies, robotic, in C minor" },
        { &panel->suggestButton, "Suggest changes from the description", "" },
        { &panel->matchButton, "Match a reference", "Pick a finished track; the Assistant measures it and suggests settings to match" },
        { &panel->learnButton, "Learn my voice",
          "Sing or rap through the plugin for 10 seconds; the Assistant measures your range, sibilance, dynamics and key" },
        { &panel->voiceBox, "Saved voices", "" },
        { &panel->voiceName, "Voice name", "" },
        { &panel->useVoiceButton, "Use voice",
          "Save the voice you just recorded (or use the saved one you picked) and suggest settings for it" },
        { &panel->preferAButton, "I prefer A", "Tell the Assistant you prefer side A of the current comparison" },
        { &panel->preferBButton, "I prefer B", "Tell the Assistant you prefer side B of the current comparison" },
        { &panel->tasteButton, "My taste", "Nudge the sound the way your past A/B choices lean" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.c->getTitle(), c.title);
        EXPECT_EQ (c.c->getDescription(), c.tooltip) << c.title;
        // The component pointer does not expose tooltips, so they are checked only where the cast
        // finds that interface.
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c.c))
        {
            EXPECT_EQ (tip->getTooltip(), c.tooltip) << c.title;
        }
        // Controls must sit in the scrolled content, not on the panel itself, or they would stay
        // put while the column moves.
        EXPECT_EQ (c.c->getParentComponent(), &panel->content) << c.title;
    }
}

TEST_F (Panel, TheColumnEndsBelowTheABRowAndGrowsByThePlan)
{
    panel->resized();
    // The column has a margin of 10 on each side, so w is the width its rows share.
    const auto w = panel->content.getWidth() - 20;
    EXPECT_EQ (panel->content.getWidth(), panel->viewport.getWidth() - panel->viewport.getScrollBarThickness() - 2);
    // The viewport ends at y 615 and x 359, leaving one pixel of the 360 by 616 panel for the
    // outline on those sides.
    EXPECT_EQ (panel->viewport.getBounds(), juce::Rectangle<int> (1, 71, 358, 544));
    EXPECT_EQ (panel->title.getBounds(), juce::Rectangle<int> (11, 7, 338, 22));
    EXPECT_EQ (panel->status.getBounds(), juce::Rectangle<int> (11, 29, 338, 36));

    // Two quick actions a row, in half cells inset by 2.
    EXPECT_EQ (panel->quickButtons[0]->getBounds(), juce::Rectangle<int> (12, 60, w / 2 - 4, 22));
    EXPECT_EQ (panel->quickButtons[1]->getBounds(), juce::Rectangle<int> (12 + w / 2, 60, w / 2 - 4, 22));
    // Button 19 is the second in row 9, and rows are 26 apart: 60 + 234 = 294.
    EXPECT_EQ (panel->quickButtons[19]->getY(), 60 + 9 * 26);
    EXPECT_EQ (panel->deleteActionButton.getBounds(), juce::Rectangle<int> (10 + w - 54, 320, 54, 24));
    // The row is filled from the right: Delete takes the last 54, Run ends 4 before it, and the
    // box gets what is left, again with a gap of 4.
    EXPECT_EQ (panel->runButton.getBounds(), juce::Rectangle<int> (10 + w - 102, 320, 44, 24));
    EXPECT_EQ (panel->customBox.getBounds(), juce::Rectangle<int> (10, 320, w - 106, 24));
    EXPECT_EQ (panel->description.getBounds(), juce::Rectangle<int> (10, 372, w, 54));
    EXPECT_EQ (panel->suggestButton.getBounds(), juce::Rectangle<int> (10, 428, w / 2 - 2, 26));
    // Taking w - w / 2 instead of w / 2 gives the odd pixel to this button, so the row still ends
    // at 10 + w.
    EXPECT_EQ (panel->saveActionButton.getBounds(), juce::Rectangle<int> (10 + w / 2 + 2, 428, w - w / 2 - 2, 26));
    EXPECT_EQ (panel->matchButton.getBounds(), juce::Rectangle<int> (10, 484, w, 24));
    EXPECT_EQ (panel->useVoiceButton.getBounds(), juce::Rectangle<int> (10, 594, w, 24));
    EXPECT_EQ (panel->preferAButton.getBounds(), juce::Rectangle<int> (12, 648, w / 3 - 4, 24));
    EXPECT_EQ (panel->tasteButton.getRight(), 10 + w - 2);

    const auto column = panel->content.getHeight();
    EXPECT_EQ (column, 674 + 12) << "12 below the A/B row";

    panel->present (planOf ({ setTo ("impact", 0.9f), setTo ("space", 0.1f) }));
    const auto planHeight = view().heightFor (w);
    // The plan starts 10 below the A/B row's end at 674. The 12 under the column then moves below
    // the plan, so the content grows by exactly 10 plus the plan's height.
    EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (10, 684, w, planHeight));
    EXPECT_EQ (panel->content.getHeight(), column + 10 + planHeight);
    // The notes' height is rounded up so that the last line is not cut off; each of the two
    // toggles adds 22, and 56 is fixed.
    EXPECT_EQ (planHeight, (int) std::ceil (view().notesLayout (w).getHeight()) + 2 * 22 + 56);

    click (view().dismissButton);
    EXPECT_FALSE (view().isVisible());
    EXPECT_EQ (panel->content.getHeight(), column);
}

TEST_F (Panel, PresentScrollsThePlanEightPixelsBelowTheTop)
{
    // At 0.1 every detail is away from its reset value, so the plan gets one edit for each.
    for (int j = 0; j < jv::numDetails; ++j)
        p.set (jv::detailId (j / 4, j % 4), 0.1f);
    click (*panel->quickButtons.back());   // Reset Details: 24 edits, a plan taller than the view
    ASSERT_EQ (view().getNumToggles(), 24);
    // The view is scrolled to 8 above the plan's top edge, which leaves a small gap over its first
    // line.
    EXPECT_EQ (panel->viewport.getViewPositionY(), view().getY() - 8);
    EXPECT_GT (panel->viewport.getViewHeight(), 0);
    EXPECT_TRUE (panel->viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (panel->viewport.getHorizontalScrollBar().isVisible());
}

TEST_F (Panel, ANarrowPanelNeverGivesAControlANegativeSize)
{
    // The widths run down to 0, where subtracting margins and fixed button widths would go
    // negative without a lower bound.
    for (int width : { 200, 120, 60, 0 })
    {
        panel->setSize (width, 400);
        EXPECT_GE (panel->customBox.getWidth(), 0) << width;
        // At 120 the content is at most 116 wide and w at most 96, less than the 106 reserved
        // beside the box, so its width is held at 0.
        if (width <= 120)
        {
            EXPECT_EQ (panel->customBox.getWidth(), 0) << width;
        }
        for (auto* c : panel->content.getChildren())
        {
            EXPECT_GE (c->getWidth(), 0) << width;
            EXPECT_GE (c->getHeight(), 0) << width;
        }
    }
}

TEST_F (Panel, PaintsTheConsoleBackgroundInsideAOnePixelTrackOutline)
{
    const auto image = jv::testing::render (*panel);
    // One point each on the top left corner, the right edge and the bottom edge of the 360 by 616
    // image.
    for (auto at : { juce::Point<int> (0, 0), juce::Point<int> (359, 300), juce::Point<int> (180, 615) })
        EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (at.x, at.y), jv::ui::track), 2) << at.toString();
    EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (3, 300), jv::ui::background), 2);
    // Smoothed text blends into the background at its edges, so near matches within 40 are counted
    // and more than ten are enough.
    EXPECT_GT (countNear (image, jv::ui::accent, 40, panel->status.getBounds()), 10) << "the status is written in the accent";
}
