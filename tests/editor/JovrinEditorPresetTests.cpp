/*
 * Tests the preset menu and the save dialog from the menu's entries through to the processor's
 * state, the undo history and the files on disk. Factory entries have ids from 1, the preset index
 * plus one; user files have ids from 1000, the index in the list that building the menu fills. So
 * a menu has to be built before a user entry is chosen. The second half works with real message
 * boxes and dialogs, whose results arrive as posted messages, and these have to be run before a
 * result can be checked.
 */
#include "EditorRig.h"

#include "DesktopSearch.h"
#include "Params.h"
#include "PluginUserData.h"
#include "PresetsJson.h"
#include "support/EditRig.h"
#include "support/ProcessorInternals.h"
#include "support/ScopedHome.h"
#include "support/XDisplay.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <mutex>

// The preset menu and the save dialog on a real window and processor, with the user's files in a temporary home.
using jv::testing::buttonTexts;

namespace
{
// A copy of the parts of a menu item that the tests compare, so the entries can outlive the menu
// they were read from.
struct Entry
{
    int id = 0;
    juce::String text;
    bool ticked = false, header = false, subMenu = false;
};

std::vector<Entry> entries (const juce::PopupMenu& menu)
{
    std::vector<Entry> out;
    // Without the second argument the iterator stays on the top level: a category counts as one
    // entry and its presets do not appear.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.itemID, item.text, item.isTicked, item.isSectionHeader, item.subMenu != nullptr });
    }
    return out;
}

std::vector<Entry> userEntries (const juce::PopupMenu& menu)
{
    std::vector<Entry> out;
    for (const auto& e : entries (menu))
        if (e.id >= 1000)
            out.push_back (e);
    return out;
}

/** Every ticked item, sub-menus included. */
std::vector<int> tickedIds (const juce::PopupMenu& menu)
{
    std::vector<int> out;
    // The true makes the iterator enter sub-menus, where the factory presets are; the top level
    // alone would show no factory tick.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().isTicked)
            out.push_back (it.getItem().itemID);
    return out;
}

class PresetMenu : public jv::testing::EditorTest
{
protected:
    jv::testing::ScopedHome home;
    jv::testing::HostLog host;

    void SetUp() override { processor.addListener (&host); }
    // The host log is a member of this class and is destroyed before the inherited processor, so
    // it has to be removed as a listener here or the processor would keep a dangling pointer. The
    // editor is taken down first.
    void TearDown() override
    {
        EditorTest::TearDown();
        processor.removeListener (&host);
    }

    juce::File presets() { return processor.userDataFolder().getChildFile ("Presets"); }

    juce::File fileWith (const juce::String& name, const juce::String& text)
    {
        auto f = presets().getChildFile (name);
        // Creates the folder that holds the file, so a name such as sub/inner.jvpreset works and
        // the first file also creates the Presets folder.
        f.getParentDirectory().createDirectory();
        // The arguments ask for UTF-8 without a byte order mark and leave line endings alone, so
        // the file holds exactly the given text.
        f.replaceWithText (text, false, false, nullptr);
        return f;
    }

    /** A user preset as the processor writes it, changed by the test. */
    juce::File userPreset (const juce::String& name, std::function<void (juce::DynamicObject&)> change = {})
    {
        // Starts from factory preset 3 with the processor's current parameters, so the file is
        // valid until the callback alters it. The callback edits the object in place, before it is
        // written.
        auto root = jv::userdata::presetObject (jv::factoryPresets()[3], name, processor.getParameterTree());
        if (change)
            change (*root.getDynamicObject());
        return fileWith (name + ".jvpreset", juce::JSON::toString (root));
    }

    float value (const juce::String& id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }
    juce::String workingName() { return processor.workingArch().name; }

    // Flushes before counting, so a gesture that has ended but is not yet in the history counts as
    // a step.
    int undoSteps()
    {
        processor.flushPendingGestureUndo();
        const std::lock_guard<JovrinProcessor::Mutex> lock (processor.getStateMutex());
        return (int) jv::testing::ProcessorInternals::history (processor).undo.size();
    }

