/*
 * Checks the path from a parameter gesture to an undo step. The first tests drive GestureCapture
 * directly: begin notes the start value, end queues the gesture, and drain hands out a record for
 * those that changed something, also when the ring is full or several threads write. The History
 * tests then run a whole processor through EditRig and count, undo and redo the steps that
 * gestures, direct sets, pins and program changes leave behind. Several of them race a host thread
 * against the test's own thread and check that no edit is lost.
 */
#include "PluginHistory.h"
#include "support/ProcessorInternals.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

using jv::EndedGesture;

namespace
{
// The tests with 300 gestures rely on this being smaller: 256 fit the ring and 44 overflow.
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
        // The old value has to be passed before it is overwritten, as it becomes the record's
        // start. The new one is stored before end, so a drain that follows reads the same value
        // the gesture ended on.
        capture.begin (index, values[(size_t) index]);
        values[(size_t) index] = to;
        capture.end (index, to);
    }

    std::vector<EndedGesture> drain()
    {
        std::vector<EndedGesture> out;
        // The callback supplies each parameter's value at the time of the drain, which can differ
        // from the value its gesture ended on.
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
    // Only indices 0 to 3 were prepared, so this begin is ignored and the end that follows finds
    // nothing open.
    g.capture.begin (9, 0.0f);               // not a parameter
    EXPECT_FALSE (g.capture.end (9, 1.0f));
    EXPECT_FALSE (g.capture.end (-1, 1.0f));

    const auto out = g.drain();
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].parameter, 1);
    EXPECT_EQ (out[0].start, 0.0f);
    // Draining takes the records out, so a second call has nothing left to give.
    EXPECT_TRUE (g.drain().empty());
}

TEST (GestureCapture, OverlappingGesturesShareAGroupAndLaterOnesGetTheirOwn)
{
    Gestures g (4);
    // Gesture 1 begins while 0 is still open, which puts both in one group even though they end
    // separately. Parameter 2 starts after both have closed and so gets a new group.
    g.capture.begin (0, 0.0f);
    g.capture.begin (1, 0.0f);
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
    // Joining first means the drain sees a finished set of gestures, with no race on the plain
    // float values.
    host.join();

    const auto out = g.drain();
    ASSERT_EQ (out.size(), 300u);
    std::set<int> covered;
    int overflowed = 0;
    for (const auto& e : out)
    {
        covered.insert (e.parameter);
        // Group -1 marks a gesture that did not fit the ring. It still carries its parameter and
        // start value, so nothing is lost except the grouping.
        overflowed += e.group == -1 ? 1 : 0;
        EXPECT_EQ (e.start, 0.0f);
    }
    EXPECT_EQ (covered.size(), 300u);
    EXPECT_EQ (overflowed, 300 - ringSize);
}

TEST (GestureCapture, AnOverflowedParameterBackAtItsStartMakesNoRecord)
{
    Gestures g (ringSize + 1);
    for (int i = 0; i < ringSize; ++i)
        g.turn (i, 1.0f);
    // The ring is full after 256 gestures, so this one overflows. Such a gesture is checked
    // against the value at the drain: it ended on 0.6, but with the parameter back at 0 there is
    // no change left to record.
    g.turn (ringSize, 0.6f);
    g.values[(size_t) ringSize] = 0.0f;   // moved back before the flush

    EXPECT_EQ (g.drain().size(), (size_t) ringSize);
}

TEST (GestureCapture, BeginAndEndAreRealtimeSafe)
{
    Gestures g (ringSize + 8);
    // The eight gestures past the ring's size put the overflow path under the guard as well. The
    // fixture is built outside it, since its vector allocates.
    EXPECT_REALTIME_SAFE (for (int i = 0; i < ringSize + 8; ++i) { g.capture.begin (i, 0.0f); g.capture.end (i, 1.0f); });
}

TEST (GestureCapture, GesturesQueuedBeforeADiscardNeverComeOut)
{
    Gestures g (4);
    g.turn (0, 0.5f);
    g.capture.begin (1, 0.0f);
    // Discarding drops the finished gesture on 0 and also closes the open one on 1, whose later
    // end therefore reports false. The capture stays usable, as the gesture on 2 shows.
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
    // Atomic because the reader's callback loads these values while the writers store them.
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
                    // Each writer has its own block of 150 parameters, so a parameter's gestures
                    // come from a single thread and never overlap each other.
                    const auto i = t * perWriter + k;
                    capture.begin (i, values[(size_t) i].load());
                    // The value climbs from 1/40 in the first round to exactly 1 in the last. A
                    // gesture therefore starts at 39/40 at most, which is why a start of 1 would
                    // mean a record without a change.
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
    // Gestures may have ended after the last drain above, so the reader goes on until a drain
    // reports nothing more.
    while (capture.drain (out, current)) {}

    for (const auto& e : out)
    {
        ASSERT_GE (e.parameter, 0);
        ASSERT_LT (e.parameter, numParameters);
        EXPECT_LT (e.start, 1.0f);   // no record of a gesture that did not change anything
        covered.insert (e.parameter);
    }
    // The test asks that each parameter turns up at least once, not for a number of records, since
    // that depends on how the threads interleave.
    EXPECT_EQ (covered.size(), (size_t) numParameters);
}

