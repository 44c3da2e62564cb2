#include "PluginInputExpander.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
// Slightly above -55 dB, so the exact comparison in dB still decides at the edge.
const float closingThreshold = std::pow (10.0f, -54.9f / 20.0f);
// Below about -85 dB the reduction is at its 30 dB floor whatever the level: no logarithm needed.
const float floorThreshold = std::pow (10.0f, -85.1f / 20.0f);
const float floorGain = std::pow (10.0f, -30.0f / 20.0f);
} // namespace

InputExpander::InputExpander() noexcept : threshold (closingThreshold) {}

void InputExpander::prepare (float rate) noexcept
{
    attack = std::exp (-1.0f / (0.001f * rate));
    release = std::exp (-1.0f / (0.05f * rate));
    open = std::exp (-1.0f / (0.002f * rate));
    close = std::exp (-1.0f / (0.08f * rate));
    // Rounding takes far less than the margin off each step's share.
    openAbove = (float) ((double) threshold / (std::pow ((double) release, maxRun) * 0.999));
}

void InputExpander::reset() noexcept
{
    envelope = 0.0f;
    gain = 1.0f;
}

void InputExpander::process (float* mono, int n) noexcept
{
    for (int done = 0; done < n; done += maxRun)
    {
        auto run = startRun();
        const auto count = std::min (maxRun, n - done);
        for (int i = 0; i < count; ++i)
            run.follow (mono[done + i]);
        finishRun (run, mono + done);
    }
}

void InputExpander::openRun (const float* in, float* out, int n) noexcept
{
    // Once the gain rests at 1 (or where a step leaves it) the run is a plain multiply. The gain in a
    // local: the stores to out could alias it.
    auto g = gain;
    if (openGainRests())
    {
        for (int i = 0; i < n; ++i)
            out[i] = in[i] * g;
    }
    else
        for (int i = 0; i < n; ++i)
        {
            g = 1.0f + (g - 1.0f) * (g > 1.0f ? close : open);
            out[i] = in[i] * g;
        }
    gain = g;
}

void InputExpander::finishRun (const Run& run, float* mono) noexcept
{
    // While the envelope stayed above the threshold the gain only heads for 1.
    if (run.closing == 0)
    {
        openRun (mono, run.count);
        envelope = run.e;
        return;
    }
    // The gain in a local: the stores to mono could alias it.
    const auto n = run.count;
    auto g = gain;
    for (int i = 0; i < n; ++i)
    {
        const auto env = run.envelopes[i];
        auto wanted = 1.0f;
        if (env < floorThreshold)
            wanted = floorGain;
        else if (env < closingThreshold)
        {
            const auto level = 20.0f * std::log10 (std::max (1e-9f, env));
            if (level < -55.0f)
                wanted = std::pow (10.0f, std::max (level + 55.0f, -30.0f) / 20.0f);
        }
        g = wanted + (g - wanted) * (g > wanted ? close : open);
        mono[i] *= g;
    }
    envelope = run.e;
    gain = g;
}
} // namespace jv
