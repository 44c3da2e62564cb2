/*
 * Covers the two halves of matching a reference recording. readReference turns an audio file into
 * AudioFeatures or a one-sentence error, and fromReference turns those features and the current
 * context into edits and printed notes. The ReadReference tests write real files to a folder, some
 * of them damaged on purpose, and check what was measured or why it was refused. The FromReference
 * tests skip audio: they start from the record measured() builds, change a few fields and look at
 * the plan.
 */
#include "AssistantReference.h"
#include "PlanRig.h"
#include "support/AudioFiles.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

using jv::assistant::AudioFeatures;
using jv::assistant::readReference;
using jv::testing::editOf;
using jv::testing::middle;
namespace t = jv::testing;

namespace
{
const juce::File fixtures = juce::File (JOVRIN_TEST_DATA_DIR).getChildFile ("reference");

// MIDI notes 60, 64 and 67 are C, E and G, which is why tests using this line expect key 0 and
// scale 1, C major.
std::vector<float> line (double rate) { return t::sungLine ({ 60, 64, 67 }, 0.4, 3, 0.0, rate); }

/** A measured record of a plain, dry, mono reference, for the mapping to change one field at a time. */
AudioFeatures measured()
{
    // Fields not set here, such as reverb, mudRatio, key and pitchSpreadCents, keep the defaults
    // of AudioFeatures, so a case that needs one has to set it.
    AudioFeatures f;
    f.seconds = 30.0f;
    f.activeSeconds = 20.0f;
    f.lufs = -14.0f;
    f.crestDb = 14.0f;
    f.lowRatio = 0.25f;
    f.presenceRatio = 0.06f;
    f.airRatio = 0.015f;
    // At 0.2 the mapping makes no Layers edit, so a case about width has to set its own value.
    f.width = 0.2f;
    return f;
}
} // namespace

TEST (ReadReference, EveryFormatReads)
{
    const t::AudioFolder folder;
    const auto mono = line (44100.0);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // quality is an index into the format's own list of quality options, which WAV does not use;
    // for FLAC it picks the compression level.
    struct Case { const char* name; juce::AudioFormat* format; int bits, quality, channels; };
    const Case cases[] = {
        { "take.wav", &wav, 16, 0, 2 },
        { "take.aiff", &aiff, 24, 0, 2 },
        { "take.flac", &flac, 16, 5, 1 },
        { "take.ogg", &ogg, 16, 4, 2 },
    };
    std::vector<juce::File> files;
    for (const auto& c : cases)
    {
        // The same samples go into each channel, so a stereo file has no side signal and must
        // measure a width of 0, just like the mono FLAC.
        ASSERT_TRUE (t::writeAudio (folder[c.name], *c.format, std::vector<std::vector<float>> ((size_t) c.channels, mono), 44100.0,
                                    c.bits, c.quality)) << c.name;
        files.push_back (folder[c.name]);
    }
    // JUCE's MP3 format can read but not write, so this file comes from the test data. It has to
    // hold the same melody at the same level, because it goes through the same checks as the
    // written files.
    files.push_back (fixtures.getChildFile ("melody-c-major.mp3"));

    for (const auto& file : files)
    {
        const auto r = readReference (file, nullptr);
        EXPECT_EQ (r.error, "") << r.fileName;
        EXPECT_EQ (r.fileName, file.getFileName());
        // The tolerance leaves room for the padding that lossy codecs may add at the ends.
        EXPECT_NEAR (r.features.seconds, 4.5f, 0.1f) << r.fileName;
        // Mono and stereo files share one expected loudness. Adding up the power of two equal
        // channels would put the stereo files about 3 dB higher, outside the 1 dB allowed.
        EXPECT_NEAR (r.features.lufs, -22.2f, 1.0f) << r.fileName;
        EXPECT_EQ (r.features.key, 0) << r.fileName;
        EXPECT_EQ (r.features.scale, 1) << r.fileName;
        EXPECT_NEAR (r.features.width, 0.0f, 0.01f) << r.fileName;
        // 44.1 kHz is below the 96 kHz limit, so the audio is analysed at the file's own rate.
        EXPECT_EQ (r.analysedRate, 44100.0) << r.fileName;
    }
}

