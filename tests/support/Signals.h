#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Generated test signals and measurements shared by the audio tests.
namespace jv::testing
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline std::vector<float> sine (double hz, double seconds, double sampleRate = 48000.0, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / sampleRate);
    return out;
}

/** Naive sawtooth: rich in harmonics, which a pitch detector must not mistake for an octave. */
inline std::vector<float> sawtooth (double hz, double seconds, double sampleRate = 48000.0, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    double phase = 0.0;
    for (auto& s : out)
    {
        s = amplitude * (float) (2.0 * phase - 1.0);
        phase += hz / sampleRate;
        phase -= std::floor (phase);
    }
    return out;
}

/** Harmonic tone with 1/k amplitudes, the first `harmonics` partials. */
inline std::vector<float> harmonicTone (double hz, double seconds, double sampleRate = 48000.0, int harmonics = 8, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    double norm = 0.0;
    for (int k = 1; k <= harmonics; ++k) norm += 1.0 / k;
    for (size_t i = 0; i < out.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= harmonics && k * hz < sampleRate * 0.45; ++k)
            v += std::sin (twoPi * k * hz * (double) i / sampleRate) / k;
        out[i] = amplitude * (float) (v / norm);
    }
    return out;
}

/** A sung "ah": harmonics of f0 weighted by formant resonances near 700, 1220 and 2600 Hz. */
inline std::vector<float> vowel (double hz, double seconds, double sampleRate = 48000.0, float amplitude = 0.5f)
{
    const double formants[] = { 700.0, 1220.0, 2600.0 };
    const double widths[] = { 130.0, 70.0, 160.0 };
    std::vector<double> weights;
    for (int k = 1; k * hz < std::min (5000.0, sampleRate * 0.45); ++k)
    {
        double w = 0.0;
        for (int f = 0; f < 3; ++f)
        {
            const double d = (k * hz - formants[f]) / widths[f];
            w += 1.0 / (1.0 + d * d);
        }
        weights.push_back (w + 0.02);
    }
    double norm = 0.0;
    for (auto w : weights) norm += w;
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        double v = 0.0;
        for (size_t k = 0; k < weights.size(); ++k)
            v += weights[k] * std::sin (twoPi * (double) (k + 1) * hz * (double) i / sampleRate);
        out[i] = amplitude * (float) (v / norm);
    }
    return out;
}

/** A sung line: each MIDI note (A4 = 69 = 440 Hz, moved by `cents`) as a vowel for `seconds` and a breath
    of 100 ms, in turn, `times` over. */
inline std::vector<float> sungLine (std::initializer_list<int> notes, double seconds, int times, double cents = 0.0,
                                    double sampleRate = 48000.0, float amplitude = 0.3f)
{
    std::vector<float> out;
    for (int n = 0; n < times; ++n)
        for (auto note : notes)
        {
            const auto v = vowel (440.0 * std::pow (2.0, (note - 69 + cents / 100.0) / 12.0), seconds, sampleRate, amplitude);
            out.insert (out.end(), v.begin(), v.end());
            out.resize (out.size() + (size_t) std::lround (0.1 * sampleRate), 0.0f);
        }
    return out;
}

