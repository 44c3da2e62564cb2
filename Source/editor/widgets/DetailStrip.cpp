/*
 * Builds four rotary sliders for one knob, each with a name caption above a value readout, and
 * ties each slider to its parameter through an attachment. A drag captures an undo state as it
 * starts, and every value change the slider reports rewrites its readout. resized() shares the
 * area out as one row or as two rows of two.
 */
#include "DetailStrip.h"

#include "ControlStyles.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
DetailStrip::DetailStrip (JovrinProcessor& p, int knob)
{
    // The clamped index keeps both name tables in bounds, so a knob out of range takes the nearest
    // one.
    knob = juce::jlimit (0, numKnobs - 1, knob);
    const juce::String knobName (knobNames[(size_t) knob]);
    setTitle (knobName + " sound shaping");

    for (int d = 0; d < detailsPerKnob; ++d)
    {
        // The names lie knob after knob: with four per knob, detail 1 of knob 2 is entry 9.
        const juce::String name (detailNames[(size_t) (knob * detailsPerKnob + d)]);
        auto& nameLabel = names[(size_t) d];
        auto& valueLabel = values[(size_t) d];
        auto& slider = knobs[(size_t) d];

        styleCaption (nameLabel, name, 11.0f);
        nameLabel.setJustificationType (juce::Justification::centred);
        nameLabel.setMinimumHorizontalScale (0.7f);
        addAndMakeVisible (nameLabel);

        styleCaption (valueLabel, {}, 10.0f);
        valueLabel.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (valueLabel);

        compactRotary (slider);
        slider.setPopupDisplayEnabled (false, false, nullptr);
        slider.getProperties().set ("bipolar", true);
        knobTravel (slider);
        slider.setDoubleClickReturnValue (true, 0.5);
        describe (slider, knobName + " " + name,
                  knobName + " > " + name + ": middle is the preset's own value (double-click to return there)");
        addAndMakeVisible (slider);

        slider.onDragStart = [&p] { p.captureUndo(); };
        // Both references point into this strip's own arrays, whose elements never move.
        slider.onValueChange = [&slider, &valueLabel] { valueLabel.setText (detailText (slider.getValue()), juce::dontSendNotification); };
        attachments[(size_t) d] = attach (p.getParameterTree(), detailId (knob, d), slider);
        // A slider already standing at the parameter's value reports no change, so the readout is
        // filled once by hand.
        valueLabel.setText (detailText (slider.getValue()), juce::dontSendNotification);
    }
}

DetailStrip::~DetailStrip() = default;

juce::String DetailStrip::detailText (double value)
{
    // Rounding to an int also makes a tiny negative such as -0.3 read "0" without a sign.
    const auto h = (int) std::nearbyint ((value - 0.5) * 200.0);
    return h > 0 ? "+" + juce::String (h) : juce::String (h);
}

void DetailStrip::resized()
{
    const auto w = getWidth(), h = getHeight();
    // 200 x 60 gives one row of 50 x 60 cells, while 200 x 80 gives two rows of 100 x 40.
    const bool oneRow = 3 * h < w;
    const auto cellWidth = oneRow ? w / 4 : w / 2;
    const auto cellHeight = oneRow ? h : h / 2;
    // Heights are granted from the bottom up, value first, then name, and the slider gets the
    // rest: a cell 60 high splits into 12, 13 and 35, and one 20 high into 12, 8 and nothing.
    const auto valueHeight = std::min (cellHeight, 12);
    const auto nameHeight = std::min (cellHeight - valueHeight, 13);
    const auto side = std::min (cellHeight - valueHeight - nameHeight, cellWidth);

    for (int d = 0; d < detailsPerKnob; ++d)
    {
        const auto x = oneRow ? d * cellWidth : (d % 2) * cellWidth;
        const auto y = oneRow ? 0 : (d / 2) * cellHeight;
        values[(size_t) d].setBounds (x, y + cellHeight - valueHeight, cellWidth, valueHeight);
        names[(size_t) d].setBounds (x, y + cellHeight - valueHeight - nameHeight, cellWidth, nameHeight);
        const auto above = cellHeight - valueHeight - nameHeight;
        knobs[(size_t) d].setBounds (x + (cellWidth - side) / 2, y + (above - side) / 2, side, side);
    }
}
} // namespace jv::ui
