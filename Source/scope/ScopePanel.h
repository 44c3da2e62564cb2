#pragma once

#include "ParamSlider.h"
#include "ScopeLook.h"
#include "ScopeScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class JovrinProcessor;

namespace jv::ui
{
/** The Scope page: the screen on the left of a grey instrument plate, and on the right the six macro knobs
    above the view, time, level and trigger menus and the Dry, Output and Freeze toggles. While shown it
    captures the tap, or advances its pitch trail, every 33 ms. */
class ScopePanel : public juce::Component,
                   private juce::Timer
{
public:
    explicit ScopePanel (JovrinProcessor& processor);
    ~ScopePanel() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** One update of the screen: nothing while frozen. */
    void refresh();
    /** Copies the controls, the key and the scale into the screen. */
    void pushView();

    JovrinProcessor& processor;
    ScopeLook look;
    ScopeScreen screen;
    scope::PitchReader reader;
    scope::Frame frame;
    scope::PitchTrail trail;
    juce::Label title, subtitle;
    juce::Label viewCaption, timeCaption, levelCaption, triggerCaption, tracesCaption;
    juce::ComboBox viewBox, timeBox, levelBox, triggerBox;
    juce::ToggleButton dryButton { "Dry" }, outButton { "Output" }, freezeButton { "Freeze" };
    std::array<ParamSlider, 6> knobs;
    std::array<juce::Label, 6> knobLabels;
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> attachments;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopePanel)
};
} // namespace jv::ui
