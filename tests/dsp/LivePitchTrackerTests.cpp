#include "dsp/LivePitchTracker.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <xmmintrin.h>

namespace
{
using brannoc::dsp::LivePitchTracker;
using namespace jv::testing;

struct Analysis
{
    double hz;
    bool voiced;
    float confidence;
};

/** Feeds x and returns the outputs after every analysis it triggered. */
std::vector<Analysis> feed (LivePitchTracker& t, const std::vector<float>& x)
{
    std::vector<Analysis> out;
    out.reserve (x.size() / 16 + 1);
    bool clean = runsRealtimeSafe ([&] {
        for (auto s : x)
            if (t.push (s))
                out.push_back ({ t.hz, t.voiced, t.confidence });
    });
    EXPECT_TRUE (clean);
    return out;
}

/** Replaces the window with a tone sampled at the decimated rate, as if it had been fed. */
void fillWindow (LivePitchTracker& t, double hz)
{
    const auto tone = sine (hz, (double) t.window / t.decimatedRate + 0.01, t.decimatedRate);
    for (int i = 0; i < t.window; ++i)
        t.ring[(size_t) i] = tone[(size_t) i];
    t.writePos = 0;
    t.fillCount = t.window;
}

TEST (LivePitchTracker, LayoutFollowsTheSampleRate)
{
    struct Case { double rate; int hopIn; int decimation, minLag, maxLag, window, hop; };
    for (auto c : { Case { 0.0, 256, 2, 21, 343, 1024, 128 }, { 8000.0, 256, 1, 7, 115, 256, 256 },
                    { 44100.0, 256, 2, 20, 315, 1024, 128 }, { 48000.0, 256, 2, 21, 343, 1024, 128 },
                    { 48000.0, 128, 2, 21, 343, 1024, 64 }, { 96000.0, 20, 4, 21, 343, 1024, 16 },
                    { 192000.0, 256, 4, 43, 686, 2048, 64 } })
    {
        LivePitchTracker t;
        t.prepare (c.rate, 70.0, 1100.0, c.hopIn);
        EXPECT_EQ (t.sampleRate, c.rate > 0.0 ? c.rate : 48000.0) << c.rate;
        EXPECT_EQ (t.decimation, c.decimation) << c.rate;
        EXPECT_EQ (t.minLag, c.minLag) << c.rate;
        EXPECT_EQ (t.maxLag, c.maxLag) << c.rate;
        EXPECT_EQ (t.window, c.window) << c.rate;
        EXPECT_EQ ((int) t.ring.size(), c.window) << c.rate;
        EXPECT_EQ ((int) t.normalised.size(), c.maxLag + 2) << c.rate;
        EXPECT_EQ (t.hop, c.hop) << c.rate << " hop " << c.hopIn;
        EXPECT_EQ (t.hopCountdown, c.hop) << c.rate;
    }
}

TEST (LivePitchTracker, FirstAnalysisWaitsForTheHopBoundaryAfterTheRingFills)
{
    struct Case { int hopIn; int firstAtInput; };
    // At 48 kHz the ring holds 1024 decimated samples; a hop of 150 decimated samples first lands on 1050.
    for (auto c : { Case { 256, 2048 }, { 300, 2100 } })
    {
        LivePitchTracker t;
        t.prepare (48000.0, c.hopIn);
        const auto tone = sine (220.0, 0.1);
        int first = -1;
        for (int i = 0; i < (int) tone.size() && first < 0; ++i)
            if (t.push (tone[(size_t) i]))
                first = i + 1;
        EXPECT_EQ (first, c.firstAtInput) << "hop " << c.hopIn;
    }
}

TEST (LivePitchTracker, VoicesOnTheSecondConfidentAnalysis)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        LivePitchTracker t;
        t.prepare (rate, 256);
        const auto a = feed (t, vowel (220.0, 0.2, rate));
        ASSERT_GE (a.size(), 3u) << rate;
        EXPECT_NEAR (centsBetween (a[0].hz, 220.0), 0.0, 10.0) << rate;
        EXPECT_FALSE (a[0].voiced) << rate;
        EXPECT_TRUE (a[1].voiced) << rate;
        EXPECT_NEAR (centsBetween (a.back().hz, 220.0), 0.0, 10.0) << rate;
        EXPECT_NEAR (t.period, rate / t.hz, 1e-9);
    }
}

