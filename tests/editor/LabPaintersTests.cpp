/*
 * Draws the tube and the screw into small images and checks single pixels or counts of nearly
 * equal colours, with tolerances that leave room for gradients and smoothed edges. The tube is
 * also checked by the rectangle paintTube returns, which is the screen left inside the bezel. The
 * font and the caption style are checked by their properties, without an image. Each test first
 * starts JUCE's GUI side, which fonts and components rely on.
 */
#include "ControlStyles.h"
#include "LabPainters.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

using namespace jv::ui;
using jv::testing::colourDistance;
using jv::testing::countNear;
using jv::testing::renderWith;

namespace
{
const juce::Colour screenCentre { 0xff0d2a1a };
}

TEST (LabPainters, TubeScreenSitsInsideItsBezelAndVanishesWhenTooSmall)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case { juce::Rectangle<float> area, screen; };
    // The screen is inset by 24 at the left and right and 22 at the top and bottom: 200 by 100
    // leaves 152 by 56. A side that would be negative becomes 0, as for width 47 (47 - 48) or
    // height 43 (43 - 44), while the other side keeps its size.
    for (auto c : { Case { { 0, 0, 40, 30 }, { 24, 22, 0, 0 } }, { { 0, 0, 200, 100 }, { 24, 22, 152, 56 } },
                    { { 10, 5, 47, 200 }, { 34, 27, 0, 156 } }, { { 0, 0, 300, 43 }, { 24, 22, 252, 0 } } })
    {
        juce::Rectangle<float> screen;
        const auto image = renderWith (320, 220, [&] (juce::Graphics& g) { screen = lab::paintTube (g, c.area); },
                                       juce::Colours::white);
        EXPECT_EQ (screen, c.screen) << c.area.toString();

        const auto bezelPixels = countNear (image, lab::bezel, 3);
        EXPECT_GT (bezelPixels, 0) << "bezel drawn for " << c.area.toString();
        const auto mid = c.screen.getCentre().toInt();
        if (c.screen.isEmpty())
        {
            // With no screen area left, the bezel is still drawn but the glow must not appear
            // anywhere.
            EXPECT_EQ (countNear (image, screenCentre, 3), 0) << c.area.toString();
        }
        else
        {
            EXPECT_LE (colourDistance (image.getPixelAt (mid.x, mid.y), screenCentre), 3) << c.area.toString();
        }
    }
}

TEST (LabPainters, TubeGlowsFromTheCentreAndDarkensTowardsTheCorner)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto image = renderWith (200, 100, [] (juce::Graphics& g) { lab::paintTube (g, { 0, 0, 200, 100 }); });
    // The second point is still on the screen, 16 right of and 12 below its upper left corner, so
    // the glow is compared with itself and not with the bezel.
    const auto centre = image.getPixelAt (100, 50), nearCorner = image.getPixelAt (40, 34);
    EXPECT_GT (centre.getGreen(), nearCorner.getGreen());
    EXPECT_LE (colourDistance (image.getPixelAt (12, 50), lab::bezel), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (1, 50), juce::Colours::black), 40) << "outline";
}

TEST (LabPainters, ScrewHasALitUpperLeftAndADarkSlantedSlot)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // A transparent background lets the alpha check at the end tell untouched pixels from painted
    // ones.
    const auto image = renderWith (40, 40, [] (juce::Graphics& g) { lab::drawScrew (g, { 20, 20 }, 14.0f); },
                                   juce::Colours::transparentBlack);
    EXPECT_LE (colourDistance (image.getPixelAt (20, 20), juce::Colour (0xff2a2724)), 40);
    EXPECT_GT (image.getPixelAt (14, 12).getBrightness(), image.getPixelAt (28, 28).getBrightness());
    // The slot tilts 0.5 rad below the horizontal: dark to the lower right of the centre, not the upper right.
    EXPECT_LT (image.getPixelAt (27, 24).getBrightness(), image.getPixelAt (27, 16).getBrightness());
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0) << "nothing outside the head";
}

TEST (LabPainters, MonoIsTheMonospacedTypefaceAtTheHeight)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto f = lab::mono (12.5f);
    EXPECT_EQ (f.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (f.getHeight(), 12.5f);
    EXPECT_FALSE (f.isBold());
    // Narrow and wide letters must measure the same, which the typeface name alone does not show.
    EXPECT_NEAR (f.getStringWidthFloat ("iiii"), f.getStringWidthFloat ("MMMM"), 0.5f);
}

TEST (ControlStyles, CaptionIsQuietAtItsSize)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Label label;
    // Counts change callbacks: the caption has to be set without notifying listeners.
    struct Probe : juce::Label::Listener { int n = 0; void labelTextChanged (juce::Label*) override { ++n; } } probe;
    label.addListener (&probe);
    styleCaption (label, "Input", 11.0f);
    EXPECT_EQ (label.getText(), "Input");
    EXPECT_EQ (probe.n, 0);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), quietText);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.0f);
    // The probe is destroyed before the label, so it must not stay registered.
    label.removeListener (&probe);
}
