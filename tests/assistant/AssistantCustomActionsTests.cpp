/*
 * Checks how a user's quick actions are read from, saved to and deleted from one JSON file, and
 * how a chosen one runs. Reading skips unusable entries one by one and reports whether anything
 * was lost; a save over such a file first renames the old one so its bytes survive. remove and run
 * take indexes into the list in memory, so the tests reload before using them. Several
 * CustomActions on the same file, in threads or in a second process, check that locking loses no
 * save.
 */
#include "AssistantCustomActions.h"
#include "AssistantDescribe.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "LockHolder.h"
#include "PlanRig.h"
#include "support/OtherProcess.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using jv::Edit;
using jv::assistant::CustomAction;
using jv::assistant::CustomActions;
using jv::assistant::FileState;
using jv::testing::OtherProcess;

namespace
{
class QuickActionsFile : public ::testing::Test
{
protected:
    // The order of these members matters: folder refers into temp, and actions builds its path
    // from folder, and members are initialised in the order they are declared.
    jv::testing::TempFolder temp;
    const juce::File& folder = temp.folder;
    CustomActions actions { folder.getChildFile (CustomActions::fileName), {} };

    // The null line ending leaves the text as given, so its size on disk is what the test asked
    // for. A failed ASSERT here returns from this helper and does not stop the test that called
    // it.
    void writeText (const juce::String& text) { ASSERT_TRUE (actions.file.replaceWithText (text, false, false, nullptr)); }
    // The entries are pasted in unchecked, so a case can put something in the array that is not an
    // object, such as 17.
    void writeEntries (const juce::String& entries) { writeText ("{\"format\": \"brannoc-jovrin-quick-actions\", \"actions\": [" + entries + "]}"); }

    juce::MemoryBlock bytes() const
    {
        juce::MemoryBlock m;
        actions.file.loadFileAsData (m);
        return m;
    }

    juce::StringArray names() const
    {
        juce::StringArray n;
        // Reads the file afresh, so the names are those on disk and not those in the list actions
        // holds.
        for (const auto& a : actions.readFile())
            n.add (a.name);
        return n;
    }

    /** n actions written straight to the file. */
    void fill (int n)
    {
        std::vector<CustomAction> list;
        for (int i = 0; i < n; ++i)
            list.push_back ({ "stored " + juce::String (i), "warmer " + juce::String (i), {} });
        // write stores the list as given, without the naming and duplicate handling of add.
        ASSERT_TRUE (actions.write (list).wasOk());
    }

    /** The files beside the actions file that hold exactly these bytes. */
    int copiesOf (const juce::MemoryBlock& old) const
    {
        int n = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        {
            juce::MemoryBlock m;
            f.loadFileAsData (m);
            // A copy counts if it is another file, holds the same bytes and carries the set-aside
            // prefix. A renamed file with altered bytes would not count.
            n += f != actions.file && m == old && f.getFileName().startsWith ("Quick Actions.json.damaged-") ? 1 : 0;
        }
        return n;
    }
};

juce::String entry (const juce::String& name, const juce::String& text, const juce::String& plan = "[]")
{
    // Name and text are quoted and escaped, but plan goes in as raw JSON so that a case can hold
    // edits the program itself would not write.
    return "{\"name\": " + juce::JSON::toString (name) + ", \"text\": " + juce::JSON::toString (text) + ", \"plan\": " + plan + "}";
}

// Taking a std::string with its length keeps zero bytes and bytes that are not valid UTF-8.
juce::MemoryBlock bytesOf (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); }

// What a surviving edit must look like. Labels are left out, since the cases do not check them.
struct Kept
{
    int kind;
    const char* id;
    float value;
};
} // namespace

