/*
 * Keeps, per rack slot, the type a host replaced and marks for the settings it sent, until take
 * collects the choice. The notice calls touch only atomics, with one bit per slot in pending,
 * while prepare fills the plain roles vector and so must finish before other threads call in.
 */
#include "PluginHostModuleChoice.h"

namespace jv
{
void HostModuleChoices::prepare (std::vector<Role> r, const std::array<int, numSlots>& types)
{
    roles = std::move (r);
    for (int s = 0; s < numSlots; ++s)
        seenType[(size_t) s].store (types[(size_t) s]);
    clear();
}

HostModuleChoices::Role HostModuleChoices::roleOf (int parameterIndex) const noexcept
{
    return (unsigned) parameterIndex < (unsigned) roles.size() ? roles[(size_t) parameterIndex] : Role {};
}

bool HostModuleChoices::noticeType (int slot, int type, bool byHost) noexcept
{
    if ((unsigned) slot >= (unsigned) numSlots)
        return false;
    const auto bit = 1u << slot;
    const auto before = seenType[(size_t) slot].exchange (type);
    if (! byHost)
    {
        pending.fetch_and (~bit);
        return false;
    }
    if (type == before)
        return false;
    // A second choice before the first was seen still started from the first one's type.
    if ((pending.load (std::memory_order_acquire) & bit) == 0)
        fromType[(size_t) slot].store (before, std::memory_order_relaxed);
    // The release pairs with the acquire in take, so whoever sees the bit also sees the fromType
    // stored before it.
    pending.fetch_or (bit, std::memory_order_release);
    return true;
}

void HostModuleChoices::noticeSetting (Role role, bool byHost) noexcept
{
    if (role.kind == Kind::target)
    {
        if (byHost)
            sentTargets.fetch_or (1u << role.item);
        return;
    }
    if (role.kind != Kind::bypass && role.kind != Kind::control)
        return;
    if (! byHost)
    {
        pending.fetch_and (~(1u << role.slot));
        return;
    }
    // Control 5 sets bit 5 and the bypass bit 32, just past the last control, hence the 64-bit
    // mask.
    const auto bit = role.kind == Kind::bypass ? bypassBit : (int) role.item;
    sent[role.slot].fetch_or (std::uint64_t { 1 } << bit);
}

std::optional<HostModuleChoices::Choice> HostModuleChoices::take (int slot) noexcept
{
    if ((unsigned) slot >= (unsigned) numSlots)
        return std::nullopt;
    const auto bit = 1u << slot;
    // Clearing and testing in one atomic step hands a choice out once, even if a notice arrives
    // meanwhile.
    if ((pending.fetch_and (~bit, std::memory_order_acq_rel) & bit) == 0)
        return std::nullopt;
    return Choice { fromType[(size_t) slot].load (std::memory_order_relaxed),
                    (sent[(size_t) slot].load() | sentEarlier[(size_t) slot].load()) != 0,
                    sentTargets.load() | sentTargetsEarlier.load() };
}

void HostModuleChoices::age() noexcept
{
    // A mark outlives one tick and goes at the second: set before tick 1, it moves to sentEarlier
    // there and is overwritten at tick 2.
    for (int s = 0; s < numSlots; ++s)
        sentEarlier[(size_t) s].store (sent[(size_t) s].exchange (0));
    sentTargetsEarlier.store (sentTargets.exchange (0));
}

void HostModuleChoices::clear() noexcept
{
    pending.store (0);
    for (int s = 0; s < numSlots; ++s)
    {
        sent[(size_t) s].store (0);
        sentEarlier[(size_t) s].store (0);
    }
    sentTargets.store (0);
    sentTargetsEarlier.store (0);
}
} // namespace jv
