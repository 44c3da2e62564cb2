/*
 * Feeds synthetic voices and noise to an analyser that reports pitch, voicing, confidence,
 * spectral centroid and level once per hop of 256 samples. A call to process returns how many
 * frames it completed and leaves them at the front of the frames array, so the helpers copy them
 * out before the next call. The early tests judge the values, including how a pitch is held or an
 * octave jump doubted. The later ones show that chunk length, a reset and the faster arithmetic
 * leave the results unchanged.
 */
#include "dsp/VoxAnalyzer.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <cstring>
#include <gtest/gtest.h>

using brannoc::dsp::VoxAnalyzer;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

/** Feeds the signal in 32-sample chunks, as the Layers stage does, and keeps every frame. */
std::vector<VoxAnalyzer::Frame> analyse (VoxAnalyzer& a, const std::vector<float>& x)
{
    std::vector<VoxAnalyzer::Frame> all;
    for (size_t i = 0; i < x.size(); i += 32)
    {
        // A 32-sample chunk can cross at most one hop end, hence the limit of one frame.
        const auto n = a.process (x.data() + i, (int) std::min<size_t> (32, x.size() - i));
        EXPECT_LE (n, 1);
        for (int f = 0; f < n; ++f)
            all.push_back (a.frames[(size_t) f]);
    }
    return all;
}

std::vector<VoxAnalyzer::Frame> analyse (const std::vector<float>& x, VoxAnalyzer::Config config = {})
{
    // A new analyser per call, so no pitch history from another signal affects the result.
    VoxAnalyzer a (config);
    a.prepare (rate);
    return analyse (a, x);
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** A sine whose phase wanders by up to +-jitter radians per sample: less alike from period to period. */
std::vector<float> jitteredSine (double hz, double seconds, double jitter)
{
    const auto wander = noise (seconds, rate, 1.0f, 5);
    std::vector<float> out (wander.size());
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        out[i] = 0.4f * (float) std::sin (phase);
        // At 440 Hz the regular step is about 0.058 radians, so a jitter of 0.12 can even turn
        // single steps backwards, while 0.06 about cancels them at most.
        phase += twoPi * hz / rate + jitter * wander[i];
    }
    return out;
}
} // namespace

TEST (VoxAnalyzer, CentroidOfASineIsItsFrequency)
{
    // With 1024 samples the bins are 46.875 Hz apart, so 3000 Hz falls exactly on bin 64 while
    // 1000 Hz lies between bins 21 and 22.
    for (double hz : { 1000.0, 3000.0 })
    {
        const auto frames = analyse (sine (hz, 0.3, rate, 0.5f));
        ASSERT_GT (frames.size(), 20u);
        // Frame f ends at sample 256 * f + 255, so frame 3 is the first with 1024 real samples
        // behind it; starting at 4 leaves one hop to spare.
        for (size_t f = 4; f < frames.size(); ++f)     // once the 1024-sample spectrum is full
            EXPECT_NEAR (frames[f].centroidHz, hz, 0.03 * hz) << hz << " Hz, frame " << f;
    }
}

TEST (VoxAnalyzer, SungNoteGivesPitchNoteAndLevel)
{
    const auto frames = analyse (harmonicTone (220.0, 0.5, rate, 8, 0.5f));
    const auto& last = frames.back();
    EXPECT_TRUE (last.voiced);
    EXPECT_NEAR (centsBetween (last.pitchHz, 220.0), 0.0, 5.0);
    // Note 69 is 440 Hz and an octave is 12 notes, so 220 Hz is 57.
    EXPECT_NEAR (last.midi, 57.0f, 0.05f);
    EXPECT_GT (last.confidence, 0.9f);
    // Level is four times the RMS, capped at 1: an RMS of 0.2 reads 0.8, and anything from 0.25 up
    // reads 1.
    EXPECT_NEAR (last.level, std::min (1.0, 4.0 * rms (steadyPart (harmonicTone (220.0, 0.5, rate, 8, 0.5f)))), 0.05);
}

