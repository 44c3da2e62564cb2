/*
 * Checks when pin edits share an undo step, at two levels. PinRow feeds jv::PinUndo invented times
 * and counts the steps it asks for, so the joining rules are tested without a processor. The Pins
 * fixture then makes the same kinds of edit on a real processor whose pin clock is replaced by a
 * plain variable, and compares its undo history and overrides. In both, a finite value is a pin
 * and a value that is not finite means the setting is free.
 */
#include "PluginPins.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
/** One Studio row driven the way the editor drives it, counting the undo steps it would capture. */
struct PinRow
{
    jv::PinUndo undo;
    float pin = std::numeric_limits<float>::quiet_NaN();
    int steps = 0;

    void capture()
    {
        ++steps;
        undo.stepRecorded();
    }

    // The order matters: joins() is asked before anything is recorded, and capture() runs before
    // pinned(). A step recorded after pinned() splits the next click off, as the test with a knob
    // gesture in between shows, so swapping the two would keep clicks from joining.
    void set (int ep, float value, double now)
    {
        const bool finite = std::isfinite (value), wasPinned = std::isfinite (pin);
        const bool joined = undo.joins (ep, finite, wasPinned, now);
        if (! joined)
            capture();
        undo.pinned (ep, finite, wasPinned, joined, now);
        pin = value;
    }

    // The step for a drag is taken at its start, before any value moves, and the edits inside the
    // drag then join it.
    void beginDrag (int ep, double now)
    {
        if (! undo.dragJoins (ep, now))
            capture();
        undo.dragStarted (ep, now);
    }

    void drag (int ep, double from, double to, double every)
    {
        beginDrag (ep, from);
        for (double t = from; t <= to; t += every)
            set (ep, (float) t * 1.0e-4f, t);
        undo.dragEnded (to);
    }
};
} // namespace

TEST (PinUndo, ClicksOnAPinnedSettingJoinWithinTheWindow)
{
    struct Case { double gapMs; int steps; };
    // The pin and the click a second later make 2 steps. A third click 300 or 499 ms on joins the
    // second, so the count stays 2; after 700 ms it makes 3.
    for (auto c : { Case { 300.0, 2 }, { 499.0, 2 }, { 700.0, 3 } })
    {
        PinRow row;
        row.set (3, 1.0f, 0.0);          // pins: a step of its own
        row.set (3, 2.0f, 1000.0);
        row.set (3, 3.0f, 1000.0 + c.gapMs);
        EXPECT_EQ (row.steps, c.steps) << c.gapMs;
    }
}

TEST (PinUndo, ADragIsOneStepAndPinningThenDraggingIsTwo)
{
    PinRow dragged;
    dragged.set (5, 1.0f, 0.0);
    dragged.drag (5, 5000.0, 7000.0, 16.0);
    EXPECT_EQ (dragged.steps, 2);   // the pin long before, then the drag

    PinRow pinThenDrag;
    pinThenDrag.set (5, 1.0f, 0.0);
    // The drag starts only 10 ms after the pin, yet the pin keeps a step of its own.
    pinThenDrag.drag (5, 10.0, 500.0, 16.0);
    EXPECT_EQ (pinThenDrag.steps, 2);
}

TEST (PinUndo, ALongDragStaysOneStepWhileTheSliderKeepsMoving)
{
    PinRow row;
    row.set (1, 1.0f, 0.0);
    // Edits 400 ms apart each fall within the click window of the one before, which keeps this 45
    // s drag together although it outlasts the drag window.
    row.drag (1, 1000.0, 1000.0 + 45000.0, 400.0);
    EXPECT_EQ (row.steps, 2);

    PinRow paused;
    paused.set (1, 1.0f, 0.0);
    paused.beginDrag (1, 1000.0);
    paused.set (1, 2.0f, 1000.0 + 31000.0);   // past the drag window and the last edit's window
    EXPECT_EQ (paused.steps, 3);
}

TEST (PinUndo, AnotherStepBetweenTwoClicksSplitsThem)
{
    PinRow row;
    row.set (2, 1.0f, 0.0);
    row.set (2, 2.0f, 1000.0);
    row.capture();                // a knob gesture flushed in between
    row.set (2, 3.0f, 1100.0);
    // The two clicks are only 100 ms apart, but the step between them counts and also separates
    // them: pin, click, knob, click.
    EXPECT_EQ (row.steps, 4);
}

