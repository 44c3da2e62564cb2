#include "dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <utility>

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

/** Bin k of the 2N-point power spectrum from Z[k] and conj Z[N - k]. By reference, so that the
    eight-lane form passes no vector by value outside its AVX callers. */
template <typename V>
__attribute__ ((always_inline)) inline void binPower (const V& zr, const V& zi, const V& cr, const V& ci, const V& c, const V& s,
                                                      V& power) noexcept
{
    const V er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
    const V dr = zr - cr, di = zi - ci;
    // -0.5 i e^(-i pi k / N) (dr + i di)
    const V wr = c * dr + s * di;   // e^(-i pi k/N) * d, real part
    const V wi = c * di - s * dr;
    const V xr = er + 0.5f * wi;
    const V xi = ei - 0.5f * wr;
    power = xr * xr + xi * xi;
}

typedef float Floats8 __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx"), always_inline)) inline Floats8 load8 (const float* p) noexcept
{
    Floats8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

__attribute__ ((target ("avx"), always_inline)) inline void store8 (float* p, Floats8 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

__attribute__ ((target ("avx"), always_inline)) inline Floats8 reversed8 (Floats8 v) noexcept
{
    const auto halves = _mm256_permute2f128_ps ((__m256) v, (__m256) v, 1);
    return (Floats8) _mm256_permute_ps (halves, 0x1b);
}

/** The power spectrum and the inverse transform's input from it, for bins b and N - b together
    (each needs both powers), eight of each at a time; each lane does the scalar arithmetic. */
__attribute__ ((target ("avx"), always_inline)) inline int splitAndInvertBody (const float* re, const float* im, const float* ct,
                                                                               const float* st, float* yRe, float* yIm, int n) noexcept
{
    int b = 1;
    for (; b + 8 <= n / 2; b += 8)
    {
        const int m = n - b - 7;   // the mirrored bins N - b - 7 .. N - b, reversed in the lanes
        const auto ar = load8 (re + b), ai = load8 (im + b);
        const auto br = reversed8 (load8 (re + m)), bi = reversed8 (load8 (im + m));
        const auto cb = load8 (ct + b), sb = load8 (st + b);
        const auto cm = reversed8 (load8 (ct + m)), sm = reversed8 (load8 (st + m));
        Floats8 pb, pm;
        binPower (ar, ai, br, Floats8 (-bi), cb, sb, pb);
        binPower (br, bi, ar, Floats8 (-ai), cm, sm, pm);
        const auto diff = pb - pm, mirrored = pm - pb;
        store8 (yRe + b, 0.5f * (pb + pm) - 0.5f * sb * diff);
        store8 (yIm + b, -0.5f * cb * diff);
        store8 (yRe + m, reversed8 (0.5f * (pm + pb) - 0.5f * sm * mirrored));
        store8 (yIm + m, reversed8 (-0.5f * cm * mirrored));
    }
    return b;
}

__attribute__ ((target ("avx"))) int splitAndInvertWide (const float* re, const float* im, const float* ct, const float* st,
                                                         float* yRe, float* yIm, int n) noexcept
{
    return splitAndInvertBody (re, im, ct, st, yRe, yIm, n);
}

/** The same with AVX-512's 32 registers, which hold both bins' loads and products. */
__attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off"))) int
    splitAndInvertInMoreRegisters (const float* re, const float* im, const float* ct, const float* st, float* yRe, float* yIm,
                                   int n) noexcept
{
    return splitAndInvertBody (re, im, ct, st, yRe, yIm, n);
}

/** d(tau) from the autocorrelation's real and imaginary parts (r(2j), r(2j + 1)) and the prefix
    energies (head[i] = e[i], end[-i] = e[n - i]), eight lags at a time from `from` (even) while
    they stay within `to`, as the scalar loop computes them; returns the first lag not done. */
__attribute__ ((target ("avx"))) int differencesWide (const float* re, const float* im, const double* head, const double* end,
                                                     float* out, int from, int to, float scale) noexcept
{
    const auto scales = _mm_set1_ps (scale);
    const auto two = _mm256_set1_pd (2.0), zero = _mm256_setzero_pd(), en = _mm256_set1_pd (*end);
    int tau = from;
    for (; tau + 7 <= to; tau += 8)
    {
        const int j = tau >> 1;
        const auto evenR = _mm_mul_ps (_mm_loadu_ps (re + j), scales);
        const auto oddR = _mm_mul_ps (_mm_xor_ps (_mm_loadu_ps (im + j), _mm_set1_ps (-0.0f)), scales);
        const __m128 r4[2] { _mm_unpacklo_ps (evenR, oddR), _mm_unpackhi_ps (evenR, oddR) };
        for (int half = 0; half < 2; ++half)
        {
            const int t = tau + 4 * half;
            const auto r = _mm256_cvtps_pd (r4[half]);
            const auto ahead = _mm256_loadu_pd (end - t - 3);
            const auto back = _mm256_permute_pd (_mm256_permute2f128_pd (ahead, ahead, 1), 0x5);
            const auto d = _mm256_sub_pd (_mm256_add_pd (_mm256_sub_pd (en, _mm256_loadu_pd (head + t)), back), _mm256_mul_pd (two, r));
            _mm_storeu_ps (out + t, _mm256_cvtpd_ps (_mm256_max_pd (d, zero)));
        }
    }
    return tau;
}

/** Four squares into one register of four chains; where they are kept, the four values of each
    chain go to its own row (rows of `hop` values, chain-major) through a 4x4 transpose. */
__attribute__ ((target ("avx"), always_inline)) inline void addFourSquares (__m256d& acc, const __m256d* x, bool kept, double* row,
                                                                            size_t hop) noexcept
{
    const auto a0 = acc = _mm256_add_pd (acc, x[0]);
    const auto a1 = acc = _mm256_add_pd (acc, x[1]);
    const auto a2 = acc = _mm256_add_pd (acc, x[2]);
    const auto a3 = acc = _mm256_add_pd (acc, x[3]);
    if (! kept)
        return;
    const auto t0 = _mm256_unpacklo_pd (a0, a1), t1 = _mm256_unpackhi_pd (a0, a1);
    const auto t2 = _mm256_unpacklo_pd (a2, a3), t3 = _mm256_unpackhi_pd (a2, a3);
    _mm256_storeu_pd (row, _mm256_permute2f128_pd (t0, t2, 0x20));
    _mm256_storeu_pd (row + hop, _mm256_permute2f128_pd (t1, t3, 0x20));
    _mm256_storeu_pd (row + 2 * hop, _mm256_permute2f128_pd (t0, t2, 0x31));
    _mm256_storeu_pd (row + 3 * hop, _mm256_permute2f128_pd (t1, t3, 0x31));
}

/** Adds each square of a hop (a multiple of four long) to every chain's sum in turn and keeps
    every sum after every square, for the groups of four chains set in `kept`, in the chains'
    rows. The sums stay in registers, so a square costs one add's latency whatever the number of
    chains. */
template <size_t... group>
__attribute__ ((target ("avx"))) void sumChainsWide (const double* squares, int hop, double* sums, double* rows, unsigned kept,
                                                     std::index_sequence<group...>) noexcept
{
    __m256d acc[] { _mm256_loadu_pd (sums + 4 * group)... };
    const auto length = (size_t) hop;
    for (int t = 0; t < hop; t += 4)
    {
        const __m256d x[4] { _mm256_broadcast_sd (squares + t), _mm256_broadcast_sd (squares + t + 1),
                             _mm256_broadcast_sd (squares + t + 2), _mm256_broadcast_sd (squares + t + 3) };
        (addFourSquares (acc[group], x, ((kept >> group) & 1u) != 0, rows + 4 * group * length + (size_t) t, length), ...);
    }
    (_mm256_storeu_pd (sums + 4 * group, acc[group]), ...);
}

void sumChainsPlain (const double* squares, int hop, double* sums, int count, double* rows) noexcept
{
    for (int t = 0; t < hop; ++t)
        for (int c = 0; c < count; ++c)
            rows[(size_t) c * (size_t) hop + (size_t) t] = sums[c] += squares[t];
}

/** d(tau) tau / (d(1) + ... + d(tau)) from lag 1 to `last`: the totals stay serial, the divides
    go four at a time behind them; each lane does the scalar arithmetic. Returns the first lag
    not done. */
__attribute__ ((target ("avx"))) int normaliseWide (float* d, int last, double& total) noexcept
{
    const auto zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0), four = _mm256_set1_pd (4.0);
    auto lags = _mm256_set_pd (4.0, 3.0, 2.0, 1.0);
    int tau = 1;
    for (; tau + 3 <= last; tau += 4)
    {
        const auto x = _mm256_cvtps_pd (_mm_loadu_ps (d + tau));
        const double t0 = total + (double) d[tau], t1 = t0 + (double) d[tau + 1], t2 = t1 + (double) d[tau + 2];
        total = t2 + (double) d[tau + 3];
        const auto totals = _mm256_set_pd (total, t2, t1, t0);
        const auto q = _mm256_div_pd (_mm256_mul_pd (x, lags), totals);
        _mm_storeu_ps (d + tau, _mm256_cvtpd_ps (_mm256_blendv_pd (one, q, _mm256_cmp_pd (totals, zero, _CMP_GT_OQ))));
        lags = _mm256_add_pd (lags, four);
    }
    return tau;
}

/** normaliseWide's totals where every one of them is exact, so that their order cannot matter:
    every lag's d is a whole multiple of the smallest one's last place, and count times the
    largest stays below 2^52 of those places. The totals then come four at a time from one carry,
    one add of latency for four lags, from a total of 0. Returns 1 (nothing done) where that does
    not hold. */
__attribute__ ((target ("avx2"))) int normaliseExact (float* d, int last, double& total) noexcept
{
    const int groups = last / 4;
    if (groups < 1)
        return 1;
    // Zeros wrap to the largest value under the minimum; finite positive floats order as integers.
    const auto one32 = _mm_set1_epi32 (1);
    auto least = _mm_set1_epi32 (-1), most = _mm_setzero_si128();
    for (int g = 0; g < groups; ++g)
    {
        const auto bits = _mm_loadu_si128 ((const __m128i*) (d + 1 + 4 * g));
        least = _mm_min_epu32 (least, _mm_sub_epi32 (bits, one32));
        most = _mm_max_epu32 (most, bits);
    }
    least = _mm_min_epu32 (least, _mm_shuffle_epi32 (least, 0x4e));
    least = _mm_min_epu32 (least, _mm_shuffle_epi32 (least, 0xb1));
    most = _mm_max_epu32 (most, _mm_shuffle_epi32 (most, 0x4e));
    most = _mm_max_epu32 (most, _mm_shuffle_epi32 (most, 0xb1));
    const auto smallest = (uint32_t) _mm_cvtsi128_si32 (least) + 1u, largest = (uint32_t) _mm_cvtsi128_si32 (most);
    if (largest >= 0x7f800000u)
        return 1;   // infinite
    if (smallest != 0u)
    {
        // The smallest's last place is 2^(exponent - 150), a denormal's 2^-149.
        const auto exponent = (int) std::max (smallest >> 23, 1u);
        float top;
        std::memcpy (&top, &largest, sizeof (top));
        if (! ((double) (4 * groups) * (double) top < std::ldexp (1.0, exponent - 98)))
            return 1;
    }

    const auto zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0), four = _mm256_set1_pd (4.0);
    auto lags = _mm256_set_pd (4.0, 3.0, 2.0, 1.0);
    auto carry = _mm256_setzero_pd();
    for (int g = 0; g < groups; ++g)
    {
        float* at = d + 1 + 4 * g;
        const auto x = _mm256_cvtps_pd (_mm_loadu_ps (at));
        auto sums = _mm256_add_pd (x, _mm256_blend_pd (_mm256_permute4x64_pd (x, 0x90), zero, 1));
        sums = _mm256_add_pd (sums, _mm256_permute2f128_pd (sums, sums, 0x08));
        const auto totals = _mm256_add_pd (carry, sums);
        carry = _mm256_add_pd (carry, _mm256_permute4x64_pd (sums, 0xff));
        const auto q = _mm256_div_pd (_mm256_mul_pd (x, lags), totals);
        _mm_storeu_ps (at, _mm256_cvtpd_ps (_mm256_blendv_pd (one, q, _mm256_cmp_pd (totals, zero, _CMP_GT_OQ))));
        lags = _mm256_add_pd (lags, four);
    }
    total = _mm256_cvtsd_f64 (carry);
    return 1 + 4 * groups;
}

