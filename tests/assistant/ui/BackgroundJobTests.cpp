/*
 * Runs sliced work on background jobs, alone and in the panel's slots, and checks how they stop
 * and where their results go. A job polls for a stop between slices and delivers its result as a
 * posted callback that is given the panel. Closing the panel stops its job, and a callback still
 * in the queue is then dropped. The tests therefore control two things separately: when the job
 * ends and when messages are delivered.
 */
#include "PanelRig.h"

#include <atomic>

// Jobs stop by themselves when asked, and nothing a job finds after its panel closed is applied.

using jv::testing::runPostedMessages;

namespace
{
using jv::ui::BackgroundJob;

/** Work in 10 ms slices with a stop check after each, as an analysis between its blocks. */
void slicedWork (const std::function<bool()>& stop, std::atomic<int>& slices)
{
    // The 20-second ceiling ends the work even if no stop ever comes, so a failing test cannot
    // hang here. Normally a stop is noticed after the current slice, about 10 ms.
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    while (! stop() && juce::Time::getMillisecondCounter() < until)
    {
        juce::Thread::sleep (10);
        ++slices;
    }
}

double millisecondsOf (const std::function<void()>& fn)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    fn();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

class Jobs : public jv::testing::PanelRig
{
protected:
    // Counted on the job's thread and read on the test's. It is destroyed before the panel in the
    // base class, so a test whose job counts here must end that job itself.
    std::atomic<int> slices { 0 };

    void waitForSlices (int n)
    {
        // Gives up after about a second without failing; the checks that follow have to notice a
        // job that never started.
        for (int i = 0; i < 500 && slices.load() < n; ++i)
            juce::Thread::sleep (2);
    }
};
} // namespace

TEST_F (Jobs, ALongJobStopsWithinTwoHundredMillisecondsOfTheRequest)
{
    int runs = 0;
    auto job = std::make_unique<BackgroundJob> ("Jovrin test job", [&]
    {
        ++runs;
        slicedWork ([] { return BackgroundJob::stopRequested(); }, slices);
    });
    job->startThread (juce::Thread::Priority::low);
    // Three slices prove that the body is under way, so the stop interrupts real work and not a
    // thread yet to begin.
    waitForSlices (3);

    const auto ms = millisecondsOf ([&] { job.reset(); });
    EXPECT_LT (ms, 200.0);
    EXPECT_EQ (runs, 1) << "the body runs once";
}

TEST_F (Jobs, ClosingThePanelWhileAJobRunsStopsItAndAppliesNothing)
{
    const auto before = session();
    const auto steps = undoSteps();
    std::atomic<bool> sawStop { false };
    panel->startJob (panel->voiceJob, "Jovrin voice analysis", [this, &sawStop] (const jv::ui::JobLink& link)
    {
        slicedWork ([&] { return link.shouldStop(); }, slices);
        sawStop = link.shouldStop();
        // The body delivers even though it was told to stop, so it is the delivery that must be
        // dropped; a job that kept quiet would prove nothing.
        link.deliver ([] (jv::ui::AssistantPanel& panel) { panel.applyNow ({ setTo ("impact", 0.95f) }, false); });
    });
    ASSERT_TRUE (jv::ui::AssistantPanel::isRunning (panel->voiceJob));
    waitForSlices (3);

    const auto ms = millisecondsOf ([&] { panel.reset(); });
    EXPECT_LT (ms, 5000.0);
    EXPECT_LT (ms, 200.0) << "the job heard the cancel flag";
    EXPECT_TRUE (sawStop.load());
    runPostedMessages();
    expectSameSession (session(), before);
    EXPECT_EQ (undoSteps(), steps);
}

TEST_F (Jobs, AResultQueuedBeforeThePanelClosedFindsNoPanel)
{
    const auto before = session();
    panel->startJob (panel->referenceJob, "Jovrin reference analysis", [] (const jv::ui::JobLink& link)
    {
        link.deliver ([] (jv::ui::AssistantPanel& panel) { panel.applyNow ({ setTo ("space", 0.95f) }, false); });
    });
    // Sleeping delivers no messages, so when the job ends its result is still in the queue, and it
    // stays there until the panel is gone.
    while (jv::ui::AssistantPanel::isRunning (panel->referenceJob))
        juce::Thread::sleep (1);

    panel.reset();
    runPostedMessages();
    expectSameSession (session(), before);
}

TEST_F (Jobs, AFinishedJobHandsItsResultToThePanel)
{
    panel->startJob (panel->referenceJob, "Jovrin reference analysis", [] (const jv::ui::JobLink& link)
    {
        jv::assistant::Suggestion s;
        s.edits.push_back (setTo ("space", 0.95f));
        // The plan is captured by value, because the callback runs after the job's body has
        // returned.
        link.deliver ([s] (jv::ui::AssistantPanel& panel) { panel.present (s); });
    });
    while (jv::ui::AssistantPanel::isRunning (panel->referenceJob))
        juce::Thread::sleep (1);
    // A finished job stays in its slot, so it can still be asked for its name.
    EXPECT_EQ (panel->referenceJob->getThreadName(), "Jovrin reference analysis");

    runPostedMessages();
    ASSERT_TRUE (view().isVisible());
    EXPECT_EQ (view().shownPlan().edits.size(), 1u);
}

TEST_F (Jobs, ANewJobInASlotWaitsForTheOldOne)
{
    std::atomic<int> running { 0 }, overlap { 0 };
    const auto body = [&] (const jv::ui::JobLink& link)
    {
        // Keeps the highest number of bodies seen running at once: it stays 1 if the first has
        // left before the second enters, and becomes 2 if they meet.
        overlap = std::max (overlap.load(), ++running);
        slicedWork ([&] { return link.shouldStop(); }, slices);
        --running;
    };
    panel->startJob (panel->voiceJob, "Jovrin voice analysis", body);
    waitForSlices (2);
    panel->startJob (panel->voiceJob, "Jovrin voice analysis", body);
    // The count runs on across both jobs and is not reset for the second one.
    waitForSlices (4);
    EXPECT_EQ (overlap.load(), 1);
    EXPECT_TRUE (jv::ui::AssistantPanel::isRunning (panel->voiceJob));
    panel.reset();   // waits for the running job, whose body counts in this test's locals
}
