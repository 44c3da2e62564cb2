/*
 * Lets the user choose which edits of a plan to apply. show() copies the plan, builds the notes
 * and makes one toggle per edit; the Apply buttons pass the ticked edits to onApply, and clear()
 * empties and hides the view. heightFor(), paint() and resized() share one cached text layout,
 * keyed by its text width, so their measurements agree. onLayout tells the owner that the wanted
 * height has changed.
 */
#include "PlanView.h"

#include "EditorPalette.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
namespace
{
constexpr int margin = 8;
constexpr int toggleRow = 22;
constexpr int buttonRow = 26;

int notesHeight (const juce::TextLayout& layout) { return (int) std::ceil (layout.getHeight()); }
} // namespace

PlanView::PlanView()
{
    setTitle ("Suggested changes");
    describe (applyButton, "Apply changes", "Apply the ticked changes (one undo step)");
    describe (applyAsBButton, "Apply as B",
              "Keep your current sound on A and put the ticked changes on B, so you can switch between them. "
              "Asks before replacing a different version on the other side.");
    describe (dismissButton, "Dismiss suggestion", {});
    applyButton.onClick = [this] { if (onApply) onApply (tickedEdits(), false); };
    applyAsBButton.onClick = [this] { if (onApply) onApply (tickedEdits(), true); };
    dismissButton.onClick = [this] { clear(); };
}

PlanView::~PlanView() = default;

void PlanView::show (const jv::assistant::Suggestion& suggestion)
{
    plan = suggestion;

    auto lines = plan.lines;
    if (! plan.notUnderstood.isEmpty())
        lines.add ("Not understood: " + plan.notUnderstood.joinIntoString (", "));
    if (plan.edits.empty())
        lines.add ("No changes to make.");
    notes = lines.joinIntoString ("\n");
    // The cache compares widths only, so new notes at an unchanged width would keep the old layout
    // without this reset.
    layoutWidth = -1;

    toggles.clear();
    for (const auto& edit : plan.edits)
    {
        auto toggle = std::make_unique<juce::ToggleButton> (edit.label);
        toggle->setTitle (edit.label);
        toggle->setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (*toggle);
        toggles.push_back (std::move (toggle));
    }

    for (auto* b : { &applyButton, &applyAsBButton, &dismissButton })
        addAndMakeVisible (*b);
    applyButton.setEnabled (! plan.edits.empty());
    applyAsBButton.setEnabled (! plan.edits.empty());
    dismissButton.setEnabled (true);

    setVisible (true);
    // The owner is told first so that it can resize the view. The explicit resized() is still
    // needed, since JUCE does not call it when the size stays the same and the new toggles would
    // have no bounds.
    if (onLayout)
        onLayout();
    resized();
    repaint();
}

void PlanView::clear()
{
    plan = {};
    notes.clear();
    layoutWidth = -1;
    toggles.clear();
    setVisible (false);
    if (onLayout)
        onLayout();
}

const juce::TextLayout& PlanView::notesLayout (int width) const
{
    // Text gets the width less both margins, and at least 50: a view of 300 gives 284, 67 gives
    // 51, and anything below 67 gives 50.
    const auto textWidth = width < 67 ? 50 : width - 2 * margin;
    if (textWidth != layoutWidth)
    {
        juce::AttributedString text;
        text.append (notes, juce::Font (12.0f, juce::Font::plain), quietText);
        text.setJustification (juce::Justification::topLeft);
        text.setWordWrap (juce::AttributedString::byWord);
        layout.createLayout (text, (float) textWidth);
        layoutWidth = textWidth;
    }
    return layout;
}

int PlanView::heightFor (int width) const
{
    // The 56 is the fixed space used by resized(): margins 8 + 8, gaps 6 + 8 and the button row of
    // 26. Change both together, or the buttons are cut off.
    return notesHeight (notesLayout (width)) + toggleRow * getNumToggles() + 56;
}

std::vector<jv::Edit> PlanView::tickedEdits() const
{
    std::vector<jv::Edit> out;
    // Toggle i belongs to edit i, because show() creates them in plan order.
    for (size_t i = 0; i < toggles.size() && i < plan.edits.size(); ++i)
        if (toggles[i]->getToggleState())
            out.push_back (plan.edits[i]);
    return out;
}

void PlanView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (panel);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (withAlphaByte (accent, 0x66));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);   // reduced() never goes below zero size
    const auto& notesText = notesLayout (getWidth());
    notesText.draw (g, { (float) margin, (float) margin, (float) (getWidth() - 2 * margin), notesText.getHeight() });
}

void PlanView::resized()
{
    auto area = getLocalBounds().reduced (margin);
    // Passes the full view width, as paint() and heightFor() do, since notesLayout() takes off the
    // margins itself.
    area.removeFromTop (notesHeight (notesLayout (getWidth())) + 6);
    for (auto& toggle : toggles)
        toggle->setBounds (area.removeFromTop (toggleRow));
    area.removeFromTop (8);

    auto row = area.removeFromTop (buttonRow);
    // The last button takes what the division leaves over. A view 300 wide has a row of 284,
    // thirds of 94 and a rest of 96; after the 2-pixel insets the buttons are 90, 90 and 92 wide.
    const auto third = row.getWidth() / 3;
    const auto x = row.getX();
    applyButton.setBounds (x + 2, row.getY(), juce::jmax (0, third - 4), row.getHeight());
    const auto second = juce::jmin (third, row.getWidth() - third);
    applyAsBButton.setBounds (x + third + 2, row.getY(), juce::jmax (0, second - 4), row.getHeight());
    const auto restX = x + third + second;
    dismissButton.setBounds (restX + 2, row.getY(), juce::jmax (0, row.getRight() - restX - 4), row.getHeight());
}
} // namespace jv::ui
