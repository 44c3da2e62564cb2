/*
 * Checks the way from a stored session blob to a loaded session and its report. The fixture builds
 * a full session, writes it as a binary tree or as a legacy XML blob, damages it where a test
 * needs it, and passes it to readSession(), whose result and log become a report that is clean,
 * repaired or refused. A refused blob must leave the caller's session and log as they were, while
 * an accepted one must come out in canonical form. The last test sends a stored session file
 * through the processor itself.
 */
#include "PluginState.h"

#include "PluginProcessor.h"
#include "rack/StateReader.h"
#include "support/BadUtf8.h"
#include "support/JuceTest.h"
#include "support/SnapshotTrees.h"

using jv::testing::paramOf;

namespace
{
class SessionLoad : public jv::testing::JuceTest
{
protected:
    JovrinProcessor processor;
    jv::HostParameters params { processor };

    // Moves the processor's own impact parameter and leaves it there, so a later call starts from
    // the value of the one before. An index of -1 takes the architecture of factory preset 0,
    // because jmax keeps the array index from going negative.
    juce::ValueTree snapshot (int preset, float impact)
    {
        auto* p = processor.getParameterTree().getParameter ("impact");
        p->setValueNotifyingHost (impact);
        return jv::testing::snapshotOf (processor.getParameterTree(), preset, jv::factoryPresets()[(size_t) juce::jmax (0, preset)]);
    }

    jv::SessionParts parts()
    {
        jv::SessionParts s;
        // The live state is captured before the other snapshots move impact. Each slot then has
        // its own impact value, from 0.1 to 0.7, so swapped slots show up in a comparison.
        s.live = snapshot (2, 0.3f);
        // Scene 1 and side 1 are the selected ones and therefore equal the live state. They are
        // copies because a juce::ValueTree can have only one parent, and all of these become
        // children of one session tree.
        s.scenes = { snapshot (1, 0.1f), s.live.createCopy(), snapshot (3, 0.6f) };
        s.sides = { snapshot (4, 0.7f), s.live.createCopy() };
        s.preset = 2;
        s.scene = 1;
        s.ab = 1;
        s.editorWidth = 1400;
        s.editorDetails = 1;
        return s;
    }

    juce::ValueTree session() { return jv::sessionTree (parts()); }

    static juce::MemoryBlock blobOf (const juce::ValueTree& root)
    {
        juce::MemoryBlock b;
        jv::writeSession (root, b);
        return b;
    }

    // Lays out the legacy form: the four bytes VC2!, a 32-bit little-endian text length, the UTF-8
    // text and a closing zero byte. "<Jovrin/>" has 9 bytes, so its blob has 4 + 4 + 9 + 1 = 18. A
    // declared value of 0 or more replaces the true length, to test a header that disagrees with
    // its text.
    static juce::MemoryBlock legacyBlob (const juce::String& xml, int declared = -1)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt (declared >= 0 ? declared : (int) xml.getNumBytesAsUTF8());
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    jv::LoadedSession loaded;
    jv::LoadLog log;

    jv::StateLoadReport load (const juce::MemoryBlock& blob)
    {
        return load (blob.getData(), (int) blob.getSize());
    }
    jv::StateLoadReport load (const void* data, int size)
    {
        // Both are reset before reading, so repeated loads within one test cannot see leftovers
        // from the previous one.
        loaded = {};
        log = {};
        return jv::buildLoadReport (jv::readSession (data, size, params, loaded, log), log);
    }

    static juce::ValueTree with (juce::ValueTree root, std::function<void (juce::ValueTree&)> change)
    {
        // Passing a ValueTree by value copies only the handle, so without this copy the change
        // would also reach the caller's tree.
        root = root.createCopy();
        change (root);
        return root;
    }
};

const juce::String refusedPrefix = "The session could not be loaded: ", refusedSuffix = " Settings were left unchanged.";
juce::String refused (const char* reason) { return refusedPrefix + reason + refusedSuffix; }
} // namespace