TEST (LivePitchTracker, HoldsThroughTwoUnconfidentAnalysesAndReleasesOnTheThird)
{
    LivePitchTracker t;
    t.prepare (48000.0, 256);
    feed (t, sawtooth (220.0, 0.2));
    ASSERT_TRUE (t.voiced);
    const auto held = t.hz;

    std::fill (t.ring.begin(), t.ring.end(), 0.0f);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_REALTIME_SAFE (t.analyseFrame());
        EXPECT_EQ (t.voiced, i < 3) << "unconfident analysis " << i;
        EXPECT_EQ (t.hz, i < 3 ? held : 0.0) << "unconfident analysis " << i;
        EXPECT_EQ (t.period, i < 3 ? 48000.0 / held : 0.0) << "unconfident analysis " << i;
    }

    // After release a fresh tone needs two confident analyses again.
    fillWindow (t, 300.0);
    t.analyseFrame();
    EXPECT_FALSE (t.voiced);
    EXPECT_NEAR (t.hz, 300.0, 2.0);
}

TEST (LivePitchTracker, OctaveGuardFoldsAJumpBeforeTheMedian)
{
    LivePitchTracker t;
    t.prepare (48000.0, 256);
    feed (t, sine (220.0, 0.2));
    ASSERT_TRUE (t.voiced);
    ASSERT_NEAR (t.hz, 220.0, 0.5);

    fillWindow (t, 450.0);
    t.analyseFrame();
    const int last = (t.historyIndex + 2) % 3;
    EXPECT_NEAR (t.history[last], 225.0, 0.5);
    EXPECT_NEAR (t.hz, 220.0, 0.5);
    EXPECT_TRUE (t.voiced);

    // Unvoiced, the same measurement is taken as it is.
    LivePitchTracker fresh;
    fresh.prepare (48000.0, 256);
    fillWindow (fresh, 450.0);
    fresh.analyseFrame();
    EXPECT_NEAR (fresh.hz, 450.0, 1.0);
}

TEST (LivePitchTracker, FrequenciesStayWithinSeventyToElevenHundred)
{
    struct Case { const char* name; std::vector<float> signal; double expect; };
    const Case cases[] = { { "1130 Hz", sine (1130.0, 0.3), 1100.0 }, { "1500 Hz", sine (1500.0, 0.3), -1.0 },
                           { "62 Hz", sawtooth (62.0, 0.3), -1.0 }, { "noise", noise (0.3), -1.0 },
                           { "vowel 90 Hz", vowel (90.0, 0.3), -1.0 } };
    for (const auto& c : cases)
    {
        LivePitchTracker t;
        t.prepare (48000.0, 256);
        for (const auto& a : feed (t, c.signal))
        {
            EXPECT_TRUE (a.hz == 0.0 || (a.hz >= 70.0 && a.hz <= 1100.0)) << c.name << " " << a.hz;
        }
        if (c.expect > 0.0)
        {
            EXPECT_EQ (t.hz, c.expect) << c.name;
        }
    }
}

TEST (LivePitchTracker, SilenceAndNoiseStayUnvoiced)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& signal : { silence (0.3, rate), noise (0.3, rate, 0.3f, 5) })
        {
            LivePitchTracker t;
            t.prepare (rate, 256);
            for (const auto& a : feed (t, signal))
            {
                EXPECT_FALSE (a.voiced) << rate;
            }
            EXPECT_EQ (t.hz, 0.0) << rate;
        }
}

