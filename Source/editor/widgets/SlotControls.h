#pragma once

#include "JvRack.h"
#include "ParamSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class JovrinProcessor;

namespace jv::ui
{
/** The pop-up of a slot's shared module: a row per valid control with its name, a slider bound to the slot's
    control parameter and the value the audio thread last used, refreshed every 66 ms. Once the slot holds
    another type the rows go blank and inert until the strip closes the pop-up. */
class SlotControls : public juce::Component, public juce::Timer
{
public:
    static constexpr int width = 380;
    static constexpr int rowHeight = 26;

    SlotControls (JovrinProcessor& processor, int slot);
    ~SlotControls() override;

    void resized() override;
    void timerCallback() override;

    /** What a control at normalised value v (clamped to 0..1) reads as. */
    static juce::String valueText (const jv::rack::ControlInfo& info, float v);

private:
    struct Row
    {
        juce::Label name, value;
        ParamSlider slider;
        int control = 0;
        std::unique_ptr<juce::SliderParameterAttachment> attachment;
    };

    JovrinProcessor& processor;
    const int slot;
    const int type;
    std::vector<std::unique_ptr<Row>> rows;
};
} // namespace jv::ui
