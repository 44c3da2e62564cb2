#include "PluginTelemetry.h"

namespace jv
{
Telemetry::Telemetry() noexcept
{
    for (auto& w : words)
        w.store (0, std::memory_order_relaxed);
}

void Telemetry::publish (const Words& w) noexcept
{
    publishWith ([&w] (auto& out)
    {
        for (int i = 0; i < numWords; ++i)
            out[(size_t) i].store (w[(size_t) i], std::memory_order_relaxed);
    });
}

Telemetry::Words Telemetry::read() const noexcept
{
    Words copy {};
    for (;;)
    {
        const auto s = sequence.load (std::memory_order_acquire);
        if ((s & 1) != 0)
            continue;
        for (int i = 0; i < numWords; ++i)
            copy[(size_t) i] = words[(size_t) i].load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) == s)
            return copy;
    }
}

Telemetry::Words Telemetry::initial() noexcept
{
    Words w {};
    w[loudnessA] = w[loudnessB] = fromFloat (-100.0f);
    w[note] = fromInt (-1);
    for (int i = firstVoiceNote; i < numWords; ++i)
        w[(size_t) i] = fromInt (-1);
    return w;
}
} // namespace jv
