#pragma once

#include "rack/LatencyDelay.h"

#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>

namespace brannoc::rack
{
/** A linear ramp toward a target in a fixed number of samples. */
struct Ramp
{
    float current = 0.0f;
    float target = 0.0f;
    int remaining = 0;
    float step = 0.0f;
    int length = 0;

    /** Values within the smallest normal float, or within one epsilon of the larger, are the same. */
    static bool same (float a, float b) noexcept
    {
        const auto d = std::abs (a - b);
        return d <= std::numeric_limits<float>::min()
            || d <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    void jump (float value) noexcept
    {
        current = target = value;
        remaining = 0;
        step = 0.0f;
    }

    /** Starts toward a new target; an equal target changes nothing. */
    void moveTo (float value) noexcept
    {
        if (same (value, target))
            return;
        if (length <= 0)
        {
            jump (value);
            return;
        }
        target = value;
        remaining = length;
        step = (value - current) / (float) length;
    }

    void advance (int samples) noexcept
    {
        if (remaining > samples)
        {
            current += step * (float) samples;
            remaining -= samples;
        }
        else
        {
            current = target;
            remaining = 0;
        }
    }

    bool moving() const noexcept { return remaining > 0; }
};

/** What a rack slot keeps around its unit: ramped controls, the mix between the unit and a
    latency-aligned dry copy, and the two delays that align them. */
template <int Controls>
struct SlotState
{
    static constexpr int maxLatency = 16384;
    enum MixState : int { mixing = 0, dry = 1, wet = 2 };

    std::array<float, Controls> applied {};
    std::array<Ramp, Controls> controls {};
    Ramp mix;
    int processType = -1;
    int latency = 0;
    bool fadingFromPrevious = false;
    int holdCountdown = 0;
    LatencyDelay dryDelay;
    LatencyDelay wetDelay;
    bool snapFirstMix = true;
    bool useMixStates = true;
    int controlInterval = 32;
    std::array<float, Controls> cached {};
    int mixState = mixing;
    // Every control ramp stood still at the last update with these values asked of it: the same
    // values asked again leave every ramp, and so `applied`, exactly as they are.
    bool controlsSettled = false;
    std::array<float, Controls> settledOn {};
    std::uint64_t settledFrame = 0;   // the owner's count of the frame settledOn came from; 0 is none
    const void* settledUnit = nullptr;   // the unit the ramps settled for (its stepped controls jump)

    /** Forgets what ran: no type, no fade or hold, empty delays, the mix at dry. Audio thread. */
    void clearRun() noexcept
    {
        processType = -1;
        fadingFromPrevious = false;
        holdCountdown = 0;
        dryDelay.clear();
        wetDelay.clear();
        mix.current = mix.target = 0.0f;
        mix.remaining = 0;
    }

    /** Trades what ran with another slot's, for a module that moves with its state. Audio thread. */
    void swapRun (SlotState& other) noexcept
    {
        std::swap (applied, other.applied);
        std::swap (controls, other.controls);
        std::swap (mix, other.mix);
        std::swap (processType, other.processType);
        std::swap (latency, other.latency);
        std::swap (fadingFromPrevious, other.fadingFromPrevious);
        std::swap (holdCountdown, other.holdCountdown);
        dryDelay.swap (other.dryDelay);
        wetDelay.swap (other.wetDelay);
        std::swap (cached, other.cached);
        std::swap (mixState, other.mixState);
        std::swap (controlsSettled, other.controlsSettled);
        std::swap (settledOn, other.settledOn);
        std::swap (settledUnit, other.settledUnit);
        // The frame's values stay with the slot, not the run: compare them afresh.
        settledFrame = other.settledFrame = 0;
    }

    /** Sizes both delays and sets the ramp lengths: 20 ms for controls, 10 ms for the mix. Allocates. */
    void prepare (double sampleRate)
    {
        dryDelay.prepare (2, maxLatency);
        wetDelay.prepare (2, maxLatency);
        controlsSettled = false;
        settledFrame = 0;
        mix.length = (int) std::floor (0.01 * sampleRate);
        mix.current = mix.target;
        mix.remaining = 0;
        for (auto& r : controls)
        {
            r.length = (int) std::floor (0.02 * sampleRate);
            r.current = r.target;
            r.remaining = 0;
        }
    }
};
} // namespace brannoc::rack
