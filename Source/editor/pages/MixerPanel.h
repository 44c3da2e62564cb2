#pragma once

#include "ParamSlider.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace jv::ui
{
/** One bus of the internal mixer: fader, nine small knobs, Mute and Solo, every control attached to its bus
    parameter. The return buses (5..7) have no sends, so their strips build no send knobs. */
class ChannelStrip : public juce::Component
{
public:
    ChannelStrip (JovrinProcessor& processor, int bus);
    ~ChannelStrip() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The knobs in strip order and the bus property each one drives. */
    static constexpr int numKnobs = 9;
    static constexpr std::array<int, numKnobs> knobProperties { busProp::pan, busProp::width, busProp::lowcut, busProp::highcut,
                                                                busProp::drive, busProp::comp, busProp::rsend, busProp::dsend,
                                                                busProp::asend };
    static constexpr std::array<const char*, numKnobs> knobCaptions { "Pan", "Width", "Lo cut", "Hi cut", "Drive",
                                                                      "Comp", "Reverb", "Delay", "Atmos" };
    /** Whether knob i exists on this strip: the sends only on the buses that feed the effects. */
    bool hasKnob (int i) const noexcept { return bus < numSendBuses || i < 6; }

    const int bus;
    juce::Label nameLabel;
    ParamSlider fader;
    std::array<ParamSlider, numKnobs> knobs;
    std::array<juce::Label, numKnobs> captions;
    juce::TextButton muteButton { "M" }, soloButton { "S" };

private:
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttonAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};

/** The Mixer page: a title, a caption and the eight channel strips side by side. It keeps no mixer state;
    the strips follow their parameters. */
class MixerPanel : public juce::Component
{
public:
    explicit MixerPanel (JovrinProcessor& processor);
    ~MixerPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label title, caption;
    std::array<std::unique_ptr<ChannelStrip>, numBuses> strips;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerPanel)
};
} // namespace jv::ui
