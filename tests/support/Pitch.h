#pragma once

#include "dsp/PitchDetector.h"

#include <algorithm>
#include <vector>

namespace jv::testing
{
/** Median of the voiced estimates of our own pitch detector over half-overlapping windows of x;
    0 when no window is voiced. */
inline double measuredPitchHz (const std::vector<float>& x, double sampleRate = 48000.0, float minHz = 60.0f, float maxHz = 1000.0f)
{
    brannoc::dsp::PitchDetector detector;
    detector.prepare (sampleRate, minHz, maxHz, 0.0f);
    const auto window = (size_t) detector.windowSize;
    std::vector<double> estimates;
    for (size_t start = 0; start + window <= x.size(); start += window / 2)
    {
        for (size_t i = 0; i < window; ++i)
            detector.ring[i] = x[start + i];
        detector.writePos = 0;
        const auto r = detector.analyse (0.5f);
        if (r.voiced && r.hz > 0.0f)
            estimates.push_back (r.hz);
    }
    if (estimates.empty())
        return 0.0;
    std::nth_element (estimates.begin(), estimates.begin() + (long) estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}
} // namespace jv::testing
