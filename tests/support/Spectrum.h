#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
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

/** How far the spectral envelope of `shifted` lies from that of `original`, as a frequency ratio: the
    envelopes are traced through the harmonic peaks (the strongest bin within `halfWidthHz`, about the higher f0 of the two) on a
    grid of 1/48 octave, and the ratio is the shift that lines up 300..2400 Hz of the original best.
    Both signals should hold at least 2^14 steady samples. */
inline double envelopeRatio (const std::vector<float>& original, const std::vector<float>& shifted, double sampleRate,
                             double halfWidthHz)
{
    constexpr int order = 14, perOctave = 48, points = 5 * perOctave;
    constexpr double lowestHz = 150.0;
    const auto traced = [&] (const std::vector<float>& x)
    {
        const auto power = powerSpectrum (x, order);
        const auto binHz = sampleRate / (double) (1 << order);
        std::vector<double> db ((size_t) points);
        for (int j = 0; j < points; ++j)
        {
            const auto hz = lowestHz * std::pow (2.0, (double) j / perOctave);
            const auto from = std::max (1, (int) std::floor ((hz - halfWidthHz) / binHz));
            const auto to = std::min ((int) power.size() - 1, (int) std::ceil ((hz + halfWidthHz) / binHz));
            double strongest = 1.0e-30;
            for (int k = from; k <= to; ++k)
                strongest = std::max (strongest, power[(size_t) k]);
            db[(size_t) j] = 10.0 * std::log10 (strongest);
        }
        return db;
    };
    const auto a = traced (original), b = traced (shifted);
    int best = 0;
    double bestScore = -2.0;
    for (int s = -perOctave; s <= perOctave; ++s)
    {
        double ma = 0.0, mb = 0.0;
        for (int j = perOctave; j < 4 * perOctave; ++j)
        {
            ma += a[(size_t) j];
            mb += b[(size_t) (j + s)];
        }
        ma /= 3 * perOctave;
        mb /= 3 * perOctave;
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int j = perOctave; j < 4 * perOctave; ++j)
        {
            const auto u = a[(size_t) j] - ma, v = b[(size_t) (j + s)] - mb;
            ab += u * v;
            aa += u * u;
            bb += v * v;
        }
        const auto score = ab / std::sqrt (std::max (aa * bb, 1.0e-30));
        if (score > bestScore)
        {
            bestScore = score;
            best = s;
        }
    }
    return std::pow (2.0, (double) best / perOctave);
}

/** How far, in dB RMS, the harmonics of `shifted` (fundamental `shiftedHz`) lie from the spectral envelope
    of `original` (fundamental `originalHz`) moved up by `envelopeMoved`, over 300..3500 Hz: each signal's
    envelope is its harmonic peaks joined in dB, and the mean difference (the level) is ignored. 0 for a
    perfect match; a sung vowel's envelope moved by a fifth misses its own by about 10 dB. */
inline double envelopeMismatchDb (const std::vector<float>& original, double originalHz, const std::vector<float>& shifted,
                                  double shiftedHz, double sampleRate, double envelopeMoved)
{
    constexpr int order = 14;
    const auto harmonicsDb = [&] (const std::vector<float>& x, double f0)
    {
        const auto power = powerSpectrum (x, order);
        const auto binHz = sampleRate / (double) (1 << order);
        std::vector<double> db;
        for (int h = 1; h * f0 < 6000.0; ++h)
        {
            const auto centre = (int) std::lround (h * f0 / binHz);
            double strongest = 1.0e-30;
            for (int k = std::max (1, centre - 4); k <= centre + 4 && k < (int) power.size(); ++k)
                strongest = std::max (strongest, power[(size_t) k]);
            db.push_back (10.0 * std::log10 (strongest));
        }
        return db;
    };
    const auto a = harmonicsDb (original, originalHz), b = harmonicsDb (shifted, shiftedHz);
    const auto envelopeAt = [&] (double hz)
    {
        const auto h = std::clamp (hz / originalHz, 1.0, (double) a.size());
        const auto below = std::min ((size_t) h, a.size() - 1);
        const auto t = h - (double) below;
        return below == 0 ? a[0] : a[below - 1] + (a[std::min (below, a.size() - 1)] - a[below - 1]) * t;
    };
    std::vector<double> miss;
    for (size_t k = 0; k < b.size(); ++k)
        if (const auto hz = (double) (k + 1) * shiftedHz; hz >= 300.0 && hz <= 3500.0)
            miss.push_back (b[k] - envelopeAt (hz / envelopeMoved));
    if (miss.empty())
        return 0.0;
    double mean = 0.0, spread = 0.0;
    for (auto m : miss)
        mean += m / (double) miss.size();
    for (auto m : miss)
        spread += (m - mean) * (m - mean) / (double) miss.size();
    return std::sqrt (spread);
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
