/*
 * Checks the capture that turns the tap's two rings into one scope frame, and the tap's own block
 * write. A capture copies the newest samples of both rings, measures levels and pitch for each
 * trace, and picks the start of the picture, at a rising zero crossing if the trigger finds one.
 * It fails when the rate is unusable, when the rings hold too little, or when the writer overtakes
 * the copy. Tests place the tap's count at a chosen position and fill the rings from functions of
 * the sample position, so expected values can be worked out exactly. The reader and the frame live
 * on between captures, which the tests on preparation and reuse depend on.
 */
#include "ScopeCapture.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/SyntheticTap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace jv::scope;
using namespace jv::testing;

constexpr double rate = 48000.0;

// Keeps one reader and one frame across calls, so a test can see what a second capture reuses. Any
// type with the tap's interface will do, which lets MovingTap take the real tap's place.
struct Scope
{
    PitchReader reader;
    Frame frame;

    template <typename AnyTap>
    bool capture (const AnyTap& tap, double sampleRate, double msPerDiv, TriggerSource trigger = TriggerSource::risingDry)
    {
        return jv::scope::capture (tap, sampleRate, msPerDiv, trigger, reader, frame);
    }
};

/** The tap with its count standing at `written` and both rings holding these signals. */
std::unique_ptr<Tap> tapWith (std::uint64_t written, const TapSignal& dry, const TapSignal& out)
{
    auto tap = std::make_unique<Tap>();
    playInto (*tap, written, dry, out);
    return tap;
}

std::unique_ptr<Tap> toneTap (std::uint64_t written, double hz, double sampleRate = rate, float amplitude = 0.5f)
{
    return tapWith (written, tapTone (hz, sampleRate, amplitude), tapTone (hz, sampleRate, amplitude));
}

/** Where a frame's start lies as a position of the tap. */
double startPosition (const Frame& f, std::uint64_t written)
{
    // The copy ends at the newest sample, so its index 0 sits at written minus its length. With
    // 1000000 written, 14400 copied and a start of 13439, the position is 999039.
    return (double) (written - f.dry.size()) + f.start;
}

// Folds a cycle fraction so that a start just before a zero counts as close: 0.99 gives 0.01, just
// as 0.01 does.
double distanceToCycleStart (double cycle)
{
    return std::min (cycle, 1.0 - cycle);
}

// Without a pitch, every field holds a fixed value and the note is -1, because 0 is a real note
// (C-1). The comparisons are exact, as nothing is measured.
void expectNoPitch (const Pitch& p, const char* trace)
{
    EXPECT_EQ (p.hz, 0.0f) << trace;
    EXPECT_EQ (p.note, -1) << trace;
    EXPECT_EQ (p.cents, 0.0f) << trace;
    EXPECT_EQ (p.midi, 0.0f) << trace;
}

TEST (ScopeCapture, CopyLengthCoversLevelsDisplayAndDetectorWindow)
{
    // The span is ten divisions: 2 ms x 10 at 48 kHz is 960 samples. The copy is the longest of
    // 0.3 s, the span plus two 60 Hz periods plus 2, and the detector's window. At 50 ms that is
    // 24000 + 1600 + 2 = 25602. An untriggered start is the copy minus the rounded-up span minus
    // 1: 14400 - 960 - 1 = 13439, and 13230 - 221 - 1 = 13008 for the fractional span.
    struct Case { double rate, msPerDiv, span; size_t copy; double untriggeredStart; };
    for (auto c : { Case { 48000.0, 2.0, 960.0, 14400, 13439.0 },          // the 0.3 s level window
                    Case { 48000.0, 50.0, 24000.0, 25602, 1601.0 },        // span plus two 60 Hz periods plus 2
                    Case { 44100.0, 0.5, 220.5, 13230, 13008.0 },          // a fractional span rounds up
                    Case { 192000.0, 50.0, 96000.0, 102402, 6401.0 },      // the longest time base still fits
                    Case { 3000.0, 0.5, 15.0, 1024, 1008.0 } })            // the detector's shortest window
    {
        auto tap = toneTap (2000000, 220.0, c.rate);
        Scope s;
        ASSERT_TRUE (s.capture (*tap, c.rate, c.msPerDiv, TriggerSource::freeRun)) << c.rate << " Hz, " << c.msPerDiv << " ms";
        EXPECT_EQ (s.frame.span, c.span) << c.rate;
        EXPECT_EQ (s.frame.dry.size(), c.copy) << c.rate;
        EXPECT_EQ (s.frame.out.size(), c.copy) << c.rate;
        EXPECT_EQ (s.frame.start, c.untriggeredStart) << c.rate;
        EXPECT_FALSE (s.frame.triggered);
    }
}

