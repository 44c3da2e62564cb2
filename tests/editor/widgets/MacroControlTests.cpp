/*
 * Tests a macro control: a knob with a button below it that names the mapped slot control and
 * opens a menu to assign, reverse or clear the mapping. Tests set the mapping and range directly
 * and call refresh() before reading the button, or pass an item id to choose(), which updates the
 * button itself. The menu is inspected as lines of text, so no pop-up has to open. Undo steps are
 * counted around the edits to show that one choice is one step.
 */
#include "EditorLook.h"
#include "JvRack.h"
#include "JvRackParams.h"
#include "MacroControl.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <memory>

using jv::testing::titled;
using jv::ui::MacroControl;

namespace
{
/** Every control a switch or a choice: nothing a macro could sweep. */
class SwitchesOnly : public jv::rack::Unit
{
public:
    SwitchesOnly()
    {
        for (int c = 0; c < 8; ++c)
        {
            auto& d = infos[(size_t) c];
            d.valid = true;
            d.name = "Switch " + juce::String (c + 1);
            // Even indices become switches and odd ones two-way choices, so all eight controls are
            // valid and named, yet none has a continuous range.
            d.isBoolean = c % 2 == 0;
            if (! d.isBoolean)
                d.choices = { "A", "B" };
        }
    }
    void prepareUnit (double, int, int) override {}
    void resetUnit() override {}
    int unitLatency() const override { return 0; }
    void process (juce::AudioBuffer<float>&, juce::MidiBuffer&, const brannoc::host::TransportSnapshot&) override {}
    const jv::rack::ControlInfo& info (int c) const override
    {
        // An index outside 0 to 7 gets the shared empty description instead of reading past the
        // array.
        return c >= 0 && c < 8 ? infos[(size_t) c] : jv::rack::noControl();
    }

private:
    std::array<jv::rack::ControlInfo, 8> infos;
};

class Macro : public jv::testing::EditRig
{
protected:
    // Declared before the control that uses it: members are destroyed in reverse order, so the
    // look outlives the macro.
    jv::ui::Look look;
    MacroControl macro { p, 0 };

    Macro()
    {
        macro.setLookAndFeel (&look);
        macro.setBounds (0, 0, 139, 120);
        macro.refresh();
    }

    juce::Button& button() { return titled<juce::Button> (macro, "Macro 1 target"); }
    juce::String text() { return button().getButtonText(); }
    // The ends are written as given, without sorting: low above high is how a reversed range is
    // stored.
    void range (float low, float high)
    {
        move (jv::rack::macroId (0, "low1"), low);
        move (jv::rack::macroId (0, "high1"), high);
    }
    float low() { return value (jv::rack::macroId (0, "low1")); }
    float high() { return value (jv::rack::macroId (0, "high1")); }

    /** One line per item: id, text, and whether it is enabled and ticked; sub-menus by their items. */
    static juce::StringArray lines (const juce::PopupMenu& menu, const juce::String& indent = {})
    {
        juce::StringArray out;
        for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        {
            const auto& item = i.getItem();
            if (item.isSeparator)
                out.add (indent + "---");
            else if (item.subMenu != nullptr)
            {
                // The heading is written even when the sub-menu holds no items, so a slot with
                // nothing to offer still shows up in the expected lists.
                out.add (indent + item.text + ":");
                out.addArray (lines (*item.subMenu, indent + "  "));
            }
            else
                out.add (indent + juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (disabled)")
                         + (item.isTicked ? " (ticked)" : ""));
        }
        return out;
    }
};
} // namespace

TEST_F (Macro, ButtonNamesTheControlTheFirstMappingDrives)
{
    EXPECT_EQ (text(), "M1");
    MacroControl fifth (p, 4);
    fifth.refresh();
    EXPECT_EQ (titled<juce::Button> (fifth, "Macro 5 target").getButtonText(), "M5");

    p.selectModule (6, 11);
    // A target is slot * 8 + control + 1, counting both from zero, and 0 means unmapped. Here slot
    // index 6 and control index 2 give 51, shown as "7 Knee" because the button counts slots from
    // one.
    p.setMappingTarget (0, 0, 6 * 8 + 2 + 1);
    macro.refresh();
    EXPECT_EQ (text(), "7 Knee");
    range (0.9f, 0.2f);
    macro.refresh();
    EXPECT_EQ (text(), "7 Knee (rev)");

    // Slot 5 holds a stage, then nothing: its control has no name.
    range (0.0f, 1.0f);
    // 36 is 4 * 8 + 3 + 1: the fourth control of slot 5. With no name to show, the button falls
    // back to the control's number.
    p.setMappingTarget (0, 0, 36);
    macro.refresh();
    EXPECT_EQ (text(), "5 Control 4");
    param (jv::rack::slotId (4, "type")).setValueNotifyingHost (0.0f);
    macro.refresh();
    EXPECT_EQ (text(), "5 Control 4");
}