TEST (LivePitchTracker, ClearStartsOverWithoutResizing)
{
    LivePitchTracker t;
    t.prepare (48000.0, 256);
    feed (t, sine (220.0, 0.2));
    const auto* data = t.ring.data();
    EXPECT_REALTIME_SAFE (t.clear());
    EXPECT_EQ (t.ring.data(), data);
    EXPECT_EQ (t.fillCount, 0);
    EXPECT_EQ (t.hopCountdown, t.hop);
    EXPECT_FALSE (t.voiced);
    EXPECT_EQ (t.hz, 0.0);
    const auto a = feed (t, sine (330.0, 0.1));
    ASSERT_FALSE (a.empty());
    EXPECT_FALSE (a[0].voiced);
    EXPECT_NEAR (a[0].hz, 330.0, 1.5);
}
} // namespace

namespace
{
/** The normalised difference of the tracker's window as the definition reads, in double precision. */
std::vector<double> referenceNormalised (const LivePitchTracker& t)
{
    std::vector<double> f ((size_t) t.window);
    for (int i = 0; i < t.window; ++i)
        f[(size_t) i] = t.ring[(size_t) ((t.writePos + i) % t.window)];
    const int k = t.window - 1 - t.maxLag;
    std::vector<double> d ((size_t) t.maxLag + 1, 1.0);
    double total = 0.0;
    for (int tau = 1; tau <= t.maxLag; ++tau)
    {
        double sum = 0.0;
        for (int i = 0; i < k; ++i)
            sum += (f[(size_t) i] - f[(size_t) (i + tau)]) * (f[(size_t) i] - f[(size_t) (i + tau)]);
        total += sum;
        d[(size_t) tau] = total > 1e-18 ? tau * sum / total : 1.0;
    }
    return d;
}

std::vector<float> voiceWithBreath (double rate)
{
    auto x = sungLine ({ 57, 64, 69 }, 0.15, 2, 0.0, rate);
    const auto hiss = noise ((double) x.size() / rate, rate, 0.05f, 3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += hiss[i];
    return x;
}
} // namespace

// Each analysis reuses the sums of the window's older part from the analysis a hop before: that
// must give what the window itself gives, whatever came before it, for every lag the analysis works out.
TEST (LivePitchTracker, AnalysesAHopApartAgreeWithTheWindowAnalysedAfresh)
{
    struct Case { double rate; int hop; bool lagsAsRead; };
    for (auto c : { Case { 48000.0, 256, false }, { 48000.0, 128, false }, { 44100.0, 300, false }, { 96000.0, 20, false },
                    Case { 48000.0, 256, true }, { 44100.0, 300, true }, { 96000.0, 20, true } })
    {
        LivePitchTracker::lagsAsRead = c.lagsAsRead;
        LivePitchTracker running;
        running.prepare (c.rate, c.hop);
        int analyses = 0, mismatches = 0;
        double worst = 0.0;
        for (auto s : voiceWithBreath (c.rate))
        {
            if (! running.push (s) || running.rms < 0.00001f)
                continue;
            ++analyses;
            LivePitchTracker fresh;
            fresh.prepare (c.rate, c.hop);
            fresh.ring = running.ring;
            fresh.writePos = running.writePos;
            fresh.fillCount = running.fillCount;
            fresh.analyseFrame();
            // How far each went past the lags its search read depends on what it analysed before.
            const auto lags = (size_t) std::min (fresh.normalisedLags, running.normalisedLags) + 1;
            if (fresh.confidence != running.confidence || fresh.rms != running.rms
                || ! std::equal (fresh.normalised.begin(), fresh.normalised.begin() + (long) lags, running.normalised.begin()))
                ++mismatches;
            if (! c.lagsAsRead && (running.normalisedLags != running.maxLag || fresh.normalisedLags != fresh.maxLag))
                ++mismatches;

            const auto reference = referenceNormalised (running);
            for (int tau = 1; tau <= running.normalisedLags; ++tau)
                worst = std::max (worst, std::abs (reference[(size_t) tau] - running.normalised[(size_t) tau]));
        }
        EXPECT_GT (analyses, 20) << c.rate << " hop " << c.hop;
        EXPECT_EQ (mismatches, 0) << c.rate << " hop " << c.hop << " as read " << c.lagsAsRead;
        EXPECT_LT (worst, 1e-4) << c.rate << " hop " << c.hop;
    }
    LivePitchTracker::lagsAsRead = true;
}

namespace
{
/** A vowel-like tone whose pitch glides exponentially from one frequency to another. */
std::vector<float> glide (double fromHz, double toHz, double seconds, double rate)
{
    std::vector<float> out ((size_t) (seconds * rate));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        phase += fromHz * std::pow (toHz / fromHz, (double) i / (double) out.size()) / rate;
        const auto w = 2.0 * 3.14159265358979 * phase;
        out[i] = (float) (0.3 * std::sin (w) + 0.15 * std::sin (2.0 * w) + 0.08 * std::sin (3.0 * w));
    }
    return out;
}
} // namespace

