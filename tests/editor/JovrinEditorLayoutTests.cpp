/*
 * Tests where the editor puts its children, which of them it shows, and how window size and page
 * change that. Positions are design coordinates on a 1280 by 720 canvas, and a transform scales
 * them to the window, so getBounds stays in design units whatever the width. The tests compare
 * those rectangles, the areas kept for painting and hit-testing, and a few rendered pixels.
 * Settings that the editor reads on opening, such as the stored width, are put into the processor
 * before the window is opened.
 */
#include "EditorRig.h"

#include "EditorPalette.h"
#include "Params.h"

namespace
{
using Rect = juce::Rectangle<float>;

class EditorLayout : public jv::testing::EditorTest
{
protected:
    /** x0 of the knob block: the left of the first knob cell. */
    int knobBlockLeft() const { return editor->knobAreas[0].getX(); }
};
} // namespace

TEST_F (EditorLayout, ChildrenShowAtTheirDesignRectangleTimesTheWindowScale)
{
    // The scale is the window width over 1280. At 960 it is 0.75, so the bypass button's design
    // rectangle 1188, 26, 80, 28 shows at 891, 19.5, 60, 21; at 1920 it is 1.5.
    auto& e = open();
    struct Case { int width; juce::Component* child; Rect expected; };
    const Case cases[] = {
        { 960, &e.bypassButton, { 891.0f, 19.5f, 60.0f, 21.0f } },
        { 960, &e.smartLockCaption, { 9.0f, 513.75f, 60.0f, 19.5f } },
        { 1280, &e.bypassButton, { 1188.0f, 26.0f, 80.0f, 28.0f } },
        { 1280, &e.knobs[0], { 838.0f, 98.0f, 84.0f, 84.0f } },
        { 1920, &e.presetButton, { 225.0f, 39.0f, 255.0f, 42.0f } },
        { 1920, &e.matchButton, { 1812.0f, 1027.5f, 90.0f, 39.0f } },
    };
    for (const auto& c : cases)
    {
        // Keeps the window at 16 by 9, so one factor serves both axes: 960 gives 540 and 1920
        // gives 1080.
        e.setSize (c.width, c.width * 720 / 1280);
        const auto r = shown (*c.child);
        EXPECT_NEAR (r.getX(), c.expected.getX(), 1.0e-3) << c.child->getTitle() << " at " << c.width;
        EXPECT_NEAR (r.getY(), c.expected.getY(), 1.0e-3) << c.child->getTitle() << " at " << c.width;
        EXPECT_NEAR (r.getWidth(), c.expected.getWidth(), 1.0e-3) << c.child->getTitle() << " at " << c.width;
        EXPECT_NEAR (r.getHeight(), c.expected.getHeight(), 1.0e-3) << c.child->getTitle() << " at " << c.width;
    }

    // The size matters: at 1280 the scale is 1 and even a scaled child would have an identity
    // transform, so the checks need a window where the factor is 0.75.
    e.setSize (960, 540);
    EXPECT_TRUE (e.tooltips.getTransform().isIdentity()) << "the tooltip window keeps its own size";
    // The count makes the test fail if no corner is found, in which case the check inside the loop
    // would not run.
    int corners = 0;
    for (auto* child : e.getChildren())
    {
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
        {
            ++corners;
            EXPECT_TRUE (child->getTransform().isIdentity()) << "the resize corner keeps its own size";
        }
    }
    EXPECT_EQ (corners, 1);
}

TEST_F (EditorLayout, AssistantPanelNarrowsThePagesBesideIt)
{
    auto& e = open();
    EXPECT_EQ (e.displayArea.getWidth(), 740);
    EXPECT_EQ (knobBlockLeft(), 812);

    standIn (e, e.assistant);
    standIn (e, e.scopePanel);
    // Showing a child does not lay out its parent, so resized is called by hand here and again
    // after the panel is hidden.
    e.assistant->setVisible (true);
    e.resized();
    // The panel takes the right 360 units between header and footer. What lies beside it loses or
    // moves by that amount: the display narrows from 740 to 380, the knob block moves from 812 to
    // 452, and the first display button from 530 to 170. The knob columns keep their pitch of 148:
    // 452, 600, 748.
    EXPECT_EQ (e.assistant->getBounds(), juce::Rectangle<int> (920, 60, 360, 616));
    EXPECT_EQ (e.displayArea, juce::Rectangle<int> (36, 92, 380, 488));
    EXPECT_EQ (e.mapPad.getBounds(), e.displayArea);
    EXPECT_EQ (knobBlockLeft(), 452);
    EXPECT_EQ (e.knobAreas[1].getX(), 600);
    EXPECT_EQ (e.knobAreas[5].getX(), 748);
    EXPECT_EQ (e.displayButtons[0].getX(), 170);
    EXPECT_EQ (e.displayButtons[1].getX(), 254);
    EXPECT_EQ (e.displayButtons[2].getX(), 338);
    // The plate is the remaining page area with a margin of 8 on each side: 920 - 16 = 904 wide
    // and 616 - 16 = 600 high. The scope panel covers exactly the plate.
    EXPECT_EQ (e.plateArea, juce::Rectangle<int> (8, 68, 904, 600));
    EXPECT_EQ (e.scopePanel->getBounds(), juce::Rectangle<int> (8, 68, 904, 600));

    e.assistant->setVisible (false);
    e.resized();
    EXPECT_EQ (e.displayButtons[0].getX(), 530) << "closing it gives the width back";
    EXPECT_EQ (e.displayButtons[2].getX(), 698);
}

