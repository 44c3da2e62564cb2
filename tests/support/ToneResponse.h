#pragma once

#include <cmath>
#include <complex>
#include <vector>

// Measuring how a filter treats one frequency, and what a cookbook design should give there.
namespace jv::testing
{
/** Amplitude of the hz component of x[from, from + count) by a least-squares sine/cosine fit. */
inline double toneAmplitude (const std::vector<float>& x, double hz, double sampleRate, size_t from, size_t count)
{
    double s = 0.0, c = 0.0, ss = 0.0, cc = 0.0, sc = 0.0;
    for (size_t i = from; i < from + count && i < x.size(); ++i)
    {
        const auto w = 6.283185307179586 * hz * (double) i / sampleRate;
        const auto si = std::sin (w), ci = std::cos (w);
        s += x[i] * si; c += x[i] * ci;
        ss += si * si; cc += ci * ci; sc += si * ci;
    }
    // Solve the 2x2 normal equations for the sine and cosine weights.
    const auto det = ss * cc - sc * sc;
    const auto a = (s * cc - c * sc) / det, b = (c * ss - s * sc) / det;
    return std::hypot (a, b);
}

/** Gain in dB of out against in at hz, measured over the second half of the signals. */
inline double toneGainDb (const std::vector<float>& in, const std::vector<float>& out, double hz, double sampleRate)
{
    const auto from = in.size() / 2, count = in.size() - from;
    return 20.0 * std::log10 (toneAmplitude (out, hz, sampleRate, from, count) / toneAmplitude (in, hz, sampleRate, from, count));
}

enum class Rbj { lowPass, highPass, bandPass, peaking, lowShelf, highShelf };

/** Magnitude in dB at hz of a cookbook biquad, from its analogue prototype through the bilinear map
    warped at the design frequency. qOrSlope is the shelf slope for shelves. */
inline double rbjMagnitudeDb (Rbj kind, double sampleRate, double f0, double qOrSlope, double gainDb, double hz)
{
    const auto pi = 3.141592653589793;
    const std::complex<double> s (0.0, std::tan (pi * hz / sampleRate) / std::tan (pi * f0 / sampleRate));
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto q = qOrSlope;
    std::complex<double> h;
    switch (kind)
    {
        case Rbj::lowPass:  h = 1.0 / (s * s + s / q + 1.0); break;
        case Rbj::highPass: h = s * s / (s * s + s / q + 1.0); break;
        case Rbj::bandPass: h = (s / q) / (s * s + s / q + 1.0); break;
        case Rbj::peaking:  h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0); break;
        case Rbj::lowShelf:
        case Rbj::highShelf:
        {
            const auto invQ = std::sqrt ((A + 1.0 / A) * (1.0 / qOrSlope - 1.0) + 2.0);
            const auto k = std::sqrt (A) * invQ;
            h = kind == Rbj::lowShelf ? A * (s * s + k * s + A) / (A * s * s + k * s + 1.0)
                                      : A * (A * s * s + k * s + 1.0) / (s * s + k * s + A);
            break;
        }
    }
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace jv::testing

namespace jv::testing
{
/** Delay in samples of the hz component of out against in (phase delay, within half a period),
    measured over the second half of the signals. */
inline double tonePhaseDelaySamples (const std::vector<float>& in, const std::vector<float>& out, double hz, double sampleRate)
{
    std::complex<double> a, b;
    for (size_t i = in.size() / 2; i < in.size() && i < out.size(); ++i)
    {
        const auto w = std::polar (1.0, -6.283185307179586 * hz * (double) i / sampleRate);
        a += (double) in[i] * w;
        b += (double) out[i] * w;
    }
    return -std::arg (b / a) * sampleRate / (6.283185307179586 * hz);
}
} // namespace jv::testing