TEST_F (SessionLoad, OwnBlobLoadsCleanlyWithEverythingItHeld)
{
    const auto p = parts();
    const auto blob = blobOf (jv::sessionTree (p));
    const auto report = load (blob);
    EXPECT_EQ (report.status, jv::StateLoadReport::clean);
    EXPECT_TRUE (report.message.isEmpty());
    EXPECT_TRUE (report.items.isEmpty());

    EXPECT_FALSE (loaded.legacy);
    EXPECT_TRUE (loaded.parts.live.isEquivalentTo (p.live));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (loaded.parts.scenes[i].isEquivalentTo (p.scenes[i])) << "scene " << i;
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE (loaded.parts.sides[i].isEquivalentTo (p.sides[i])) << "side " << i;
    EXPECT_EQ (loaded.parts.preset, 2);
    EXPECT_EQ (loaded.parts.scene, 1);
    EXPECT_EQ (loaded.parts.ab, 1);
    EXPECT_TRUE (loaded.hasEditorWidth);
    EXPECT_EQ (loaded.parts.editorWidth, 1400);
    EXPECT_EQ (loaded.parts.editorDetails, 1);

    // The rack's reader has to accept the same bytes, and ending at the last byte shows that both
    // sides agree on the length of every field.
    brannoc::rack::StateReader reader (blob.getData(), blob.getSize());
    EXPECT_TRUE (reader.tree (0));
    EXPECT_EQ (reader.position, blob.getSize()) << "the validator takes our own blob to its last byte";
}

TEST_F (SessionLoad, BlobStartsWithTheRootAndItsPropertyCount)
{
    // The cast to an unsigned byte keeps values above 127 from turning negative where char is
    // signed.
    auto bytes = [] (const juce::MemoryBlock& b, size_t at) { return (int) (juce::uint8) b[at]; };
    auto full = blobOf (session());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) full.getData(), 11), "JovrinState");
    // The name takes bytes 0 to 10 and its closing zero byte 11. The property count is a JUCE
    // compressed int: byte 12 says how many bytes follow and byte 13 holds the number.
    EXPECT_EQ (bytes (full, 11), 0);
    EXPECT_EQ (bytes (full, 12), 1);
    // The six are version, preset, scene, ab, editorWidth and editorDetails.
    EXPECT_EQ (bytes (full, 13), 6);

    auto p = parts();
    // A width or details value of 0 means there is nothing to store, so both properties are left
    // out and the count falls from 6 to 4. The index 3 checked below is then the last property.
    p.editorWidth = 0;
    p.editorDetails = 0;
    const auto lean = blobOf (jv::sessionTree (p));
    EXPECT_EQ (bytes (lean, 13), 4);
    const auto root = juce::ValueTree::readFromData (lean.getData(), lean.getSize());
    EXPECT_FALSE (root.hasProperty ("editorWidth"));
    EXPECT_FALSE (root.hasProperty ("editorDetails"));
    EXPECT_EQ (root.getPropertyName (3).toString(), "ab");
}

