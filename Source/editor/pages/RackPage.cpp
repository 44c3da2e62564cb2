/*
 * Eight slot strips and eight macro controls are built once and then kept current by a 66 ms timer
 * that calls their refresh. The chosen collection is held by the combo box alone, and each tick
 * passes its index to the strips. Reset goes straight to the processor and leaves the strips to
 * pick up the result when they next refresh.
 */
#include "RackPage.h"

#include "ControlStyles.h"
#include "JvRack.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

namespace jv::ui
{
RackPage::RackPage (JovrinProcessor& p) : processor (p)
{
    setTitle ("Rack");

    styleCaption (caption, "Rack: the six stages in any order, plus Brannoc modules in the free slots", 12.0f);
    styleCaption (macrosHeading, "Macros", 12.0f);
    addAndMakeVisible (caption);
    addAndMakeVisible (macrosHeading);

    // No change handler: the timer hands the strips the current collection, so a new one shows within a tick.
    for (int c = 0; c < jv::rack::numCollections; ++c)
        collectionBox.addItem (jv::rack::collectionName (c), c + 1);
    // Item ids start at 1 because a ComboBox keeps 0 for no selection, while the timer reads the
    // zero-based index. Without this first choice that index would be -1.
    collectionBox.setSelectedItemIndex (0, juce::dontSendNotification);
    describe (collectionBox, "Module collection", "Which Brannoc modules the slot menus list");
    addAndMakeVisible (collectionBox);

    describe (resetButton, "Reset chain", "Put the six stages back in their default order and empty the free slots");
    resetButton.onClick = [this] { processor.resetChain(); };
    addAndMakeVisible (resetButton);

    for (int s = 0; s < (int) strips.size(); ++s)
    {
        strips[(size_t) s] = std::make_unique<SlotStrip> (processor, s);
        addAndMakeVisible (*strips[(size_t) s]);
        // The 0 matches the collection selected above, so the strips are filled before the first
        // tick.
        strips[(size_t) s]->refresh (0);
    }
    for (int m = 0; m < (int) macros.size(); ++m)
    {
        macros[(size_t) m] = std::make_unique<MacroControl> (processor, m);
        addAndMakeVisible (*macros[(size_t) m]);
        macros[(size_t) m]->refresh();
    }

    startTimer (66);
}

RackPage::~RackPage()
{
    stopTimer();
}

void RackPage::resized()
{
    auto area = getLocalBounds().reduced (12);
    const auto w = area.getWidth();

    auto top = area.removeFromTop (26);
    resetButton.setBounds (top.removeFromRight (110));
    top.removeFromRight (8);
    collectionBox.setBounds (top.removeFromRight (180));
    caption.setBounds (top);

    // Eight equal columns; what integer division leaves over stays empty at the right.
    auto columns = [w] (juce::Rectangle<int> row, auto& children, int inset)
    {
        // w is the full row width, fixed before any column is removed; dividing the shrinking row
        // would make each column narrower than the last. With w at 800 a column is 100, which
        // leaves a strip 94 and a macro 84.
        for (auto& child : children)
            child->setBounds (row.removeFromLeft (w / 8).reduced (inset, 0));
    };

    area.removeFromTop (8);
    columns (area.removeFromTop (78), strips, 3);
    area.removeFromTop (16);
    macrosHeading.setBounds (area.removeFromTop (20));
    columns (area.removeFromTop (120), macros, 8);
}

void RackPage::timerCallback()
{
    // Returning here also stops ticks from counting, so the macros refresh on every third visible
    // tick, about 200 ms apart.
    if (! isShowing())
        return;

    for (auto& strip : strips)
        strip->refresh (collectionBox.getSelectedItemIndex());

    // Mapping names change rarely, so every third tick is soon enough.
    if (ticks++ % 3 == 2)
        for (auto& macro : macros)
            macro->refresh();
}
} // namespace jv::ui