TEST_F (EditorLayout, BottomRowIsCutFromTheKnobBlock)
{
    auto& e = open();
    const auto x0 = knobBlockLeft();
    struct Case { juce::Component* child; juce::Rectangle<int> expected; };
    // Offsets count from the left of the knob block, which is 432 wide. The right-hand items end
    // on its edge: the morph box at 336 + 96 and the details button at 242 + 190.
    const Case cases[] = {
        { &e.inCaption, { x0, 560, 80, 14 } },          { &e.inGainKnob, { x0, 574, 64, 70 } },
        { &e.inMeter, { x0 + 70, 580, 10, 58 } },       { &e.outCaption, { x0 + 80, 560, 80, 14 } },
        { &e.outGainKnob, { x0 + 80, 574, 64, 70 } },   { &e.outMeter, { x0 + 150, 580, 10, 58 } },
        { &e.expressionCaption, { x0 + 168, 560, 86, 14 } }, { &e.expressionKnob, { x0 + 168, 574, 86, 70 } },
        { &e.morphCaption, { x0 + 262, 560, 170, 14 } }, { &e.morphKnob, { x0 + 262, 574, 70, 70 } },
        { &e.morphBox, { x0 + 336, 584, 96, 26 } },     { &e.morphHint, { x0 + 336, 614, 96, 28 } },
        { &e.modeCaption, { x0, 394, 432, 16 } },       { &e.detailsButton, { x0 + 242, 458, 190, 24 } },
        { &e.shapingCaption, { x0, 458, 242, 24 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.child->getBounds(), c.expected) << c.child->getTitle() << " " << c.child->getBounds().toString();
}

TEST_F (EditorLayout, StoredWidthChoosesTheOpeningSize)
{
    struct Case { int stored; int width; int height; };
    // Zero and negative widths mean nothing usable is stored and open at 1280; other widths are
    // clamped to 960 and 1920. The height follows from the width in whole pixels: 1000 * 720 /
    // 1280 is 562.5, cut to 562.
    for (auto c : { Case { 0, 1280, 720 }, Case { -3, 1280, 720 }, Case { 5000, 1920, 1080 }, Case { 500, 960, 540 },
                    Case { 1000, 1000, 562 } })
    {
        processor.editorWidth.store (c.stored);
        auto& e = open();
        EXPECT_EQ (e.getWidth(), c.width) << "stored " << c.stored;
        EXPECT_EQ (e.getHeight(), c.height) << "stored " << c.stored;
        // The stored 5000 stays 5000 although the window opened at 1920: the first sizing during
        // opening must not count as a resize by the user.
        EXPECT_EQ (processor.editorWidth.load(), c.stored) << "opening does not rewrite what was stored";
        // Closes the window so that the next case opens a new one and reads the new width. The
        // reference e dangles from here to the end of the pass.
        editor.reset();
    }
}

TEST_F (EditorLayout, OnlyWidthsTheWindowMayOpenAtAreStored)
{
    auto& e = open();
    e.setSize (1500, 843);
    EXPECT_EQ (processor.editorWidth.load(), 1500);
    // One pixel under the minimum leaves the earlier 1500 in place, while 960 itself, set next, is
    // stored. Such a size can be reached here because setSize is called directly.
    e.setSize (959, 539);
    EXPECT_EQ (processor.editorWidth.load(), 1500) << "a width under 960 is never stored";
    e.setSize (960, 540);
    EXPECT_EQ (processor.editorWidth.load(), 960);
}

TEST_F (EditorLayout, ResizeLimitsKeepSixteenByNineBetweenTheBounds)
{
    auto& e = open();
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (e.isResizable());
    EXPECT_EQ (constrainer->getMinimumWidth(), 960);
    EXPECT_EQ (constrainer->getMinimumHeight(), 540);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1920);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1080);
    // Both limits have this same ratio, so a window at either bound can keep it exactly.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1280.0 / 720.0);
}