TEST_F (SessionLoad, CraftedStreamsAreRefusedWithTheirSentence)
{
    auto good = blobOf (session());
    auto extra = good;
    extra.append ("\0", 1);
    // The limit is 4 MiB inclusive: 4 x 1024 x 1024 = 4194304 bytes get past the size check and
    // fail only on their content, while one byte more is refused for its size.
    juce::MemoryBlock empty, tooLarge (4194305, true), largest (4194304, true);

    struct Case { const char* what; juce::MemoryBlock blob; const char* reason; };
    // The rows go roughly in the order of the checks: size, form, version, content. The version
    // must be a stored int, so 4.0 and "4" are refused although both would convert to 4. A legacy
    // text nested nine deep, counting the root, has a sentence of its own, whereas a binary tree
    // nested too deeply is reported as no session at all.
    const Case cases[] = {
        { "empty", empty, "Invalid state size." },
        { "over 4 MiB", tooLarge, "Invalid state size." },
        { "exactly 4 MiB of nothing", largest, "Not a Jovrin session." },
        { "one extra byte", extra, "Not a Jovrin session." },
        { "another root", blobOf (juce::ValueTree ("PluginState", { { "version", 4 } })), "Not a Jovrin session." },
        { "too deep", blobOf (with (session(), [] (juce::ValueTree& r) {
              juce::ValueTree a ("A"), b ("B"), c ("C"), d ("D"), e ("E");
              d.appendChild (e, nullptr); c.appendChild (d, nullptr); b.appendChild (c, nullptr); a.appendChild (b, nullptr);
              r.appendChild (a, nullptr);
          })), "Not a Jovrin session." },
        { "version 1", blobOf (with (session(), [] (juce::ValueTree& r) { r.setProperty ("version", 1, nullptr); })), "Unsupported state version." },
        { "version 4.0", blobOf (with (session(), [] (juce::ValueTree& r) { r.setProperty ("version", 4.0, nullptr); })), "Unsupported state version." },
        { "version as text", blobOf (with (session(), [] (juce::ValueTree& r) { r.setProperty ("version", "4", nullptr); })), "Unsupported state version." },
        { "no version", blobOf (with (session(), [] (juce::ValueTree& r) { r.removeProperty ("version", nullptr); })), "Unsupported state version." },
        { "only a version", blobOf (juce::ValueTree ("JovrinState", { { "version", 4 } })), "The session holds no settings." },
        { "legacy length 0", legacyBlob ("<Jovrin/>", 0), "Not a Jovrin session." },
        { "legacy other root", legacyBlob ("<Other/>"), "Not a Jovrin session." },
        { "legacy not XML", legacyBlob ("just words"), "Not a Jovrin session." },
        { "legacy nine deep", legacyBlob ("<Jovrin><a><b><c><d><e><f><g><h>x</h></g></f></e></d></c></b></a></Jovrin>"),
          "The session is nested too deeply to be real." },
        { "legacy entity", legacyBlob ("<!DOCTYPE j [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                       "<Jovrin preset=\"&b;\"/>"), "Not a Jovrin session." },
        { "legacy doctype", legacyBlob ("<?xml version=\"1.0\"?><!doctype Jovrin><Jovrin/>"), "Not a Jovrin session." },
    };
    for (const auto& c : cases)
    {
        const auto r = load (c.blob);
        EXPECT_EQ (r.status, jv::StateLoadReport::refused) << c.what;
        EXPECT_EQ (r.message, refused (c.reason)) << c.what;
        EXPECT_EQ (r.items, juce::StringArray (c.reason)) << c.what;
    }
    // A null pointer and a negative size cannot be expressed as a MemoryBlock, so they go through
    // the raw overload. Both have to be caught before any byte is read.
    EXPECT_EQ (load (nullptr, 10).message, refused ("Invalid state size."));
    EXPECT_EQ (load (good.getData(), -1).message, refused ("Invalid state size."));
}

