/*
 * Draws sliders through Look into images and judges them by counting pixels close to the palette's
 * colours. One fixture serves rotary sliders and one linear sliders; each owns the look, a parent
 * and the slider. The tests set a value, a style or named properties such as "bipolar" and
 * "effective" on the slider, then render the parent. Properties stay on the slider until removed,
 * so loops over cases have to clear what an earlier case set. The last test draws nothing and
 * reads back what the style helpers configured.
 */
#include "ControlStyles.h"
#include "EditorLook.h"
#include "EditorPalette.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

#include <limits>

using namespace jv::ui;
using jv::testing::countNear;
using jv::testing::over;
using jv::testing::render;

namespace
{
class KnobLook : public jv::testing::JuceTest
{
protected:
    // Members are destroyed in reverse order, so the look outlives the slider that points to it.
    Look look;
    juce::Component parent;
    juce::Slider knob;

    KnobLook()
    {
        knob.setLookAndFeel (&look);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange (0.0, 1.0);
        // Angles run clockwise from the top: 225 to 495 degrees, a sweep of 270 with mid-travel at
        // 360, straight up. The halves below rely on that symmetry.
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        parent.setSize (120, 120);
        parent.addAndMakeVisible (knob);
        knob.setBounds (0, 0, 120, 120);
    }
    ~KnobLook() override { knob.setLookAndFeel (nullptr); }

    // Renders the parent and not the knob, so the parent's enabled state takes part in the
    // drawing.
    juce::Image at (double value)
    {
        knob.setValue (value, juce::dontSendNotification);
        return render (parent);
    }

    // The halves leave out the columns 58 to 61 around the centre at 60, so what is drawn on the
    // centre line at mid-travel counts for neither.
    static juce::Rectangle<int> leftHalf() { return { 0, 0, 58, 120 }; }
    static juce::Rectangle<int> rightHalf() { return { 62, 0, 58, 120 }; }
};
} // namespace

TEST_F (KnobLook, SmallKnobFillsItsValueArcFromStartOrFromMidTravel)
{
    struct Case { bool bipolar; double value; bool litLeft, litRight; };
    compactRotary (knob);
    // A bipolar knob at 0.5 has no arc at all, at 0 it fills the left and at 1 the right. The
    // plain one at 0.5 has run from the lower left to the top, so only the left is lit.
    for (auto c : { Case { true, 0.5, false, false }, { true, 0.0, true, false }, { true, 1.0, false, true },
                    { false, 0.5, true, false }, { false, 0.0, false, false }, { false, 1.0, true, true } })
    {
        if (c.bipolar)
            knob.getProperties().set ("bipolar", true);
        else
            knob.getProperties().remove ("bipolar");
        const auto image = at (c.value);
        // More than 20 pixels count as lit, so a few stray ones do not.
        EXPECT_EQ (countNear (image, accent, 4, leftHalf()) > 20, c.litLeft) << c.bipolar << " at " << c.value;
        EXPECT_EQ (countNear (image, accent, 4, rightHalf()) > 20, c.litRight) << c.bipolar << " at " << c.value;
    }
}