TEST_F (EditorLayout, StoredDetailsFlagOpensWithTheShapingKnobsShown)
{
    for (int flag : { 0, 1 })
    {
        // Set before opening, because the flag is what the new window takes its toggle state from.
        processor.editorDetails.store (flag);
        auto& e = open();
        const bool on = flag == 1;
        EXPECT_EQ (e.detailsButton.getToggleState(), on);
        EXPECT_EQ (e.shapingCaption.isVisible(), on);
        EXPECT_EQ (e.detailStrips[0]->isVisible(), on);
        // Checked for both flags, so the strip has its place even when it is hidden.
        EXPECT_EQ (e.detailStrips[0]->getBounds(), juce::Rectangle<int> (812, 486, 432, 68));
        // Starts at 1 because a new window has knob 0 selected.
        for (size_t k = 1; k < e.detailStrips.size(); ++k)
            EXPECT_FALSE (e.detailStrips[k]->isVisible()) << "only the selected knob's strip";
        EXPECT_TRUE (e.detailsButton.isVisible()) << "the toggle stays in its place either way";
        editor.reset();
    }
}

TEST_F (EditorLayout, SelectedKnobShowsItsOwnModeKeysAndShaping)
{
    // With the details off all strips would be hidden, and the check that strip 4 shows would
    // fail.
    processor.editorDetails.store (1);
    auto& e = open();
    e.selectKnob (4);
    for (size_t k = 0; k < e.modeSelectors.size(); ++k)
    {
        EXPECT_EQ (e.modeSelectors[k]->isVisible(), k == 4) << k;
        EXPECT_EQ (e.detailStrips[k]->isVisible(), k == 4) << k;
    }
    EXPECT_EQ (e.modeSelectors[4]->getBounds(), juce::Rectangle<int> (812, 414, 432, 34));
    // The escaped bytes form one UTF-8 character, so they go through CharPointer_UTF8;
    // juce::String takes a plain char literal as ASCII.
    const auto dot = juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    EXPECT_EQ (e.modeCaption.getText(), "MODE" + dot + "LAYERS");
    EXPECT_EQ (e.shapingCaption.getText(), "SHAPING" + dot + "LAYERS");

    // Without a notification the button's handlers do not run, so layout is called by hand. This
    // shows that layout itself reads the toggle state and hides the caption and the strip.
    e.detailsButton.setToggleState (false, juce::dontSendNotification);
    e.layout();
    EXPECT_FALSE (e.shapingCaption.isVisible());
    EXPECT_FALSE (e.detailStrips[4]->isVisible());
    EXPECT_EQ (e.detailStrips[4]->getBounds(), juce::Rectangle<int> (812, 486, 432, 68)) << "placed even while hidden";
}

TEST_F (EditorLayout, OtherPagesClearThePlate)
{
    auto& e = open();
    standIn (e, e.mixer);
    e.showPage (1, true);
    EXPECT_TRUE (e.mixer->isVisible());
    EXPECT_EQ (e.mixer->getBounds(), juce::Rectangle<int> (0, 60, 1280, 616));
    // Empty areas are what keeps the main page from being painted or hit while another page is up,
    // since the plate and the knob cells are drawn by the editor and are not children that could
    // be hidden.
    EXPECT_TRUE (e.plateArea.isEmpty());
    EXPECT_TRUE (e.displayArea.isEmpty());
    for (const auto& area : e.knobAreas)
        EXPECT_TRUE (area.isEmpty());
    for (auto& m : e.modeSelectors)
        EXPECT_FALSE (m->isVisible());
    EXPECT_FALSE (e.mapPad.isVisible());
    for (auto* c : e.mainPageComponents)
        EXPECT_FALSE (c->isVisible()) << c->getTitle();
    EXPECT_TRUE (e.undoButton.isVisible()) << "the header stays";

    // The window is at 1280 here, so design points and pixels agree: 300, 300 lies where the main
    // page has its plate, and 640, 20 lies in the header above y = 60.
    const auto picture = jv::testing::render (e);
    EXPECT_EQ (picture.getPixelAt (300, 300), jv::ui::background) << "no plate is painted behind another page";
    EXPECT_EQ (picture.getPixelAt (640, 20), jv::ui::panel) << "the header band is";

    // With the plate gone, a press where a knob cell was selects nothing.
    press (e, e, { 900.0f, 150.0f });
    EXPECT_EQ (e.selectedKnob, 0);

    // Switching off the page that is shown leads back to page 0, and the main page's areas must be
    // filled again.
    e.showPage (1, false);
    EXPECT_FALSE (e.mixer->isVisible());
    EXPECT_EQ (e.page, 0);
    EXPECT_FALSE (e.plateArea.isEmpty());
    // The exact count guards the list that hides and shows the main page. A control added to that
    // page has to be entered there and counted here, or it would stay visible over other pages.
    EXPECT_EQ (e.mainPageComponents.size(), 41u);
    for (auto* c : e.mainPageComponents)
    {
        // These stay hidden on the main page as it opens: the shaping caption because the details
        // are off, and the mode selectors after the first because knob 0 is selected.
        const bool selectedOnly = c == &e.shapingCaption
                                  || std::any_of (e.modeSelectors.begin() + 1, e.modeSelectors.end(), [c] (auto& m) { return m.get() == c; });
        EXPECT_EQ (c->isVisible(), ! selectedOnly) << c->getTitle();
    }
}