/** The first index from `from` below `to` whose value is under `threshold`, eight at a time;
    `to` where none is. */
__attribute__ ((target ("avx"))) int firstBelow (const float* d, int from, int to, float threshold) noexcept
{
    const auto limit = _mm256_set1_ps (threshold);
    int i = from;
    for (; i + 8 <= to; i += 8)
        if (const auto below = _mm256_movemask_ps (_mm256_cmp_ps (_mm256_loadu_ps (d + i), limit, _CMP_LT_OQ)); below != 0)
            return i + __builtin_ctz ((unsigned) below);
    for (; i < to; ++i)
        if (d[i] < threshold)
            return i;
    return to;
}

/** The first index from `from` below `to` of the least value under `bound`, or -1 where none is
    under it: the index a scan keeping only strictly smaller values settles on. */
__attribute__ ((target ("avx"))) int firstLeast (const float* d, int from, int to, float bound) noexcept
{
    const auto limit = _mm256_set1_ps (bound);
    auto least8 = limit;
    int i = from;
    for (; i + 8 <= to; i += 8)
    {
        const auto v = _mm256_loadu_ps (d + i);
        least8 = _mm256_min_ps (least8, _mm256_blendv_ps (limit, v, _mm256_cmp_ps (v, limit, _CMP_LT_OQ)));
    }
    float lanes[8];
    _mm256_storeu_ps (lanes, least8);
    float least = bound;
    for (const auto v : lanes)
        least = v < least ? v : least;
    for (; i < to; ++i)
        least = d[i] < least ? d[i] : least;
    if (! (least < bound))
        return -1;
    const auto same = _mm256_set1_ps (least);
    for (i = from; i + 8 <= to; i += 8)
        if (const auto at = _mm256_movemask_ps (_mm256_cmp_ps (_mm256_loadu_ps (d + i), same, _CMP_EQ_OQ)); at != 0)
            return i + __builtin_ctz ((unsigned) at);
    for (; i < to; ++i)
        if (d[i] == least)
            return i;
    return -1;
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

    lastLag = std::min ((int) (sampleRate / (double) minHz), windowSize - 2);
    chains = useFft && energyHop > 0 && windowSize % energyHop == 0 && windowSize / energyHop >= 2 && lastLag > 0
                 ? windowSize / energyHop
                 : 0;
    slot = 0;
    aheadValid = false;
    const auto kept = (size_t) chains * (size_t) (lastLag + 1);
    aheadSums.assign ((size_t) chains, 0.0);
    aheadRows.assign (chains > 0 ? n : 0, 0.0);
    aheadHeads.assign (kept, 0.0);   // e[0] = 0 stays in every slot
    aheadTails.assign (kept, 0.0);
    hopSquares.assign (chains > 0 ? (size_t) energyHop : 0, 0.0);
}

