#pragma once

#include <array>
#include <cstddef>

namespace brannoc::rack
{
/** A fixed row of N stored states (scenes, comparison sides). Holds no lock: its owner guards it. */
template <typename Snapshot, int N>
class SnapshotBank
{
public:
    static_assert (N > 0, "a bank holds at least one snapshot");
    static constexpr int size = N;

    /** Out-of-range indices read the nearest end, so a bad index never leaves the bank. */
    Snapshot& operator[] (int index) noexcept { return slots[(std::size_t) clampIndex (index)]; }
    const Snapshot& operator[] (int index) const noexcept { return slots[(std::size_t) clampIndex (index)]; }

    /** Assigns make() to every slot, slot 0 first. */
    template <typename Make>
    void fill (Make&& make)
    {
        for (auto& s : slots)
            s = make();
    }

    static constexpr bool contains (int index) noexcept { return index >= 0 && index < N; }

private:
    static constexpr int clampIndex (int index) noexcept { return index < 0 ? 0 : (index >= N ? N - 1 : index); }

    std::array<Snapshot, (std::size_t) N> slots {};
};
} // namespace brannoc::rack
