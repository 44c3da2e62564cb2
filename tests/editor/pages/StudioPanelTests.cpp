/*
 * Checks the size, names, colours and contents of the Studio panel's three tabs, then what the
 * panel paints around them. The fixture builds the panel on the shared edit rig; the single test
 * sizes it first, because the bounds and pixels it reads follow from that size.
 */
#include "EditorPalette.h"
#include "PerformancePage.h"
#include "ProcessorsPage.h"
#include "RackPage.h"
#include "StudioPanel.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

namespace
{
class Studio : public jv::testing::EditRig
{
protected:
    jv::ui::StudioPanel panel { p };
};
} // namespace

TEST_F (Studio, TabsForTheProcessorsThePerformanceAndTheRack)
{
    panel.setSize (1280, 616);
    EXPECT_EQ (panel.getTitle(), "Studio");
    EXPECT_TRUE (panel.isOpaque());
    EXPECT_EQ (panel.tabs.getBounds(), juce::Rectangle<int> (6, 6, 1268, 604));
    EXPECT_EQ (panel.tabs.getTabBarDepth(), 30);
    const juce::StringArray names { "Processors", "Performance", "Rack" };
    ASSERT_EQ (panel.tabs.getTabNames(), names);
    for (int i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ (panel.tabs.getTabbedButtonBar().getTabButton (i)->getTitle(), "Studio " + names[i] + " tab");
        EXPECT_EQ (panel.tabs.getTabBackgroundColour (i), jv::ui::panel);
    }
    EXPECT_EQ (panel.tabs.getTabContentComponent (0), &panel.processorsPage());
    EXPECT_EQ (panel.tabs.getTabContentComponent (1), &panel.performancePage());
    EXPECT_NE (dynamic_cast<jv::ui::RackPage*> (panel.tabs.getTabContentComponent (2)), nullptr);

    const auto image = jv::testing::render (panel);
    // The tabs begin at x = 6, so both samples fall in the left margin: x = 0 on the outline, x =
    // 3 on the background inside it.
    EXPECT_EQ (image.getPixelAt (0, 300), jv::ui::track) << "the outline";
    EXPECT_EQ (image.getPixelAt (3, 300), jv::ui::background);

    // Six pixels off each side would leave 8 - 12 = -4, so the width has to stop at 0.
    panel.setSize (8, 8);
    EXPECT_EQ (panel.tabs.getWidth(), 0);
}
