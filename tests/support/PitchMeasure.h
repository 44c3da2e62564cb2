#pragma once

#include "dsp/PitchDetector.h"

#include <algorithm>
#include <vector>

namespace jv::testing
{
/** Pitch of a steady signal as our own detector hears it: the median over half-overlapping
    windows of its voiced readings, 0 when none is voiced. */
inline double measuredPitchHz (const std::vector<float>& x, double sampleRate = 48000.0, float minHz = 50.0f, float maxHz = 1000.0f)
{
    brannoc::dsp::PitchDetector detector;
    detector.prepare (sampleRate, minHz, maxHz, 0.0f);
    const auto n = (size_t) detector.windowSize;
    std::vector<double> readings;
    for (size_t start = 0; start + n <= x.size(); start += n / 2)
    {
        std::copy (x.begin() + (long) start, x.begin() + (long) (start + n), detector.ring.begin());
        detector.writePos = 0;
        const auto r = detector.analyse (0.3f);
        if (r.voiced)
            readings.push_back (r.hz);
    }
    if (readings.empty())
        return 0.0;
    std::nth_element (readings.begin(), readings.begin() + (long) readings.size() / 2, readings.end());
    return readings[readings.size() / 2];
}
} // namespace jv::testing