    /** Chooses the user entry with this text from a menu built now, as a pick from the open menu does. */
    void chooseUser (JovrinEditor& e, const juce::String& text)
    {
        // Building the menu also refreshes the editor's file list, so the id found here points at
        // the right file even if files were added since the last menu.
        for (const auto& entry : userEntries (e.buildPresetMenu()))
            if (entry.text == text)
                return e.presetChosen (entry.id);
        // Reached only when no entry matched, because a match returns from inside the loop.
        ADD_FAILURE() << "no entry " << text;
    }
};
} // namespace

TEST_F (PresetMenu, FactoryPresetsSitInCategorySubMenusUnderTheirHeader)
{
    auto& e = open();
    const auto top = entries (e.buildPresetMenu());
    ASSERT_FALSE (top.empty());
    EXPECT_TRUE (top[0].header);
    EXPECT_EQ (top[0].text, "Factory");

    juce::StringArray subMenus;
    // Starts after the header. With an empty home there is no user section, so everything that
    // remains has to be a category.
    for (size_t i = 1; i < top.size(); ++i)
    {
        EXPECT_TRUE (top[i].subMenu) << top[i].text << ": no user files, so nothing but categories";
        subMenus.add (top[i].text);
    }
    EXPECT_EQ (subMenus.joinIntoString (","), "Rap,Melodic,Atmosphere,Vintage,Clean,Backing,Dark,Experimental,Alternative")
        << "in the order each category first appears";

    int listed = 0;
    const auto& factory = jv::factoryPresets();
    // The menu is kept in a variable because the iterator refers to it and does not keep a copy.
    const auto menu = e.buildPresetMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr || item.isSectionHeader)
            continue;
        // Ids start at 1 because a popup menu reports 0 when nothing was picked, so id 1 is
        // factory preset 0. The range check is fatal since the next line indexes with the id.
        ASSERT_TRUE (juce::isPositiveAndBelow (item.itemID - 1, (int) factory.size()));
        EXPECT_EQ (item.text, factory[(size_t) item.itemID - 1].name);
        ++listed;
    }
    EXPECT_EQ (listed, 18);
    EXPECT_EQ (tickedIds (e.buildPresetMenu()), std::vector<int> { 1 }) << "the loaded preset";
}

TEST_F (PresetMenu, FactoryEntryIsTickedOnlyWhileTheWorkingPresetKeepsItsName)
{
    // Calls the menu builder directly with made-up presets, without opening an editor, so index
    // and working name can be paired freely.
    std::vector<jv::Preset> presets (3);
    presets[0].name = "One";
    presets[1].name = "Two";
    presets[1].category = "Warm";
    presets[2].name = "Three";

    struct Case { int current; const char* working; std::vector<int> ticked; };
    // A tick needs both: the current index has to point at the preset, and the working preset has
    // to have its name. Index 1 with Two ticks id 2, but index -1 with Two ticks nothing, and
    // neither does index 0 with Three.
    for (const auto& c : { Case { 1, "Two", { 2 } }, Case { 1, "Two (mine)", {} }, Case { -1, "Two", {} }, Case { 2, "Three", { 3 } },
                           Case { 0, "Three", {} } })
    {
        juce::PopupMenu menu;
        JovrinEditor::addFactoryPresets (menu, presets, c.current, c.working);
        EXPECT_EQ (tickedIds (menu), c.ticked) << c.current << " " << c.working;

        const auto top = entries (menu);
        // The header and two categories: One and Three share Factory, and Two is alone under Warm.
        ASSERT_EQ (top.size(), 3u);
        EXPECT_EQ (top[1].text, "Factory") << "a preset without a category lists under Factory";
        EXPECT_EQ (top[2].text, "Warm");
    }
}

