#pragma once

#include <cmath>
#include <vector>

namespace jv::bench
{
/** One second at 48 kHz of a steady voice-like tone: 220 Hz and its first eleven overtones at 1/k. */
inline std::vector<float> voiceSecond()
{
    std::vector<float> voice (48000);
    for (size_t i = 0; i < voice.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin (6.283185307 * 220.0 * k * (double) i / 48000.0) / k;
        voice[i] = 0.2f * (float) v;
    }
    return voice;
}
} // namespace jv::bench
