/*
 * Draws the plug-in's controls in its own palette. The constructor sets default colours for the
 * stock JUCE widgets; buttons, toggles and combo boxes are still drawn by LookAndFeel_V4, with a
 * focus ring added on top. Straight sliders and knobs are drawn here in full, and a knob's
 * properties ("compact", "bipolar", "effective") choose its form. Knob positions pass through
 * clampedPosition() first, so the drawing code can rely on a value from 0 to 1.
 */
#include "EditorLook.h"

#include <cmath>

namespace jv::ui
{
namespace
{
// Out-of-range positions from a bad parameter value draw at the nearest end of travel, NaN at the start.
float clampedPosition (float p) noexcept
{
    return std::isnan (p) ? 0.0f : juce::jlimit (0.0f, 1.0f, p);
}

juce::Point<float> pointAt (juce::Point<float> centre, float radius, float angle) noexcept
{
    // Angles run clockwise from 12 o'clock, as JUCE arcs do: 0 is straight up and pi / 2 points
    // right. The cosine is subtracted because y grows downwards.
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float thickness)
{
    // Small controls can produce a zero or negative radius, so callers may pass one unchecked.
    // Equal angles, such as a value at its start, draw nothing.
    if (radius <= 0.0f || from == to)
        return;
    juce::Path arc;   // runs backwards when to < from: an effective value below the travel
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// These are defaults only: a colour set on a component itself takes precedence over the one found
// here.
Look::Look()
{
    setColour (juce::ComboBox::backgroundColourId, track);
    setColour (juce::ComboBox::outlineColourId, line);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::arrowColourId, quietText);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte (accent, 0x4c));
    setColour (juce::TextButton::buttonColourId, track);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, onAccent);
    setColour (juce::ToggleButton::textColourId, toggleText);
    setColour (juce::ToggleButton::tickColourId, accent);
    setColour (juce::ToggleButton::tickDisabledColourId, quietText);
    setColour (juce::Label::textColourId, text);
    setColour (juce::Slider::textBoxTextColourId, quietText);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::backgroundColourId, plate);
    setColour (juce::TextEditor::outlineColourId, line);
    setColour (juce::BubbleComponent::backgroundColourId, panel);
    setColour (juce::BubbleComponent::outlineColourId, line);
    setColour (juce::TooltipWindow::backgroundColourId, panel);
    setColour (juce::TooltipWindow::textColourId, text);
    setColour (juce::TooltipWindow::outlineColourId, line);
}

float Look::enableFactor (const juce::Component& c) noexcept
{
    return c.isEnabled() ? 1.0f : 0.35f;   // isEnabled is false when any parent is disabled
}

// Draws nothing unless c has the keyboard focus or, with includeChildren, one of its descendants
// has it. The 2-pixel line is inset by 1, which keeps it within the component's bounds.
void Look::drawFocusRing (juce::Graphics& g, juce::Component& c, float cornerRadius, bool includeChildren)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! (focused == &c || (includeChildren && c.isParentOf (focused))))
        return;
    g.setColour (focusRing);
    g.drawRoundedRectangle (c.getLocalBounds().toFloat().reduced (1.0f), cornerRadius, 2.0f);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& colour, bool highlighted, bool down)
{
    // The stock drawing comes first, or it would paint over the ring.
    LookAndFeel_V4::drawButtonBackground (g, b, colour, highlighted, down);
    drawFocusRing (g, b, 6.0f);
}

void Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& b, bool highlighted, bool down)
{
    LookAndFeel_V4::drawToggleButton (g, b, highlighted, down);
    drawFocusRing (g, b, 4.0f);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool buttonDown, int buttonX, int buttonY,
                         int buttonW, int buttonH, juce::ComboBox& box)
{
    LookAndFeel_V4::drawComboBox (g, width, height, buttonDown, buttonX, buttonY, buttonW, buttonH, box);
    // Children count here because in an editable box the focus goes to the text field inside it.
    drawFocusRing (g, box, 3.0f, true);
}

