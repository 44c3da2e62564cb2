/*
 * Keeps one entry per parameter index, merging repeated changes until tell() replays the latest;
 * the untold count must match the kept flags, because it ends tell()'s scan early.
 */
#include "host/UntoldParameterValues.h"

namespace brannoc::host
{
void UntoldParameterValues::prepare (int numParameters)
{
    entries.assign ((size_t) juce::jmax (0, numParameters), {});
    untold = 0;
}

void UntoldParameterValues::keep (int index, float before, float now)
{
    if (index < 0 || index >= (int) entries.size())
        return;
    auto& e = entries[(size_t) index];
    if (! e.kept)
    {
        // The host still holds what the parameter had before the first of the untold changes.
        e = { before, now, true };
        ++untold;
    }
    e.value = now;
}

void UntoldParameterValues::clear()
{
    for (auto& e : entries)
        e.kept = false;
    untold = 0;
}

void UntoldParameterValues::tell (const Parameters& parameters)
{
    for (int i = 0; i < (int) entries.size() && untold > 0; ++i)
    {
        auto& e = entries[(size_t) i];
        if (! e.kept)
            continue;
        // Forgotten before the host is called, so a keep() arriving during that call starts a
        // fresh entry.
        e.kept = false;
        --untold;
        if (i >= parameters.size())
            continue;
        auto* p = parameters.getUnchecked (i);
        const auto now = p->getValue();
        // With before 0.2 and value 0.7, a current 0.2 is set to 0.7 again, while 0.5 stands.
        if (now != e.value && now != e.before)
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost (e.value);
        p->endChangeGesture();
    }
}
} // namespace brannoc::host
