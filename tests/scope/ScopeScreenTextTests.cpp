/*
 * Checks the strings a scope screen builds from its public fields, without opening a window or
 * painting. The fixture feeds the screen along two paths: capture() passes show() a frame whose
 * levels and pitches are set by hand, and fillTrail() fills a pitch trail, points the screen at it
 * and switches to the pitch view. The tests then compare the header, the readouts and the
 * accessibility value with expected text. Distances from the key also depend on key() having set
 * the scale before the readout is read.
 */
#include "ScopeScreenRig.h"

#include <cmath>

// The screen's header, readouts and accessible text, as the owner's fields leave them.
namespace
{
using jv::scope::TriggerSource;

// The plain const char* constructor of juce::String is meant for ASCII, so expected texts with an
// arrow or a cent sign have to be decoded as UTF-8 here.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

class ScopeScreenText : public jv::testing::ScopeScreenRig
{
protected:
    jv::scope::PitchTrail trail;

    /** A capture with levels and pitches, through the owner's path. */
    void capture (float dryPeak, float dryRms, float outPeak, float outRms, jv::scope::Pitch dry = {}, jv::scope::Pitch out = {},
                  bool triggered = true)
    {
        // The samples stay silent: the peak, RMS and pitch in the readouts come from the fields
        // set here, not from the traces. The span of 960 samples is 20 ms at 48 kHz.
        jv::scope::Frame f;
        f.dry.assign (2000, 0.0f);
        f.out.assign (2000, 0.0f);
        f.span = 960.0;
        f.triggered = triggered;
        f.dryPeak = dryPeak;
        f.dryRms = dryRms;
        f.outPeak = outPeak;
        f.outRms = outRms;
        f.dryPitch = dry;
        f.outPitch = out;
        screen.show (f, 48000.0);
    }

    /** Points every 10 ms with these notes (negative: no pitch), the newest last. */
    void fillTrail (std::initializer_list<std::pair<float, float>> notes)
    {
        trail.reset();
        std::uint64_t position = 100000;
        for (auto [dry, out] : notes)
        {
            // The head is the next slot to write and wraps at the capacity, where count stops
            // growing, so a longer list would overwrite the oldest points. 480 samples are 10 ms
            // at 48 kHz.
            trail.points[(size_t) trail.head] = { dry, out, position += 480 };
            trail.head = (trail.head + 1) % trail.capacity;
            trail.count = std::min (trail.count + 1, trail.capacity);
        }
        // The screen holds a pointer, so what a test changes in the trail afterwards still reaches
        // it.
        screen.trail = &trail;
        screen.pitchView = true;
    }
};

jv::scope::Pitch pitch (float hz, int note, float cents)
{
    // The last field is the fractional note number: note 57 at -3.2 cents gives 56.968.
    return { hz, note, cents, (float) note + cents / 100.0f };
}
} // namespace

TEST_F (ScopeScreenText, HeaderStatesTheSettingsAndWhatTheCaptureFound)
{
    struct Case { int time, level; TriggerSource trigger; bool data, triggered, frozen; const char* header; };
    // FROZEN takes precedence over TRIG'D, and NO DATA over AUTO. A free run with data has no
    // state to report, so its header ends in the three separating spaces.
    const Case cases[] = {
        { 2, 2, TriggerSource::risingDry, true, true, false, "2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   TRIG'D" },
        { 2, 2, TriggerSource::risingDry, true, false, false, "2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   AUTO" },
        { 2, 2, TriggerSource::risingDry, false, false, false, "2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   NO DATA" },
        { 2, 2, TriggerSource::risingDry, true, true, true, "2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   FROZEN" },
        { 0, 1, TriggerSource::risingOutput, true, true, false, "0.5 ms/div   0.10 FS/div   (L+R)/2   TRIG \xe2\x86\x91 OUT   TRIG'D" },
        { 6, 0, TriggerSource::freeRun, true, false, false, "50 ms/div   0.05 FS/div   (L+R)/2   FREE RUN   " },
        { 3, 3, TriggerSource::freeRun, false, false, false, "5 ms/div   0.50 FS/div   (L+R)/2   FREE RUN   NO DATA" },
    };
    for (const auto& c : cases)
    {
        // A new screen for each case, so that no field carries over from the one before.
        jv::ui::ScopeScreen s;
        s.timeIndex = c.time;
        s.levelIndex = c.level;
        s.trigger = c.trigger;
        s.hasData = c.data;
        s.frame.triggered = c.triggered;
        s.frozen = c.frozen;
        EXPECT_EQ (s.headerText(), utf8 (c.header));
    }
}

TEST_F (ScopeScreenText, PitchHeaderNamesTheKeyAndTheReference)
{
    screen.pitchView = true;
    screen.keyText = "KEY A MINOR";
    EXPECT_EQ (screen.headerText(), "PITCH   0.4 s/div   1 semitone/row   KEY A MINOR   A4 = 440.0 Hz") << "no trail yet";
    fillTrail ({ { 60.0f, 60.0f } });
    // The header takes its reference from the trail's reader; with no trail it showed 440 Hz.
    trail.reader.referenceHz = 442.0;
    screen.frozen = true;
    EXPECT_EQ (screen.headerText(), "PITCH   0.4 s/div   1 semitone/row   KEY A MINOR   A4 = 442.0 Hz   FROZEN");
}