TEST_F (KnobLook, BipolarChangesNothingOnTheBigKnob)
{
    const auto plain = at (0.5);
    knob.getProperties().set ("bipolar", true);
    const auto bipolar = at (0.5);
    // Makes sure there is an arc to compare; two blank images would match as well.
    EXPECT_GT (countNear (plain, accent, 4, leftHalf()), 50);
    // ASSERT stops at the first differing pixel, where EXPECT could report up to 14400.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ (plain.getPixelAt (x, y), bipolar.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (KnobLook, BigKnobTurnsRedOnlyAboveEightyFivePercent)
{
    // The red zone's own track is translucent; only the value arc and text reach the full red.
    const auto atEdge = at (0.85);
    // The range is 0 to 1, so the value is also the share of travel. Exactly 0.85 must still be in
    // the normal colour.
    EXPECT_GT (countNear (atEdge, accent, 4), 200);
    EXPECT_EQ (countNear (atEdge, redZone, 4), 0);

    const auto above = at (0.86);
    // The whole arc changes colour, not just the part past the limit, so no accent pixel may
    // remain.
    EXPECT_EQ (countNear (above, accent, 4), 0);
    EXPECT_GT (countNear (above, redZone, 4), 200);
}

TEST_F (KnobLook, DisabledParentDrawsTheKnobAtAThirdOfItsOpacity)
{
    compactRotary (knob);
    const auto arcOverTrack = over (track, accent.withAlpha ((juce::uint8) 89));   // 0.35 of 255

    // The blended colour must be absent while the knob is enabled, or finding it afterwards would
    // prove nothing.
    EXPECT_EQ (countNear (at (1.0), arcOverTrack, 6), 0);
    // Only the parent is disabled; JUCE reports a child of a disabled component as disabled too.
    parent.setEnabled (false);
    const auto disabled = at (1.0);
    EXPECT_GT (countNear (disabled, arcOverTrack, 6), 50);
    EXPECT_EQ (countNear (disabled, accent, 6), 0);
    EXPECT_GT (countNear (disabled, plate, 2), 200) << "the plate is not dimmed";
}

TEST_F (KnobLook, EffectiveDotMarksTheValueTheEngineUses)
{
    struct Case { double value; double effective; bool given; };
    // In the first case no property is given and the dot is expected at the value itself. 1.2 and
    // -0.1 are expected beyond the ends of the travel, not held at them.
    for (auto c : { Case { 0.2, 0.2, false }, { 0.2, 0.9, true }, { 0.5, 1.2, true }, { 0.5, -0.1, true } })
    {
        if (c.given)
            knob.getProperties().set ("effective", c.effective);
        else
            knob.getProperties().remove ("effective");
        const auto image = at (c.value);

        // Bounds 120 reduced by 10: centre 60, 60; radius 50 - 6 = 44; the dot sits 8 further out.
        const auto angle = juce::MathConstants<float>::pi * (1.25f + 1.5f * (float) c.effective);
        // Sine gives x and minus cosine gives y because the angle starts at the top. The half
        // pixel turns a position into the index of the pixel centred there. An effective 0.9 is
        // 468 degrees, or 108, and gives pixel 109, 76.
        const auto x = juce::roundToInt (60.0f + 52.0f * std::sin (angle) - 0.5f);
        const auto y = juce::roundToInt (60.0f - 52.0f * std::cos (angle) - 0.5f);
        // The dot (0.8 of text) sits on the end of the thin arc, which covers part of its centre pixel.
        EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (x, y), text.withAlpha ((juce::uint8) 213)), 10)
            << c.value << " effective " << c.effective << " got " << image.getPixelAt (x, y).toDisplayString (true);
    }
}

