/*
 * Designs second-order filters in double precision and runs them one sample at a time. A design
 * function turns a frequency and a sample rate, which must not be zero, into coefficients already
 * divided by a0. The filter's set casts these to its own sample type, and processSample combines
 * them with the last two inputs and outputs it holds.
 */
#pragma once

#include <cmath>

// Direct-form-I biquads of the modules and their cookbook designs (coefficients normalised by a0).
namespace brannoc::dsp::module
{
struct BiquadCoefficients
{
    // The defaults pass the signal unchanged. a1 and a2 keep the denominator's signs, so the
    // filter subtracts them.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

template <typename T>
struct DirectFormBiquad
{
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    T x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Leaves the stored inputs and outputs alone, so new coefficients take over mid-signal without
    // a restart from silence.
    void set (const BiquadCoefficients& c) noexcept
    {
        b0 = (T) c.b0; b1 = (T) c.b1; b2 = (T) c.b2; a1 = (T) c.a1; a2 = (T) c.a2;
    }

    void clear() noexcept { x1 = x2 = y1 = y2 = 0; }

    T processSample (T x) noexcept
    {
        const T y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; the other order would lose x1 before x2 received it.
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

inline constexpr double twoPi = 6.283185307179586476925286766559;

/** High-pass with alpha = sin w / 1.414. */
inline BiquadCoefficients highPass (double hz, double rate) noexcept
{
    const double w = twoPi * hz / rate, cs = std::cos (w), alpha = std::sin (w) / 1.414;
    const double a0 = 1.0 + alpha;
    // The numerator terms sum to zero, so a constant input decays to 0.
    return { (1.0 + cs) / 2.0 / a0, -(1.0 + cs) / a0, (1.0 + cs) / 2.0 / a0, -2.0 * cs / a0, (1.0 - alpha) / a0 };
}

/** Low-pass with alpha = sin w / 1.414. */
inline BiquadCoefficients lowPass (double hz, double rate) noexcept
{
    const double w = twoPi * hz / rate, cs = std::cos (w), alpha = std::sin (w) / 1.414;
    const double a0 = 1.0 + alpha;
    return { (1.0 - cs) / 2.0 / a0, (1.0 - cs) / a0, (1.0 - cs) / 2.0 / a0, -2.0 * cs / a0, (1.0 - alpha) / a0 };
}

/** High shelf of `gainDb` with shelf slope 1. */
inline BiquadCoefficients highShelf (double hz, double rate, double gainDb) noexcept
{
    const double w = twoPi * hz / rate, cs = std::cos (w);
    // Square root of the linear gain, as the shelf's top reaches A squared: 12 dB gives A near 2
    // and a gain near 4.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
    const double s = 2.0 * std::sqrt (A) * alpha;
    const double a0 = (A + 1.0) - (A - 1.0) * cs + s;
    return { A * ((A + 1.0) + (A - 1.0) * cs + s) / a0, -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0,
             A * ((A + 1.0) + (A - 1.0) * cs - s) / a0, 2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0,
             ((A + 1.0) - (A - 1.0) * cs - s) / a0 };
}

/** Peaking band of `gainDb`; Q below 0.1 counts as 0.1. */
inline BiquadCoefficients peaking (double hz, double rate, double gainDb, double q) noexcept
{
    const double w = twoPi * hz / rate, cs = std::cos (w);
    const double A = std::pow (10.0, gainDb / 40.0);
    // The floor on q keeps the divisor from reaching zero.
    const double alpha = std::sin (w) / (2.0 * std::fmax (q, 0.1));
    const double a0 = 1.0 + alpha / A;
    return { (1.0 + alpha * A) / a0, -2.0 * cs / a0, (1.0 - alpha * A) / a0, -2.0 * cs / a0, (1.0 - alpha / A) / a0 };
}

/** Band-pass of Q 2 with 0 dB peak gain. */
inline BiquadCoefficients bandPassQ2 (double hz, double rate) noexcept
{
    // The divisor is 2Q, hence 4 for a Q of 2.
    const double w = twoPi * hz / rate, cs = std::cos (w), alpha = std::sin (w) / 4.0;
    return { alpha / (1.0 + alpha), 0.0, -alpha / (1.0 + alpha), -2.0 * cs / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha) };
}
} // namespace brannoc::dsp::module
