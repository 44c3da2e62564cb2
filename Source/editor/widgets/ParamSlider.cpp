/*
 * Gives a plain arrow-key step the start and end of a mouse drag, and repaints when keyboard focus
 * comes or goes.
 */
#include "ParamSlider.h"

namespace jv::ui
{
ParamSlider::ParamSlider()
{
    setWantsKeyboardFocus (true);
}

ParamSlider::~ParamSlider() = default;

bool ParamSlider::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const bool arrow = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey
                       || code == juce::KeyPress::upKey || code == juce::KeyPress::downKey;
    if (arrow && ! key.getModifiers().isAnyModifierKeyDown() && isEnabled())
    {
        // The guard is a local, so it outlives the base call in the return statement: the drag
        // ends only after the step is handled.
        const ScopedDragNotification drag (*this);
        return juce::Slider::keyPressed (key);
    }
    return juce::Slider::keyPressed (key);
}

void ParamSlider::focusGained (FocusChangeType)
{
    repaint();
    if (onFocus)
        onFocus();
}

void ParamSlider::focusLost (FocusChangeType)
{
    repaint();
}
} // namespace jv::ui