// An analysis works out the lags only as far as its search reads them (the search looking at several
// at a time), keeping the older blocks' sums for as many lags as they hold: every output must be the
// bits of the analysis that works out every lag and then searches them one by one, through pitches
// that fall (older blocks asked for more lags than they hold), noise (every lag), silence (nothing
// kept) and clicks about as loud as the silence floor.
TEST (LivePitchTracker, LagsWorkedOutAsTheSearchReadsThemGiveEveryLagsBits)
{
    struct Case { double rate; int hop; int width; };
    for (auto c : { Case { 48000.0, 256, 16 }, { 48000.0, 256, 8 }, { 48000.0, 256, 1 }, { 44100.0, 256, 16 },
                    { 48000.0, 150, 16 }, { 96000.0, 20, 8 }, { 8000.0, 100, 16 } })
    {
        std::vector<float> x;
        const auto append = [&x] (const std::vector<float>& v) { x.insert (x.end(), v.begin(), v.end()); };
        append (voiceWithBreath (c.rate));
        append (glide (900.0, 72.0, 1.5, c.rate));
        append (glide (72.0, 1000.0, 0.7, c.rate));
        append (noise (0.3, c.rate, 0.2f));
        append (silence (0.2, c.rate));
        append (glide (300.0, 90.0, 0.6, c.rate));
        for (size_t i = x.size() - (size_t) (0.3 * c.rate); i < x.size(); ++i)
            x[i] = i % 2300 == 0 ? 6.6e-4f : 0.0f;

        LivePitchTracker asRead, every;
        asRead.prepare (c.rate, c.hop);
        every.prepare (c.rate, c.hop);
        int analyses = 0, mismatches = 0, partial = 0;
        for (auto s : x)
        {
            LivePitchTracker::sumsAtWidth = c.width;
            LivePitchTracker::lagsAsRead = true;
            const auto analysed = asRead.push (s);
            LivePitchTracker::lagsAsRead = false;
            every.push (s);
            if (! analysed)
                continue;
            ++analyses;
            partial += asRead.normalisedLags > 0 && asRead.normalisedLags < asRead.maxLag;
            const auto lags = (size_t) asRead.normalisedLags + 1;
            mismatches += std::memcmp (&asRead.hz, &every.hz, sizeof (double)) != 0
                       || std::memcmp (&asRead.period, &every.period, sizeof (double)) != 0
                       || std::memcmp (&asRead.confidence, &every.confidence, sizeof (float)) != 0
                       || std::memcmp (&asRead.rms, &every.rms, sizeof (float)) != 0 || asRead.voiced != every.voiced
                       || asRead.normalisedLags > every.normalisedLags
                       || std::memcmp (asRead.normalised.data(), every.normalised.data(), lags * sizeof (float)) != 0;
        }
        LivePitchTracker::sumsAtWidth = 16;
        LivePitchTracker::lagsAsRead = true;
        EXPECT_GT (analyses, 50) << c.rate << " hop " << c.hop;
        EXPECT_GT (partial, analyses / 4) << c.rate << " hop " << c.hop;
        EXPECT_EQ (mismatches, 0) << c.rate << " hop " << c.hop << " width " << c.width;
    }
}