TEST_F (PresetMenu, UserFilesListSortedIgnoringCaseWithoutOtherFilesOrFolders)
{
    // Listing goes by name and kind alone: files holding just {} are listed although they are no
    // presets. The text file, the upper-case extension, the file in a sub-folder and the folder
    // with a preset's name are all left out.
    for (const char* name : { "b.jvpreset", "A.jvpreset", "notes.txt", "c.JVPRESET", "sub/inner.jvpreset" })
        fileWith (name, "{}");
    presets().getChildFile ("folder.jvpreset").createDirectory();

    auto& e = open();
    const auto top = entries (e.buildPresetMenu());
    const auto header = std::find_if (top.begin(), top.end(), [] (const Entry& x) { return x.header && x.text == "Your presets"; });
    ASSERT_NE (header, top.end());

    juce::StringArray listed;
    // The user files are the last section, so everything after their header belongs to it, and a
    // stray entry would show up in the joined text.
    for (auto it = header + 1; it != top.end(); ++it)
        listed.add (juce::String (it->id) + " " + it->text);
    EXPECT_EQ (listed.joinIntoString (", "), "1000 A, 1001 b");
    EXPECT_EQ (e.userPresetFiles.size(), 2);
}

TEST_F (PresetMenu, FiveHundredAndOneFilesListAsTheFirstFiveHundred)
{
    // Padding to three digits makes text order equal number order: p002 sorts before p010, where
    // p2 would sort after p10. The entry at position j can then be checked against its number.
    for (int i = 0; i < 501; ++i)
        fileWith ("p" + juce::String (i).paddedLeft ('0', 3) + ".jvpreset", "{}");

    auto& e = open();
    const auto user = userEntries (e.buildPresetMenu());
    ASSERT_EQ (user.size(), 500u);
    for (size_t j = 0; j < user.size(); ++j)
    {
        EXPECT_EQ (user[j].id, 1000 + (int) j);
        EXPECT_EQ (user[j].text, "p" + juce::String ((int) j).paddedLeft ('0', 3));
    }

    const auto before = processor.snapshot();
    // The 500 files have ids 1000 to 1499, so 1500 is the first id past the list. It has to be
    // ignored and must not index the file list.
    e.presetChosen (1500);
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (before)) << "the 501st cannot be chosen";
}

TEST_F (PresetMenu, FactoryPickAppliesThePresetAsOneStepAndTellsTheHost)
{
    auto& e = open();
    struct Case { int id, index; };
    // Id 6 is index 5 and id 1 is index 0. Id 999 is beyond the 18 presets but still below the
    // user ids, and it ends on the last one, index 17.
    for (auto c : { Case { 6, 5 }, Case { 1, 0 }, Case { 999, 17 } })
    {
        const auto steps = undoSteps();
        host.programChanges = 0;
        e.presetChosen (c.id);
        const auto& preset = jv::factoryPresets()[(size_t) c.index];
        EXPECT_EQ (workingName(), preset.name) << c.id;
        EXPECT_EQ (processor.presetIndex.load(), c.index) << c.id;
        EXPECT_FLOAT_EQ (value ("impact"), preset.knobs[0]) << c.id;
        EXPECT_EQ (undoSteps(), steps + 1) << c.id;
        EXPECT_GE (host.programChanges, 1) << c.id;
        EXPECT_EQ (e.presetButton.getButtonText(), preset.name) << "at once, not on the next tick";
    }

    // Undoes the pick of id 999. The pick before it was id 1, so factory preset 0 has to come
    // back.
    processor.undo();
    EXPECT_EQ (workingName(), jv::factoryPresets()[0].name);

    const auto before = processor.snapshot();
    const auto steps = undoSteps();
    // A popup menu reports 0 when it is closed without a pick; a negative id has to be ignored in
    // the same way.
    for (int dismissed : { 0, -1 })
        e.presetChosen (dismissed);
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (before));
}