TEST_F (ScopeScreenText, ReadoutsGivePitchCrestAndLevelOfEachTrace)
{
    EXPECT_EQ (screen.readoutText(), "No audio yet");

    // Crest is peak over RMS: 0.5 / 0.1 = 5, which is 14.0 dB, and an RMS of 0.1 is -20 dBFS. The
    // silent output has no crest.
    capture (0.5f, 0.1f, 0.0f, 0.0f, pitch (440.0f, 69, 0.2f));
    EXPECT_EQ (screen.readoutText(), utf8 ("PITCH   IN 440.0 Hz A4 +0\xc2\xa2   OUT --\n"
                                           "CREST   IN 14.0 dB   OUT --    RMS  IN -20.0  OUT -inf dBFS"));

    // Both traces have a ratio of 4, so 12.0 dB. The output's peak of 1.0 is full scale, which
    // adds CLIP.
    capture (0.02f, 0.005f, 1.0f, 0.25f, pitch (219.6f, 57, -3.2f), pitch (261.6f, 60, 0.4f));
    EXPECT_EQ (screen.readoutText(), utf8 ("PITCH   IN 219.6 Hz A3 -3\xc2\xa2   OUT 261.6 Hz C4 +0\xc2\xa2\n"
                                           "CREST   IN 12.0 dB   OUT 12.0 dB    RMS  IN -46.0  OUT -12.0 dBFS   CLIP"));

    // A trace at -70 dBFS has a level but is too quiet for a crest; one at -130 dBFS reads -inf.
    capture (0.001f, 0.0003162f, 1.0e-6f, 3.162e-7f);
    EXPECT_EQ (screen.readoutText(), "PITCH   IN --   OUT --\nCREST   IN --   OUT --    RMS  IN -70.0  OUT -inf dBFS");
}

TEST_F (ScopeScreenText, PitchReadoutsShowTheNewestNoteAndTheMeanDistanceFromTheKey)
{
    key (9, 2);   // A minor
    screen.pitchView = true;
    EXPECT_EQ (screen.readoutText(), "No audio yet") << "no trail";
    fillTrail ({});
    EXPECT_EQ (screen.readoutText(), "No audio yet") << "an empty trail";

    // A4 30 cents sharp, the newest dry point; the output, on A#4 between the key's A and B, lost its pitch
    // three points ago.
    fillTrail ({ { 69.3f, 70.0f }, { 69.3f, -1.0f }, { 69.3f, -1.0f }, { 69.3f, -1.0f } });
    // Each mean counts only the points that have a pitch: the output reads 100 from its single
    // point, not 25 spread over four.
    EXPECT_EQ (screen.readoutText(), utf8 ("NOW   IN 447.7 Hz A4 +30\xc2\xa2   OUT 466.2 Hz A#4 +0\xc2\xa2\n"
                                           "OFF KEY, LAST 2 s (mean)   IN 30\xc2\xa2   OUT 100\xc2\xa2"));

    // Nothing measured within the newest ten points reads "--".
    fillTrail ({ { 60.0f, 60.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f },
                 { -1.0f, -1.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f }, { -1.0f, -1.0f } });
    // The one pitched point is the eleventh newest, too old for NOW but still inside the 2 s mean.
    // It is a C, a note of A minor, hence 0 and not "--".
    EXPECT_EQ (screen.readoutText(), utf8 ("NOW   IN --   OUT --\nOFF KEY, LAST 2 s (mean)   IN 0\xc2\xa2   OUT 0\xc2\xa2"));
}

TEST_F (ScopeScreenText, OffKeyIsTheDistanceToTheNearestNoteOfTheScale)
{
    struct Case { int root, scale; float note; const char* mean; };
    const Case cases[] = {
        { 0, 0, 69.5f, "50" },    // chromatic: the nearest semitone, never more than 50 cents away
        { 0, 0, 69.75f, "25" },
        { 0, 0, 60.0f, "0" },
        { 0, 1, 70.0f, "100" },   // A#4 in C major: A and B are a semitone away
        { 9, 2, 68.0f, "100" },   // G#4 in A minor
        { 9, 3, 68.0f, "0" },     // but in A harmonic minor
    };
    for (const auto& c : cases)
    {
        key (c.root, c.scale);
        // With one point the mean is that point's own distance, and the negative output note makes
        // OUT read "--".
        fillTrail ({ { c.note, -1.0f } });
        EXPECT_TRUE (screen.readoutText().endsWith (utf8 ("IN ") + c.mean + utf8 ("\xc2\xa2   OUT --")))
            << c.note << " in " << c.root << "/" << c.scale << ": " << screen.readoutText();
    }
}

TEST_F (ScopeScreenText, ScreenReadersHearTheHeaderAndReadoutsAsSentences)
{
    auto handler = screen.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), utf8 ("2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   NO DATA. No audio yet"));

    capture (0.5f, 0.1f, 0.0f, 0.0f);
    value->setValueAsString ("nothing changes");
    // The handler made before the capture gives the new text, so it reads the screen at each call.
    // The line break between the readouts becomes a full stop.
    EXPECT_EQ (value->getCurrentValueAsString(),
               utf8 ("2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   TRIG'D. PITCH   IN --   OUT --. "
                     "CREST   IN 14.0 dB   OUT --    RMS  IN -20.0  OUT -inf dBFS"));
}
