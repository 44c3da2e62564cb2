/*
 * Drives a rotary ParamSlider bound to the "expression" parameter by calling its key and focus
 * handlers directly, with no window and no real keyboard focus. A key press travels from the knob
 * through the attachment to the parameter, where a GestureLog counts the begin and end calls and
 * the rig counts undo steps.
 */
#include "ParamSlider.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

using jv::testing::GestureLog;

namespace
{
class ArrowKeys : public jv::testing::EditRig
{
protected:
    // Declaration order matters: members are destroyed in reverse, so the attachment lets go of
    // the knob before the knob dies, and the parent outlives its child.
    juce::Component parent;
    jv::ui::ParamSlider knob;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    ArrowKeys()
    {
        parent.addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        attachment = std::make_unique<juce::SliderParameterAttachment> (param ("expression"), knob);
    }
};
} // namespace

TEST_F (ArrowKeys, EachPlainArrowPressIsOneGestureAndOneUndoStep)
{
    GestureLog log (param ("expression"));
    const auto steps = undoSteps();
    const auto before = value ("expression");

    // Three presses raise the value and two lower it, so the run ends one step above its start. A
    // balanced run would end where it began and prove nothing about direction.
    for (auto code : { juce::KeyPress::rightKey, juce::KeyPress::upKey, juce::KeyPress::leftKey, juce::KeyPress::downKey,
                       juce::KeyPress::rightKey })
        EXPECT_TRUE (knob.keyPressed (juce::KeyPress (code)));

    EXPECT_EQ (log.starts, 5);
    EXPECT_EQ (log.ends, 5);
    EXPECT_EQ (undoSteps(), steps + 5);
    EXPECT_GT (value ("expression"), before);
}

TEST_F (ArrowKeys, ModifiedOtherOrDisabledKeysBracketNothing)
{
    struct Case { const char* what; juce::KeyPress key; bool disableKnob, disableParent; };
    const auto right = juce::KeyPress::rightKey;
    for (const auto& c : { Case { "shift", juce::KeyPress (right, juce::ModifierKeys::shiftModifier, 0), false, false },
                           Case { "ctrl", juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::ctrlModifier, 0), false, false },
                           Case { "alt", juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::altModifier, 0), false, false },
                           Case { "letter", juce::KeyPress ('a'), false, false },
                           Case { "page up", juce::KeyPress (juce::KeyPress::pageUpKey), false, false },
                           Case { "disabled knob", juce::KeyPress (right), true, false },
                           Case { "disabled parent", juce::KeyPress (right), false, true } })
    {
        // Both flags are written on each pass, so a disabled state from one case cannot leak into
        // the next. Disabling the parent counts too, because a JUCE component reports itself
        // enabled only when its parents are.
        knob.setEnabled (! c.disableKnob);
        parent.setEnabled (! c.disableParent);
        GestureLog log (param ("expression"));
        knob.keyPressed (c.key);
        EXPECT_EQ (log.starts, 0) << c.what;
        EXPECT_EQ (log.ends, 0) << c.what;
    }
}

TEST_F (ArrowKeys, FocusCallsTheOwnerAfterAskingForItsRing)
{
    int called = 0;
    knob.onFocus = [&] { ++called; };
    knob.focusGained (juce::Component::focusChangedByTabKey);
    knob.focusLost (juce::Component::focusChangedByTabKey);
    EXPECT_EQ (called, 1);
    EXPECT_TRUE (knob.getWantsKeyboardFocus());
}
