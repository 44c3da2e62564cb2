#include "rack/LatencyDelay.h"
#include "rack/OutputGuard.h"
#include "support/RtGuard.h"

#include <cmath>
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

std::vector<float> sine (size_t n, size_t offset = 0)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * (float) std::sin ((double) (i + offset) * 0.02);
    return x;
}
} // namespace

TEST (OutputGuard, GainTargetZeroSilencesWithinFourMsAndComesBackOnARaisedCosine)
{
    Guarded g;
    g.run (sine (256));
    g.guard.setTarget (0.0f);
    const auto down = g.run (std::vector<float> (256, 1.0f));
    EXPECT_NEAR (down[96], 0.5f, 0.02f);
    EXPECT_EQ (down[191], 0.0f);
    EXPECT_EQ (down[255], 0.0f);
    EXPECT_TRUE (g.guard.isSilent());

    g.guard.setTarget (1.0f);
    const auto up = g.run (std::vector<float> (256, 1.0f));
    EXPECT_NEAR (up[0], 0.0f, 0.001f);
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
    EXPECT_LT (std::abs (y[31]), 0.5f * (1.0f - 31.0f / 192.0f) + 0.01f);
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
