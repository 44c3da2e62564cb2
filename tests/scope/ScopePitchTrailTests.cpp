/*
 * Checks how a pitch trail fills from a tap's dry and output rings: where points fall on the hop
 * grid, which still have samples to measure, and when the trail continues, restarts or stays as it
 * is. A test plays synthetic signals up to a sample number, then calls update, which adds the due
 * points and measures the newest at once. Older points wait as a backlog, counted in
 * unmeasuredCount, for later updates, so a test that reads them calls settle first. A value of -1
 * means either not measured or no pitch found.
 */
#include "ScopePitchTrail.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/SyntheticTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace jv::scope;
using namespace jv::testing;

constexpr double rate = 48000.0;

/** 220 Hz dry (MIDI 57) and 330 Hz out (MIDI 64.02), so that swapped traces show. */
void playTones (Tap& tap, std::uint64_t upTo, double sampleRate = rate)
{
    // upTo is the total written since sample zero, not an amount to add: 1000319 followed by
    // 1000320 adds one sample.
    playInto (tap, upTo, tapTone (220.0, sampleRate), tapTone (330.0, sampleRate));
}

const float dryNote = 57.0f, outNote = 64.02f;

/** Updates until every point the trail holds is measured, the writer standing still; the number of calls. */
int settle (PitchTrail& t, const Tap& tap, double sampleRate = rate)
{
    // At least one update has to run, as a trail that was never updated has no backlog to count.
    // The cap ends a backlog that never empties: the result is then 10000, which a caller can test
    // for.
    int calls = 0;
    do
        t.update (tap, sampleRate);
    while (++calls < 10000 && t.unmeasuredCount > 0);
    return calls;
}

/** Point k counted from the oldest. */
const PitchTrail::Point& point (const PitchTrail& t, int k)
{
    // head is the slot written next, so the oldest point lies count slots behind it. Adding
    // capacity keeps the dividend from going negative: with head 5, count 400 and capacity 400, k
    // = 0 gives slot 5 and k = 399 gives slot 4, just behind head.
    return t.points[(size_t) ((t.head - t.count + k + PitchTrail::capacity) % PitchTrail::capacity)];
}

// Needs a count above 0; an empty trail would give whatever the slot behind head last held.
const PitchTrail::Point& newest (const PitchTrail& t) { return point (t, t.count - 1); }

/** A tap that has played the tones up to one million samples, and a trail that has read all of it. */
struct Settled
{
    // The tests unpack this struct with auto& [tap, t], which binds by order of declaration, so
    // the tap has to stay first.
    std::unique_ptr<Tap> tap = std::make_unique<Tap>();
    PitchTrail t;

    Settled()
    {
        playTones (*tap, 1000000);
        settle (t, *tap);
    }
};

TEST (ScopePitchTrail, RestartFillsTheLastFourSecondsOnTheHopGrid)
{
    Settled r;
    auto& [tap, t] = r;
    EXPECT_EQ (t.hop, 480);
    EXPECT_EQ (t.window, 4096);
    ASSERT_EQ (t.count, 400);
    EXPECT_EQ (newest (t).position, 999840u);
    EXPECT_EQ (point (t, 0).position, 999840u - 399 * 480);
    for (int k = 0; k < 400; ++k)
    {
        const auto& p = point (t, k);
        EXPECT_EQ (p.position, point (t, 0).position + (std::uint64_t) k * 480) << k;
        // The rings hold 2.73 s: windows that began before sample 1000000 - 131072 are gone.
        const bool kept = k >= 135;
        // The edge in numbers: the rings start at 868928. Point 135 lies at 873120 and its window
        // begins at 869024, still held; point 134 begins 480 earlier, at 868544, and is lost.
        EXPECT_EQ (p.dry != -1.0f, kept) << k;
        EXPECT_EQ (p.out != -1.0f, kept) << k;
        if (kept)
        {
            EXPECT_NEAR (p.dry, dryNote, 0.05f) << k;
            EXPECT_NEAR (p.out, outNote, 0.05f) << k;
        }
    }
}