TEST_F (SessionLoad, RepairsAreReportedWithTheirNotes)
{
    auto note = [] (const juce::String& n) { return n; };
    struct Case { const char* what; juce::ValueTree root; juce::String item; };
    // Each row damages one thing in a good session and names the note it must produce. The order
    // matters, because rows 1, 3 and 7 are looked up again by index after the loop.
    const Case cases[] = {
        { "newer version", with (session(), [] (juce::ValueTree& r) { r.setProperty ("version", 7, nullptr); }),
          note ("the session was saved by a newer version (format 7); everything this version understands was loaded") },
        { "two scenes", with (session(), [] (juce::ValueTree& r) { r.getChildWithName ("SCENES").removeChild (2, nullptr); }),
          note ("stored scenes were incomplete; the missing ones start as the current settings") },
        { "no sides", with (session(), [] (juce::ValueTree& r) { r.removeChild (r.getChildWithName ("COMPARISONS"), nullptr); }),
          note ("stored A/B versions were incomplete; the missing ones start as the current settings") },
        { "scene 5", with (session(), [] (juce::ValueTree& r) { r.setProperty ("scene", 5, nullptr); }),
          note ("an unknown scene selection was reset to the first") },
        { "no scene", with (session(), [] (juce::ValueTree& r) { r.removeProperty ("scene", nullptr); }),
          note ("an unknown scene selection was reset to the first") },
        { "side 2", with (session(), [] (juce::ValueTree& r) { r.setProperty ("ab", 2, nullptr); }),
          note ("an unknown A/B side selection was reset to the first") },
        { "unknown child", with (session(), [] (juce::ValueTree& r) { r.appendChild (juce::ValueTree ("MIDI"), nullptr); }),
          note ("unknown parts of the session were ignored") },
        { "preset 40", with (session(), [] (juce::ValueTree& r) {
              // Both places that store an index get a bad one: the session root and the live
              // snapshot, which is child 0.
              r.setProperty ("preset", 40, nullptr);
              r.getChild (0).setProperty ("preset", 41, nullptr);
          }), note ("a preset this version does not have is kept as a custom preset") },
    };
    for (const auto& c : cases)
    {
        const auto r = load (blobOf (c.root));
        EXPECT_EQ (r.status, jv::StateLoadReport::repaired) << c.what;
        EXPECT_TRUE (r.items.contains (c.item)) << c.what << ": " << r.message;
        // The message is the prefix, the items joined with semicolons and a full stop, so items
        // must not bring their own full stop.
        EXPECT_EQ (r.message, "The session was loaded with repairs: " + r.items.joinIntoString ("; ") + ".") << c.what;
    }

    load (blobOf (cases[1].root));
    // The session holds two of its three scenes, so the third takes the live state and the two
    // stored ones stay as they were.
    EXPECT_TRUE (loaded.parts.scenes[2].isEquivalentTo (loaded.parts.live)) << "a missing scene starts as the live state";
    EXPECT_TRUE (loaded.parts.scenes[0].isEquivalentTo (parts().scenes[0]));
    load (blobOf (cases[3].root));
    EXPECT_EQ (loaded.parts.scene, 0);
    load (blobOf (cases[7].root));
    EXPECT_EQ ((int) loaded.parts.live["preset"], -1);
}

TEST_F (SessionLoad, CountedRepairsReadAsSentences)
{
    auto root = session();
    // This is a handle into the session tree, so the edits below change root itself.
    auto live = root.getChild (0);
    live.addChild (jv::testing::param ("no_such", 1), 0, nullptr);
    for (const char* id : { "impact", "texture", "space" })
        live.removeChild (paramOf (live, id), nullptr);

    const auto r = load (blobOf (root));
    EXPECT_EQ (r.status, jv::StateLoadReport::repaired);
    // One count reads in the singular and the other in the plural, and kinds with a count of zero
    // are left out.
    EXPECT_EQ (r.items, juce::StringArray ("1 unknown setting ignored", "3 missing settings set to default"));
    EXPECT_EQ (r.message, "The session was loaded with repairs: 1 unknown setting ignored; 3 missing settings set to default.");

    // Fills the log by hand to fix the order of the items: unknown, missing, out of range,
    // duplicate, then the notes. The same note given twice appears once.
    jv::LoadLog many;
    many.unknown = 2;
    many.outOfRange = 1;
    many.duplicate = 4;
    many.missing = 1;
    many.note ("x");
    many.note ("x");
    EXPECT_EQ (jv::buildLoadReport (juce::Result::ok(), many).items,
               juce::StringArray ({ "2 unknown settings ignored", "1 missing setting set to default",
                                    "1 value outside the legal range adjusted", "4 duplicate settings ignored", "x" }));
}

