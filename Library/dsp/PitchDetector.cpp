#include "dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brannoc::dsp
{
namespace
{
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef int Ints4 __attribute__ ((vector_size (16)));

Floats4 load4 (const float* p) noexcept
{
    Floats4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

void store4 (float* p, Floats4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

Floats4 reversed (Floats4 v) noexcept
{
   #if defined (__clang__)
    return __builtin_shufflevector (v, v, 3, 2, 1, 0);
   #else
    return __builtin_shuffle (v, Ints4 { 3, 2, 1, 0 });
   #endif
}
} // namespace

int PitchDetector::windowSizeFor (double rate) noexcept
{
    if (! (rate > 0.0))
        rate = 44100.0;
    const int wanted = (int) (rate * (double) 0.045f);
    long n = 1;
    while (n < wanted)
        n <<= 1;
    return (int) std::clamp (n, 1024L, 16384L);
}

void PitchDetector::prepare (double rate, float lowHz, float highHz, float)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    minHz = std::max (lowHz, 1.0f);
    maxHz = highHz > minHz ? highHz : minHz + 1.0f;

    windowSize = windowSizeFor (sampleRate);
    const auto n = (size_t) windowSize;
    ring.assign (n, 0.0f);
    frame.assign (n, 0.0f);
    normalised.assign (n, 0.0f);
    writePos = 0;

    if (useFft)
    {
        fft.prepare (std::max (2, windowSize));
        const auto m = (size_t) fft.points();
        workRe.assign (m, 0.0f);
        workIm.assign (m, 0.0f);
        naturalRe.assign (m, 0.0f);
        naturalIm.assign (m, 0.0f);
        power.assign (m + 1, 0.0f);
        cosTable.resize (m + 1);
        sinTable.resize (m + 1);
        for (size_t k = 0; k <= m; ++k)
        {
            const double angle = 3.14159265358979323846 * (double) k / (double) m;
            cosTable[k] = (float) std::cos (angle);
            sinTable[k] = (float) std::sin (angle);
        }
        energy.assign (n + 1, 0.0);
    }
}

void PitchDetector::differenceDirect (int maxLag) noexcept
{
    const int n = windowSize;
    const float* x = frame.data();
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        double d = 0.0;
        for (int i = 0; i < n - tau; ++i)
        {
            const double e = (double) x[i] - (double) x[i + tau];
            d += e * e;
        }
        normalised[(size_t) tau] = (float) d;
    }
}

void PitchDetector::differenceFft (int maxLag) noexcept
{
    // Autocorrelation of the frame zero-padded to 2N, through two N-point complex transforms.
    const int n = windowSize;
    const float* x = frame.data();
    float* re = workRe.data();
    float* im = workIm.data();

    // The pairs in natural order; the transform reads them in rows and skips the zero half.
    float* pairRe = naturalRe.data();
    float* pairIm = naturalIm.data();
    const int pairs = n / 2;
    for (int j = 0; j < pairs; ++j)
    {
        pairRe[j] = x[2 * j];
        pairIm[j] = x[2 * j + 1];
    }
    const auto zeroHalf = 2 * pairs == n && fft.points() == n;
    if (! zeroHalf)
        for (int j = pairs; j < fft.points(); ++j)
        {
            pairRe[j] = 2 * j < n ? x[2 * j] : 0.0f;   // an odd length's last sample
            pairIm[j] = 0.0f;
        }
    fft.forwardNatural (pairRe, pairIm, re, im, zeroHalf);

    // Split the packed spectrum into the real 2N-point one and keep its power. Four bins at a time
    // in the middle, each lane doing the scalar arithmetic; Z[N - k] runs backwards.
    const float* ct = cosTable.data();
    const float* st = sinTable.data();
    float* pw = power.data();
    const auto splitBin = [&] (int k)
    {
        const int i1 = k < n ? k : 0, i2 = k > 0 ? n - k : 0;   // k and N - k modulo N
        const float zr = re[i1], zi = im[i1];
        const float cr = re[i2], ci = -im[i2];             // conj Z[N - k]
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float dr = zr - cr, di = zi - ci;
        // -0.5 i e^(-i pi k / N) (dr + i di)
        const float c = ct[k], s = st[k];
        const float wr = c * dr + s * di;                   // e^(-i pi k/N) * d, real part
        const float wi = c * di - s * dr;
        const float xr = er + 0.5f * wi;
        const float xi = ei - 0.5f * wr;
        pw[k] = xr * xr + xi * xi;
    };
    splitBin (0);
    int k = 1;
    for (; k + 4 <= n; k += 4)
    {
        const Floats4 zr = load4 (re + k), zi = load4 (im + k);
        const Floats4 cr = reversed (load4 (re + n - k - 3)), ci = -reversed (load4 (im + n - k - 3));
        const Floats4 er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const Floats4 dr = zr - cr, di = zi - ci;
        const Floats4 c = load4 (ct + k), s = load4 (st + k);
        const Floats4 wr = c * dr + s * di;
        const Floats4 wi = c * di - s * dr;
        const Floats4 xr = er + 0.5f * wi;
        const Floats4 xi = ei - 0.5f * wr;
        store4 (pw + k, xr * xr + xi * xi);
    }
    for (; k <= n; ++k)
        splitBin (k);

    // Back to the time domain: P[N - b] also runs backwards, P[N] included for b = 0.
    for (int b = 0; b < n; b += 4)
    {
        const Floats4 pb = load4 (pw + b), pn = reversed (load4 (pw + n - b - 3));
        const Floats4 diff = pb - pn;
        store4 (pairRe + b, 0.5f * (pb + pn) - 0.5f * load4 (st + b) * diff);
        store4 (pairIm + b, -0.5f * load4 (ct + b) * diff);
    }
    fft.forwardNatural (pairRe, pairIm, re, im, false, maxLag / 2 + 1);   // the lags read no further
    const float scale = 1.0f / (float) n;

    const double* e = energy.data();   // filled by analyse with the frame's running energy
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const int j = tau >> 1;
        const double r = (tau & 1) ? (double) (-im[j] * scale) : (double) (re[j] * scale);
        const double d = e[n] - e[tau] + e[n - tau] - 2.0 * r;
        normalised[(size_t) tau] = (float) std::max (0.0, d);
    }
}