TEST (ScopePitchTrail, RestartShowsTheNewestPointsAtOnceAndSpreadsTheRestOverLaterUpdates)
{
    auto tap = std::make_unique<Tap>();
    playTones (*tap, 1000000);
    PitchTrail t;
    t.update (*tap, rate);
    ASSERT_EQ (t.count, 400);
    for (int k = 396; k < 400; ++k)
        EXPECT_NEAR (point (t, k).dry, dryNote, 0.05f) << "live point " << k;
    // 265 of the 400 points still have their samples, and each takes one analysis for dry and one
    // for out, hence 530.
    EXPECT_GT (t.unmeasuredCount, 100) << "about 530 analyses do not fit one 33 ms tick";
    // Oldest first, as the writer overwrites those next: however few analyses the budget held on this
    // machine, what the backlog measured is a run from the oldest point the rings still hold.
    bool gap = false;
    for (int k = 135; k < 396; ++k)
    {
        const bool measured = point (t, k).dry != -1.0f;
        EXPECT_FALSE (gap && measured) << "point " << k << " measured before an older one";
        // Stays true from the first unmeasured point on, so a measured point after it fails the
        // test.
        gap = gap || ! measured;
    }
    EXPECT_EQ (point (t, 300).dry, -1.0f) << "not measured yet";

    const auto calls = settle (t, *tap);
    EXPECT_GT (calls, 3);
    EXPECT_LT (calls, 10000);
    EXPECT_NEAR (point (t, 135).dry, dryNote, 0.05f) << "the oldest point still in the rings";
    EXPECT_NEAR (point (t, 300).dry, dryNote, 0.05f);
}

TEST (ScopePitchTrail, FirstPointIsDueOnceItsWholeWindowLiesAfterSampleZero)
{
    auto tap = std::make_unique<Tap>();
    PitchTrail t;
    struct Step { std::uint64_t written; int count; };
    // The steps share one tap and one trail, so written has to rise. The grid position 3840 is too
    // early for a window of 4096 samples; the next, 4320, is the first that fits.
    for (auto s : { Step { 1000, 0 }, { 4319, 0 }, { 4320, 1 }, { 4799, 1 }, { 4800, 2 } })
    {
        playTones (*tap, s.written);
        t.update (*tap, rate);
        EXPECT_EQ (t.nextPosition, 4320u + 480u * (std::uint64_t) s.count) << s.written;
        EXPECT_EQ (t.count, s.count) << s.written;
    }
    EXPECT_EQ (point (t, 0).position, 4320u);
    EXPECT_NEAR (point (t, 0).dry, dryNote, 0.05f);
}

TEST (ScopePitchTrail, UpdateWithoutNewSamplesAddsNoPoint)
{
    Settled r;
    auto& [tap, t] = r;
    const auto head = t.head;
    t.update (*tap, rate);
    t.update (*tap, rate);
    EXPECT_EQ (t.head, head);
    // The newest point is at 999840, so the next is due at 1000320: this stops one sample short of
    // it.
    playTones (*tap, 1000319);
    t.update (*tap, rate);
    EXPECT_EQ (t.head, head);
    playTones (*tap, 1000320);
    t.update (*tap, rate);
    EXPECT_EQ (t.head, (head + 1) % 400);
    EXPECT_EQ (newest (t).position, 1000320u);
    EXPECT_NEAR (newest (t).dry, dryNote, 0.05f);
}

