/*
 * Draws the map in two layers: paintFixed() fills a cached image with the screen, grid and labels,
 * and paintMoving() draws the ring, line, halo, dot and text over it. live() reads the processor's
 * atomics and partsFor() turns a reading into geometry. refresh() compares the parts of the last
 * reading with those of a new one, stores the new one in shown, and invalidates just the areas
 * that differ. Painting works from shown, so separately repainted regions fit together. Nothing
 * here runs a timer: the map moves only when refresh() is called or the whole pad is repainted.
 */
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
    // NaN needs its own test, because every comparison with it is false and the clamp would pass
    // it through. Infinities are caught by the clamp.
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

// The sizes are diameters. addArea() and paintMoving() share these constants so that the
// invalidated area covers what is drawn; a larger shape drawn without them would leave trails.
constexpr float haloSize = 28.0f, dotSize = 14.0f, lineThickness = 1.5f;
} // namespace

// The parameter's pointer is looked up once; if the id is unknown it stays null and live() reads
// Expression as 0.
MapPad::MapPad (JovrinProcessor& p) : processor (p), expression (p.getParameterTree().getRawParameterValue ("expression"))
{
    setTitle ("Performance Map");
    setDescription ("Where your delivery sits: up is projected, down is whisper, left is rap, right is sung. "
                    "The ring shows how far Expression lets it move.");
    // Mouse events pass through to whatever lies behind the pad.
    setInterceptsMouseClicks (false, false);
}

MapPad::~MapPad() = default;

MapPad::Live MapPad::live() const noexcept
{
    // The order follows the fields of Live: padX is sung and padY is projected. Each atomic is
    // read on its own, so the values of one reading may come from slightly different moments.
    return { unit (processor.padX.load (std::memory_order_relaxed)), unit (processor.padY.load (std::memory_order_relaxed)),
             unit (processor.voiceActivity.load (std::memory_order_relaxed)),
             expression != nullptr ? unit (expression->load (std::memory_order_relaxed)) : 0.0f };
}

juce::String MapPad::positionText() const
{
    return textOf (live());
}

juce::String MapPad::textOf (const Live& v)
{
    return percent (v.projected) + " projected, " + percent (v.sung) + " sung, activity " + percent (v.activity);
}

juce::Rectangle<float> MapPad::plotArea (juce::Rectangle<float> s) noexcept
{
    // A 400 x 268 screen leaves 340 x 200; 1.6 x 200 = 320 is the narrower width, so the plot
    // starts 30 + 10 = 40 from the left edge.
    const auto aw = juce::jmax (0.0f, s.getWidth() - 60.0f), ah = juce::jmax (0.0f, s.getHeight() - 68.0f);
    const auto gw = juce::jmin (1.6f * ah, aw);
    return { s.getX() + 30.0f + (aw - gw) / 2.0f, s.getY() + 34.0f, gw, ah };
}

// Silence gives 51 and full activity 128, so the halo stays faintly visible without a voice.
juce::uint8 MapPad::haloAlpha (float activity) noexcept { return alphaByte (0.3f * unit (activity) + 0.2f); }
// The range is 115 to 255, so the dot stays stronger than the halo at equal activity.
juce::uint8 MapPad::dotAlpha (float activity) noexcept { return alphaByte (0.55f * unit (activity) + 0.45f); }

MapPad::Parts MapPad::partsFor (const Live& v) const
{
    // paintFixed() takes the screen from paintTube() instead; the two rectangles have to agree for
    // the dot to sit right on the printed grid.
    const auto plot = plotArea (lab::tubeScreen (getLocalBounds().toFloat()));
    const auto px = plot.getX(), py = plot.getY(), gw = plot.getWidth(), ah = plot.getHeight();
    const auto bottom = py + ah;

    Parts p;
    p.centre = { px + gw / 2.0f, bottom - ah / 2.0f };
    // At full Expression the half axes are 0.7072 of the plot's sides, a hair over 1 / sqrt (2),
    // so the ellipse just takes in the plot's corners. At 0 the ring is empty and is not drawn.
    const auto k = 0.7072f * v.expression;
    p.ring = { p.centre.x - k * gw, p.centre.y - k * ah, 2.0f * k * gw, 2.0f * k * ah };
    // Screen y grows downwards, so projected is taken off the bottom edge. In a 320 x 200 plot at
    // (40, 34), sung 0.75 and projected 0.25 land at (280, 184).
    p.position = { px + v.sung * gw, bottom - v.projected * ah };
    p.halo = haloAlpha (v.activity);
    p.dot = dotAlpha (v.activity);
    p.text = textOf (v).toUpperCase();
    return p;
}

