// Interposes the C allocator and the blocking pthread calls for the whole test executable.
// Counting happens only on a thread whose guard is armed, so JUCE's own threads are unaffected.
// Under a sanitiser the allocator is the sanitiser's: replacing it would mix two heaps, and its own
// operator new would bypass ours, so allocations are counted through its hooks instead.
#include "RtGuard.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

extern "C"
{
#if JV_RT_GUARD_HOOKS
int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t), void (*) (const volatile void*));
#else
// These are glibc's own entry points to its heap. Calling them directly avoids looking up the real
// malloc with dlsym, which may itself allocate and so re-enter the replacement.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
#endif
}

namespace
{
// A depth and not a flag, so guards can nest: when an inner guard ends, 2 drops to 1 and the outer
// one keeps counting.
thread_local int armedDepth = 0;
// The three counters only grow on their thread. Each guard works out its own share by subtracting
// the snapshot it took, and only firstCall is ever cleared.
thread_local jv::testing::RtViolations counts;

// Runs inside malloc itself, so it must not allocate. Only the pointer what is kept, so it has to
// be a string literal or live as long.
inline void noteAllocation (const char* what) noexcept
{
    if (armedDepth > 0)
    {
        ++counts.allocations;
        if (counts.firstCall == nullptr) counts.firstCall = what;
    }
}

inline void noteDeallocation (const char* what) noexcept
{
    if (armedDepth > 0)
    {
        ++counts.deallocations;
        if (counts.firstCall == nullptr) counts.firstCall = what;
    }
}

inline void noteBlocking (const char* what) noexcept
{
    if (armedDepth > 0)
    {
        ++counts.blockingCalls;
        if (counts.firstCall == nullptr) counts.firstCall = what;
    }
}

// Looks up the next definition of name after ours and caches it in slot. Two threads may both find
// the slot empty, but they store the same address, so no lock is needed; a lock here would go
// through the interposed pthread_mutex_lock.
template <typename Fn>
Fn realFunction (std::atomic<void*>& slot, const char* name) noexcept
{
    auto* p = slot.load (std::memory_order_acquire);
    if (p == nullptr)
    {
        p = dlsym (RTLD_NEXT, name);
        slot.store (p, std::memory_order_release);
    }
    return reinterpret_cast<Fn> (p);
}
} // namespace

#if JV_RT_GUARD_HOOKS
namespace
{
// The sanitiser calls these for every allocation and every free of a non-null pointer, new and delete included.
void onAllocation (const volatile void*, size_t) { noteAllocation ("allocation"); }
void onDeallocation (const volatile void*) { noteDeallocation ("deallocation"); }

// Initialising this constant is what registers the two hooks, during static initialisation. Its
// value is not read.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onDeallocation);
} // namespace
#endif

extern "C"
{
#if ! JV_RT_GUARD_HOOKS
void* malloc (size_t n)
{
    noteAllocation ("malloc");
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t size)
{
    noteAllocation ("calloc");
    return __libc_calloc (n, size);
}

// Counts as one allocation whatever p and n are. No deallocation is noted, even when the old block
// is moved or released.
void* realloc (void* p, size_t n)
{
    noteAllocation ("realloc");
    return __libc_realloc (p, n);
}

void* memalign (size_t alignment, size_t n)
{
    noteAllocation ("memalign");
    return __libc_memalign (alignment, n);
}

void* aligned_alloc (size_t alignment, size_t n)
{
    noteAllocation ("aligned_alloc");
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    noteAllocation ("posix_memalign");
    auto* p = __libc_memalign (alignment, n);
    // The error is returned and *out is left untouched, as callers of posix_memalign expect.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void free (void* p)
{
    // Freeing null does nothing, so it is not counted, which matches the sanitiser hooks.
    if (p != nullptr) noteDeallocation ("free");
    __libc_free (p);
}
#endif

// Each use defines a replacement with its own cached address, which notes the call and then
// forwards it. The call counts whether or not it really waits: an uncontended pthread_mutex_lock
// still adds one.
#define JV_INTERPOSE_BLOCKING(ret, name, params, args)                              \
    ret name params                                                                 \
    {                                                                               \
        static std::atomic<void*> real { nullptr };                                 \
        noteBlocking (#name);                                                       \
        return realFunction<ret (*) params> (real, #name) args;                     \
    }

// This list decides what counts as blocking. pthread_mutex_trylock is not in it, so a try-lock
// leaves the count unchanged.
JV_INTERPOSE_BLOCKING (int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
JV_INTERPOSE_BLOCKING (int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
JV_INTERPOSE_BLOCKING (int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
JV_INTERPOSE_BLOCKING (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
JV_INTERPOSE_BLOCKING (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
JV_INTERPOSE_BLOCKING (int, pthread_join, (pthread_t t, void** r), (t, r))
JV_INTERPOSE_BLOCKING (int, sem_wait, (sem_t* s), (s))
JV_INTERPOSE_BLOCKING (int, sem_timedwait, (sem_t* s, const struct timespec* t), (s, t))
JV_INTERPOSE_BLOCKING (int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
JV_INTERPOSE_BLOCKING (int, usleep, (useconds_t u), (u))
JV_INTERPOSE_BLOCKING (int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
#undef JV_INTERPOSE_BLOCKING
}

namespace jv::testing
{
// Building the string can allocate, so calling this while a guard is armed may raise the thread's
// counters. The figures already held in this object do not change.
std::string RtViolations::describe() const
{
    return "audio-thread violations: " + std::to_string (allocations) + " allocation(s), "
         + std::to_string (deallocations) + " deallocation(s), " + std::to_string (blockingCalls)
         + " blocking call(s); first: " + (firstCall != nullptr ? firstCall : "none");
}

RealtimeGuard::RealtimeGuard() noexcept
{
    // Only the outermost guard clears the name, so a nested guard does not erase what the outer
    // one has recorded.
    if (armedDepth == 0) counts.firstCall = nullptr;
    before = counts;
    ++armedDepth;
}

RealtimeGuard::~RealtimeGuard()
{
    --armedDepth;
}

// Can be read while the guard is still armed. If the thread stood at 5 allocations when the guard
// began and stands at 7 now, the result is 2.
RtViolations RealtimeGuard::violations() const noexcept
{
    RtViolations v;
    v.allocations = counts.allocations - before.allocations;
    v.deallocations = counts.deallocations - before.deallocations;
    v.blockingCalls = counts.blockingCalls - before.blockingCalls;
    // Under a nested guard this names the first call since the outermost guard was armed, which
    // may be earlier than the inner guard's own start.
    v.firstCall = v.clean() ? nullptr : counts.firstCall;
    return v;
}
} // namespace jv::testing
