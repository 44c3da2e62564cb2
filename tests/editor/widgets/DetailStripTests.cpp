/*
 * Exercises the strip of four small knobs that shapes one main knob's sound: the value text, the
 * layout, the knob set-up and undo. Values are written to the rig's parameters and read back from
 * the strip's labels, with no refresh call between, so the strip must follow its parameters by
 * itself. The knob test goes the other way, from a key press on the slider to the parameter and
 * the undo history.
 */
#include "DetailStrip.h"
#include "Params.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

namespace
{
class ShapingStrip : public jv::testing::EditRig
{
protected:
    jv::ui::DetailStrip strip { p, 3 };   // Presence: Body, Clarity, Brightness, Air
};
} // namespace

TEST_F (ShapingStrip, ValueTextReadsFromMinusToPlusHundredWithZeroInTheMiddle)
{
    struct Case { float value; const char* text; };
    // The text is (value - 0.5) * 200, rounded, with a plus sign above zero. So 0.2 gives -60,
    // 0.502 gives 0.4 and reads "0", while 0.503 gives 0.6 and reads "+1". A small offset on
    // either side of the middle must not show as "+0" or "-0".
    for (auto c : { Case { 0.5f, "0" }, Case { 0.75f, "+50" }, Case { 0.2f, "-60" }, Case { 0.0f, "-100" }, Case { 1.0f, "+100" },
                    Case { 0.502f, "0" }, Case { 0.503f, "+1" }, Case { 0.497f, "-1" } })
    {
        for (int d = 0; d < jv::detailsPerKnob; ++d)
        {
            p.set (jv::detailId (3, d), c.value);
            EXPECT_EQ (strip.values[(size_t) d].getText(), c.text) << c.value << " on detail " << d;
        }
    }
}

TEST_F (ShapingStrip, CellsLieInOneRowWhenWideAndInAGridOtherwise)
{
    using R = juce::Rectangle<int>;
    struct Case { int w, h, detail; R value, name, knob; };
    // One row needs a width above three heights: 300 > 3 * 68 is a row of 75 px cells, while 204
    // is not above 204 and gives two by two. Each cell reserves 12 px at the bottom for the value
    // and 13 above it for the name; the knob is a centred square in the rest. In the first case
    // that is 68 - 25 = 43 px, at x = (75 - 43) / 2 = 16.
    const Case cases[] = {
        { 300, 68, 0, { 0, 56, 75, 12 }, { 0, 43, 75, 13 }, { 16, 0, 43, 43 } },
        { 300, 68, 3, { 225, 56, 75, 12 }, { 225, 43, 75, 13 }, { 241, 0, 43, 43 } },
        { 120, 68, 1, { 60, 22, 60, 12 }, { 60, 9, 60, 13 }, { 85, 0, 9, 9 } },
        { 120, 68, 2, { 0, 56, 60, 12 }, { 0, 43, 60, 13 }, { 25, 34, 9, 9 } },
        { 204, 68, 3, { 102, 56, 102, 12 }, { 102, 43, 102, 13 }, { 148, 34, 9, 9 } },   // 3H = W is a grid
        { 400, 40, 1, { 100, 28, 100, 12 }, { 100, 15, 100, 13 }, { 142, 0, 15, 15 } },
        { 10, 5, 3, { 5, 2, 5, 2 }, { 5, 2, 5, 0 }, { 7, 2, 0, 0 } },                     // nothing negative
    };
    for (const auto& c : cases)
    {
        strip.setSize (c.w, c.h);
        const auto d = (size_t) c.detail;
        EXPECT_EQ (strip.values[d].getBounds(), c.value) << c.w << "x" << c.h << " detail " << c.detail;
        EXPECT_EQ (strip.names[d].getBounds(), c.name) << c.w << "x" << c.h << " detail " << c.detail;
        EXPECT_EQ (strip.knobs[d].getBounds(), c.knob) << c.w << "x" << c.h << " detail " << c.detail;
    }
}

TEST_F (ShapingStrip, KnobsAreNamedBipolarAndReturnToTheMiddle)
{
    EXPECT_EQ (strip.getTitle(), "Presence sound shaping");
    const char* names[] = { "Body", "Clarity", "Brightness", "Air" };
    for (int d = 0; d < jv::detailsPerKnob; ++d)
    {
        const juce::String name (names[d]);
        auto& knob = strip.knobs[(size_t) d];
        EXPECT_EQ (strip.names[(size_t) d].getText(), name);
        EXPECT_EQ (knob.getTitle(), "Presence " + name);
        const auto description = "Presence > " + name + ": middle is the preset's own value (double-click to return there)";
        EXPECT_EQ (knob.getDescription(), description);
        EXPECT_EQ (knob.getTooltip(), description);
        EXPECT_TRUE ((bool) knob.getProperties()["bipolar"]);
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
        EXPECT_EQ (knob.getDoubleClickReturnValue(), 0.5);
        // The sweep is 1.5 pi, or 270 degrees, and its midpoint is 2 pi, straight up, so the
        // neutral value 0.5 points at the top.
        EXPECT_FLOAT_EQ (knob.getRotaryParameters().startAngleRadians, juce::MathConstants<float>::pi * 1.25f);
        EXPECT_FLOAT_EQ (knob.getRotaryParameters().endAngleRadians, juce::MathConstants<float>::pi * 2.75f);
        EXPECT_TRUE (knob.getRotaryParameters().stopAtEnd);
    }
}

TEST_F (ShapingStrip, AKnobStepIsOneUndoStepThatUndoTakesBack)
{
    const auto id = jv::detailId (3, 2);
    const auto steps = undoSteps();
    EXPECT_TRUE (strip.knobs[2].keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_GT (value (id), 0.5f);
    EXPECT_EQ (undoSteps(), steps + 1) << "the drag start records the step; the gesture adds none";
    p.undo();
    EXPECT_FLOAT_EQ (value (id), 0.5f);
    // Undo alone has to bring the label back, as nothing here asks the strip to update.
    EXPECT_EQ (strip.values[2].getText(), "0");
}