TEST (ScopeCapture, CopyHoldsTheNewestSamplesOfEachRingOldestFirst)
{
    // The rings get ramps of different length and sign, so swapped rings or a copy shifted by one
    // sample cannot pass. The values are small whole numbers, which floats hold exactly.
    auto tap = tapWith (1000000, [] (std::uint64_t n) { return (float) (n % 1000); },
                        [] (std::uint64_t n) { return -(float) (n % 777); });
    Scope s;
    ASSERT_TRUE (s.capture (*tap, rate, 2.0, TriggerSource::freeRun));
    const auto first = 1000000 - s.frame.dry.size();
    for (size_t k : { (size_t) 0, (size_t) 1, s.frame.dry.size() - 1 })
    {
        EXPECT_EQ (s.frame.dry[k], (float) ((first + k) % 1000)) << k;
        EXPECT_EQ (s.frame.out[k], -(float) ((first + k) % 777)) << k;
    }
}

TEST (ScopeCapture, FailsWithoutARateOrWhenTheCopyWouldNotFitTheRings)
{
    auto tap = toneTap (2000000, 220.0, 240000.0);
    // At 240 kHz the 50 ms time base needs 120000 + 8000 + 2 = 128002 samples, more than a ring
    // holds.
    for (auto sampleRate : { 0.0, -48000.0, 240000.0 })
    {
        Scope s;
        // Repeated on one Scope, so that a failed tick cannot leave behind a state that lets the
        // next one succeed.
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_FALSE (s.capture (*tap, sampleRate, 50.0)) << sampleRate << " tick " << tick;
    }
}

TEST (ScopeCapture, SucceedsFromTheFirstTickTheRingsHoldTheWholeCopy)
{
    // At 2 ms the copy is 14400 samples, so one sample fewer must fail and exactly that many must
    // do.
    for (auto c : { std::pair<std::uint64_t, bool> { 0, false }, { 14399, false }, { 14400, true }, { 14401, true } })
    {
        auto tap = toneTap (c.first, 220.0);
        Scope s;
        EXPECT_EQ (s.capture (*tap, rate, 2.0), c.second) << c.first << " written";
    }
}

/** A tap over real rings whose writer moves on by `advance` samples as soon as the reader starts copying. */
struct MovingTap
{
    // Stands in for the atomic count. It gives the old position until a sample has been read and
    // the moved position after that, so a count checked again after copying sees the writer's
    // progress.
    struct Count
    {
        const MovingTap& tap;
        std::uint64_t load (std::memory_order) const noexcept { return tap.copying ? tap.w + tap.advance : tap.w; }
    };
    struct Sample
    {
        const MovingTap& tap;
        const std::atomic<float>& value;
        float load (std::memory_order order) const noexcept
        {
            // The flag is raised by the first sample read, which marks the moment the copy begins.
            // It is mutable because the capture sees a const tap.
            tap.copying = true;
            return value.load (order);
        }
    };
    struct Ring
    {
        const MovingTap& tap;
        const std::atomic<float>* values;
        // Returns a proxy instead of the atomic, so that the load itself can be noticed.
        Sample operator[] (std::uint64_t i) const noexcept { return { tap, values[i] }; }
    };

