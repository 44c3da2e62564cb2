/*
 * Stores the body without starting the thread; run() then calls it once, and an empty body simply
 * ends the thread.
 */
#include "BackgroundJob.h"

namespace jv::ui
{
BackgroundJob::BackgroundJob (const juce::String& name, std::function<void()> b)
    : juce::Thread (name), body (std::move (b))
{
}

BackgroundJob::~BackgroundJob()
{
    stopThread (stopTimeoutMs);
}

void BackgroundJob::run()
{
    if (body)
        body();
}
} // namespace jv::ui
