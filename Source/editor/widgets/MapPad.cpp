#include "MapPad.h"

#include "EditorPalette.h"
#include "LabPainters.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
namespace
{
// The live values are nominally 0..1; a bad one draws at the nearest edge (NaN at the low one).
float unit (float v) noexcept
{
    return std::isnan (v) ? 0.0f : juce::jlimit (0.0f, 1.0f, v);
}

juce::uint8 alphaByte (float alpha) noexcept
{
    return (juce::uint8) juce::jlimit (0.0f, 255.0f, std::nearbyint (255.0f * alpha));
}

juce::String percent (float v)
{
    return juce::String ((int) std::nearbyint (v * 100.0f)) + "%";
}
} // namespace

MapPad::MapPad (JovrinProcessor& p) : processor (p), expression (p.getParameterTree().getRawParameterValue ("expression"))
{
    setTitle ("Performance Map");
    setDescription ("Where your delivery sits: up is projected, down is whisper, left is rap, right is sung. "
                    "The ring shows how far Expression lets it move.");
    setInterceptsMouseClicks (false, false);
}

MapPad::~MapPad() = default;

MapPad::Live MapPad::live() const noexcept
{
    return { unit (processor.padX.load (std::memory_order_relaxed)), unit (processor.padY.load (std::memory_order_relaxed)),
             unit (processor.voiceActivity.load (std::memory_order_relaxed)),
             expression != nullptr ? unit (expression->load (std::memory_order_relaxed)) : 0.0f };
}

juce::String MapPad::positionText() const
{
    const auto v = live();
    return percent (v.projected) + " projected, " + percent (v.sung) + " sung, activity " + percent (v.activity);
}

juce::Rectangle<float> MapPad::plotArea (juce::Rectangle<float> s) noexcept
{
    const auto aw = juce::jmax (0.0f, s.getWidth() - 60.0f), ah = juce::jmax (0.0f, s.getHeight() - 68.0f);
    const auto gw = juce::jmin (1.6f * ah, aw);
    return { s.getX() + 30.0f + (aw - gw) / 2.0f, s.getY() + 34.0f, gw, ah };
}

juce::uint8 MapPad::haloAlpha (float activity) noexcept { return alphaByte (0.3f * unit (activity) + 0.2f); }
juce::uint8 MapPad::dotAlpha (float activity) noexcept { return alphaByte (0.55f * unit (activity) + 0.45f); }

void MapPad::paint (juce::Graphics& g)
{
    const auto v = live();
    const auto s = lab::paintTube (g, getLocalBounds().toFloat());
    const auto plot = plotArea (s);
    const auto px = plot.getX(), py = plot.getY(), gw = plot.getWidth(), ah = plot.getHeight();
    const auto right = px + gw, bottom = py + ah;
    const juce::Point<float> centre { px + gw / 2.0f, bottom - ah / 2.0f };

    g.setColour (withAlphaByte (lab::phosphor, 31));
    for (int i = 1; i <= 7; ++i)
    {
        if (ah > 0.0f)
            g.fillRect ((float) (int) (px + (float) i * gw / 8.0f), py, 1.0f, ah);
        if (gw > 0.0f)
            g.fillRect (px, (float) (int) (py + (float) i * ah / 8.0f), gw, 1.0f);
    }

    g.setColour (withAlphaByte (lab::phosphor, 89));
    g.drawRect (plot, 1.0f);
    g.drawLine (centre.x, py, centre.x, bottom, 1.0f);
    g.drawLine (px, centre.y, right, centre.y, 1.0f);

    g.setColour (lab::phosphorText);
    g.setFont (lab::mono (12.5f));
    g.drawText ("PERFORMANCE MAP   UP PROJECTED   DOWN WHISPER   LEFT RAP   RIGHT SUNG",
                juce::Rectangle<float> (s.getX() + 26.0f, s.getY() + 4.0f, juce::jmax (0.0f, s.getWidth() - 52.0f), 30.0f),
                juce::Justification::centredLeft, true);

    g.setFont (lab::mono (11.5f));
    const auto x0 = juce::roundToInt (px + 8.0f), y0 = juce::roundToInt (py + 8.0f);
    const auto iw = juce::roundToInt (juce::jmax (0.0f, gw - 16.0f)), ih = juce::roundToInt (juce::jmax (0.0f, ah - 16.0f));
    const auto half = iw / 2, boxWidth = juce::jmax (0, half - 4);
    const auto leftX = x0, rightX = x0 + iw - half + 4, topY = y0, bottomY = y0 + ih - 32;
    const auto corner = [&] (const char* label, int x, int y, juce::Justification j)
    {
        g.drawFittedText (label, { x, y, boxWidth, 32 }, j, 2, 1.0f);
    };
    corner ("PROJECTED + RAP", leftX, topY, juce::Justification::topLeft);
    corner ("PROJECTED + SUNG", rightX, topY, juce::Justification::topRight);
    corner ("WHISPER + RAP", leftX, bottomY, juce::Justification::bottomLeft);
    corner ("WHISPER + SUNG", rightX, bottomY, juce::Justification::bottomRight);

    const auto k = 0.7072f * v.expression;
    const juce::Rectangle<float> ring (centre.x - k * gw, centre.y - k * ah, 2.0f * k * gw, 2.0f * k * ah);
    if (! ring.isEmpty())
    {
        g.setColour (withAlphaByte (lab::phosphor, 18));
        g.fillEllipse (ring);
        juce::Path ellipse, dashed;
        ellipse.addEllipse (ring);
        const float dashes[] = { 4.0f, 4.0f };
        juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, ellipse, dashes, 2);
        g.setColour (withAlphaByte (lab::phosphor, 140));
        g.fillPath (dashed);
    }

    g.setColour (lab::phosphorText);
    g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre));

    const juce::Point<float> position { px + v.sung * gw, bottom - v.projected * ah };
    g.setColour (withAlphaByte (lab::phosphor, 178));
    g.drawLine ({ centre, position }, 1.5f);
    g.setColour (lab::phosphor.withAlpha (haloAlpha (v.activity)));
    g.fillEllipse (juce::Rectangle<float> (28.0f, 28.0f).withCentre (position));
    g.setColour (lab::phosphorHot.withAlpha (dotAlpha (v.activity)));
    g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (position));

    g.setColour (lab::phosphorText);
    g.setFont (lab::mono (12.5f));
    g.drawText (positionText().toUpperCase(),
                juce::Rectangle<float> (s.getX() + 26.0f, s.getBottom() - 34.0f, juce::jmax (0.0f, s.getWidth() - 52.0f), 30.0f),
                juce::Justification::centredLeft, true);

    if (! s.isEmpty())
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 15), s.getX(), s.getY(),
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0), s.getX() + s.getWidth() / 2.0f,
                                                 s.getBottom(), false));
        g.fillRoundedRectangle (s, 36.0f);
    }
}

std::unique_ptr<juce::AccessibilityHandler> MapPad::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::image, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyText> ([this] { return positionText(); }) });
}
} // namespace jv::ui
