#include "dsp/LivePitchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brannoc::dsp
{
namespace
{
constexpr double lowestHz = 70.0, highestHz = 1100.0;
constexpr int maxRun = 8;

typedef float Vec __attribute__ ((vector_size (16)));

inline Vec load (const float* p) noexcept
{
    Vec v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline Vec broadcast (float f) noexcept { return Vec { f, f, f, f }; }

typedef float Wide __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx"))) inline Wide load8 (const float* p) noexcept
{
    Wide v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

/** d[tau] for tau = 1, 17, 33, ... in blocks of sixteen lags while whole blocks fit; returns the
    first lag left. Per lag the same sums as the four-wide loop, in the same order. */
__attribute__ ((target ("avx"))) int differencesWide (const float* x, int k, int maxLag, float* d) noexcept
{
    int tau = 1;
    for (; tau + 16 <= maxLag + 1; tau += 16)
    {
        Wide a0 {}, a1 {}, b0 {}, b1 {};
        const float* y = x + tau;
        int i = 0;
        for (; i + 2 <= k; i += 2)
        {
            const Wide x0 = Wide {} + x[i], x1 = Wide {} + x[i + 1];
            const Wide e00 = x0 - load8 (y + i), e01 = x0 - load8 (y + i + 8);
            const Wide e10 = x1 - load8 (y + i + 1), e11 = x1 - load8 (y + i + 9);
            a0 += e00 * e00;
            a1 += e01 * e01;
            b0 += e10 * e10;
            b1 += e11 * e11;
        }
        for (; i < k; ++i)
        {
            const Wide xi = Wide {} + x[i];
            const Wide e0 = xi - load8 (y + i), e1 = xi - load8 (y + i + 8);
            a0 += e0 * e0;
            a1 += e1 * e1;
        }
        const Wide s0 = a0 + b0, s1 = a1 + b1;
        for (int j = 0; j < 8; ++j)
        {
            d[tau + j] = s0[j];
            d[tau + 8 + j] = s1[j];
        }
    }
    return tau;
}
}

LivePitchTracker::Layout LivePitchTracker::layoutFor (double rate) noexcept
{
    if (! (rate > 0.0))
        rate = 48000.0;
    Layout l {};
    l.decimation = rate >= 70000.0 ? 4 : (rate >= 32000.0 ? 2 : 1);
    const double decimated = rate / l.decimation;
    l.minLag = (int) std::floor (decimated / highestHz);
    if (l.minLag < 3)
        l.minLag = 2;
    const int lagLimit = std::max ((int) std::ceil (decimated / lowestHz), l.minLag + 2);
    int w = 1;
    while (w < 2 * lagLimit + 4)
        w <<= 1;
    l.window = std::clamp (w, 256, 4096);
    l.maxLag = std::min (l.window / 2 - 2, lagLimit);
    return l;
}

void LivePitchTracker::prepare (double rate, double, double, int hopSamples)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    minHz = lowestHz;
    maxHz = highestHz;
    const auto l = layoutFor (sampleRate);
    decimation = l.decimation;
    decimatedRate = sampleRate / decimation;
    minLag = l.minLag;
    maxLag = l.maxLag;
    window = l.window;

    ring.assign ((size_t) window, 0.0f);
    frame.assign ((size_t) window, 0.0f);
    normalised.assign ((size_t) maxLag + 2, 1.0f);
    hop = std::max (16, hopSamples / decimation);
    clear();
}

void LivePitchTracker::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = fillCount = decimationPhase = 0;
    decimationSum = 0.0;
    hopCountdown = hop;
    voicedRun = unvoicedRun = 0;
    historyCount = historyIndex = 0;
    hz = period = 0.0;
    confidence = rms = 0.0f;
    voiced = false;
}

void LivePitchTracker::release() noexcept
{
    voicedRun = 0;
    if (unvoicedRun >= 2)
    {
        voiced = false;
        historyCount = historyIndex = 0;
        hz = period = 0.0;
    }
    // Only "two or more" matters; capping keeps months of silence from overflowing.
    unvoicedRun = std::min (unvoicedRun + 1, maxRun);
}

void LivePitchTracker::analyseFrame() noexcept
{
    if (window < 1 || (int) ring.size() < window || (int) normalised.size() < maxLag + 2)
        return;

    const int w = window;
    const auto start = (size_t) std::clamp (writePos, 0, w);
    std::copy (ring.begin() + (long) start, ring.end(), frame.begin());
    std::copy (ring.begin(), ring.begin() + (long) start, frame.begin() + (long) ((size_t) w - start));
    double sum = 0.0;
    for (int i = 0; i < w; ++i)
        sum += (double) frame[(size_t) i] * frame[(size_t) i];
    rms = (float) std::sqrt (sum / (double) w);
    if (rms < 0.00001f)
        return release();

    const float threshold = voiced ? 0.42f : 0.6f;
    float* d = normalised.data();
    d[0] = 1.0f;

    const int k = w - 1 - maxLag;
    if (k <= 0)
    {
        std::fill (d + 1, d + maxLag + 1, 1.0f);
    }
    else
    {
        // Eight lags at a time, with two rows of sums (even and odd i) so the additions do not wait
        // on each other: this is what keeps the analysis well below 1% of a core. The wide path
        // does the very same arithmetic per lag, sixteen lags at a time.
        const float* x = frame.data();
        int tau = __builtin_cpu_supports ("avx") ? differencesWide (x, k, maxLag, d) : 1;
        for (; tau + 8 <= maxLag + 1; tau += 8)
        {
            Vec a0 {}, a1 {}, b0 {}, b1 {};
            const float* y = x + tau;
            int i = 0;
            for (; i + 2 <= k; i += 2)
            {
                const Vec x0 = broadcast (x[i]), x1 = broadcast (x[i + 1]);
                const Vec e00 = x0 - load (y + i), e01 = x0 - load (y + i + 4);
                const Vec e10 = x1 - load (y + i + 1), e11 = x1 - load (y + i + 5);
                a0 += e00 * e00;
                a1 += e01 * e01;
                b0 += e10 * e10;
                b1 += e11 * e11;
            }
            for (; i < k; ++i)
            {
                const Vec xi = broadcast (x[i]);
                const Vec e0 = xi - load (y + i), e1 = xi - load (y + i + 4);
                a0 += e0 * e0;
                a1 += e1 * e1;
            }
            const Vec s0 = a0 + b0, s1 = a1 + b1;
            for (int j = 0; j < 4; ++j)
            {
                d[tau + j] = s0[j];
                d[tau + 4 + j] = s1[j];
            }
        }
        for (; tau <= maxLag; ++tau)
        {
            float sumSq = 0.0f;
            for (int i = 0; i < k; ++i)
            {
                const float e = x[i] - x[i + tau];
                sumSq += e * e;
            }
            d[tau] = sumSq;
        }

        double total = 0.0;
        for (tau = 1; tau <= maxLag; ++tau)
        {
            total += (double) d[tau];
            d[tau] = total > 1e-18 ? (float) ((double) tau * d[tau] / total) : 1.0f;
        }
    }

    int lag = -1;
    for (int tau = minLag; tau < maxLag; ++tau)
        if (d[tau] < 0.16f)
        {
            while (tau < maxLag && d[tau + 1] < d[tau])
                ++tau;
            lag = tau;
            break;
        }
    if (lag < 0)
    {
        lag = minLag;
        for (int tau = minLag + 1; tau <= maxLag; ++tau)
            if (d[tau] < d[lag])
                lag = tau;
    }

    const float c = std::clamp (1.0f - d[lag], 0.0f, 1.0f);
    if (threshold > c)
    {
        confidence = c;
        return release();
    }

    double refined = lag;
    if (lag > minLag && lag < maxLag)
    {
        const double p = d[lag - 1], q = d[lag], r = d[lag + 1];
        const double den = p - 2.0 * q + r;
        if (std::abs (den) > 1e-12)
            refined += 0.5 * (p - r) / den;
    }

    double f = decimatedRate / refined;
    if (voiced && hz > 0.0)
    {
        while (f > 1.62 * hz)
            f *= 0.5;
        while (f < 0.617 * hz)
            f *= 2.0;
    }
    f = std::clamp (f, minHz, maxHz);

    history[historyIndex] = f;
    historyIndex = (historyIndex + 1) % 3;
    historyCount = std::min (historyCount + 1, 3);

    double median = history[0];
    if (historyCount == 2)
        median = std::max (history[0], history[1]);
    else if (historyCount == 3)
        median = std::max (std::min (history[0], history[1]), std::min (std::max (history[0], history[1]), history[2]));

    unvoicedRun = 0;
    const int runBefore = voicedRun;
    voicedRun = std::min (voicedRun + 1, maxRun);
    hz = median;
    period = sampleRate / median;
    confidence = c;
    if (runBefore > 0)
        voiced = true;
}
} // namespace brannoc::dsp