TEST_F (SessionLoad, EditorHintsAreTakenOnlyWhenLegal)
{
    struct Case { const char* what; juce::var width, details; bool widthTaken; int expectedDetails; };
    // A width is taken from 1 up to 8192 inclusive and must be an integer, 32-bit or 64-bit, so
    // 1200.0 is refused. The details flag is stricter: only a plain int 1 counts, while 2, true
    // and a 64-bit 1 all fall back to 0.
    const Case cases[] = {
        { "legal", 1200, 1, true, 1 },
        { "too wide", 9000, 1, false, 1 },
        { "widest", 8192, 0, true, 0 },
        { "zero", 0, 2, false, 0 },
        { "as double", 1200.0, true, false, 0 },
        { "64-bit", (juce::int64) 1000, (juce::int64) 1, true, 0 },
    };
    for (const auto& c : cases)
    {
        const auto r = load (blobOf (with (session(), [&] (juce::ValueTree& root) {
            root.setProperty ("editorWidth", c.width, nullptr);
            root.setProperty ("editorDetails", c.details, nullptr);
        })));
        // A bad editor hint must not cost the user the session, so these loads may not be refused.
        EXPECT_NE (r.status, jv::StateLoadReport::refused) << c.what;
        EXPECT_EQ (loaded.hasEditorWidth, c.widthTaken) << c.what;
        if (c.widthTaken)
        {
            EXPECT_EQ (loaded.parts.editorWidth, (int) c.width) << c.what;
        }
        EXPECT_EQ (loaded.parts.editorDetails, c.expectedDetails) << c.what;
    }
}

TEST_F (SessionLoad, LegacySessionsLoadTheirTextValues)
{
    // Twenty siblings sit side by side at the same depth, so they must not add up towards the
    // nesting limit.
    juce::String siblings;
    for (int i = 0; i < 20; ++i)
        siblings << "<NOTE>text " << i << "</NOTE>";
    // The root is written in lower case and still accepted. The CDATA text holds nine opening
    // tags, which would pass the depth limit if they were counted as elements.
    const auto xml = "<?xml version=\"1.0\"?><!-- saved --><jovrin preset=\"3\"><PARAM id=\"impact\" value=\"0.25\"/>"
                     "<PARAM id=\"lock\" value=\"0.8\"/><![CDATA[<a><b><c><d><e><f><g><h><i>]]>" + siblings + "</jovrin>";
    const auto r = load (legacyBlob (xml));
    EXPECT_EQ (r.status, jv::StateLoadReport::repaired) << "the notes count as unknown children: " << r.message;
    // The parameters absent from the text are filled in without being counted, so the notes are
    // the only items.
    EXPECT_EQ (r.items, juce::StringArray ("20 unknown settings ignored"));
    EXPECT_TRUE (loaded.legacy);
    EXPECT_EQ (loaded.parts.preset, 3) << "an index written as text is still an index";
    EXPECT_DOUBLE_EQ ((double) paramOf (loaded.parts.live, "impact")["value"], 0.25);
    EXPECT_DOUBLE_EQ ((double) paramOf (loaded.parts.live, "lock")["value"], 0.0) << "old sessions had no Motion stage";
    EXPECT_EQ (loaded.parts.live.getNumChildren(), params.size() + 1);

    // Eight levels including the root are the most that is allowed. A self-closing tag at the last
    // level still counts as one.
    const auto eightDeep = "<Jovrin><a><b><c><d><e><f><g/></f></e></d></c></b></a></Jovrin>";
    EXPECT_NE (load (legacyBlob (eightDeep)).status, jv::StateLoadReport::refused);
    // The root and a to g make exactly eight levels. The tag inside the quoted attribute would be
    // a ninth if the scan did not follow quotes, and the quoted bracket before it must not end the
    // tag early.
    const auto quotedBracket = "<Jovrin><a x='>' y=\"<b>\"><b><c><d><e><f><g>t</g></f></e></d></c></b></a></Jovrin>";
    EXPECT_NE (load (legacyBlob (quotedBracket)).status, jv::StateLoadReport::refused);
}

