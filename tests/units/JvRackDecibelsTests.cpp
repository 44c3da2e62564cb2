/*
 * Compares inline log10 and power-of-ten functions with the libm's results bit for bit, over a
 * sweep of the float range and then a list of edge values.
 */
#include "JvRackDecibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Compares bits because == would take 0 and -0 as equal and a NaN as different from itself.
bool sameBits (float a, float b) { return jv::decibels::detail::bitsOf (a) == jv::decibels::detail::bitsOf (b); }
} // namespace

// The detectors swap the libm calls for these, so any float that differs is a different sound.
TEST (Decibels, GiveTheLibmsFloatsForLog10AndPowerOfTen)
{
    if (! __builtin_cpu_supports ("fma"))
        GTEST_SKIP() << "the inline forms are the libm's FMA forms";

    long log10Misses = 0, pow10Misses = 0;
    // The counter has 64 bits because a 32-bit one would wrap and never pass the limit.
    for (std::uint64_t u = 0; u <= 0xffffffffu; u += 509)
    {
        const auto x = jv::decibels::detail::floatOf ((std::uint32_t) u);
        if (std::isnan (x))
            continue;
        log10Misses += ! sameBits (jv::decibels::log10 (x), std::log10 (x));
        pow10Misses += ! sameBits (jv::decibels::pow10 (x), std::pow (10.0f, x));
    }
    // 10^38.6 overflows a float while 10^37.9 still fits, and 10^-45 lands among the denormals.
    for (auto x : { 0.0f, -0.0f, 1.0f, 10.0f, 1.0e-9f, 0.1f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::infinity(), -1.0f, 37.9f, -37.9f, 38.6f, -45.0f })
    {
        log10Misses += ! sameBits (jv::decibels::log10 (x), std::log10 (x));
        pow10Misses += ! sameBits (jv::decibels::pow10 (x), std::pow (10.0f, x));
    }
    EXPECT_EQ (log10Misses, 0);
    EXPECT_EQ (pow10Misses, 0);
    EXPECT_TRUE (jv::decibels::inlineMatchesLibm());
}