/** Deterministic white noise in -amplitude..amplitude. */
inline std::vector<float> noise (double seconds, double sampleRate = 48000.0, float amplitude = 0.5f, uint32_t seed = 1)
{
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    for (auto& s : out)
    {
        seed = seed * 1664525u + 1013904223u;
        s = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

inline std::vector<float> silence (double seconds, double sampleRate = 48000.0)
{
    return std::vector<float> ((size_t) std::lround (seconds * sampleRate), 0.0f);
}

inline double rms (const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

inline double rms (const std::vector<float>& x) { return rms (x.data(), x.size()); }

inline double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (auto s : x) p = std::max (p, (double) std::abs (s));
    return p;
}

inline double gainToDb (double g) { return 20.0 * std::log10 (std::max (g, 1.0e-12)); }

inline double dbToGain (double dB) { return std::pow (10.0, dB / 20.0); }

inline double centsBetween (double measuredHz, double targetHz) { return 1200.0 * std::log2 (measuredHz / targetHz); }

inline double semitonesToRatio (double semitones) { return std::pow (2.0, semitones / 12.0); }

/** The samples from `fromSeconds` on, skipping onsets and latency. */
inline std::vector<float> steadyPart (const std::vector<float>& x, double fromSeconds = 0.25, double sampleRate = 48000.0)
{
    const auto start = std::min (x.size(), (size_t) std::lround (fromSeconds * sampleRate));
    return std::vector<float> (x.begin() + (long) start, x.end());
}

/** Lag in samples that best aligns `y` with `x` by cross-correlation over 0..maxLag. */
inline int bestLag (const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    double bestScore = -1.0e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double score = 0.0;
        for (size_t i = 0; i + (size_t) lag < y.size() && i < x.size(); ++i)
            score += (double) x[i] * y[i + (size_t) lag];
        if (score > bestScore) { bestScore = score; best = lag; }
    }
    return best;
}
/** A sung vowel whose loudness moves between syllables: `vowel` under an envelope that rises in 8 ms and
    falls in 30 ms, on for 80..230 ms and off for 50..200 ms at a time (the order fixed by the seed),
    those times scaled by `pace`. With `floor` above 0 it never falls below that share of its level,
    so a pitch tracker stays voiced. */
inline std::vector<float> syllables (double hz, double seconds, double sampleRate = 48000.0, double floor = 0.0,
                                     double pace = 1.0, uint32_t seed = 11)
{
    auto out = vowel (hz, seconds, sampleRate);
    const auto rise = 1.0 - std::exp (-1.0 / (0.008 * sampleRate));
    const auto fall = 1.0 - std::exp (-1.0 / (0.03 * sampleRate));
    double next = 0.05 * sampleRate, level = 0.0;
    bool on = false;
    for (size_t i = 0; i < out.size(); ++i)
    {
        if ((double) i >= next)
        {
            on = ! on;
            seed = seed * 1664525u + 1013904223u;
            next = (double) i + ((on ? 0.08 : 0.05) + 0.15 * (double) (seed >> 8) / 16777216.0) * pace * sampleRate;
        }
        level += ((on ? 1.0 : 0.0) - level) * (on ? rise : fall);
        out[i] *= (float) (floor + (1.0 - floor) * level);
    }
    return out;
}

/** Lag in samples, within lo..hi, at which the level envelope of `y` best follows that of `x` from
    sample `from` of x on: both are squared and smoothed over 5 ms forwards and backwards, so a
    pitch or formant shift (which leaves the waveforms unlike) still lines up by its timing. Each lag
    is scored by the correlation over the samples both signals have at it. */
inline int envelopeLag (const std::vector<float>& x, const std::vector<float>& y, size_t from, int lo, int hi,
                        double sampleRate = 48000.0, double smoothing = 0.005)
{
    const auto level = [sampleRate, smoothing] (const std::vector<float>& v)
    {
        const auto c = std::exp (-1.0 / (smoothing * sampleRate));
        std::vector<double> e (v.size());
        double s = 0.0;
        for (size_t i = 0; i < v.size(); ++i)
            e[i] = s = (double) v[i] * v[i] + (s - (double) v[i] * v[i]) * c;
        s = 0.0;
        for (size_t i = v.size(); i-- > 0;)
            e[i] = s = e[i] + (s - e[i]) * c;
        for (auto& l : e)
            l = std::sqrt (l);
        return e;
    };
    const auto a = level (x), b = level (y);
    const auto scoreAt = [&] (int lag)
    {
        double n = 0.0, sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
        for (size_t i = from; i < a.size() && (long) i + lag >= 0 && (size_t) ((long) i + lag) < b.size(); ++i)
        {
            const auto u = a[i], v = b[(size_t) ((long) i + lag)];
            n += 1.0;
            sa += u;
            sb += v;
            saa += u * u;
            sbb += v * v;
            sab += u * v;
        }
        if (n < 2.0)
            return -1.0;
        return (sab - sa * sb / n) / std::sqrt (std::max ((saa - sa * sa / n) * (sbb - sb * sb / n), 1.0e-30));
    };
    // The smoothed envelopes change little within 8 samples: a coarse pass, then the samples around it.
    const auto bestIn = [&] (int first, int last, int step)
    {
        int best = first;
        double bestScore = -2.0;
        for (int lag = first; lag <= last; lag += step)
            if (const auto score = scoreAt (lag); score > bestScore)
            {
                bestScore = score;
                best = lag;
            }
        return best;
    };
    const auto coarse = bestIn (lo, hi, 8);
    return bestIn (std::max (lo, coarse - 8), std::min (hi, coarse + 8), 1);
}
} // namespace jv::testing
