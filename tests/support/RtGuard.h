#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <string>

// In a sanitiser build the guard counts allocations through the sanitiser's hooks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define JV_RT_GUARD_HOOKS 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define JV_RT_GUARD_HOOKS 1
 #endif
#endif
#ifndef JV_RT_GUARD_HOOKS
 #define JV_RT_GUARD_HOOKS 0
#endif

namespace jv::testing
{

/** What the guarded code did on the calling thread that the audio thread must never do. */
struct RtViolations
{
    int allocations = 0;     // malloc, calloc, realloc, aligned allocations, operator new
    int deallocations = 0;   // free of a non-null pointer, operator delete
    int blockingCalls = 0;   // mutex and rwlock locks, condition and semaphore waits, sleeps
    const char* firstCall = nullptr;

    bool clean() const noexcept { return allocations == 0 && deallocations == 0 && blockingCalls == 0; }
    std::string describe() const;
};

/** Arms the guard on the calling thread for its lifetime. Guards nest; other threads are never counted. */
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();
    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    RtViolations violations() const noexcept;

private:
    RtViolations before;
};

/** Runs fn on this thread under the guard. */
template <typename Fn>
::testing::AssertionResult runsRealtimeSafe (Fn&& fn)
{
    RtViolations v;
    {
        RealtimeGuard guard;
        fn();
        v = guard.violations();
    }
    if (v.clean())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << v.describe();
}

/** Runs many calls under the guard, one at a time, and keeps the first violation: pass `around()` where a
    helper wraps each call, so the work between the calls stays outside the guard. */
struct GuardedRun
{
    ::testing::AssertionResult safe = ::testing::AssertionSuccess();

    std::function<void (const std::function<void()>&)> around()
    {
        return [this] (const std::function<void()>& fn) {
            auto r = runsRealtimeSafe (fn);
            if (safe && ! r)
                safe = r;
        };
    }
};
} // namespace jv::testing

#define EXPECT_REALTIME_SAFE(...) EXPECT_TRUE (::jv::testing::runsRealtimeSafe ([&] { __VA_ARGS__; }))
#define ASSERT_REALTIME_SAFE(...) ASSERT_TRUE (::jv::testing::runsRealtimeSafe ([&] { __VA_ARGS__; }))
