/*
 * Covers the pad that draws the delivery as a dot on a tube-like screen: its text and
 * accessibility value, its plot geometry, and the pixels it paints. Tests write the three delivery
 * values with deliver() and then ask for text or render the pad into an image. A whole render
 * shows the values of that moment without a refresh; a clipped one must keep to what the last
 * refresh() took. Bad numbers and tiny sizes run through the same paths.
 */
#include "EditorPalette.h"
#include "MapPad.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <limits>

using jv::ui::MapPad;

namespace
{
class PerformanceMap : public jv::testing::EditRig
{
protected:
    MapPad pad { p };

    // Sung is the horizontal axis and projected the vertical one. The position text names them in
    // the opposite order, so keep the arguments apart.
    void deliver (float sung, float projected, float activity)
    {
        p.padX = sung;
        p.padY = projected;
        p.voiceActivity = activity;
    }

    juce::Image paint (int w, int h)
    {
        pad.setSize (w, h);
        return jv::testing::render (pad);
    }
};

const auto notANumber = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST_F (PerformanceMap, PositionTextRoundsHalvesToEven)
{
    struct Case { float projected, sung, activity; const char* text; };
    // Exact halves go to the even neighbour: 12.5 becomes 12, 0.5 becomes 0 and 55.5 becomes 56.
    // The last case covers limits: not-a-number reads as 0%, 4 stops at 100% and -2 at 0%.
    for (auto c : { Case { 0.304f, 0.555f, 0.8f, "30% projected, 56% sung, activity 80%" },
                    Case { 0.125f, 0.005f, 0.0f, "12% projected, 0% sung, activity 0%" },
                    Case { 1.0f, 0.0f, 1.0f, "100% projected, 0% sung, activity 100%" },
                    Case { notANumber, 4.0f, -2.0f, "0% projected, 100% sung, activity 0%" } })
    {
        deliver (c.sung, c.projected, c.activity);
        EXPECT_EQ (pad.positionText(), c.text);
    }
}

TEST_F (PerformanceMap, ScreenReadersHearThePositionWhenTheyAsk)
{
    const auto handler = pad.createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::image);
    EXPECT_EQ (pad.getTitle(), "Performance Map");
    EXPECT_TRUE (pad.getDescription().startsWith ("Where your delivery sits: up is projected"));
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());

    // No refresh between the deliveries: the string has to be made from the current values when it
    // is asked for, not kept from the last paint.
    deliver (0.555f, 0.304f, 0.8f);
    EXPECT_EQ (value->getCurrentValueAsString(), "30% projected, 56% sung, activity 80%");
    deliver (0.5f, 0.5f, 0.25f);
    EXPECT_EQ (value->getCurrentValueAsString(), "50% projected, 50% sung, activity 25%");
}

TEST (MapPadPlot, KeepsItsMarginsAndAspectAndVanishesOnASmallScreen)
{
    struct Case { juce::Rectangle<float> screen, plot; };
    // The plot leaves 30 px at each side of the screen and 34 above and below, and is at most 1.6
    // times as wide as high. In the wide case the height is 156 - 68 = 88 and the width 1.6 * 88 =
    // 140.8, centred in the 492 px available. When the margins use up the height, both sizes
    // become 0 and x stays at the centre, rather than a size going negative.
    for (auto c : { Case { { 24, 22, 352, 256 }, { 54, 56, 292, 188 } },      // narrow: full width
                    Case { { 24, 22, 552, 156 }, { 24 + 30 + (492 - 140.8f) / 2, 56, 140.8f, 88 } },   // wide: 1.6 x height
                    Case { { 24, 22, 252, 68 }, { 24 + 30 + 96, 56, 0, 0 } },  // 68 high: nothing to plot
                    Case { { 24, 22, 252, 24 }, { 24 + 30 + 96, 56, 0, 0 } },  // a pad 68 high
                    Case { { 24, 22, 60, 200 }, { 54, 56, 0, 132 } } })        // 60 wide: zero width
    {
        const auto plot = MapPad::plotArea (c.screen);
        EXPECT_FLOAT_EQ (plot.getX(), c.plot.getX()) << c.screen.toString();
        EXPECT_FLOAT_EQ (plot.getY(), c.plot.getY()) << c.screen.toString();
        EXPECT_FLOAT_EQ (plot.getWidth(), c.plot.getWidth()) << c.screen.toString();
        EXPECT_FLOAT_EQ (plot.getHeight(), c.plot.getHeight()) << c.screen.toString();
    }
}

TEST (MapPadPlot, HaloAndDotBrightenWithActivity)
{
    struct Case { float activity; int halo, dot; };
    // The numbers fit opacities of 0.2 to 0.5 for the halo and 0.45 to 1 for the dot: at half
    // activity the halo is 0.35 * 255 = 89.25, so 89. Activity is limited to 0..1 first, and
    // not-a-number counts as 0.
    for (auto c : { Case { 0.0f, 51, 115 }, { 1.0f, 128, 255 }, { 0.5f, 89, 185 }, { 3.0f, 128, 255 }, { notANumber, 51, 115 } })
    {
        EXPECT_EQ (MapPad::haloAlpha (c.activity), c.halo) << c.activity;
        EXPECT_EQ (MapPad::dotAlpha (c.activity), c.dot) << c.activity;
    }
}

