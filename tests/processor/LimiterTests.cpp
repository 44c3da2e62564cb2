#include "Limiter.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>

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
