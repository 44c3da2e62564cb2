/*
 * Paints the rotary knobs of the instrument page and sets its label, toggle and text box colours.
 * drawRotarySlider turns the slider position into a pointer angle, picks one of two knob faces
 * from the slider's properties and adds the focus ring on top. Both faces place their ticks and
 * pointer through the same polar helper, with the main lengths given as fractions of one outer
 * radius, so that a knob scales with its bounds. Layers are painted back to front, so the order of
 * the calls decides what covers what.
 */
#include "ScopeLook.h"

#include <cmath>

namespace jv::ui
{
namespace
{
/** Where angle a points, r out from c: clockwise from twelve o'clock, with screen y growing down. */
juce::Point<float> along (juce::Point<float> c, float r, float a) noexcept
{
    // With r = 10, angle 0 gives the point ten pixels above c and a quarter turn the point ten
    // pixels to its right.
    return { c.x + r * std::sin (a), c.y - r * std::cos (a) };
}

void disc (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
}

void tick (juce::Graphics& g, juce::Point<float> c, float from, float to, float angle)
{
    g.drawLine ({ along (c, from, angle), along (c, to, angle) }, 1.2f);
}

void drawAluminium (juce::Graphics& g, juce::Point<float> c, float R, float start, float span, float pointer)
{
    g.setColour (lab::ink);
    for (auto a : { start, start + span / 2.0f, start + span })
        tick (g, c, 0.84f * R, R, a);

    // The body ends at 0.74 R and the ticks begin at 0.84 R, which leaves a gap between them.
    const auto k = 0.74f * R;
    // The shadow is the body's own disc moved down two pixels; painted first, it shows only as a
    // rim below the body.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    disc (g, { c.x, c.y + 2.0f }, k);

    juce::ColourGradient body (juce::Colours::white, c.x - 0.4f * k, c.y - 0.5f * k,
                               juce::Colour (0xff6e7279), c.x + k, c.y + k, true);
    body.addColour (0.55, juce::Colour (0xffb9bcc2));
    g.setGradientFill (body);
    disc (g, c, k);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.drawEllipse (juce::Rectangle<float> (2.0f * k, 2.0f * k).withCentre (c), 1.0f);

    g.setColour (lab::ink);
    g.drawLine ({ along (c, 0.2f * k, pointer), along (c, 0.9f * k, pointer) }, 2.2f);
}

void drawDark (juce::Graphics& g, juce::Point<float> c, float R, float start, float span, float pointer, juce::Slider& s)
{
    g.setColour (lab::ink);
    // Of the eleven ticks, numbers 0, 5 and 10 reach the full radius and the others stop at 0.92
    // R.
    for (int i = 0; i <= 10; ++i)
        tick (g, c, 0.8f * R, i % 5 == 0 ? R : 0.92f * R, start + (float) i * span / 10.0f);

    // A slider without the property reads as -1 and so gets no lamp.
    const auto effective = (double) s.getProperties().getWithDefault ("effective", -1.0);
    if (effective >= 0.0)   // false for NaN too
    {
        // Values above 1 stay at the end of the scale. 0.7 R puts the lamp's centre between the
        // body's edge at 0.58 R and the ticks, which start at 0.8 R.
        const auto lamp = along (c, 0.7f * R, start + (float) std::min (effective, 1.0) * span);
        g.setColour (withAlphaByte (lab::phosphor, 0x59));
        disc (g, lamp, 5.0f);
        g.setColour (juce::Colour (0xff12a050));
        disc (g, lamp, 2.8f);
    }

    const auto k = 0.58f * R;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x47));
    disc (g, { c.x, c.y + 2.0f }, 1.12f * k);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a3f36), c.x - 0.45f * k, c.y - 0.55f * k,
                                             juce::Colour (0xff0c0907), c.x + k, c.y + k, true));
    disc (g, c, k);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.drawEllipse (juce::Rectangle<float> (1.44f * k, 1.44f * k).withCentre (c), 1.0f);

    g.setColour (juce::Colour (0xfff5efe2));
    g.drawLine ({ along (c, 0.25f * k, pointer), along (c, 0.92f * k, pointer) }, 2.4f);
}
} // namespace

ScopeLook::ScopeLook()
{
    setColour (juce::Label::textColourId, lab::ink);
    setColour (juce::ToggleButton::textColourId, lab::ink);
    setColour (juce::ToggleButton::tickColourId, lab::ink);
    setColour (juce::ToggleButton::tickDisabledColourId, withAlphaByte (lab::ink, 0x99));
    setColour (juce::Slider::textBoxTextColourId, lab::ink);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (0xff9fd8b8));
}

ScopeLook::~ScopeLook() = default;

void ScopeLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                  float rotaryStartAngle, float rotaryEndAngle, juce::Slider& s)
{
    // Negative sizes become 0, so that the radius below cannot turn negative.
    width = std::max (0, width);
    height = std::max (0, height);
    const auto R = 0.5f * (float) std::min (width, height);
    const juce::Point<float> c ((float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f);
    const auto span = rotaryEndAngle - rotaryStartAngle;
    // A bad parameter value points at the nearest end of travel, NaN at the start.
    const auto pos = std::isnan (sliderPos) ? 0.0f : juce::jlimit (0.0f, 1.0f, sliderPos);
    // With travel from -2 to 2 radians, position 0.25 points to -1.
    const auto pointer = rotaryStartAngle + pos * span;

    if (s.getProperties().contains ("alu"))
        drawAluminium (g, c, R, rotaryStartAngle, span, pointer);
    else
        drawDark (g, c, R, rotaryStartAngle, span, pointer, s);

    if (s.hasKeyboardFocus (false))
    {
        g.setColour (focusRing);
        g.drawRoundedRectangle ({ (float) x + 2.0f, (float) y + 2.0f, (float) std::max (0, width - 4),
                                  (float) std::max (0, height - 4) },
                                R, 2.0f);
    }
}
} // namespace jv::ui