    // The proxies keep references to this object and pointers into the real rings. A copy of a
    // MovingTap would therefore still follow the first one's count, and the real tap must outlive
    // it.
    MovingTap (const Tap& rings, std::uint64_t written, std::uint64_t moves) : w (written), advance (moves), dry { *this, rings.dry.get() }, out { *this, rings.out.get() } {}

    std::uint64_t w, advance;
    mutable bool copying = false;
    Ring dry, out;
    Count written { *this };
};

TEST (ScopeCapture, WriterOvertakingTheCopyFailsTheFrame)
{
    const std::uint64_t w = 1000000;
    auto tap = toneTap (w, 220.0);
    const std::uint64_t n = 14400;
    struct Case { std::uint64_t advance; bool kept; };
    // The oldest copied sample lies at w - n. Once the writer has moved by size - n, its next
    // write goes to that sample's slot, so the frame already counts as lost. One step less is the
    // largest move that keeps it.
    for (auto c : { Case { 0, true }, { 4096, true }, { Tap::size - n - 1, true }, { Tap::size - n, false }, { 500000, false } })
    {
        const MovingTap moving (*tap, w, c.advance);
        Scope s;
        EXPECT_EQ (s.capture (moving, rate, 2.0), c.kept) << "writer moved " << c.advance;
    }
}

TEST (ScopeCapture, PureToneStartsEveryFrameAtTheSamePhase)
{
    struct Case { double hz; TriggerSource trigger; double msPerDiv; };
    for (auto c : { Case { 220.0, TriggerSource::risingDry, 2.0 }, { 97.3, TriggerSource::risingDry, 10.0 },
                    { 440.0, TriggerSource::risingOutput, 0.5 } })
    {
        // The output runs a quarter cycle behind the dry input, so each trigger must follow its own trace.
        const double lag = c.trigger == TriggerSource::risingOutput ? 0.25 : 0.0;
        // Taking the lag off the cycle delays the sine, so its rising zeros fall at a cycle
        // fraction of 0.25 rather than 0.
        const TapSignal late = [=] (std::uint64_t n) { return 0.5f * (float) std::sin (twoPi * (toneCycle (c.hz, rate, (double) n) - lag)); };
        auto tap = std::make_unique<Tap>();
        Scope s;
        // A step of 1601 samples is no whole number of periods. At 220 Hz it is about 7.34 cycles,
        // so without a working trigger each frame would start at another phase.
        for (std::uint64_t w = 1000000; w < 1000000 + 5 * 1601; w += 1601)
        {
            playInto (*tap, w, tapTone (c.hz, rate), late);
            ASSERT_TRUE (s.capture (*tap, rate, c.msPerDiv, c.trigger)) << c.hz;
            EXPECT_TRUE (s.frame.triggered) << c.hz << " at " << w;
            // The lag is removed again, so a start on the chosen trace's own zero comes out as a
            // whole cycle for either trigger.
            const auto cycle = toneCycle (c.hz, rate, startPosition (s.frame, w)) - lag;
            EXPECT_NEAR (distanceToCycleStart (cycle - std::floor (cycle)), 0.0, 1e-4) << c.hz << " at " << w;
        }
    }
}

TEST (ScopeCapture, QuietTracesGiveNoPitchAndNoTrigger)
{
    struct Case { const char* what; TapSignal signal; };
    // A sine's RMS lies 3 dB below its amplitude.
    const Case cases[] = { { "silence", tapSilence() }, { "tone at -65 dBFS", tapTone (220.0, rate, (float) dbToGain (-62.0)) } };
    for (const auto& c : cases)
    {
        auto tap = tapWith (1000000, c.signal, c.signal);
        for (auto trigger : { TriggerSource::risingDry, TriggerSource::risingOutput })
        {
            Scope s;
            ASSERT_TRUE (s.capture (*tap, rate, 2.0, trigger)) << c.what;
            // Both traces carry the same quiet signal, so neither may report a pitch, whichever of
            // them the trigger follows.
            expectNoPitch (s.frame.dryPitch, c.what);
            expectNoPitch (s.frame.outPitch, c.what);
            EXPECT_FALSE (s.frame.triggered) << c.what;
            // The untriggered start for 2 ms at 48 kHz: 14400 - 960 - 1.
            EXPECT_EQ (s.frame.start, 13439.0) << c.what;
        }
    }
}

