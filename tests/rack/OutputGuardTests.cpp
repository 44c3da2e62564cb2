/*
 * Feeds known signals through an output guard that hides gain changes, bad samples and sudden
 * switches of content, and checks the resulting curves at chosen samples. The caller reports
 * non-finite input through the last argument of process; the guard then plays a continuation of
 * its recent output and fades the next good chunk in. That continuation needs history, so the
 * tests first run a good signal through the same guard. Fades last 192 samples, which is 4 ms at
 * 48 kHz: linear after a bad chunk, a raised cosine after the gain target returns to 1.
 */
#include "rack/LatencyDelay.h"
#include "rack/OutputGuard.h"
#include "support/RtGuard.h"

#include <cmath>
#include <limits>
#include <gtest/gtest.h>
#include <vector>

using brannoc::rack::OutputGuard;

namespace
{
/** Runs a mono signal through the guard in chunks of 32; the caller decides what each chunk holds. */
struct Guarded
{
    OutputGuard guard;
    Guarded() { guard.prepare (48000.0); }

    // Chunk number nanChunk is reported as not all finite; the default of -1 matches no chunk. The
    // signal is taken by value, so the caller's copy keeps the input for comparison.
    std::vector<float> run (std::vector<float> x, int nanChunk = -1)
    {
        for (size_t start = 0; start < x.size(); start += 32)
        {
            const auto n = (int) std::min<size_t> (32, x.size() - start);
            float* ch[] = { x.data() + start };
            guard.process (ch, 1, n, (int) (start / 32) != nanChunk);
        }
        return x;
    }
};

// The offset carries the phase on between runs: sine (320, 320) begins where sine (320) ended.
std::vector<float> sine (size_t n, size_t offset = 0)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * (float) std::sin ((double) (i + offset) * 0.02);
    return x;
}

constexpr double rate = 48000.0;

float sineAt (int i, float hz, float phase = 0.0f)
{
    return 0.5f * std::sin (6.2831853f * hz * (float) i / (float) rate + phase);
}

/** Guards `chunks` chunks of 32 samples of the signal f(i) on both channels and returns the left output. */
template <typename F>
std::vector<float> guarded (OutputGuard& g, int start, int chunks, F&& f, bool allFinite = true)
{
    std::vector<float> out;
    for (int k = 0; k < chunks; ++k)
    {
        float l[32], r[32];
        for (int i = 0; i < 32; ++i)
            l[i] = r[i] = f (start + k * 32 + i);
        float* ch[2] = { l, r };
        g.process (ch, 2, 32, allFinite);
        out.insert (out.end(), l, l + 32);
    }
    return out;
}
} // namespace

TEST (OutputGuard, GainTargetZeroSilencesWithinFourMsAndComesBackOnARaisedCosine)
{
    Guarded g;
    g.run (sine (256));
    g.guard.setTarget (0.0f);
    const auto down = g.run (std::vector<float> (256, 1.0f));
    // The input is all ones, so the output is the gain itself: about half after 96 of 192 samples,
    // and exactly 0 at index 191, the last of the fade.
    EXPECT_NEAR (down[96], 0.5f, 0.02f);
    EXPECT_EQ (down[191], 0.0f);
    EXPECT_EQ (down[255], 0.0f);
    EXPECT_TRUE (g.guard.isSilent());

    g.guard.setTarget (1.0f);
    const auto up = g.run (std::vector<float> (256, 1.0f));
    EXPECT_NEAR (up[0], 0.0f, 0.001f);
    // Index 47 is the 48th of 192 samples, a quarter of the way: 0.5 - 0.5 * cos (pi / 4) is about
    // 0.146, where a linear fade would give 0.25.
    EXPECT_NEAR (up[47], 0.5f - 0.5f * std::cos (3.14159265f * 0.25f), 0.01f);
    EXPECT_EQ (up[200], 1.0f);
}

TEST (OutputGuard, ANonFiniteChunkContinuesTheWaveformOutAndTheNextFadeIn)
{
    Guarded g;
    g.run (sine (320));
    auto x = sine (320, 320);
    const auto continued = x[0];
    x[5] = NAN;
    const auto y = g.run (x, 0);
    EXPECT_NEAR (y[0], continued, 0.02f) << "no step at the chunk start";
    for (float v : y)
        ASSERT_TRUE (std::isfinite (v));
    // The continuation is bounded by a falling envelope: at index 31 the limit is 0.5 * (1 - 31 /
    // 192) + 0.01, about 0.429.
    EXPECT_LT (std::abs (y[31]), 0.5f * (1.0f - 31.0f / 192.0f) + 0.01f);
    // The fade-in begins with the second chunk, at index 32. Its 96th sample has gain 96 / 192,
    // and index 32 + 250 lies past the fade, so it must equal the input exactly.
    EXPECT_NEAR (y[32 + 95], x[32 + 95] * 96.0f / 192.0f, 0.01f) << "linear fade-in";
    EXPECT_EQ (y[32 + 250], x[32 + 250]);
}

TEST (OutputGuard, ContinuationCrossfadesFromTheOldWaveformWithoutAStep)
{
    Guarded g;
    const auto before = g.run (sine (320));
    g.guard.startContinuation();
    const auto y = g.run (std::vector<float> (320, 0.0f));
    const auto slope = before[319] - before[318];
    EXPECT_NEAR (y[0], before[319] + slope, 0.01f);
    // The sine itself moves at most 0.5 * 0.02 = 0.01 per sample, so a limit of 0.02 leaves room
    // for the crossfade but catches a jump to the new signal.
    for (size_t i = 1; i < 192; ++i)
        ASSERT_LT (std::abs (y[i] - y[i - 1]), 0.02f) << i;
    EXPECT_EQ (y[200], 0.0f);
}

