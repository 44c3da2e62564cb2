#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace jv
{
/** Module types a host chose for rack slots by setting a slot's type parameter itself, so that the
    message thread can give the new module its defaults as the module picker does.

    A host that sends a type together with settings of the same slot, within a tick or two and in
    whatever order (a restore, a preset or automation it keeps as parameter values), means the slot as it
    sent it: the slot is left alone, since the values it skipped as unchanged are meant too. A type sent
    alone resets the slot, except macro targets the host sent with it. The processor's own edits carry
    their settings with them and cancel a choice still pending for the slot.

    Noticing is lock- and allocation-free on any thread; taking and ageing are for the message thread. */
class HostModuleChoices
{
public:
    static constexpr int numSlots = 8;
    static constexpr int numControls = 32;
    static constexpr int numTargets = 16;   // 8 macros by 2 mappings
    static constexpr int bypassBit = numControls;

    enum class Kind : std::uint8_t { other, type, bypass, control, target };
    /** What a host parameter is to the rack: item is the control 0..31 or the target macro * 2 + mapping. */
    struct Role
    {
        Kind kind = Kind::other;
        std::uint8_t slot = 0, item = 0;
    };

    /** Before any notice: every host parameter's role, by host index, and the types the slots hold. */
    void prepare (std::vector<Role> roles, const std::array<int, numSlots>& types);
    Role roleOf (int parameterIndex) const noexcept;

    /** The slot's type now reads `type`. True when this is a host's choice the message thread must
        still see. An edit of the processor's own (byHost false) cancels the slot's pending choice. */
    bool noticeType (int slot, int type, bool byHost) noexcept;
    /** A bypass, control or macro target was set. Only the host's count as sent with a type; one of the
        processor's own on a slot setting cancels that slot's pending choice. */
    void noticeSetting (Role role, bool byHost) noexcept;

    struct Choice
    {
        int from = 0;                  // the type the host replaced
        bool withSettings = false;     // the host sent the slot's bypass or a control with the type
        std::uint32_t keptTargets = 0; // macro targets it sent with the type, bit macro * 2 + mapping
    };
    bool anyPending() const noexcept { return pending.load (std::memory_order_acquire) != 0; }
    /** The slot's pending choice, which is then no longer pending. */
    std::optional<Choice> take (int slot) noexcept;
    /** Once per timer tick: what the host sent before the previous tick no longer rides with a type. */
    void age() noexcept;
    /** A loaded session: nothing chosen before it applies to it. */
    void clear() noexcept;

private:
    std::vector<Role> roles;
    std::array<std::atomic<int>, numSlots> seenType {}, fromType {};
    std::atomic<std::uint32_t> pending { 0 };
    std::array<std::atomic<std::uint64_t>, numSlots> sent {};
    std::array<std::atomic<std::uint64_t>, numSlots> sentEarlier {};
    std::atomic<std::uint32_t> sentTargets { 0 }, sentTargetsEarlier { 0 };
};
} // namespace jv