TEST (ScopeCapture, FreeRunIsNeverTriggered)
{
    auto tap = toneTap (1000000, 220.0);
    Scope s;
    ASSERT_TRUE (s.capture (*tap, rate, 2.0, TriggerSource::freeRun));
    EXPECT_FALSE (s.frame.triggered);
    EXPECT_EQ (s.frame.start, 13439.0);
    EXPECT_EQ (s.frame.dryPitch.note, 57) << "free run still measures pitch";
}

// The two rings carry different tones, so a pitch measured on the wrong trace gives the wrong
// note. Notes count semitones from A4 = 69 at 440 Hz: 220 Hz is one octave lower, 69 - 12 = 57.
// The cents are the rest beyond the whole note, in hundredths of a semitone.
TEST (ScopeCapture, EachTraceGetsTheNoteOfItsOwnTone)
{
    struct Case { double sampleRate, dryHz, outHz; int dryNote, outNote; };
    for (auto c : { Case { 48000.0, 440.0, 220.0, 69, 57 }, { 44100.0, 261.63, 466.16, 60, 70 },
                    { 96000.0, 110.0, 880.0, 45, 81 } })
    {
        auto tap = tapWith (2000000, tapTone (c.dryHz, c.sampleRate), tapTone (c.outHz, c.sampleRate));
        Scope s;
        ASSERT_TRUE (s.capture (*tap, c.sampleRate, 2.0)) << c.sampleRate;
        EXPECT_EQ (s.frame.dryPitch.note, c.dryNote) << c.dryHz;
        EXPECT_EQ (s.frame.outPitch.note, c.outNote) << c.outHz;
        EXPECT_NEAR (centsBetween (s.frame.dryPitch.hz, c.dryHz), 0.0, 3.0) << c.dryHz;
        EXPECT_NEAR (centsBetween (s.frame.outPitch.hz, c.outHz), 0.0, 3.0) << c.outHz;
        EXPECT_NEAR (s.frame.dryPitch.midi, 69.0 + 12.0 * std::log2 (c.dryHz / 440.0), 0.03);
        EXPECT_NEAR (s.frame.dryPitch.cents, (s.frame.dryPitch.midi - (float) c.dryNote) * 100.0f, 1e-3f);
    }
}

TEST (ScopeCapture, ReferencePitchMovesTheNotes)
{
    auto tap = toneTap (1000000, 432.0);
    Scope s;
    s.reader.referenceHz = 432.0;
    ASSERT_TRUE (s.capture (*tap, rate, 2.0));
    EXPECT_EQ (s.frame.dryPitch.note, 69);
    // The cents tell the reference apart here. Against 440 Hz, a 432 Hz tone is also nearest to
    // note 69, but about 32 cents flat.
    EXPECT_NEAR (s.frame.dryPitch.cents, 0.0f, 3.0f);
}