TEST (LegacyNestingScan, CountsOpenElementsOnly)
{
    struct Case { const char* text; bool within; };
    // The limit is 3 here. Four open elements exceed it, while five self-closing siblings do not,
    // as each closes before the next opens. Tags inside comments, quotes and processing
    // instructions are skipped, an unfinished tag is tolerated, and closing tags with nothing open
    // do not upset the count.
    for (auto c : { Case { "<a><b><c></c></b></a>", true }, Case { "<a><b><c><d>", false }, Case { "<a/><b/><c/><d/><e/>", true },
                    Case { "<a><!-- <b><c><d> --></a>", true }, Case { "<a><b><c attr='<d>'>", true }, Case { "<a><b><c", true },
                    Case { "</x></x><a><b><c>", true }, Case { "<a><?pi <b><c><d> ?>", true } })
        EXPECT_EQ (jv::legacyNestingWithin (c.text, std::strlen (c.text), 3), c.within) << c.text;
}

TEST_F (SessionLoad, LegacySessionDeclaringEntitiesIsRefusedBeforeTheParserExpandsThem)
{
    juce::String doc = "<!DOCTYPE Jovrin [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
    // Each entity from b to f refers sixteen times to the one before. The first is 16 characters
    // long, so f expands to 16 x 16^5 = 16777216 characters.
    for (char e = 'b'; e <= 'f'; ++e)
        doc << "<!ENTITY " << juce::String::charToString (e) << " \"" << juce::String::repeatedString ("&" + juce::String::charToString (e - 1) + ";", 16) << "\">";
    doc << "]><Jovrin><PARAM id=\"impact\" value=\"&f;\"/></Jovrin>";
    ASSERT_LT (doc.length(), 600) << "a few hundred bytes that would expand to 16 MiB of text";

    const auto r = load (legacyBlob (doc));
    EXPECT_EQ (r.status, jv::StateLoadReport::refused);
    EXPECT_EQ (r.message, refused ("Not a Jovrin session."));

    // A harmless entity that the parser itself accepts. It shows that the declaration alone leads
    // to the refusal, not the expanded size or a parser error.
    const auto small = juce::String ("<!DOCTYPE Jovrin [<!ENTITY v \"0.5\">]><Jovrin><PARAM id=\"impact\" value=\"&v;\"/></Jovrin>");
    const auto parsed = juce::XmlDocument::parse (small);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getTagName(), "Jovrin") << "the parser takes it, so only the guard stands in the way";
    EXPECT_EQ (load (legacyBlob (small)).status, jv::StateLoadReport::refused);
}

