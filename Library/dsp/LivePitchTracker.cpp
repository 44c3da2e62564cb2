#include "dsp/LivePitchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

/* AVX-512 brings fused multiply-adds, which would round once where the other paths round twice: its
   functions never contract (clang takes the file-wide pragma for GCC's attribute). */
#if defined (__clang__)
 #pragma clang fp contract (off)
 #define WIDE_FUNCTION __attribute__ ((target ("avx512f")))
#else
 #define WIDE_FUNCTION __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
#endif

namespace brannoc::dsp
{
namespace
{
constexpr double lowestHz = 70.0, highestHz = 1100.0;
constexpr int maxRun = 8;

typedef float Lanes __attribute__ ((vector_size (32)));
typedef float LanesAt __attribute__ ((vector_size (32), aligned (4), may_alias));   // eight floats anywhere

#define LANES_AT(p) (*(const LanesAt*) (p))

/* One sample in every lane. Only (a - y)^2 is ever taken of it, so no +0 is added to make a vector of
   it (that would only turn a -0 into +0, which squares alike). */
#define SPREAD(v) (Lanes { (v), (v), (v), (v), (v), (v), (v), (v) })

/* out[tau - 1 ..] for the R * 8 lags from tau on, R registers over the same rows in one pass. */
template <int R>
__attribute__ ((always_inline)) inline void lanesRun (const float* x, int n, int tau, float* out) noexcept
{
    // Named totals: GCC keeps an array of them in memory.
#define ROWS(r) \
    if constexpr (R > r) \
    { \
        const Lanes d = a - LANES_AT (y + i + 8 * r), f = b - LANES_AT (y + i + 1 + 8 * r); \
        e##r += d * d; \
        o##r += f * f; \
    }
#define LAST_ROW(r) \
    if constexpr (R > r) \
    { \
        const Lanes d = a - LANES_AT (y + i + 8 * r); \
        e##r += d * d; \
    }
#define STORE(r) \
    if constexpr (R > r) \
    { \
        const Lanes s = e##r + o##r; \
        std::memcpy (out + tau - 1 + 8 * r, &s, sizeof (s)); \
    }
    Lanes e0 {}, e1 {}, e2 {}, e3 {}, o0 {}, o1 {}, o2 {}, o3 {};
    const float* y = x + tau;
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const Lanes a = SPREAD (x[i]), b = SPREAD (x[i + 1]);
        ROWS (0) ROWS (1) ROWS (2) ROWS (3)
    }
    if (i < n)
    {
        const Lanes a = SPREAD (x[i]);
        LAST_ROW (0) LAST_ROW (1) LAST_ROW (2) LAST_ROW (3)
    }
    STORE (0) STORE (1) STORE (2) STORE (3)
#undef STORE
#undef LAST_ROW
#undef ROWS
}

/* out[tau - 1] = the sum over i = 0..n-1 of (x[i] - x[i + tau])^2 for tau = firstLag..lastLag. Each lag sums
   its even and its odd rows in two running totals (an odd row left over goes to the even one) and adds
   them at the end; every path below does exactly that per lag and never fuses a multiply into an add,
   so the sums are the same bits on any machine. Thirty-two lags at a time keep eight independent
   totals in flight, and the whole registers past them go in one pass; the generic vectors compile to
   two SSE halves where AVX is missing. */
__attribute__ ((always_inline)) inline void blockDifferencesImpl (const float* x, int n, int firstLag, int lastLag,
                                                                 float* out) noexcept
{
    int tau = firstLag;
    for (; tau + 31 <= lastLag; tau += 32)
        lanesRun<4> (x, n, tau, out);
    const auto registers = (lastLag - tau + 1) / 8;
    if (registers == 3)
        lanesRun<3> (x, n, tau, out);
    else if (registers == 2)
        lanesRun<2> (x, n, tau, out);
    else if (registers == 1)
        lanesRun<1> (x, n, tau, out);
    tau += 8 * registers;
    for (; tau <= lastLag; ++tau)
    {
        float e = 0.0f, o = 0.0f;
        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            const float d = x[i] - x[i + tau], f = x[i + 1] - x[i + 1 + tau];
            e += d * d;
            o += f * f;
        }
        if (i < n)
        {
            const float d = x[i] - x[i + tau];
            e += d * d;
        }
        out[tau - 1] = e + o;
    }
}

__attribute__ ((target ("avx"))) void blockDifferencesAvx (const float* x, int n, int firstLag, int lastLag, float* out) noexcept
{
    blockDifferencesImpl (x, n, firstLag, lastLag, out);
}