TEST (ScopeCapture, LevelsCoverOnlyTheNewestPointThreeSeconds)
{
    // Loud before the newest 0.3 s, half scale inside it; the 50 ms time base copies both.
    const std::uint64_t w = 1000000, levelStart = w - 14400;
    const auto tone = tapTone (100.0, rate);
    // The older part is louder on the dry trace and silent on the output. Counting any of it would
    // raise the dry peak towards 1.0 and pull the output RMS below its expected value.
    auto tap = tapWith (w, [&] (std::uint64_t n) { return n < levelStart ? 2.0f * tone (n) : tone (n); },
                        [&] (std::uint64_t n) { return n < levelStart ? 0.0f : 0.5f * tone (n); });
    Scope s;
    ASSERT_TRUE (s.capture (*tap, rate, 50.0));
    // Confirms that the copy reaches back past the level window; otherwise the older part could
    // not disturb the levels at all.
    ASSERT_GT (s.frame.dry.size(), 14400u);
    EXPECT_NEAR (s.frame.dryPeak, 0.5f, 1e-4f);
    // The window of 14400 samples holds exactly 30 cycles of 100 Hz, so the RMS is the amplitude
    // over the square root of two with no part cycle to blur it.
    EXPECT_NEAR (s.frame.dryRms, 0.5f / std::sqrt (2.0f), 1e-4f);
    EXPECT_NEAR (s.frame.outPeak, 0.25f, 1e-4f);
    EXPECT_NEAR (s.frame.outRms, 0.25f / std::sqrt (2.0f), 1e-4f);
}

TEST (ScopeCapture, CrossingWhoseDipStaysAboveAQuarterOfThePeakIsSkipped)
{
    // A 100 Hz tone (480 samples a cycle) with a shallow dip at its crest, 20 samples before the newest
    // possible start: the dip's rising edge is newer, but only the tone's own zero may lock the picture.
    const std::uint64_t crest = 2000 * 480 + 120;
    // The newest possible start is w - 961, the span of 960 and one more sample, which puts it at
    // crest + 20.
    const std::uint64_t w = crest + 20 + 961;
    const auto tone = tapTone (100.0, rate);
    // Three samples, crest - 2 to crest, drop to -0.01. That is far from -0.125, a quarter of the
    // 0.5 peak below zero. Adding 2 to n avoids a subtraction on unsigned positions.
    const auto dipped = [&] (std::uint64_t n) { return n + 2 >= crest && n <= crest ? -0.01f : tone (n); };
    auto tap = tapWith (w, dipped, dipped);
    Scope s;
    ASSERT_TRUE (s.capture (*tap, rate, 2.0));
    EXPECT_TRUE (s.frame.triggered);
    // The tone's own rising zero lies a quarter cycle, 120 samples, before its crest.
    EXPECT_DOUBLE_EQ (startPosition (s.frame, w), (double) (crest - 120));
}

TEST (ScopeCapture, CrossingOlderThanTwoPeriodsOfSixtyHzLeavesTheFrameFree)
{
    // 20 Hz crosses zero rising every 2400 samples; at 48 kHz the start may move back by 2 x 800 + 2.
    struct Case { std::uint64_t crossingBeforeStart; bool triggered; };
    for (auto c : { Case { 1000, true }, { 1602, true }, { 1603, false }, { 1700, false } })
    {
        // Sample 500 x 2400 is a rising zero, and w is set so that the newest possible start lies
        // the given distance after it. The crossing before that is another 2400 samples back, out
        // of reach in every case.
        const std::uint64_t w = 500 * 2400 + c.crossingBeforeStart + 961;
        auto tap = toneTap (w, 20.0);
        Scope s;
        ASSERT_TRUE (s.capture (*tap, rate, 2.0));
        EXPECT_EQ (s.frame.triggered, c.triggered) << c.crossingBeforeStart;
        // A triggered start moves back from 13439 by exactly the distance to the crossing. A reach
        // of 1602 still locks, and 1603 falls back to the untriggered start.
        EXPECT_DOUBLE_EQ (s.frame.start, c.triggered ? 13439.0 - (double) c.crossingBeforeStart : 13439.0)
            << c.crossingBeforeStart;
    }
}

