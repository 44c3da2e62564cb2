/*
 * Feeds analyseMono synthetic signals whose level, spectrum, reverb, pitch and key can be worked
 * out by hand, and compares the features it returns. The helpers build tones, joined passages,
 * sung lines and decaying notes; analyse derives the stereo statistics from the same samples and
 * passes no cancel flag. Limits are probed from both sides, such as 1023 against 1024 samples or
 * 40 against 41 pitched steps. The last test covers percentile on its own.
 */
#include "AssistantAnalysis.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using jv::assistant::analyseMono;
using jv::assistant::AudioFeatures;
using jv::assistant::StereoStats;
namespace t = jv::testing;

namespace
{
/** The statistics of a mono source: its one channel on both sides. */
StereoStats monoStats (const std::vector<float>& x)
{
    StereoStats s;
    for (auto v : x)
    {
        // The cast comes before the product, so squares are formed and summed in double. The side
        // energy is not touched, since both sides carry the same channel.
        s.midEnergy += (double) v * v;
        s.peak = std::max (s.peak, std::abs (v));
    }
    return s;
}

AudioFeatures analyse (const std::vector<float>& x, double rate = 48000.0)
{
    return analyseMono (x, rate, monoStats (x), nullptr);
}

std::vector<float> join (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

// MIDI note 69 is 440 Hz and twelve notes double it, so 57 gives 220 Hz. Cents are hundredths of a
// note: 30 cents on note 60 acts as note 60.3.
double noteHz (int midi, double cents = 0.0) { return 440.0 * std::pow (2.0, (midi - 69 + cents / 100.0) / 12.0); }

std::vector<float> melody (std::initializer_list<int> notes, double seconds, int times, double cents = 0.0)
{
    return t::sungLine (notes, seconds, times, cents);
}

/** Notes of 400 ms whose ends fall 6 dB at once and then by a fixed number of dB per 10 ms block. */
std::vector<float> ringingNotes (double dbPerBlock)
{
    std::vector<float> out;
    for (int n = 0; n < 6; ++n)
    {
        const auto note = t::sine (300.0, 0.4, 48000.0, 0.3f);
        out.insert (out.end(), note.begin(), note.end());
        // i / 480 counts 10 ms blocks at 48 kHz. With 4 dB per block the tail starts at -6 dB and
        // stands at -46 dB ten blocks later; the 24000 samples are 50 blocks.
        for (int i = 0; i < 24000; ++i)
            out.push_back (0.3f * (float) std::sin (t::twoPi * 300.0 * i / 48000.0)
                           * (float) t::dbToGain (-6.0 - dbPerBlock * i / 480.0));
    }
    return out;
}

// Turns the voiced fraction back into a count of 256-sample steps. It rounds because the float
// product may land just below the whole number, and truncating would lose a step.
int voicedSteps (const AudioFeatures& f, size_t samples) { return (int) std::lround (f.voicedFraction * (float) (samples / 256)); }

// These are the values that stand for "not measured": -100 for loudness and -1 for spread and key,
// where 0 would be a real reading.
void expectDefaults (const AudioFeatures& f, const std::string& what)
{
    EXPECT_EQ (f.seconds, 0.0f) << what;
    EXPECT_EQ (f.activeSeconds, 0.0f) << what;
    EXPECT_EQ (f.lufs, -100.0f) << what;
    EXPECT_EQ (f.pitchSpreadCents, -1.0f) << what;
    EXPECT_EQ (f.key, -1) << what;
    EXPECT_EQ (f.medianHz, 0.0f) << what;
}
} // namespace

TEST (AnalyseMono, TooShortOrNoRateGivesTheDefaults)
{
    expectDefaults (analyse (t::sine (220.0, 1023.0 / 48000.0)), "1023 samples");
    // At 8 kHz the same 1023 samples last six times as long and are still refused, so the limit is
    // a sample count and not a duration.
    expectDefaults (analyse (t::sine (220.0, 1023.0 / 8000.0, 8000.0), 8000.0), "1023 samples at 8 kHz");
    expectDefaults (analyse (t::sine (220.0, 1.0), 0.0), "rate 0");
    expectDefaults (analyse (t::sine (220.0, 1.0), -44100.0), "negative rate");

    const auto enough = analyse (t::sine (220.0, 1024.0 / 48000.0));
    EXPECT_NEAR (enough.seconds, 1024.0f / 48000.0f, 1e-6f) << "1024 samples are measured";
}

TEST (AnalyseMono, SilenceIsMeasuredAsLengthWithoutActivity)
{
    const auto f = analyse (t::silence (2.0));
    EXPECT_FLOAT_EQ (f.seconds, 2.0f);
    EXPECT_EQ (f.activeSeconds, 0.0f);
    EXPECT_EQ (f.lufs, -100.0f);
    EXPECT_EQ (f.crestDb, 0.0f);
    EXPECT_EQ (f.lowRatio + f.presenceRatio + f.airRatio, 0.0f);
    EXPECT_EQ (f.pitchSpreadCents, -1.0f);
}

TEST (AnalyseMono, ToneLoudnessCrestAndDynamicsAreOfTheActivePart)
{
    // A sine's RMS is its amplitude over the square root of 2, so this amplitude gives an RMS of
    // 0.1, which is -20 dB.
    const auto amplitude = (float) (0.1 * std::sqrt (2.0));   // -20 dBFS RMS
    const auto tone = t::sine (1000.0, 2.0, 48000.0, amplitude);
    const auto f = analyse (tone);
    EXPECT_NEAR (f.lufs, -20.7f, 0.02f);
    EXPECT_NEAR (f.crestDb, 3.01f, 0.02f) << "a sine's peak over its RMS";
    EXPECT_NEAR (f.dynamicRangeDb, 0.0f, 0.05f);
    EXPECT_FLOAT_EQ (f.activeSeconds, 2.0f);

    // Silence around the tone leaves its loudness alone and counts only the tone as active.
    const auto framed = analyse (join ({ t::silence (1.0), tone, t::silence (1.0) }));
    EXPECT_NEAR (framed.lufs, -20.7f, 0.02f);
    EXPECT_FLOAT_EQ (framed.activeSeconds, 2.0f);
    EXPECT_FLOAT_EQ (framed.seconds, 4.0f);

    // Loud and quiet halves 20 dB apart.
    const auto twoLevels = analyse (join ({ tone, t::sine (1000.0, 2.0, 48000.0, amplitude * 0.1f) }));
    EXPECT_NEAR (twoLevels.dynamicRangeDb, 20.0f, 0.1f);
    // The quiet half lies 20 dB down, inside the 30 dB limit, so all four seconds stay active.
    EXPECT_FLOAT_EQ (twoLevels.activeSeconds, 4.0f);

    // A passage more than 30 dB below the loud part is not voice.
    const auto faint = analyse (join ({ tone, t::sine (1000.0, 2.0, 48000.0, amplitude * 0.01f) }));
    EXPECT_FLOAT_EQ (faint.activeSeconds, 2.0f);
}

TEST (AnalyseMono, LevelBlocksAreOnePercentOfTheRateButAtLeast64Samples)
{
    // Active time counts whole blocks only, so one sample short of another block shows the block length.
    struct Case { double rate; int block; };
    // One percent of 4000 Hz would be 40 samples, which the lower bound raises to 64; the other
    // three rates give 80, 441 and 480.
    for (auto c : { Case { 8000.0, 80 }, Case { 44100.0, 441 }, Case { 4000.0, 64 }, Case { 48000.0, 480 } })
    {
        // Twenty blocks on top of what 1024 samples need keep the signal above the minimum length.
        // A block of 480 gives 3 + 20 = 23 blocks.
        const auto blocks = (int) std::ceil (1024.0 / c.block) + 20;
        // At 48 kHz this is 23 * 480 + 479 = 11519 samples, of which 11040 may count. Blocks of
        // 240 would count 11280 instead, so a wrong block length shows.
        const auto x = t::sine (440.0, (blocks * c.block + c.block - 1) / c.rate, c.rate, 0.3f);
        const auto f = analyse (x, c.rate);
        EXPECT_FLOAT_EQ (f.activeSeconds, (float) (blocks * c.block) / (float) c.rate) << c.rate << " Hz";
    }
}

TEST (AnalyseMono, SpectrumSharesFallInTheirBands)
{
    struct Case { double hz; float low, mud, presence, sibilance, air; };
    // The shares are fractions of the total energy, so a pure tone should read near 1 in a band
    // that holds it and near 0 elsewhere.
    const Case cases[] = {
        { 150.0, 1, 0, 0, 0, 0 },
        { 350.0, 0, 1, 0, 0, 0 },
        { 1000.0, 0, 0, 0, 0, 0 },   // 500 Hz..2 kHz is counted in the total only
        { 3000.0, 0, 0, 1, 0, 0 },
        { 6000.0, 0, 0, 0, 1, 0 },
        { 9000.0, 0, 0, 0, 1, 1 },   // sibilance and air overlap
        { 12000.0, 0, 0, 0, 0, 1 },
    };
    for (const auto& c : cases)
    {
        const auto f = analyse (t::sine (c.hz, 1.0, 48000.0, 0.3f));
        EXPECT_NEAR (f.lowRatio, c.low, 0.02f) << c.hz;
        EXPECT_NEAR (f.mudRatio, c.mud, 0.02f) << c.hz;
        EXPECT_NEAR (f.presenceRatio, c.presence, 0.02f) << c.hz;
        EXPECT_NEAR (f.sibilanceRatio, c.sibilance, 0.02f) << c.hz;
        EXPECT_NEAR (f.airRatio, c.air, 0.02f) << c.hz;
    }

    // Below one frame of 2048 samples there is no spectrum.
    const auto shortTone = analyse (t::sine (3000.0, 1500.0 / 48000.0, 48000.0, 0.3f));
    EXPECT_GT (shortTone.activeSeconds, 0.0f);
    EXPECT_EQ (shortTone.presenceRatio, 0.0f);

    // Quiet frames are left out of the shares: a faint hiss under a tone does not count.
    const auto tone = t::sine (3000.0, 1.0, 48000.0, 0.3f);
    const auto hiss = t::noise (1.0, 48000.0, 0.003f);
    const auto f = analyse (join ({ tone, hiss }));
    EXPECT_NEAR (f.presenceRatio, 1.0f, 0.02f);
}

TEST (AnalyseMono, WidthIsSideOverMidOfTheSource)
{
    const auto x = t::sine (440.0, 1.0, 48000.0, 0.3f);
    struct Case { double mid, side; float width; };
    // The energies go through a square root: 25 over 100 gives 0.5. A mid energy of 0 has to give
    // 0 instead of a division by zero.
    for (auto c : { Case { 100.0, 0.0, 0.0f }, Case { 100.0, 100.0, 1.0f }, Case { 100.0, 25.0, 0.5f }, Case { 0.0, 5.0, 0.0f } })
    {
        auto stats = monoStats (x);
        // The samples stay the same in all four cases, so a changed width can come from these two
        // energies alone.
        stats.midEnergy = c.mid;
        stats.sideEnergy = c.side;
        EXPECT_FLOAT_EQ (analyseMono (x, 48000.0, stats, nullptr).width, c.width) << c.mid << " / " << c.side;
    }
}

TEST (AnalyseMono, ReverbReadsHowFarNotesFallAfterTheyEnd)
{
    const auto notes = ringingNotes;
    // At 200 dB per block the tail is already at -206 dB after 10 ms.
    EXPECT_EQ (analyse (notes (200.0)).reverb, 0.0f) << "a dry stop";
    EXPECT_EQ (analyse (notes (1.0)).reverb, 1.0f) << "a long tail";
    const auto medium = analyse (notes (4.0)).reverb;
    EXPECT_GT (medium, 0.3f);
    EXPECT_LT (medium, 0.7f);
    // 0.1 s is ten level blocks of 10 ms, one too few for a reverb reading.
    EXPECT_EQ (analyse (t::sine (300.0, 0.1, 48000.0, 0.3f)).reverb, 0.0f) << "fewer than 11 blocks";
}

TEST (AnalyseMono, PitchStatisticsNeedMoreThanFortyPitchedSteps)
{
    // A tone that ends in silence, one analysis step longer each time, until the steps with a pitch
    // pass forty.
    bool sawForty = false, sawFortyOne = false;
    // How many steps get a pitch depends on the detector at the tone's ends, so the length is
    // searched instead of computed. If the count skipped 40 or 41, the flags checked after the
    // loop would fail the test.
    for (int steps = 30; steps < 80 && ! sawFortyOne; ++steps)
    {
        const auto x = join ({ t::vowel (220.0, steps * 256 / 48000.0, 48000.0, 0.3f), t::silence (0.5) });
        const auto f = analyse (x);
        const auto pitched = voicedSteps (f, x.size());
        if (pitched == 40)
        {
            sawForty = true;
            EXPECT_EQ (f.medianHz, 0.0f);
            EXPECT_EQ (f.lowHz, 0.0f);
            EXPECT_EQ (f.pitchSpreadCents, -1.0f);
            EXPECT_EQ (f.key, -1);
            // Pitch classes count up from C, so 9 is A, the class of 220 Hz.
            EXPECT_GT (f.chroma[9], 0.0f) << "the chroma is filled all the same";
        }
        if (pitched == 41)
        {
            sawFortyOne = true;
            EXPECT_NEAR (f.medianHz, 220.0f, 2.0f);
            EXPECT_GE (f.pitchSpreadCents, 0.0f);
        }
    }
    EXPECT_TRUE (sawForty);
    EXPECT_TRUE (sawFortyOne);
}

TEST (AnalyseMono, TuningCentreIsTheTakesOwn)
{
    // Sung 30 cents sharp throughout: the notes scatter little around their own centre.
    const auto sharp = analyse (melody ({ 57, 60, 64, 62 }, 0.5, 2, 30.0));
    EXPECT_GE (sharp.pitchSpreadCents, 0.0f);
    EXPECT_LT (sharp.pitchSpreadCents, 4.0f) << "measured from 0 cents it would read about 44";
    // In pitch order the notes are 57, 60, 62 and 64, equally long, so the median may fall
    // anywhere between the middle two.
    EXPECT_GE (sharp.medianHz, noteHz (60, 30.0) - 2.0);
    EXPECT_LE (sharp.medianHz, noteHz (62, 30.0) + 2.0);

    // +45 and -45 cents lie 10 cents apart on the circle, not 90.
    auto wide = melody ({ 57 }, 0.5, 4, 45.0);
    const auto flat = melody ({ 60 }, 0.5, 4, -45.0);
    wide.insert (wide.end(), flat.begin(), flat.end());
    const auto f = analyse (wide);
    EXPECT_LT (f.pitchSpreadCents, 10.0f);

    // The range is read from the sung pitches.
    const auto range = analyse (melody ({ 48, 55, 60, 64, 67, 72 }, 0.5, 1));
    // The two tolerances are alike in pitch: 3 Hz at 131 Hz and 10 Hz at 523 Hz are both between
    // 30 and 40 cents.
    EXPECT_NEAR (range.lowHz, noteHz (48), 3.0);
    EXPECT_NEAR (range.highHz, noteHz (72), 10.0);
    EXPECT_GT (range.voicedFraction, 0.8f);
}

TEST (AnalyseMono, KeyComesFromTheSungPitchClasses)
{
    // key is a pitch class with C as 0; in these cases scale 1 is major and 2 is minor.
    struct Case { std::initializer_list<int> notes; int key, scale; const char* what; };
    const Case cases[] = {
        { { 60, 64, 67 }, 0, 1, "C-E-G: C major" },
        { { 57, 60, 64 }, 9, 2, "A-C-E: A minor" },
        { { 62, 65, 69 }, 2, 2, "D-F-A: D minor" },
    };
    for (const auto& c : cases)
    {
        const auto f = analyse (melody (c.notes, 0.4, 3));
        EXPECT_EQ (f.key, c.key) << c.what;
        EXPECT_EQ (f.scale, c.scale) << c.what;
        EXPECT_GT (f.keyConfidence, 0.7f) << c.what;
        // The strongest class has to be a sung note. The chroma has no octave, so the class is
        // tried above 48, 60 and 72: class 9 matches the A minor line as 48 + 9 = 57.
        const auto top = std::max_element (f.chroma.begin(), f.chroma.end()) - f.chroma.begin();
        EXPECT_TRUE (std::find (c.notes.begin(), c.notes.end(), 60 + (int) top) != c.notes.end()
                     || std::find (c.notes.begin(), c.notes.end(), 48 + (int) top) != c.notes.end()
                     || std::find (c.notes.begin(), c.notes.end(), 72 + (int) top) != c.notes.end())
            << c.what;
    }

    // Every pitch class alike fits no key.
    const auto chromatic = analyse (melody ({ 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71 }, 0.3, 1));
    EXPECT_EQ (chromatic.key, -1);
    EXPECT_LT (chromatic.keyConfidence, 0.55f);
}

TEST (AnalyseMono, CancelReturnsAfterTheLevelStatistics)
{
    // The flag is set before the call, so the analysis gives up at its first look at it. Levels
    // are filled by then; reverb, band shares, pitch and key keep their defaults.
    const std::atomic<bool> cancel { true };
    // Notes that ring on: measured to the end, the reverb would read above 0.
    const auto rung = ringingNotes (1.0);
    EXPECT_EQ (analyseMono (rung, 48000.0, monoStats (rung), &cancel).reverb, 0.0f);

    const auto x = melody ({ 60, 64, 67 }, 0.4, 2);
    const auto f = analyseMono (x, 48000.0, monoStats (x), &cancel);
    // The line is six notes of 0.4 s, 2.4 s in all, so this shows the levels covered the whole
    // take.
    EXPECT_GT (f.activeSeconds, 2.0f);
    EXPECT_GT (f.lufs, -30.0f);
    EXPECT_GT (f.dynamicRangeDb, 0.0f);
    EXPECT_EQ (f.lowRatio + f.mudRatio + f.presenceRatio + f.sibilanceRatio + f.airRatio, 0.0f);
    EXPECT_EQ (f.medianHz, 0.0f);
    EXPECT_EQ (f.key, -1);

    const std::atomic<bool> running { false };
    EXPECT_EQ (analyseMono (x, 48000.0, monoStats (x), &running).key, 0) << "a flag that stays clear changes nothing";
}

TEST (AnalyseMono, PercentileRoundsTheIndexHalfAwayFromZero)
{
    const std::vector<float> values { 9, 3, 7, 1, 5, 0, 8, 2, 6, 4 };   // 0..9 out of order
    struct Case { float q, value; };
    // The index is q * 9 for ten values: 0.95 gives 8.55 and so 9, 0.08 gives 0.72 and so 1. 0.5
    // gives 4.5, which goes up to 5, where rounding to even would give 4.
    for (auto c : { Case { 0.95f, 9 }, Case { 0.5f, 5 }, Case { 0.1f, 1 }, Case { 0.08f, 1 }, Case { 0.0f, 0 }, Case { 1.0f, 9 } })
        EXPECT_EQ (jv::assistant::percentile (values, c.q), c.value) << c.q;
    // An empty list has no index to pick, so it reads 0.
    EXPECT_EQ (jv::assistant::percentile ({}, 0.5f), 0.0f);
}