TEST (ReadReference, StereoFilesGiveTheirWidth)
{
    const t::AudioFolder folder;
    const auto x = line (44100.0);
    std::vector<float> silent (x.size(), 0.0f), inverted (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        inverted[i] = -x[i];
    // With one channel silent, mid and side are both half of x, so their ratio is 1.
    ASSERT_TRUE (t::writeWav (folder["left.wav"], { x, silent }, 44100.0, 24));
    EXPECT_NEAR (readReference (folder["left.wav"], nullptr).features.width, 1.0f, 1e-3f) << "equal mid and side";
    ASSERT_TRUE (t::writeWav (folder["mono.wav"], { x }, 44100.0));
    // An exact comparison, because a single channel has no side signal to leave a rounding error.
    EXPECT_EQ (readReference (folder["mono.wav"], nullptr).features.width, 0.0f);
}

TEST (ReadReference, AtLeastTwoSecondsAndAtMostNinetyAreMeasured)
{
    const t::AudioFolder folder;
    // Takes a count of samples rather than seconds, so a file can be made exactly one sample too
    // short.
    const auto tone = [] (int samples, double rate)
    {
        const auto second = t::vowel (220.0, 1.0, rate, 0.3f);   // a whole number of cycles, repeated
        std::vector<float> x ((size_t) samples);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = second[i % second.size()];
        return x;
    };
    // 88200 samples at 44.1 kHz are exactly 2 s, which is accepted; the next file, with 88199, is
    // refused. The limit itself is therefore included.
    ASSERT_TRUE (t::writeWav (folder["two.wav"], { tone (88200, 44100.0) }, 44100.0));
    ASSERT_TRUE (t::writeWav (folder["short.wav"], { tone (88199, 44100.0) }, 44100.0));
    const auto two = readReference (folder["two.wav"], nullptr);
    EXPECT_EQ (two.error, "");
    EXPECT_FLOAT_EQ (two.features.seconds, 2.0f);
    EXPECT_EQ (readReference (folder["short.wav"], nullptr).error, "The reference is shorter than two seconds.");

    // Five minutes: only the first 90 s are read.
    ASSERT_TRUE (t::writeWav (folder["long.wav"], { tone (8000 * 300, 8000.0) }, 8000.0));
    // At 8 kHz five minutes are 2.4 million samples, which keeps the file small while it is still
    // far longer than the limit.
    const auto longOne = readReference (folder["long.wav"], nullptr);
    EXPECT_EQ (longOne.error, "");
    EXPECT_FLOAT_EQ (longOne.features.seconds, 90.0f);
    EXPECT_TRUE (jv::assistant::fromReference (longOne.features, middle()).lines[1].startsWith ("90.0 s analysed, "));
}

TEST (ReadReference, RatesAboveNinetySixKilohertzAreAveragedDown)
{
    const t::AudioFolder folder;
    struct Case { double rate; double analysed; };
    // The rate is divided by a whole number that brings it to 96 kHz or less: 192000 / 2 and
    // 384000 / 4 give 96000, while 176400 / 2 gives 88200. Rates already at or below 96 kHz stay
    // as they are.
    for (auto c : { Case { 192000.0, 96000.0 }, Case { 176400.0, 88200.0 }, Case { 384000.0, 96000.0 }, Case { 96000.0, 96000.0 },
                    Case { 8000.0, 8000.0 } })
    {
        ASSERT_TRUE (t::writeWav (folder["hi.wav"], { t::harmonicTone (220.0, 2.5, c.rate, 4, 0.3f) }, c.rate));
        const auto r = readReference (folder["hi.wav"], nullptr);
        EXPECT_EQ (r.error, "") << c.rate;
        EXPECT_EQ (r.analysedRate, c.analysed) << c.rate;
        // Length and pitch show that the reduced rate is carried through the analysis. Samples
        // averaged down from 192 kHz to 96 kHz but still counted at 192 kHz would read as 1.25 s
        // and 440 Hz.
        EXPECT_NEAR (r.features.seconds, 2.5f, 1e-3f) << c.rate;
        EXPECT_NEAR (r.features.medianHz, 220.0f, 2.0f) << c.rate;
    }

    // One hertz below the lowest rate accepted above. The tone lasts 3 s, so the length limit
    // cannot be what refuses it.
    ASSERT_TRUE (t::writeWav (folder["low.wav"], { t::harmonicTone (220.0, 3.0, 7999.0, 4, 0.3f) }, 7999.0));
    EXPECT_EQ (readReference (folder["low.wav"], nullptr).error, "Unsupported audio format.");
}

// Builds one file for each way a read can fail, then runs them all through one table. Besides the
// message, it checks that a failed read hands back no measurements.
TEST (ReadReference, FilesThatCannotBeMeasuredSaySoInOneSentence)
{
    const t::AudioFolder folder;
    const auto x = line (44100.0);

    folder["notes.wav"].replaceWithText ("These are my lyrics, not a recording.");
    juce::MemoryBlock random (200000);
    // A fixed seed makes the bytes the same on each run. The MP3 below draws from the same
    // generator, so an extra draw in between would change its garbage and could change where its
    // decoding stops.
    juce::Random rng (7);
    rng.fillBitsRandomly (random.getData(), random.getSize());
    folder["noise.flac"].replaceWithData (random.getData(), random.getSize());
    folder["song.txt"].replaceWithText ("x");
    // Three seconds long, so it passes the length check and is refused for its level.
    ASSERT_TRUE (t::writeWav (folder["silence.wav"], { std::vector<float> (44100 * 3, 0.0f) }, 44100.0));

    // Cut short: the header announces more audio than the file holds.
    ASSERT_TRUE (t::writeWav (folder["cut.wav"], { x, x }, 44100.0));
    const auto cutWav = folder["cut.wav"];
    // Halving the file leaves its header as written, so the length announced there no longer fits
    // the data.
    ASSERT_EQ (::truncate (cutWav.getFullPathName().toRawUTF8(), cutWav.getSize() / 2), 0);
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (t::writeAudio (folder["cut.flac"], flac, { x }, 44100.0, 16, 5));
    const auto cutFlac = folder["cut.flac"];
    ASSERT_EQ (::truncate (cutFlac.getFullPathName().toRawUTF8(), cutFlac.getSize() / 2), 0);

    // An MP3 with garbage in its middle decodes up to there.
    juce::MemoryBlock mp3;
    fixtures.getChildFile ("melody-c-major.mp3").loadFileAsData (mp3);
    // Overwrites bytes 15000 to 19999, so the MP3 in the test data must be at least 20000 bytes
    // long. The start stays intact, which is what lets the reader name a time in its message.
    rng.fillBitsRandomly (static_cast<char*> (mp3.getData()) + 15000, 5000);
    folder["broken.mp3"].replaceWithData (mp3.getData(), mp3.getSize());

    // 2 GB on disk (a sparse file: nothing is written), refused before anything is read.
    {
        // The inner scope closes the stream before the file is resized; truncate needs a file that
        // already exists.
        juce::FileOutputStream huge (folder["huge.wav"]);
        ASSERT_TRUE (huge.openedOk());
    }
    // The cast comes first so that the product is computed as off_t: 2 * 1024 * 1024 * 1024 is
    // 2147483648, one more than a 32-bit int can hold.
    ASSERT_EQ (::truncate (folder["huge.wav"].getFullPathName().toRawUTF8(), (off_t) 2 * 1024 * 1024 * 1024), 0);

    struct Case { const char* name; const char* error; };
    const Case cases[] = {
        { "notes.wav", "Could not read notes.wav (WAV, AIFF, FLAC, Ogg and MP3 are supported)." },
        { "noise.flac", "Could not read noise.flac (WAV, AIFF, FLAC, Ogg and MP3 are supported)." },
        { "song.txt", "Could not read song.txt (WAV, AIFF, FLAC, Ogg and MP3 are supported)." },
        { "missing.wav", "Could not read missing.wav (WAV, AIFF, FLAC, Ogg and MP3 are supported)." },
        { "silence.wav", "The reference is too quiet to analyse." },
        { "cut.wav", "Could not read cut.wav: the file ends before its audio does." },
        { "cut.flac", "Could not read cut.flac: the file ends before its audio does." },
        { "huge.wav", "huge.wav is too large to analyse (over 1 GB)." },
        { "broken.mp3", "Could not read broken.mp3: it stops decoding after 0:03." },
    };
    for (const auto& c : cases)
    {
        const auto r = readReference (folder[c.name], nullptr);
        EXPECT_EQ (r.error, c.error) << c.name;
        // -100 is what lufs holds when no measurement was made, so a caller that overlooks the
        // error does not find a plausible loudness.
        EXPECT_EQ (r.features.lufs, -100.0f) << c.name << ": nothing measured";
    }
}

TEST (ReadReference, SamplesThatAreNotFiniteReadAsSilence)
{
    const t::AudioFolder folder;
    auto x = line (44100.0);
    // Puts a NaN and both infinities side by side every 5000 samples. A single one of them
    // reaching a running sum would spoil the whole measurement.
    for (size_t i = 1000; i < x.size(); i += 5000)
    {
        x[i] = std::numeric_limits<float>::quiet_NaN();
        x[i + 1] = std::numeric_limits<float>::infinity();
        x[i + 2] = -std::numeric_limits<float>::infinity();
    }
    x[500] = 1e30f;   // squared in a float sum it would overflow
    // 32 bits makes JUCE write floating-point samples; an integer format could not store NaN or
    // infinity.
    ASSERT_TRUE (t::writeWav (folder["float.wav"], { x, x }, 44100.0, 32));
    const auto r = readReference (folder["float.wav"], nullptr);
    EXPECT_EQ (r.error, "");
    for (auto v : { r.features.lufs, r.features.crestDb, r.features.dynamicRangeDb, r.features.presenceRatio, r.features.width })
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_EQ (r.features.key, 0) << "the line is still heard";
}

TEST (ReadReference, CancelStopsBeforeAnythingIsReported)
{
    const t::AudioFolder folder;
    ASSERT_TRUE (t::writeWav (folder["take.wav"], { line (44100.0) }, 44100.0));
    // Set before the call, so the read has to give up at its first look at the flag and the result
    // does not depend on timing.
    const std::atomic<bool> cancel { true };
    const auto r = readReference (folder["take.wav"], &cancel);
    EXPECT_TRUE (r.stopped);
    // A cancelled read has stopped set and no error, so a caller can tell it from a file that
    // could not be read.
    EXPECT_EQ (r.error, "");
}

// A knob goes to current + (target - current) * 0.85. Crest 9 aims Impact at 1.0, so from 0.4 it
// lands on 0.4 + 0.6 * 0.85 = 0.91. A mono reference aims Layers at 0.2, so from 0.5 it lands on
// 0.5 - 0.3 * 0.85 = 0.245. Modes, key and scale are choices and take their new value outright.
TEST (FromReference, KnobsMoveEightyFivePercentTowardsTheReference)
{
    struct Case
    {
        const char* what;
        std::function<void (AudioFeatures&, jv::assistant::Context&)> set;
        const char* id;
        float value;   // NaN: no such edit
    };
    const auto none = std::numeric_limits<float>::quiet_NaN();
    // Several cases sit on either side of a limit: a mud ratio of 0.22 gives no edit and 0.3 does,
    // width 0.4 picks Double and 0.6 picks Wide, key confidence 0.6 is too low and 0.7 is enough.
    // Others show that a mode already chosen, such as Harmony or Echo, is kept.
    const Case cases[] = {
        { "crest 9 from 0.4", [] (AudioFeatures& f, auto& c) { f.crestDb = 9.0f; c.knobs[0] = 0.4f; }, "impact", 0.91f },
        { "crest 9: Control", [] (AudioFeatures& f, auto&) { f.crestDb = 9.0f; }, "impact_d3", 0.7f },
        { "crest 11: no Control", [] (AudioFeatures& f, auto&) { f.crestDb = 11.0f; }, "impact_d3", none },
        { "crest 20 from 0.5", [] (AudioFeatures& f, auto&) { f.crestDb = 20.0f; }, "impact", 0.5f + (0.1f - 0.5f) * 0.85f },
        { "presence 0.1", [] (AudioFeatures& f, auto&) { f.presenceRatio = 0.1f; }, "presence", 0.5f + (0.64f - 0.5f) * 0.85f },
        { "air 0.05", [] (AudioFeatures& f, auto&) { f.airRatio = 0.05f; }, "presence_d4", 0.85f },
        { "lows 0.05", [] (AudioFeatures& f, auto&) { f.lowRatio = 0.05f; }, "presence_d1", 0.2f },
        { "mud 0.22", [] (AudioFeatures& f, auto&) { f.mudRatio = 0.22f; }, "MudDb", none },
        { "mud 0.3 from -1 dB", [] (AudioFeatures& f, auto& c) { f.mudRatio = 0.3f; c.settings[jv::ep::MudDb] = -1.0f; }, "MudDb", -3.0f },
        { "mono from Layers 0.5", [] (AudioFeatures& f, auto&) { f.width = 0.0f; }, "layers", 0.245f },
        { "width 0.2 leaves Layers", [] (AudioFeatures& f, auto&) { f.width = 0.2f; }, "layers", none },
        { "width 0.4 on Off: Double", [] (AudioFeatures& f, auto&) { f.width = 0.4f; }, "layers_mode", 1.0f },
        { "width 0.6 on Off: Wide", [] (AudioFeatures& f, auto&) { f.width = 0.6f; }, "layers_mode", 2.0f },
        { "width 0.6 on Harmony keeps it", [] (AudioFeatures& f, auto& c) { f.width = 0.6f; c.modes[4] = 3; }, "layers_mode", none },
        { "width 0.6: Layers", [] (AudioFeatures& f, auto& c) { f.width = 0.6f; c.modes[4] = 3; }, "layers", 0.5f + (0.85f - 0.5f) * 0.85f },
        { "reverb 0.8", [] (AudioFeatures& f, auto&) { f.reverb = 0.8f; }, "space", 0.5f + (0.68f - 0.5f) * 0.85f },
        { "reverb 0.8 in Room: Hall", [] (AudioFeatures& f, auto&) { f.reverb = 0.8f; }, "space_mode", 1.0f },
        { "reverb 0.8 in Echo stays", [] (AudioFeatures& f, auto& c) { f.reverb = 0.8f; c.modes[5] = 2; }, "space_mode", none },
        { "key at 0.6", [] (AudioFeatures& f, auto&) { f.pitchSpreadCents = 10.0f; f.key = 2; f.scale = 1; f.keyConfidence = 0.6f; }, "key", none },
        { "key at 0.7", [] (AudioFeatures& f, auto&) { f.pitchSpreadCents = 10.0f; f.key = 2; f.scale = 1; f.keyConfidence = 0.7f; }, "key", 2.0f },
        { "key at 0.7: scale", [] (AudioFeatures& f, auto&) { f.pitchSpreadCents = 10.0f; f.key = 2; f.scale = 1; f.keyConfidence = 0.7f; }, "scale", 1.0f },
        { "key without pitch", [] (AudioFeatures& f, auto&) { f.key = 2; f.scale = 1; f.keyConfidence = 0.9f; }, "key", none },
    };
    for (const auto& c : cases)
    {
        // Both records are made afresh for each case, so a change made by one case cannot reach
        // the next.
        auto f = measured();
        auto ctx = middle();
        c.set (f, ctx);
        const auto plan = jv::assistant::fromReference (f, ctx);
        const auto edit = editOf (plan, c.id);
        // NaN is not equal to itself, so the marker for "no such edit" has to be tested with
        // isnan, not ==.
        if (std::isnan (c.value))
        {
            EXPECT_FALSE (edit.has_value()) << c.what;
        }
        else
        {
            ASSERT_TRUE (edit.has_value()) << c.what << ": no " << c.id << " edit";
            EXPECT_NEAR (edit->value, c.value, 1e-5f) << c.what;
        }
    }
}

TEST (FromReference, NotesPrintTheMeasurements)
{
    auto f = measured();
    f.crestDb = 9.0f;
    f.lowRatio = 0.123f;
    f.reverb = 0.125f;   // 12.5 % rounds to even
    // 5.25 is exact in binary and lies halfway between 5.2 and 5.3; it prints as 5.2, the even
    // digit, by the same rounding as the reverb.
    f.pitchSpreadCents = 5.25f;
    // Keys count semitones up from C, so 9 is A, and scale 2 is Minor.
    f.key = 9;
    f.scale = 2;
    f.keyConfidence = 0.6f;
    auto ctx = middle();
    ctx.knobs[4] = 0.0f;
    const auto plan = jv::assistant::fromReference (f, ctx);
    // Comparing the joined text checks the wording, the order and the number of lines at once.
    EXPECT_EQ (plan.lines.joinIntoString ("\n"),
               "Matched from the reference's measurements:\n"
               "30.0 s analysed, 20.0 s of vocal\n"
               "Loudness -14.0 dB, crest 9.0 dB (heavily compressed)\n"
               "Tone: lows 12.3%, presence 6.0%, air 1.5%\n"
               "Stereo width 0.20 (some width)\n"
               "Reverb 12%\n"
               "Pitch spread 5.2 cents (hard tuned)\n"
               "Key A Minor (confidence 60%)");
    EXPECT_FALSE (editOf (plan, "key").has_value()) << "the key line is shown without a key edit";

    struct Label { float crest, spread, width; const char* crestText; const char* spreadText; const char* widthText; };
    // f keeps its other values from above; just these three fields change. Together with the text
    // above, where crest 9, spread 5.25 and width 0.2 were used, this gives three labels for each
    // measurement.
    for (auto l : { Label { 12.0f, 7.0f, 0.0f, "(compressed)", "(tuned)", "0.00 (mono)" },
                    Label { 16.0f, 14.0f, 0.35f, "(dynamic)", "(natural)", "0.35 (wide)" } })
    {
        f.crestDb = l.crest;
        f.pitchSpreadCents = l.spread;
        f.width = l.width;
        const auto lines = jv::assistant::fromReference (f, ctx).lines;
        EXPECT_TRUE (lines[2].endsWith (l.crestText)) << lines[2];
        EXPECT_TRUE (lines[6].endsWith (l.spreadText)) << lines[6];
        EXPECT_TRUE (lines[4].endsWith (l.widthText)) << lines[4];
    }

    // Without a pitch the last two lines are left out.
    const auto quiet = jv::assistant::fromReference (measured(), ctx);
    // The full text above has eight lines; measured() sets neither a pitch spread nor a key, which
    // leaves six.
    EXPECT_EQ (quiet.lines.size(), 6);
}
