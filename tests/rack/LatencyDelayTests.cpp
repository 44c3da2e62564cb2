#include "rack/LatencyDelay.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

using brannoc::rack::LatencyDelay;

namespace
{
/** Pushes 0, 1, 2, ... through both channels in chunks and returns the left output. */
std::vector<float> ramped (LatencyDelay& d, int total, int chunk, int delay)
{
    std::vector<float> l ((size_t) total), r ((size_t) total);
    std::iota (l.begin(), l.end(), 1.0f);
    std::iota (r.begin(), r.end(), 1.0f);
    for (int i = 0; i < total; i += chunk)
    {
        float* ch[2] = { l.data() + i, r.data() + i };
        d.process (ch, 2, std::min (chunk, total - i), delay);
    }
    return l;
}
} // namespace

TEST (LatencyDelay, DelaysEveryChannelByTheAskedSamplesAcrossChunks)
{
    struct Case { int delay; int chunk; };
    for (auto c : { Case { 0, 32 }, Case { 1, 7 }, Case { 512, 32 }, Case { 16384, 32 }, Case { 20000, 32 } })
    {
        LatencyDelay d;
        d.prepare (2, 16384);
        const auto out = ramped (d, 40000, c.chunk, c.delay);
        const int expected = std::min (c.delay, 16384);
        for (int i = 0; i < 40000; i += 97)
            ASSERT_EQ (out[(size_t) i], i < expected ? 0.0f : (float) (i - expected + 1)) << "delay " << c.delay << " at " << i;
    }
}

TEST (LatencyDelay, ClearRewindsAndSilencesThePast)
{
    LatencyDelay d;
    d.prepare (2, 100);
    ramped (d, 500, 32, 50);
    d.clear();
    const auto out = ramped (d, 100, 32, 50);
    EXPECT_EQ (out[49], 0.0f);
    EXPECT_EQ (out[50], 1.0f);
}

TEST (LatencyDelay, SwapExchangesContentsWithoutAllocating)
{
    LatencyDelay a, b;
    a.prepare (2, 64);
    b.prepare (2, 64);
    ramped (a, 10, 10, 0);
    EXPECT_REALTIME_SAFE (a.swap (b));
    // b now holds a's history 1..10 and continues from it.
    float l[4] = {}, r[4] = {};
    float* ch[2] = { l, r };
    b.process (ch, 2, 4, 10);
    EXPECT_EQ (l[0], 1.0f);
    EXPECT_EQ (l[3], 4.0f);
}
