/*
 * Runs small snippets under a live guard and checks which counters move. The first test walks a
 * table of snippets on the calling thread; the second makes another thread allocate while this one
 * is guarded and expects nothing counted.
 */
#include "RtGuard.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using jv::testing::RealtimeGuard;

namespace
{
// Keeps the compiler from removing the allocation under test.
std::atomic<void*> sink { nullptr };
}

TEST (RealtimeGuard, CatchesAllocationLockAndSleepButNotTryLockOrArithmetic)
{
    struct Case { const char* name; void (*fn)(); bool allocates, blocks; };
    // Static, so the lambdas below can use it without a capture and still convert to plain
    // function pointers.
    static std::mutex m;
    const Case cases[] = {
        { "arithmetic", [] { volatile float x = 1.0f; x = x * 2.0f; }, false, false },
        { "new", [] { auto* p = new int (3); sink = p; delete p; }, true, false },
        { "vector growth", [] { std::vector<float> v; v.resize (64); sink = v.data(); }, true, false },
        { "mutex lock", [] { std::lock_guard<std::mutex> l (m); }, false, true },
        { "try lock", [] { if (m.try_lock()) m.unlock(); }, false, false },
        { "sleep", [] { std::this_thread::sleep_for (std::chrono::microseconds (1)); }, false, true },
    };

    for (const auto& c : cases)
    {
        jv::testing::RtViolations v;
        {
            RealtimeGuard guard;
            c.fn();
            v = guard.violations();
        }
        // Only zero against non-zero is compared, so a case may allocate or block more than once.
        EXPECT_EQ (v.allocations > 0, c.allocates) << c.name;
        EXPECT_EQ (v.blockingCalls > 0, c.blocks) << c.name;
    }
}

TEST (RealtimeGuard, OtherThreadsAreNotCounted)
{
    std::atomic<int> stage { 0 };
    // Started before the guard is armed, because creating a thread can itself allocate on this
    // thread.
    std::thread worker ([&] {
        while (stage.load() == 0) {}
        auto* p = new int (2);
        sink = p;
        delete p;
        stage = 2;
    });

    jv::testing::RtViolations v;
    {
        RealtimeGuard guard;
        stage = 1;
        // Spins because a blocking wait here would count against this thread; seeing 2 means the
        // worker's new and delete both fell within the guard's lifetime.
        while (stage.load() != 2) {}
        v = guard.violations();
    }
    worker.join();
    EXPECT_TRUE (v.clean()) << v.describe();
}