typedef float Wide __attribute__ ((vector_size (64)));
typedef float WideAt __attribute__ ((vector_size (64), aligned (4), may_alias));

template <bool masked>
WIDE_FUNCTION __attribute__ ((always_inline)) inline Wide wideRow (const float* p, __mmask16 mask) noexcept
{
    if constexpr (masked)
        return (Wide) _mm512_maskz_loadu_ps (mask, p);
    else
        return *(const WideAt*) p;
}

/* Sixteen lags to a register, R registers over the same rows, so a run of any length passes over the
   rows once with up to eight totals in flight. Masked lanes read nothing. */
template <int R, bool masked>
WIDE_FUNCTION __attribute__ ((always_inline)) inline void wideRun (const float* x, int n, int tau, int lags, float* out) noexcept
{
    __mmask16 masks[R];
    for (int r = 0; r < R; ++r)
        masks[r] = masked ? (__mmask16) ((1u << std::clamp (lags - 16 * r, 0, 16)) - 1u) : (__mmask16) 0xffff;
#define row(p, r) wideRow<masked> ((p), masks[r])
    // Named totals: GCC keeps an array of them in memory.
#define ROWS(r) \
    if constexpr (R > r) \
    { \
        const Wide d = a - row (y + i + 16 * r, r); \
        const Wide f = b - row (y + i + 1 + 16 * r, r); \
        e##r += d * d; \
        o##r += f * f; \
    }
#define LAST_ROW(r) \
    if constexpr (R > r) \
    { \
        const Wide d = a - row (y + i + 16 * r, r); \
        e##r += d * d; \
    }
#define STORE(r) \
    if constexpr (R > r) \
        _mm512_mask_storeu_ps (out + tau - 1 + 16 * r, masks[r], (__m512) (e##r + o##r));
    Wide e0 {}, e1 {}, e2 {}, e3 {}, o0 {}, o1 {}, o2 {}, o3 {};
    const float* y = x + tau;
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const Wide a = (Wide) _mm512_set1_ps (x[i]), b = (Wide) _mm512_set1_ps (x[i + 1]);
        ROWS (0) ROWS (1) ROWS (2) ROWS (3)
    }
    if (i < n)
    {
        const Wide a = (Wide) _mm512_set1_ps (x[i]);
        LAST_ROW (0) LAST_ROW (1) LAST_ROW (2) LAST_ROW (3)
    }
    STORE (0) STORE (1) STORE (2) STORE (3)
#undef STORE
#undef LAST_ROW
#undef ROWS
#undef row
}

/* The same sums as blockDifferencesImpl, sixty-four lags a pass and the rest in one pass of as many
   registers as they fill. */
WIDE_FUNCTION void blockDifferencesWide (const float* x, int n, int firstLag, int lastLag, float* out) noexcept
{
    int tau = firstLag;
    for (; tau + 63 <= lastLag; tau += 64)
        wideRun<4, false> (x, n, tau, 64, out);
    const auto rest = lastLag - tau + 1;
    if (rest > 48)
        wideRun<4, true> (x, n, tau, rest, out);
    else if (rest > 32)
        wideRun<3, true> (x, n, tau, rest, out);
    else if (rest > 16)
        wideRun<2, true> (x, n, tau, rest, out);
    else if (rest > 0)
        wideRun<1, true> (x, n, tau, rest, out);
}

/* d[tau] = tau d[tau] / (d[1] + ... + d[tau]) for tau = 1..maxLag, the running total in double precision,
   added one lag after another as the plain loop does; the divisions, which do not wait on each other,
   go N at a time. */
typedef double DoublesOf4 __attribute__ ((vector_size (32)));
typedef double DoublesOf8 __attribute__ ((vector_size (64)));
typedef float FloatsOf4 __attribute__ ((vector_size (16)));
typedef float FloatsOf16 __attribute__ ((vector_size (64)));

// N floats from anywhere (a template argument loses a typedef's alignment, so no may_alias type here).
#define ADD_AT(total, Floats, p) \
    do { Floats v_; std::memcpy (&v_, (p), sizeof (v_)); (total) += v_; } while (false)

/* The frame's sums of squares as analyseFrame forms them: sample i into sum i % 4, in order, any samples
   past the last four into the first. */
struct Squares
{
    const float* x;
    int n;
    double sums[4];
};

void addSquares (Squares& q, int from) noexcept
{
    int i = from;
    for (; i + 4 <= q.n; i += 4)
        for (int j = 0; j < 4; ++j)
            q.sums[j] += (double) q.x[i + j] * q.x[i + j];
    for (; i < q.n; ++i)
        q.sums[0] += (double) q.x[i] * q.x[i];
}

double rmsOfSums (const double* s, int n) noexcept
{
    return std::sqrt (((s[0] + s[1]) + (s[2] + s[3])) / (double) n);
}

/* Summed in another order, the four sums land within this share of the plain ones (under 2^-42 for a frame
   of 4096: the squares are exact, only the additions round). */
constexpr double sumsMargin = 0x1p-40;

/* The rms from sums taken in another order, where the margin cannot move it to another float: every step
   from the sums to the rms is monotone, so the plain sums, inside the margin, give the same float. */
bool rmsWithinMargin (const double* s, int n, float& rms) noexcept
{
    double low[4], high[4];
    for (int j = 0; j < 4; ++j)
    {
        if (! std::isfinite (s[j]))
            return false;
        low[j] = s[j] - s[j] * sumsMargin;
        high[j] = s[j] + s[j] * sumsMargin;
    }
    const auto a = (float) rmsOfSums (low, n), b = (float) rmsOfSums (high, n);
    rms = a;
    return a == b;
}

// The four sums of n samples' squares (n a multiple of 16), four totals per sum so the additions do not wait on each other.
__attribute__ ((target ("avx"))) void squaresAvx (const float* x, int n, double* sums) noexcept
{
    auto t0 = _mm256_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
    for (int i = 0; i < n; i += 16)
    {
        const auto v0 = _mm256_cvtps_pd (_mm_loadu_ps (x + i)), v1 = _mm256_cvtps_pd (_mm_loadu_ps (x + i + 4));
        const auto v2 = _mm256_cvtps_pd (_mm_loadu_ps (x + i + 8)), v3 = _mm256_cvtps_pd (_mm_loadu_ps (x + i + 12));
        t0 = _mm256_add_pd (t0, _mm256_mul_pd (v0, v0));
        t1 = _mm256_add_pd (t1, _mm256_mul_pd (v1, v1));
        t2 = _mm256_add_pd (t2, _mm256_mul_pd (v2, v2));
        t3 = _mm256_add_pd (t3, _mm256_mul_pd (v3, v3));
    }
    _mm256_storeu_pd (sums, _mm256_add_pd (_mm256_add_pd (t0, t1), _mm256_add_pd (t2, t3)));
}

__attribute__ ((target ("avx"))) bool rmsAvx (const float* x, int n, float& rms) noexcept
{
    if (n % 16 != 0)
        return false;
    double sums[4];
    squaresAvx (x, n, sums);
    return rmsWithinMargin (sums, n, rms);
}

/* The rms from the four sums of each of `count` stretches of the frame, added stretch after stretch: a sum
   of the same exact squares in another order, so the margin holds for it as for rmsAvx's. */
__attribute__ ((target ("avx"))) bool rmsOfStretches (const double* stretches, int count, int n, float& rms) noexcept
{
    auto total = _mm256_setzero_pd();
    for (int c = 0; c < count; ++c)
        total = _mm256_add_pd (total, _mm256_loadu_pd (stretches + 4 * c));
    double sums[4];
    _mm256_storeu_pd (sums, total);
    return rmsWithinMargin (sums, n, rms);
}

WIDE_FUNCTION bool rmsWide (const float* x, int n, float& rms) noexcept
{
    if (n % 32 != 0)
        return false;
    auto t0 = _mm512_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
    for (int i = 0; i < n; i += 32)
    {
        const auto v0 = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (x + i));
        const auto v1 = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (x + i + 8));
        const auto v2 = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (x + i + 16));
        const auto v3 = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (x + i + 24));
        t0 = _mm512_add_pd (t0, _mm512_mul_pd (v0, v0));
        t1 = _mm512_add_pd (t1, _mm512_mul_pd (v1, v1));
        t2 = _mm512_add_pd (t2, _mm512_mul_pd (v2, v2));
        t3 = _mm512_add_pd (t3, _mm512_mul_pd (v3, v3));
    }
    const auto t = _mm512_add_pd (_mm512_add_pd (t0, t1), _mm512_add_pd (t2, t3));
    double sums[4];
    _mm256_storeu_pd (sums, _mm256_add_pd (_mm512_maskz_extractf64x4_pd (0xf, t, 0), _mm512_maskz_extractf64x4_pd (0xf, t, 1)));
    return rmsWithinMargin (sums, n, rms);
}