void Look::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                             float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& s)
{
    const bool horizontal = style == juce::Slider::LinearHorizontal;
    // Bars and sliders with two or three values keep the stock drawing, and this path adds no
    // focus ring.
    if (! horizontal && style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, s);
        return;
    }

    // The groove is 4 pixels thick and centred across the slider: in a height of 20 it starts 8
    // pixels down.
    const auto trackArea = horizontal ? juce::Rectangle<float> ((float) x, (float) y + (float) (height - 4) / 2.0f, (float) width, 4.0f)
                                      : juce::Rectangle<float> ((float) x + (float) (width - 4) / 2.0f, (float) y, 4.0f, (float) height);
    g.setColour (track);
    g.fillRoundedRectangle (trackArea, 2.0f);

    const auto lo = horizontal ? trackArea.getX() : trackArea.getY();
    const auto hi = horizontal ? trackArea.getRight() : trackArea.getBottom();
    // sliderPos is a pixel coordinate, not a proportion. jlimit() lets NaN through, so it is
    // caught first and put at the low end, which is the left edge, or the bottom for a vertical
    // slider.
    const auto pos = std::isnan (sliderPos) ? (horizontal ? lo : hi) : juce::jlimit (lo, hi, sliderPos);

    const bool enabled = s.isEnabled();
    g.setColour (enabled ? accent : withAlphaByte (quietText, 0x73));
    // A horizontal fill runs from the left edge to pos, a vertical one from pos down to the
    // bottom. On a vertical track from 0 to 100 with pos 30, the fill starts at 30 and is 70 high.
    const auto fill = horizontal ? trackArea.withX (juce::jmin (pos, trackArea.getX())).withWidth (juce::jmax (0.0f, pos - trackArea.getX()))
                                 : trackArea.withY (pos).withHeight (juce::jmax (0.0f, trackArea.getBottom() - pos));
    g.fillRoundedRectangle (fill, 2.0f);

    const auto thumbCentre = horizontal ? juce::Point<float> (pos, (float) y + (float) height / 2.0f)
                                        : juce::Point<float> ((float) x + (float) width / 2.0f, pos);
    // The thumb is centred on pos, so at either end of the travel half of it, 6 pixels, reaches
    // past the track.
    const auto thumb = juce::Rectangle<float> (12.0f, 12.0f).withCentre (thumbCentre);
    if (enabled)
    {
        g.setColour (text);
        g.fillEllipse (thumb);
    }
    else
    {
        g.setColour (background);
        g.fillEllipse (thumb);
        g.setColour (withAlphaByte (quietText, 0x99));
        // Insetting by half the line width keeps the outline within the same 12-pixel circle as
        // the enabled thumb.
        g.drawEllipse (thumb.reduced (0.75f), 1.5f);
    }
    drawFocusRing (g, s, 4.0f);
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                             float start, float end, juce::Slider& s)
{
    // Negative sizes become 0 here; the knob code then handles the small or negative radius that
    // follows.
    const juce::Rectangle<float> bounds ((float) x, (float) y, (float) juce::jmax (0, width), (float) juce::jmax (0, height));
    if (s.getProperties().contains ("compact"))
        drawCompactKnob (g, bounds, clampedPosition (pos), start, end, s);
    else
        drawBigKnob (g, bounds, clampedPosition (pos), start, end, s);
}