TEST (OutputGuard, IsRealtimeSafe)
{
    OutputGuard guard;
    guard.prepare (48000.0);
    float a[32] {}, b[32] {};
    float* ch[] = { a, b };
    EXPECT_REALTIME_SAFE (guard.process (ch, 2, 32, true); guard.setTarget (0.0f); guard.process (ch, 2, 32, false));
}

TEST (LatencyDelay, DelaysEachChannelByTheAskedSamplesUpToItsCapacity)
{
    brannoc::rack::LatencyDelay d;
    d.prepare (2, 100);
    struct Case { int asked; int delay; };
    // The ring is reused, so each case clears it first. Requests are held to 0..100: 500 acts as
    // 100 and -4 as 0. With delay 7, l[250] is 251 - 7 = 244.
    for (auto c : { Case { 0, 0 }, { 7, 7 }, { 100, 100 }, { 500, 100 }, { -4, 0 } })
    {
        d.clear();
        std::vector<float> l (300), r (300);
        for (int i = 0; i < 300; ++i)
            l[(size_t) i] = r[(size_t) i] = (float) (i + 1);
        float* ch[] = { l.data(), r.data() };
        EXPECT_REALTIME_SAFE (d.process (ch, 2, 300, c.asked));
        EXPECT_EQ (l[250], (float) (251 - c.delay)) << c.asked;
        EXPECT_EQ (r[(size_t) c.delay], 1.0f) << c.asked;
    }
}

TEST (OutputGuard, ANonFiniteChunkReachesSilenceByItsEndHoweverShortAndTheFadeInLandsExactly)
{
    OutputGuard g;
    g.prepare (rate);
    guarded (g, 0, 10, [] (int i) { return sineAt (i, 100.0f); });

    // The chunk's content is replaced by a continuation of the last good samples that reaches silence by
    // the chunk's end, since the next chunk fades in from silence.
    for (int length : { 32, 7, 1 })
    {
        // A new guard for each length gives each case the same 320 samples of history.
        OutputGuard h;
        h.prepare (rate);
        guarded (h, 0, 10, [] (int i) { return sineAt (i, 100.0f); });
        float l[32], r[32];
        std::fill (l, l + 32, std::numeric_limits<float>::quiet_NaN());
        std::fill (r, r + 32, std::numeric_limits<float>::infinity());
        float* ch[2] = { l, r };
        h.process (ch, 2, length, false);
        float previous = sineAt (319, 100.0f);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]));
            // The allowed step grows as the chunk shrinks, since the whole drop must fit inside
            // it: about 0.026 for 32 samples, but 0.51 for a single one.
            EXPECT_LE (std::abs (l[i] - previous), 0.5f / (float) length + 0.01f) << length << " at " << i;
            previous = l[i];
        }
        EXPECT_EQ (l[length - 1], 0.0f) << length;
        EXPECT_EQ (r[length - 1], 0.0f) << length;
    }

    std::vector<float> out;
    // Seven bad chunks in a row: the first runs out to silence at index 31, and the later ones
    // must stay there without starting another continuation.
    for (int k = 0; k < 7; ++k)
    {
        auto part = guarded (g, 320 + 32 * k, 1, [] (int) { return std::numeric_limits<float>::quiet_NaN(); }, false);
        out.insert (out.end(), part.begin(), part.end());
    }
    EXPECT_LT (std::abs (out[0] - sineAt (320, 100.0f)), 0.02f);
    for (size_t i = 31; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f);

    // Then the good output comes back linearly over 192 samples.
    auto back = guarded (g, 0, 8, [] (int) { return 0.5f; });
    EXPECT_NEAR (back[0], 0.5f / 192.0f, 1e-6f);
    EXPECT_NEAR (back[95], 0.5f * 96.0f / 192.0f, 1e-5f);
    EXPECT_EQ (back[191], 0.5f);
    EXPECT_FALSE (g.isFadingIn());
}

TEST (OutputGuard, OneSampleChunkTakesItsSlopeFromThePreviousChunk)
{
    OutputGuard g;
    g.prepare (rate);
    guarded (g, 0, 1, [] (int i) { return 0.01f * (float) i; });   // last sample 0.31
    float l = 0.5f, r = 0.5f;
    float* ch[2] = { &l, &r };
    g.process (ch, 2, 1, true);
    // A continuation now starts from 0.5 with slope 0.5 - 0.31, so its first value runs on past 0.5.
    g.startContinuation();
    float l2[32] {}, r2[32] {};
    float* ch2[2] = { l2, r2 };
    g.process (ch2, 2, 32, true);
    EXPECT_GT (l2[0], 0.5f);
}

TEST (OutputGuard, MonoOutputContinuesOnlyItsOneChannel)
{
    OutputGuard g;
    g.prepare (rate);
    float l[32], r[32];
    std::fill (l, l + 32, 0.4f);
    std::fill (r, r + 32, -0.4f);
    float* ch[2] = { l, r };
    g.process (ch, 2, 32, true);
    g.startContinuation();
    float m[32] {};
    float* mono[1] = { m };
    // The pointer array now has one entry, so history held for a second channel must not lead to a
    // write there. The first value stays near the left channel's 0.4.
    EXPECT_REALTIME_SAFE (g.process (mono, 1, 32, true));
    EXPECT_NEAR (m[0], 0.4f, 0.01f);
}
