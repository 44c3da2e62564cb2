/*
 * Shows one rack slot and passes each edit to the processor instead of keeping its own copy of the
 * result. The widgets catch up in refresh(), which reads the type and bypass back and sets them
 * without notification, so an update cannot trigger another edit. The type box stays empty until
 * the first refresh(). That method and typeChosen() share one mapping: item 0 is the empty slot
 * and item i is listedTypes[i - 1].
 */
#include "SlotStrip.h"

#include "EditorPalette.h"
#include "JvRack.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

namespace jv::ui
{
namespace
{
// Only these types have a controls pop-up; the empty slot and stages 1..6 do not.
bool isModule (int type) noexcept { return type >= 7 && type < jv::rack::numTypes; }

// Bypass dims the bar for stages only; a module or an empty slot keeps the same colour either way.
juce::Colour statusColour (int type, bool bypassed)
{
    if (type >= 1 && type <= 6)
        return withAlphaByte (accent, bypassed ? 76 : 230);
    return withAlphaByte (quietText, isModule (type) ? 178 : 51);
}
} // namespace

SlotStrip::SlotStrip (JovrinProcessor& p, int s) : processor (p), slot (s)
{
    const auto n = juce::String (slot + 1);
    describe (typeBox, "Slot " + n + " module", "Module in slot " + n);
    describe (onToggle, "Slot " + n + " on", "Untick to bypass this slot (latency stays the same)");
    describe (leftButton, "Move slot " + n + " left", "Move left");
    describe (rightButton, "Move slot " + n + " right", "Move right");
    describe (editButton, "Edit slot " + n, "Show this module's controls");

    typeBox.onChange = [this] { typeChosen(); };
    // The button flips its state before onClick runs, so this reads the new state; it is inverted
    // because a tick means on while the processor stores bypass.
    onToggle.onClick = [this] { processor.setSlotBypassed (slot, ! onToggle.getToggleState()); };
    leftButton.onClick = [this] { processor.moveModule (slot, -1); };
    rightButton.onClick = [this] { processor.moveModule (slot, +1); };
    editButton.onClick = [this] { openControls(); };

    for (auto* c : std::initializer_list<juce::Component*> { &typeBox, &onToggle, &leftButton, &rightButton, &editButton })
        addAndMakeVisible (c);
}

SlotStrip::~SlotStrip()
{
    closeControls();
}

void SlotStrip::refresh (int collection)
{
    const auto t = processor.slotType (slot);
    const auto bypassed = processor.slotBypassed (slot);

    // Both shown values start at -1, so the first call with a real slot type always builds the
    // list.
    if (collection != shownCollection || t != shownType)
    {
        if (t != shownType)
        {
            // The open pop-up's rows were built for the old type.
            closeControls();
            // Only the 3 pixel bar depends on the type or bypass in paint(), so the rest need not
            // be redrawn.
            repaint (getLocalBounds().removeFromTop (3));
        }
        shownCollection = collection;
        shownType = t;

        // The listing starts with the empty slot, which the box shows as its own first item.
        const auto listing = jv::rack::collectionListing (collection, t);
        listedTypes.clearQuick();
        for (size_t i = 1; i < listing.size(); ++i)
            listedTypes.add (listing[i]);

        typeBox.clear (juce::dontSendNotification);
        // ComboBox reserves id 0 for no selection, so ids start at 1 here and listed types follow
        // from 2.
        typeBox.addItem (jv::rack::typeName (0), 1);
        for (int i = 0; i < listedTypes.size(); ++i)
            typeBox.addItem (jv::rack::typeName (listedTypes[i]), i + 2);
        // With listedTypes 7, 8, 9 and t = 8, indexOf gives 1 and item 2 is selected. A type
        // missing from the list gives -1 + 1 = 0, the empty item.
        typeBox.setSelectedItemIndex (t == 0 ? 0 : 1 + listedTypes.indexOf (t), juce::dontSendNotification);
        editButton.setEnabled (isModule (t));
    }

    if (bypassed != paintedBypass)
    {
        paintedBypass = bypassed;
        repaint (getLocalBounds().removeFromTop (3));
    }
    onToggle.setToggleState (! bypassed, juce::dontSendNotification);
    leftButton.setEnabled (slot > 0);
    rightButton.setEnabled (slot < jv::rack::numSlots - 1);
}

void SlotStrip::typeChosen()
{
    // No selection (-1) and the first item both fall through to type 0; item 3 picks
    // listedTypes[2].
    const auto i = typeBox.getSelectedItemIndex();
    // The processor ignores the type the slot already holds, so picking it again records nothing.
    processor.selectModule (slot, i >= 1 && i <= listedTypes.size() ? listedTypes[i - 1] : 0);
}

void SlotStrip::openControls()
{
    // Asks the processor rather than shownType, which is only as recent as the last refresh().
    if (! isModule (processor.slotType (slot)))
        return;
    closeControls();

    // The box refers to its content without owning it, so the controls must exist first and
    // outlive it.
    controls = std::make_unique<SlotControls> (processor, slot);
    callout = std::make_unique<juce::CallOutBox> (*controls, getScreenBounds(), nullptr);
    // On the desktop the box has no parent to take the editor's look from.
    callout->setLookAndFeel (&getLookAndFeel());
    callout->setVisible (true);
    // The box is not told to delete itself when dismissed, so this strip keeps ownership and frees
    // it in closeControls().
    callout->enterModalState (true);
}

void SlotStrip::closeControls()
{
    // Passing false asks whether the box is modal at all, not just frontmost, so it leaves the
    // modal stack even under another modal component.
    if (callout != nullptr && callout->isCurrentlyModal (false))
        callout->exitModalState (0);
    callout.reset();
    controls.reset();
}

void SlotStrip::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.setColour (panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    g.setColour (statusColour (processor.slotType (slot), processor.slotBypassed (slot)));
    g.fillRect (6, 0, juce::jmax (0, w - 12), juce::jmin (3, h));

    g.setColour (quietText);
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.drawText (juce::String (slot + 1), 6, 4, juce::jmax (0, w - 12), juce::jmin (14, juce::jmax (0, h - 8)),
                juce::Justification::topLeft, true);
}

void SlotStrip::resized()
{
    // The rows take 12 + 24 + 4 + 22 = 62 pixels, so with the margins the strip needs a height of
    // 74. The toggle gets the width left over by the other buttons: 58 of a 150 pixel strip.
    auto area = getLocalBounds().reduced (6);
    area.removeFromTop (12);
    typeBox.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    auto buttons = area.removeFromTop (22);
    leftButton.setBounds (buttons.removeFromLeft (22));
    rightButton.setBounds (buttons.removeFromRight (22));
    editButton.setBounds (buttons.removeFromRight (36).reduced (2, 0));
    onToggle.setBounds (buttons);
}
} // namespace jv::ui
