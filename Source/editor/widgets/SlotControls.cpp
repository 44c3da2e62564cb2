/*
 * Builds one row for each valid control of the type the slot held at construction, then polls the
 * processor on a timer. Sliders write through their parameter attachments, while the value texts
 * come back from the applied controls, so a text can differ from where its slider stands. The type
 * is fixed for the component's life: the first tick that finds another one stops the timer for
 * good.
 */
#include "SlotControls.h"

#include "EditorPalette.h"
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
SlotControls::SlotControls (JovrinProcessor& p, int s) : processor (p), slot (s), type (p.slotType (s))
{
    setTitle ("Slot " + juce::String (slot + 1) + " controls");

    for (int c = 0; c < jv::rack::numControls; ++c)
    {
        const auto& info = processor.controlInfo (type, c);
        if (! info.valid)
            continue;

        auto row = std::make_unique<Row>();
        // Invalid controls are skipped, so a row's position is not its control number: with only
        // controls 0 and 2 valid, row 1 holds control 2.
        row->control = c;
        row->name.setText (info.name, juce::dontSendNotification);
        row->name.setColour (juce::Label::textColourId, quietText);
        row->slider.setSliderStyle (juce::Slider::LinearHorizontal);
        row->slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        row->slider.setTitle (info.name);
        addAndMakeVisible (row->name);
        addAndMakeVisible (row->slider);
        addAndMakeVisible (row->value);
        row->attachment = attach (processor.getParameterTree(), jv::rack::controlId (slot, c), row->slider);
        row->slider.onDragStart = [this] { processor.captureUndo(); };
        rows.push_back (std::move (row));
    }

    // Five rows give 26 * 5 + 8 = 138; the 8 covers the 4 pixels resized() trims at top and
    // bottom.
    setSize (width, rows.size() <= 1 ? 40 : rowHeight * (int) rows.size() + 8);
    startTimer (66);
    // Fills the texts at once instead of leaving them blank until the first tick.
    timerCallback();
}

SlotControls::~SlotControls()
{
    stopTimer();
    rows.clear();
}

void SlotControls::resized()
{
    auto area = getLocalBounds().reduced (6, 4);
    for (auto& row : rows)
    {
        auto r = area.removeFromTop (rowHeight);
        // At the width of 380, the 6 pixel margins leave 368: 130 for the name, 80 for the value
        // and 158 for the slider.
        row->name.setBounds (r.removeFromLeft (130));
        row->value.setBounds (r.removeFromRight (80));
        row->slider.setBounds (r);
    }
}

void SlotControls::timerCallback()
{
    if (processor.slotType (slot) != type)
    {
        stopTimer();
        for (auto& row : rows)
        {
            row->slider.setEnabled (false);
            row->value.setText ({}, juce::dontSendNotification);
        }
        return;
    }

    // Read without a lock: a torn or one-frame-old value only changes the text for one tick.
    const auto& live = processor.appliedControls (slot);
    for (auto& row : rows)
        row->value.setText (valueText (processor.controlInfo (type, row->control), live[(size_t) row->control]),
                            juce::dontSendNotification);
}

juce::String SlotControls::valueText (const jv::rack::ControlInfo& info, float v)
{
    // NaN fails every comparison and would pass through jlimit, so anything not finite reads as 0
    // before it can reach the integer casts below.
    v = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
    const auto x = info.range.convertFrom0to1 (v);

    if (! info.choices.isEmpty())
    {
        // Halves go to even, so a value stored between two choices reads the same in every build.
        const auto index = juce::jlimit (0, info.choices.size() - 1, (int) std::nearbyint (x));
        return info.choices[index];
    }
    if (info.isBoolean)
        return x >= 0.5f ? "On" : "Off";
    if (info.label != "%")
    {
        const auto interval = info.range.interval;
        // The range's step sets the precision: whole numbers from 1 up, one decimal from 0.1,
        // otherwise two, which includes a continuous range with interval 0.
        const auto number = interval >= 1.0f ? juce::String ((int) std::nearbyint (x))
                                             : juce::String (x, interval >= 0.1f ? 1 : 2);
        return info.label.isEmpty() ? number : number + " " + info.label;
    }
    // With a displayScale of 100, an x of 0.5 reads "50.0%".
    return juce::String (info.displayScale * x, 1) + "%";
}
} // namespace jv::ui
