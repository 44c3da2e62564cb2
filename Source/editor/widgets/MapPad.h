#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class JovrinProcessor;

namespace jv::ui
{
/** The Performance Map as a small green screen: where the live delivery sits (up projected, down whisper,
    left rap, right sung), how active the voice is, and a ring for how far Expression lets the delivery move
    the knobs. Display only; every paint reads the processor's live values afresh. */
class MapPad : public juce::Component
{
public:
    explicit MapPad (JovrinProcessor& processor);
    ~MapPad() override;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** "30% projected, 56% sung, activity 80%" from the live values. */
    juce::String positionText() const;

    /** The plot inside a screen: margins of 30 at the sides, 34 above and below, never wider than 1.6 times
        its height, centred across. Zero size on a screen 68 high or less. */
    static juce::Rectangle<float> plotArea (juce::Rectangle<float> screen) noexcept;
    /** Alpha bytes of the halo and of the position dot at a voice activity. */
    static juce::uint8 haloAlpha (float activity) noexcept;
    static juce::uint8 dotAlpha (float activity) noexcept;

private:
    struct Live { float sung, projected, activity, expression; };
    Live live() const noexcept;

    JovrinProcessor& processor;
    std::atomic<float>* expression = nullptr;
};
} // namespace jv::ui