TEST (ScopePitchTrail, GapUnderFourSecondsContinuesTheTrail)
{
    // After the gap the rings no longer hold the samples of the older points: a continued trail keeps
    // what it measured before, and marks only the missed points whose samples are gone.
    for (std::uint64_t gap : { 48000u, 139200u, 191520u })
    {
        Settled r;
        auto& [tap, t] = r;
        const auto w = 1000000 + gap;
        playTones (*tap, w);
        settle (t, *tap);
        ASSERT_EQ (t.count, 400) << gap;
        EXPECT_EQ (newest (t).position, w / 480 * 480) << gap;
        const auto ringStart = w - (std::uint64_t) Tap::size;
        for (int k = 0; k < 400; ++k)
        {
            const auto& p = point (t, k);
            // With the gap of 139200 the rings keep nothing from before it, yet the points from
            // 947520 to 999840 keep their notes. Those from 1000320 to 1011840 came due in the gap
            // and their windows are gone, so they stay at -1. The gap of 191520 is 399 hops: just
            // one old point, 999840, remains.
            const bool measuredBefore = p.position <= 999840 && p.position > 1000000 - Tap::size + 4096;
            const bool inRings = p.position > ringStart + 4096;
            EXPECT_EQ (p.dry != -1.0f, measuredBefore || inRings) << "gap " << gap << " point " << k;
        }
    }
}

TEST (ScopePitchTrail, GapOverFourSecondsRestartsOnTheNewestFourSeconds)
{
    Settled r;
    auto& [tap, t] = r;
    // Days of audio between two ticks: a trail that walked through every missed point would never return.
    const std::uint64_t w = 1000000 + (1ull << 42);
    playTones (*tap, w);
    t.update (*tap, rate);
    ASSERT_EQ (t.count, 400);
    EXPECT_EQ (newest (t).position, w / 480 * 480);
    EXPECT_EQ (point (t, 0).position, w / 480 * 480 - 399 * 480);
    EXPECT_NEAR (newest (t).dry, dryNote, 0.05f);
}

TEST (ScopePitchTrail, RateChangeOfHalfAHertzSetsTheTrailUpAgain)
{
    Settled r;
    auto& [tap, t] = r;
    const auto head = t.head;
    const auto oldest = point (t, 0).position;

    // 0.4 Hz off is under the half hertz, so the trail keeps both its points and the rate it was
    // set up with.
    t.update (*tap, 48000.4);
    EXPECT_EQ (t.sampleRate, 48000.0);
    EXPECT_EQ (t.head, head);
    EXPECT_EQ (point (t, 0).position, oldest);

    auto slower = std::make_unique<Tap>();
    playTones (*slower, 1000000, 44100.0);
    t.update (*slower, 44100.0);
    EXPECT_EQ (t.reader.sampleRate, 44100.0);
    EXPECT_EQ (t.hop, 441);
    EXPECT_EQ (t.window, 2048);
    ASSERT_EQ (t.count, 400);
    EXPECT_EQ (newest (t).position, 1000000u / 441 * 441);
    settle (t, *slower, 44100.0);
    EXPECT_NEAR (newest (t).dry, dryNote, 0.05f);
}

TEST (ScopePitchTrail, RateWhoseHopRoundsToNothingLeavesTheTrailAlone)
{
    auto tap = std::make_unique<Tap>();
    playTones (*tap, 1000000);
    // The hop is a hundredth of the rate, rounded: 49.99 gives 0 and 50 gives 1. NaN is listed
    // because it compares false with everything, so a plain "too low" test would let it pass.
    for (auto sampleRate : { 0.0, -48000.0, 1.0, 49.0, 49.99, std::numeric_limits<double>::quiet_NaN() })
    {
        PitchTrail t;
        t.update (*tap, sampleRate);
        EXPECT_EQ (t.sampleRate, 0.0) << sampleRate;
        EXPECT_EQ (t.count, 0) << sampleRate;
        EXPECT_EQ (t.nextPosition, 0u) << sampleRate;
    }

    PitchTrail running;
    settle (running, *tap);
    const auto head = running.head;
    running.update (*tap, 49.0);
    EXPECT_EQ (running.sampleRate, 48000.0);
    EXPECT_EQ (running.head, head);

    PitchTrail slowest;
    slowest.update (*tap, 50.0);
    EXPECT_EQ (slowest.hop, 1) << "50 Hz is the lowest rate with a hop of a whole sample";
    EXPECT_EQ (slowest.count, 400);
    EXPECT_EQ (newest (slowest).position, 1000000u);
}