TEST_F (Macro, WithoutASharedModuleTheMenuHoldsOnlyTheHintReverseAndClear)
{
    EXPECT_EQ (lines (macro.menu()), (juce::StringArray { "-3 Load a shared module (Vocal collection) to assign macros (disabled)",
                                                           "---", "-1 Reverse range", "-2 Clear" }));
}

TEST_F (Macro, MenuOffersEachModuleSlotsSweepableControlsAmongItsFirstEight)
{
    // Type 16 is replaced by the unit made only of switches, and other types still come from the
    // real factory. It has to be installed before selectModule, so that slot 1 is built from it.
    p.setUnitFactory ([] (int type, jv::rack::StageContext& ctx) -> std::unique_ptr<jv::rack::Unit>
    {
        if (type == 16)
            return std::make_unique<SwitchesOnly>();
        return jv::rack::makeUnit (type, ctx);
    });
    p.selectModule (6, 11);
    p.selectModule (7, 7);
    p.selectModule (0, 16);
    p.setMappingTarget (0, 0, 6 * 8 + 2 + 1);
    // Item ids are the target numbers themselves, so slot 7 starts at 6 * 8 + 1 = 49 and slot 8 at
    // 57. Controls that cannot be swept leave gaps and do not shift later ids: 54 is missing and
    // Makeup stays 55. Slot 1 keeps its heading with nothing below it.
    EXPECT_EQ (lines (macro.menu()), (juce::StringArray {
        "1 Halvet FX:",
        "7 Comp:",
        "  49 Threshold", "  50 Ratio", "  51 Knee (ticked)", "  52 Attack", "  53 Release", "  55 Makeup",
        "8 Clean:",
        "  57 Amount", "  58 Sensitivity", "  59 Output",
        "---", "-1 Reverse range", "-2 Clear" }));
}

TEST_F (Macro, ClearUnmapsAndRestoresTheFullRangeAsOneStep)
{
    p.selectModule (6, 11);
    p.setMappingTarget (0, 0, 51);
    range (0.8f, 0.1f);
    const auto steps = undoSteps();

    // Clearing writes three parameters: the target and both ends of the range. They must share one
    // undo step, or the single undo below would bring back only part of the mapping.
    macro.choose (MacroControl::clearId);
    EXPECT_EQ (p.mappingTarget (0, 0), 0);
    EXPECT_FLOAT_EQ (low(), 0.0f);
    EXPECT_FLOAT_EQ (high(), 1.0f);
    EXPECT_EQ (text(), "M1");
    EXPECT_EQ (undoSteps(), steps + 1);

    p.undo();
    EXPECT_EQ (p.mappingTarget (0, 0), 51);
    EXPECT_FLOAT_EQ (low(), 0.8f);
    EXPECT_FLOAT_EQ (high(), 0.1f);
}

TEST_F (Macro, ReverseSwapsTheEndsAndReversingAgainRestoresThem)
{
    p.selectModule (6, 11);
    p.setMappingTarget (0, 0, 49);
    range (0.2f, 0.9f);
    const auto steps = undoSteps();

    // Reversing exchanges the two stored ends and leaves the target alone, so 0.2 to 0.9 becomes
    // 0.9 to 0.2 and a second reverse is an exact return. Each reverse counts as a step of its
    // own.
    macro.choose (MacroControl::reverseId);
    EXPECT_FLOAT_EQ (low(), 0.9f);
    EXPECT_FLOAT_EQ (high(), 0.2f);
    EXPECT_EQ (p.mappingTarget (0, 0), 49);
    EXPECT_EQ (text(), "7 Threshold (rev)");
    EXPECT_EQ (undoSteps(), steps + 1);

    macro.choose (MacroControl::reverseId);
    EXPECT_FLOAT_EQ (low(), 0.2f);
    EXPECT_FLOAT_EQ (high(), 0.9f);
    EXPECT_EQ (text(), "7 Threshold");
    EXPECT_EQ (undoSteps(), steps + 2);
}