PitchDetector::Result PitchDetector::analyse (float minConfidence) noexcept
{
    Result result;
    const int n = windowSize;
    if (n < 1 || (int) ring.size() < n)
        return result;

    const auto start = (size_t) std::clamp (writePos, 0, n);
    std::copy (ring.begin() + (long) start, ring.begin() + n, frame.begin());
    std::copy (ring.begin(), ring.begin() + (long) start, frame.begin() + (long) ((size_t) n - start));
    const auto fftDifference = useFft && fft.points() >= n && (int) energy.size() > n;
    double sum = 0.0;
    if (fftDifference)
    {
        // The running energy the difference function needs ends in the frame's own sum.
        auto* e = energy.data();
        e[0] = 0.0;
        for (int i = 0; i < n; ++i)
            e[i + 1] = sum = sum + (double) frame[(size_t) i] * frame[(size_t) i];
    }
    else
    {
        for (int i = 0; i < n; ++i)
            sum += (double) frame[(size_t) i] * frame[(size_t) i];
    }
    result.rms = (float) std::sqrt (sum / (double) n);
    if (result.rms < 0.0001f)
        return result;

    int minLag = (int) (sampleRate / (double) maxHz);
    if (minLag < 2)
        minLag = std::max (minLag, 1);
    const int maxLag = std::min ((int) (sampleRate / (double) minHz), n - 2);
    if (maxLag <= minLag)
        return result;

    if (fftDifference)
        differenceFft (maxLag);
    else
        differenceDirect (maxLag);

    auto* d = normalised.data();
    d[0] = 1.0f;
    double total = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        total += (double) d[tau];
        d[tau] = total > 0.0 ? (float) ((double) d[tau] * tau / total) : 1.0f;
    }

    int choice = -1;
    for (int tau = minLag; tau < maxLag; ++tau)
        if (d[tau] < 0.15f)
        {
            while (tau + 1 < maxLag && d[tau + 1] < d[tau])
                ++tau;
            choice = tau;
            break;
        }
    if (choice < 0)
    {
        float best = 2.0f;
        for (int tau = minLag; tau <= maxLag; ++tau)
            if (d[tau] < best)
            {
                best = d[tau];
                choice = tau;
            }
        if (choice < 0)
            choice = minLag;
    }

    const int lagStar = std::max (choice, minLag);
    result.confidence = std::clamp (1.0f - d[lagStar], 0.0f, 1.0f);
    if (minConfidence > result.confidence)
        return result;

    double lag = lagStar;
    if (choice > minLag && lagStar < maxLag)
    {
        const double a = d[lagStar - 1], b = d[lagStar], c = d[lagStar + 1];
        const double den = a - 2.0 * b + c;
        if (std::abs (den) > 1e-9)
            lag = lagStar + 0.5 * (a - c) / den;
    }

    result.voiced = true;
    result.hz = (float) (sampleRate / lag);
    return result;
}
} // namespace brannoc::dsp
