#include "Limiter.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

TEST (Limiter, FullScaleSquareNeverPassesTheCeiling)
{
    for (int lookahead : { 0, 72 })
    {
        jv::Limiter limiter;
        limiter.prepare (48000.0, 72);
        limiter.setLookahead (lookahead);
        float peak = 0.0f;
        EXPECT_REALTIME_SAFE (
            for (int i = 0; i < 48000; ++i)
            {
                float l = (i / 100) % 2 == 0 ? 1.0f : -1.0f, r = -l;
                limiter.processSample (l, r);
                peak = std::max ({ peak, std::abs (l), std::abs (r) });
            });
        EXPECT_LE (peak, jv::Limiter::ceiling) << lookahead;
        EXPECT_GT (peak, 0.85f) << lookahead;
    }
}

TEST (Limiter, ReductionStartsALookaheadBeforeThePeakReachesTheOutput)
{
    // A steady 0.5 that steps to full scale at input sample 1000.
    struct Case { int lookahead; int firstReduced; };
    // With lookahead the peak reaches the output at 1072, 72 samples after the gain started to fall.
    for (auto c : { Case { 72, 1000 }, { 0, 1000 } })
    {
        jv::Limiter limiter;
        limiter.prepare (48000.0, 72);
        limiter.setLookahead (c.lookahead);
        int first = -1;
        for (int i = 0; i < 2000; ++i)
        {
            const auto in = i >= 1000 ? 1.0f : 0.5f;
            const auto delayedIn = i - c.lookahead >= 1000 ? 1.0f : 0.5f;
            float l = in, r = in;
            limiter.processSample (l, r);
            if (first < 0 && i >= c.lookahead && l < delayedIn * 0.999f)
                first = i;
        }
        EXPECT_EQ (first, c.firstReduced) << c.lookahead;
    }
}

TEST (Limiter, NonFiniteOrHugeSamplesLeaveAsFiniteWithinTheCeiling)
{
    jv::Limiter limiter;
    limiter.prepare (48000.0, 72);
    limiter.setLookahead (72);
    for (float x : { NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.5f })
        for (int i = 0; i < 100; ++i)
        {
            float l = x, r = x;
            limiter.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            ASSERT_LE (std::abs (l), jv::Limiter::ceiling);
        }
}

TEST (Limiter, BlocksLimitAsSampleBySample)
{
    // Quiet with the gain at rest, a loud burst, a long release to the gain's resting point, a
    // non-finite sample and a peak after quiet blocks: each block size must give processSample's bits.
    std::vector<float> in;
    auto tone = [&in] (int samples, float level)
    {
        for (int i = 0; i < samples; ++i)
            in.push_back (level * std::sin (0.05f * (float) in.size()));
    };
    tone (15000, 0.5f);
    tone (4800, 1.6f);
    tone (90000, 0.7f);
    in.push_back (NAN);
    tone (3000, 0.3f);
    in.push_back (1.2f);
    tone (3000, 0.3f);

    // A peak on the left beside a NaN on the right (marked 1.25, the right made NaN below), once the gain
    // has come to rest again.
    tone (90000, 0.3f);
    in.push_back (1.25f);
    tone (2000, 0.3f);
    // Every path: the rings written in the peak pass or after it, eight lanes or four; the block in
    // place or scaled on its way in (scale 0); blocks too long for a write ahead, and blocks whose spans
    // end between the lanes' steps.
    struct Path { bool ringsWithPeaks, wideResting; float scale; };
    for (auto path : { Path { true, true, 0.0f }, { true, false, 0.0f }, { false, true, 0.0f },
                       { true, true, 1.3f }, { true, false, 1.3f }, { false, true, 0.7f } })
        for (int lookahead : { 0, 72 })
            for (int block : { 32, 7, 1, 100, 12, 36 })
            {
                jv::Limiter::ringsWithPeaks = path.ringsWithPeaks;
                jv::Limiter::wideResting = path.wideResting;
                jv::Limiter reference, limiter;
                for (auto* l : { &reference, &limiter })
                {
                    l->prepare (48000.0, 72);
                    l->setLookahead (lookahead);
                }
                int mismatches = 0;
                for (size_t at = 0; at < in.size(); at += (size_t) block)
                {
                    const auto n = std::min ((size_t) block, in.size() - at);
                    std::vector<float> l (in.begin() + (long) at, in.begin() + (long) (at + n)), r (l);
                    for (auto& x : r)
                        x = x == 1.25f ? NAN : x * -0.9f;
                    auto expectL = l, expectR = r;
                    for (size_t i = 0; i < n; ++i)
                    {
                        if (path.scale != 0.0f)
                        {
                            expectL[i] *= path.scale;
                            expectR[i] *= path.scale;
                        }
                        reference.processSample (expectL[i], expectR[i]);
                    }
                    if (path.scale != 0.0f)
                    {
                        const auto inL = l, inR = r;
                        limiter.processScaled (inL.data(), inR.data(), path.scale, l.data(), r.data(), (int) n);
                    }
                    else
                        limiter.process (l.data(), r.data(), (int) n);
                    for (size_t i = 0; i < n; ++i)
                        mismatches += std::memcmp (&l[i], &expectL[i], sizeof (float)) != 0 || std::memcmp (&r[i], &expectR[i], sizeof (float)) != 0;
                }
                jv::Limiter::ringsWithPeaks = true;
                jv::Limiter::wideResting = true;
                EXPECT_EQ (mismatches, 0) << lookahead << " " << block << (path.ringsWithPeaks ? "" : ", peaks first")
                                          << (path.wideResting ? ", eight lanes" : "") << ", scale " << path.scale;
                EXPECT_EQ (limiter.getGain(), reference.getGain());
            }
}
