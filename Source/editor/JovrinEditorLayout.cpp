/*
 * Places every control in a fixed design space designWidth units wide and lets one transform scale
 * the result to the window. Each resize runs layout(), which sets the header, footer and the
 * current page, then decides whether the cached background picture still holds. layoutMainPage()
 * leaves plateArea, displayArea and knobAreas behind; paintPlate() draws from them and mouseDown()
 * tests presses against them, so layout has to run before either gives a useful result. paint()
 * copies the cached picture and redraws it only after layout() has cleared it or the pixel size
 * has changed.
 */
#include "JovrinEditor.h"

#include "EditorPalette.h"
#include "LabPainters.h"

#include <cmath>

namespace
{
// The page fills the space between the bars: 60 + 616 = 676. The smart lock buttons may use x 92
// to 850, which stops 16 short of the scene caption at 866.
constexpr int headerHeight = 60, footerTop = 676, pageTop = 60, pageHeight = 616;
constexpr int smartLockLeft = 92, smartLockBand = 758;

// Rounds towards minus infinity where plain division rounds towards zero: -3 / 2 gives -1 in C++,
// but -2 here. The column gap needs this when the knob block is narrower than its three cells.
int floorDiv (int a, int b) noexcept
{
    const auto q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The index is clamped first, so one outside the table yields the first or last name instead of
// reading past the array.
juce::String upperName (int knob)
{
    return juce::String (jv::knobNames[(size_t) juce::jlimit (0, jv::numKnobs - 1, knob)]).toUpperCase();
}
} // namespace

void JovrinEditor::resized()
{
    layout();

    // Children keep their design-unit bounds and are only transformed, so no layout number depends
    // on the window size.
    const auto scale = juce::AffineTransform::scale ((float) getWidth() / (float) designWidth);
    for (auto* child : getChildren())
    {
        // The resize handles must stay at the real window edge, and the tooltip window is not part
        // of the design space, so none of them takes the scale.
        if (child == &tooltips || dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr
            || dynamic_cast<juce::ResizableBorderComponent*> (child) != nullptr)
            continue;
        child->setTransform (scale);
    }

    // Widths seen before the editor is ready, or below the minimum, are not stored in the
    // processor.
    if (ready && getWidth() >= minWidth)
        proc.editorWidth.store (getWidth());
}

void JovrinEditor::layout()
{
    layoutHeader();
    layoutFooter();

    dismissButton.setBounds (1188, 62, 80, 24);
    reportBanner.setBounds (12, 62, 1172, 24);

    // An open assistant takes its width from the right, and the pages, scope panel and plate
    // shrink to what is left. Showing or hiding it therefore needs another layout() call.
    auto pageWidth = designWidth;
    if (assistant != nullptr && assistant->isVisible())
    {
        assistant->setBounds (designWidth - assistantWidth, pageTop, assistantWidth, pageHeight);
        pageWidth = designWidth - assistantWidth;
    }
    for (auto* p : { mixer.get(), studio.get() })
        if (p != nullptr)
            p->setBounds (0, pageTop, pageWidth, pageHeight);
    if (scopePanel != nullptr)
        scopePanel->setBounds (8, 68, pageWidth - 16, 600);

    for (auto* c : mainPageComponents)
        c->setVisible (page == 0);

    // Runs after the loop above so that the hint's own condition, not just the page number, has
    // the last word on its visibility.
    refreshMorphHint();

    if (page != 0)
    {
        // Emptying the areas does two jobs: mouseDown() can no longer hit a knob cell on another
        // page, and the comparison below notices the change.
        knobAreas.fill ({});
        plateArea = displayArea = {};
        for (auto& m : modeSelectors)
            m->setVisible (false);
        for (auto& s : detailStrips)
            s->setVisible (false);
        if (liveScope != nullptr)
            liveScope->setVisible (false);
        mapPad.setVisible (false);
    }
    else
    {
        layoutMainPage (pageWidth);
    }

    // Holds the values the cached picture is drawn from. Anything new that paintWindow() or
    // paintPlate() reads must be added here, or the old picture stays on screen when it changes.
    // The first display button's x counts because it limits the width of the printed name.
    const Painted now { page, selectedKnob, displayButtons[0].getX(), plateArea, displayArea, knobAreas };
    if (! (now == painted))
    {
        painted = now;
        picture = {};
        repaint();
    }
}

void JovrinEditor::layoutHeader()
{
    titleLabel.setBounds (12, 6, 132, 26);
    versionLabel.setBounds (12, 32, 132, 16);
    presetCaption.setBounds (150, 6, 170, 14);
    presetButton.setBounds (150, 26, 170, 28);
    saveButton.setBounds (324, 26, 52, 28);
    qualityCaption.setBounds (386, 6, 90, 14);
    qualityBox.setBounds (386, 26, 90, 28);
    keyCaption.setBounds (482, 6, 64, 14);
    keyBox.setBounds (482, 26, 64, 28);
    scaleCaption.setBounds (552, 6, 150, 14);
    scaleBox.setBounds (552, 26, 150, 28);
    bypassButton.setBounds (1188, 26, 80, 28);
    assistantButton.setBounds (1098, 26, 80, 28);
    scopeButton.setBounds (1032, 26, 62, 28);
    studioButton.setBounds (966, 26, 62, 28);
    mixerButton.setBounds (900, 26, 62, 28);
    redoButton.setBounds (832, 26, 54, 28);
    undoButton.setBounds (774, 26, 54, 28);
}

void JovrinEditor::layoutFooter()
{
    matchButton.setBounds (1208, 685, 60, 26);
    copyButton.setBounds (1152, 685, 52, 26);
    bButton.setBounds (1118, 685, 30, 26);
    aButton.setBounds (1086, 685, 30, 26);
    compareCaption.setBounds (1024, 685, 56, 26);
    sceneButtons[2].setBounds (978, 685, 30, 26);
    sceneButtons[1].setBounds (946, 685, 30, 26);
    sceneButtons[0].setBounds (914, 685, 30, 26);
    sceneCaption.setBounds (866, 685, 42, 26);
    smartLockCaption.setBounds (12, 685, 80, 26);
    for (auto* caption : { &compareCaption, &sceneCaption })
        if (caption->getJustificationType() != juce::Justification::centredRight)
            caption->setJustificationType (juce::Justification::centredRight);

    // The names are measured in the font they are drawn in; what does not fit the band is clipped.
    std::array<int, jv::numSmartLocks> natural {};
    // First pass: each button's natural width is its text width rounded up, plus 34 for the rest
    // of the button.
    int total = 0;
    for (size_t i = 0; i < natural.size(); ++i)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (15.0f, juce::Font::plain), smartLockButtons[i].getButtonText(), 0.0f, 0.0f);
        natural[i] = (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()) + 34;
        total += natural[i];
    }
    // Spare width is shared equally, at most 24 each: 60 spare over four buttons would give 15
    // each. With no spare width extra is 0, and the loop below cuts the last buttons short, down
    // to zero width if need be, so none passes the end of the band.
    const auto extra = std::min (24, std::max (0, smartLockBand - total) / jv::numSmartLocks);
    auto remaining = smartLockBand, x = smartLockLeft;
    for (size_t i = 0; i < natural.size(); ++i)
    {
        const auto w = std::min (remaining, natural[i] + extra);
        smartLockButtons[i].setBounds (x, 685, w, 26);
        x += w;
        remaining -= w;
    }
}