float plainRms (const float* x, int n) noexcept
{
    Squares q { x, n, { 0.0, 0.0, 0.0, 0.0 } };
    addSquares (q, 0);
    return (float) rmsOfSums (q.sums, n);
}

/* The frame's rms: the square root of the mean of the sums of squares as the plain loop forms them. Where the
   registers allow, the sums are taken in another order and kept when their margin gives one float. */

float rmsOf (const float* x, int n) noexcept
{
    float rms = 0.0f;
    if (LivePitchTracker::sumsAtWidth >= 16 && __builtin_cpu_supports ("avx512f") ? rmsWide (x, n, rms)
        : LivePitchTracker::sumsAtWidth >= 8 && __builtin_cpu_supports ("avx") && rmsAvx (x, n, rms))
        return rms;
    return plainRms (x, n);
}

/* The normalisation's running total, carried from one run of lags to the next, and whether it is still exact:
   every sum so far a multiple of 2^(grain - 150), the finest step of the floats added (grain is an exponent
   field; 255 while nothing is added). */
struct Running
{
    double total = 0.0;
    bool exact = true;
    int grain = 255;
};

// d[tau] for tau = from..to.
template <int N, typename Doubles, typename Floats>
__attribute__ ((always_inline)) inline void normaliseImpl (float* d, int from, int to, Running& r) noexcept
{
    Doubles steps {}, ones {};
    for (int j = 0; j < N; ++j)
    {
        steps[j] = j;
        ones[j] = 1.0;
    }
    double total = r.total;
    int tau = from;
    for (; tau + N - 1 <= to; tau += N)
    {
        Doubles totals;
        for (int j = 0; j < N; ++j)
            totals[j] = total += (double) d[tau + j];
        const Doubles lags = (double) tau + steps;
        Floats values;
        std::memcpy (&values, d + tau, sizeof (values));
        const Doubles ratios = lags * __builtin_convertvector (values, Doubles) / totals;
        const auto out = __builtin_convertvector (totals > 1e-18 ? ratios : ones, Floats);
        std::memcpy (d + tau, &out, sizeof (out));
    }
    for (; tau <= to; ++tau)
    {
        total += (double) d[tau];
        d[tau] = total > 1e-18 ? (float) ((double) tau * d[tau] / total) : 1.0f;
    }
    r.total = total;
}