TEST_F (PresetMenu, UserPresetLoadsItsLegalValuesAndSkipsTheRest)
{
    // A value that is not the default shows what a refused in_gain does: the 3 dB stay, since the
    // file's text is skipped and nothing resets the parameter.
    processor.set ("in_gain", 3.0f);
    userPreset ("Mine", [] (juce::DynamicObject& root) {
        auto* params = root.getProperty ("params").getDynamicObject();
        params->setProperty ("in_gain", "-12");                  // text is no value
        params->setProperty (jv::detailId (0, 0), 0.8);
        params->setProperty (jv::detailId (0, 1), "0.9");         // text again: the detail goes to its default
        // The largest float is about 3.4e38, so this number is valid as a double in the file but
        // has no finite float. It is refused and the detail gets its default of 0.5, whereas the
        // finite values out of range below are clamped.
        params->setProperty (jv::detailId (0, 2), 1.0e39);        // beyond a float
        params->setProperty (jv::busId (0, 0), 100.0);            // above the range's 12 dB
        params->setProperty (jv::busId (1, 1), -5.0);             // below the range's -1
        params->setProperty ("key", 4);
    });

    auto& e = open();
    const auto steps = undoSteps();
    chooseUser (e, "Mine");
    EXPECT_EQ (workingName(), "Mine");
    // A user preset has no place in the factory list, and -1 says so. That is also why the menu
    // later ticks the file and no factory entry.
    EXPECT_EQ (processor.presetIndex.load(), -1);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (e.presetButton.getButtonText(), "Mine");
    EXPECT_FLOAT_EQ (value ("in_gain"), 3.0f);
    EXPECT_NEAR (value (jv::detailId (0, 0)), 0.8f, 1.0e-6f);
    EXPECT_FLOAT_EQ (value (jv::detailId (0, 1)), 0.5f);
    EXPECT_FLOAT_EQ (value (jv::detailId (0, 2)), 0.5f);
    EXPECT_FLOAT_EQ (value (jv::busId (0, 0)), 12.0f);
    EXPECT_FLOAT_EQ (value (jv::busId (1, 1)), -1.0f);
    EXPECT_FLOAT_EQ (value ("key"), 4.0f);

    EXPECT_EQ (tickedIds (e.buildPresetMenu()), std::vector<int> { 1000 }) << "the file's entry, no factory one";
}

TEST_F (PresetMenu, FirstVersionArchitectureDropsTheMotionValues)
{
    // Neither the file's 0.95 nor the expected 0.5, so the result shows that loading wrote the
    // detail and did not just leave the old value.
    processor.set ("lock_d2", 0.3f);
    userPreset ("Old", [] (juce::DynamicObject& root) {
        root.getProperty ("arch").getDynamicObject()->setProperty ("version", 1);
        auto* params = root.getProperty ("params").getDynamicObject();
        params->setProperty ("lock_d2", 0.95);
        params->setProperty ("lock", 0.95);
        // The counter-example: a detail of another knob, which has to come from the file even
        // though the values for lock are dropped.
        params->setProperty ("impact_d2", 0.95);
    });

    auto& e = open();
    jv::Preset migrated;
    bool wasMigrated = false;
    {
        // Runs the same conversion on the file by itself, so the expected lock value comes from
        // the migrated preset and is not a number copied into the test.
        const auto root = juce::JSON::parse (presets().getChildFile ("Old.jvpreset"));
        ASSERT_TRUE (jv::fromVar (root["arch"], migrated, &wasMigrated));
        ASSERT_TRUE (wasMigrated);
    }
    chooseUser (e, "Old");
    EXPECT_NEAR (value ("impact_d2"), 0.95f, 1.0e-6f);
    EXPECT_FLOAT_EQ (value ("lock_d2"), 0.5f) << "the migration's Motion settings, not the file's";
    EXPECT_FLOAT_EQ (value ("lock"), migrated.knobs[1]);
}

//==============================================================================
// Message boxes and the dialog are windows of their own, so these need the display.
namespace
{
class PresetDialogs : public PresetMenu
{
protected:
    // Stays null when the test is skipped, which is how TearDown knows that nothing was set up.
    std::unique_ptr<jv::testing::DisplayClaim> display;

    void SetUp() override
    {
        // Comes before any other setup, so a skipped test has neither a claimed display nor a
        // registered listener.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display: scripts/test.sh starts Xvfb";
        display = std::make_unique<jv::testing::DisplayClaim>();
        PresetMenu::SetUp();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp has skipped. The base TearDown must not run
        // then, since its setup did not.
        if (display == nullptr)
            return;
        // The order matters. Cancelled dialogs deliver their results as messages, which have to
        // run while the editor still exists. Closing the editor can post more, so they are run
        // again, and the display is given up last because the windows need it.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        jv::testing::runPostedMessages();
        PresetMenu::TearDown();
        jv::testing::runPostedMessages();
        display.reset();
    }

