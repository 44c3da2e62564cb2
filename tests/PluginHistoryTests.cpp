/*
 * Drives the gesture capture with hand-made begin and end calls and checks which records a later
 * drain hands over. Gestures pairs a capture with a plain value list: turn plays one whole
 * gesture, and drain collects the records while answering the capture's questions about current
 * values. The capture has to be prepared with the parameter count before a gesture begins. The
 * last test lets four writers race one draining thread.
 */
#include "PluginHistory.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

using jv::EndedGesture;

namespace
{
// Gestures ended past this many without a drain come out with group -1, so several tests run just
// beyond it.
constexpr int ringSize = 256;
using Capture = jv::GestureCapture<ringSize>;

/** A capture over numParameters parameters whose values the test moves by hand. */
struct Gestures
{
    explicit Gestures (int numParameters) : values ((size_t) numParameters, 0.0f)
    {
        capture.prepare (numParameters);
    }

    void turn (int index, float to)
    {
        // begin takes the value from before the move; assigning first would make start equal to
        // the end value and the gesture would look unchanged.
        capture.begin (index, values[(size_t) index]);
        values[(size_t) index] = to;
        capture.end (index, to);
    }

    std::vector<EndedGesture> drain()
    {
        std::vector<EndedGesture> out;
        // The callback gives the values at drain time, so a parameter that moved back after its
        // gesture can still be dropped.
        capture.drain (out, [this] (int i) { return values[(size_t) i]; });
        return out;
    }

    Capture capture;
    std::vector<float> values;
};
} // namespace

TEST (GestureCapture, AChangedGestureEndsWithItsStartAndUnmatchedOrUnchangedOnesLeaveNothing)
{
    Gestures g (4);
    g.turn (1, 0.7f);
    g.turn (2, 0.0f);                        // back where it started
    EXPECT_FALSE (g.capture.end (3, 0.5f));  // no begin
    g.capture.begin (9, 0.0f);               // not a parameter
    EXPECT_FALSE (g.capture.end (9, 1.0f));
    EXPECT_FALSE (g.capture.end (-1, 1.0f));

    const auto out = g.drain();
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].parameter, 1);
    EXPECT_EQ (out[0].start, 0.0f);
    EXPECT_TRUE (g.drain().empty());
}

TEST (GestureCapture, OverlappingGesturesShareAGroupAndLaterOnesGetTheirOwn)
{
    Gestures g (4);
    g.capture.begin (0, 0.0f);
    g.capture.begin (1, 0.0f);
    // begin and end were called directly here, so the values are moved by hand to agree with them.
    g.values = { 0.3f, 0.4f, 0.0f, 0.0f };
    g.capture.end (0, 0.3f);
    g.capture.end (1, 0.4f);
    g.turn (2, 0.5f);

    const auto out = g.drain();
    ASSERT_EQ (out.size(), 3u);
    EXPECT_EQ (out[0].group, out[1].group);
    EXPECT_NE (out[1].group, out[2].group);
}

TEST (GestureCapture, ThreeHundredGesturesEndedOnAHostThreadAreAllCovered)
{
    Gestures g (300);
    std::thread host ([&]
    {
        for (int i = 0; i < 300; ++i)
            g.turn (i, 1.0f);
    });
    host.join();

    const auto out = g.drain();
    ASSERT_EQ (out.size(), 300u);
    std::set<int> covered;
    int overflowed = 0;
    for (const auto& e : out)
    {
        covered.insert (e.parameter);
        overflowed += e.group == -1 ? 1 : 0;
        EXPECT_EQ (e.start, 0.0f);
    }
    EXPECT_EQ (covered.size(), 300u);
    // 300 gestures against 256 places leave 44 in the overflow group.
    EXPECT_EQ (overflowed, 300 - ringSize);
}

TEST (GestureCapture, AnOverflowedParameterBackAtItsStartMakesNoRecord)
{
    Gestures g (ringSize + 1);
    for (int i = 0; i < ringSize; ++i)
        g.turn (i, 1.0f);
    // The 256 records before this one fill the ring, so this gesture overflows.
    g.turn (ringSize, 0.6f);
    g.values[(size_t) ringSize] = 0.0f;   // moved back before the flush

    EXPECT_EQ (g.drain().size(), (size_t) ringSize);
}

TEST (GestureCapture, BeginAndEndAreRealtimeSafe)
{
    Gestures g (ringSize + 8);
    // The eight extra gestures take the overflow path, which has to be realtime safe as well.
    EXPECT_REALTIME_SAFE (for (int i = 0; i < ringSize + 8; ++i) { g.capture.begin (i, 0.0f); g.capture.end (i, 1.0f); });
}

TEST (GestureCapture, GesturesQueuedBeforeADiscardNeverComeOut)
{
    Gestures g (4);
    g.turn (0, 0.5f);
    g.capture.begin (1, 0.0f);
    g.capture.discardQueued();
    EXPECT_FALSE (g.capture.end (1, 0.5f));   // its begin was before the discard
    g.turn (2, 0.5f);

    const auto out = g.drain();
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].parameter, 2);
}

TEST (GestureCapture, WritersRacingTheReaderLoseNoParameter)
{
    constexpr int writers = 4, perWriter = 150, rounds = 40;
    constexpr int numParameters = writers * perWriter;
    Capture capture;
    capture.prepare (numParameters);
    std::vector<std::atomic<float>> values ((size_t) numParameters);
    for (auto& v : values)
        v.store (0.0f);

    std::atomic<int> running { writers };
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back ([&, t]
        {
            for (int round = 1; round <= rounds; ++round)
                for (int k = 0; k < perWriter; ++k)
                {
                    // Writer 2 at k = 5 moves parameter 305, so no two writers share a parameter.
                    const auto i = t * perWriter + k;
                    capture.begin (i, values[(size_t) i].load());
                    // The value climbs from 1/40 to 1, so a real gesture starts at 39/40 or lower.
                    values[(size_t) i].store ((float) round / rounds);
                    capture.end (i, values[(size_t) i].load());
                }
            running.fetch_sub (1);
        });

    std::set<int> covered;
    std::vector<EndedGesture> out;
    auto current = [&] (int i) { return values[(size_t) i].load(); };
    while (running.load() > 0)
        capture.drain (out, current);
    for (auto& th : threads)
        th.join();
    // With the writers joined nothing new arrives, so draining until it reports nothing empties
    // the capture.
    while (capture.drain (out, current)) {}

    for (const auto& e : out)
    {
        ASSERT_GE (e.parameter, 0);
        ASSERT_LT (e.parameter, numParameters);
        EXPECT_LT (e.start, 1.0f);   // no record of a gesture that did not change anything
        covered.insert (e.parameter);
    }
    EXPECT_EQ (covered.size(), (size_t) numParameters);
}
