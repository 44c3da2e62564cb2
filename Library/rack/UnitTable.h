#pragma once

#include <array>
#include <atomic>
#include <memory>

namespace brannoc::rack
{
/** Per slot and unit type, the owning pointer (message thread) and the pointer the audio thread reads.
    Writers hold the owner's lock; the audio thread only loads, with acquire ordering, so a unit it sees
    is fully built. */
template <typename Unit, int Slots, int Types>
class UnitTable
{
public:
    UnitTable() noexcept
    {
        for (auto& row : live)
            for (auto& p : row)
                p.store (nullptr, std::memory_order_relaxed);
    }

    static constexpr bool contains (int slot, int type) noexcept
    {
        return slot >= 0 && slot < Slots && type >= 0 && type < Types;
    }

    Unit* get (int slot, int type) const noexcept
    {
        return contains (slot, type) ? live[(size_t) slot][(size_t) type].load (std::memory_order_acquire) : nullptr;
    }

    std::unique_ptr<Unit>& owner (int slot, int type) noexcept { return owned[(size_t) slot][(size_t) type]; }

    void publish (int slot, int type, Unit* unit) noexcept
    {
        live[(size_t) slot][(size_t) type].store (unit, std::memory_order_release);
    }

    /** Exchanges every type of two slots, owners and audio pointers. Caller holds the table's lock. */
    void swapRows (int a, int b) noexcept
    {
        std::swap (owned[(size_t) a], owned[(size_t) b]);
        for (int t = 0; t < Types; ++t)
        {
            auto& x = live[(size_t) a][(size_t) t];
            auto& y = live[(size_t) b][(size_t) t];
            const auto px = x.load (std::memory_order_relaxed);
            x.store (y.load (std::memory_order_relaxed), std::memory_order_release);
            y.store (px, std::memory_order_release);
        }
    }

    template <typename Fn>
    void forEach (Fn&& fn) const
    {
        for (int s = 0; s < Slots; ++s)
            for (int t = 0; t < Types; ++t)
                if (auto* u = get (s, t))
                    fn (s, t, *u);
    }

private:
    std::array<std::array<std::unique_ptr<Unit>, Types>, Slots> owned;
    std::array<std::array<std::atomic<Unit*>, Types>, Slots> live;
};
} // namespace brannoc::rack