/* Whether the running total stays exact through d[from..to]: finite, non-negative terms and a total under
   2^53 steps of the finest grain. Any order of additions gives the exact sum then, and one taken in another
   order reaches the bound too if the exact one does (every addition is monotone), so it can decide. */
WIDE_FUNCTION bool staysExact (const float* d, int from, int to, Running& r) noexcept
{
    auto grains = _mm512_set1_epi32 (255);
    auto t0 = _mm512_setzero_pd(), t1 = t0;
    __mmask16 bad = 0;
    for (int tau = from; tau <= to; tau += 16)
    {
        const auto lanes = (__mmask16) ((1u << std::min (16, to - tau + 1)) - 1u);
        const auto bits = _mm512_maskz_loadu_epi32 (lanes, d + tau);
        bad |= _mm512_mask_cmpge_epu32_mask (lanes, bits, _mm512_set1_epi32 (0x7f800000));
        const auto nonZero = _mm512_mask_test_epi32_mask (lanes, bits, bits);
        grains = _mm512_mask_min_epu32 (grains, nonZero, grains, _mm512_maskz_srli_epi32 (0xffff, bits, 23));
        const auto low = _mm256_castsi256_ps (_mm512_maskz_extracti64x4_epi64 (0xf, bits, 0));
        const auto high = _mm256_castsi256_ps (_mm512_maskz_extracti64x4_epi64 (0xf, bits, 1));
        t0 = _mm512_add_pd (t0, _mm512_maskz_cvtps_pd (0xff, low));
        t1 = _mm512_add_pd (t1, _mm512_maskz_cvtps_pd (0xff, high));
    }
    // The masked forms and plain reductions: GCC 12's others start from an undefined register and warn.
    alignas (64) unsigned int lanes[16];
    alignas (64) double sums[8];
    _mm512_store_epi32 (lanes, grains);
    _mm512_store_pd (sums, _mm512_add_pd (t0, t1));
    auto grain = r.grain;
    for (auto g : lanes)
        grain = std::min (grain, (int) g);
    auto total = r.total;
    total += ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    if (bad != 0 || ! (total < std::ldexp (1.0, grain - 150 + 53)))
        return false;
    r.grain = grain;
    return true;
}

