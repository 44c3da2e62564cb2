/*
 * Runs the user-data functions against real files in a temporary home: finding the folder, copying
 * an older one, and writing, reading and listing presets. presetObject() turns a preset and the
 * live parameters into a JSON object, writePreset() names and stores it, and readPreset() checks a
 * file before filling a Preset and a set of parameter values. Failures come back as a juce::Result
 * whose sentence the tests compare word for word. Bad files are made by changing one thing in a
 * good one, so that the refusal has a single cause, and a refused read must leave both outputs as
 * they were.
 */
#include "PluginUserData.h"

#include "Params.h"
#include "PluginProcessor.h"
#include "PresetsJson.h"
#include "support/BadUtf8.h"
#include "support/JuceTest.h"
#include "support/PresetCompare.h"
#include "support/ScopedHome.h"

#include <sys/stat.h>

namespace ud = jv::userdata;

namespace
{
// home is declared before processor, so it is set up first and removed last. Each test gets a new
// pair, so its presets folder starts out absent.
class UserPresets : public jv::testing::JuceTest
{
protected:
    jv::testing::ScopedHome home;
    JovrinProcessor processor;

    jv::ParameterTree& params() { return processor.getParameterTree(); }
    juce::File presets() const { return home.config().getChildFile ("Brannoc/Jovrin/Presets"); }

    // Takes the parameter's own units: 2.0 on a choice means index 2, not a normalised value.
    void setRaw (const juce::String& id, float real)
    {
        auto* p = params().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (real));
    }

    // The architecture comes from factory preset 3, but knobs, modes and expression come from the
    // live parameters. The name goes into both the object and the file name; written, if given,
    // receives the resulting file.
    juce::Result save (const juce::String& name, juce::File* written = nullptr)
    {
        return ud::writePreset (presets(), name, ud::presetObject (jv::factoryPresets()[3], name, params()), written);
    }

    /** A file holding exactly the bytes of text; each unnamed one gets a name of its own. */
    juce::File fileWith (const juce::String& text, juce::String name = {})
    {
        if (name.isEmpty())
            name = "file" + juce::String (++unnamed) + ".jvpreset";
        // The folder does not exist until something makes it, and a test may call this before any
        // save.
        presets().createDirectory();
        auto f = presets().getChildFile (name);
        // The arguments ask for UTF-8, no byte-order mark and untouched line endings. The size
        // tests need this, as a converted line ending would change the byte count.
        f.replaceWithText (text, false, false, nullptr);
        return f;
    }
    int unnamed = 0;

    /** A file as the writer makes it, with some of its members replaced. */
    juce::String withMembers (std::function<void (juce::DynamicObject& root)> change)
    {
        // The var refers to a shared DynamicObject, so the change made through the pointer shows
        // up when root is turned into text.
        auto root = ud::presetObject (jv::factoryPresets()[0], "P", params());
        change (*root.getDynamicObject());
        return juce::JSON::toString (root);
    }

    // The parameter tree supplies the ids and ranges against which the file's values are checked;
    // p and v are the outputs.
    juce::Result read (const juce::File& f, jv::Preset& p, juce::NamedValueSet& v)
    {
        return ud::readPreset (f, params(), p, v);
    }
};
} // namespace

TEST (UserDataFolder, LiesInTheConfigFolderWithoutApplicationSupportOnLinux)
{
    jv::testing::ScopedHome home;
    EXPECT_EQ (ud::folder(), home.config().getChildFile ("Brannoc/Jovrin"));
    EXPECT_EQ (ud::folderAfterMigration(), ud::folder());
    EXPECT_EQ (ud::olderFolder(), ud::folder()) << "the two locations are one place here, so nothing is copied";

    // XDG_CONFIG_HOME counts only when it holds an absolute path. A relative or empty value is
    // treated as if it were unset, which leads to .config in the home folder.
    for (const char* notAbsolute : { "relative/config", "" })
    {
        ::setenv ("XDG_CONFIG_HOME", notAbsolute, 1);
        EXPECT_EQ (ud::folder(), home.folder().getChildFile (".config/Brannoc/Jovrin")) << notAbsolute;
    }
    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (ud::folder(), home.folder().getChildFile (".config/Brannoc/Jovrin"));
    EXPECT_FALSE (ud::folder().exists()) << "asking for the folder does not create it";
}