juce::Rectangle<float> MapPad::textArea() const noexcept
{
    const auto s = lab::tubeScreen (getLocalBounds().toFloat());
    // The strip starts where the plot ends, 34 above the screen's bottom edge.
    return { s.getX() + 26.0f, s.getBottom() - 34.0f, juce::jmax (0.0f, s.getWidth() - 52.0f), 30.0f };
}

void MapPad::resized()
{
    fixedLayer = {};
}

void MapPad::lookAndFeelChanged()
{
    // A new look leaves size and scale unchanged, so paint() would keep the old picture unless it
    // is dropped here.
    fixedLayer = {};
    repaint();
}

void MapPad::refresh()
{
    const auto next = live();
    // The old parts tell what must be erased and the new ones what must be drawn, so both areas
    // are invalidated.
    const auto from = partsFor (shown), to = partsFor (next);
    // Stored before the repaints are requested, since the paint that follows draws from shown.
    shown = next;
    // Line, halo and dot share one flag because they overlap: a change of activity alone alters
    // their alpha and repaints them all.
    const Changed changed { from.ring != to.ring, from.position != to.position || from.halo != to.halo || from.dot != to.dot,
                            from.text != to.text };
    juce::RectangleList<int> area;
    addArea (from, changed, area);
    addArea (to, changed, area);
    area.consolidate();
    for (const auto& r : area)
        repaint (r);
}

void MapPad::addArea (const Parts& p, Changed changed, juce::RectangleList<int>& area) const
{
    // Rounding outwards takes in pixels that an antialiased edge only partly covers.
    const auto add = [&area] (juce::Rectangle<float> r) { area.add (r.getSmallestIntegerContainer()); };
    if (changed.ring && ! p.ring.isEmpty())
        add (p.ring.expanded (2.0f));
    if (changed.position)
    {
        // A long line goes in a few pieces, so its repaint is a strip along it rather than its whole box;
        // more pieces would cost more, as every fill is clipped against each rectangle.
        const juce::Line<float> line { p.centre, p.position };
        const auto pieces = juce::jmax (1, (int) std::ceil (line.getLength() / 120.0f));
        for (int i = 0; i < pieces; ++i)
            add (juce::Rectangle<float> (line.getPointAlongLineProportionally ((float) i / (float) pieces),
                                         line.getPointAlongLineProportionally ((float) (i + 1) / (float) pieces))
                     .expanded (lineThickness + 1.0f));
        // The halo's box also covers the smaller dot.
        add (juce::Rectangle<float> (haloSize, haloSize).withCentre (p.position).expanded (1.0f));
    }
    if (changed.text)
        add (textArea().expanded (1.0f));
}

void MapPad::paint (juce::Graphics& g)
{
    // A fresh reading is taken only when the clip covers the whole pad. In a partial paint the
    // pixels outside the clip still show the old reading, and a new one would tear the line or
    // ring at the clip's edge.
    if (g.getClipBounds().contains (getLocalBounds()))
        shown = live();

    // The picture is made in physical pixels and drawn back at the inverse scale, so it stays
    // sharp: a pad 300 wide at scale 2 gets a 600 pixel image. The scale is compared too, because
    // two scales can round to the same image size.
    const auto pixels = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::roundToInt ((float) getWidth() * pixels), height = juce::roundToInt ((float) getHeight() * pixels);
    if (width <= 0 || height <= 0)
        return;
    if (fixedLayer.getWidth() != width || fixedLayer.getHeight() != height || fixedScale != pixels)
    {
        fixedLayer = juce::Image (juce::Image::ARGB, width, height, true);
        fixedScale = pixels;
        juce::Graphics layer (fixedLayer);
        layer.addTransform (juce::AffineTransform::scale (pixels));
        paintFixed (layer);
    }
    g.drawImageTransformed (fixedLayer, juce::AffineTransform::scale (1.0f / pixels));

    paintMoving (g, partsFor (shown));
}