    /** The message boxes and dialogs open now, newest first. */
    static std::vector<juce::AlertWindow*> alerts()
    {
        std::vector<juce::AlertWindow*> out;
        auto* modal = juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal->getNumModalComponents(); ++i)
            if (auto* a = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (i)))
                out.push_back (a);
        return out;
    }

    /** The message as a screen reader hears it after the title. */
    static juce::String messageOf (juce::AlertWindow& a)
    {
        for (auto* child : a.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText().fromFirstOccurrenceOf (a.getName() + ". ", false, false);
        return {};
    }

    // Looks a button up by its caption and gives null when there is none, so callers have to check
    // before clicking.
    static juce::Button* button (juce::AlertWindow& a, const juce::String& text)
    {
        for (auto* child : a.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    /** Presses a dialog button and lets the dialog's result arrive. */
    static void press (juce::AlertWindow& a, const juce::String& text)
    {
        auto* b = button (a, text);
        // A fatal check in a helper leaves just the helper; the calling test goes on and may fail
        // again further down.
        ASSERT_NE (b, nullptr) << text;
        click (*b);
        // The click only ends the modal state. The dialog's callback comes with a posted message,
        // so without this line the save would not have happened yet.
        jv::testing::runPostedMessages();
    }

    /** Checks that one warning titled "Preset" with one OK button says the sentence, then closes it. */
    void expectWarning (const juce::String& sentence, const juce::String& what)
    {
        const auto open = alerts();
        // Fatal because the lines below use the first entry, and an empty list has none.
        ASSERT_EQ (open.size(), 1u) << what;
        EXPECT_EQ (open[0]->getName(), "Preset") << what;
        EXPECT_EQ (messageOf (*open[0]), sentence) << what;
        EXPECT_EQ (buttonTexts (*open[0]).joinIntoString (","), "OK") << what;
        open[0]->exitModalState (0);
        // Closing may delete the window once the messages run, so the pointers in the list must
        // not be used after this.
        jv::testing::runPostedMessages();
        EXPECT_TRUE (alerts().empty()) << what;
    }

    // Takes the whole path of a save: the click opens the dialog, the name replaces the suggested
    // one, and Save ends it. On return the result has been handled, so a file or a warning can be
    // checked at once.
    void typeAndSave (JovrinEditor& e, const juce::String& name)
    {
        click (e.saveButton);
        ASSERT_NE (e.saveDialog, nullptr);
        e.saveDialog->getTextEditor ("name")->setText (name);
        press (*e.saveDialog, "Save");
    }
};
} // namespace

TEST_F (PresetDialogs, RefusedFilesSayWhyInAMessageBoxAndChangeNothing)
{
    const auto good = jv::userdata::presetObject (jv::factoryPresets()[2], "x", processor.getParameterTree());
    // Clones are deep, so each damaged version differs from the good preset in one property and
    // fails for that reason alone.
    auto withFormat = good.clone();
    withFormat.getDynamicObject()->setProperty ("format", "brannoc-jovrin-preset");
    auto damaged = good.clone();
    damaged.getDynamicObject()->setProperty ("arch", "x");

    // The numbers in the names fix the sort order, so the files get ids 1000 to 1005 in the order
    // written here.
    fileWith ("01 vanishes.jvpreset", juce::JSON::toString (good));
    // Trailing spaces do not harm JSON, so this is a complete preset of more than 2 MiB and has to
    // be refused for its size. It gets the same sentence as a missing file, unlike text that does
    // not parse.
    fileWith ("02 big.jvpreset", juce::JSON::toString (good) + juce::String::repeatedString (" ", 2 * 1024 * 1024));
    fileWith ("03 not json.jvpreset", "{ \"format\": ");
    fileWith ("04 other format.jvpreset", juce::JSON::toString (withFormat));
    fileWith ("05 damaged.jvpreset", juce::JSON::toString (damaged));
    // Nothing writes to this pipe, so a plain blocking open for reading would wait without end. It
    // has to be refused as not being a regular file.
    ASSERT_EQ (::mkfifo (presets().getChildFile ("06 pipe.jvpreset").getFullPathName().toRawUTF8(), 0600), 0);

    auto& e = open();
    processor.set ("impact", 0.42f);
    // Fills the editor's file list. It must not be built again after the deletion below, or the
    // remaining files would move down by one id.
    e.buildPresetMenu();
    presets().getChildFile ("01 vanishes.jvpreset").deleteFile();   // between listing and choosing

    struct Case { int id; const char* sentence; };
    for (auto c : { Case { 1000, "Not a preset file." }, Case { 1001, "Not a preset file." }, Case { 1002, "Not a Jovrin preset." },
                    Case { 1003, "Not a Jovrin preset." }, Case { 1004, "The preset's architecture is damaged." },
                    Case { 1005, "Not a preset file." } })
    {
        const auto before = processor.snapshot();
        const auto steps = undoSteps();
        const auto what = e.userPresetFiles[c.id - 1000].getFileName();
        e.presetChosen (c.id);
        expectWarning (c.sentence, what);
        EXPECT_TRUE (processor.snapshot().isEquivalentTo (before)) << what;
        EXPECT_EQ (undoSteps(), steps) << what;
        EXPECT_EQ (e.presetButton.getButtonText(), jv::factoryPresets()[0].name) << what;
    }
}

TEST_F (PresetDialogs, SaveDialogAsksForANameWithTheWorkingOneFilledIn)
{
    auto& e = open();
    click (e.saveButton);
    ASSERT_NE (e.saveDialog, nullptr);
    auto& dialog = *e.saveDialog;
    // Asked without running messages first, so the dialog has to be modal by the time the click
    // returns.
    EXPECT_EQ (alerts(), std::vector<juce::AlertWindow*> { &dialog }) << "modal at once";
    EXPECT_EQ (dialog.getName(), "Save preset");
    EXPECT_EQ (messageOf (dialog), "Name your preset. It keeps the knobs, modes, details, mixer and Studio pins.");
    EXPECT_EQ (buttonTexts (dialog).joinIntoString (","), "Save,Cancel");
    auto* field = dialog.getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), jv::factoryPresets()[0].name);
    EXPECT_EQ (field->getTitle(), "Preset name");

    click (e.saveButton);
    EXPECT_EQ (e.saveDialog.get(), &dialog) << "a second click keeps the one dialog";
    EXPECT_EQ (alerts().size(), 1u);

    // The key goes through the window's peer, the path a real key press takes, and so depends on
    // the dialog being a window on the display.
    ASSERT_NE (dialog.getPeer(), nullptr);
    EXPECT_TRUE (dialog.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey))) << "as the key arrives";
    jv::testing::runPostedMessages();
    EXPECT_EQ (e.saveDialog, nullptr) << "Escape closes it";
    // The folder does not exist in a fresh home, so its absence shows that opening and cancelling
    // the dialog did not even create it.
    EXPECT_FALSE (presets().exists()) << "without saving";
}

