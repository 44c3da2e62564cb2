#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace juce
{
// JUCE's own message pump; the unit tests are built without modal loops, so it is reached directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Helpers for widget tests without a display: paint into an image, read colours, run posted messages.
namespace jv::testing
{
/** The component painted as it would be on screen, children included, into an ARGB image. */
inline juce::Image render (juce::Component& c, juce::Colour backdrop = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    c.paintEntireComponent (g, false);
    return image;
}

/** Paints into an image of the given size with a caller's drawing. */
inline juce::Image renderWith (int w, int h, const std::function<void (juce::Graphics&)>& draw,
                               juce::Colour backdrop = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    draw (g);
    return image;
}

/** The largest channel difference, alpha included. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

/** How many pixels in the area lie within tolerance of the colour. */
inline int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 6,
                      juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += colourDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

/** The colour of one opaque layer over another, as the renderer composes them. */
inline juce::Colour over (juce::Colour below, juce::Colour above) { return below.overlaidWith (above); }

/** Runs every message already posted to the message thread (button clicks, async updates). */
inline void runPostedMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}

/** Counts the begin and end of gestures on one parameter. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureLog() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? starts : ends); }

    juce::AudioProcessorParameter& param;
    int starts = 0, ends = 0, changes = 0;
};
} // namespace jv::testing
