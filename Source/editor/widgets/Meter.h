#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace jv::ui
{
/** A vertical level bar that grows from the bottom and turns red at the top 2 %. Its owner writes the
    fields and repaints; screen readers hear the peak. */
class Meter : public juce::Component
{
public:
    Meter();
    ~Meter() override;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** What screen readers hear: "silent" at or below -99 dB, else the peak to a tenth of a dB. */
    juce::String peakText() const;

    float level = 0.0f;      // bar height as a fraction of the meter's
    float peakDb = -100.0f;
};
} // namespace jv::ui
