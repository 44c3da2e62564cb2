#include "ScopeScreenRig.h"

#include "EditorPalette.h"
#include "support/UiRig.h"

#include <cmath>

// What the screen draws, rendered into images at the Scope page's size: 754 x 492, whose plot is
// (46, 62, 662, 368) with its zero line at y 246.
using jv::testing::colourDistance;
using jv::testing::render;

namespace
{
constexpr int plotX = 46, plotY = 62, plotW = 662, plotH = 368, zeroY = 246;

class ScopeScreenDraw : public jv::testing::ScopeScreenRig
{
protected:
    /** A frame whose dry trace is fn of the sample number; the output is silent and hidden. */
    static jv::scope::Frame frameOf (std::function<float (int)> fn, double span, int samples, double start = 100.0)
    {
        jv::scope::Frame f;
        for (int i = 0; i < samples; ++i)
        {
            f.dry.push_back (fn (i));
            f.out.push_back (0.0f);
        }
        f.start = start;
        f.span = span;
        return f;
    }

    /** How much greener than the screen behind it a pixel is. */
    static int green (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getGreen(); }

    /** Pixels of a row of the plot that are lit well above what lies a few rows away. */
    static int litInRow (const juce::Image& image, int y, int above)
    {
        int n = 0;
        for (int x = plotX + 2; x < plotX + plotW - 2; ++x)
            n += green (image, x, y) - green (image, x, y - above) > 45 ? 1 : 0;
        return n;
    }
};

float noise (int i)
{
    return 0.05f * (float) std::sin (i * 12.9898) * (float) std::sin (i * 0.37);
}
} // namespace

TEST_F (ScopeScreenDraw, SamplesGetDotsOnlyWhenEachIsMoreThanFourPixelsApart)
{
    // 0.5 ms per division is 5 ms across 662 pixels: 160 samples at 32 kHz (0.24 samples a pixel) get a
    // ring each; at 33.1 kHz (0.25) and 44.1 kHz (0.33) the line is plain. A flat trace 12.9 pixels above
    // the zero line: a ring reaches two rows above it, the plain line's glow barely.
    struct Case { double rate; bool dots; };
    for (auto c : { Case { 32000.0, true }, { 33100.0, false }, { 44100.0, false } })
    {
        jv::ui::ScopeScreen s;
        s.setBounds (0, 0, 754, 492);
        s.timeIndex = 0;
        s.showOut = false;
        s.show (frameOf ([] (int) { return 0.07f; }, 0.005 * c.rate, 2000), c.rate);
        const auto image = render (s);
        const auto lineY = (int) std::floor ((float) zeroY - 0.07f / 0.25f * (float) plotH / 8.0f);
        EXPECT_EQ (litInRow (image, lineY - 2, 12) > 100, c.dots) << c.rate << " Hz: " << litInRow (image, lineY - 2, 12);
    }
}

TEST_F (ScopeScreenDraw, EachDivisionIsTheLevelOfFullScale)
{
    // At 0.25 FS a division: a full-scale sine touches the top and bottom lines, a half-scale one rises
    // exactly two divisions (to y 154). At 0.5 FS the full-scale one stops halfway.
    struct Case { int level; float amplitude; int peakY; };
    for (auto c : { Case { 2, 1.0f, plotY }, { 2, 0.5f, zeroY - 92 }, { 3, 1.0f, zeroY - 92 } })
    {
        jv::ui::ScopeScreen s;
        s.setBounds (0, 0, 754, 492);
        s.levelIndex = c.level;
        s.showOut = false;
        s.show (frameOf ([&] (int i) { return c.amplitude * (float) std::sin (i * 0.05); }, 960.0, 2000), 48000.0);
        const auto image = render (s);
        const auto mirrored = 2 * zeroY - c.peakY;
        EXPECT_GT (litInRow (image, c.peakY + 1, -20), 5) << "top, level " << c.level << " amplitude " << c.amplitude;
        EXPECT_GT (litInRow (image, mirrored - 2, 20), 5) << "bottom";
        if (c.peakY > plotY)
        {
            EXPECT_EQ (litInRow (image, c.peakY - 5, -20), 0) << "nothing above the peak";
            EXPECT_EQ (litInRow (image, mirrored + 5, 20), 0) << "nothing below the trough";
        }
    }
}

