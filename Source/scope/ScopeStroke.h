#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <vector>

namespace jv::ui
{
/** Draws what stroking a polyline with round joints and ends would cover, straight into the pixels of an
    RGB image, for polylines whose x never decreases (a trace or a trail). Each quarter of a pixel column
    takes the heights of the polyline inside it, widened by the discs of half the thickness around its
    neighbours' heights; a pixel is covered by the share of that band it holds in its four quarters.
    JUCE's own stroke of a waveform with a point or two in every column sorts thousands of edges on every
    scanline, several milliseconds a frame; this costs a few operations per covered pixel. */
class ScopeStroke
{
public:
    struct Pen
    {
        float thickness;
        juce::Colour colour;
    };

    /** Strokes the polyline with each pen in turn. Points are in the image's pixels; only the pixels inside
        the areas, which must not overlap, are drawn. */
    void draw (juce::Image::BitmapData& image, const std::vector<juce::Point<float>>& points, std::initializer_list<Pen> pens,
               const juce::RectangleList<int>& areas);

    static constexpr int quarters = 4;

private:
    void paint (juce::Image::BitmapData& image, Pen pen, int x0, const juce::RectangleList<int>& areas);

    std::vector<float> low, high, top, bottom;
};
} // namespace jv::ui
