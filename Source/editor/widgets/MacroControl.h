#pragma once

#include "ParamSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class JovrinProcessor;

namespace jv::ui
{
/** One rack macro: its knob, and a button naming the slot control its first mapping drives, which opens
    the mapping menu. Each menu action is one undo step. */
class MacroControl : public juce::Component
{
public:
    MacroControl (JovrinProcessor& processor, int macro);
    ~MacroControl() override;

    void resized() override;

    /** Shows the mapping on the button: "M" and the macro's number when unmapped, else the slot's number and
        the control's name (or "Control" and its number), with " (rev)" when the range runs downwards. */
    void refresh();
    void showMenu();

    /** The mapping menu: per slot holding a shared module, its continuous controls among the first eight. */
    juce::PopupMenu menu() const;
    /** A menu result: 0 dismissed, -1 reverse the range, -2 clear, 1..64 map to that slot control. */
    void choose (int result);

    static constexpr int reverseId = -1;
    static constexpr int clearId = -2;
    static constexpr int hintId = -3;

private:
    float value (const juce::String& suffix) const;

    JovrinProcessor& processor;
    const int macro;
    ParamSlider knob;
    juce::TextButton targetButton;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
};
} // namespace jv::ui
