#pragma once

namespace brannoc::dsp
{
/** One biquad section in transposed direct form II. Fresh, it passes its input unchanged; the designs that
    fill the coefficients (normalised by a0) stay with their users. */
template <typename T>
struct TransposedBiquad
{
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    T s1 = 0, s2 = 0;

    T processSample (T x) noexcept
    {
        const T y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0; }
};
} // namespace brannoc::dsp