// An analysis keeps the sums of squares of its frame's older hops from the analysis a hop before: its rms
// must be the bits of the whole frame's squares summed afresh, through steps of 100 dB up and down, non-finite
// samples entering and leaving the frame, and a clear.
TEST (LivePitchTracker, SquaresKeptFromTheHopBeforeGiveTheFramesOwnRms)
{
    struct Case { double rate; int hop; int width; };
    for (auto c : { Case { 48000.0, 256, 16 }, { 48000.0, 256, 8 }, { 96000.0, 256, 16 }, { 44100.0, 64, 8 } })
    {
        auto x = voiceWithBreath (c.rate);
        const auto n = x.size();
        for (size_t i = n / 4; i < n / 2; ++i)
            x[i] *= (i / 3000) % 2 == 0 ? 1.0e-5f : 3.0f;
        for (size_t i = n * 3 / 5; i < n * 3 / 5 + 30; i += 7)
            x[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

        LivePitchTracker::sumsAtWidth = c.width;
        LivePitchTracker kept, afresh;
        kept.prepare (c.rate, c.hop);
        afresh.prepare (c.rate, c.hop);
        int analyses = 0, mismatches = 0;
        for (size_t i = 0; i < n; ++i)
        {
            if (i == n * 4 / 5)
            {
                kept.clear();
                afresh.clear();
            }
            LivePitchTracker::squaresByHop = true;
            const auto analysed = kept.push (x[i]);
            LivePitchTracker::squaresByHop = false;
            afresh.push (x[i]);
            if (! analysed)
                continue;
            ++analyses;
            mismatches += std::memcmp (&kept.rms, &afresh.rms, sizeof (float)) != 0
                       || std::memcmp (&kept.hz, &afresh.hz, sizeof (double)) != 0 || kept.voiced != afresh.voiced;
        }
        LivePitchTracker::squaresByHop = true;
        LivePitchTracker::sumsAtWidth = 16;
        EXPECT_GT (analyses, 50) << c.rate << " hop " << c.hop;
        EXPECT_EQ (mismatches, 0) << c.rate << " hop " << c.hop << " width " << c.width;
    }
}

TEST (LivePitchTracker, ARunPushedAtOnceAnalysesAsSampleBySample)
{
    // Each decimation, and runs that end inside a decimation step, on a hop boundary and past several,
    // halving on every register width; the outputs and the ring's counters must be the same after every run.
    struct Case { double rate; int hop; int run; int width; };
    for (auto c : { Case { 44100.0, 256, 64, 16 }, { 48000.0, 256, 7, 16 }, { 48000.0, 128, 300, 16 }, { 96000.0, 20, 3, 16 },
                    { 44100.0, 256, 64, 8 }, { 48000.0, 128, 300, 8 }, { 48000.0, 256, 64, 1 } })
    {
        LivePitchTracker::sumsAtWidth = c.width;
        LivePitchTracker single, runs;
        single.prepare (c.rate, c.hop);
        runs.prepare (c.rate, c.hop);
        auto x = voiceWithBreath (c.rate);
        for (size_t i = 0; i + 4 < x.size(); i += 404)   // a mean of negative zeros keeps no sign
            x[i] = x[i + 1] = x[i + 2] = x[i + 3] = -0.0f;
        int mismatches = 0, analyses = 0;
        for (size_t at = 0; at < x.size(); at += (size_t) c.run)
        {
            const auto n = std::min ((size_t) c.run, x.size() - at);
            for (size_t i = 0; i < n; ++i)
                analyses += single.push (x[at + i]) ? 1 : 0;
            runs.push (x.data() + at, (int) n);
            mismatches += single.hz != runs.hz || single.confidence != runs.confidence || single.voiced != runs.voiced
                       || single.rms != runs.rms || single.writePos != runs.writePos || single.hopCountdown != runs.hopCountdown
                       || single.decimationSum != runs.decimationSum || single.decimationPhase != runs.decimationPhase
                       || single.fillCount != runs.fillCount || single.fedSinceAnalysis != runs.fedSinceAnalysis
                       || std::memcmp (single.ring.data(), runs.ring.data(), runs.ring.size() * sizeof (float)) != 0;
        }
        LivePitchTracker::sumsAtWidth = 16;
        EXPECT_GT (analyses, 20) << c.rate << " run " << c.run;
        EXPECT_EQ (mismatches, 0) << c.rate << " run " << c.run << " width " << c.width;
    }
}

// The difference sums and the normalisation run on whatever registers the machine has; each width
// must give the plain loop's bits, for lag counts that leave partial registers and odd row counts,
// and for frames holding denormals (with and without flushing) or non-finite samples, or only clicks
// about as loud as the silence floor.
TEST (LivePitchTracker, EveryRegisterWidthGivesThePlainLoopsBits)
{
    enum Signal { voice, denormalStretches, nonFinite, clicksInSilence };
    struct Case { double rate; int hop; Signal signal; bool flush; };
    const Case cases[] = { { 48000.0, 256, voice, false }, { 44100.0, 256, voice, false }, { 48000.0, 150, voice, false },
                           { 8000.0, 100, voice, false }, { 32000.0, 256, denormalStretches, false },
                           { 48000.0, 256, denormalStretches, true }, { 48000.0, 150, nonFinite, false },
                           { 48000.0, 256, clicksInSilence, false }, { 44100.0, 100, clicksInSilence, false } };
    for (const auto& c : cases)
    {
        auto x = voiceWithBreath (c.rate);
        if (c.signal == denormalStretches)
            for (size_t i = 0; i < x.size(); ++i)
                if ((i / 200) % 2 == 1)
                    x[i] *= 1.0e-38f;
        if (c.signal == nonFinite)
            for (size_t i = x.size() / 2; i < x.size() / 2 + 40; i += 9)
                x[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        if (c.signal == clicksInSilence)
        {
            // Alone in a window, the middle click's rms is just above the floor and the others' either side.
            const float clicks[] = { 5.2e-4f, 6.6e-4f, 9.0e-4f };
            for (size_t i = 0; i < x.size(); ++i)
                if ((i / 12000) % 2 == 1)
                    x[i] = i % 2300 == 0 ? clicks[(i / 2300) % 3] : 0.0f;
        }

        const int widths[] = { 16, 8, 1 };
        LivePitchTracker trackers[3];
        for (auto& t : trackers)
            t.prepare (c.rate, c.hop);
        const auto mxcsr = _mm_getcsr();
        if (c.flush)
            _mm_setcsr (mxcsr | 0x8040);   // flush to zero, denormals are zero
        int analyses = 0, mismatches = 0;
        for (auto s : x)
        {
            bool analysed = false;
            for (int w = 0; w < 3; ++w)
            {
                LivePitchTracker::sumsAtWidth = widths[w];
                analysed = trackers[w].push (s);
            }
            if (! analysed)
                continue;
            ++analyses;
            const auto& plain = trackers[2];
            for (int w = 0; w < 2; ++w)
            {
                const auto& t = trackers[w];
                mismatches += std::memcmp (t.normalised.data(), plain.normalised.data(), plain.normalised.size() * sizeof (float)) != 0
                           || std::memcmp (&t.hz, &plain.hz, sizeof (double)) != 0
                           || std::memcmp (&t.confidence, &plain.confidence, sizeof (float)) != 0
                           || std::memcmp (&t.rms, &plain.rms, sizeof (float)) != 0;
            }
        }
        _mm_setcsr (mxcsr);
        LivePitchTracker::sumsAtWidth = 16;
        EXPECT_GT (analyses, 20) << c.rate << " hop " << c.hop;
        EXPECT_EQ (mismatches, 0) << c.rate << " hop " << c.hop << " signal " << (int) c.signal;
    }
}