void MapPad::paintFixed (juce::Graphics& g)
{
    const auto s = lab::paintTube (g, getLocalBounds().toFloat());
    const auto plot = plotArea (s);
    const auto px = plot.getX(), py = plot.getY(), gw = plot.getWidth(), ah = plot.getHeight();
    const auto right = px + gw, bottom = py + ah;
    const juce::Point<float> centre { px + gw / 2.0f, bottom - ah / 2.0f };

    // Seven lines each way cut the plot into eighths. The cast drops the fraction, so each line
    // starts on a whole coordinate.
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
    // The boxes leave a gap of 8 between left and right labels: with iw = 304, half is 152 and
    // each box 148 wide, so from x0 = 48 they span 48 to 196 and 204 to 352. Taking rightX from iw
    // - half keeps the right edge exact for odd widths too.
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
}

void MapPad::paintMoving (juce::Graphics& g, const Parts& p)
{
    // Each part is drawn with the clip narrowed to it: the renderer clips a shape against every rectangle of
    // the region within the clip's bounds, and a tick's region is a few small pieces spread over the pad.
    const auto within = [&g] (juce::Rectangle<float> area, auto&& draw)
    {
        const juce::Graphics::ScopedSaveState state (g);
        // An empty intersection with the current clip returns false, and the part is skipped.
        if (g.reduceClipRegion (area.getSmallestIntegerContainer()))
            draw();
    };
    const auto s = lab::tubeScreen (getLocalBounds().toFloat());

    if (! p.ring.isEmpty())
        within (p.ring.expanded (2.0f), [&]
        {
            g.setColour (withAlphaByte (lab::phosphor, 18));
            g.fillEllipse (p.ring);
            juce::Path ellipse, dashed;
            ellipse.addEllipse (p.ring);
            const float dashes[] = { 4.0f, 4.0f };
            juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
                .createDashedStroke (dashed, ellipse, dashes, 2);
            g.setColour (withAlphaByte (lab::phosphor, 140));
            // createDashedStroke() yields the outline of the dashes, so it is filled rather than
            // stroked.
            g.fillPath (dashed);
        });

    // A level or upright line has a box without thickness; growing it by the halo's full diameter
    // gives it area and makes room for the halo at its end.
    within (juce::Rectangle<float> (p.centre, p.position).expanded (haloSize), [&]
    {
        g.setColour (lab::phosphorText);
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (p.centre));
        g.setColour (withAlphaByte (lab::phosphor, 178));
        g.drawLine ({ p.centre, p.position }, lineThickness);
        g.setColour (lab::phosphor.withAlpha (p.halo));
        g.fillEllipse (juce::Rectangle<float> (haloSize, haloSize).withCentre (p.position));
        g.setColour (lab::phosphorHot.withAlpha (p.dot));
        g.fillEllipse (juce::Rectangle<float> (dotSize, dotSize).withCentre (p.position));
    });

    within (textArea(), [&]
    {
        g.setColour (lab::phosphorText);
        g.setFont (lab::mono (12.5f));
        g.drawText (p.text, textArea(), juce::Justification::centredLeft, true);
    });

    if (! s.isEmpty())
    {
        // The sheen lies over the moving parts as well, so it has to come last and cannot be part
        // of the cached picture.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 15), s.getX(), s.getY(),
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0), s.getX() + s.getWidth() / 2.0f,
                                                 s.getBottom(), false));
        g.fillRoundedRectangle (s, 36.0f);
    }
}

std::unique_ptr<juce::AccessibilityHandler> MapPad::createAccessibilityHandler()
{
    // The text is built when a screen reader asks, from the live values rather than from shown, so
    // it is current even between refreshes.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::image, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyText> ([this] { return positionText(); }) });
}
} // namespace jv::ui