template <int k>
WIDE_FUNCTION __attribute__ ((always_inline)) inline __m512d lanesUp (__m512d x) noexcept
{
    return _mm512_castsi512_pd (_mm512_maskz_alignr_epi64 (0xff, _mm512_castpd_si512 (x), _mm512_setzero_si512(), 8 - k));
}

/* While the total is exact, each register's running totals come from a prefix sum of its eight lags and one
   addition to the total before: a chain of one addition a register instead of eight. */
WIDE_FUNCTION void normaliseWide (float* d, int from, int to, Running& r) noexcept
{
    if (! (r.exact && staysExact (d, from, to, r)))
    {
        r.exact = false;
        return normaliseImpl<8, DoublesOf8, Lanes> (d, from, to, r);
    }
    const auto ones = _mm512_set1_pd (1.0), eights = _mm512_set1_pd (8.0), floor = _mm512_set1_pd (1e-18);
    const auto last = _mm512_set1_epi64 (7);
    auto lags = _mm512_add_pd (_mm512_set1_pd ((double) from), _mm512_set_pd (7, 6, 5, 4, 3, 2, 1, 0));
    auto before = _mm512_set1_pd (r.total);
    int tau = from;
    for (; tau + 7 <= to; tau += 8)
    {
        const auto values = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (d + tau));
        auto sums = _mm512_add_pd (values, lanesUp<1> (values));
        sums = _mm512_add_pd (sums, lanesUp<2> (sums));
        sums = _mm512_add_pd (sums, lanesUp<4> (sums));
        const auto totals = _mm512_add_pd (before, sums);
        before = _mm512_add_pd (before, _mm512_maskz_permutexvar_pd (0xff, last, sums));
        const auto ratios = _mm512_div_pd (_mm512_mul_pd (lags, values), totals);
        const auto out = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (totals, floor, _CMP_GT_OQ), ones, ratios);
        _mm256_storeu_ps (d + tau, _mm512_maskz_cvtpd_ps (0xff, out));
        lags = _mm512_add_pd (lags, eights);
    }
    double total = _mm512_cvtsd_f64 (before);
    for (; tau <= to; ++tau)
    {
        total += (double) d[tau];
        d[tau] = total > 1e-18 ? (float) ((double) tau * d[tau] / total) : 1.0f;
    }
    r.total = total;
}
__attribute__ ((target ("avx"))) void normaliseAvx (float* d, int from, int to, Running& r) noexcept
{
    normaliseImpl<4, DoublesOf4, FloatsOf4> (d, from, to, r);
}

void normalise (float* d, int from, int to, Running& r) noexcept
{
    if (LivePitchTracker::sumsAtWidth >= 16 && __builtin_cpu_supports ("avx512f"))
        return normaliseWide (d, from, to, r);
    if (LivePitchTracker::sumsAtWidth >= 8 && __builtin_cpu_supports ("avx"))
        return normaliseAvx (d, from, to, r);
    double total = r.total;
    for (int tau = from; tau <= to; ++tau)
    {
        total += (double) d[tau];
        d[tau] = total > 1e-18 ? (float) ((double) tau * d[tau] / total) : 1.0f;
    }
    r.total = total;
}

/* d[tau] = the blocks' sums for tau added oldest first, then the tail's, for tau = from..to, N lags kept in
   one register. */
template <int N, typename Floats>
__attribute__ ((always_inline)) inline void sumBlocksImpl (float* d, const float* sums, int blockCount, int stride, int oldest,
                                                           const float* tail, int from, int to) noexcept
{
    const auto* oldestRow = sums + oldest * stride;
    const auto* end = sums + blockCount * stride;
    int tau = from;
    for (; tau + N - 1 <= to; tau += N)
    {
        Floats total {};
        for (auto* p = oldestRow + tau - 1; p < end; p += stride)
            ADD_AT (total, Floats, p);
        for (auto* p = sums + tau - 1; p < oldestRow; p += stride)
            ADD_AT (total, Floats, p);
        ADD_AT (total, Floats, tail + tau - 1);
        std::memcpy (d + tau, &total, sizeof (total));
    }
    for (; tau <= to; ++tau)
    {
        float total = 0.0f;
        for (auto* p = oldestRow + tau - 1; p < end; p += stride)
            total += *p;
        for (auto* p = sums + tau - 1; p < oldestRow; p += stride)
            total += *p;
        d[tau] = total + tail[tau - 1];
    }
}