TEST_F (QuickActionsFile, ReadingDropsEachUnusableEditOrActionOnItsOwn)
{
    struct Case
    {
        const char* what;
        juce::String entry;
        juce::String name;   // empty: the action is dropped
        std::vector<Kept> edits;
        bool lossy = true;   // something of the entry is not read back, so a save must keep the old file
    };
    const auto longName = juce::String::repeatedString ("n", 60);
    // 1e39 is a valid double but lies above the largest float, about 3.4e38, so it cannot be held
    // as an edit value. The bus sends in these cases are well formed and go because their ids are
    // not allowed.
    const Case cases[] {
        { "a De-Ess pin stays, a return bus send goes",
          entry ("Tame", "", R"([{"kind": "pin", "id": "Deess", "value": 0.6, "label": "De-Ess"},
                               {"kind": "param", "id": "bus_reverb_rsend", "value": 0.5, "label": "send"}])"),
          "Tame", { { Edit::pin, "Deess", 0.6f } } },
        { "a value only a double can hold drops its edit",
          entry ("Far", "", R"([{"kind": "param", "id": "impact", "value": 1e39}, {"kind": "param", "id": "space", "value": 0.25}])"),
          "Far", { { Edit::param, "space", 0.25f } } },
        { "a missing value reads 0 and the edit stays",
          entry ("Zero", "", R"([{"kind": "param", "id": "impact", "label": "Impact"}])"), "Zero", { { Edit::param, "impact", 0.0f } }, false },
        { "a blank name drops the action", entry ("   ", "warmer"), {}, {} },
        { "no text and only disallowed edits drops the action",
          entry ("Sends", "", R"([{"kind": "param", "id": "bus_delay_dsend", "value": 1}])"), {}, {} },
        { "pins carry a setting id exactly, case included",
          entry ("Pins", "", R"([{"kind": "pin", "id": "deess", "value": 0.5}, {"kind": "unpin", "id": "MudDb"}])"),
          "Pins", { { Edit::unpin, "MudDb", 0.0f } } },
        { "a kind it does not know is a parameter edit", entry ("Odd", "", R"([{"kind": "twist", "id": "scale", "value": 2}])"),
          "Odd", { { Edit::param, "scale", 2.0f } }, false },
        { "a name is trimmed and cut to 48", entry ("  " + longName + "  ", "warmer"), longName.substring (0, 48), {} },
        { "an entry that is not an object", "17", {}, {} },
    };

    for (const auto& c : cases)
    {
        // The good entries on both sides show that a bad one takes neither its neighbours nor
        // their order with it.
        writeEntries (entry ("Before", "brighter") + ", " + c.entry + ", " + entry ("After", "darker"));
        auto state = FileState::read;
        const auto read = actions.readFile (&state);

        juce::StringArray want { "Before" };
        if (c.name.isNotEmpty())
            want.add (c.name);
        want.add ("After");
        juce::StringArray got;
        for (const auto& a : read)
            got.add (a.name);
        EXPECT_EQ (got, want) << c.what;
        EXPECT_EQ (state, c.lossy ? FileState::damaged : FileState::read) << c.what;

        // The checks above report a wrong count without stopping, so the size is tested again
        // before read[1] is used.
        if (c.name.isNotEmpty() && read.size() == 3)
        {
            const auto& plan = read[1].plan;
            // Stops the test on a wrong size, since the loop below indexes both lists together.
            ASSERT_EQ (plan.size(), c.edits.size()) << c.what;
            for (size_t i = 0; i < plan.size(); ++i)
            {
                EXPECT_EQ (plan[i].kind, c.edits[i].kind) << c.what;
                EXPECT_EQ (plan[i].id, juce::String (c.edits[i].id)) << c.what;
                EXPECT_FLOAT_EQ (plan[i].value, c.edits[i].value) << c.what;
            }
        }
    }

    writeEntries (entry ("Before", "brighter") + ", " + entry ("After", "darker"));
    // Starts as the opposite of the expected answer, so the check fails if readFile does not set
    // it.
    auto state = FileState::damaged;
    EXPECT_EQ (actions.readFile (&state).size(), 2u);
    EXPECT_EQ (state, FileState::read) << "a clean file is read whole";
}