//==============================================================================
#include "JvRackParams.h"
#include "support/EditRig.h"

namespace
{
class History : public jv::testing::EditRig
{
protected:
    /** A knob turned and let go on the message thread. */
    void turn (const juce::String& id, float real)
    {
        begin (id);
        move (id, real);
        end (id);
    }
};

const juce::String knob = "impact";
} // namespace

TEST_F (History, OneKnobGestureIsOneStepThatUndoAndRedoTakeBackAndForth)
{
    p.set (knob, 0.2f);
    const auto steps = undoSteps();
    begin (knob);
    // Adding 0.05 repeatedly in float need not land on 0.8, so the end value is read back from the
    // parameter and not assumed.
    for (float v = 0.25f; v <= 0.8f; v += 0.05f)
        move (knob, v);
    end (knob);
    const auto endValue = value (knob);
    EXPECT_EQ (undoSteps(), steps + 1);

    p.undo();
    EXPECT_NEAR (value (knob), 0.2f, 1e-3f);
    p.redo();
    EXPECT_EQ (value (knob), endValue);
}

TEST_F (History, AGestureThatEndsWhereItBeganRecordsNothing)
{
    p.set (knob, 0.4f);
    const auto steps = undoSteps();
    begin (knob);
    // What counts is the start against the end; the visit to 0.9 in between leaves no trace.
    move (knob, 0.9f);
    move (knob, 0.4f);
    end (knob);
    EXPECT_EQ (undoSteps(), steps);
}

TEST_F (History, OverlappingGesturesMergeAndSequentialOnesUndoInReverse)
{
    const auto steps = undoSteps();
    const auto impact = value ("impact"), texture = value ("texture");
    begin ("impact");
    begin ("texture");
    move ("impact", 0.9f);
    move ("texture", 0.1f);
    end ("impact");
    end ("texture");
    EXPECT_EQ (undoSteps(), steps + 1);
    p.undo();
    EXPECT_EQ (value ("impact"), impact);
    EXPECT_EQ (value ("texture"), texture);

    turn ("impact", 0.9f);
    turn ("texture", 0.1f);
    // Turns the two finished gestures into steps before the undo, so each call takes back one of
    // them. The last one made goes first: texture returns while impact stays at 0.9.
    p.flushPendingGestureUndo();
    p.undo();
    EXPECT_EQ (value ("texture"), texture);
    EXPECT_NEAR (value ("impact"), 0.9f, 1e-3f);
    p.undo();
    EXPECT_EQ (value ("impact"), impact);
}

TEST_F (History, TheFortyFirstStepDropsTheOldest)
{
    // The first step leads from 0.5 to 0.01 and is the one pushed out by the 41st. Forty undos
    // take back 0.41 down to 0.02 and so end at 0.01.
    for (int i = 1; i <= 41; ++i)
        p.set (knob, (float) i / 100.0f);
    EXPECT_EQ (undoSteps(), 40);
    for (int i = 0; i < 40; ++i)
        p.undo();
    EXPECT_NEAR (value (knob), 0.01f, 1e-3f) << "the step back to 0.5 was dropped";
    EXPECT_FALSE (p.canUndo());
}

TEST_F (History, ANewStepEmptiesRedoButADuplicateLeavesIt)
{
    p.set (knob, 0.3f);
    p.set (knob, 0.6f);
    p.flushPendingGestureUndo();
    p.undo();
    ASSERT_EQ (redoSteps(), 1);

    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        auto same = *jv::testing::ProcessorInternals::history (p).newest();
        // Copying the step alone would still share the tree, as a juce::ValueTree refers to shared
        // data. The deep copy makes sure the duplicate is recognised by its content.
        same.live = same.live.createCopy();   // equal in content, not the same tree
        p.recordStep (same);
    }
    EXPECT_EQ (undoSteps(), 1);
    EXPECT_EQ (redoSteps(), 1);

    p.set ("texture", 0.2f);
    p.flushPendingGestureUndo();
    EXPECT_EQ (redoSteps(), 0);
}

TEST_F (History, UndoAndRedoWithEmptyListsChangeNothing)
{
    const auto before = p.snapshot();
    p.undo();
    p.redo();
    EXPECT_TRUE (p.snapshot().isEquivalentTo (before));
    EXPECT_EQ (undoSteps(), 0);
}