bool PitchDetector::followsLastFrame (size_t start) const noexcept
{
    // The ring read from start against the last frame after its first hop, bit for bit.
    const auto n = (size_t) windowSize, hop = (size_t) energyHop, kept = n - hop;
    const auto first = std::min (kept, n - start);
    return std::memcmp (ring.data() + start, frame.data() + hop, first * sizeof (float)) == 0
           && std::memcmp (ring.data(), frame.data() + hop + first, (kept - first) * sizeof (float)) == 0;
}

void PitchDetector::sumHop (const float* x, int first, int count, int from) noexcept
{
    // Chain first + j takes the hop from index `from` - j hop of its running energy.
    const int hop = energyHop, n = windowSize;
    double* squares = hopSquares.data();
    for (int t = 0; t < hop; ++t)
        squares[t] = (double) x[t] * x[t];
    double* sums = aheadSums.data() + first;
    double* rows = aheadRows.data();

    // Chain j's value after square t goes to index at + t, kept where that is a head or tail index.
    const int stride = lastLag + 1, tailFrom = n - lastLag;
    const auto headsOf = [&] (int j) { return from - j * hop <= lastLag; };
    const auto tailsOf = [&] (int j) { return from - j * hop + hop > tailFrom; };
    unsigned keptGroups = 0;
    for (int j = 0; j < count; ++j)
        if (headsOf (j) || tailsOf (j))
            keptGroups |= 1u << (j / 4);

    const auto wide = count % 4 == 0 && hop % 4 == 0 && __builtin_cpu_supports ("avx");
    if (wide && count == 8)
        sumChainsWide (squares, hop, sums, rows, keptGroups, std::make_index_sequence<2>());
    else if (wide && count == 16)
        sumChainsWide (squares, hop, sums, rows, keptGroups, std::make_index_sequence<4>());
    else if (wide && count == 32)
        sumChainsWide (squares, hop, sums, rows, keptGroups, std::make_index_sequence<8>());
    else
        sumChainsPlain (squares, hop, sums, count, rows);

    for (int j = 0; j < count; ++j)
    {
        const int at = from - j * hop;
        const double* row = rows + (size_t) j * (size_t) hop;
        const auto kept = (size_t) ((slot + first + j) % chains) * (size_t) stride;
        if (headsOf (j))
            std::copy (row, row + std::min (hop, lastLag + 1 - at), aheadHeads.data() + kept + at);
        if (tailsOf (j))
        {
            const int fromT = std::max (0, tailFrom - at);
            std::copy (row + fromT, row + hop, aheadTails.data() + kept + (at + fromT - tailFrom));
        }
    }
}