// The value arc grows from the start of the travel, or from its middle for a "bipolar" knob, with
// a pointer line on top.
void Look::drawCompactKnob (juce::Graphics& g, juce::Rectangle<float> bounds, float pos, float start, float end, juce::Slider& s)
{
    const auto area = bounds.reduced (4.0f);
    const auto centre = area.getCentre();
    // A 40 x 40 area is reduced to 32 x 32, which gives 16 - 2 = 14 for the radius.
    const auto r = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f - 2.0f;
    const auto range = end - start;
    const auto v = start + pos * range;
    // With a bipolar knob at pos 0.25 the arc covers the stretch from 0.25 to 0.5 of the travel;
    // at 0.5 there is no arc at all.
    const auto zero = s.getProperties().contains ("bipolar") ? start + range / 2.0f : start;
    const auto enable = enableFactor (s);

    if (r > 0.0f)
    {
        g.setColour (plate);
        g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));
    }
    g.setColour (track);
    strokeArc (g, centre, r, start, end, 3.0f);
    g.setColour (scaledAlpha (accent, enable));
    // Ordering the two ends makes the arc run forwards on both sides of zero.
    strokeArc (g, centre, r, juce::jmin (v, zero), juce::jmax (v, zero), 3.0f);

    // The pointer stops 4 pixels short of the ring, so it needs a radius greater than that to have
    // any length.
    if (r > 4.0f)
    {
        g.setColour (scaledAlpha (text, enable));
        g.drawLine ({ centre, pointAt (centre, r - 4.0f, v) }, 1.5f);
    }
    drawFocusRing (g, s, 6.0f);
}

// Draws two concentric arcs: the thick inner one shows the set value, the thin outer one the
// "effective" value with a dot at its end.
void Look::drawBigKnob (juce::Graphics& g, juce::Rectangle<float> bounds, float pos, float start, float end, juce::Slider& s)
{
    const auto area = bounds.reduced (10.0f);
    const auto centre = area.getCentre();
    // In a 100 x 100 area this gives 80 / 2 - 6 = 34. The outer arc then lies at 42 and its dot
    // reaches 44.5, inside the 50 available.
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f - 6.0f;
    const auto range = end - start;
    const auto v = start + pos * range;

    // The effective value may overshoot the travel; a wild one is held to one more travel either way so
    // the arc stays a few turns of path at most.
    auto effective = (float) static_cast<double> (s.getProperties().getWithDefault ("effective", (double) pos));
    // Without the property the outer arc follows pos, and NaN falls back to pos as well. A value
    // of 1.2 is kept and draws a fifth of the travel past the end.
    effective = std::isnan (effective) ? pos : juce::jlimit (-1.0f, 2.0f, effective);
    const auto e = start + effective * range;

    const auto enable = enableFactor (s);
    // The limit must match the 0.85 where the tinted zone begins below. At exactly 0.85 the knob
    // still has its normal colour.
    const bool red = pos > 0.85f;

    g.setColour (scaledAlpha (track, enable));
    // The order matters: the red tint goes over the groove, and the value arc then covers both as
    // far as v.
    strokeArc (g, centre, radius, start, end, 6.0f);
    g.setColour (scaledAlpha (withAlphaByte (redZone, 0x40), enable));
    strokeArc (g, centre, radius, start + 0.85f * range, end, 6.0f);
    g.setColour (scaledAlpha (red ? redZone : accent, enable));
    strokeArc (g, centre, radius, start, v, 6.0f);
    g.setColour (scaledAlpha (withAlphaByte (text, 0x59), enable));
    strokeArc (g, centre, radius + 8.0f, start, e, 2.0f);

    if (radius > 0.0f)
    {
        g.setColour (scaledAlpha (text, 0.8f * enable));
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (pointAt (centre, radius + 8.0f, e)));
    }
    // The pointer ends 12 pixels inside the arc, so smaller knobs go without one.
    if (radius > 12.0f)
    {
        g.setColour (scaledAlpha (text, enable));
        g.drawLine ({ centre, pointAt (centre, radius - 12.0f, v) }, 2.0f);
    }

    g.setColour (scaledAlpha (red ? redZone : text, enable));
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    // The number shows the set position, not the effective one. nearbyint() rounds halves to even
    // in the default rounding mode, so 0.125 reads 12%.
    g.drawText (juce::String ((int) std::nearbyint (pos * 100.0f)) + "%",
                juce::Rectangle<float> (centre.x - 30.0f, centre.y + 0.35f * radius, 60.0f, 18.0f),
                juce::Justification::centred, true);
    drawFocusRing (g, s, 10.0f);
}
} // namespace jv::ui
