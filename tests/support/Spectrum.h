#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

// Spectral measurements for the audio tests.
namespace jv::testing
{
/** Power spectrum (|X|^2 per bin, 0..size/2) of the first 2^order samples under a Hann window. */
inline std::vector<double> powerSpectrum (const std::vector<float>& x, int order)
{
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);
    for (int i = 0; i < size && i < (int) x.size(); ++i)
        data[(size_t) i] = x[(size_t) i] * (float) (0.5 - 0.5 * std::cos (6.283185307179586 * i / size));
    fft.performRealOnlyForwardTransform (data.data(), true);
    std::vector<double> power ((size_t) size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) data[2 * k] * data[2 * k] + (double) data[2 * k + 1] * data[2 * k + 1];
    return power;
}

/** Energy away from the harmonics of f0 relative to the energy on them, in dB, counted up to
    maxHz: what aliasing adds. */
inline double inharmonicToHarmonicDb (const std::vector<float>& x, double f0, double sampleRate, double maxHz, int order = 16)
{
    const auto power = powerSpectrum (x, order);
    const auto binHz = sampleRate / (double) (1 << order);
    double on = 0.0, off = 0.0;
    for (size_t k = 1; k < power.size() && (double) k * binHz <= maxHz; ++k)
    {
        const auto harmonic = (double) k * binHz / f0;
        const auto distanceBins = std::abs (harmonic - std::round (harmonic)) * f0 / binHz;
        (std::round (harmonic) >= 1.0 && distanceBins <= 3.0 ? on : off) += power[k];
    }
    return 10.0 * std::log10 (std::max (off, 1.0e-30) / std::max (on, 1.0e-30));
}

/** Frequency of a near-sinusoid from its interpolated upward zero crossings. */
inline double zeroCrossingHz (const std::vector<float>& x, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const auto t = (double) (i - 1) + (double) -x[i - 1] / ((double) x[i] - (double) x[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? sampleRate * (double) (crossings - 1) / (last - first) : 0.0;
}
} // namespace jv::testing
