/*
 * Paints a level bar over a track and puts the peak into words for accessibility, reading the two
 * public fields afresh each time.
 */
#include "Meter.h"

#include "EditorPalette.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
Meter::Meter()
{
    setTitle ("Level meter");
}

Meter::~Meter() = default;

void Meter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (track);
    g.fillRoundedRectangle (bounds, 3.0f);

    // A bad level from its writer draws as an empty or full bar, never as a NaN rectangle.
    const auto shown = std::isnan (level) ? 0.0f : juce::jlimit (0.0f, 1.0f, level);
    // Screen y grows downwards: at a height of 200, a level of 0.25 puts the top at 150 and fills
    // down to 200.
    const auto h = bounds.getHeight(), top = h - h * shown;
    // The whole bar changes colour, not just its upper end.
    g.setColour (shown > 0.98f ? redZone : accent);
    g.fillRoundedRectangle ({ 0.0f, top, bounds.getWidth(), juce::jmax (0.0f, h - top) }, 3.0f);
}

juce::String Meter::peakText() const
{
    // The negated comparison sends NaN to "silent" as well, which a plain <= would not.
    if (! (peakDb > -99.0f))
        return "silent";
    return juce::String (peakDb, 1) + " dB peak";
}

std::unique_ptr<juce::AccessibilityHandler> Meter::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyText> ([this] { return peakText(); }) });
}
} // namespace jv::ui
