#pragma once

#include "EditorPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace jv::ui
{
/** The editor's dark, green-accented look. Knobs read the slider properties "compact" (small knob),
    "bipolar" (small knob's arc from mid travel) and "effective" (big knob's outer arc: the value the engine
    really uses). Disabled controls, or controls in a disabled parent, draw at 0.35 opacity. */
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool buttonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** 0.35 when the component or any parent is disabled, else 1. */
    static float enableFactor (const juce::Component& c) noexcept;

    /** The keyboard-focus outline, drawn when c holds the focus (or, with includeChildren, something
        inside it does). */
    static void drawFocusRing (juce::Graphics&, juce::Component& c, float cornerRadius, bool includeChildren = false);

private:
    void drawCompactKnob (juce::Graphics&, juce::Rectangle<float> bounds, float pos, float start, float end, juce::Slider&);
    void drawBigKnob (juce::Graphics&, juce::Rectangle<float> bounds, float pos, float start, float end, juce::Slider&);
};
} // namespace jv::ui