TEST (ScopeCapture, DetectorIsPreparedAgainOnlyWhenTheRateMovesHalfAHertz)
{
    auto tap = toneTap (1000000, 220.0);
    Scope s;
    ASSERT_TRUE (s.capture (*tap, 48000.0, 2.0));
    EXPECT_EQ (s.reader.sampleRate, 48000.0);
    ASSERT_TRUE (s.capture (*tap, 48000.4, 2.0));
    // 48000.4 is only 0.4 Hz from the prepared rate, so the reader keeps both the detector and the
    // rate it was prepared for.
    EXPECT_EQ (s.reader.sampleRate, 48000.0);
    ASSERT_TRUE (s.capture (*tap, 44100.0, 2.0));
    EXPECT_EQ (s.reader.sampleRate, 44100.0);
    EXPECT_EQ (s.reader.detector.windowSize, 2048);
}

TEST (ScopeCapture, LaterCapturesReuseTheFrame)
{
    auto tap = toneTap (1000000, 220.0);
    Scope s;
    // The first capture runs outside the check and grows the frame to 25602 samples at 50 ms. The
    // later time bases need that many or 14400, so the buffers already have room.
    ASSERT_TRUE (s.capture (*tap, rate, 50.0));
    playInto (*tap, 1001600, tapTone (220.0, rate), tapTone (220.0, rate));
    for (auto msPerDiv : { 50.0, 2.0, 20.0 })
        EXPECT_REALTIME_SAFE (EXPECT_TRUE (s.capture (*tap, rate, msPerDiv))) << msPerDiv;
}

TEST (ScopeCapture, NoteNamesCarryTheirOctave)
{
    struct Case { int note; const char* name; };
    // Twelve notes make an octave and note 0 lies in octave -1: 60 / 12 - 1 gives C4, and 127 is
    // 10 octaves and 7 semitones, G9. Negative notes give a dash.
    for (auto c : { Case { -1, "-" }, { -12, "-" }, { 0, "C-1" }, { 11, "B-1" }, { 12, "C0" }, { 60, "C4" },
                    { 61, "C#4" }, { 69, "A4" }, { 127, "G9" } })
        EXPECT_EQ (noteName (c.note), juce::String (c.name)) << c.note;
}
} // namespace

// The processor hands the tap a chunk at a time: that must leave both rings and the count as the same
// samples written one by one, across the rings' end too.
TEST (ScopeTap, ARunWrittenAtOnceIsItsSamplesWrittenOneByOne)
{
    // The first start is an empty tap. The second puts the ring's end 20 samples into the first
    // run of 32. The third has a count several rings long, so positions must be wrapped.
    for (const std::uint64_t first : { (std::uint64_t) 0, (std::uint64_t) Tap::size - 20, (std::uint64_t) 3 * Tap::size + 5 })
    {
        auto single = std::make_unique<Tap>(), runs = std::make_unique<Tap>();
        single->written = runs->written = first;
        std::vector<float> dry (200), out (200);
        for (size_t i = 0; i < dry.size(); ++i)
        {
            dry[i] = 0.01f * (float) i;
            out[i] = -0.02f * (float) i;
        }
        for (size_t i = 0; i < dry.size(); ++i)
            single->write (dry[i], out[i]);
        int done = 0;
        // The run lengths add up to 200. The zero in the middle checks that an empty run leaves
        // the rings and the count alone.
        for (int n : { 32, 7, 1, 0, 100, 60 })
        {
            runs->write (dry.data() + done, out.data() + done, n);
            done += n;
        }
        ASSERT_EQ (done, 200);
        EXPECT_EQ (runs->written.load(), single->written.load());
        // Five slots on either side are compared too, so a run that writes outside its range is
        // caught.
        for (int i = -5; i < 205; ++i)
        {
            // The ring size is added before the cast so that i = -5 does not turn into a negative
            // offset. The mask then wraps the sum back into the ring.
            const auto at = (first + (std::uint64_t) (i + Tap::size)) & Tap::mask;
            EXPECT_EQ (runs->dry[at].load(), single->dry[at].load()) << first << " " << i;
            EXPECT_EQ (runs->out[at].load(), single->out[at].load()) << first << " " << i;
        }
    }
}