WIDE_FUNCTION void sumBlocksWide (float* d, const float* sums, int blockCount, int stride, int oldest,
                                                         const float* tail, int from, int to) noexcept
{
    sumBlocksImpl<16, FloatsOf16> (d, sums, blockCount, stride, oldest, tail, from, to);
}

__attribute__ ((target ("avx"))) void sumBlocksAvx (float* d, const float* sums, int blockCount, int stride, int oldest,
                                                    const float* tail, int from, int to) noexcept
{
    sumBlocksImpl<8, Lanes> (d, sums, blockCount, stride, oldest, tail, from, to);
}

void sumBlocks (float* d, const float* sums, int blockCount, int stride, int oldest, const float* tail, int from, int to) noexcept
{
    if (LivePitchTracker::sumsAtWidth >= 16 && __builtin_cpu_supports ("avx512f"))
        sumBlocksWide (d, sums, blockCount, stride, oldest, tail, from, to);
    else if (LivePitchTracker::sumsAtWidth >= 8 && __builtin_cpu_supports ("avx"))
        sumBlocksAvx (d, sums, blockCount, stride, oldest, tail, from, to);
    else
        sumBlocksImpl<4, FloatsOf4> (d, sums, blockCount, stride, oldest, tail, from, to);
}

void blockDifferencesPlain (const float* x, int n, int firstLag, int lastLag, float* out) noexcept
{
    blockDifferencesImpl (x, n, firstLag, lastLag, out);
}

void blockDifferences (const float* x, int n, int firstLag, int lastLag, float* out) noexcept
{
    if (LivePitchTracker::sumsAtWidth >= 16 && __builtin_cpu_supports ("avx512f"))
        blockDifferencesWide (x, n, firstLag, lastLag, out);
    else if (LivePitchTracker::sumsAtWidth >= 8 && __builtin_cpu_supports ("avx"))
        blockDifferencesAvx (x, n, firstLag, lastLag, out);
    else
        blockDifferencesPlain (x, n, firstLag, lastLag, out);
}
}

namespace
{
// Four means a step, each lane the plain loop's sum, halving and rounding.
__attribute__ ((target ("avx"))) int halveAvx (const float* x, int pairs, float* out) noexcept
{
    int k = 0;
    const auto zero = _mm256_setzero_pd(), half = _mm256_set1_pd (0.5);
    for (; k + 4 <= pairs; k += 4)
    {
        const auto v = _mm256_loadu_ps (x + 2 * k);
        const auto low = _mm256_cvtps_pd (_mm256_castps256_ps128 (v)), high = _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1));
        // Pairs 0, 2, 1, 3 in the lanes: unpacking works within each half.
        const auto sums = _mm256_add_pd (_mm256_add_pd (zero, _mm256_unpacklo_pd (low, high)), _mm256_unpackhi_pd (low, high));
        const auto means = _mm256_cvtpd_ps (_mm256_mul_pd (sums, half));
        _mm_storeu_ps (out + k, _mm_shuffle_ps (means, means, _MM_SHUFFLE (3, 1, 2, 0)));
    }
    return k;
}
} // namespace

// Eight means a step, the same lanes' sums in the pairs' own order.
WIDE_FUNCTION int halveWide (const float* x, int pairs, float* out) noexcept
{
    int k = 0;
    const auto zero = _mm512_setzero_pd(), half = _mm512_set1_pd (0.5);
    const auto firsts = _mm512_set_epi64 (14, 12, 10, 8, 6, 4, 2, 0), seconds = _mm512_set_epi64 (15, 13, 11, 9, 7, 5, 3, 1);
    for (; k + 8 <= pairs; k += 8)
    {
        const auto low = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (x + 2 * k));
        const auto high = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (x + 2 * k + 8));
        const auto sums = _mm512_add_pd (_mm512_add_pd (zero, _mm512_permutex2var_pd (low, firsts, high)),
                                         _mm512_permutex2var_pd (low, seconds, high));
        _mm256_storeu_ps (out + k, _mm512_maskz_cvtpd_ps (0xff, _mm512_mul_pd (sums, half)));
    }
    return k;
}

