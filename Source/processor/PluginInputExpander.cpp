#include "PluginInputExpander.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
// Slightly above -55 dB, so the exact comparison in dB still decides at the edge.
const float threshold = std::pow (10.0f, -54.9f / 20.0f);
// Below about -85 dB the reduction is at its 30 dB floor whatever the level: no logarithm needed.
const float floorThreshold = std::pow (10.0f, -85.1f / 20.0f);
const float floorGain = std::pow (10.0f, -30.0f / 20.0f);
} // namespace

void InputExpander::prepare (float rate) noexcept
{
    attack = std::exp (-1.0f / (0.001f * rate));
    release = std::exp (-1.0f / (0.05f * rate));
    open = std::exp (-1.0f / (0.002f * rate));
    close = std::exp (-1.0f / (0.08f * rate));
}

void InputExpander::reset() noexcept
{
    envelope = 0.0f;
    gain = 1.0f;
}

void InputExpander::process (float* mono, int n) noexcept
{
    constexpr int run = 64;
    for (int done = 0; done < n; done += run)
        processRun (mono + done, std::min (run, n - done));
}

void InputExpander::processRun (float* mono, int n) noexcept
{
    // The envelope first; while it stays above the threshold the gain only heads for 1, and once it
    // rests there the run is a plain multiply. State in locals: the stores to mono could alias it.
    float envelopes[64];
    auto e = envelope, g = gain;
    int closing = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto a = std::abs (mono[i]);
        e = a + (e - a) * (a <= e ? release : attack);
        envelopes[i] = e;
        closing |= e < threshold ? 1 : 0;
    }
    if (closing == 0 && 1.0f + (g - 1.0f) * (g > 1.0f ? close : open) == g)
    {
        for (int i = 0; i < n; ++i)
            mono[i] *= g;
    }
    else
        for (int i = 0; i < n; ++i)
        {
            const auto env = envelopes[i];
            auto wanted = 1.0f;
            if (env < floorThreshold)
                wanted = floorGain;
            else if (env < threshold)
            {
                const auto level = 20.0f * std::log10 (std::max (1e-9f, env));
                if (level < -55.0f)
                    wanted = std::pow (10.0f, std::max (level + 55.0f, -30.0f) / 20.0f);
            }
            g = wanted + (g - wanted) * (g > wanted ? close : open);
            mono[i] *= g;
        }
    envelope = e;
    gain = g;
}
} // namespace jv