TEST_F (ScopeScreenDraw, OneSampleSpikeKeepsItsHeightWhereManySamplesShareAPixel)
{
    // 50 ms per division: 36 samples a pixel. A lone sample at 0.5 full scale still rises two divisions.
    screen.timeIndex = 6;
    screen.showOut = false;
    screen.show (frameOf ([] (int i) { return i == 12000 ? 0.5f : 0.0f; }, 24000.0, 26000, 0.0), 48000.0);
    const auto image = render (screen);
    const auto column = plotX + (int) std::floor (12000.0 / (24000.0 / plotW));
    const auto top = zeroY - 92;   // two divisions of 46
    auto lit = [&] (int y) { return green (image, column, y) > 160 || green (image, column + 1, y) > 160; };
    EXPECT_TRUE (lit (top + 4)) << "near the top of the spike";
    EXPECT_TRUE (lit (zeroY - 40));
    EXPECT_FALSE (lit (top - 6)) << "and no higher";
}

TEST_F (ScopeScreenDraw, TriggerMarkerShowsOnlyForATriggeredFrameOfATriggeredView)
{
    struct Case { bool triggered; jv::scope::TriggerSource trigger; bool marker; };
    for (auto c : { Case { true, jv::scope::TriggerSource::risingDry, true }, { true, jv::scope::TriggerSource::risingOutput, true },
                    { false, jv::scope::TriggerSource::risingDry, false }, { true, jv::scope::TriggerSource::freeRun, false } })
    {
        jv::ui::ScopeScreen s;
        s.setBounds (0, 0, 754, 492);
        s.trigger = c.trigger;
        s.showOut = false;
        auto f = frameOf ([] (int) { return 0.1f; }, 960.0, 2000);
        f.triggered = c.triggered;
        s.show (f, 48000.0);
        const auto image = render (s);
        EXPECT_EQ (colourDistance (image.getPixelAt (plotX + 2, zeroY), jv::ui::lab::phosphorText) < 40, c.marker)
            << (int) c.trigger << " triggered " << c.triggered;
    }
}

TEST_F (ScopeScreenDraw, PitchRowsAreTheKeysNotesAroundTheMedianNote)
{
    // A minor; rows 23 pixels apart from the plot's bottom (430). In-scale rows are bright and labelled,
    // the others dim and bare. Three points at notes 60, 61, 62 put row 53 at the bottom; no pitch, row 49.
    const auto mask = jv::scaleMask (2);
    key (9, 2);
    jv::scope::PitchTrail trail;
    screen.trail = &trail;
    screen.pitchView = true;

    struct Case { std::vector<float> notes; int low; };
    for (const auto& c : { Case { { 60.0f, 61.0f, 62.0f }, 53 }, Case { {}, 49 }, Case { { -1.0f, -1.0f }, 49 } })
    {
        trail.reset();
        for (auto n : c.notes)
        {
            trail.points[(size_t) trail.head] = { n, -1.0f, (std::uint64_t) (100000 + 480 * trail.count) };
            trail.head = trail.head + 1;
            trail.count = trail.count + 1;
        }
        EXPECT_EQ (screen.lowestRow(), c.low);
        screen.redraw();
        const auto image = render (screen);
        for (int k = c.low; k <= c.low + 16; ++k)
        {
            const auto y = juce::roundToInt (430.0f - (float) (k - c.low) / 16.0f * 368.0f);
            const bool inScale = mask[(size_t) (((k - 9) % 12 + 12) % 12)];
            const auto rise = green (image, plotX + 100, y) - green (image, plotX + 100, y + 11);
            EXPECT_EQ (rise > 36, inScale) << "row " << k << " rises " << rise;
            if (y > 420)
                continue;   // the bottom row's label shares its place with the readouts
            int label = 0;
            for (int ly = y - 6; ly <= y + 6; ++ly)
                for (int lx = plotX; lx < plotX + 28; ++lx)
                    label += green (image, lx, ly) > 150 ? 1 : 0;
            EXPECT_EQ (label > 4, inScale) << "label of row " << k;
        }
    }
}

TEST_F (ScopeScreenDraw, BottomRowNameStaysAboveTheReadouts)
{
    // D major, no pitch yet: the bottom row is C#3 (49), in the scale, on the plot's last line (430),
    // where the readouts begin. Its name sits above the line; the first readout glyphs start four
    // rows below it.
    key (2, 1);
    jv::scope::PitchTrail trail;
    screen.trail = &trail;
    screen.pitchView = true;
    screen.redraw();
    const auto image = render (screen);
    int above = 0, below = 0;
    for (int x = plotX; x < plotX + 28; ++x)
    {
        for (int y = 416; y < 430; ++y)
            above += green (image, x, y) > 150 ? 1 : 0;
        for (int y = 430; y < 434; ++y)
            below += green (image, x, y) > 150 ? 1 : 0;
    }
    EXPECT_GT (above, 4) << "the name is drawn";
    EXPECT_EQ (below, 0) << "and none of it reaches the readouts' lines";
}