TEST (UserDataFolder, OlderFolderIsCopiedOnlyWhenTheNewOneDoesNotExist)
{
    jv::testing::ScopedHome home;
    const auto older = home.folder().getChildFile ("old/Brannoc/Jovrin");
    const auto newer = home.folder().getChildFile ("new/Brannoc/Jovrin");
    // create() also makes the parent folders. The newer folder is left absent, which is the
    // condition for a copy.
    older.getChildFile ("Presets/a.jvpreset").create();
    older.getChildFile ("Presets/a.jvpreset").replaceWithText ("old");

    EXPECT_TRUE (ud::copyOlderFolder (older, newer));
    EXPECT_EQ (newer.getChildFile ("Presets/a.jvpreset").loadFileAsString(), "old");
    EXPECT_TRUE (older.getChildFile ("Presets/a.jvpreset").existsAsFile()) << "the older folder stays";

    // The two folders now differ in both directions: an overwrite would turn "mine" back into
    // "old", and a merge would bring in b.jvpreset.
    newer.getChildFile ("Presets/a.jvpreset").replaceWithText ("mine");
    older.getChildFile ("Presets/b.jvpreset").create();
    EXPECT_FALSE (ud::copyOlderFolder (older, newer)) << "both present";
    EXPECT_EQ (newer.getChildFile ("Presets/a.jvpreset").loadFileAsString(), "mine");
    EXPECT_FALSE (newer.getChildFile ("Presets/b.jvpreset").exists());

    // What counts is that something exists at the new location, not that it is a folder.
    const auto aFile = home.folder().getChildFile ("plain");
    aFile.create();
    EXPECT_FALSE (ud::copyOlderFolder (older, aFile)) << "a file in the new folder's place";
    EXPECT_FALSE (ud::copyOlderFolder (older, older));
}

TEST_F (UserPresets, FileIsCrLfUtf8JsonWithItsMembersInOrderAndReadsBack)
{
    // The first three settings come back inside the Preset, the last two in the set of parameter
    // values, so both halves of the file are covered.
    setRaw ("impact", 0.8f);
    setRaw ("lock_mode", 2.0f);
    setRaw ("expression", 0.25f);
    setRaw ("bus_choir_rsend", 0.4f);
    setRaw ("scale", 3.0f);

    const auto cafe = juce::String::fromUTF8 ("Caf\xc3\xa9 Night");
    juce::File file;
    ASSERT_TRUE (save (cafe, &file).wasOk());
    EXPECT_EQ (file, presets().getChildFile (cafe + ".jvpreset"));

    // Loaded as raw bytes because reading it as text could hide a byte-order mark, whose first
    // byte in UTF-8 is 0xef.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize());
    EXPECT_NE ((juce::uint8) bytes[0], 0xef) << "no byte-order mark";
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once the CR LF pairs are gone, a remaining LF would be a line ending without its CR.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));

    const auto root = juce::JSON::parse (text);
    auto* object = root.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // A NamedValueSet keeps insertion order, so the parsed object shows the order in the file.
    const auto& members = object->getProperties();
    ASSERT_EQ (members.size(), 4);
    EXPECT_EQ (members.getName (0).toString(), "format");
    EXPECT_EQ (members.getName (1).toString(), "version");
    EXPECT_EQ (members.getName (2).toString(), "arch");
    EXPECT_EQ (members.getName (3).toString(), "params");
    EXPECT_EQ (root["format"].toString(), "brannoc-jovrin-user-preset");
    EXPECT_EQ ((int) root["version"], 1);

    // The positions follow the groups: 24 entries first, then 60 more before the reverb at 84. The
    // reverb fills 84 to 92, the delay starts at 93, and key and scale close the list at 111 and
    // 112, giving 113. Adding a saved parameter shifts these numbers.
    const auto& written = root["params"].getDynamicObject()->getProperties();
    ASSERT_EQ (written.size(), 113);
    EXPECT_EQ (written.getName (0).toString(), "impact_d1");
    EXPECT_EQ (written.getName (24).toString(), "bus_lead_level");
    EXPECT_EQ (written.getName (24 + 60).toString(), "bus_reverb_level");
    EXPECT_EQ (written.getName (24 + 60 + 8).toString(), "bus_reverb_comp");
    EXPECT_EQ (written.getName (24 + 60 + 9).toString(), "bus_delay_level");
    EXPECT_EQ (written.getName (111).toString(), "key");
    EXPECT_EQ (written.getName (112).toString(), "scale");
    for (int i = 0; i < written.size(); ++i)
        EXPECT_NE (params().getParameter (written.getName (i).toString()), nullptr) << written.getName (i).toString();

    jv::Preset preset;
    juce::NamedValueSet values;
    ASSERT_TRUE (read (file, preset, values).wasOk());
    // Built the way save() builds its object: preset 3 as the base, then the name and the live
    // values over it.
    auto expected = jv::factoryPresets()[3];
    expected.name = cafe;
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        expected.knobs[(size_t) k] = params().getRawParameterValue (jv::knobIds[(size_t) k])->load();
        expected.modes[(size_t) k] = (int) params().getRawParameterValue (jv::modeIds[(size_t) k])->load();
    }
    expected.expression = 0.25f;
    EXPECT_TRUE (jv::testing::samePreset (preset, expected));
    // expected was itself read from the live parameters, so these literals tie the result to the
    // values set at the top.
    EXPECT_FLOAT_EQ (preset.knobs[0], 0.8f);
    EXPECT_EQ (preset.modes[1], 2);
    EXPECT_EQ (values.size(), 113);
    EXPECT_FLOAT_EQ ((float) values["bus_choir_rsend"], 0.4f);
    EXPECT_FLOAT_EQ ((float) values["scale"], 3.0f);
}