TEST_F (PresetDialogs, SaveWritesOneFileThatTheNextMenuListsAndTicks)
{
    auto& e = open();
    processor.set ("impact", 0.66f);
    host.programChanges = 0;
    typeAndSave (e, "My Take");
    EXPECT_EQ (e.saveDialog, nullptr);
    EXPECT_TRUE (alerts().empty()) << "no message on success";

    // Searches folders too and goes into them, so a leftover temporary file or a sub-folder would
    // raise the count above one.
    const auto files = presets().findChildFiles (juce::File::findFilesAndDirectories, true);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0], presets().getChildFile ("My Take.jvpreset"));
    EXPECT_EQ (workingName(), "My Take");
    EXPECT_EQ (e.presetButton.getButtonText(), "My Take");
    EXPECT_GE (host.programChanges, 1);

    const auto menu = e.buildPresetMenu();
    const auto user = userEntries (menu);
    ASSERT_EQ (user.size(), 1u);
    EXPECT_EQ (user[0].text, "My Take");
    EXPECT_EQ (tickedIds (menu), std::vector<int> { 1000 }) << "no factory entry is ticked after a save";

    // Moves the live value away from the saved 0.66, so the check after loading cannot pass on a
    // value that was there already.
    processor.set ("impact", 0.1f);
    chooseUser (e, "My Take");
    EXPECT_NEAR (value ("impact"), 0.66f, 1.0e-6f) << "and it loads back";
}

