/*
 * Covers the path of a singer's measurements: AudioFeatures to JSON and back, fromVoice() turning
 * them into edits and notes, and saveVoice() and loadVoices() keeping them in a folder. The
 * reading tests feed damaged values and files, and expect a bad field to be repaired by itself
 * while an unreadable file is left out of the list. Expected edit values and note texts are
 * written out literally, so a change of tuning or wording has to be repeated here. File tests work
 * in a Folder that exists only for the length of the test.
 */
#include "AssistantVoices.h"
#include "PlanRig.h"
#include "support/BadUtf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using jv::assistant::AudioFeatures;
using jv::assistant::Context;
using jv::assistant::VoiceProfile;
using jv::testing::editOf;
using jv::testing::middle;

namespace
{
/** A fresh folder for voice files, removed afterwards. */
struct Folder
{
    // createTempFile only picks an unused name; the constructor makes the directory, and the
    // destructor removes it with its contents, even when an ASSERT leaves the test early.
    juce::File dir = juce::File::createTempFile ("voices");
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }

    juce::File write (const juce::String& fileName, const juce::String& text) const
    {
        const auto f = dir.getChildFile (fileName);
        // No UTF-16 and no byte-order mark. A line break in the text would become CR LF and
        // lengthen the file, but the callers that depend on size pass none.
        f.replaceWithText (text, false, false, "\r\n");
        return f;
    }

    /** A voice file as the Assistant writes it, with features given as JSON text. */
    juce::File voice (const juce::String& fileName, const juce::String& name, const juce::String& features = "{}",
                      const juce::String& format = "brannoc-jovrin-voice") const
    {
        // The name goes through JSON::toString, which quotes and escapes it. Format and features
        // are pasted in as they are, so a test can pass features of the wrong type.
        return write (fileName, "{\"format\": \"" + format + "\", \"name\": " + juce::JSON::toString (name)
                                    + ", \"features\": " + features + "}");
    }
};

// A starting point for tests that look at one measurement. Default features would already bring a
// presence_d4 edit of 0.7, as the test of the defaults shows, and blur the rows about air.
AudioFeatures plainVoice()
{
    AudioFeatures f;
    f.sibilanceRatio = 0.04f;
    f.airRatio = 0.02f;
    return f;
}
} // namespace

TEST (AudioFeatures, JsonHoldsTheFieldsInOrderAndNonFiniteAsZero)
{
    AudioFeatures f;
    f.seconds = 10.0f;
    // JSON has no notation for NaN or infinity, so both must be turned into a number before they
    // reach the text.
    f.lufs = std::numeric_limits<float>::quiet_NaN();
    f.crestDb = std::numeric_limits<float>::infinity();
    f.key = 4;
    f.scale = 2;
    f.keyConfidence = 0.8f;
    f.chroma[3] = 2.5f;

    const auto v = f.toVar();
    // The pointer belongs to v and is good only while v lives.
    auto* o = v.getDynamicObject();
    ASSERT_NE (o, nullptr);
    juce::StringArray keys;
    for (const auto& p : o->getProperties())
        keys.add (p.name.toString());
    // Properties keep their insertion order, so this string fixes both the set of fields and their
    // order in the file.
    EXPECT_EQ (keys.joinIntoString (","),
               "seconds,activeSeconds,lufs,crestDb,dynamicRangeDb,lowRatio,mudRatio,presenceRatio,airRatio,sibilanceRatio,"
               "width,reverb,pitchSpreadCents,voicedFraction,medianHz,lowHz,highHz,keyConfidence,key,scale,chroma");
    EXPECT_EQ ((double) v["lufs"], 0.0);
    EXPECT_EQ ((double) v["crestDb"], 0.0);
    EXPECT_TRUE (v["key"].isInt());
    EXPECT_EQ (v["chroma"].size(), 12);

    // Through text and back, as a voice file keeps it.
    const auto back = AudioFeatures::fromVar (juce::JSON::parse (juce::JSON::toString (v)));
    EXPECT_EQ (back.seconds, 10.0f);
    // The stored 0 comes back, not the default of -100: the NaN was replaced when writing, and
    // reading sees an ordinary number.
    EXPECT_EQ (back.lufs, 0.0f);
    EXPECT_EQ (back.key, 4);
    EXPECT_EQ (back.scale, 2);
    // 0.8 has no exact binary form and has passed through double and text, hence the tolerance; 10
    // and 2.5 are exact and are compared directly.
    EXPECT_FLOAT_EQ (back.keyConfidence, 0.8f);
    EXPECT_EQ (back.chroma[3], 2.5f);
}

