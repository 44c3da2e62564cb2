#include "PluginAnalyzer.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <array>
#include <cstring>

namespace
{
using jv::PerformanceAnalyzer;
using namespace jv::testing;

constexpr double rate = 48000.0;
constexpr double frameSeconds = 32.0 / rate;

struct Frame
{
    float activity, onset, held, whisper, padX, padY, rawX, rawY, heldX, heldY, noteHeld, jitter;
    bool valid;
};

/** Feeds x in 32-sample control frames, analysing after each; returns the state after every frame. */
std::vector<Frame> play (PerformanceAnalyzer& a, const std::vector<float>& x, float expression = 1.0f)
{
    std::vector<Frame> frames;
    frames.reserve (x.size() / 32 + 1);
    EXPECT_REALTIME_SAFE (
        for (size_t i = 0; i < x.size(); ++i) {
            a.feed (x[i]);
            if ((i + 1) % 32 == 0 || i + 1 == x.size())
            {
                a.analyseFrame (expression);
                frames.push_back ({ a.activity(), a.onset(), a.held(), a.whisper(), a.padX(), a.padY(), a.rawTargetX(),
                                    a.rawTargetY(), a.heldTargetX(), a.heldTargetY(), a.noteHeldSeconds(),
                                    a.jitterSemitones(), a.pitchValid() });
            }
        });
    return frames;
}

PerformanceAnalyzer prepared()
{
    PerformanceAnalyzer a;
    a.prepare (rate);
    return a;
}

/** A sine whose RMS level is `db` dBFS. */
std::vector<float> toneAt (double db, double seconds, double hz = 220.0)
{
    return sine (hz, seconds, rate, (float) (std::sqrt (2.0) * std::pow (10.0, db / 20.0)));
}

/** A level probe: at 1500 Hz every 32-sample frame holds one whole cycle and so the same level. */
std::vector<float> steadyLevel (double db, double seconds) { return toneAt (db, seconds, 1500.0); }

std::vector<float> operator+ (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

TEST (PerformanceAnalyzer, ActivityFollowsTheLevelBetweenMinusFiftyAndMinusThirtySix)
{
    struct Case { double db; float activity; };
    for (auto c : { Case { -60.0, 0.0f }, { -50.0, 0.0f }, { -43.0, 0.5f }, { -36.0, 1.0f }, { -12.0, 1.0f } })
    {
        auto a = prepared();
        const auto f = play (a, steadyLevel (c.db, 1.5));
        EXPECT_NEAR (f.back().activity, c.activity, 0.02) << c.db << " dBFS";
    }
}

TEST (PerformanceAnalyzer, SilenceReleasesActivityOverAQuarterSecondAndHoldsThePosition)
{
    auto a = prepared();
    play (a, vowel (200.0, 1.5, rate, 0.3f));
    auto f = play (a, silence (0.75, rate));
    const auto start = f.front();
    ASSERT_GT (start.activity, 0.9f);

    const auto quarter = (size_t) std::lround (0.25 / frameSeconds) - 1;
    EXPECT_NEAR (f[quarter].activity, start.activity * std::exp (-1.0), 0.03);
    EXPECT_LT (f.back().activity, 0.1f);
    for (size_t i = 1; i < f.size(); ++i)
    {
        EXPECT_LE (f[i].activity, f[i - 1].activity);
        EXPECT_LE (f[i].onset, f[i - 1].onset);
        if (f[i].activity <= 0.35f)
        {
            EXPECT_LT (f[i].held, f[i - 1].held);
            EXPECT_EQ (f[i].heldX, f[i - 1].heldX);
            EXPECT_EQ (f[i].heldY, f[i - 1].heldY);
        }
    }

    // Expression still moves the pad through the ring: at 0 it sits in the centre.
    f = play (a, silence (0.01, rate), 0.0f);
    EXPECT_EQ (f.back().padX, 0.5f);
    EXPECT_EQ (f.back().padY, 0.5f);
}

TEST (PerformanceAnalyzer, OnsetFiresOnALoudStepOncePerSixtyMilliseconds)
{
    auto a = prepared();
    play (a, silence (0.2, rate));
    auto f = play (a, steadyLevel (-12.0, 0.02));
    EXPECT_NEAR (f.front().onset, std::exp (-frameSeconds / 0.08), 1e-5);

    // A second step 40 ms after the first, heard until 55 ms: inside the hold-off, the onset only decays.
    f = play (a, silence (0.02, rate) + steadyLevel (-12.0, 0.015));
    for (size_t i = 1; i < f.size(); ++i)
        EXPECT_LT (f[i].onset, f[i - 1].onset) << "frame " << i;

    // Well after the hold-off a new step fires again.
    play (a, silence (0.2, rate));
    f = play (a, steadyLevel (-12.0, 0.01));
    EXPECT_GT (f.front().onset, 0.99f);
}

TEST (PerformanceAnalyzer, QuietOrSmallStepsDoNotFire)
{
    struct Case { const char* name; double fromDb, toDb; };
    for (auto c : { Case { "below -45 dBFS", -120.0, -47.0 }, { "only 6 dB up", -30.0, -24.0 } })
    {
        auto a = prepared();
        play (a, c.fromDb < -100.0 ? silence (0.3, rate) : steadyLevel (c.fromDb, 0.3));
        float previous = a.onset();
        for (const auto& fr : play (a, steadyLevel (c.toDb, 0.1)))
        {
            EXPECT_LE (fr.onset, previous) << c.name;
            previous = fr.onset;
        }
    }
}

TEST (PerformanceAnalyzer, HeldRisesAfterAThirdOfASecondOnOneNote)
{
    auto a = prepared();
    const auto f = play (a, toneAt (-12.0, 1.4));
    bool reachedFull = false;
    for (const auto& fr : f)
    {
        if (fr.noteHeld < 0.35f)
        {
            EXPECT_LT (fr.held, 1e-6f) << fr.noteHeld;
        }
        if (fr.noteHeld > 1.2f)
        {
            EXPECT_GT (fr.held, 0.98f) << fr.noteHeld;
            reachedFull = true;
        }
    }
    EXPECT_TRUE (reachedFull);
    EXPECT_TRUE (f.back().valid);
}

TEST (PerformanceAnalyzer, SungToneMovesRightAndHissMovesToWhisper)
{
    struct Case { const char* name; std::vector<float> signal; bool voiced; float minX, maxX, minWhisper, maxWhisper; };
    const Case cases[] = {
        { "sung vowel", vowel (220.0, 2.0, rate, 0.3f), true, 0.9f, 1.0f, 0.0f, 0.05f },
        { "hiss", noise (2.0, rate, 0.2f, 9), false, 0.0f, 0.05f, 0.8f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto a = prepared();
        const auto f = play (a, c.signal);
        EXPECT_EQ (f.back().valid, c.voiced) << c.name;
        EXPECT_GE (f.back().rawX, c.minX) << c.name;
        EXPECT_LE (f.back().rawX, c.maxX) << c.name;
        EXPECT_GE (f.back().whisper, c.minWhisper) << c.name;
        EXPECT_LE (f.back().whisper, c.maxWhisper) << c.name;
    }
}

TEST (PerformanceAnalyzer, LouderDeliveryIsMoreProjected)
{
    auto quiet = prepared(), loud = prepared();
    const auto q = play (quiet, toneAt (-30.0, 1.5)), l = play (loud, toneAt (-9.0, 1.5));
    EXPECT_GT (l.back().rawY, q.back().rawY + 0.4f);
}

TEST (PerformanceAnalyzer, SmallWanderOfTheTargetsDoesNotMoveThePad)
{
    // A 750 Hz tone (steady level per frame) whose level wobbles by +-0.5 dB: raw y wanders by a few hundredths.
    auto a = prepared();
    play (a, toneAt (-20.0, 3.0, 750.0));
    auto wobble = toneAt (-20.0, 1.5, 750.0);
    for (size_t i = 0; i < wobble.size(); ++i)
        wobble[i] *= (float) std::pow (10.0, 0.5 * std::sin (twoPi * 3.0 * (double) i / rate) / 20.0);
    const auto f = play (a, wobble);
    float lo = 1.0f, hi = 0.0f;
    for (const auto& fr : f)
    {
        lo = std::min (lo, fr.rawY);
        hi = std::max (hi, fr.rawY);
        EXPECT_EQ (fr.heldY, f.front().heldY);
        EXPECT_EQ (fr.heldX, f.front().heldX);
    }
    EXPECT_GT (hi - lo, 0.005f);

    // A real change of delivery does move it.
    const auto louder = play (a, toneAt (-8.0, 1.0, 750.0));
    EXPECT_GT (louder.back().heldY, f.front().heldY + 0.2f);
}

TEST (PerformanceAnalyzer, ExpressionBoundsThePadToItsRing)
{
    struct Case { float expression; float radius; };
    for (auto c : { Case { 0.0f, 0.0f }, { 0.5f, 0.3536f }, { 1.0f, 0.7072f } })
    {
        auto a = prepared();
        for (const auto& fr : play (a, toneAt (-6.0, 1.0) + noise (1.0, rate, 0.5f, 4), c.expression))
            EXPECT_LE (std::hypot (fr.padX - 0.5f, fr.padY - 0.5f), c.radius + 1e-5f) << c.expression;
    }
}

TEST (PerformanceAnalyzer, PitchJitterRemovesTheSteadinessShare)
{
    // Alternating notes four semitones apart every 30 ms: a wobbling, never-held pitch.
    std::vector<float> wobbly;
    for (int i = 0; i < 40; ++i)
        wobbly = wobbly + sine (i % 2 == 0 ? 220.0 : 277.0, 0.03, rate, 0.3f);
    auto a = prepared(), steady = prepared();
    const auto f = play (a, wobbly);
    const auto s = play (steady, sine (220.0, 1.2, rate, 0.3f));
    EXPECT_GE (f.back().jitter, 0.6f);
    EXPECT_LT (s.back().jitter, 0.05f);
    // With jitter at 0.6 or more only the sustain share can remain, and it needs a held note.
    EXPECT_LT (f.back().rawX, 0.55f * std::clamp (f.back().noteHeld / 0.45f, 0.0f, 1.0f) + 0.02f);
    EXPECT_GT (s.back().rawX, 0.9f);
}

// The note is worked out again only when the tracker's pitch moved: a line of notes a little sharp,
// breaks and a return to an earlier pitch must give every frame's note, hold time and jitter as working
// it out at every frame does.
TEST (PerformanceAnalyzer, ARememberedPitchGivesEveryFramesNoteAsWorkedOutAfresh)
{
    const auto line = sungLine ({ 57, 59, 57, 64 }, 0.25, 2, 30.0, rate) + std::vector<float> (4800, 0.0f)
                    + sungLine ({ 57, 62 }, 0.2, 2, 0.0, rate);
    auto remembered = prepared(), fresh = prepared();
    int frames = 0, voiced = 0, mismatches = 0;
    for (size_t at = 0; at < line.size(); at += 32, ++frames)
    {
        const auto n = (int) std::min<size_t> (32, line.size() - at);
        for (auto* a : { &remembered, &fresh })
        {
            PerformanceAnalyzer::rememberPitch = a == &remembered;
            a->feed (line.data() + at, n);
            a->analyseFrame (1.0f);
        }
        PerformanceAnalyzer::rememberPitch = true;
        voiced += fresh.pitchValid() ? 1 : 0;
        mismatches += remembered.currentNote() != fresh.currentNote() || remembered.pitchValid() != fresh.pitchValid()
                   || remembered.noteHeldSeconds() != fresh.noteHeldSeconds()
                   || remembered.jitterSemitones() != fresh.jitterSemitones() || remembered.rawTargetX() != fresh.rawTargetX();
    }
    EXPECT_GT (voiced, frames / 2);
    EXPECT_EQ (mismatches, 0);
}

// Staged samples go straight to the tracker while nothing waits, and a frame's time and mean-square scale are
// kept from the frame before: every output and the tracker's state must be what staging every sample and
// working each frame out afresh give, for frames of every length, samples fed one by one before a run, and
// a new sample rate.
TEST (PerformanceAnalyzer, QuickPathsGiveThePlainPathsValues)
{
    const auto line = sungLine ({ 57, 64, 60 }, 0.2, 2, 20.0, rate) + std::vector<float> (2000, 0.0f)
                    + sungLine ({ 62 }, 0.3, 2, 0.0, rate);
    struct Run { int length, oneByOne; };
    const Run runs[] = { { 32, 0 }, { 32, 0 }, { 17, 0 }, { 64, 0 }, { 100, 0 }, { 32, 32 }, { 32, 5 }, { 70, 3 }, { 48, 0 } };
    const auto outputs = [] (const PerformanceAnalyzer& a) {
        const auto& t = a.pitchTracker();
        return std::array<float, 19> { a.activity(), a.onset(), a.held(), a.whisper(), a.padX(), a.padY(), a.rawTargetX(),
                                       a.rawTargetY(), a.heldTargetX(), a.heldTargetY(), a.noteHeldSeconds(),
                                       a.jitterSemitones(), a.voicedShare(), (float) a.currentNote(), (float) t.hz,
                                       t.rms, (float) t.writePos, (float) t.fillCount, (float) t.fedSinceAnalysis };
    };
    PerformanceAnalyzer quick, plain;
    int mismatches = 0;
    const auto frame = [&] (size_t at, int n, int oneByOne) {
        for (auto* a : { &quick, &plain })
        {
            PerformanceAnalyzer::quickPaths = a == &quick;
            for (int i = 0; i < oneByOne; ++i)
                a->feed (line[at + (size_t) i]);
            a->feed (line.data() + at + oneByOne, n - oneByOne);
            a->analyseFrame (0.8f);
        }
        PerformanceAnalyzer::quickPaths = true;
        const auto q = outputs (quick), p = outputs (plain);
        mismatches += std::memcmp (q.data(), p.data(), sizeof (q)) != 0 || quick.pitchValid() != plain.pitchValid();
    };
    for (const auto r : { rate, 44100.0 })
    {
        quick.prepare (r);
        plain.prepare (r);
        mismatches = 0;
        int frames = 0, voiced = 0;
        for (size_t at = 0; at < line.size(); ++frames)
        {
            const auto run = runs[(size_t) frames % std::size (runs)];
            const auto n = (int) std::min<size_t> ((size_t) run.length, line.size() - at);
            frame (at, n, std::min (run.oneByOne, n));
            at += (size_t) n;
            voiced += plain.pitchValid() ? 1 : 0;
        }
        // The last frame at a rate is as long as the first at the next.
        frame (line.size() - 32, 32, 0);
        EXPECT_GT (voiced, frames / 3) << r;
        EXPECT_EQ (mismatches, 0) << r;
    }
}

TEST (PerformanceAnalyzer, ResetRestoresTheStartingValues)
{
    auto a = prepared();
    play (a, vowel (200.0, 1.0, rate, 0.3f));
    EXPECT_REALTIME_SAFE (a.reset());
    EXPECT_EQ (a.activity(), 0.0f);
    EXPECT_EQ (a.padX(), 0.5f);
    EXPECT_EQ (a.heldTargetY(), 0.5f);
    EXPECT_EQ (a.currentNote(), -1);
    EXPECT_FALSE (a.pitchValid());
    EXPECT_EQ (a.samplesSinceAnalysis(), 0);
    EXPECT_FALSE (a.pitchTracker().voiced);
    EXPECT_EQ (a.pitchTracker().fillCount, 0);
}
} // namespace