void PitchDetector::seedAhead() noexcept
{
    // The frames ahead from this frame's later hops, as if those had come one at a time.
    std::fill (aheadSums.begin(), aheadSums.end(), 0.0);
    for (int r = 1; r < chains; ++r)
        sumHop (frame.data() + r * energyHop, 1, r, (r - 1) * energyHop + 1);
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

void PitchDetector::splitAndInvert (float* pairRe, float* pairIm) noexcept
{
    // Split the packed spectrum into the real 2N-point one and keep its power. Four bins at a time
    // in the middle, each lane doing the scalar arithmetic; Z[N - k] runs backwards.
    const int n = windowSize;
    const float* re = workRe.data();
    const float* im = workIm.data();
    const float* ct = cosTable.data();
    const float* st = sinTable.data();
    float* pw = power.data();
    const auto splitBin = [&] (int k)
    {
        const int i1 = k < n ? k : 0, i2 = k > 0 ? n - k : 0;   // k and N - k modulo N
        binPower (re[i1], im[i1], re[i2], -im[i2], ct[k], st[k], pw[k]);
    };
    splitBin (0);
    int k = 1;
    for (; k + 4 <= n; k += 4)
    {
        const Floats4 zr = load4 (re + k), zi = load4 (im + k);
        const Floats4 cr = reversed (load4 (re + n - k - 3)), ci = -reversed (load4 (im + n - k - 3));
        Floats4 p;
        binPower (zr, zi, cr, ci, load4 (ct + k), load4 (st + k), p);
        store4 (pw + k, p);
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
}

void PitchDetector::differenceFft (int maxLag, const double* head, const double* end) noexcept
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

    const float* ct = cosTable.data();
    const float* st = sinTable.data();
    const float scale = 1.0f / (float) n;
    if (! plainLoops && n >= 16 && __builtin_cpu_supports ("avx"))
    {
        // The power spectrum stays in registers: the bins left over and 0 and N / 2 go one by one.
        const auto power = [&] (int k)
        {
            const int i1 = k < n ? k : 0, i2 = k > 0 ? n - k : 0;   // k and N - k modulo N
            float p;
            binPower (re[i1], im[i1], re[i2], -im[i2], ct[k], st[k], p);
            return p;
        };
        const auto input = [&] (int b, float pb, float pn)
        {
            const float diff = pb - pn;
            pairRe[b] = 0.5f * (pb + pn) - 0.5f * st[b] * diff;
            pairIm[b] = -0.5f * ct[b] * diff;
        };
        const auto wide = __builtin_cpu_supports ("avx512vl") ? splitAndInvertInMoreRegisters : splitAndInvertWide;
        for (int b = wide (re, im, ct, st, pairRe, pairIm, n); b < n / 2; ++b)
        {
            const auto pb = power (b), pm = power (n - b);
            input (b, pb, pm);
            input (n - b, pm, pb);
        }
        const auto middle = power (n / 2);
        input (n / 2, middle, middle);
        input (0, power (0), power (n));
    }
    else
        splitAndInvert (pairRe, pairIm);
    fft.forwardNatural (pairRe, pairIm, re, im, false, maxLag / 2 + 1);   // the lags read no further

    // The frame's running energy e: head[i] = e[i], end[-i] = e[n - i].
    const auto difference = [&] (int tau)
    {
        const int j = tau >> 1;
        const double r = (tau & 1) ? (double) (-im[j] * scale) : (double) (re[j] * scale);
        const double d = *end - head[tau] + end[-tau] - 2.0 * r;
        normalised[(size_t) tau] = (float) std::max (0.0, d);
    };
    difference (1);
    int tau = 2;
    if (! plainLoops && __builtin_cpu_supports ("avx"))
        tau = differencesWide (re, im, head, end, normalised.data(), tau, maxLag, scale);
    for (; tau <= maxLag; ++tau)
        difference (tau);
}

double PitchDetector::normaliseCumulative (float* d, int last) noexcept
{
    d[0] = 1.0f;
    double total = 0.0;
    int from = 1;
    if (! plainLoops && ! serialTotals && __builtin_cpu_supports ("avx2"))
        from = normaliseExact (d, last, total);
    if (from == 1 && ! plainLoops && __builtin_cpu_supports ("avx"))
        from = normaliseWide (d, last, total);
    for (int tau = from; tau <= last; ++tau)
    {
        total += (double) d[tau];
        d[tau] = total > 0.0 ? (float) ((double) d[tau] * tau / total) : 1.0f;
    }
    return total;
}

int PitchDetector::chooseLag (const float* d, int minLag, int maxLag) noexcept
{
    const auto wideSearch = ! plainLoops && __builtin_cpu_supports ("avx");
    int choice = -1;
    for (int tau = wideSearch ? firstBelow (d, minLag, maxLag, 0.15f) : minLag; tau < maxLag; ++tau)
        if (d[tau] < 0.15f)
        {
            while (tau + 1 < maxLag && d[tau + 1] < d[tau])
                ++tau;
            choice = tau;
            break;
        }
    if (choice < 0 && wideSearch)
        choice = firstLeast (d, minLag, maxLag + 1, 2.0f);
    else if (choice < 0)
    {
        float best = 2.0f;
        for (int tau = minLag; tau <= maxLag; ++tau)
            if (d[tau] < best)
            {
                best = d[tau];
                choice = tau;
            }
    }
    if (choice < 0)
        choice = minLag;
    return choice;
}

PitchDetector::Result PitchDetector::analyse (float minConfidence) noexcept
{
    Result result;
    const int n = windowSize;
    if (n < 1 || (int) ring.size() < n)
        return result;

    const auto start = (size_t) std::clamp (writePos, 0, n);
    const auto fftDifference = useFft && fft.points() >= n && (int) energy.size() > n;
    const auto ahead = fftDifference && chains > 0 && ! plainEnergies;
    const auto moved = ahead && aheadValid && followsLastFrame (start);
    std::copy (ring.begin() + (long) start, ring.begin() + n, frame.begin());
    std::copy (ring.begin(), ring.begin() + (long) start, frame.begin() + (long) ((size_t) n - start));
    double sum = 0.0;
    const double* head = energy.data();
    const double* end = energy.data() + n;
    if (moved)
    {
        // Only the newest hop is left to add, to every frame it belongs to.
        sumHop (frame.data() + n - energyHop, 0, chains, n - energyHop + 1);
        const auto at = (size_t) slot * (size_t) (lastLag + 1);
        head = aheadHeads.data() + at;
        end = aheadTails.data() + at + (size_t) lastLag;
        sum = aheadSums[0];
    }
    else if (fftDifference)
    {
        // The running energy the difference function needs ends in the frame's own sum.
        auto* e = energy.data();
        e[0] = 0.0;
        for (int i = 0; i < n; ++i)
            e[i + 1] = sum = sum + (double) frame[(size_t) i] * frame[(size_t) i];
        if (ahead)
            seedAhead();
    }
    else
    {
        for (int i = 0; i < n; ++i)
            sum += (double) frame[(size_t) i] * frame[(size_t) i];
    }
    aheadValid = ahead;
    if (ahead)
    {
        // The next frame's chain is this one's first ahead; the new last starts from nothing.
        std::copy (aheadSums.begin() + 1, aheadSums.end(), aheadSums.begin());
        aheadSums.back() = 0.0;
        slot = (slot + 1) % chains;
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
        differenceFft (maxLag, head, end);
    else
        differenceDirect (maxLag);

    auto* d = normalised.data();
    normaliseCumulative (d, maxLag);

    const auto choice = chooseLag (d, minLag, maxLag);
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
