#pragma once

#include "MapPad.h"
#include "ParamSlider.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace jv::ui
{
/** Where the Performance Map is steered and watched: the map, the six map locks, Expression, and a readout of
    what the processor hears (activity bars, the notes of the lead and its voices, throws, A/B loudness), all
    from the telemetry copied every 50 ms while the page shows. */
class PerformancePage : public juce::Component,
                        private juce::Timer
{
public:
    using Words = JovrinProcessor::Telemetry::Words;

    explicit PerformancePage (JovrinProcessor& processor);
    ~PerformancePage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Copies the telemetry and repaints what it changes: the map's moving parts, bars and lines. */
    void refresh();

    /** The five lines under the bars, from a telemetry copy. */
    static std::array<juce::String, 5> readoutLines (const Words& words);
    /** Sharp name and octave, MIDI 60 = "C4"; empty above 127. */
    static juce::String noteName (int note);

    /** Where the readout's bar labels, bars and lines lie inside an area. */
    struct Readout
    {
        std::array<juce::Rectangle<int>, 6> labels, bars;
        std::array<juce::Rectangle<int>, 5> lines;
    };
    static Readout readoutLayout (juce::Rectangle<int> area);
    /** Width of the lit part of a bar: the value clamped to 0..1 (NaN as 0) times the bar's width. */
    static float barFill (float value, int width) noexcept;

    JovrinProcessor& processor;
    MapPad mapPad;
    std::array<juce::ToggleButton, numKnobs> mapLocks;
    ParamSlider expression;
    juce::Label expressionLabel, mapLockCaption;
    Words words;
    juce::Rectangle<int> readoutArea;

private:
    void timerCallback() override;

    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> lockAttachments;
    std::unique_ptr<juce::SliderParameterAttachment> expressionAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformancePage)
};
} // namespace jv::ui
