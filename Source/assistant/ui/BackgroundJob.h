#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace jv::ui
{
/** A low-priority thread that runs one analysis body once. Deleting the job asks the thread to stop and
    waits for it: JUCE kills a thread that outlives the wait, which can leave the heap half-written, so
    every body checks stopRequested() at least every 50 ms of work (between decode blocks and analysis
    passes) and always returns well inside the wait. */
class BackgroundJob : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 5000;

    BackgroundJob (const juce::String& name, std::function<void()> body);
    ~BackgroundJob() override;

    void run() override;

    /** True on a job's thread once the job is being stopped; a body polls it and returns early. */
    static bool stopRequested() { return juce::Thread::currentThreadShouldExit(); }

private:
    std::function<void()> body;

    JUCE_DECLARE_NON_COPYABLE (BackgroundJob)
};
} // namespace jv::ui
