/*
 * Checks a vertical level meter in two ways: the peak text given to screen readers, and the bar
 * colours in a rendered image. The two are fed separately, the text from peakDb and the bar from
 * level, so each test sets just the field it reads.
 */
#include "EditorPalette.h"
#include "Meter.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

#include <limits>

using jv::testing::countNear;

namespace
{
class LevelMeter : public jv::testing::JuceTest
{
protected:
    jv::ui::Meter meter;
    LevelMeter() { meter.setSize (12, 200); }

    juce::Image at (float level)
    {
        meter.level = level;
        return jv::testing::render (meter);
    }
};
} // namespace

TEST_F (LevelMeter, ScreenReadersHearThePeakOrSilence)
{
    const auto handler = meter.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::progressBar);
    EXPECT_EQ (meter.getTitle(), "Level meter");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());

    struct Case { float db; const char* heard; };
    // The limit applies before rounding: -99 is silent, yet -98.96 is just above it and reads
    // "-99.0 dB peak". 3.25 sits exactly between two tenths and goes to the even one, 3.2.
    for (auto c : { Case { -99.0f, "silent" }, { -98.96f, "-99.0 dB peak" }, { -100.0f, "silent" }, { -12.34f, "-12.3 dB peak" },
                    { 0.0f, "0.0 dB peak" }, { 3.25f, "3.2 dB peak" }, { std::numeric_limits<float>::quiet_NaN(), "silent" } })
    {
        meter.peakDb = c.db;
        EXPECT_EQ (value->getCurrentValueAsString(), c.heard) << c.db;
    }
    // The last case left the meter silent, and writing to the read-only value must not alter that.
    value->setValueAsString ("-3.0 dB peak");
    EXPECT_EQ (value->getCurrentValueAsString(), "silent");
}

TEST_F (LevelMeter, BarGrowsFromTheBottomAndTurnsRedAboveNinetyEightPercent)
{
    const auto half = at (0.5f);
    // At half level the bar's edge is near y = 100. The areas stop 10 px short of it and of the
    // outer ends, so edge pixels do not matter: 12 * 80 = 960 pixels, of which more than 800 must
    // match.
    EXPECT_GT (countNear (half, jv::ui::accent, 2, { 0, 110, 12, 80 }), 800);
    EXPECT_EQ (countNear (half, jv::ui::accent, 2, { 0, 0, 12, 90 }), 0);
    EXPECT_GT (countNear (half, jv::ui::track, 2, { 0, 10, 12, 80 }), 800);

    struct Case { float level; juce::Colour bar; };
    // 0.98 itself is still in the normal colour. Levels above full, even infinity, fill the bar in
    // red and do not overflow.
    for (auto c : { Case { 0.98f, jv::ui::accent }, { 0.981f, jv::ui::redZone }, { 7.0f, jv::ui::redZone },
                    { std::numeric_limits<float>::infinity(), jv::ui::redZone } })
        EXPECT_GT (countNear (at (c.level), c.bar, 2, { 0, 10, 12, 180 }), 1800) << c.level;

    for (float bad : { -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        const auto image = at (bad);
        EXPECT_EQ (countNear (image, jv::ui::accent, 20) + countNear (image, jv::ui::redZone, 20), 0) << bad;
    }
}
