#pragma once

#include "ParamSlider.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace jv::ui
{
/** The four shaping knobs of one macro knob, each bound to its detail trim: the middle of travel is the
    preset's own value, so the knobs are bipolar and a double-click returns them there. */
class DetailStrip : public juce::Component
{
public:
    DetailStrip (JovrinProcessor& p, int knob);
    ~DetailStrip() override;

    void resized() override;

    /** (value - 0.5) x 200, ties to even: "0", "+50", "-60". */
    static juce::String detailText (double value);

    std::array<juce::Label, detailsPerKnob> names, values;
    std::array<ParamSlider, detailsPerKnob> knobs;

private:
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, detailsPerKnob> attachments;
};
} // namespace jv::ui