TEST_F (QuickActionsFile, UnreadableFilesReadAsEmpty)
{
    // The padding is white space, so the text stays valid JSON and its size is the sole reason to
    // refuse it. The text is plain ASCII, so cutting it to 1048576 characters also gives that many
    // bytes.
    const auto big = "{\"actions\": [" + entry ("Warm", "warmer") + "]}" + juce::String::repeatedString (" ", 1048576);
    struct Case { const char* what; juce::String text; FileState state; };
    const Case cases[] {
        { "no JSON", "{\"actions\": [", FileState::damaged },
        { "no actions array", "{\"actions\": 3}", FileState::damaged },
        { "above 1 MiB", big, FileState::damaged },
        { "exactly 1 MiB is read", big.substring (0, 1048576), FileState::read },
    };
    for (const auto& c : cases)
    {
        writeText (c.text);
        // No case expects missing, so a state that was not set shows up.
        auto state = FileState::missing;
        const auto read = actions.readFile (&state);
        EXPECT_EQ (state, c.state) << c.what;
        EXPECT_EQ (read.size(), c.state == FileState::read ? 1u : 0u) << c.what;
    }

    actions.file.deleteFile();
    actions.file.createDirectory();
    auto state = FileState::read;
    EXPECT_TRUE (actions.readFile (&state).empty());
    EXPECT_EQ (state, FileState::missing) << "a folder is no file of ours";
}

TEST_F (QuickActionsFile, SavingNamesAnActionAfterItsStartAndNumbersANameTaken)
{
    // These show the cuts. A name comes from the first 32 characters, trimmed: here the 32nd is a
    // space, which leaves 31.
    const auto forty = juce::String ("a little brighter, a bit warmer and wide");
    // 78 repeats of nine characters make 702, cut to 700, which is above the 500 characters kept
    // as an action's text.
    const auto long700 = juce::String::repeatedString ("brighter ", 78).substring (0, 700);
    struct Step { juce::String description; juce::String status; };
    // The steps build on each other and must run in this order. Names clash regardless of case,
    // but descriptions are compared with case: "Warm" is a new action that needs a number, and a
    // second "Warm" is found under its numbered name.
    const Step steps[] {
        { "warm", "Saved \"warm\" to your actions." },
        { "  warm  ", "\"warm\" is already in your actions." },
        { "Warm", "Saved \"Warm (2)\" to your actions." },
        { "WARM", "Saved \"WARM (3)\" to your actions." },
        { "Warm", "\"Warm (2)\" is already in your actions." },
        { " \n ", "Type a description first, then save it as an action." },
        { forty, "Saved \"a little brighter, a bit warmer\" to your actions." },
        { long700, "Saved \"brighter brighter brighter brigh\" to your actions." },
    };
    for (const auto& s : steps)
        EXPECT_EQ (actions.add (s.description), s.status) << s.description;

    actions.reload();
    // Of the eight steps, two repeat a stored description and one is blank, which leaves five.
    ASSERT_EQ (actions.actions.size(), 5u);
    EXPECT_EQ (actions.actions[3].text, forty);
    EXPECT_EQ (actions.actions[4].text, long700.substring (0, 500));
    EXPECT_TRUE (actions.actions[4].plan.empty());
}

TEST_F (QuickActionsFile, TheSixtyFifthActionIsRefusedAndTheFileKeepsItsSixtyFour)
{
    fill (64);
    const auto before = bytes();
    for (const juce::String d : { "a new description", "stored 3" })   // the second clashes and would be "stored 3 (2)"
        EXPECT_EQ (actions.add (d), "You can keep up to 64 custom actions. Delete one first.") << d;
    // Comparing bytes shows that a refusal does not even rewrite the same list.
    EXPECT_EQ (bytes(), before);
}

TEST_F (QuickActionsFile, DeletingWhatAnotherCopyDeletedReportsDeletedAndWritesNothing)
{
    CustomActions other { actions.file, {} };
    actions.add ("warm");
    actions.add ("bright");
    actions.reload();
    // Both lists are loaded before the delete, so other still shows "warm" at index 0 afterwards.
    other.reload();

    EXPECT_EQ (actions.remove (-1), juce::String()) << "nothing selected shows nothing";
    EXPECT_EQ (actions.remove (2), "No such action.");
    EXPECT_EQ (actions.remove (0), "Deleted \"warm\".");
    const auto after = bytes();
    // By now index 0 in the file is "bright". The stale list must delete the action it showed, not
    // whatever has moved into that place.
    EXPECT_EQ (other.remove (0), "Deleted \"warm\".");
    EXPECT_EQ (bytes(), after);
    EXPECT_EQ (names(), juce::StringArray { "bright" });
}