TEST_F (UserPresets, NameIsTrimmedMadeLegalAndCutForTheFileAndKeptWhereItMayBe)
{
    struct Case { juce::String typed, fileBase, presetName; };
    // The file name and the stored name follow different rules. Both are trimmed, but only the
    // file name loses illegal characters: "Warm / Close" becomes "Warm  Close" with two spaces.
    // From 70 letters the file name keeps 60 and the preset name 64.
    const Case cases[] = {
        { "  Warm / Close  ", "Warm  Close", "Warm / Close" },
        { "a\"#@,;:<>*^|?\\/b", "ab", "a\"#@,;:<>*^|?\\/b" },
        { juce::String::repeatedString ("x", 70), juce::String::repeatedString ("x", 60), juce::String::repeatedString ("x", 64) },
    };
    for (const auto& c : cases)
    {
        juce::File file;
        ASSERT_TRUE (save (c.typed, &file).wasOk()) << c.typed;
        EXPECT_EQ (file.getFileName(), c.fileBase + ".jvpreset");
        jv::Preset p;
        juce::NamedValueSet v;
        ASSERT_TRUE (read (file, p, v).wasOk());
        EXPECT_EQ (p.name, c.presetName);
    }

    // Nothing usable is left of these once illegal characters and outer spaces are gone. The last
    // one needs both steps, since removing its symbols still leaves spaces.
    for (const juce::String nothing : { "", "   ", "///", " :?* " })
    {
        EXPECT_EQ (save (nothing).getErrorMessage(), "Give the preset a name.") << nothing;
    }
    // The three files come from the cases above.
    EXPECT_EQ (ud::listPresets (presets()).size(), 3) << "refused names write nothing";
}

