/*
 * Binds a knob to a macro's value parameter and lets a button choose the slot control that the
 * macro's mapping 0 drives. menu() gives each assignable control the same number its mapping
 * target has, showMenu() hands the picked number to choose(), and choose() edits the mapping or
 * its range before refresh() renews the caption. The constructor does not call refresh(), and
 * neither does a change made elsewhere, so the owner has to call it for the button to follow the
 * mapping.
 */
#include "MacroControl.h"

#include "ControlStyles.h"
#include "JvRack.h"
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
namespace
{
constexpr int controlsPerSlot = 8;   // only the first eight controls of a slot can be targets
// Targets count from 1, since 0 means unmapped, so this number is itself a valid target.
constexpr int maxTarget = jv::rack::numSlots * controlsPerSlot;

// Slots of the types below 7 are not offered in the menu, and the upper bound keeps unknown types
// out of it.
bool isModule (int type) noexcept { return type >= 7 && type < jv::rack::numTypes; }
} // namespace

MacroControl::MacroControl (JovrinProcessor& p, int m) : processor (p), macro (m)
{
    const auto n = juce::String (macro + 1);

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knobTravel (knob);
    // The pages' small knob: the big one's red zone and effective arc belong to the six main knobs.
    knob.getProperties().set ("compact", true);
    knob.setTitle ("Macro " + n);
    knob.onDragStart = [this] { processor.captureUndo(); };
    attachment = attach (processor.getParameterTree(), jv::rack::macroId (macro, "value"), knob);

    describe (targetButton, "Macro " + n + " target", "Assign this macro to a slot control");
    targetButton.onClick = [this] { showMenu(); };

    addAndMakeVisible (knob);
    addAndMakeVisible (targetButton);
}

MacroControl::~MacroControl()
{
    // The attachment refers to the knob, so it has to go first.
    attachment.reset();
}

void MacroControl::resized()
{
    auto area = getLocalBounds();
    // The button takes up to 22 pixels at the bottom and the knob the rest, so on a very low
    // control the knob vanishes first.
    targetButton.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 22)));
    knob.setBounds (area);
}

float MacroControl::value (const juce::String& suffix) const
{
    // An unknown parameter or a non-finite value reads as 0, so reversing a range cannot write a
    // NaN back.
    const auto* raw = processor.getParameterTree().getRawParameterValue (jv::rack::macroId (macro, suffix));
    const auto v = raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
    return std::isfinite (v) ? v : 0.0f;
}

void MacroControl::refresh()
{
    // A target beyond the rack reads as its last control rather than a slot that does not exist.
    const auto c = juce::jmin (processor.mappingTarget (macro, 0), maxTarget);
    juce::String text;
    if (c <= 0)
        text = "M" + juce::String (macro + 1);
    else
    {
        // Target 11 gives s = 10 / 8 = 1 and k = 10 % 8 = 2, the third control of the slot shown
        // as "2".
        const auto s = (c - 1) / controlsPerSlot, k = (c - 1) % controlsPerSlot;
        const auto& info = processor.controlInfo (processor.slotType (s), k);
        text = juce::String (s + 1) + " " + (info.valid ? info.name : "Control " + juce::String (k + 1));
        if (value ("low1") > value ("high1"))
            text += " (rev)";
    }

    if (text != targetButton.getButtonText())
        targetButton.setButtonText (text);
}

juce::PopupMenu MacroControl::menu() const
{
    // This value is not clamped: a target beyond the rack matches no id and ticks nothing.
    const auto current = processor.mappingTarget (macro, 0);
    juce::PopupMenu m;
    bool anyModule = false;
    for (int s = 0; s < jv::rack::numSlots; ++s)
    {
        const auto type = processor.slotType (s);
        if (! isModule (type))
            continue;

        // Switches and choices have no range for a macro to sweep.
        juce::PopupMenu sub;
        for (int k = 0; k < controlsPerSlot; ++k)
        {
            const auto& info = processor.controlInfo (type, k);
            // Starting at 1 keeps clear of 0, which the popup returns when dismissed. Slot index
            // 1, control index 2 gives 8 + 2 + 1 = 11, which refresh() takes apart again.
            const auto id = s * controlsPerSlot + k + 1;
            if (info.valid && ! info.isBoolean && info.choices.isEmpty())
                sub.addItem (id, info.name, true, id == current);
        }
        m.addSubMenu (juce::String (s + 1) + " " + jv::rack::typeName (type), sub);
        anyModule = true;
    }
    // The hint is disabled, and choose() ignores its id as well.
    if (! anyModule)
        m.addItem (hintId, "Load a shared module (Vocal collection) to assign macros", false);
    m.addSeparator();
    m.addItem (reverseId, "Reverse range");
    m.addItem (clearId, "Clear");
    return m;
}

void MacroControl::showMenu()
{
    auto m = menu();
    m.setLookAndFeel (&getLookAndFeel());
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&targetButton),
                     [safe = juce::Component::SafePointer<MacroControl> (this)] (int result)
                     {
                         // The menu answers later, when this control may already have been
                         // deleted.
                         if (safe != nullptr)
                             safe->choose (result);
                     });
}

void MacroControl::choose (int result)
{
    // Dismissal and unknown ids leave before the undo step opens, so they do not touch the
    // history.
    if (result != reverseId && result != clearId && (result < 1 || result > maxTarget))
        return;

    {
        // The step spans every write in this block, so one undo takes back target and range
        // together.
        const JovrinProcessor::OneUndoStep step (processor);
        const auto low = jv::rack::macroId (macro, "low1"), high = jv::rack::macroId (macro, "high1");
        if (result == clearId)
        {
            // Clearing also restores the full upward range, so the next target does not inherit a
            // narrowed or reversed one.
            processor.setMappingTarget (macro, 0, 0);
            processor.set (low, 0.0f);
            processor.set (high, 1.0f);
        }
        else if (result == reverseId)
        {
            // Both ends are read before either is written; otherwise the second write would copy
            // the first. A range of 0.2 to 0.9 becomes 0.9 to 0.2.
            const auto oldLow = value ("low1"), oldHigh = value ("high1");
            processor.set (low, oldHigh);
            processor.set (high, oldLow);
        }
        else
            processor.setMappingTarget (macro, 0, result);
    }
    refresh();
}
} // namespace jv::ui
