#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class JovrinProcessor;

namespace jv::ui
{
/** The Performance Map as a small green screen: where the live delivery sits (up projected, down whisper,
    left rap, right sung), how active the voice is, and a ring for how far Expression lets the delivery move
    the knobs. Display only; a paint of the whole pad reads the processor's live values afresh.

    The screen, grid and printed labels are kept in a picture made once per size, pixel scale and look, so a
    moving delivery costs only the parts it moves: refresh() repaints those and nothing else. */
class MapPad : public juce::Component
{
public:
    explicit MapPad (JovrinProcessor& processor);
    ~MapPad() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void lookAndFeelChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Reads the live values and repaints what they change since the last drawing: the Expression ring, the
        line, halo and dot of the position, and the position text. */
    void refresh();

    /** "30% projected, 56% sung, activity 80%" from the live values. */
    juce::String positionText() const;

    /** The plot inside a screen: margins of 30 at the sides, 34 above and below, never wider than 1.6 times
        its height, centred across. Zero size on a screen 68 high or less. */
    static juce::Rectangle<float> plotArea (juce::Rectangle<float> screen) noexcept;
    /** Alpha bytes of the halo and of the position dot at a voice activity. */
    static juce::uint8 haloAlpha (float activity) noexcept;
    static juce::uint8 dotAlpha (float activity) noexcept;

private:
    struct Live
    {
        float sung, projected, activity, expression;
    };
    /** Where the moving parts of one drawing lie and how they look. */
    struct Parts
    {
        juce::Rectangle<float> ring;
        juce::Point<float> centre, position;
        juce::uint8 halo = 0, dot = 0;
        juce::String text;
    };

    Live live() const noexcept;
    static juce::String textOf (const Live& v);
    Parts partsFor (const Live& v) const;
    struct Changed
    {
        bool ring, position, text;
    };
    /** Adds where the changed parts of one drawing lie. */
    void addArea (const Parts& p, Changed changed, juce::RectangleList<int>& area) const;
    juce::Rectangle<float> textArea() const noexcept;
    void paintFixed (juce::Graphics& g);
    void paintMoving (juce::Graphics& g, const Parts& p);

    JovrinProcessor& processor;
    std::atomic<float>* expression = nullptr;
    /** What the screen shows once the pending repaints are done; partial paints draw these values, so
        every region of one drawing agrees. */
    Live shown { 0.5f, 0.5f, 0.0f, 0.0f };
    juce::Image fixedLayer;
    float fixedScale = 0.0f;
};
} // namespace jv::ui