TEST_F (QuickActionsFile, RunningADescriptionReadsItAgainstTheSoundAndAStoredPlanIsUsedAsItIs)
{
    const std::vector<Edit> plan { { Edit::pin, "Deess", 0.5f, "De-Ess pinned at 50%" }, { Edit::param, "impact", 0.7f, "Impact to 70%" } };
    ASSERT_TRUE (actions.write ({ { "Bright", "brighter", {} }, { "Fixed", "", plan } }).wasOk());
    actions.reload();

    auto ctx = jv::testing::middle();
    const auto described = actions.run (0, ctx);
    // Describing the same text in the same context gives the reference; the stored action has no
    // plan, so run has to arrive at the same edits.
    const auto direct = jv::assistant::describe ("brighter", ctx);
    ASSERT_EQ (described.edits.size(), direct.edits.size());
    // Two empty lists would agree as well, so this makes the comparison mean something.
    EXPECT_FALSE (described.edits.empty());
    for (size_t i = 0; i < direct.edits.size(); ++i)
        EXPECT_EQ (described.edits[i].label, direct.edits[i].label);

    const auto fixed = actions.run (1, ctx);
    ASSERT_EQ (fixed.edits.size(), 2u);
    EXPECT_EQ (fixed.edits[0].id, "Deess");
    EXPECT_EQ (fixed.edits[1].label, "Impact to 70%");
    EXPECT_EQ (fixed.lines, juce::StringArray { "Your action \"Fixed\"" });
    EXPECT_EQ (fixed.presetIndex, -1);

    const auto beyond = actions.run (2, ctx);
    EXPECT_TRUE (beyond.edits.empty() && beyond.lines.isEmpty());
}

TEST_F (QuickActionsFile, TheFileListsTheActionsInItsOwnLayout)
{
    ASSERT_TRUE (actions.write ({ { "Fixed", "", { { Edit::unpin, "MudDb", 0.0f, "Mud unpinned" } } }, { "Bright", "brighter", {} } }).wasOk());
    // Dropping spaces and line breaks makes the check independent of indentation, while the order
    // of the properties still counts.
    const auto text = actions.file.loadFileAsString().removeCharacters ("\r\n ");
    EXPECT_TRUE (text.startsWith (R"({"format":"brannoc-jovrin-quick-actions","actions":[{"name":"Fixed","text":"","plan":[{"kind":"unpin","id":"MudDb","value":0)"))
        << text;
    EXPECT_TRUE (text.contains (R"({"name":"Bright","text":"brighter","plan":[]})")) << text;
    EXPECT_EQ (names(), (juce::StringArray { "Fixed", "Bright" }));
}

TEST (QuickActionsAllowList, AllowsTheKnobsModesDetailsExpressionKeyScaleAndMixerButNoReturnSends)
{
    // Declared before the processor, so the home and the GUI set-up are destroyed after it.
    jv::testing::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    JovrinProcessor p;
    int allowed = 0;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            allowed += CustomActions::isAllowedParam (withId->paramID) ? 1 : 0;
    // The number has to change along with the allowed list; it shows when a rule lets in more
    // parameters than intended.
    EXPECT_EQ (allowed, 126) << "every allowed id names a parameter";

    for (const char* id : { "impact", "lock_mode", "space_d4", "expression", "key", "scale", "bus_choir_asend", "bus_atmos_comp" })
        EXPECT_TRUE (CustomActions::isAllowedParam (id)) << id;
    // The match is exact: "Impact" fails on its capital, and "Deess" is a setting id for pins, not
    // a parameter.
    for (const char* id : { "Impact", "bus_reverb_rsend", "bus_atmos_asend", "in_gain", "slot1.type", "maplock_impact", "Deess", "" })
        EXPECT_FALSE (CustomActions::isAllowedParam (id)) << id;
}

TEST (QuickActionsShared, TwoEditorsOfOneProcessAddingAtOnceLoseNone)
{
    jv::testing::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    JovrinProcessor first, second;
    const auto file = first.userDataFolder().getChildFile (CustomActions::fileName);
    // The test makes sense only if both processors use the same file.
    ASSERT_EQ (file, second.userDataFolder().getChildFile (CustomActions::fileName));

    constexpr int each = 15;
    std::atomic<int> ready { 0 };
    auto adder = [&] (JovrinProcessor& p, const juce::String& who) {
        // Each thread has a CustomActions of its own, so the file is all they share.
        CustomActions mine { p.userDataFolder().getChildFile (CustomActions::fileName), {} };
        ++ready;
        // Waits until both threads are here, so that their saves overlap instead of running one
        // after the other.
        while (ready < 2)
            std::this_thread::yield();
        for (int i = 0; i < each; ++i)
            mine.add (who + " " + juce::String (i));
    };
    std::thread a (adder, std::ref (first), "first"), b (adder, std::ref (second), "second");
    a.join();
    b.join();
    const CustomActions both { file, {} };
    // The names differ by thread and number, and 30 stays below the limit of 64, so a smaller
    // count means one save overwrote another.
    EXPECT_EQ ((int) both.readFile().size(), 2 * each);
}