TEST_F (PresetDialogs, EmptyOrBlankNameSaysSoAndClosesTheDialog)
{
    auto& e = open();
    // The last name consists of characters that are not allowed in file names. Once they are
    // removed nothing is left, so it counts as empty like the blank ones.
    for (const juce::String name : { "", "   ", "/:?" })
    {
        typeAndSave (e, name);
        EXPECT_EQ (e.saveDialog, nullptr) << "closed all the same";
        expectWarning ("Give the preset a name.", "'" + name + "'");
    }
    EXPECT_FALSE (presets().exists());
    EXPECT_EQ (workingName(), jv::factoryPresets()[0].name);
}

TEST_F (PresetDialogs, NamesThatLookLikePathsStayInsideThePresetsFolder)
{
    auto& e = open();
    const auto outside = home.folder().getChildFile ("x.jvpreset");
    struct Case { const char* typed; const char* file; };
    // Slashes, backslashes and colons are removed and dots are kept, so no folder step is left:
    // ../x becomes ..x, and a/../../x becomes a....x. The name .. gives two dots and then the
    // extension's own.
    for (auto c : { Case { "../x", "..x.jvpreset" }, Case { "/etc/x", "etcx.jvpreset" }, Case { "..", "...jvpreset" },
                    Case { "a/../../x", "a....x.jvpreset" }, Case { "C:\\x", "Cx.jvpreset" } })
    {
        typeAndSave (e, c.typed);
        EXPECT_TRUE (alerts().empty()) << c.typed;
        EXPECT_TRUE (presets().getChildFile (c.file).existsAsFile()) << c.typed;
        EXPECT_EQ (workingName(), c.typed) << "the preset keeps the name as typed";
    }
    // Five names have to give five files: none replaced another, and none of them created a
    // folder.
    EXPECT_EQ (presets().findChildFiles (juce::File::findFilesAndDirectories, true).size(), 5);
    EXPECT_FALSE (outside.exists());
    // This is where ../x would land if it were taken as a path from the Presets folder; the check
    // above covers the home folder itself.
    EXPECT_FALSE (presets().getParentDirectory().getChildFile ("x.jvpreset").exists());
}

TEST_F (PresetDialogs, ClosingTheWindowWithTheDialogOpenSavesNothing)
{
    auto& e = open();
    click (e.saveButton);
    ASSERT_NE (e.saveDialog, nullptr);
    // A usable name, so if closing the window counted as Save, a file would appear.
    e.saveDialog->getTextEditor ("name")->setText ("Late");
    editor.reset();
    // Lets the dialog's late result arrive after the editor is gone; its handler must not touch
    // the editor then.
    jv::testing::runPostedMessages();
    EXPECT_TRUE (alerts().empty()) << "the dialog went with the window";
    EXPECT_FALSE (presets().exists());
}

TEST_F (PresetDialogs, EntryChosenAfterTheWindowClosedChangesNothing)
{
    auto& e = open();
    // The menu opens without blocking, so messages have to run before its items can be found by
    // their titles.
    e.showPresetMenu();
    jv::testing::runPostedMessages();
    // The preset sits in a sub-menu that is not built until it is opened, so the category is
    // opened first through its accessibility action.
    auto* category = jv::testing::findTitled ("Rap");
    ASSERT_NE (category, nullptr);
    ASSERT_TRUE (category->getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::showMenu));
    jv::testing::runPostedMessages();
    auto* item = jv::testing::findTitled (jv::factoryPresets()[2].name);
    ASSERT_NE (item, nullptr);

    // Preset 2 is not the loaded one, so applying it would change the snapshot and add a step.
    const auto before = processor.snapshot();
    const auto steps = undoSteps();
    // Destroys the editor while its menu is still open. The menu is a window of its own, so the
    // item can still be pressed, and its result then reaches a callback whose editor no longer
    // exists.
    editor.reset();
    ASSERT_TRUE (item->getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press));
    jv::testing::runPostedMessages();
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (before));
    EXPECT_EQ (undoSteps(), steps);
}