TEST_F (EditorLayout, PressOnTheKnobCellsSelectsAKnob)
{
    auto& e = open();
    // A scaled window shows that presses are turned back into design units before they are
    // compared with the cells. The points below are design points times 0.75.
    e.setSize (960, 540);
    const auto f = 0.75f;
    press (e, e, { 10.0f * f, 300.0f * f });
    EXPECT_EQ (e.selectedKnob, 0) << "a press on the plate outside the cells changes nothing";
    // The last cell starts at 1108, 242. The design point 1111, 372 inside it is 833.25, 279 in
    // the window.
    press (e, e, { (1108.0f + 3.0f) * f, (242.0f + 130.0f) * f });
    EXPECT_EQ (e.selectedKnob, 5) << "the bottom-right cell";
    // 812 and 92 become 609 and 69, which floats hold exactly, so rounding cannot move the point
    // across the edge.
    press (e, e, { 812.0f * f, 92.0f * f });
    EXPECT_EQ (e.selectedKnob, 0) << "a cell's left and top edges are inside";
    press (e, e, { 948.0f * f, 100.0f * f });
    EXPECT_EQ (e.selectedKnob, 0) << "its right edge is outside: the gap between cells";

    press (e, e.knobValueLabels[3], { 2.0f, 2.0f });
    EXPECT_EQ (e.selectedKnob, 3) << "the value label selects its knob";
    press (e, e.knobNameLabels[1], { 2.0f, 2.0f });
    EXPECT_EQ (e.selectedKnob, 1) << "so does the name label";
    // Knob 1 is still selected from the press before, so a press that fell back to knob 0 would be
    // noticed.
    press (e, e.undoButton, { 2.0f, 2.0f });
    EXPECT_EQ (e.selectedKnob, 1) << "any other child selects nothing";
}

TEST_F (EditorLayout, SmartLockStripStaysInsideItsBand)
{
    auto& e = open();
    EXPECT_EQ (e.smartLockButtons[0].getX(), 92);
    // Each toggle has to start where the one before it ends, so the strip is checked as a chain
    // from x = 92 to the limit at 850.
    for (size_t i = 1; i < e.smartLockButtons.size(); ++i)
        EXPECT_EQ (e.smartLockButtons[i].getX(), e.smartLockButtons[i - 1].getRight()) << "no gaps";
    EXPECT_LE (e.smartLockButtons.back().getRight(), 850);

    // Names this long cannot all fit, which forces the case where the widths add up to more than
    // the band. Changing the text does not place the toggles again, so layout is called after it.
    for (auto& toggle : e.smartLockButtons)
        toggle.setButtonText ("A very long smart lock name");
    e.layout();
    EXPECT_EQ (e.smartLockButtons[0].getWidth(), e.smartLockButtons[1].getWidth()) << "no extra once the names do not fit";
    EXPECT_EQ (e.smartLockButtons.back().getWidth(), 0) << "the last ones are clipped away";
    for (auto& toggle : e.smartLockButtons)
        EXPECT_LE (toggle.getRight(), 850);
}

TEST_F (EditorLayout, SelectedKnobCellIsPaintedCream)
{
    auto& e = open();
    const auto cellPixel = [&e] (const juce::Image& picture, int k)
    {
        // Cell 0 starts at 812 and its knob at 838, so 12 units in gives x = 824, which is cell
        // background and not knob.
        const auto cell = e.knobAreas[(size_t) k];
        return picture.getPixelAt (cell.getX() + 12, cell.getY() + 50);   // inside the cell, beside the knob
    };
    const auto before = jv::testing::render (e);
    // Cells of one row share the plate's vertical gradient, so they compare exactly.
    EXPECT_GT (jv::testing::colourDistance (cellPixel (before, 0), cellPixel (before, 1)), 10);
    EXPECT_EQ (cellPixel (before, 1), cellPixel (before, 2)) << "the others are plate";

    // Knobs 0 and 1 must swap colours exactly. The distance check above makes this meaningful:
    // were the highlight no different from the plate, the swap would hold without any highlight.
    e.selectKnob (1);
    const auto after = jv::testing::render (e);
    EXPECT_EQ (cellPixel (after, 1), cellPixel (before, 0)) << "the highlight moves with the selection";
    EXPECT_EQ (cellPixel (after, 0), cellPixel (before, 1));
}
