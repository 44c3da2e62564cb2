/*
 * Draws the instrument look from plain shapes and gradients, with sizes taken from the rectangle
 * or radius passed in. paintTube() and tubeScreen() share one inset calculation, so a caller can
 * find the screen area without painting and get the same rectangle.
 */
#include "LabPainters.h"

#include <cmath>

namespace jv::ui
{
juce::Colour scaledAlpha (juce::Colour c, float factor) noexcept
{
    // Alpha 200 with a factor of 2 gives 400 and is held at 255. The clamp must come before the
    // narrowing cast, which would otherwise wrap, and a NaN or infinite product becomes fully
    // transparent.
    const auto a = std::nearbyint ((float) c.getAlpha() * factor);
    return c.withAlpha ((juce::uint8) (std::isfinite (a) ? juce::jlimit (0.0f, 255.0f, a) : 0.0f));
}
} // namespace jv::ui

namespace jv::ui::lab
{
juce::Rectangle<float> paintTube (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.setColour (bezel);
    g.fillRoundedRectangle (r, 22.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (r.reduced (1.0f), 22.0f, 2.0f);

    const auto inner = tubeScreen (r);
    // A rectangle no larger than the insets leaves no screen, so only the bezel is drawn.
    if (! inner.isEmpty())
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0d2a1a), inner.getCentre(),
                                                 juce::Colour (0xff020604), inner.getTopLeft(), true));
        g.fillRoundedRectangle (inner, 36.0f);
    }
    return inner;
}

juce::Rectangle<float> tubeScreen (juce::Rectangle<float> r) noexcept
{
    return { r.getX() + 24.0f, r.getY() + 22.0f, juce::jmax (0.0f, r.getWidth() - 48.0f), juce::jmax (0.0f, r.getHeight() - 44.0f) };
}

juce::Font mono (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

void drawScrew (juce::Graphics& g, juce::Point<float> c, float r)
{
    const auto disc = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff4f1ea), c.x - 0.4f * r, c.y - 0.5f * r,
                                             juce::Colour (0xff7d786e), c.x + r, c.y + r, true));
    g.fillEllipse (disc);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    g.drawEllipse (disc, 1.0f);

    // Half the slot, tilted by 0.5 radians: at radius 7 this is about (4.0, 2.2). Drawing from c -
    // v to c + v keeps the slot centred.
    const juce::Point<float> v { 0.65f * r * std::cos (0.5f), 0.65f * r * std::sin (0.5f) };
    g.setColour (juce::Colour (0xff2a2724));
    g.drawLine ({ c - v, c + v }, 1.6f);
}
} // namespace jv::ui::lab