// One bad field must not spoil its neighbours or throw away the whole object, so each row breaks a
// value or two and checks what those alone became.
TEST (AudioFeatures, ReadingClampsOrDefaultsEachBadValueOnItsOwn)
{
    struct Case { const char* json; std::function<void (const AudioFeatures&)> check; };
    // Key is held to -1..11 and scale to 0..6, with fractions cut off: 3.9 reads as 3. A key of
    // 1e300 gives 11, which requires clamping before the conversion to int, as an out-of-range
    // conversion is undefined. 1e39 is too large for a float, so medianHz falls back to its
    // default of 0 and pitchSpreadCents to -1. Text in lufs gives 0, whereas a missing lufs gives
    // -100.
    const Case cases[] = {
        { "{\"key\": 14, \"scale\": -3}", [] (const AudioFeatures& f) { EXPECT_EQ (f.key, 11); EXPECT_EQ (f.scale, 0); } },
        { "{\"key\": 3.9, \"scale\": 2.7}", [] (const AudioFeatures& f) { EXPECT_EQ (f.key, 3); EXPECT_EQ (f.scale, 2); } },
        { "{\"key\": -5, \"scale\": 9}", [] (const AudioFeatures& f) { EXPECT_EQ (f.key, -1); EXPECT_EQ (f.scale, 6); } },
        { "{\"key\": 1e300}", [] (const AudioFeatures& f) { EXPECT_EQ (f.key, 11); } },
        { "{\"lufs\": \"loud\"}", [] (const AudioFeatures& f) { EXPECT_EQ (f.lufs, 0.0f); } },
        { "{}", [] (const AudioFeatures& f) { EXPECT_EQ (f.lufs, -100.0f); EXPECT_EQ (f.key, -1); EXPECT_EQ (f.pitchSpreadCents, -1.0f); } },
        { "{\"medianHz\": 1e39}", [] (const AudioFeatures& f) { EXPECT_EQ (f.medianHz, 0.0f); } },
        { "{\"pitchSpreadCents\": -1e39}", [] (const AudioFeatures& f) { EXPECT_EQ (f.pitchSpreadCents, -1.0f); } },
        { "{\"width\": -7.5}", [] (const AudioFeatures& f) { EXPECT_EQ (f.width, -7.5f); } },   // not clamped
        { "{\"chroma\": [1, 2, 3, 4, 5]}", [] (const AudioFeatures& f)
          {
              // Five entries fill indexes 0 to 4 and the rest stay 0. The row after this one has
              // fourteen, of which the last two are dropped, so index 11 holds 1 and not 9.
              EXPECT_EQ (f.chroma[0], 1.0f);
              EXPECT_EQ (f.chroma[4], 5.0f);
              EXPECT_EQ (f.chroma[5], 0.0f);
              EXPECT_EQ (f.chroma[11], 0.0f);
          } },
        { "{\"chroma\": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9]}", [] (const AudioFeatures& f) { EXPECT_EQ (f.chroma[11], 1.0f); } },
        { "{\"chroma\": 7}", [] (const AudioFeatures& f) { EXPECT_EQ (f.chroma[0], 0.0f); } },
        { "[1, 2]", [] (const AudioFeatures& f) { EXPECT_EQ (f.lufs, -100.0f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        c.check (AudioFeatures::fromVar (juce::JSON::parse (c.json)));
    }
}

TEST (AudioFeatures, RangeNamesHaveExclusiveUpperBounds)
{
    struct Case { float hz; const char* name; };
    // A threshold belongs to the range above it: 119.9 Hz is bass and 120 Hz baritone, 219 Hz is
    // tenor and 220 Hz already alto / high tenor. Zero and negative values mean that no pitch is
    // known.
    for (auto c : { Case { 0.0f, "unknown range" }, Case { -5.0f, "unknown range" }, Case { 119.9f, "bass" },
                    Case { 120.0f, "baritone" }, Case { 160.0f, "tenor" }, Case { 219.0f, "tenor" },
                    Case { 220.0f, "alto / high tenor" }, Case { 300.0f, "mezzo" }, Case { 400.0f, "soprano" } })
        EXPECT_EQ (jv::assistant::voiceRangeName (c.hz), c.name) << c.hz;
}

TEST (FromVoice, EachMeasurementSetsItsOwnEditAndNote)
{
    struct Case
    {
        const char* what;
        std::function<void (AudioFeatures&)> set;
        const char* id;     // the edit to look at, or null
        float value;        // its value; NaN: the edit must be absent
        const char* note;   // a note the plan must hold, or null
    };
    // NaN marks an expected absence because no real edit value can be confused with it; 0 could be
    // a legitimate setting. It must be tested with isnan, since NaN never equals itself.
    const auto none = std::numeric_limits<float>::quiet_NaN();
    // Rows come in groups that pin a threshold and the values beyond it. Mud at 0.2 makes no edit,
    // 0.25 gives -4 dB and 0.5 gives -6 dB. A lowest note of 400 Hz sets the high-pass to only 180
    // Hz and one of 60 Hz to 50 Hz, while the note quotes the measured pitch, not the cut-off. A
    // key confidence of 0.65 is too little and 0.7 is enough. Zero for lowHz or dynamicRangeDb
    // counts as not measured and makes no edit.
    const Case cases[] = {
        { "sibilance 0.06", [] (AudioFeatures& f) { f.sibilanceRatio = 0.06f; }, "Deess", 0.46f, "Normal sibilance" },
        { "sibilance 0.2", [] (AudioFeatures& f) { f.sibilanceRatio = 0.2f; }, "Deess", 0.9f, "Your esses are strong: more de-essing" },
        { "sibilance 0.02", [] (AudioFeatures& f) { f.sibilanceRatio = 0.02f; }, "Deess", 0.14f, "Soft esses: light de-essing" },
        { "mud 0.2", [] (AudioFeatures& f) { f.mudRatio = 0.2f; }, "MudDb", none, nullptr },
        { "mud 0.25", [] (AudioFeatures& f) { f.mudRatio = 0.25f; }, "MudDb", -4.0f, "A heavy low-mid build-up: the mud cut is deeper" },
        { "mud 0.5", [] (AudioFeatures& f) { f.mudRatio = 0.5f; }, "MudDb", -6.0f, nullptr },
        { "lowHz 400", [] (AudioFeatures& f) { f.lowHz = 400.0f; }, "HpfHz", 180.0f, "High-pass just under your lowest notes (400 Hz)" },
        { "lowHz 60", [] (AudioFeatures& f) { f.lowHz = 60.0f; }, "HpfHz", 50.0f, "High-pass just under your lowest notes (60 Hz)" },
        { "lowHz 0", [] (AudioFeatures& f) { f.lowHz = 0.0f; }, "HpfHz", none, nullptr },
        { "range 30 dB", [] (AudioFeatures& f) { f.dynamicRangeDb = 30.0f; }, "impact", 0.85f, "Dynamic range 30 dB: compression set to hold it steady" },
        { "range 30 dB, Speed", [] (AudioFeatures& f) { f.dynamicRangeDb = 30.0f; }, "impact_d4", 0.65f, nullptr },
        { "range 10 dB", [] (AudioFeatures& f) { f.dynamicRangeDb = 10.0f; }, "impact", 0.2f, nullptr },
        { "range 10 dB, no Speed", [] (AudioFeatures& f) { f.dynamicRangeDb = 10.0f; }, "impact_d4", none, nullptr },
        { "range 17.5 dB", [] (AudioFeatures& f) { f.dynamicRangeDb = 17.5f; }, "impact", 0.47f, "Dynamic range 17.5 dB: compression set to hold it steady" },
        { "range 0", [] (AudioFeatures& f) { f.dynamicRangeDb = 0.0f; }, "impact", none, nullptr },
        { "key at 0.65", [] (AudioFeatures& f) { f.key = 2; f.scale = 2; f.keyConfidence = 0.65f; }, "key", none, nullptr },
        { "key at 0.7", [] (AudioFeatures& f) { f.key = 2; f.scale = 2; f.keyConfidence = 0.7f; }, "key", 2.0f, "What you sang sits in D Minor" },
        { "dull", [] (AudioFeatures& f) { f.airRatio = 0.005f; }, "presence_d4", 0.7f, nullptr },
        { "bright enough", [] (AudioFeatures& f) { f.airRatio = 0.008f; }, "presence_d4", none, nullptr },
    };
    for (const auto& c : cases)
    {
        // Built anew for each row, so a measurement set by one row cannot reach the next.
        auto f = plainVoice();
        c.set (f);
        const auto plan = jv::assistant::fromVoice ({ "Lead take", f }, middle());
        const auto edit = editOf (plan, c.id);
        if (std::isnan (c.value))
        {
            EXPECT_FALSE (edit.has_value()) << c.what;
        }
        else
        {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE (edit.has_value()) << c.what << ": no " << c.id << " edit";
            EXPECT_NEAR (edit->value, c.value, 1e-5f) << c.what;
        }
        if (c.note != nullptr)
        {
            EXPECT_TRUE (plan.lines.contains (c.note)) << c.what << "\n" << plan.lines.joinIntoString ("\n");
        }
    }
}

TEST (FromVoice, NotesOpenWithTheVoiceAndKeepTheirOrder)
{
    // Starts from the defaults, not plainVoice(), so airRatio is left unset. That leads to a
    // presence_d4 edit but to no note, which is why the expected text has no line about air.
    AudioFeatures f;
    f.medianHz = 180.0f;
    f.lowHz = 150.0f;
    f.sibilanceRatio = 0.1f;
    f.mudRatio = 0.3f;
    f.dynamicRangeDb = 17.5f;
    f.key = 9;
    f.scale = 2;
    f.keyConfidence = 0.9f;
    const auto plan = jv::assistant::fromVoice ({ "Lead take", f }, middle());
    EXPECT_EQ (plan.lines.joinIntoString ("\n"),
               "Set up for Lead take's voice (tenor, around 180 Hz):\n"
               "High-pass just under your lowest notes (150 Hz)\n"
               "Your esses are strong: more de-essing\n"
               "A heavy low-mid build-up: the mud cut is deeper\n"
               "Dynamic range 17.5 dB: compression set to hold it steady\n"
               "What you sang sits in A Minor");

    // A median exactly between two whole hertz goes to the even one.
    f.medianHz = 180.5f;
    // 180.5 is exact in a float, so this is a true tie; rounding halves upwards would print 181.
    EXPECT_EQ (jv::assistant::fromVoice ({ "x", f }, middle()).lines[0], "Set up for x's voice (tenor, around 180 Hz):");
}

TEST (FromVoice, DefaultFeaturesGiveOnlyTheSoftEssesAndTheAir)
{
    const auto plan = jv::assistant::fromVoice ({ "Nobody", AudioFeatures {} }, middle());
    // With a median of 0 the heading drops the "around ... Hz" part as well as the range name. The
    // default key of -1 and the zero ranges add no lines.
    EXPECT_EQ (plan.lines.joinIntoString ("\n"), "Set up for Nobody's voice (unknown range):\nSoft esses: light de-essing");
    ASSERT_EQ (plan.edits.size(), 2u);
    // Edits have a fixed order too, and it is not that of the notes: presence_d4 comes before
    // Deess.
    EXPECT_EQ (plan.edits[0].id, "presence_d4");
    EXPECT_NEAR (plan.edits[0].value, 0.7f, 1e-6f);
    EXPECT_EQ (plan.edits[1].id, "Deess");
    EXPECT_NEAR (plan.edits[1].value, 0.1f, 1e-6f);
}

TEST (LoadVoices, MissingOrEmptyFolderListsNothing)
{
    const Folder folder;
    EXPECT_TRUE (jv::assistant::loadVoices (folder.dir).empty());
    EXPECT_TRUE (jv::assistant::loadVoices (folder.dir.getChildFile ("missing")).empty());
}

TEST (LoadVoices, ListsAtMost64SortedIgnoringCase)
{
    const Folder folder;
    // The numbers run from 1000 down to 517 without repeats while the capital alternates. A
    // case-sensitive sort would put the "Voice" names ahead of the "voice" ones and fail the
    // comparison below. Six of the seventy files must be left out.
    for (int i = 0; i < 70; ++i)
        folder.voice ("v" + juce::String (i) + ".json", (i % 2 == 0 ? "voice " : "Voice ") + juce::String (1000 - i * 7));
    const auto voices = jv::assistant::loadVoices (folder.dir);
    ASSERT_EQ (voices.size(), 64u);
    // Strictly less is right because no two names are equal, even ignoring case.
    for (size_t i = 1; i < voices.size(); ++i)
        EXPECT_LT (voices[i - 1].name.compareIgnoreCase (voices[i].name), 0) << voices[i - 1].name << " before " << voices[i].name;

    const Folder two;
    // File names and voice names run in opposite order, so the result shows that the list is
    // sorted by the name inside the file.
    two.voice ("1.json", "delta");
    two.voice ("2.json", "Alpha");
    const auto pair = jv::assistant::loadVoices (two.dir);
    ASSERT_EQ (pair.size(), 2u);
    EXPECT_EQ (pair[0].name, "Alpha");
}

TEST (LoadVoices, FilesOverTheSizeLimitAreSkippedAndOneAtItIsRead)
{
    const Folder folder;
    const auto padded = [&folder] (const juce::String& fileName, const juce::String& name, juce::int64 size)
    {
        const juce::String head = "{\"format\": \"brannoc-jovrin-voice\", \"name\": \"" + name + "\", \"pad\": \"";
        const juce::String tail = "\"}";
        // The padding is spaces inside a JSON string, so the file stays valid at any size and only
        // its length can decide. Head and tail are ASCII, so characters and bytes count the same.
        const auto f = folder.write (fileName, head + juce::String::repeatedString (" ", (int) (size - head.length() - tail.length())) + tail);
        EXPECT_EQ (f.getSize(), size);
    };
    // One byte separates the two files, which shows that the limit itself is still allowed.
    padded ("at.json", "at the limit", jv::assistant::maxVoiceFileBytes);
    padded ("over.json", "over the limit", jv::assistant::maxVoiceFileBytes + 1);
    const auto voices = jv::assistant::loadVoices (folder.dir);
    ASSERT_EQ (voices.size(), 1u);
    EXPECT_EQ (voices[0].name, "at the limit");
}

TEST (LoadVoices, BadFilesAreSkippedAndBadFieldsDefaulted)
{
    const Folder folder;
    // The format string is compared with case, so this otherwise valid file is refused.
    folder.voice ("case.json", "wrong case", "{}", "Brannoc-Jovrin-Voice");
    folder.voice ("other.json", "other format", "{}", "brannoc-jovrin-custom-actions");
    folder.write ("broken.json", "{\"format\": \"brannoc-jovrin-voice\", \"name\": ");
    // Seventeen arrays nested inside the object: the JSON is well formed, so the file is turned
    // away for its depth alone.
    folder.write ("deep.json", "{\"format\": \"brannoc-jovrin-voice\", \"name\": \"deep\", \"x\": "
                                   + juce::String::repeatedString ("[", 17) + juce::String::repeatedString ("]", 17) + "}");
    folder.write ("notutf8.json", juce::String ("{\"format\": \"brannoc-jovrin-voice\", \"name\": \"bad"));
    // Appended as raw bytes, since a juce::String is not meant to hold broken UTF-8. 0xC3
    // announces a second byte, but a quote follows, so the sequence is incomplete.
    folder.dir.getChildFile ("notutf8.json").appendData ("\xC3\"}", 3);   // a cut two-byte sequence
    const std::string good = "{\"format\": \"brannoc-jovrin-voice\", \"name\": \"bad bytes\"}";
    int n = 0;
    for (const auto& c : jv::testing::badUtf8())
    {
        // The position of "bytes" lies inside the name value, so the JSON around the bad sequence
        // stays intact.
        const auto bytes = c.into (good, good.find ("bytes"));
        folder.dir.getChildFile ("bytes" + juce::String (++n) + ".json").replaceWithData (bytes.data(), bytes.size());
    }
    // The control for the loop above: a valid accented letter at the same position is read, so the
    // refusals come from the bytes and not from where they stand.
    const auto accented = good.substr (0, good.find ("bytes")) + "\xc3\xa9" + good.substr (good.find ("bytes"));
    folder.dir.getChildFile ("accented.json").replaceWithData (accented.data(), accented.size());   // good non-ASCII is read
    folder.voice ("ignored.txt", "not json by name");
    folder.voice ("long.json", juce::String::repeatedString ("n", 60));
    // A missing name is a bad field, not a bad file: the voice is listed with an empty name.
    folder.write ("nameless.json", "{\"format\": \"brannoc-jovrin-voice\"}");
    folder.voice ("plain.json", "plain", "\"not an object\"");
    folder.voice ("tenor.json", "tenor", "{\"medianHz\": 180, \"key\": 14}");

    const auto voices = jv::assistant::loadVoices (folder.dir);
    juce::StringArray names;
    for (const auto& v : voices)
        names.add (v.name);
    // The empty name sorts first, hence the leading bar. The literal is split after \xa9 because
    // the b of "bytes" is a hex digit and would be taken into the escape.
    EXPECT_EQ (names.joinIntoString ("|"), "|" + juce::String (juce::CharPointer_UTF8 ("bad \xc3\xa9" "bytes")) + "|"
                                               + juce::String::repeatedString ("n", 48) + "|plain|tenor");
    // Must hold before the indexing below: 3 is "plain" and 4 is "tenor", whose key of 14 was
    // clamped to 11.
    ASSERT_EQ (voices.size(), 5u);
    EXPECT_EQ (voices[3].features.lufs, -100.0f) << "features that are not an object read as the defaults";
    EXPECT_EQ (voices[4].features.medianHz, 180.0f);
    EXPECT_EQ (voices[4].features.key, 11);
}

TEST (SaveVoice, TheFileIsNamedAfterTheVoiceAndNeverReplacesAnother)
{
    const Folder folder;
    juce::File written;
    AudioFeatures f;
    f.medianHz = 180.0f;
    ASSERT_TRUE (jv::assistant::saveVoice ({ "a?b", f }, &written, folder.dir).wasOk());
    // The question mark is dropped from the file name only; the stored name keeps it, as the text
    // below shows.
    EXPECT_EQ (written.getFileName(), "ab.json");
    const auto text = written.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // Fixes the order of the keys and the indent of two spaces, as well as the line endings.
    EXPECT_TRUE (text.startsWith ("{\r\n  \"format\": \"brannoc-jovrin-voice\",\r\n  \"name\": \"a?b\",\r\n  \"features\": {")) << text;

    // "ab" names the same file, which is kept: the new one gets a number.
    ASSERT_TRUE (jv::assistant::saveVoice ({ "ab", f }, &written, folder.dir).wasOk());
    EXPECT_EQ (written.getFileName(), "ab (2).json");
    ASSERT_TRUE (jv::assistant::saveVoice ({ "ab", f }, &written, folder.dir).wasOk());
    EXPECT_EQ (written.getFileName(), "ab (3).json");

    const auto voices = jv::assistant::loadVoices (folder.dir);
    juce::StringArray names;
    for (const auto& v : voices)
        names.add (v.name);
    // The number is added to the stored name too, so voices saved under one name can be told apart
    // in the list. "a?b" leads because '?' sorts before 'b'.
    EXPECT_EQ (names.joinIntoString ("|"), "a?b|ab (2)|ab (3)");
    EXPECT_EQ (voices[0].features.medianHz, 180.0f);

    // Sixty characters keep 48, in the file name and the stored name; a number still fits.
    const auto sixty = juce::String::repeatedString ("v", 60);
    ASSERT_TRUE (jv::assistant::saveVoice ({ sixty, f }, &written, folder.dir).wasOk());
    EXPECT_EQ (written.getFileNameWithoutExtension(), sixty.substring (0, 48));
    ASSERT_TRUE (jv::assistant::saveVoice ({ sixty, f }, &written, folder.dir).wasOk());
    // " (2)" takes four characters, so the name is cut to 44 to keep the total at 48. Adding the
    // number to all 48 would give a name that loadVoices() cuts short again.
    EXPECT_EQ (written.getFileNameWithoutExtension(), sixty.substring (0, 44) + " (2)");
    EXPECT_EQ (jv::assistant::loadVoices (folder.dir).back().name.length(), 48);

    const auto refused = jv::assistant::saveVoice ({ "???", f }, &written, folder.dir);
    EXPECT_EQ (refused.getErrorMessage(), "Give the voice a name.");
}
