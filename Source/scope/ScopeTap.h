#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace jv::scope
{
/** The dry input and the final output, mono, in two rings that the audio thread writes and the scope
    reads behind the write counter. Readers detect overwriting themselves by comparing counts.
    The samples are relaxed atomics because a reader may copy one while the writer replaces it; the
    count check throws such a copy away, but the access itself must not be a data race. */
struct Tap
{
    static constexpr int size = 131072;
    static constexpr std::uint64_t mask = size - 1;

    std::unique_ptr<std::atomic<float>[]> dry { new std::atomic<float>[size]() };
    std::unique_ptr<std::atomic<float>[]> out { new std::atomic<float>[size]() };
    std::atomic<std::uint64_t> written { 0 };

    /** Audio thread: one sample of each trace, published after both are stored. */
    void write (float drySample, float outSample) noexcept
    {
        const auto n = written.load (std::memory_order_relaxed);
        dry[n & mask].store (drySample, std::memory_order_relaxed);
        out[n & mask].store (outSample, std::memory_order_relaxed);
        written.store (n + 1, std::memory_order_release);
    }

    /** The same as n single writes: each pair is published as it is stored. */
    void write (const float* drySamples, const float* outSamples, int count) noexcept
    {
        auto n = written.load (std::memory_order_relaxed);
        // Up to the rings' end, then from their start: no wrap to work out per sample.
        for (int i = 0; i < count;)
        {
            const auto at = (int) (n & mask);
            const auto span = std::min (count - i, size - at);
            auto* d = dry.get() + at;
            auto* o = out.get() + at;
            const auto* x = drySamples + i;
            const auto* y = outSamples + i;
            auto pair = [&] (int k)
            {
                d[k].store (x[k], std::memory_order_relaxed);
                o[k].store (y[k], std::memory_order_relaxed);
                written.store (++n, std::memory_order_release);
            };
            // Four pairs a step, each still published as it is stored: the loop's own steps cost a third.
            int k = 0;
            for (; k + 4 <= span; k += 4)
            {
                pair (k);
                pair (k + 1);
                pair (k + 2);
                pair (k + 3);
            }
            for (; k < span; ++k)
                pair (k);
            i += span;
        }
    }
};

/** Reader side: copies tap positions first .. first + n - 1 of both rings into dry and out, oldest first.
    False when the rings did not hold all of them before the copy, or no longer did once it ended (the
    writer overtook it); the copied values are then not meaningful. Any tap-like type with the same
    three members will do, which lets a test move the writer in the middle of a copy. */
template <typename AnyTap>
bool copyPositions (const AnyTap& tap, std::uint64_t first, int n, float* dryCopy, float* outCopy) noexcept
{
    if (n < 0)
        return false;
    const auto before = tap.written.load (std::memory_order_acquire);
    if (first + (std::uint64_t) n > before || first + (std::uint64_t) Tap::size <= before)
        return false;
    for (int k = 0; k < n; ++k)
    {
        const auto i = (first + (std::uint64_t) k) & Tap::mask;
        dryCopy[k] = tap.dry[i].load (std::memory_order_relaxed);
        outCopy[k] = tap.out[i].load (std::memory_order_relaxed);
    }
    // Keeps the loads above from drifting past the second look at the count.
    std::atomic_thread_fence (std::memory_order_acquire);
    return first + (std::uint64_t) Tap::size > tap.written.load (std::memory_order_acquire);
}
} // namespace jv::scope
