/*
 * Drives the preset menu and the save dialog from the first click to the saved file, then checks
 * that the processor, the button text and the disk agree. The fixture claims the display in SetUp
 * and gives it back last in TearDown. Input goes out through a separate process and comes back as
 * X events, so each step runs the message loop for a while before it looks at the result.
 */
#include "EditorRig.h"

#include "DesktopSearch.h"
#include "Presets.h"
#include "support/ScopedHome.h"
#include "support/XDisplay.h"

#include <cstdlib>

// The preset menu and the save dialog on a real display, used through the pointer and keyboard of the X server
// (xdotool), so every event takes the path a user's does: server, peer, menu window, dialog.
namespace
{
class PresetWindow : public jv::testing::EditorTest
{
protected:
    jv::testing::ScopedHome home;
    // Stays null until both checks in SetUp have passed, which is how TearDown knows whether there
    // is anything to clean up.
    std::unique_ptr<jv::testing::DisplayClaim> display;

    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display: scripts/test.sh starts Xvfb";
        if (! juce::File ("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "needs xdotool: scripts/setup.sh installs it";
        display = std::make_unique<jv::testing::DisplayClaim>();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp has skipped the test.
        if (display == nullptr)
            return;
        // Menus and dialogs go before the base class's TearDown. Cancelling a modal component is
        // finished by a later message, hence the run in between.
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        run (100);
        EditorTest::TearDown();
        run (50);
        xdotool ({ "mousemove", "1919", "1199" });
        display.reset();
    }

    // Returns true only if the tool started, ended within ten seconds and exited with 0. The
    // arguments are taken by value, so putting the path in front changes no list of the caller's.
    static bool xdotool (juce::StringArray args)
    {
        args.insert (0, "/usr/bin/xdotool");
        juce::ChildProcess tool;
        return tool.start (args, 0) && tool.waitForProcessToFinish (10000) && tool.getExitCode() == 0;
    }

    static void moveTo (juce::Point<int> p) { EXPECT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) })); }

    static void clickAt (juce::Point<int> p)
    {
        moveTo (p);
        run (60);
        EXPECT_TRUE (xdotool ({ "click", "1" }));
        run (250);
    }

    static juce::Point<int> centreOf (juce::Component& c) { return c.getScreenBounds().getCentre(); }

    static void shoot (juce::Rectangle<int> area, const juce::String& name)
    {
        const auto image = jv::testing::screenImage (area);
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_TRUE (image.isValid());
        const auto file = juce::File (JOVRIN_TEST_OUTPUT_DIR).getChildFile (name);
        file.getParentDirectory().createDirectory();
        // FileOutputStream appends to a file that exists, so an old picture would stay in front of
        // the new one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
};
} // namespace

TEST_F (PresetWindow, PickAFactoryPresetThenSaveItUnderATypedName)
{
    auto& e = openOnScreen();
    const auto& target = jv::factoryPresets()[2];   // "Clean Rap", second of the Rap category
    ASSERT_EQ (target.category, "Rap");

    clickAt (centreOf (e.presetButton));
    auto* category = jv::testing::findTitled ("Rap");
    ASSERT_NE (category, nullptr) << "the menu opened with its category sub-menus";
    const auto row = category->getScreenBounds();
    moveTo ({ row.getX() + 12, row.getCentreY() });
    run (60);
    // Moving along the row keeps the pointer on the category while its sub-menu opens.
    moveTo ({ row.getRight() - 6, row.getCentreY() });
    run (400);
    auto* item = jv::testing::findTitled (target.name);
    ASSERT_NE (item, nullptr) << "hovering the category opened its sub-menu";
    const auto inSubMenu = item->getScreenBounds();
    // Enters the sub-menu at the category row's own height and only then moves up or down inside
    // it. A diagonal could cross a neighbouring category and open that one's sub-menu instead.
    moveTo ({ inSubMenu.getX() + 16, row.getCentreY() });
    run (60);
    moveTo ({ inSubMenu.getX() + 16, inSubMenu.getCentreY() });
    run (300);
    shoot (e.getScreenBounds().getUnion (inSubMenu.expanded (8)).getIntersection ({ 0, 0, 1920, 1200 }), "preset-menu.png");

    // No move is needed, as the pointer already rests on the item.
    EXPECT_TRUE (xdotool ({ "click", "1" }));
    run (300);
    EXPECT_EQ (processor.workingArch().name, target.name);
    EXPECT_EQ (processor.presetIndex.load(), 2);
    EXPECT_EQ (e.presetButton.getButtonText(), target.name);

    clickAt (centreOf (e.saveButton));
    ASSERT_NE (e.saveDialog, nullptr);
    auto* field = e.saveDialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), target.name);
    clickAt (centreOf (*field));
    EXPECT_TRUE (field->hasKeyboardFocus (false)) << "the name field takes the keys";
    // Selects the proposed name, so that the typed one replaces it instead of being added to it.
    EXPECT_TRUE (xdotool ({ "key", "--clearmodifiers", "ctrl+a" }));
    EXPECT_TRUE (xdotool ({ "type", "--delay", "15", "My Take" }));
    run (300);
    EXPECT_EQ (field->getText(), "My Take");
    shoot (e.getScreenBounds(), "save-dialog.png");

    juce::TextButton* save = nullptr;
    for (auto* child : e.saveDialog->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "Save")
            save = b;
    ASSERT_NE (save, nullptr);
    clickAt (centreOf (*save));
    run (200);

    EXPECT_EQ (e.saveDialog, nullptr);
    EXPECT_TRUE (processor.userDataFolder().getChildFile ("Presets/My Take.jvpreset").existsAsFile());
    EXPECT_EQ (processor.workingArch().name, "My Take");
    EXPECT_EQ (e.presetButton.getButtonText(), "My Take");
}
