#pragma once

#include "ScopeTap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

// A scope tap filled without a processor: each ring holds a signal given as a function of the sample's
// position counted from the processor's first sample.
namespace jv::testing
{
using TapSignal = std::function<float (std::uint64_t position)>;

/** Plays both signals into the tap up to position `upTo` (its new count), writing only the positions the
    rings can still hold, as the processor would have left them. */
inline void playInto (jv::scope::Tap& tap, std::uint64_t upTo, const TapSignal& dry, const TapSignal& out)
{
    const auto size = (std::uint64_t) jv::scope::Tap::size;
    auto from = tap.written.load();
    if (upTo > size)
        from = std::max (from, upTo - size);
    for (auto n = from; n < upTo; ++n)
    {
        tap.dry[n & jv::scope::Tap::mask].store (dry (n));
        tap.out[n & jv::scope::Tap::mask].store (out (n));
    }
    tap.written.store (upTo);
}

/** A sine starting at phase 0 on sample 0, exact at any position. */
inline TapSignal tapTone (double hz, double sampleRate, float amplitude = 0.5f)
{
    return [=] (std::uint64_t n)
    {
        const auto cycles = hz * (double) n / sampleRate;
        return amplitude * (float) std::sin (6.283185307179586 * (cycles - std::floor (cycles)));
    };
}

inline TapSignal tapSilence()
{
    return [] (std::uint64_t) { return 0.0f; };
}

/** Where in its cycle a tone of this frequency is at a (fractional) position, 0..1. */
inline double toneCycle (double hz, double sampleRate, double position)
{
    const auto cycles = hz * position / sampleRate;
    return cycles - std::floor (cycles);
}
} // namespace jv::testing