TEST_F (Macro, ChoosingATargetMapsItAndKeepsTheRange)
{
    p.selectModule (7, 7);
    range (0.3f, 0.6f);
    const auto steps = undoSteps();
    // 58 is 7 * 8 + 1 + 1, the second control of slot 8. Choosing a target must not reset the
    // range set before it, unlike clearing.
    macro.choose (58);
    EXPECT_EQ (p.mappingTarget (0, 0), 58);
    EXPECT_EQ (text(), "8 Sensitivity");
    EXPECT_EQ (undoSteps(), steps + 1);

    macro.choose (58);
    EXPECT_EQ (p.mappingTarget (0, 0), 58);
    EXPECT_FLOAT_EQ (low(), 0.3f);
    EXPECT_FLOAT_EQ (high(), 0.6f);

    // A JUCE pop-up menu reports 0 when it closes without a choice. That is also the number for
    // "unmapped", so choose() must not treat it as a target.
    macro.choose (0);
    EXPECT_EQ (p.mappingTarget (0, 0), 58) << "a dismissed menu changes nothing";
}

TEST_F (Macro, AKnobStepIsOneUndoStepOnTheMacrosValue)
{
    auto& knob = titled<juce::Slider> (macro, "Macro 1");
    EXPECT_EQ (knob.getDescription(), "");
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    const auto steps = undoSteps();
    knob.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_GT (value (jv::rack::macroId (0, "value")), 0.0f);
    EXPECT_EQ (undoSteps(), steps + 1);
}

TEST_F (Macro, LayoutPutsTheButtonUnderTheKnob)
{
    EXPECT_EQ (button().getBounds(), juce::Rectangle<int> (0, 98, 139, 22));
    EXPECT_EQ (titled<juce::Slider> (macro, "Macro 1").getBounds(), juce::Rectangle<int> (0, 0, 139, 98));
    // The button takes its 22 px from the bottom first. With only 10 px of height it gets all 10
    // and the knob is left with none.
    macro.setSize (40, 10);
    EXPECT_EQ (button().getBounds(), juce::Rectangle<int> (0, 0, 40, 10));
    EXPECT_EQ (button().getDescription(), "Assign this macro to a slot control");
    EXPECT_EQ (button().getTooltip(), "Assign this macro to a slot control");
}

TEST_F (Macro, OutOfRangeTargetsShowClampedOrEmptyAndBadResultsDoNothing)
{
    auto& target = param (jv::rack::macroId (0, "target1"));
    auto* raw = p.getParameterTree().getRawParameterValue (jv::rack::macroId (0, "target1"));
    struct Case { float value; const char* shown; };
    // Valid targets run from 0 to 64, and 64 is 7 * 8 + 7 + 1, hence "8 Control 8" for anything
    // larger. Anything below zero reads as unmapped.
    for (auto c : { Case { -1.0f, "M1" }, Case { 65.0f, "8 Control 8" }, Case { 1000.0f, "8 Control 8" } })
    {
        target.setValueNotifyingHost (c.value / 64.0f);
        macro.refresh();
        EXPECT_EQ (text(), c.shown) << "host " << c.value;
        // The host route above goes through the parameter's own range. Writing the raw atomic
        // skips it, so here the control itself has to bound what it reads. Building the menu
        // afterwards checks that a bad target does not break that path either.
        raw->store (c.value);
        macro.refresh();
        EXPECT_EQ (text(), c.shown) << "raw " << c.value;
        macro.menu();
    }

    target.setValueNotifyingHost (0.0f);
    const auto steps = undoSteps();
    // -3 is the disabled hint, -7 matches no item, and 65 is the first number past the last
    // target. All must be dropped before an undo step is recorded, as the unchanged count shows.
    for (int bad : { -3, -7, 65, 1000 })
        macro.choose (bad);
    EXPECT_EQ (p.mappingTarget (0, 0), 0);
    EXPECT_EQ (undoSteps(), steps);
}