TEST_F (PerformanceMap, DotSitsWhereTheDeliveryIs)
{
    // A 400 x 300 pad: screen (24, 22, 352, 256), plot (54, 56, 292, 188).
    move ("expression", 0.0f);
    struct Case { float sung, projected; int x, y; };
    // x is 54 + sung * 292 and y is 244 - projected * 188, as screen y grows downwards. So 0.25
    // and 0.75 land on 54 + 73 = 127 and 244 - 141 = 103.
    for (auto c : { Case { 0.0f, 0.0f, 54, 244 }, { 1.0f, 1.0f, 346, 56 }, { 0.5f, 0.5f, 200, 150 }, { 0.25f, 0.75f, 127, 103 } })
    {
        deliver (c.sung, c.projected, 1.0f);
        const auto image = paint (400, 300);
        EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (c.x, c.y), jv::ui::lab::phosphorHot), 8)
            << c.sung << ", " << c.projected << " got " << image.getPixelAt (c.x, c.y).toDisplayString (true);
        // 12.7 px away lies the halo: green, but not the dot's pale green.
        const auto halo = image.getPixelAt (c.x + (c.sung < 0.5f ? 9 : -9), c.y + (c.projected < 0.5f ? -9 : 9));
        EXPECT_GT (halo.getGreen(), 2 * halo.getRed()) << c.sung << ", " << c.projected;
    }
}

TEST_F (PerformanceMap, ExpressionRingGrowsWithTheAmount)
{
    // A silent delivery in the bottom left corner keeps the dot and its halo away from both sample
    // points, which are measured from the plot's centre at (200, 150).
    deliver (0.0f, 0.0f, 0.0f);
    const auto inside = juce::Point<int> (200 + 70, 150 + 30), outside = juce::Point<int> (200 + 125, 150 + 10);
    move ("expression", 0.0f);
    const auto none = paint (400, 300);
    move ("expression", 0.5f);
    const auto half = paint (400, 300);

    // At 0.5 the radii are 0.354 of the plot: 103 px across, 66 px down.
    EXPECT_GT (half.getPixelAt (inside.x, inside.y).getGreen(), none.getPixelAt (inside.x, inside.y).getGreen() + 8);
    // 125 px across is beyond the 103 px radius, so this pixel must match exactly. The inner point
    // at (70, 30) is within the ellipse: 0.46 + 0.21 is below 1.
    EXPECT_EQ (half.getPixelAt (outside.x, outside.y), none.getPixelAt (outside.x, outside.y));
}

TEST_F (PerformanceMap, TinyPadsAndBadValuesStillPaintTheTube)
{
    deliver (notANumber, std::numeric_limits<float>::infinity(), notANumber);
    // Each size starves the layout differently: 40 x 30 is smaller than the margins, 68 and 112 px
    // of height leave nothing to plot, and 50 px leaves a screen 2 px wide. The bezel must still
    // appear.
    for (auto [w, h] : { std::pair { 40, 30 }, { 300, 68 }, { 300, 112 }, { 50, 300 } })
    {
        const auto image = paint (w, h);
        EXPECT_GT (jv::testing::countNear (image, jv::ui::lab::bezel, 3), 0) << w << " x " << h;
    }
    // At one pixel there is no colour to look for; the paint only has to finish.
    paint (1, 1);
}

TEST_F (PerformanceMap, APartialPaintDrawsWhatTheLastRefreshShowedSoTheDrawingStaysWhole)
{
    move ("expression", 0.3f);
    deliver (0.25f, 0.75f, 1.0f);
    const auto before = paint (400, 300);
    deliver (0.5f, 0.5f, 1.0f);
    pad.refresh();
    const auto refreshed = paint (400, 300);
    paint (400, 300);
    deliver (0.25f, 0.75f, 1.0f);   // moves again before the repaint arrives
    pad.refresh();
    deliver (0.9f, 0.1f, 1.0f);     // and once more, after the last refresh

    // The repaint covers only part of the pad; inside it the pad shows the refreshed position.
    const juce::Rectangle<int> area { 100, 80, 120, 90 };
    juce::Image partial = refreshed.createCopy();
    {
        juce::Graphics g (partial);
        g.reduceClipRegion (area);
        g.fillAll (juce::Colours::transparentBlack);
        pad.paintEntireComponent (g, false);
    }
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += jv::testing::colourDistance (partial.getPixelAt (x, y), before.getPixelAt (x, y)) > 2 ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (PerformanceMap, ItsPictureFollowsTheSize)
{
    deliver (0.3f, 0.6f, 0.5f);
    paint (400, 300);
    const auto resized = paint (620, 410);
    // A second pad that never had another size gives the reference. Anything the first pad kept
    // from 400 x 300 would show as a difference.
    MapPad fresh { p };
    fresh.setSize (620, 410);
    const auto expected = jv::testing::render (fresh);
    int differing = 0;
    for (int y = 0; y < 410; y += 2)
        for (int x = 0; x < 620; x += 2)
            differing += resized.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