TEST (VoxAnalyzer, KeepsTheLastPitchVoicedForFiveHopsOfUnclearDetection)
{
    const auto frames = analyse (concat (harmonicTone (220.0, 0.5, rate, 8, 0.5f), silence (0.5)));

    // The last accepted frame is searched for rather than computed from the note's length, because
    // the analysis looks back over past samples and can still find the pitch after the note ends.
    // Confidence has to decide, since held frames keep a nonzero pitchHz.
    size_t lastAccepted = 0;
    for (size_t f = 0; f < frames.size(); ++f)
        if (frames[f].confidence >= 0.5f && frames[f].pitchHz > 0.0f)
            lastAccepted = f;
    ASSERT_GT (lastAccepted, 0u);
    // Leaves room for the five held hops and at least five more beyond them.
    ASSERT_LT (lastAccepted + 10, frames.size());
    const auto held = frames[lastAccepted].pitchHz;
    EXPECT_NEAR (centsBetween (held, 220.0), 0.0, 5.0);

    // Five hops are 1280 samples, about 27 ms, in which a short gap does not break the note.
    for (size_t f = lastAccepted + 1; f <= lastAccepted + 5; ++f)
    {
        EXPECT_TRUE (frames[f].voiced) << "hop " << f - lastAccepted << " after the last pitch";
        EXPECT_EQ (frames[f].pitchHz, held);
    }
    for (size_t f = lastAccepted + 6; f < frames.size(); ++f)
    {
        EXPECT_FALSE (frames[f].voiced) << "hop " << f - lastAccepted << " after the last pitch";
        // The pitch value outlives the voicing, so a reader must test voiced and not take a
        // nonzero pitchHz as a sign of voice.
        EXPECT_EQ (frames[f].pitchHz, held);
    }
    EXPECT_LT (frames.back().centroidHz, 1.0f);
    EXPECT_LT (frames.back().level, 1.0e-4f);
}

TEST (VoxAnalyzer, OctaveJumpIsBelievedOnlyFromTheTrustConfidence)
{
    // A clean note, then the octave above with period jitter that holds the detector's confidence at a level.
    struct Case { double jitter; float minConf, maxConf; double expectedHz; };
    const Case cases[] = {
        { 0.12, 0.7f, 0.88f, 220.0 },   // confidence about 0.8: taken for an octave error
        { 0.06, 0.92f, 1.0f, 440.0 },   // confidence about 0.95: the voice really jumped
    };
    for (const auto& c : cases)
    {
        // The steady 220 Hz note comes first because a jump can be doubted only against an
        // established pitch.
        const auto audio = concat (sine (220.0, 0.5, rate, 0.4f), jitteredSine (440.0, 0.6, c.jitter));
        const auto frames = analyse (audio);
        // Without the octave check the same audio reads as the octave above.
        VoxAnalyzer::Config trusting;
        // With a threshold of 0 no jump is doubted. This control run proves that the detector
        // itself reads 440 Hz, so a result of 220 must come from the octave check.
        trusting.trustConfidence = 0.0f;
        const auto unchecked = analyse (audio, trusting);

        ASSERT_EQ (frames.size(), unchecked.size());
        // The last 20 frames cover about 107 ms, long after the change of note, so they show the
        // lasting decision.
        for (size_t f = frames.size() - 20; f < frames.size(); ++f)
        {
            EXPECT_GE (frames[f].confidence, c.minConf) << "jitter " << c.jitter << ", frame " << f;
            EXPECT_LE (frames[f].confidence, c.maxConf) << "jitter " << c.jitter << ", frame " << f;
            EXPECT_TRUE (frames[f].voiced);
            // A semitone of tolerance absorbs the jitter, yet an octave is 1200 cents, so the two
            // answers cannot be confused.
            EXPECT_NEAR (centsBetween (frames[f].pitchHz, c.expectedHz), 0.0, 100.0) << "jitter " << c.jitter << ", frame " << f;
            EXPECT_NEAR (centsBetween (unchecked[f].pitchHz, 440.0), 0.0, 100.0) << "jitter " << c.jitter << ", frame " << f;
        }
    }
}

TEST (VoxAnalyzer, BlockCompletesAtMostAsManyFramesAsItHolds)
{
    VoxAnalyzer a;
    a.prepare (rate);
    ASSERT_EQ (a.frames.size(), 4u);
    const auto x = harmonicTone (220.0, 0.2, rate);

    std::vector<int> completed;
    // These 32 calls reach a hop end on every eighth, which gives 4 ones and 28 zeros. They also
    // leave the analyser exactly on a hop boundary for the long block below.
    for (size_t i = 0; i < 1024; i += 32)
        completed.push_back (a.process (x.data() + i, 32));
    EXPECT_EQ (std::count (completed.begin(), completed.end(), 1), 4);
    EXPECT_EQ (std::count (completed.begin(), completed.end(), 0), 28);

    // 2048 samples complete eight hops; four are analysed, at the ends of the first four.
    EXPECT_EQ (a.process (x.data() + 1024, 2048), 4);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ (a.frames[(size_t) f].offset, 256 * f + 255);
}

TEST (VoxAnalyzer, ResetForgetsTheVoice)
{
    VoxAnalyzer a;
    a.prepare (rate);
    const auto note = harmonicTone (220.0, 0.3, rate);
    const auto first = analyse (a, note);
    // The note is 14400 samples, 56 hops and 64 samples over. Unless the reset also clears this
    // partial hop, the second run's frames would end at other samples of the note.
    a.reset();
    const auto again = analyse (a, note);
    ASSERT_EQ (first.size(), again.size());
    for (size_t f = 0; f < first.size(); ++f)
    {
        EXPECT_EQ (first[f].voiced, again[f].voiced) << f;
        EXPECT_EQ (first[f].pitchHz, again[f].pitchHz) << f;
        EXPECT_EQ (first[f].centroidHz, again[f].centroidHz) << f;
    }
}