TEST (ScopePitchTrail, GateOpensAtTheQuietestLevelThatReadsMinusFiftyDbfs)
{
    auto tap = std::make_unique<Tap>();
    PitchTrail t;
    // The update sets the window that measure works with; the assertion then ties it to the 4096
    // samples square makes.
    t.update (*tap, rate);
    ASSERT_EQ (t.window, 4096);
    // A square wave's RMS is its amplitude: the quietest float level that reads -50 dBFS, and the next below.
    auto level = (float) std::pow (10.0, -2.5);
    // Rounding to float can land on either side of -50 dBFS, so the level climbs one float at a
    // time until it reads at least that.
    while (20.0 * std::log10 ((double) level) < -50.0)
        level = std::nextafter (level, 1.0f);
    const auto square = [&] (float amplitude)
    {
        std::vector<float> x (4096);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin (twoPi * 220.0 * (double) i / rate) >= 0.0 ? amplitude : -amplitude;
        return x;
    };
    EXPECT_NEAR (t.measure (square (level).data()), dryNote, 0.05f);
    EXPECT_EQ (t.measure (square (std::nextafter (level, 0.0f)).data()), -1.0f);
}

TEST (ScopePitchTrail, QuietOrUnvoicedTraceGivesNoPitchForThatTraceOnly)
{
    // A hash of the sample number alone, so sample n has the same value whenever it is asked for.
    // The top 24 bits fit a float exactly and spread over -0.5 to just under 0.5, far above the
    // gate: this case fails for want of a pitch, not of level.
    const TapSignal hiss = [] (std::uint64_t n)
    {
        auto z = n * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return (float) ((z ^ (z >> 31)) >> 40) / 16777216.0f - 0.5f;
    };
    struct Case { const char* what; TapSignal out; };
    // A sine's RMS is 3 dB below its peak: 0.0025 peaks at -52 dBFS and reads -55.
    const Case cases[] = { { "silence", tapSilence() }, { "-55 dBFS", tapTone (330.0, rate, 0.0025f) },
                           { "noise", hiss } };
    for (const auto& c : cases)
    {
        auto tap = std::make_unique<Tap>();
        playInto (*tap, 1000000, tapTone (220.0, rate), c.out);
        PitchTrail t;
        settle (t, *tap);
        EXPECT_NEAR (newest (t).dry, dryNote, 0.05f) << c.what;
        EXPECT_EQ (newest (t).out, -1.0f) << c.what;
    }
}

TEST (ScopePitchTrail, ResetRestartsAtTheNextUpdate)
{
    Settled r;
    auto& [tap, t] = r;
    t.reset();
    EXPECT_EQ (t.count, 0);
    t.update (*tap, rate);
    EXPECT_EQ (t.count, 400);
    // The trail was fully measured before the reset, so only a restart can leave a backlog here.
    EXPECT_GT (t.unmeasuredCount, 0) << "restarted, not continued";

    // The owners' own way: the three fields.
    settle (t, *tap);
    // The old notes stay in points; a count of 0 is what puts them out of use.
    t.head = t.count = 0;
    t.nextPosition = 0;
    t.update (*tap, rate);
    EXPECT_EQ (t.count, 400);
    EXPECT_EQ (newest (t).position, 999840u);
}

TEST (ScopePitchTrail, OrdinaryUpdateAllocatesNothing)
{
    Settled r;
    auto& [tap, t] = r;
    // 1600 samples are one 33 ms tick and bring three points: 1000320, 1000800 and 1001280. The
    // set-up and the backlog were done in Settled, so the guard sees an ordinary update alone.
    playTones (*tap, 1001600);
    EXPECT_REALTIME_SAFE (t.update (*tap, rate));
    EXPECT_EQ (newest (t).position, 1001280u);
}
} // namespace