TEST_F (History, EverythingInsideOneUndoStepIsOneStep)
{
    const auto steps = undoSteps();
    const auto presence = value ("presence");
    {
        // The step closes when outer leaves its scope. The end of the nested one must not close
        // it, which the later set of presence checks: it has to fall into the same step.
        JovrinProcessor::OneUndoStep outer (p);
        p.set ("impact", 0.1f);
        p.set ("texture", 0.9f);
        p.setPinned (3, 1.0f);
        {
            JovrinProcessor::OneUndoStep inner (p);
            p.set ("space", 0.7f);
            p.applyPresetWithSmartLock (jv::factoryPresets()[2], nullptr, 2);
        }
        p.set ("presence", 0.3f);
    }
    EXPECT_EQ (undoSteps(), steps + 1);
    p.undo();
    EXPECT_EQ (value ("presence"), presence);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // NaN in an override means the setting is not pinned, so the undo has removed the pin as well.
    EXPECT_TRUE (std::isnan (working().overrides[3]));
}

TEST_F (History, ThreeHundredGesturesEndedOnAHostThreadAreAllUndone)
{
    // Begun together, so the ring's gestures end as one run.
    std::vector<juce::RangedAudioParameter*> targets;
    std::vector<float> starts;
    for (auto* q : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q); r != nullptr && (int) targets.size() < 300)
        {
            targets.push_back (r);
            starts.push_back (r->getValue());
        }
    ASSERT_EQ (targets.size(), 300u);

    std::thread host ([&]
    {
        for (auto* r : targets)
            r->beginChangeGesture();
        // Sends each parameter to the far end, 0.3 to 1 and 0.5 to 0 for example, so each moves by
        // at least half its range and none can drop out as unchanged.
        for (auto* r : targets)
            r->setValueNotifyingHost (r->getValue() < 0.5f ? 1.0f : 0.0f);
        for (auto* r : targets)
            r->endChangeGesture();
    });
    host.join();

    // The gestures that fit the ring overlap and form one group, hence one step. Those that
    // overflowed have no group of their own and together make the second.
    EXPECT_EQ (undoSteps(), 2) << "the ring's run and the overflow's";
    p.undo();
    p.undo();
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_NEAR (targets[i]->getValue(), starts[i], 1e-6f) << targets[i]->paramID;
}

TEST_F (History, GesturesQueuedBeforeASessionLoadNeverBecomeSteps)
{
    std::thread host ([&] { turn (knob, 0.9f); begin ("texture"); });
    host.join();
    // At this point one gesture is finished and waiting while the one on texture is still open.
    // Neither may become a step, even though texture moves and ends afterwards. The joins fix this
    // order.
    p.clearHistory();
    std::thread later ([&] { move ("texture", 0.1f); end ("texture"); });
    later.join();
    EXPECT_EQ (undoSteps(), 0);
}

TEST_F (History, HostThreadsRacingTheEditorLoseNoEditAndKeepTheHistoryWhole)
{
    constexpr int hosts = 3, rounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < hosts; ++t)
        threads.emplace_back ([&, t]
        {
            const auto id = jv::rack::macroId (t, "value");
            for (int i = 1; i <= rounds; ++i)
            {
                begin (id);
                move (id, (float) i / rounds);
                end (id);
                // Only the first host changes programs, once every ten rounds, so the other
                // threads' edits meet a preset being replaced under them.
                if (t == 0 && i % 10 == 0)
                    p.setCurrentProgram ((i / 10) % 4);
            }
        });

    for (int i = 0; i < 200; ++i)
    {
        p.set ("space", (float) (i % 10) / 10.0f);
        p.setPinned (i % 54, 0.0f);
        p.flushPendingGestureUndo();
    }
    for (auto& th : threads)
        th.join();

    EXPECT_LE (undoSteps(), 40);
    // The last round moves each macro to 100 / 100 = 1. The first host changes program once more
    // after that, so its value must also survive the program change.
    for (int t = 0; t < hosts; ++t)
        EXPECT_EQ (value (jv::rack::macroId (t, "value")), 1.0f) << t;

    // Every step still restores a whole, consistent state.
    while (p.canUndo())
    {
        p.undo();
        // The name and the program number are read under one lock so that they belong to the same
        // state. The lock is released at the end of each pass, before the next undo.
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        EXPECT_EQ (p.getWorkingPreset().name, jv::factoryPresets()[(size_t) p.getCurrentProgram()].name);
    }
}

TEST_F (History, UnpinAllNeverOverwritesAProgramChangeFromAnotherThread)
{
    std::atomic<bool> stop { false };
    std::atomic<int> lost { 0 };
    auto check = [&]
    {
        // Reading the name and the program separately could straddle a change by the other thread
        // and count a mismatch that never existed.
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        if (p.getWorkingPreset().name != jv::factoryPresets()[(size_t) p.getCurrentProgram()].name)
            lost.fetch_add (1);
    };
    std::thread host ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            p.setCurrentProgram (1 + i % 2);
            check();
        }
    });
    for (int i = 0; i < 150; ++i)
    {
        // Gives unpinAll something to remove in each round. If it wrote back a preset taken before
        // the host's program change, the old name would stand beside the new program number and
        // the check would count it.
        p.setPinned (0, -10.0f);
        p.unpinAll();
        check();
    }
    stop.store (true);
    host.join();
    EXPECT_EQ (lost.load(), 0);
}