void JovrinEditor::layoutMainPage (int pageWidth)
{
    // Splits the plate into a display on the left and a knob block of at most 432 on the right. A
    // pageWidth of 1000 gives plateWidth 984, inner 928, kw 432, rest 496 and dw 460; the display
    // spans x 36 to 496 and the knobs start at x0 = 532. When space runs short the display shrinks
    // to nothing before the knob block loses any width, and the lower bound of 56 keeps inner from
    // going negative.
    const auto plateWidth = pageWidth - 16;
    const auto inner = std::max (plateWidth, 56) - 56;
    const auto kw = std::min (inner, 432);
    const auto rest = inner - kw;
    const auto dw = rest - std::min (rest, 36);
    const auto x0 = std::max (plateWidth, 56) - 20 - kw;
    // 408 is three cells of 136, so 432 leaves two gaps of 12. Below 408 the gap turns negative
    // and the cells overlap instead of running past the right edge.
    const auto gap = floorDiv (kw - 408, 2);

    plateArea = { 8, 68, plateWidth, 600 };
    displayArea = { 36, 92, dw, 488 };
    const bool map = display == 2;
    if (liveScope != nullptr)
    {
        liveScope->setBounds (displayArea);
        liveScope->setVisible (! map);
    }
    mapPad.setBounds (displayArea);
    mapPad.setVisible (map);

    // Cut from the right, last button first, so button 0 ends up leftmost. With dw = 460 it starts
    // at x 250, and the space left of it holds the printed name.
    juce::Rectangle<int> keyRow (36, 596, dw, 30);
    for (int d = 2; d >= 0; --d)
    {
        displayButtons[(size_t) d].setBounds (keyRow.removeFromRight (std::min (keyRow.getWidth(), 78)));
        keyRow.removeFromRight (std::min (keyRow.getWidth(), 6));
    }

    for (int k = 0; k < jv::numKnobs; ++k)
    {
        const auto x = x0 + (k % 3) * (136 + gap);
        // Knobs 0 to 2 form the upper row and the others the lower one; k = 4 lands in column 1 at
        // y 242. The 84-wide dial is centred in its 136-wide cell by the offset of 26.
        const auto y = k < 3 ? 92 : 242;
        knobAreas[(size_t) k] = { x, y, 136, 140 };
        knobs[(size_t) k].setBounds (x + 26, y + 6, 84, 84);
        knobNameLabels[(size_t) k].setBounds (x + 6, y + 90, 124, 20);
        knobValueLabels[(size_t) k].setBounds (x + 6, y + 110, 124, 18);
    }

    // The middle dot is not ASCII, so its bytes have to be marked as UTF-8 for juce::String to
    // read them properly.
    const auto dot = juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    modeCaption.setText ("MODE" + dot + upperName (selectedKnob), juce::dontSendNotification);
    modeCaption.setBounds (x0, 394, kw, 16);
    for (size_t k = 0; k < modeSelectors.size(); ++k)
    {
        // Only the selected knob's selector is shown and given bounds. A new selection therefore
        // needs a layout pass before its selector appears in the right place; the detail strips
        // below work the same way.
        const bool selected = (int) k == selectedKnob;
        modeSelectors[k]->setVisible (selected);
        if (selected)
            modeSelectors[k]->setBounds (x0, 414, kw, 34);
    }

    const bool details = detailsButton.getToggleState();
    juce::Rectangle<int> detailsRow (x0, 458, kw, 24);
    // removeFromRight() also shrinks detailsRow, so the caption gets the rest: 432 - 190 = 242.
    detailsButton.setBounds (detailsRow.removeFromRight (std::min (kw, 190)));
    shapingCaption.setBounds (detailsRow);
    shapingCaption.setText ("SHAPING" + dot + upperName (selectedKnob), juce::dontSendNotification);
    shapingCaption.setVisible (details);
    for (size_t k = 0; k < detailStrips.size(); ++k)
    {
        const bool selected = (int) k == selectedKnob;
        detailStrips[k]->setVisible (details && selected);
        if (selected)
            detailStrips[k]->setBounds (x0, 486, kw, 68);
    }

    // Bottom row, cut from the left: input, output, Expression, then the morph controls.
    juce::Rectangle<int> row (x0, 560, kw, 84);
    // Each call takes its width off the left of row, so the order of the calls is the order on
    // screen. With a meter, a column of 80 becomes a knob of 64, a gap of 6 and a meter of 10. At
    // kw = 432 the three columns and two gaps use 262, leaving 170 for morphing: a knob of 70, a
    // gap of 4 and a box of 96.
    const auto column = [&row] (int w, juce::Label& caption, juce::Slider& knob, juce::Component* meter)
    {
        auto c = row.removeFromLeft (std::min (row.getWidth(), w));
        caption.setBounds (c.getX(), 560, c.getWidth(), 14);
        if (meter != nullptr)
        {
            const auto m = std::min (c.getWidth(), 10);
            meter->setBounds (c.getRight() - m, 580, m, 58);
            knob.setBounds (c.getX(), 574, std::max (0, c.getWidth() - m - 6), 70);
        }
        else
        {
            knob.setBounds (c.getX(), 574, c.getWidth(), 70);
        }
    };
    column (80, inCaption, inGainKnob, &inMeter);
    column (80, outCaption, outGainKnob, &outMeter);
    row.removeFromLeft (std::min (row.getWidth(), 8));
    column (86, expressionCaption, expressionKnob, nullptr);
    row.removeFromLeft (std::min (row.getWidth(), 8));
    morphCaption.setBounds (row.getX(), 560, row.getWidth(), 14);
    const auto knobColumn = row.removeFromLeft (std::min (row.getWidth(), 70));
    morphKnob.setBounds (knobColumn.getX(), 574, knobColumn.getWidth(), 70);
    row.removeFromLeft (std::min (row.getWidth(), 4));
    morphBox.setBounds (row.getX(), 584, row.getWidth(), 26);
    morphHint.setBounds (row.getX(), 614, row.getWidth(), 28);
}