TEST_F (SessionLoad, TextThatIsNotUtf8IsRefusedBeforeAnyParserSeesItInBothForms)
{
    const std::string xml = "<Jovrin preset=\"1\"><PARAM id=\"impact\" value=\"0.25\"/><PARAM id=\"quality\" value=\"0\"/></Jovrin>";
    // Unlike legacyBlob(), this writes raw bytes and no closing zero, so a broken sequence at the
    // end really is the last thing in the blob. The declared length is passed separately so that
    // it can exceed what is there.
    const auto legacyOf = [] (const std::string& text, int declared) {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt (declared);
        out.write (text.data(), text.size());
        return out.getMemoryBlock();
    };
    auto live = session();
    // Still a handle into the live tree, so each setProperty() on it changes what blobOf() writes.
    auto arch = live.getChild (0).getChildWithName ("ARCH");
    const auto json = arch["json"].toString().toStdString();
    const auto nameAt = json.find ("\"name\": \"");
    ASSERT_NE (nameAt, std::string::npos);
    // The text searched for is 9 characters long, so this is the first character of the preset's
    // name.
    const auto inName = nameAt + 9;

    // JUCE writes a text value from the characters it decodes, so the bad bytes go into the written blob
    // in place of four marker bytes.
    const std::string marker = "QQQQ";
    const auto binaryWith = [&] (const jv::testing::BadUtf8& c) {
        auto marked = json;
        marked.insert (c.atEnd ? json.size() : inName, marker);
        arch.setProperty ("json", juce::String (marked), nullptr);
        auto blob = blobOf (live);
        // The bad bytes are padded with 'a' to the four bytes of the marker, so the text keeps its
        // length and the sizes already written in the blob stay right. A sequence meant for the
        // end is padded in front to remain last, and others are padded behind. This needs
        // sequences of at most four bytes, since a longer one would make the subtraction wrap.
        const auto bad = c.atEnd ? std::string (4 - c.bytes.size(), 'a') + c.bytes : c.bytes + std::string (4 - c.bytes.size(), 'a');
        auto* bytes = static_cast<char*> (blob.getData());
        // The marker occurs once, because only the live snapshot's architecture is marked. It is
        // ASCII, so it appears in the blob as the same four bytes.
        const auto at = std::search (bytes, bytes + blob.getSize(), marker.begin(), marker.end());
        std::copy (bad.begin(), bad.end(), at);
        return blob;
    };

    for (const auto& c : jv::testing::badUtf8())
    {
        const auto text = c.into (xml, xml.find ("impact"));
        EXPECT_EQ (load (legacyOf (text, (int) text.size())).message, refused ("Not a Jovrin session.")) << "legacy, " << c.what;
        EXPECT_EQ (load (binaryWith (c)).message, refused ("Not a Jovrin session.")) << "binary, " << c.what;
    }

    // A host's 74 bytes: the text stops one byte into a three-byte sequence, where the XML parser read on
    // past the end of its copy of the text.
    const auto cut = legacyOf (xml.substr (0, 65) + "\xe2", (int) xml.size());
    ASSERT_EQ (cut.getSize(), 74u);
    EXPECT_EQ (load (cut).message, refused ("Not a Jovrin session."));

    // Well-formed text beyond ASCII must still load in both forms, so the check may not simply
    // refuse high bytes.
    const auto accented = "<Jovrin preset=\"1\" name=\"Caf\xc3\xa9\"><PARAM id=\"impact\" value=\"0.25\"/></Jovrin>";
    EXPECT_NE (load (legacyOf (accented, (int) std::strlen (accented))).status, jv::StateLoadReport::refused);
    // CharPointer_UTF8 tells JUCE how to decode the bytes, because the plain const char*
    // constructor expects ASCII.
    arch.setProperty ("json", juce::String (juce::CharPointer_UTF8 (json.substr (0, inName).append ("Caf\xc3\xa9").append (json.substr (inName)).c_str())), nullptr);
    EXPECT_EQ (load (blobOf (live)).status, jv::StateLoadReport::clean);
}

TEST_F (SessionLoad, ArchitectureWithNumbersJuceMisreadsIsReplacedAsDamaged)
{
    auto live = session();
    auto arch = live.getChild (0).getChildWithName ("ARCH");
    const auto json = arch["json"].toString();
    // Without this text the replacements below would change nothing and the test would load good
    // JSON.
    ASSERT_TRUE (json.contains ("\"version\": 2"));

    // The number is 2^64 + 1, which would wrap to 1 in 64-bit arithmetic and pass for a version.
    // The others are an exponent with eleven digits and a minus sign without digits, inside an
    // object and at the end of an unclosed array. Each has to be treated as a damaged architecture
    // rather than read as some value.
    for (const auto& bad : { juce::String ("[-"), json.replace ("\"version\": 2", "\"version\": 18446744073709551617"),
                             json.replace ("\"version\": 2", "\"version\": 2, \"x\": 1e99999999999"),
                             json.replace ("\"version\": 2", "\"version\": -") })
    {
        arch.setProperty ("json", bad, nullptr);
        const auto r = load (blobOf (live));
        EXPECT_EQ (r.status, jv::StateLoadReport::repaired) << bad.substring (0, 60);
        EXPECT_TRUE (r.items.contains ("a damaged architecture was replaced by its preset's")) << r.message;
    }
}

