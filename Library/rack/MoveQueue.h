#pragma once

#include <array>
#include <atomic>

namespace brannoc::rack
{
/** One module move: swap slot from with slot to once the rack edit of this version is complete. */
struct Move
{
    int version = 0;
    int from = 0;
    int to = 0;
};

/** Single-producer, single-consumer FIFO of Size entries, of which Size - 1 can be in use. */
template <int Size>
class MoveQueue
{
    static_assert ((Size & (Size - 1)) == 0, "power of two");

public:
    /** Entries not holding a move, counting the one that always stays empty. */
    int freeEntries() const noexcept
    {
        return Size - (int) ((head.load (std::memory_order_acquire) - tail.load (std::memory_order_acquire)) & mask);
    }

    /** Producer. Refused unless at least two entries are free, so at most Size - 1 moves wait. */
    bool push (const Move& m) noexcept
    {
        if (freeEntries() < 2)
            return false;
        const auto h = head.load (std::memory_order_relaxed);
        entries[h & mask] = m;
        head.store (h + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept { return head.load (std::memory_order_acquire) == tail.load (std::memory_order_relaxed); }

    /** Consumer: the oldest entry; only valid while not empty. */
    const Move& front() const noexcept { return entries[tail.load (std::memory_order_relaxed) & mask]; }

    void pop() noexcept { tail.store (tail.load (std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    static constexpr unsigned mask = Size - 1;
    std::array<Move, Size> entries {};
    std::atomic<unsigned> head { 0 }, tail { 0 };
};
} // namespace brannoc::rack