//==============================================================================
void JovrinEditor::paint (juce::Graphics& g)
{
    // The picture is kept in physical pixels so that it stays sharp on scaled displays: a window
    // 1000 wide at a factor of 1.5 gets an image 1500 wide.
    const auto pixels = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::roundToInt ((float) getWidth() * pixels), height = juce::roundToInt ((float) getHeight() * pixels);
    if (width <= 0 || height <= 0)
        return;
    // A cleared picture has zero width, so this one test covers both a request from layout() and a
    // change of window size or display scale.
    if (picture.getWidth() != width || picture.getHeight() != height)
    {
        // The image has no alpha and is not cleared on creation, so paintWindow() must cover every
        // pixel; its fillAll() does.
        picture = juce::Image (juce::Image::RGB, width, height, false);
        juce::Graphics drawn (picture);
        drawn.addTransform (juce::AffineTransform::scale (pixels));
        paintWindow (drawn);
    }
    g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / pixels));
}

void JovrinEditor::paintWindow (juce::Graphics& g)
{
    g.fillAll (jv::ui::background);
    // From here on coordinates are design units, matching the areas that layout() stored.
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));

    g.setColour (jv::ui::panel);
    g.fillRect (0, 0, designWidth, headerHeight);
    g.fillRect (0, footerTop, designWidth, designHeight - footerTop);
    g.setColour (jv::ui::line);
    g.fillRect (0, headerHeight - 1, designWidth, 1);
    g.fillRect (0, footerTop, designWidth, 1);

    if (page == 0 && ! plateArea.isEmpty())
        paintPlate (g);
}