TEST_F (KnobLook, BadPositionsDrawAsTheNearestEndOfTravel)
{
    const auto start = juce::MathConstants<float>::pi * 1.25f, end = juce::MathConstants<float>::pi * 2.75f;
    // Calls the look directly, since setting the slider would hold -3 or 1.7 within its range
    // before drawing. Properties are cleared first so "compact" does not carry over from the call
    // before.
    const auto paintAt = [&] (float pos, bool compact)
    {
        knob.getProperties().clear();
        if (compact)
            knob.getProperties().set ("compact", true);
        return jv::testing::renderWith (120, 120, [&] (juce::Graphics& g) { look.drawRotarySlider (g, 0, 0, 120, 120, pos, start, end, knob); });
    };
    struct Case { float bad, drawnAs; };
    // NaN has no nearest end and is expected to draw as the start. On the big knob full travel is
    // in the red zone, so both colours are counted.
    for (bool compact : { true, false })
        for (auto c : { Case { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { -3.0f, 0.0f }, { 1.7f, 1.0f },
                        { std::numeric_limits<float>::infinity(), 1.0f } })
        {
            const auto bad = paintAt (c.bad, compact), good = paintAt (c.drawnAs, compact);
            EXPECT_EQ (countNear (bad, accent, 0), countNear (good, accent, 0)) << c.bad << (compact ? " compact" : " big");
            EXPECT_EQ (countNear (bad, redZone, 0), countNear (good, redZone, 0)) << c.bad << (compact ? " compact" : " big");
        }

    // A wild effective value is held near the travel instead of winding a path round millions of times.
    for (double e : { 1.0e30, -1.0e30, std::numeric_limits<double>::quiet_NaN() })
    {
        knob.getProperties().set ("effective", e);
        // The knob is the big one here, as the last paintAt call left it without "compact". Its
        // value arc at 0.5 must survive whatever the effective value is.
        EXPECT_GT (countNear (at (0.5), accent, 4), 100) << e;
    }
}

namespace
{
// Holds a horizontal or vertical slider without a text box; each test picks the style and size.
class LinearLook : public jv::testing::JuceTest
{
protected:
    Look look;
    juce::Component parent;
    juce::Slider bar;

    LinearLook()
    {
        bar.setLookAndFeel (&look);
        bar.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        bar.setRange (0.0, 1.0);
        parent.addAndMakeVisible (bar);
    }
    ~LinearLook() override { bar.setLookAndFeel (nullptr); }
};
} // namespace

TEST_F (LinearLook, FillRunsFromTheStartToTheThumbAndNeverBackwards)
{
    struct Case { juce::Slider::SliderStyle style; double value; juce::Rectangle<int> filled, empty; };
    // The strips are 4 pixels wide along the middle of the 40 pixel side. At 0.5 the 20 pixels
    // around the thumb are left out. Vertical sliders fill from the bottom, so y 60 to 99 is
    // filled; at 0 the whole length must be bare track.
    for (auto c : { Case { juce::Slider::LinearHorizontal, 0.5, { 0, 18, 40, 4 }, { 60, 18, 40, 4 } },
                    Case { juce::Slider::LinearVertical, 0.5, { 18, 60, 4, 40 }, { 18, 0, 4, 40 } },
                    Case { juce::Slider::LinearVertical, 0.0, {}, { 18, 0, 4, 100 } } })
    {
        bar.setSliderStyle (c.style);
        const bool horizontal = c.style == juce::Slider::LinearHorizontal;
        parent.setSize (horizontal ? 100 : 40, horizontal ? 40 : 100);
        bar.setBounds (parent.getLocalBounds());
        bar.setValue (c.value, juce::dontSendNotification);
        const auto image = render (parent);
        // An empty rectangle means that no fill is expected, so there is nothing to count.
        if (! c.filled.isEmpty())
        {
            EXPECT_GT (countNear (image, accent, 4, c.filled), 20) << c.value;
        }
        EXPECT_EQ (countNear (image, accent, 4, c.empty), 0) << c.value;
        EXPECT_GT (countNear (image, track, 4, c.empty), 20) << c.value;
    }
}

TEST_F (LinearLook, DisabledSliderDrawsAQuietFillAndARingThumb)
{
    bar.setSliderStyle (juce::Slider::LinearHorizontal);
    parent.setSize (100, 40);
    bar.setBounds (parent.getLocalBounds());
    bar.setValue (0.5, juce::dontSendNotification);

    const auto enabled = render (parent);
    // The bar fills its parent, so a position in the bar is also one in the image; y 20 is the
    // middle of the 40 pixel height.
    EXPECT_LE (jv::testing::colourDistance (enabled.getPixelAt (juce::roundToInt (bar.getPositionOfValue (0.5)), 20), text), 4);

    parent.setEnabled (false);
    const auto disabled = render (parent);
    const auto thumbX = juce::roundToInt (bar.getPositionOfValue (0.5));
    EXPECT_LE (jv::testing::colourDistance (disabled.getPixelAt (thumbX, 20), background), 4) << "hollow thumb";
    // 0x73 is 115 of 255, about 0.45 opacity, laid over the track colour.
    EXPECT_GT (countNear (disabled, over (track, quietText.withAlpha ((juce::uint8) 0x73)), 6, { 0, 18, 40, 4 }), 20);
    // The wider tolerance of 20 also rules out shades merely close to the accent.
    EXPECT_EQ (countNear (disabled, accent, 20), 0);
}

TEST (ControlStyles, CompactKeepsTheDefaultArcAndLabKnobsGetTheirOwn)
{
    // Declared first so that JUCE's GUI setup outlasts the components below; this test has no
    // fixture.
    juce::ScopedJuceInitialiser_GUI gui;
    Look look;
    juce::Component panel;
    // The untouched slider supplies JUCE's default angles, so they need not be written out here.
    juce::Slider small, lab, fresh;
    compactRotary (small);
    labRotary (lab, look, panel);

    EXPECT_EQ (small.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_TRUE (small.getProperties().contains ("compact"));
    EXPECT_EQ (small.getRotaryParameters().startAngleRadians, fresh.getRotaryParameters().startAngleRadians);
    EXPECT_EQ (small.getRotaryParameters().endAngleRadians, fresh.getRotaryParameters().endAngleRadians);

    EXPECT_EQ (lab.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (lab.isTextBoxEditable());
    EXPECT_EQ (lab.getTextBoxWidth(), 70);
    EXPECT_EQ (lab.getTextBoxHeight(), 16);
    EXPECT_FLOAT_EQ (lab.getRotaryParameters().startAngleRadians, juce::MathConstants<float>::pi * 1.25f);
    EXPECT_FLOAT_EQ (lab.getRotaryParameters().endAngleRadians, juce::MathConstants<float>::pi * 2.75f);
    EXPECT_TRUE (lab.getRotaryParameters().stopAtEnd);
    EXPECT_TRUE (lab.getProperties().contains ("alu"));
    EXPECT_EQ (&lab.getLookAndFeel(), &look);
    EXPECT_EQ (lab.getParentComponent(), &panel);
    EXPECT_TRUE (lab.isVisible());
    // Drops the pointer to the local look before the objects are torn down.
    lab.setLookAndFeel (nullptr);
}
