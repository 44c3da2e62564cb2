/*
 * Renders a button with a drop-down chevron and counts pixels near given colours to see where the
 * text and the chevron landed. paint() sets the size, name and toggle state before each render, so
 * the cases do not depend on each other.
 */
#include "EditorLook.h"
#include "EditorPalette.h"
#include "MenuButton.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

using jv::testing::countNear;

namespace
{
class PresetButton : public jv::testing::JuceTest
{
protected:
    jv::ui::Look look;
    jv::ui::MenuButton button;

    PresetButton() { button.setLookAndFeel (&look); }
    // Detaches the look before either member is destroyed, so the button never holds on to one
    // that is going away.
    ~PresetButton() override { button.setLookAndFeel (nullptr); }

    juce::Image paint (int width, const juce::String& name, bool on = false)
    {
        button.setSize (width, 30);
        button.setButtonText (name);
        button.setToggleState (on, juce::dontSendNotification);
        return jv::testing::render (button);
    }
};
} // namespace

TEST_F (PresetButton, LongNamesStopShortOfTheChevron)
{
    const auto image = paint (160, "A very long preset name that cannot possibly fit in the button");
    // The chevron takes 14 px, 8 px in from the right edge: x 138 to 152. Text may run from 8 to
    // 134, which leaves a 4 px gap; widening the zone by 2 px looks into that gap too.
    const juce::Rectangle<int> arrowZone { 160 - 8 - 14, 0, 14, 30 }, textArea { 8, 0, 160 - 16 - 14 - 4, 30 };
    EXPECT_GT (countNear (image, jv::ui::quietText, 10, arrowZone), 8) << "chevron";
    EXPECT_GT (countNear (image, jv::ui::text, 40, textArea), 20) << "text";
    EXPECT_EQ (countNear (image, jv::ui::text, 40, arrowZone.expanded (2, 0)), 0) << "text under the chevron";
}

TEST_F (PresetButton, TextKeepsItsOffColourWhenOn)
{
    const auto image = paint (200, "Velvet Lead", true);
    EXPECT_GT (countNear (image, jv::ui::text, 40, { 8, 0, 150, 30 }), 20);
    EXPECT_EQ (countNear (image, jv::ui::onAccent, 40, { 8, 0, 150, 30 }), 0);
}

TEST_F (PresetButton, NarrowButtonHasNeitherChevronNorText)
{
    // The 8 px margins use up all 16 px, so nothing is left to draw in.
    const auto image = paint (16, "Velvet Lead");
    EXPECT_EQ (countNear (image, jv::ui::quietText, 10), 0);
    EXPECT_EQ (countNear (image, jv::ui::text, 40), 0);
}
