#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace jv::ui
{
/** The knob behind every parameter control. A plain arrow-key step is bracketed like a very short drag, so
    the parameter attachment makes it one gesture and the processor one undo step. */
class ParamSlider : public juce::Slider
{
public:
    ParamSlider();
    ~ParamSlider() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    /** Called after the slider gains keyboard focus (and has asked for its focus ring). */
    std::function<void()> onFocus;
};
} // namespace jv::ui