void LivePitchTracker::halve (const float* x, int pairs, float* out) noexcept
{
    int k = 0;
    if (sumsAtWidth >= 16 && __builtin_cpu_supports ("avx512f"))
        k = halveWide (x, pairs, out);
    if (k + 4 <= pairs && sumsAtWidth >= 8 && __builtin_cpu_supports ("avx"))
        k += halveAvx (x + 2 * k, pairs - k, out + k);
   #if defined (__SSE2__)
    // Two means a step, each lane push's sum, halving and rounding.
    const auto zero = _mm_setzero_pd(), half = _mm_set1_pd (0.5);
    for (; k + 2 <= pairs; k += 2)
    {
        const auto v = _mm_loadu_ps (x + 2 * k);
        const auto low = _mm_cvtps_pd (v), high = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        const auto sums = _mm_add_pd (_mm_add_pd (zero, _mm_unpacklo_pd (low, high)), _mm_unpackhi_pd (low, high));
        _mm_storel_pi ((__m64*) (out + k), _mm_cvtpd_ps (_mm_mul_pd (sums, half)));
    }
   #endif
    for (; k < pairs; ++k)
        out[k] = (float) (((0.0 + (double) x[2 * k]) + (double) x[2 * k + 1]) * 0.5);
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
    const int k = window - 1 - maxLag;
    blockCount = k > 0 ? k / hop : 0;
    blockStride = maxLag;
    blockSums.assign ((size_t) (blockCount * blockStride), 0.0f);
    tailSums.assign ((size_t) blockStride, 0.0f);
    restSums.assign ((size_t) blockStride, 0.0f);
    headSums.assign ((size_t) blockStride, 0.0f);
    blockLags.assign ((size_t) blockCount, 0);
    squareSums.assign (hop % 16 == 0 && window % hop == 0 ? (size_t) (4 * (window / hop)) : 0, 0.0);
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
    blocksValid = false;
    squaresValid = false;
    fedSinceAnalysis = 0;
    normalisedLags = 0;
}

bool LivePitchTracker::beginDifferences (int fed) noexcept
{
    const int k = window - 1 - maxLag;
    const int tail = k - blockCount * hop;
    if ((int) blockSums.size() < blockCount * blockStride || (int) tailSums.size() < blockStride
        || (int) restSums.size() < blockStride || (int) headSums.size() < blockStride || (int) blockLags.size() < blockCount
        || tail < 0)
    {
        blocksValid = false;
        return false;
    }

    // One hop on from the last analysis, the frame's blocks are the last frame's moved one block
    // towards its start: only the newest whole block is new.
    const auto movedOneHop = blocksValid && fed == hop
                          && writePos == ((writePosAtAnalysis + hop) & (window - 1));
    headFromTail = 0;
    if (movedOneHop && blockCount > 0)
    {
        blockLags[(size_t) oldestBlock] = 0;
        oldestBlock = (oldestBlock + 1) % blockCount;
        headFromTail = tailLags;
    }
    else
    {
        oldestBlock = 0;
        std::fill (blockLags.begin(), blockLags.end(), 0);
    }
    tailLags = 0;
    blocksValid = true;
    writePosAtAnalysis = writePos;
    return true;
}

void LivePitchTracker::differences (float* d, int from, int to) noexcept
{
    const int k = window - 1 - maxLag;
    const float* x = frame.data();
    const int tail = k - blockCount * hop;

    /* A whole block sums its first `tail` rows and the rest apart and adds the two: its first rows are
       the rows the last analysis summed as its tail, so one hop on they need not be summed again (this
       analysis's tail has not yet overwritten the lags a run asks for). */
    const auto split = tail > 0 && tail < hop;
    float* rest = restSums.data();
    float* head = headSums.data();
    const float* lastTail = tailSums.data();
    for (int b = 0; b < blockCount; ++b)
    {
        const int slot = (oldestBlock + b) % blockCount;
        const int first = blockLags[(size_t) slot] + 1;
        if (first > to)
            continue;
        blockLags[(size_t) slot] = to;
        const float* rows = x + b * hop;
        float* out = blockSums.data() + slot * blockStride;
        if (! split)
        {
            blockDifferences (rows, hop, first, to, out);
            continue;
        }
        const int reused = b == blockCount - 1 ? std::clamp (headFromTail, first - 1, to) : first - 1;
        if (reused < to)
            blockDifferences (rows, tail, reused + 1, to, head);
        blockDifferences (rows + tail, hop - tail, first, to, rest);
        for (int i = first - 1; i < reused; ++i)
            out[i] = lastTail[i] + rest[i];
        for (int i = reused; i < to; ++i)
            out[i] = head[i] + rest[i];
    }
    if (tailLags < to)
    {
        blockDifferences (x + blockCount * hop, tail, tailLags + 1, to, tailSums.data());
        tailLags = to;
    }
    sumBlocks (d, blockSums.data(), blockCount, blockStride, oldestBlock, tailSums.data(), from, to);
}

