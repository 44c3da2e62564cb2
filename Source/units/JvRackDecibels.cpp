/*
 * Decides whether the inline log10 and pow10 may stand in for the library's, by comparing both bit
 * for bit over a sweep of inputs.
 */
#include "JvRackDecibels.h"

namespace jv::decibels
{
namespace
{
[[gnu::target ("fma")]] bool sweepMatches() noexcept
{
    auto same = [] (float a, float b) { return detail::bitsOf (a) == detail::bitsOf (b); };
    if (detail::bitsOf (detail::log2Normal (detail::bitsOf (10.0f))) != detail::bitsOf (detail::log2Ten))
        return false;
    // Every 32771st float: each exponent, both signs, zeros, subnormals and infinities.
    for (std::uint64_t u = 0; u <= 0xffffffffu; u += 32771)
    {
        const auto x = detail::floatOf ((std::uint32_t) u);
        if (! same (log10 (x), std::log10 (x)) && ! std::isnan (x))
            return false;
        if (! same (pow10 (x), std::pow (10.0f, x)) && ! std::isnan (x))
            return false;
    }
    return true;
}
} // namespace

bool inlineMatchesLibm() noexcept
{
    // The FMA test must come first, since sweepMatches uses instructions that other CPUs lack; the
    // static keeps the answer after one run.
    static const bool matches = __builtin_cpu_supports ("fma") && sweepMatches();
    return matches;
}
} // namespace jv::decibels
