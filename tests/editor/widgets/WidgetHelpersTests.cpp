/*
 * Tests two helpers that prepare components: describe, which sets title, description and tooltip,
 * and showUnit, which puts a parameter's unit after a slider's value text. Both are called
 * repeatedly on the same component, because a repeat must not overwrite a tooltip or double a
 * unit.
 */
#include "WidgetHelpers.h"
#include "support/JuceTest.h"

using jv::ui::describe;
using jv::ui::showUnit;

TEST (Describe, TitleAlwaysDescriptionWhenGivenTooltipOnlyOnce)
{
    // Comes first so that JUCE is initialised before the components are made and shut down after
    // they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TextButton button;
    struct Step { const char* title; const char* description; const char* wantDescription; const char* wantTooltip; };
    // The steps share one button, so each starts from what the last one left. An empty description
    // keeps the old one, an empty title clears the title, and the tooltip stays as first set even
    // when the description changes.
    for (auto s : { Step { "Undo", "Step back", "Step back", "Step back" }, Step { "Undo 2", "", "Step back", "Step back" },
                    Step { "", "Go back one step", "Go back one step", "Step back" } })
    {
        describe (button, s.title, s.description);
        EXPECT_EQ (button.getTitle(), s.title);
        EXPECT_EQ (button.getDescription(), s.wantDescription) << s.title;
        EXPECT_EQ (button.getTooltip(), s.wantTooltip) << s.title;
    }

    juce::TextButton tipped;
    tipped.setTooltip ("Set by its owner");
    describe (tipped, "Redo", "Step forward");
    EXPECT_EQ (tipped.getTooltip(), "Set by its owner");
    EXPECT_EQ (tipped.getDescription(), "Step forward");

    // A bare Component has no tooltip, so describe must still set the other two texts.
    juce::Component plain;
    describe (plain, "Level meter", "Output peak");
    EXPECT_EQ (plain.getTitle(), "Level meter");
    EXPECT_EQ (plain.getDescription(), "Output peak");
}

namespace
{
struct UnitCase
{
    const char* label;
    const char* parameterText;   // what the parameter writes for every value; empty: the slider's own text
    const char* shown;
};

juce::String textWith (const UnitCase& c, int times)
{
    auto attributes = juce::AudioParameterFloatAttributes().withLabel (c.label);
    if (*c.parameterText != 0)
        attributes = attributes.withStringFromValueFunction ([t = juce::String (c.parameterText)] (float, int) { return t; });
    juce::AudioParameterFloat param ({ "p", 1 }, "P", { -1.0f, 1.0f }, 0.7f, attributes);
    juce::Slider slider;
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 16);
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    // The attachment makes the slider take its text from the parameter. Without it the slider
    // formats 0.7 itself, which covers the case where showUnit has only the slider's own text to
    // extend.
    if (*c.parameterText != 0)
        attachment = std::make_unique<juce::SliderParameterAttachment> (param, slider);
    else
        slider.setValue (0.7);
    // A second call must find the unit already there and leave the text alone, not produce "0.7 ms
    // ms".
    for (int i = 0; i < times; ++i)
        showUnit (slider, param);
    return slider.getTextFromValue (slider.getValue());
}
} // namespace

TEST (ShowUnit, ValueTextEndsInOneUnit)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The unit is trimmed and matched without regard to case: "DB" adds nothing to "-6.0 dB", and
    // " % " leaves "50%" as it is but turns "50" into "50 %". A blank label adds neither a unit
    // nor a trailing space.
    for (const auto& c : { UnitCase { "dB", "-6.0", "-6.0 dB" }, UnitCase { "dB", "-6.0 dB", "-6.0 dB" },
                           UnitCase { "DB", "-6.0 dB", "-6.0 dB" }, UnitCase { " % ", "50%", "50%" },
                           UnitCase { " % ", "50", "50 %" }, UnitCase { "", "12", "12" }, UnitCase { "   ", "12", "12" },
                           UnitCase { "ms", "", "0.7 ms" } })
        for (int times : { 1, 2 })
            EXPECT_EQ (textWith (c, times), c.shown) << "'" << c.label << "' on '" << c.parameterText << "' x" << times;
}
