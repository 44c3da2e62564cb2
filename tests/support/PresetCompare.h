/*
 * Compares two presets group by group and stops at the first mismatch, returning a test failure
 * that says where it was found. Floats go through one bitwise comparison, while names, modes,
 * settings and masks use plain equality. The flat arrays come first, then the knob maps and last
 * the corners, so an early difference hides any later one.
 */
#pragma once

#include "Presets.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <sstream>

namespace jv::testing
{
namespace detail
{
// Bitwise, so NaN pins compare equal and -0 differs from 0: a stored float must come back unchanged.
inline bool sameFloat (float a, float b) noexcept
{
    // The isnan half also accepts two NaNs whose sign or payload bits differ, which memcmp alone
    // would reject.
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}
} // namespace detail

/** Whether two presets hold the same fields; names the first difference. */
inline ::testing::AssertionResult samePreset (const Preset& a, const Preset& b)
{
    std::ostringstream d;
    // Returns false at the first differing element and leaves its text in d. Every false result
    // ends the whole comparison, so d never collects more than one message.
    auto floats = [&] (const char* what, const float* x, const float* y, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (! detail::sameFloat (x[i], y[i]))
            {
                // A sign-only difference stays visible here: 0.0f against -0.0f at index 3 prints
                // as "knobs[3]: 0 vs -0".
                d << what << "[" << i << "]: " << x[i] << " vs " << y[i];
                return false;
            }
        return true;
    };

    if (a.name != b.name || a.category != b.category)
        return ::testing::AssertionFailure() << "name or category: " << a.name << " / " << b.name;
    if (a.modes != b.modes)
        return ::testing::AssertionFailure() << "modes differ";
    if (! floats ("knobs", a.knobs.data(), b.knobs.data(), a.knobs.size())
        || ! floats ("expression", &a.expression, &b.expression, 1)
        || ! floats ("base", a.base.data(), b.base.data(), a.base.size())
        || ! floats ("overrides", a.overrides.data(), b.overrides.data(), a.overrides.size()))
        return ::testing::AssertionFailure() << d.str();

    for (size_t k = 0; k < a.maps.size(); ++k)
    {
        const auto& x = a.maps[k];
        const auto& y = b.maps[k];
        // The row loops below index y by the sizes of x, so unequal counts have to return here
        // first.
        if (x.targets.size() != y.targets.size() || x.red.size() != y.red.size())
            return ::testing::AssertionFailure() << "map " << k << " row counts differ";
        for (size_t i = 0; i < x.targets.size(); ++i)
        {
            const auto& s = x.targets[i];
            const auto& t = y.targets[i];
            // Packed in this order, a differing curve is reported as "target[2]". If setting or
            // modeMask differs, floats is not called and the message carries no values.
            const float sv[] = { s.from, s.to, s.curve }, tv[] = { t.from, t.to, t.curve };
            if (s.setting != t.setting || s.modeMask != t.modeMask || ! floats ("target", sv, tv, 3))
                return ::testing::AssertionFailure() << "map " << k << " target " << i << " differs " << d.str();
        }
        for (size_t i = 0; i < x.red.size(); ++i)
            if (x.red[i].setting != y.red[i].setting || x.red[i].modeMask != y.red[i].modeMask
                || ! floats ("red", &x.red[i].value, &y.red[i].value, 1))
                return ::testing::AssertionFailure() << "map " << k << " red row " << i << " differs";
    }

    for (size_t c = 0; c < a.corners.size(); ++c)
    {
        const auto& x = a.corners[c];
        const auto& y = b.corners[c];
        // The index in a "corner" message follows this order, so corner[1] is delayDuck.
        const float xs[] = { x.reverbDuck, x.delayDuck, x.delaySend }, ys[] = { y.reverbDuck, y.delayDuck, y.delaySend };
        if (! floats ("corner knob", x.knob.data(), y.knob.data(), x.knob.size()) || ! floats ("corner", xs, ys, 3))
            return ::testing::AssertionFailure() << "corner " << c << ": " << d.str();
    }
    return ::testing::AssertionSuccess();
}
} // namespace jv::testing