TEST (PinUndo, UnpinningAlwaysStartsAStepAndEndsTheDrag)
{
    PinRow row;
    row.set (4, 1.0f, 0.0);
    row.beginDrag (4, 1000.0);
    row.set (4, std::numeric_limits<float>::infinity(), 1010.0);
    // The pin, the start of the drag and the unpinning, 10 ms into the drag, each take a step.
    EXPECT_EQ (row.steps, 3);
    EXPECT_FALSE (row.undo.pinDragging);
    row.set (4, 1.0f, 1020.0);    // pins a free setting: a new step
    EXPECT_EQ (row.steps, 4);
}

//==============================================================================
#include "support/EditRig.h"

namespace
{
class Pins : public jv::testing::EditRig
{
protected:
    double now = 1000.0;
    static constexpr int ep = 13;   // PresenceDb

    // Time moves only when a test changes now, so the gaps are exact and nothing has to sleep.
    void SetUp() override { p.setPinClock ([this] { return now; }); }
    float pin() { return working().overrides[(size_t) ep]; }
};
} // namespace

TEST_F (Pins, ADragOfTwoSecondsIsOneStepThatUndoTakesBack)
{
    p.setPinned (ep, 1.0f);
    now += 5000.0;
    const auto steps = undoSteps();
    p.beginPinDrag (ep);
    // 125 edits of 16 ms make the two seconds, and the last one sets 2.24. Undo must skip them all
    // and land on the 1.0 set before the drag.
    for (int i = 0; i < 125; ++i, now += 16.0)
        p.setPinned (ep, 1.0f + (float) i * 0.01f);
    p.endPinDrag();
    EXPECT_EQ (undoSteps(), steps + 1);
    p.undo();
    EXPECT_EQ (pin(), 1.0f);
}

TEST_F (Pins, ClicksJoinWithinHalfASecondUnlessAnotherStepComesBetween)
{
    struct Case { double gapMs; bool knobBetween; int steps; };
    for (auto c : { Case { 300.0, false, 1 }, { 700.0, false, 2 }, { 300.0, true, 3 } })
    {
        p.setPinned (ep, 0.0f);
        // Moves past the join window, so the first counted click cannot join the pin that prepares
        // the case.
        now += 10000.0;
        const auto steps = undoSteps();
        p.setPinned (ep, 1.0f);
        if (c.knobBetween)
            p.set ("impact", 0.1f + (float) now * 1.0e-6f);
        now += c.gapMs;
        p.setPinned (ep, 2.0f);
        // With the knob between them the count is 3: click, knob, click, though the clicks are 300
        // ms apart.
        EXPECT_EQ (undoSteps(), steps + c.steps) << c.gapMs << (c.knobBetween ? " with a knob" : "");
        now += 10000.0;
    }
}

TEST_F (Pins, PinnedValuesAreClampedAndUnpinningANewStateOnlyWhenItDiffers)
{
    p.setPinned (ep, 1.0e6f);
    EXPECT_EQ (pin(), jv::epInfo (ep).maximum);
    p.setPinned (54, 1.0f);
    p.setPinned (-1, 1.0f);

    p.setPinned (ep, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isnan (pin()));
    const auto steps = undoSteps();
    p.setPinned (ep, std::numeric_limits<float>::infinity());   // free already, but newer than the newest step
    EXPECT_EQ (undoSteps(), steps + 1);
    p.setPinned (ep, std::numeric_limits<float>::quiet_NaN());
    p.unpinAll();
    // The state is compared with the newest undo step. The unpinning above already recorded the
    // free state, so repeating it adds nothing.
    EXPECT_EQ (undoSteps(), steps + 1) << "nothing changed since the newest step";
}

TEST_F (Pins, UnpinAllClearsEveryPinAsOneStep)
{
    p.setPinned (1, 5.0f);
    p.setPinned (40, 0.5f);
    const auto steps = undoSteps();
    p.unpinAll();
    EXPECT_EQ (undoSteps(), steps + 1);
    for (auto o : working().overrides)
        EXPECT_TRUE (std::isnan (o));
    p.undo();
    EXPECT_EQ (working().overrides[40], 0.5f);
}