void JovrinEditor::paintPlate (juce::Graphics& g)
{
    namespace lab = jv::ui::lab;
    const auto plate = plateArea.toFloat();
    g.setGradientFill (juce::ColourGradient::vertical (lab::grey, plate.getY(), lab::greyDark, plate.getBottom()));
    g.fillRoundedRectangle (plate, 10.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x4c));
    // A stroke is centred on its path, so insetting by half its width keeps the outline inside the
    // plate. The knob cells below follow the same rule: 0.5 for a line of 1 and 1.0 for a line of
    // 2.
    g.drawRoundedRectangle (plate.reduced (0.5f), 10.0f, 1.0f);

    for (auto corner : { plate.getTopLeft() + juce::Point<float> (18.0f, 18.0f), plate.getTopRight() + juce::Point<float> (-18.0f, 18.0f),
                         plate.getBottomLeft() + juce::Point<float> (18.0f, -18.0f), plate.getBottomRight() + juce::Point<float> (-18.0f, -18.0f) })
        lab::drawScrew (g, corner, 7.0f);

    const auto dividerTop = plateArea.getY() + 24, dividerBottom = plateArea.getBottom() - 24;
    if (dividerBottom > dividerTop)
    {
        g.setColour (lab::line);
        // Halfway across the 36 units that layoutMainPage() leaves between the display and the
        // knob block.
        g.fillRect (displayArea.getRight() + 18, dividerTop, 1, dividerBottom - dividerTop);
    }

    for (int k = 0; k < jv::numKnobs; ++k)
    {
        const auto cell = knobAreas[(size_t) k].toFloat();
        if (cell.getWidth() < 1.0f || cell.getHeight() < 1.0f)
            continue;
        if (k == selectedKnob)
        {
            g.setColour (lab::cream.withAlpha ((juce::uint8) 0x59));
            g.fillRoundedRectangle (cell.reduced (1.0f), 6.0f);
            g.setColour (lab::ink);
            g.drawRoundedRectangle (cell.reduced (1.0f), 6.0f, 2.0f);
        }
        else
        {
            g.setColour (lab::line);
            g.drawRoundedRectangle (cell.reduced (0.5f), 6.0f, 1.0f);
        }
    }

    // Keeps the text clear of the display buttons. With button 0 at x 250 and the display at 36
    // the width is 198, so text starting at 40 ends by 238.
    const auto textWidth = std::max (0, displayButtons[0].getX() - displayArea.getX() - 16);
    g.setColour (lab::ink);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawFittedText ("JOVRIN", { displayArea.getX() + 4, displayArea.getBottom() + 12, textWidth, 28 },
                      juce::Justification::centredLeft, 1, 0.6f);
    g.setColour (lab::quietInk);
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.drawFittedText (juce::String (juce::CharPointer_UTF8 ("DUAL-TRACE VOICE PROCESSOR  \xc2\xb7  TYPE JV-4")),
                      { displayArea.getX() + 4, displayArea.getBottom() + 40, textWidth, 20 },
                      juce::Justification::centredLeft, 2, 0.7f);
}

void JovrinEditor::mouseDown (const juce::MouseEvent& e)
{
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        // Presses on a dial or its labels arrive with that child as eventComponent. They select
        // the knob without using the position, which is relative to the child.
        if (e.eventComponent == &knobs[(size_t) k] || e.eventComponent == &knobNameLabels[(size_t) k]
            || e.eventComponent == &knobValueLabels[(size_t) k])
        {
            if (k != selectedKnob)
                selectKnob (k);
            return;
        }
    }
    if (e.eventComponent != this)
        return;

    // Undoes the window scale so the point can be compared with knobAreas: at half the design
    // width, a press at (300, 200) becomes (600, 400).
    const auto point = e.position / ((float) getWidth() / (float) designWidth);
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        if (knobAreas[(size_t) k].toFloat().contains (point))
        {
            selectKnob (k);
            return;
        }
    }
}