TEST_F (UserPresets, SavingTheSameNameAgainReplacesTheFile)
{
    // Two different values show which of the saves the file holds.
    setRaw ("impact", 0.1f);
    ASSERT_TRUE (save ("Same").wasOk());
    setRaw ("impact", 0.9f);
    ASSERT_TRUE (save ("Same").wasOk());

    const auto files = ud::listPresets (presets());
    ASSERT_EQ (files.size(), 1);
    // Counts files of any name, because listPresets() would filter out a leftover with another
    // extension.
    EXPECT_EQ (presets().findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file is left";
    jv::Preset p;
    juce::NamedValueSet v;
    ASSERT_TRUE (read (files[0], p, v).wasOk());
    EXPECT_FLOAT_EQ (p.knobs[0], 0.9f);
}

TEST_F (UserPresets, WriteFailuresNameThePath)
{
    // A plain file where a parent folder is needed makes creation fail whatever the user's
    // permissions are.
    const auto blocker = home.folder().getChildFile ("blocker");
    blocker.create();
    const auto underAFile = blocker.getChildFile ("Presets");
    auto r = ud::writePreset (underAFile, "P", ud::presetObject ({}, "P", params()));
    EXPECT_EQ (r.getErrorMessage(), "Could not create " + underAFile.getFullPathName());

    // This makes a folder with the preset's file name and a file inside it, which cannot be
    // replaced by a file.
    presets().getChildFile ("Taken.jvpreset/inside").create();
    r = save ("Taken");
    EXPECT_EQ (r.getErrorMessage(), "Could not write " + presets().getChildFile ("Taken.jvpreset").getFullPathName());
}

TEST_F (UserPresets, ReadRefusesWithItsSentenceAndLeavesEverythingUntouched)
{
    const auto good = withMembers ([] (juce::DynamicObject&) {});
    // 17 nested arrays inside the outer object make 18 levels.
    auto deep = juce::String::repeatedString ("[", 17) + juce::String::repeatedString ("]", 17);
    struct Case { const char* what; juce::File file; const char* sentence; };
    // The sentence tells how far the reader got. Something that is not a regular file, or is too
    // large, is "Not a preset file."; unusable JSON or a wrong format is "Not a Jovrin preset.";
    // only after that is the architecture judged. The oversized case is a good preset padded with
    // spaces to 2097153 bytes, so its size is the only reason to refuse it.
    const Case cases[] = {
        { "missing", presets().getChildFile ("none.jvpreset"), "Not a preset file." },
        { "a folder", [&] { auto d = presets().getChildFile ("d.jvpreset"); d.createDirectory(); return d; }(), "Not a preset file." },
        { "over 2 MiB", fileWith (good + juce::String::repeatedString (" ", 2 * 1024 * 1024 - good.getNumBytesAsUTF8() + 1), "big.jvpreset"),
          "Not a preset file." },
        { "not JSON", fileWith ("{ \"format\": "), "Not a Jovrin preset." },
        { "nested too deep", fileWith ("{\"format\":\"brannoc-jovrin-user-preset\",\"x\":" + deep + "}"), "Not a Jovrin preset." },
        { "another format", fileWith (withMembers ([] (juce::DynamicObject& o) { o.setProperty ("format", "brannoc-jovrin-preset"); })),
          "Not a Jovrin preset." },
        { "format not text", fileWith (withMembers ([] (juce::DynamicObject& o) { o.setProperty ("format", 1); })), "Not a Jovrin preset." },
        { "a JSON array", fileWith ("[\"brannoc-jovrin-user-preset\"]"), "Not a Jovrin preset." },
        { "no arch", fileWith (withMembers ([] (juce::DynamicObject& o) { o.removeProperty ("arch"); })),
          "The preset's architecture is damaged." },
        { "arch of the wrong shape", fileWith (withMembers ([] (juce::DynamicObject& o) { o.setProperty ("arch", "x"); })),
          "The preset's architecture is damaged." },
    };

    for (const auto& c : cases)
    {
        // The outputs start with other contents than the file holds, so a partly filled preset or
        // a cleared value set would show.
        auto before = jv::factoryPresets()[5];
        jv::Preset p = before;
        juce::NamedValueSet v;
        v.set ("kept", 1);
        EXPECT_EQ (read (c.file, p, v).getErrorMessage(), juce::String (c.sentence)) << c.what;
        EXPECT_TRUE (jv::testing::samePreset (p, before)) << c.what;
        EXPECT_EQ (v.size(), 1) << c.what;
    }

    // The same content with one space fewer is accepted, so the limit includes 2 MiB itself.
    const auto exactly = fileWith (good + juce::String::repeatedString (" ", 2 * 1024 * 1024 - good.getNumBytesAsUTF8()), "exact.jvpreset");
    ASSERT_EQ (exactly.getSize(), 2 * 1024 * 1024);
    jv::Preset p;
    juce::NamedValueSet v;
    EXPECT_TRUE (read (exactly, p, v).wasOk()) << "a file of exactly 2 MiB is read";
}

TEST_F (UserPresets, FileThatIsNotUtf8OrHoldsNumbersJuceMisreadsIsNotAPresetAndChangesNothing)
{
    // Kept as std::string because invalid UTF-8 and embedded zero bytes would not pass through a
    // juce::String unchanged.
    const auto good = withMembers ([] (juce::DynamicObject&) {}).toStdString();
    const auto nameAt = good.find ("\"name\": \"P\"");
    ASSERT_NE (nameAt, std::string::npos);
    const auto name = nameAt + 9;   // just before the P
    // 18446744073709551617 is 2^64 + 1 and would wrap to 1, the accepted version, in 64-bit
    // arithmetic. The search finds the file's own version because that stands before the one
    // inside arch.
    auto version = good;
    version.replace (good.find ("\"version\": 1"), 12, "\"version\": 18446744073709551617");

    struct Case { std::string what, bytes; };
    // The explicit length 4 keeps the zero byte and the bracket after it. The exponent case adds a
    // member that a preset does not have, so the number is refused for its form and not for its
    // use.
    std::vector<Case> cases { { "a '-' at the end", "[-" },
                              { "a '-' before a NUL", std::string ("[-\0]", 4) },
                              { "a version past 64 bits", version },
                              { "an exponent past an int", good.substr (0, good.rfind ('}')) + ", \"x\": 1e99999999999}" } };
    for (const auto& c : jv::testing::badUtf8())
        cases.push_back ({ c.what, c.into (good, name) });

    presets().createDirectory();
    for (const auto& c : cases)
    {
        const auto file = presets().getChildFile ("bytes.jvpreset");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto before = jv::factoryPresets()[5];
        jv::Preset p = before;
        juce::NamedValueSet v;
        EXPECT_EQ (read (file, p, v).getErrorMessage(), "Not a Jovrin preset.") << c.what;
        EXPECT_TRUE (jv::testing::samePreset (p, before)) << c.what;
        EXPECT_EQ (v.size(), 0) << c.what;
    }

    // The same file with a name that is good UTF-8 reads.
    const auto accented = good.substr (0, name) + "Caf\xc3\xa9" + good.substr (name);
    // The accented letters go in at the same place as the bad bytes did, which shows that the
    // place itself was not the cause. They stand before the P, hence the name checked below.
    const auto file = fileWith (juce::String (juce::CharPointer_UTF8 (accented.c_str())));
    jv::Preset p;
    juce::NamedValueSet v;
    ASSERT_TRUE (read (file, p, v).wasOk());
    EXPECT_EQ (p.name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9P")));
}

TEST_F (UserPresets, PipeNamedLikeAPresetIsRefusedWithoutBlocking)
{
    presets().createDirectory();
    const auto pipe = presets().getChildFile ("pipe.jvpreset");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    jv::Preset p;
    juce::NamedValueSet v;
    // The kind of file has to be checked before opening it. If that check were lost, this test
    // would hang instead of failing.
    EXPECT_EQ (read (pipe, p, v).getErrorMessage(), "Not a preset file.") << "opening it would wait for a writer forever";
}

TEST_F (UserPresets, ReadValuesAreClampedSnappedAndBadMembersSkipped)
{
    const auto text = withMembers ([] (juce::DynamicObject& o) {
        auto* values = new juce::DynamicObject();
        values->setProperty ("bus_lead_level", 1.0e6);       // above its range
        values->setProperty ("bus_lead_pan", -1.0e6);        // below
        // 1.4 is nearer to 1 than to 2, so it snaps to 1.
        values->setProperty ("scale", 1.4);                   // a choice between two steps
        values->setProperty ("bus_lead_mute", true);
        values->setProperty ("impact", 0.3);                  // not a member the writer makes, still accepted
        values->setProperty ("key", "5");                     // text is no value
        values->setProperty ("nonsense", 0.5);
        values->setProperty ("lock_d2", 0.9);
        // The var takes over the new object through its reference count, so nothing has to delete
        // it.
        o.setProperty ("params", juce::var (values));
    });

    jv::Preset p;
    juce::NamedValueSet v;
    ASSERT_TRUE (read (fileWith (text), p, v).wasOk());
    auto range = [&] (const char* id) { return params().getParameter (id)->getNormalisableRange(); };
    EXPECT_FLOAT_EQ ((float) v["bus_lead_level"], range ("bus_lead_level").end);
    EXPECT_FLOAT_EQ ((float) v["bus_lead_pan"], range ("bus_lead_pan").start);
    EXPECT_FLOAT_EQ ((float) v["scale"], 1.0f);
    EXPECT_FLOAT_EQ ((float) v["bus_lead_mute"], 1.0f);
    EXPECT_FLOAT_EQ ((float) v["impact"], 0.3f);
    EXPECT_FLOAT_EQ ((float) v["lock_d2"], 0.9f);
    EXPECT_FALSE (v.contains ("key"));
    EXPECT_FALSE (v.contains ("nonsense"));
    // Eight members went in; the text value and the unknown id are dropped, which leaves six.
    EXPECT_EQ (v.size(), 6);

    const auto noParams = withMembers ([] (juce::DynamicObject& o) { o.setProperty ("params", 3); });
    // v still holds the six values from the read above, so an empty set shows that a successful
    // read clears what was there.
    ASSERT_TRUE (read (fileWith (noParams), p, v).wasOk()) << "params that are not an object load the preset alone";
    EXPECT_EQ (v.size(), 0);
}

TEST_F (UserPresets, FirstVersionArchitectureIgnoresTheMotionValues)
{
    const auto text = withMembers ([] (juce::DynamicObject& o) {
        // This changes the version inside arch; the file's own version is left alone.
        o.getProperty ("arch").getDynamicObject()->setProperty ("version", 1);
        auto* values = new juce::DynamicObject();
        for (const char* id : { "lock", "lock_mode", "lock_d1", "lock_d4", "impact_d1" })
            values->setProperty (id, 0.75);
        o.setProperty ("params", juce::var (values));
    });

    jv::Preset p;
    juce::NamedValueSet v;
    ASSERT_TRUE (read (fileWith (text), p, v).wasOk());
    // Of the five values, the four whose ids begin with lock are dropped. The test above kept
    // lock_d2, because its arch had the version that the writer gives it.
    EXPECT_EQ (v.size(), 1);
    EXPECT_TRUE (v.contains ("impact_d1"));
}

TEST_F (UserPresets, ListingOffersOnlyPresetFilesSortedIgnoringCaseAndAtMostFiveHundred)
{
    for (const char* n : { "b.jvpreset", "A.jvpreset", "c.JVPRESET", "notes.txt", "C.jvpreset" })
        fileWith ("{}", n);
    presets().getChildFile ("sub.jvpreset").createDirectory();

    auto names = [] (const juce::Array<juce::File>& files) {
        juce::StringArray s;
        for (const auto& f : files)
            s.add (f.getFileName());
        return s.joinIntoString (" ");
    };
    // The text file, the folder and the name with a capitalised extension are left out. Plain byte
    // order would have put C before b.
    EXPECT_EQ (names (ud::listPresets (presets())), "A.jvpreset b.jvpreset C.jvpreset");

    // Padding to three digits makes name order equal number order. With the three files above
    // there are now 513 candidates.
    for (int i = 0; i < 510; ++i)
        fileWith ("{}", "p" + juce::String (i).paddedLeft ('0', 3) + ".jvpreset");
    const auto many = ud::listPresets (presets());
    EXPECT_EQ (many.size(), 500);
    // The list is cut after sorting: A, b and C take three places, which leaves 497 for p000 to
    // p496.
    EXPECT_EQ (many.getLast().getFileName(), "p496.jvpreset");
}
