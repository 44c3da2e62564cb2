/*
 * Checks a multichannel ring delay with ramps whose values tell their own position, so that an
 * expected output sample can be computed from its index. The delay works in place: process
 * overwrites the buffers it is given and carries the past from one call to the next, so results
 * depend on the order of calls after prepare. The silence test runs two delays side by side, one
 * using processSilence and one fed explicit zeros, and compares their output sample by sample.
 */
#include "rack/LatencyDelay.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <numeric>
#include <vector>

using brannoc::rack::LatencyDelay;

namespace
{
/** Pushes 0, 1, 2, ... through both channels in chunks and returns the left output. */
std::vector<float> ramped (LatencyDelay& d, int total, int chunk, int delay)
{
    std::vector<float> l ((size_t) total), r ((size_t) total);
    // The ramp starts at 1, so a 0 in the output stands for the silence before the first sample
    // and not for input.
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
    // Delays shorter than a chunk read some of it back; a short ring wraps inside the older part too.
    struct Case { int delay; int chunk; int maximum = 16384; };
    for (auto c : { Case { 0, 32 }, Case { 1, 7 }, Case { 512, 32 }, Case { 16384, 32 }, Case { 20000, 32 },
                    Case { 5, 32 }, Case { 31, 32 }, Case { 5, 32, 100 }, Case { 13, 45, 60 } })
    {
        LatencyDelay d;
        d.prepare (2, c.maximum);
        const auto out = ramped (d, 40000, c.chunk, c.delay);
        // A delay above the ring's capacity is held to it: 20000 on a ring of 16384 is expected as
        // 16384.
        const int expected = std::min (c.delay, c.maximum);
        // The stride of 97 is 3 * 32 + 1, so successive checks move one place on within the
        // 32-sample chunk; other chunk sizes are checked at each sample. With delay 5, out[4] is
        // 0, out[5] is 1 and out[6] is 2.
        for (int i = 0; i < 40000; i += c.chunk == 32 ? 97 : 1)
            ASSERT_EQ (out[(size_t) i], i < expected ? 0.0f : (float) (i - expected + 1))
                << "delay " << c.delay << " chunk " << c.chunk << " ring " << c.maximum << " at " << i;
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
    // Even at delay 0 the samples have to be recorded, or b would have no history to play after
    // the swap.
    ramped (a, 10, 10, 0);
    EXPECT_REALTIME_SAFE (a.swap (b));
    // b now holds a's history 1..10 and continues from it.
    float l[4] = {}, r[4] = {};
    float* ch[2] = { l, r };
    b.process (ch, 2, 4, 10);
    EXPECT_EQ (l[0], 1.0f);
    EXPECT_EQ (l[3], 4.0f);
}

// Silence handed over as silence gives what the ring holds, sample for sample, until all it holds is
// silence; sound after it, and silence again, start from the very same ring.
TEST (LatencyDelay, SilenceGivesWhatTheSameZerosThroughTheRingGive)
{
    struct Case { int maximum; int delay; int chunk; };
    for (auto c : { Case { 100, 40, 32 }, Case { 100, 5, 7 }, Case { 16384, 96, 32 }, Case { 64, 64, 100 } })
    {
        LatencyDelay quiet, plain;
        quiet.prepare (2, c.maximum);
        plain.prepare (2, c.maximum);
        long at = 0;
        int skipped = 0;
        auto play = [&] (int samples, bool sound)
        {
            for (int done = 0; done < samples; done += c.chunk)
            {
                const auto n = std::min (c.chunk, samples - done);
                std::vector<float> ql ((size_t) n), qr ((size_t) n), pl ((size_t) n), pr ((size_t) n);
                // The values run from 1 to 1000 and never reach 0, so a zero in the output cannot
                // be taken for sound.
                for (int i = 0; i < n && sound; ++i, ++at)
                    ql[(size_t) i] = qr[(size_t) i] = pl[(size_t) i] = pr[(size_t) i] = 1.0f + (float) (at % 1000);
                float* q[2] = { ql.data(), qr.data() };
                float* p[2] = { pl.data(), pr.data() };
                auto gaveSilence = false;
                if (sound)
                    quiet.process (q, 2, n, c.delay);
                else
                    gaveSilence = quiet.processSilence (q, 2, n, c.delay);
                plain.process (p, 2, n, c.delay);
                if (gaveSilence)
                {
                    ++skipped;
                    ASSERT_TRUE (std::all_of (pl.begin(), pl.end(), [] (float v) { return v == 0.0f; }));
                }
                ASSERT_EQ (ql, pl) << "ring " << c.maximum << " delay " << c.delay << (sound ? " sound" : " silence");
                ASSERT_EQ (qr, pr) << "ring " << c.maximum << " delay " << c.delay << (sound ? " sound" : " silence");
            }
        };
        // The order walks the ring through its states. For a ring of 100 and delay 40: 300 silent
        // samples on an empty ring, 53 of sound, 300 to drain it, 41 of sound, then 21 of silence,
        // too few to drain it, before sound returns. After clear the same has to hold from an
        // empty ring again.
        play (3 * c.maximum, false);
        play (c.maximum / 2 + 3, true);
        play (3 * c.maximum, false);
        play (c.delay + 1, true);
        play (c.delay / 2 + 1, false);
        play (c.maximum, true);
        quiet.clear();
        plain.clear();
        play (c.maximum / 3, false);
        play (c.maximum, true);
        play (c.chunk, false);
        EXPECT_GT (skipped, 0) << "ring " << c.maximum << ": a silent ring is never left to itself";
    }

    // A ring given silence on fewer channels than it holds keeps the others as they were.
    LatencyDelay quiet, plain;
    quiet.prepare (2, 50);
    plain.prepare (2, 50);
    for (auto* d : { &quiet, &plain })
    {
        std::vector<float> l (20, 1.0f), r (20, 2.0f);
        float* ch[2] = { l.data(), r.data() };
        d->process (ch, 2, 20, 10);
    }
    // Twenty rounds of 10 samples go four times round the 50-sample ring on the first channel
    // alone, long enough for a skipped or wrongly cleared second channel to show in the
    // two-channel call below.
    for (int k = 0; k < 20; ++k)
    {
        std::vector<float> ql (10, 0.0f), pl (10, 0.0f);
        float* q[1] = { ql.data() };
        float* p[1] = { pl.data() };
        quiet.processSilence (q, 1, 10, 10);
        plain.process (p, 1, 10, 10);
    }
    std::vector<float> ql (10, 0.0f), qr (10, 0.0f), pl (10, 0.0f), pr (10, 0.0f);
    float* q[2] = { ql.data(), qr.data() };
    float* p[2] = { pl.data(), pr.data() };
    quiet.processSilence (q, 2, 10, 10);
    plain.process (p, 2, 10, 10);
    EXPECT_EQ (qr, pr);
    EXPECT_EQ (ql, pl);
}