TEST_F (QuickActionsFile, TwoProcessesAddingAtOnceLoseNone)
{
    constexpr int each = 15;
    const auto file = actions.file;
    // The file is captured by value, so the child does not depend on a local of the parent.
    OtherProcess child ([file] (OtherProcess& self) {
        CustomActions mine { file, {} };
        // The child reports that it is ready and waits for the go-ahead; the parent answers and
        // starts adding at once, so both write together.
        self.send();
        self.receive();
        for (int i = 0; i < each; ++i)
            mine.add ("child " + juce::String (i));
        return 0;
    });
    child.receive();
    child.send();
    for (int i = 0; i < each; ++i)
        actions.add ("parent " + juce::String (i));
    // Waits for the child to end before the file is counted, and checks that it ended normally.
    EXPECT_EQ (child.finish(), 0);
    EXPECT_EQ ((int) actions.readFile().size(), 2 * each);
}

TEST_F (QuickActionsFile, ALockHeldByAnotherProcessRefusesTheSaveAndLeavesTheFile)
{
    actions.add ("warm");
    // remove needs a loaded list for index 0; otherwise the refusal below would not be about the
    // lock.
    actions.reload();
    const auto before = bytes();
    jv::testing::LockHolder holder (actions.file);
    ASSERT_TRUE (holder.held);

    EXPECT_EQ (actions.add ("bright"), "Could not save: another Jovrin is writing this file.");
    EXPECT_EQ (actions.remove (0), "Could not save: another Jovrin is writing this file.");
    EXPECT_EQ (bytes(), before);

    EXPECT_TRUE (holder.release());
    // The same object can save once the lock is free, so a refusal leaves nothing behind in it.
    EXPECT_EQ (actions.add ("bright"), "Saved \"bright\" to your actions.");
}