TEST_F (SessionLoad, MutatedAndTruncatedBlobsEndAsACanonicalSessionOrARefusalThatKeepsEverything)
{
    const auto good = blobOf (session());
    const auto legacy = legacyBlob ("<Jovrin preset=\"1\"><PARAM id=\"impact\" value=\"0.25\"/><PARAM id=\"quality\" value=\"0\"/></Jovrin>");
    // The fixed seed makes every run try the same blobs, so a failing trial number can be
    // repeated.
    juce::Random random (81);
    int loadedCount = 0, refusedCount = 0;

    for (int trial = 0; trial < 2000; ++trial)
    {
        // Every fifth trial starts from the legacy blob, which makes 400 of the 2000. Every third
        // is also cut to a random length of at least one byte, and then one to six bytes are
        // overwritten.
        auto blob = (trial % 5 == 0) ? legacy : good;
        if (trial % 3 == 0)
            blob.setSize ((size_t) random.nextInt ((int) blob.getSize()) + 1);
        for (int f = 0, n = 1 + random.nextInt (6); f < n; ++f)
            blob[random.nextInt ((int) blob.getSize())] = (char) random.nextInt (256);

        jv::LoadedSession out;
        // The odd index and the note act as markers: if the read fails, finding both unchanged
        // proves that nothing was written to the caller's objects.
        out.parts.preset = 99;
        jv::LoadLog repairs;
        repairs.note ("before");
        const auto result = jv::readSession (blob.getData(), (int) blob.getSize(), params, out, repairs);

        if (result.failed())
        {
            ++refusedCount;
            ASSERT_EQ (out.parts.preset, 99) << "trial " << trial;
            ASSERT_EQ (repairs.notes, juce::StringArray ("before")) << "trial " << trial;
            ASSERT_FALSE (out.parts.live.isValid());
            continue;
        }
        ++loadedCount;
        ASSERT_TRUE (jv::hasCanonicalShape (out.parts.live, params.size())) << "trial " << trial;
        // The stored scenes and sides are checked only for the binary form.
        if (! out.legacy)
        {
            for (const auto& s : out.parts.scenes)
                ASSERT_TRUE (jv::hasCanonicalShape (s, params.size())) << "trial " << trial;
            for (const auto& s : out.parts.sides)
                ASSERT_TRUE (jv::hasCanonicalShape (s, params.size())) << "trial " << trial;
            ASSERT_TRUE (out.parts.scene >= 0 && out.parts.scene < 3);
            ASSERT_TRUE (out.parts.ab >= 0 && out.parts.ab < 2);
        }
    }
    // Both outcomes must occur often enough, otherwise the checks above could pass without having
    // been run.
    EXPECT_GT (loadedCount, 100);
    EXPECT_GT (refusedCount, 100);
}

TEST (SavedSession, FromAnEarlierBuildLoadsCleanlyToTheValuesItWasSavedWith)
{
    // Saved before the host-facing texts and short names were added, with every parameter moved: what a
    // parameter shows must never change what a session stores or how it loads.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (JOVRIN_TEST_DATA_DIR "/sessions");
    juce::MemoryBlock blob;
    ASSERT_TRUE (folder.getChildFile ("every-parameter-moved.session").loadFileAsData (blob));
    // Each line holds a parameter id, a space and the value in the parameter's own units, in host
    // order. Trimming removes the final line break, which would otherwise add an empty entry to
    // the count.
    const auto expected = juce::StringArray::fromLines (folder.getChildFile ("every-parameter-moved.values").loadFileAsString().trim());
    ASSERT_EQ (expected.size(), 475);

    JovrinProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (processor.loadReport().status, jv::StateLoadReport::clean) << processor.loadReport().message;

    const auto& params = processor.getParameters();
    // The sizes must agree first, because the loop pairs each parameter with the line at the same
    // position.
    ASSERT_EQ (params.size(), expected.size());
    for (int i = 0; i < params.size(); ++i)
    {
        const auto id = expected[i].upToFirstOccurrenceOf (" ", false, false);
        const auto value = expected[i].fromFirstOccurrenceOf (" ", false, false).getFloatValue();
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr) << i;
        // Position and id are checked together, so reordering the parameters fails here even if
        // every value survives.
        EXPECT_EQ (p->getParameterID(), id) << "host position " << i;
        // The tolerance grows with the value: 1e-6 for values up to 1 and 0.02 for a value of
        // 20000, since float precision is relative.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), value, 1.0e-6f * std::max (1.0f, std::abs (value))) << id;
    }
}