TEST (VoxAnalyzer, ProcessesWithoutAllocatingOrLocking)
{
    VoxAnalyzer a;
    a.prepare (rate);
    const auto x = vowel (196.0, 0.3, rate);
    int frames = 0;
    EXPECT_REALTIME_SAFE (for (size_t i = 0; i + 32 <= x.size(); i += 32) frames += a.process (x.data() + i, 32));
    // The loop drops an incomplete last chunk, but as 256 is a multiple of 32 that remainder could
    // never have finished a hop.
    EXPECT_EQ (frames, (int) (x.size() / 256));
}

TEST (VoxAnalyzer, ChunksOfAnyLengthGiveTheFramesOfSampleBySampleFeeding)
{
    // Runs that end inside a hop, on it and past it, and rings that wrap mid-run: every frame must be
    // the one a sample-by-sample feed gives, at the same sample.
    const auto x = concat (sungLine ({ 60, 67, 64 }, 0.15, 1, 0.0, rate), noise (0.05, rate, 0.1f, 3));
    VoxAnalyzer single;
    single.prepare (rate);
    std::vector<std::pair<size_t, VoxAnalyzer::Frame>> expected;
    // Fed one sample at a time, a frame completes on the very sample just given, so i is its
    // position in the signal.
    for (size_t i = 0; i < x.size(); ++i)
        if (single.process (x.data() + i, 1) == 1)
            expected.push_back ({ i, single.frames[0] });

    // The list runs through its lengths in turn: 255 stops one short of a hop, 257 then ends on
    // the next boundary and the single sample shifts the following round. A run of 1000 completes
    // several frames in one call.
    for (const auto& lengths : { std::vector<int> { 32 }, { 7, 1, 100 }, { 255, 257, 1 }, { 1000, 13 }, { 256 } })
    {
        VoxAnalyzer chunked;
        chunked.prepare (rate);
        std::vector<std::pair<size_t, VoxAnalyzer::Frame>> got;
        for (size_t i = 0, k = 0; i < x.size(); ++k)
        {
            const auto n = std::min<size_t> ((size_t) lengths[k % lengths.size()], x.size() - i);
            const auto completed = chunked.process (x.data() + i, (int) n);
            for (int f = 0; f < completed; ++f)
                got.push_back ({ i + (size_t) chunked.frames[(size_t) f].offset, chunked.frames[(size_t) f] });
            i += n;
        }
        ASSERT_EQ (got.size(), expected.size()) << lengths[0];
        int differing = 0;
        for (size_t f = 0; f < got.size(); ++f)
        {
            const auto& a = got[f].second;
            const auto& b = expected[f].second;
            // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and it still
            // works if both values are the same NaN.
            if (got[f].first != expected[f].first || a.voiced != b.voiced || std::memcmp (&a.pitchHz, &b.pitchHz, 4) != 0
                || std::memcmp (&a.confidence, &b.confidence, 4) != 0 || std::memcmp (&a.centroidHz, &b.centroidHz, 4) != 0
                || std::memcmp (&a.level, &b.level, 4) != 0)
                ++differing;
        }
        EXPECT_EQ (differing, 0) << "of " << got.size() << " frames, runs starting " << lengths[0];
    }
}

TEST (VoxAnalyzer, MagnitudesFourAtATimeGiveTheCentroidBitsOfOneAtATime)
{
    // A sung line, silence (all magnitudes zero) and noise: every bin's magnitude counts in the
    // centroid's sums.
    const auto x = concat (concat (sungLine ({ 57, 69 }, 0.12, 1, 0.0, rate), std::vector<float> (4096, 0.0f)), noise (0.1, rate, 0.3f, 9));
    VoxAnalyzer fours, ones;
    fours.prepare (rate);
    ones.prepare (rate);
    int frames = 0, differing = 0;
    for (size_t i = 0; i + 32 <= x.size(); i += 32)
    {
        int a = 0, b = 0;
        EXPECT_REALTIME_SAFE (a = fours.process (x.data() + i, 32));
        // The flag is static and shared by both analysers, so it is on just for this one call. It
        // is cleared before the ASSERT, which returns from the test on failure and would otherwise
        // leave it set for later tests.
        VoxAnalyzer::plainMagnitudes = true;
        b = ones.process (x.data() + i, 32);
        VoxAnalyzer::plainMagnitudes = false;
        ASSERT_EQ (a, b);
        if (a == 1)
        {
            ++frames;
            differing += std::memcmp (&fours.frames[0].centroidHz, &ones.frames[0].centroidHz, sizeof (float)) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ (differing, 0) << "of " << frames << " frames";
}