TEST_F (QuickActionsFile, ADamagedFileIsSetAsideWithItsBytesBeforeASave)
{
    // Every entry is well formed, so the count alone makes this file lossy: two actions lie beyond
    // the 64 that are kept.
    juce::String sixtySix;
    for (int i = 0; i < 66; ++i)
        sixtySix << (i > 0 ? ", " : "") << entry ("stored " + juce::String (i), "warmer");

    struct Case
    {
        const char* what;
        juce::MemoryBlock old;
        bool remove;        // delete the first action instead of adding one
        bool damaged;
    };
    // The size excludes the closing zero, so the file holds just the text.
    const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    const auto wrap = [] (const juce::String& entries) { return "{\"actions\": [" + entries + "]}"; };
    // A lone \xe9 is not valid UTF-8, and \xc0\xaf spells a slash in two bytes where one is
    // required. The zero-byte case gives its length, 49 bytes of JSON + 1 zero + 5 more = 55,
    // because the string would otherwise end at the zero. The clean file guards against setting
    // aside files that lose nothing.
    const Case cases[] {
        { "not JSON", text ("{\"actions\": [{\"name\": \"Warm\", "), false, true },
        { "above 1 MiB", text (wrap (entry ("Warm", "warmer")) + juce::String::repeatedString (" ", 1048576)), false, true },
        { "not UTF-8", bytesOf ("{\"actions\": [{\"name\": \"W\xe9rm\", \"text\": \"warmer\"}]}"), false, true },
        { "an overlong form", bytesOf ("{\"actions\": [{\"name\": \"W\xc0\xafrm\", \"text\": \"warmer\"}]}"), false, true },
        { "a zero byte", bytesOf (std::string ("{\"actions\": [{\"name\": \"Warm\", \"text\": \"warmer\"}]}\0 more", 55)), false, true },
        { "past 64 actions", text (wrap (sixtySix)), true, true },
        { "an entry with a blank name", text (wrap (entry ("stored 0", "warmer") + ", " + entry (" ", "lost"))), true, true },
        { "an edit that is not allowed",
          text (wrap (entry ("stored 0", "", R"([{"kind": "param", "id": "impact", "value": 0.5}, {"kind": "param", "id": "bus_reverb_rsend", "value": 1}])"))),
          true, true },
        { "a clean file", text (wrap (entry ("stored 0", "warmer") + ", " + entry ("stored 1", "darker"))), true, false },
    };

    for (const auto& c : cases)
    {
        // Clears the copies left by the case before, which would otherwise spoil the count.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            f.deleteFile();
        ASSERT_TRUE (actions.file.replaceWithData (c.old.getData(), c.old.getSize())) << c.what;
        // Loads what can be read, so that remove (0) has an entry to name.
        actions.reload();

        const auto status = c.remove ? actions.remove (0) : actions.add ("brighter");
        // Compares the start only, since the note about the kept file may follow.
        EXPECT_TRUE (status.startsWith (c.remove ? "Deleted \"stored 0\"." : "Saved \"brighter\" to your actions.")) << c.what << ": " << status;
        EXPECT_EQ (copiesOf (c.old), c.damaged ? 1 : 0) << c.what << ": the old bytes must still be on disk";
        EXPECT_EQ (status.endsWith (". The unreadable old file is kept, renamed with \".damaged\"."), c.damaged)
            << c.what << ": " << status;

        auto state = FileState::missing;
        const auto now = actions.readFile (&state);
        EXPECT_EQ (state, FileState::read) << c.what << ": the new file is whole";
        EXPECT_EQ (std::count_if (now.begin(), now.end(), [] (const CustomAction& a) { return a.name == "stored 0"; }), 0) << c.what;
        if (! c.remove)
        {
            // The cases that add start from files refused as a whole, so the new action is all the
            // new file holds.
            EXPECT_EQ (now.size(), 1u) << c.what;
        }

        // Saving again says nothing more: the file is whole now.
        EXPECT_FALSE (actions.add ("darker still").endsWith (jv::assistant::keptNote)) << c.what;
    }
}

TEST_F (QuickActionsFile, ASaveThatFailsPutsTheDamagedFileBack)
{
    const auto old = bytesOf ("{\"actions\": [{\"name\": \"Warm\", ");
    ASSERT_TRUE (actions.file.replaceWithData (old.getData(), old.getSize()));
    const auto file = actions.file;
    // Runs in a process of its own, because the signal setting and the size limit apply to a whole
    // process.
    OtherProcess fullDisk ([file] (OtherProcess&) {
        // By default a write past the size limit kills the process; with the signal ignored the
        // write returns an error that the save can handle.
        std::signal (SIGXFSZ, SIG_IGN);
        // 64 bytes are too few for the new file, so the save fails after it has begun.
        const rlimit limit { 64, 64 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        CustomActions mine { file, {} };
        return mine.add ("a little brighter") == "Could not write " + file.getFullPathName() ? 0 : 1;
    });
    EXPECT_EQ (fullDisk.finish(), 0);
    EXPECT_EQ (bytes(), old) << "the damaged file is where it was";
    // No renamed copy may remain either: the old file has to be moved back, not copied.
    EXPECT_EQ (copiesOf (old), 0);
}

TEST_F (QuickActionsFile, AFileItCannotOpenIsSetAsideToo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    writeEntries (entry ("Warm", "warmer"));
    // The bytes are taken while the file can still be opened; the mode is set to 0 right after.
    const auto old = bytes();
    ::chmod (actions.file.getFullPathName().toRawUTF8(), 0);
    EXPECT_TRUE (actions.add ("brighter").endsWith (jv::assistant::keptNote));
    // copiesOf cannot be used here, since the renamed file keeps its mode of 0. The loop restores
    // access before it compares the bytes.
    int kept = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "Quick Actions.json.damaged-*"))
    {
        ::chmod (f.getFullPathName().toRawUTF8(), 0600);
        juce::MemoryBlock m;
        f.loadFileAsData (m);
        kept += m == old ? 1 : 0;
    }
    EXPECT_EQ (kept, 1);
    // "Warm" is not carried over: what cannot be read survives in the renamed file alone.
    EXPECT_EQ (names(), juce::StringArray { "brighter" });
}
