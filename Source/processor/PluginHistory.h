#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace jv
{
/** Equal within the smallest normal float or one float epsilon of the larger magnitude; values that
    are not finite are equal only when identical. */
inline bool nearlyEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const auto d = std::abs (a - b);
    return d <= std::numeric_limits<float>::min()
        || d <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** One parameter gesture that ended with a changed value, as the history takes it. */
struct EndedGesture
{
    int parameter = 0;
    float start = 0.0f;   // normalised value when the gesture began
    int group = 0;        // gestures that overlapped in time share it; -1 came through the overflow
};

/** Gesture begin and end from any thread, collected for the message thread without a lock or an
    allocation: ended gestures go to a ring of RingSize entries that many writers claim at once, and
    when it is full to a per-parameter overflow that keeps the earliest unflushed start value. */
template <int RingSize>
class GestureCapture
{
public:
    static_assert (RingSize > 1 && (RingSize & (RingSize - 1)) == 0, "the ring wraps with a mask");

    /** Message thread, before any gesture arrives: allocates the per-parameter arrays. */
    void prepare (int numParameters)
    {
        count = std::max (0, numParameters);
        startValue = std::make_unique<std::atomic<float>[]> ((size_t) count);
        active = std::make_unique<std::atomic<bool>[]> ((size_t) count);
        overflow = std::make_unique<std::atomic<bool>[]> ((size_t) count);
        overflowStart = std::make_unique<std::atomic<float>[]> ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            startValue[(size_t) i].store (0.0f);
            active[(size_t) i].store (false);
            overflow[(size_t) i].store (false);
            overflowStart[(size_t) i].store (0.0f);
        }
    }

    int size() const noexcept { return count; }

    /** Any thread. value is the parameter's normalised value now. */
    void begin (int index, float value) noexcept
    {
        if ((unsigned) index >= (unsigned) count)
            return;
        groupCounter.fetch_add (1, std::memory_order_relaxed);
        startValue[(size_t) index].store (value, std::memory_order_relaxed);
        active[(size_t) index].store (true, std::memory_order_release);
    }

    /** Any thread. False when there was no matching begin, so nothing was queued. */
    bool end (int index, float value) noexcept
    {
        if ((unsigned) index >= (unsigned) count || ! active[(size_t) index].exchange (false, std::memory_order_acq_rel))
            return false;

        const auto start = startValue[(size_t) index].load (std::memory_order_relaxed);
        const auto group = groupCounter.load (std::memory_order_relaxed);

        auto w = writeIndex.load (std::memory_order_relaxed);
        for (;;)
        {
            const auto r = readIndex.load (std::memory_order_acquire);
            if (w - r > (std::uint32_t) RingSize - 1)
            {
                overflowStart[(size_t) index].store (start, std::memory_order_relaxed);
                overflow[(size_t) index].store (true, std::memory_order_release);
                break;
            }
            if (writeIndex.compare_exchange_weak (w, w + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            {
                auto& e = ring[w & mask];
                e.parameter = index;
                e.start = start;
                e.end = value;
                e.group = group;
                e.sequence.store (w + 1, std::memory_order_release);
                break;
            }
        }

        pending.store (true, std::memory_order_release);
        return true;
    }

    /** The single reader. Appends the changed gestures in claim order, then the overflowed ones;
        current (index) gives a parameter's normalised value now. False when nothing was pending. */
    template <typename Current>
    bool drain (std::vector<EndedGesture>& out, Current&& current)
    {
        if (! pending.exchange (false, std::memory_order_acq_rel))
            return false;

        const auto discard = discardMark.load (std::memory_order_acquire);
        auto r = readIndex.load (std::memory_order_relaxed);
        for (;; ++r)
        {
            auto& e = ring[r & mask];
            if (e.sequence.load (std::memory_order_acquire) != r + 1)
                break;
            if ((std::int32_t) (r - discard) >= 0 && ! nearlyEqual (e.start, e.end))
                out.push_back ({ e.parameter, e.start, e.group });
            e.sequence.store (0, std::memory_order_relaxed);
            readIndex.store (r + 1, std::memory_order_release);
        }

        // A claimed entry not yet published: a later drain takes it.
        if (writeIndex.load (std::memory_order_acquire) != r)
            pending.store (true, std::memory_order_release);

        for (int i = 0; i < count; ++i)
            if (overflow[(size_t) i].exchange (false, std::memory_order_acq_rel))
            {
                const auto start = overflowStart[(size_t) i].load (std::memory_order_relaxed);
                if (! nearlyEqual (start, current (i)))
                    out.push_back ({ i, start, -1 });
            }
        return true;
    }

    /** A loaded session replaces the state: gestures queued or under way before it never become steps. */
    void discardQueued() noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            active[(size_t) i].store (false, std::memory_order_relaxed);
            overflow[(size_t) i].store (false, std::memory_order_relaxed);
        }
        discardMark.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
    }

    bool isPending() const noexcept { return pending.load (std::memory_order_acquire); }

private:
    static constexpr std::uint32_t mask = (std::uint32_t) RingSize - 1;

    struct Entry
    {
        std::atomic<std::uint32_t> sequence { 0 };   // claim + 1 once published, 0 when free
        int parameter = 0;
        float start = 0.0f, end = 0.0f;
        int group = 0;
    };

    int count = 0;
    std::unique_ptr<std::atomic<float>[]> startValue;
    std::unique_ptr<std::atomic<bool>[]> active, overflow;
    std::unique_ptr<std::atomic<float>[]> overflowStart;

    Entry ring[RingSize];
    std::atomic<std::uint32_t> writeIndex { 0 }, readIndex { 0 }, discardMark { 0 };
    std::atomic<int> groupCounter { 0 };
    std::atomic<bool> pending { false };
};
} // namespace jv
