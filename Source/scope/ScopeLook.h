#pragma once

#include "EditorLook.h"

namespace jv::ui
{
/** The look of the lab-instrument controls: ink labels and toggles on the grey plate, and rotary sliders
    drawn as instrument knobs. A slider with the property "alu" (whatever its value) is an aluminium knob;
    every other one is a dark knob with a scale of eleven ticks and, while its "effective" property holds
    a number of 0 or more, a green lamp at that value. "compact" and "bipolar" change nothing here. */
class ScopeLook : public Look
{
public:
    ScopeLook();
    ~ScopeLook() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
} // namespace jv::ui