TEST_F (ScopeScreenDraw, LonePitchPointBetweenGapsDrawsNoTrail)
{
    jv::scope::PitchTrail trail;
    const float notes[] = { -1.0f, 57.0f, -1.0f, -1.0f, 57.0f, 57.0f };   // one lone point, then a pair
    for (auto n : notes)
    {
        trail.points[(size_t) trail.count] = { n, -1.0f, (std::uint64_t) (200000 + 48000 * trail.count) };
        trail.count = trail.count + 1;
    }
    trail.head = trail.count;
    screen.trail = &trail;
    screen.pitchView = true;
    screen.redraw();
    const auto image = render (screen);
    // The trail area is 632 wide and four seconds long; the points lie a second apart, the newest at its
    // right edge, on the row of note 57 (y 246, the middle).
    const auto xOf = [] (int i) { return juce::roundToInt (76.0f + 632.0f - (float) (5 - i) / 4.0f * 632.0f); };
    const auto litNear = [&] (int x) { return green (image, x, zeroY) > 150 || green (image, x, zeroY - 1) > 150; };
    EXPECT_FALSE (litNear (xOf (1))) << "the lone point";
    EXPECT_TRUE (litNear ((xOf (4) + xOf (5)) / 2)) << "the pair's line";
}

TEST_F (ScopeScreenDraw, RepaintingOnlyWhatChangedLeavesWhatAWholePaintDraws)
{
    const auto tone = [] (int i) { return 0.6f * (float) std::sin (i * 0.06) + noise (i); };
    auto a = frameOf (tone, 960.0, 2000);
    a.out = a.dry;
    auto b = a;
    for (int i = 700; i < 760; ++i)
        b.dry[(size_t) i] = b.out[(size_t) i] = b.dry[(size_t) i] + 0.3f;

    // In the window the screen is drawn at the window's scale: 960 and 1920 wide give 0.75 and 1.5.
    for (auto scale : { 1.0f, 0.75f, 1.5f })
    {
        const auto size = juce::Rectangle<int> (0, 0, 754, 492) * scale;
        juce::Component window, fresh;
        jv::ui::ScopeScreen repainted, whole;
        for (auto [parent, child] : { std::pair<juce::Component*, jv::ui::ScopeScreen*> { &window, &repainted }, { &fresh, &whole } })
        {
            parent->setSize (size.getWidth(), size.getHeight());
            parent->addAndMakeVisible (*child);
            child->setBounds (0, 0, 754, 492);
            child->setTransform (juce::AffineTransform::scale (scale));
        }

        repainted.show (a, 48000.0);
        auto shown = render (window);
        repainted.show (b, 48000.0);
        juce::RectangleList<int> area;
        double pixels = 0.0;
        for (const auto& r : repainted.pendingArea())
        {
            area.add (window.getLocalArea (&repainted, r.toFloat()).getSmallestIntegerContainer());
            pixels += (double) r.getWidth() * r.getHeight();
        }
        EXPECT_GT (pixels, 0.0);
        EXPECT_LT (pixels, 0.25 * plotW * plotH) << "a changed stretch repaints around itself only";
        {
            juce::Graphics g (shown);
            g.reduceClipRegion (area);
            window.paintEntireComponent (g, false);
        }

        whole.show (b, 48000.0);
        const auto painted = render (fresh);
        int off = 0, worst = 0;
        for (int y = 0; y < size.getHeight(); ++y)
            for (int x = 0; x < size.getWidth(); ++x)
            {
                const auto d = colourDistance (shown.getPixelAt (x, y), painted.getPixelAt (x, y));
                worst = std::max (worst, d);
                off += d > 3 ? 1 : 0;
            }
        EXPECT_EQ (off, 0) << "at scale " << scale << ", worst difference " << worst;
    }
}

TEST_F (ScopeScreenDraw, SameCaptureAgainRepaintsNothingAndNewReadoutsOnlyTheirLines)
{
    const auto f = frameOf ([] (int i) { return 0.4f * (float) std::sin (i * 0.03); }, 960.0, 2000);
    screen.show (f, 48000.0);
    render (screen);
    screen.show (f, 48000.0);
    EXPECT_TRUE (screen.pendingArea().isEmpty());

    auto louder = f;
    louder.dryRms = 0.3f;
    louder.dryPeak = 0.4f;
    screen.show (louder, 48000.0);
    const auto area = screen.pendingArea().getBounds();
    EXPECT_EQ (area, juce::Rectangle<int> (50, 430, 654, 34)) << "the readout lines";
}
