/*
 * Renders a rotary slider with the scope's look and feel and judges the picture by its pixels. The
 * knob's properties steer the drawing: "alu" turns the dark body into aluminium, and "effective"
 * places a green lamp on the scale. The tests set a value or property, render the parent
 * component, and count colours near the point where an angle of the scale should fall. The knob is
 * 100 pixels square with a known travel, so those points can be computed.
 */
#include "ScopeLook.h"

#include "EditorPalette.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

#include <cmath>
#include <limits>

using jv::testing::countNear;
using jv::testing::render;

namespace
{
const juce::Colour lamp { 0xff12a050 };
// Angles run clockwise from straight up, as JUCE's rotary sliders have them. The travel covers 270
// degrees from lower left to lower right, and its middle, 2 pi, points straight up.
constexpr float start = juce::MathConstants<float>::pi * 1.25f, end = juce::MathConstants<float>::pi * 2.75f;

class LabKnob : public jv::testing::JuceTest
{
protected:
    jv::ui::ScopeLook look;
    juce::Component parent;
    juce::Slider knob;

    LabKnob()
    {
        knob.setLookAndFeel (&look);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange (0.0, 1.0);
        knob.setRotaryParameters (start, end, true);
        parent.setSize (100, 100);
        parent.addAndMakeVisible (knob);
        knob.setBounds (0, 0, 100, 100);
    }
    ~LabKnob() override { knob.setLookAndFeel (nullptr); }

    /** Where an angle of the knob's scale points, at a share of its radius (50 here). */
    static juce::Point<int> along (float angle, float share)
    {
        // Screen y grows downwards, so the cosine is subtracted. The middle of the travel at a
        // share of 0.7 gives x = 50 and y = 50 - 35 = 15.
        return { juce::roundToInt (50.0f + 50.0f * share * std::sin (angle)), juce::roundToInt (50.0f - 50.0f * share * std::cos (angle)) };
    }

    int lampPixelsNear (const juce::Image& image, float angle) const
    {
        // An 8 by 8 square around the spot 35 pixels from the centre, with a colour tolerance that
        // lets blended edge pixels count.
        return countNear (image, lamp, 24, juce::Rectangle<int> (8, 8).withCentre (along (angle, 0.7f)));
    }
};
} // namespace

TEST_F (LabKnob, AluPropertyOfAnyValueMakesTheAluminiumKnob)
{
    // Halfway out on the upper left of the body: a light aluminium grey, or the dark knob's brown-black.
    const auto body = along (-0.8f, 0.45f);
    knob.setValue (0.0, juce::dontSendNotification);
    const auto dark = render (parent).getPixelAt (body.x, body.y);
    EXPECT_LT (dark.getBrightness(), 0.3f);

    // False and an empty var are in the list because the property's presence alone decides, not
    // its value.
    for (const auto& value : { juce::var (true), juce::var (false), juce::var() })
    {
        knob.getProperties().set ("alu", value);
        const auto alu = render (parent).getPixelAt (body.x, body.y);
        EXPECT_GT (alu.getBrightness(), 0.7f) << value.toString();
        EXPECT_LT (alu.getSaturation(), 0.1f) << value.toString();
    }
}

TEST_F (LabKnob, LampMarksTheEffectiveValueAndOnlyANumberOfZeroOrMore)
{
    knob.setValue (0.2, juce::dontSendNotification);
    // The field "at" is where the lamp is looked for. Values above 1 are held at the end of the
    // travel, while a negative value or NaN means no lamp rather than one held at the start.
    struct Case { juce::var effective; float at; bool lit; };
    const Case cases[] = {
        { 1.5, end, true },                                           // beyond the travel: at its end
        { 0.5, (start + end) / 2.0f, true },
        { 0.0, start, true },
        { -0.25, start, false },
        { std::numeric_limits<double>::quiet_NaN(), start, false },
        { juce::var(), start, false },                                // property missing
    };
    for (const auto& c : cases)
    {
        // A void var in the table means that the property is absent, so what the previous case set
        // has to be removed.
        if (c.effective.isVoid())
            knob.getProperties().remove ("effective");
        else
            knob.getProperties().set ("effective", c.effective);
        const auto image = render (parent);
        EXPECT_EQ (lampPixelsNear (image, c.at) > 3, c.lit) << c.effective.toString();
        if (! c.lit)
        {
            // The check near one angle would miss a lamp drawn elsewhere, so an unlit knob is
            // searched as a whole.
            EXPECT_EQ (countNear (image, lamp, 24), 0) << c.effective.toString() << ": no lamp anywhere";
        }
    }
}

TEST_F (LabKnob, CompactAndBipolarKnobsAreStillDarkLabKnobs)
{
    knob.setValue (0.5, juce::dontSendNotification);
    const auto plain = render (parent);
    knob.getProperties().set ("compact", true);
    knob.getProperties().set ("bipolar", true);
    const auto small = render (parent);
    // Every pixel must match exactly, because this look draws the same knob whether or not the two
    // properties are set.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ (plain.getPixelAt (x, y), small.getPixelAt (x, y)) << x << ", " << y;
    EXPECT_EQ (countNear (small, jv::ui::accent, 6), 0) << "no value arc of the console look";
}

TEST_F (LabKnob, PointerFollowsTheValueAcrossTheScale)
{
    // The dark knob's cream pointer, halfway out along its angle.
    const juce::Colour pointer { 0xfff5efe2 };
    struct Case { double value; float angle; };
    for (auto c : { Case { 0.0, start }, { 0.5, (start + end) / 2.0f }, { 1.0, end } })
    {
        knob.setValue (c.value, juce::dontSendNotification);
        const auto image = render (parent);
        // The 7 by 7 square sits 17.5 pixels from the centre. For value 0 that is around (38, 62),
        // lower left, and for value 1 around (62, 62), lower right.
        EXPECT_GT (countNear (image, pointer, 40, juce::Rectangle<int> (7, 7).withCentre (along (c.angle, 0.35f))), 3) << c.value;
    }
}
