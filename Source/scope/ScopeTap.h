#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace jv::scope
{
/** The dry input and the final output, mono, in two rings that the audio thread writes and the scope
    reads behind the write counter. Readers detect overwriting themselves by comparing counts. */
struct Tap
{
    static constexpr int size = 131072;
    static constexpr std::uint64_t mask = size - 1;

    std::unique_ptr<float[]> dry { new float[size]() };
    std::unique_ptr<float[]> out { new float[size]() };
    std::atomic<std::uint64_t> written { 0 };

    /** Audio thread: one sample of each trace, published after both are stored. */
    void write (float drySample, float outSample) noexcept
    {
        const auto n = written.load (std::memory_order_relaxed);
        dry[n & mask] = drySample;
        out[n & mask] = outSample;
        written.store (n + 1, std::memory_order_release);
    }
};
} // namespace jv::scope
