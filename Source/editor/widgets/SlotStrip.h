#pragma once

#include "SlotControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class JovrinProcessor;

namespace jv::ui
{
/** One rack slot: its number and a status bar, the unit types of a collection to choose from, on or
    bypassed, moves to the neighbouring slots and the pop-up with a shared module's controls. Every edit is
    one of the processor's rack operations, so each is one undo step. */
class SlotStrip : public juce::Component
{
public:
    SlotStrip (JovrinProcessor& processor, int slot);
    ~SlotStrip() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Brings the strip in line with the processor. The type list is rebuilt only when the collection
        (0 every type, 1 the stages, 2 the shared modules) or the slot's type changed since the last call;
        a changed type also closes the pop-up. */
    void refresh (int collection);

private:
    void typeChosen();
    void openControls();
    void closeControls();

    JovrinProcessor& processor;
    const int slot;
    int shownCollection = -1;
    int shownType = -1;
    bool paintedBypass = false;

    juce::ComboBox typeBox;
    juce::ToggleButton onToggle { "On" };
    juce::TextButton leftButton { "<" };
    juce::TextButton rightButton { ">" };
    juce::TextButton editButton { "Edit" };
    juce::Array<int> listedTypes;

    // The box is declared after the controls it shows, so it goes first.
    std::unique_ptr<SlotControls> controls;
    std::unique_ptr<juce::CallOutBox> callout;
};
} // namespace jv::ui