float LivePitchTracker::frameRms (int fed) noexcept
{
    const int w = window;
    const int stretches = hop > 0 && hop % 16 == 0 && w % hop == 0 ? w / hop : 0;
    if (! (squaresByHop && stretches > 0 && (int) squareSums.size() >= 4 * stretches && sumsAtWidth >= 8
           && __builtin_cpu_supports ("avx")))
    {
        squaresValid = false;
        return rmsOf (frame.data(), w);
    }

    // One hop on, the frame's stretches are the last frame's moved one towards its start: only the newest is new.
    double* sums = squareSums.data();
    if (squaresValid && fed == hop && writePos == ((writePosAtSquares + hop) & (w - 1)))
    {
        squaresOldest = (squaresOldest + 1) % stretches;
        squaresAvx (frame.data() + w - hop, hop, sums + 4 * ((squaresOldest + stretches - 1) % stretches));
    }
    else
    {
        squaresOldest = 0;
        for (int c = 0; c < stretches; ++c)
            squaresAvx (frame.data() + c * hop, hop, sums + 4 * c);
    }
    squaresValid = true;
    writePosAtSquares = writePos;
    float r = 0.0f;
    return rmsOfStretches (sums, stretches, w, r) ? r : plainRms (frame.data(), w);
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
    const auto fed = fedSinceAnalysis;
    fedSinceAnalysis = 0;
    if (window < 1 || (int) ring.size() < window || (int) normalised.size() < maxLag + 2)
        return;

    const int w = window;
    const auto start = (size_t) std::clamp (writePos, 0, w);
    std::copy (ring.begin() + (long) start, ring.end(), frame.begin());
    std::copy (ring.begin(), ring.begin() + (long) start, frame.begin() + (long) ((size_t) w - start));
    const int k = w - 1 - maxLag;
    rms = frameRms (fed);
    if (rms < 0.00001f)
    {
        blocksValid = false;
        normalisedLags = 0;
        return release();
    }

    const float threshold = voiced ? 0.42f : 0.6f;
    float* d = normalised.data();
    d[0] = 1.0f;
    Running running;
    int have = 0;   // d[1..have] are normalised
    if (k <= 0)
    {
        std::fill (d + 1, d + maxLag + 1, 1.0f);
        have = maxLag;
    }
    else if (! beginDifferences (fed))
    {
        std::fill (d + 1, d + maxLag + 1, 1.0f);
        normalise (d, 1, maxLag, running);
        have = maxLag;
    }
    // The search reads the lags in order and mostly stops at the first dip, so they are worked out as it
    // comes to them, 32 at a time (whole registers of every width), at first as far as the last analysis
    // read: a held note's dip is found in one run.
    const auto reach = normalisedLags < maxLag ? normalisedLags : 0;
    const auto extend = [&] (int tau) {
        const auto to = lagsAsRead ? std::min (maxLag, std::max ((tau + 31) / 32 * 32, have == 0 ? reach : 0)) : maxLag;
        differences (d, have + 1, to);
        normalise (d, have + 1, to, running);
        have = to;
    };
    const auto at = [&] (int tau) {
        if (tau > have)
            extend (tau);
        return d[tau];
    };

    int lag = -1;
    if (! lagsAsRead)
    {
        at (maxLag);
        for (int tau = minLag; tau < maxLag; ++tau)
            if (d[tau] < 0.16f)
            {
                while (tau < maxLag && d[tau + 1] < d[tau])
                    ++tau;
                lag = tau;
                break;
            }
    }
    else
    {
        for (int tau = minLag; tau < maxLag;)
        {
            if (tau > have)
                extend (tau);
            // The first value below 0.16 among those worked out, four at a time where SSE2 is there.
            const auto end = std::min (have + 1, maxLag);
           #if defined (__SSE2__)
            const auto dip = _mm_set1_ps (0.16f);
            while (tau + 4 <= end && _mm_movemask_ps (_mm_cmplt_ps (_mm_loadu_ps (d + tau), dip)) == 0)
                tau += 4;
           #endif
            while (tau < end && ! (d[tau] < 0.16f))
                ++tau;
            if (tau == end)
                continue;
            while (tau < maxLag && at (tau + 1) < d[tau])
                ++tau;
            lag = tau;
            break;
        }
    }
    if (lag < 0)
    {
        at (maxLag);
        lag = minLag;
        for (int tau = minLag + 1; tau <= maxLag; ++tau)
            if (d[tau] < d[lag])
                lag = tau;
    }
    normalisedLags = have;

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
