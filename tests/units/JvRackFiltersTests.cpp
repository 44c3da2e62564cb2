#include "JvRackFilters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float computedDb (float level) { return 20.0f * std::log10 (std::max (level, 1.0e-9f)); }
} // namespace

// Detectors skip their logarithm under this level, so a level under it that computes at or above
// the threshold would change the sound; one far under the threshold would only waste the skip.
TEST (LevelSurelyUnderDb, EveryLevelUnderItComputesBelowTheThresholdAndItSitsJustUnderTheThreshold)
{
    for (auto dB : { -38.0f, -32.0f, -21.0f, -3.0f, 0.0f, 6.0f, -150.0f })
    {
        const auto level = jv::levelSurelyUnderDb (dB);
        ASSERT_GT (level, 0.0f) << dB;
        auto x = std::nextafter (level, 0.0f);
        for (int i = 0; i < 100000; ++i, x = std::nextafter (x, 0.0f))
            ASSERT_LT (computedDb (x), dB) << dB << " dB at " << x;
        EXPECT_GT (computedDb (level), dB - 0.02f) << dB;
    }
}

TEST (LevelSurelyUnderDb, NoLevelIsUnderItWhereTheFloorBlursTheThreshold)
{
    for (auto dB : { -175.0f, -180.0f, -400.0f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (jv::levelSurelyUnderDb (dB), 0.0f) << dB;
}
