/*
 * Draws the same polylines twice, white on black, once with ScopeStroke and once with JUCE's path
 * stroker, and compares the images. The two need not match exactly: total coverage and the number
 * of strongly differing pixels each have a tolerance. A second test checks that the clip areas
 * limit the drawing without altering what lies inside them.
 */
#include "ScopeStroke.h"

#include "support/JuceTest.h"

#include <cmath>

// The scope's stroke against JUCE's own stroke of the same polyline with round joints and ends.
namespace
{
using Points = std::vector<juce::Point<float>>;

juce::Image blank()
{
    juce::Image image (juce::Image::RGB, 120, 80, true);
    juce::Graphics (image).fillAll (juce::Colours::black);
    return image;
}

// The points must not be empty, as the path starts at the first one.
juce::Image byJuce (const Points& points, float thickness)
{
    auto image = blank();
    juce::Path path;
    path.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

juce::Image byScope (const Points& points, float thickness, juce::Rectangle<int> clip = { 0, 0, 120, 80 })
{
    auto image = blank();
    jv::ui::ScopeStroke stroke;
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    stroke.draw (pixels, points, { { thickness, juce::Colours::white } }, juce::RectangleList<int> (clip));
    return image;
}

double ink (const juce::Image& image)
{
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getGreen();
    return sum / 255.0;
}

Points sampledSine()
{
    // A waveform as the screen builds it: a point at each column centre, two where a column spans more.
    Points p;
    for (int i = 0; i < 100; ++i)
    {
        const auto a = 40.0f + 25.0f * std::sin ((float) i * 0.21f), b = 40.0f + 25.0f * std::sin ((float) (i + 1) * 0.21f);
        p.push_back ({ 10.5f + (float) i, std::min (a, b) });
        // The lower value comes first, whichever way the wave runs. Column 0 spans 40.0 to about
        // 45.2 and gets two points; near a crest the span is under half a pixel and one point is
        // enough.
        if (std::abs (a - b) > 0.5f)
            p.push_back ({ 10.5f + (float) i, std::max (a, b) });
    }
    return p;
}
} // namespace

class ScopeStrokeShape : public jv::testing::JuceTest {};

TEST_F (ScopeStrokeShape, CoversWhatJuceStrokingTheSamePolylineCovers)
{
    struct Case { const char* name; Points points; };
    const Case cases[] = {
        { "level", { { 10.0f, 30.3f }, { 100.0f, 30.3f } } },
        { "slope", { { 10.0f, 10.0f }, { 70.0f, 70.0f } } },
        { "gentle", { { 10.0f, 40.0f }, { 110.0f, 52.5f } } },
        { "step", { { 10.5f, 60.0f }, { 50.5f, 60.0f }, { 51.5f, 15.0f }, { 100.5f, 15.0f } } },
        { "waveform", sampledSine() },
    };
    for (const auto& c : cases)
        for (auto thickness : { 1.6f, 5.0f })
        {
            const auto ours = byScope (c.points, thickness), theirs = byJuce (c.points, thickness);
            // For an area of 470 this allows about 41 either way; the constant 3 keeps thin
            // strokes from failing on rounding.
            EXPECT_NEAR (ink (ours), ink (theirs), 0.08 * ink (theirs) + 3.0) << c.name << " at " << thickness;
            // Equal ink could still lie in the wrong place, so pixels whose green differs by more
            // than 110 of 255 are counted too.
            int far = 0;
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 120; ++x)
                    far += std::abs (ours.getPixelAt (x, y).getGreen() - theirs.getPixelAt (x, y).getGreen()) > 110 ? 1 : 0;
            EXPECT_LE (far, 6) << c.name << " at " << thickness << ": pixels far from the stroke's own coverage";
        }
}

TEST_F (ScopeStrokeShape, DrawsNothingOutsideItsAreas)
{
    // At 5 thick the line covers rows 37.5 to 42.5, so row 40 is fully lit wherever drawing is
    // allowed.
    const Points line { { 0.0f, 40.0f }, { 120.0f, 40.0f } };
    const auto image = byScope (line, 5.0f, { 30, 0, 20, 80 });
    for (int x = 0; x < 120; ++x)
    {
        const auto lit = image.getPixelAt (x, 40).getGreen() > 200;
        EXPECT_EQ (lit, x >= 30 && x < 50) << x;
    }
    EXPECT_EQ (image.getPixelAt (40, 40), byScope (line, 5.0f).getPixelAt (40, 40)) << "inside, as if drawn whole";
}
