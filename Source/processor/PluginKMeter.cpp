#include "PluginKMeter.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__)
 #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace jv
{
namespace
{
constexpr double pi = 3.14159265358979323846;

KMeter::Biquad highShelf (double sampleRate, double hz, double db)
{
    const auto w = 2.0 * pi * std::min (0.45 * sampleRate, hz) / sampleRate;
    const auto a = std::pow (10.0, db / 40.0);
    const auto cw = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0);
    const auto sa = 2.0 * std::sqrt (a) * alpha;
    const auto b0 = a * ((a + 1) + (a - 1) * cw + sa);
    const auto b1 = -2 * a * ((a - 1) + (a + 1) * cw);
    const auto b2 = a * ((a + 1) + (a - 1) * cw - sa);
    const auto a0 = (a + 1) - (a - 1) * cw + sa;
    const auto a1 = 2 * ((a - 1) - (a + 1) * cw);
    const auto a2 = (a + 1) - (a - 1) * cw - sa;
    return { (float) (b0 / a0), (float) (b1 / a0), (float) (b2 / a0), (float) (a1 / a0), (float) (a2 / a0) };
}

KMeter::Biquad highPass (double sampleRate, double hz)
{
    const auto w = 2.0 * pi * std::min (0.45 * sampleRate, hz) / sampleRate;
    const auto cw = std::cos (w), alpha = std::sin (w);
    const auto a0 = 1 + alpha;
    return { (float) ((1 + cw) / 2 / a0), (float) (-(1 + cw) / a0), (float) ((1 + cw) / 2 / a0),
             (float) (-2 * cw / a0), (float) ((1 - alpha) / a0) };
}
} // namespace

void KMeter::prepare (double sampleRate) noexcept
{
    shelfLeft = shelfRight = highShelf (sampleRate, 1681.0, 4.0);
    highPassLeft = highPassRight = highPass (sampleRate, 38.0);
    coefficient = std::exp (-1.0 / (3.0 * sampleRate));
    meanSquare = 0.0;
    validTime = 0.0;
}

void KMeter::push (const float* left, const float* right, int n, double secondsPerSample) noexcept
{
    auto ms = meanSquare, valid = validTime;
    const auto c = coefficient;
   #if defined (__SSE2__)
    // Left and right run as two lanes of one register: the same float operations in the same order.
    struct Lanes
    {
        __m128 b0, b1, b2, a1, a2, z1, z2;
        Lanes (const Biquad& l, const Biquad& r) noexcept
            : b0 (_mm_setr_ps (l.b0, r.b0, 0, 0)), b1 (_mm_setr_ps (l.b1, r.b1, 0, 0)), b2 (_mm_setr_ps (l.b2, r.b2, 0, 0)),
              a1 (_mm_setr_ps (l.a1, r.a1, 0, 0)), a2 (_mm_setr_ps (l.a2, r.a2, 0, 0)),
              z1 (_mm_setr_ps (l.s1, r.s1, 0, 0)), z2 (_mm_setr_ps (l.s2, r.s2, 0, 0)) {}
        __m128 process (__m128 x) noexcept
        {
            const auto y = _mm_add_ps (_mm_mul_ps (b0, x), z1);
            z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), z2);
            z2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
            return y;
        }
        void store (Biquad& l, Biquad& r) const noexcept
        {
            alignas (16) float s1[4], s2[4];
            _mm_store_ps (s1, z1);
            _mm_store_ps (s2, z2);
            l.s1 = s1[0]; r.s1 = s1[1];
            l.s2 = s2[0]; r.s2 = s2[1];
        }
    };
    Lanes shelf (shelfLeft, shelfRight), highPass (highPassLeft, highPassRight);
    for (int i = 0; i < n; ++i)
    {
        const auto y = highPass.process (shelf.process (_mm_setr_ps (left[i], right[i], 0, 0)));
        const auto l = _mm_cvtss_f32 (y);
        const auto r = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
   #else
    auto sl = shelfLeft, sr = shelfRight, hl = highPassLeft, hr = highPassRight;
    for (int i = 0; i < n; ++i)
    {
        const auto l = hl.processSample (sl.processSample (left[i]));
        const auto r = hr.processSample (sr.processSample (right[i]));
   #endif
        const auto p = ((double) l * l + (double) r * r) * 0.5;
        if (p > 1e-8)
        {
            ms = p + (ms - p) * c;
            valid += secondsPerSample;
        }
    }
   #if defined (__SSE2__)
    shelf.store (shelfLeft, shelfRight);
    highPass.store (highPassLeft, highPassRight);
   #else
    shelfLeft = sl; shelfRight = sr; highPassLeft = hl; highPassRight = hr;
   #endif
    meanSquare = ms;
    validTime = valid;
}

namespace
{
typedef float Four __attribute__ ((vector_size (16)));

/** Four filters as the lanes of one vector, each lane the same float operations as processSample. */
struct FourBiquads
{
    Four b0, b1, b2, a1, a2, z1, z2;

    explicit FourBiquads (KMeter::Biquad* const* f) noexcept
        : b0 { f[0]->b0, f[1]->b0, f[2]->b0, f[3]->b0 }, b1 { f[0]->b1, f[1]->b1, f[2]->b1, f[3]->b1 },
          b2 { f[0]->b2, f[1]->b2, f[2]->b2, f[3]->b2 }, a1 { f[0]->a1, f[1]->a1, f[2]->a1, f[3]->a1 },
          a2 { f[0]->a2, f[1]->a2, f[2]->a2, f[3]->a2 }, z1 { f[0]->s1, f[1]->s1, f[2]->s1, f[3]->s1 },
          z2 { f[0]->s2, f[1]->s2, f[2]->s2, f[3]->s2 }
    {
    }

    Four process (Four x) noexcept
    {
        const Four y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void store (KMeter::Biquad* const* f, int lanes) const noexcept
    {
        for (int i = 0; i < lanes; ++i)
        {
            f[i]->s1 = z1[i];
            f[i]->s2 = z2[i];
        }
    }
};

void accumulate (KMeter& m, double& ms, double& valid, float l, float r, double secondsPerSample) noexcept
{
    const auto p = ((double) l * l + (double) r * r) * 0.5;
    if (p > 1e-8)
    {
        ms = p + (ms - p) * m.coefficient;
        valid += secondsPerSample;
    }
}

bool sameFilters (const KMeter& a, const KMeter& b) noexcept
{
    return std::memcmp (&a.shelfLeft, &b.shelfLeft, sizeof (KMeter::Biquad)) == 0
        && std::memcmp (&a.shelfRight, &b.shelfRight, sizeof (KMeter::Biquad)) == 0
        && std::memcmp (&a.highPassLeft, &b.highPassLeft, sizeof (KMeter::Biquad)) == 0
        && std::memcmp (&a.highPassRight, &b.highPassRight, sizeof (KMeter::Biquad)) == 0;
}

/** c's filters equal a's and are fed a's samples: a's filtered samples are c's too, and when c's sums
    and coefficient equal a's as well, c ends as a's twin. */
void pushThreeSharing (KMeter& a, const float* aLeft, const float* aRight, KMeter& b, const float* bLeft,
                       const float* bRight, KMeter& c, int n, double secondsPerSample) noexcept
{
    const auto twin = std::memcmp (&a.meanSquare, &c.meanSquare, sizeof (double)) == 0
                   && std::memcmp (&a.validTime, &c.validTime, sizeof (double)) == 0
                   && std::memcmp (&a.coefficient, &c.coefficient, sizeof (double)) == 0;
    KMeter::Biquad* shelvesAB[4] = { &a.shelfLeft, &a.shelfRight, &b.shelfLeft, &b.shelfRight };
    KMeter::Biquad* passesAB[4] = { &a.highPassLeft, &a.highPassRight, &b.highPassLeft, &b.highPassRight };
    FourBiquads shelfAB (shelvesAB), passAB (passesAB);

    auto msA = a.meanSquare, validA = a.validTime;
    auto msB = b.meanSquare, validB = b.validTime;
    auto msC = c.meanSquare, validC = c.validTime;
    for (int i = 0; i < n; ++i)
    {
        const Four ab = passAB.process (shelfAB.process (Four { aLeft[i], aRight[i], bLeft[i], bRight[i] }));
        accumulate (a, msA, validA, ab[0], ab[1], secondsPerSample);
        accumulate (b, msB, validB, ab[2], ab[3], secondsPerSample);
        if (! twin)
            accumulate (c, msC, validC, ab[0], ab[1], secondsPerSample);
    }
    if (twin)
    {
        msC = msA;
        validC = validA;
    }
    shelfAB.store (shelvesAB, 4);
    passAB.store (passesAB, 4);
    c.shelfLeft = a.shelfLeft;
    c.shelfRight = a.shelfRight;
    c.highPassLeft = a.highPassLeft;
    c.highPassRight = a.highPassRight;
    a.meanSquare = msA;
    a.validTime = validA;
    b.meanSquare = msB;
    b.validTime = validB;
    c.meanSquare = msC;
    c.validTime = validC;
}

/** The beside filter's plain form: KMeter::Beside's steps sample by sample. */
void stepBeside (const KMeter::Beside& beside, int n) noexcept
{
    auto filter = beside.filter;
    auto in = beside.inSquares, out = beside.outSquares;
    for (int i = 0; i < n; ++i)
    {
        const auto x = beside.in[i];
        const auto y = filter.processSample (x);
        in += (double) x * x;
        out += (double) y * y;
    }
    if (auto* f = beside.envelope)
    {
        auto e = f->envelope;
        for (int i = 0; i < n; ++i)
            e = InputExpander::next (e, beside.in[i], f->attack, f->release);
        f->envelope = e;
    }
    beside.filter = filter;
    beside.inSquares = in;
    beside.outSquares = out;
}

#if defined (__x86_64__)
/* set's lanes where the mask's are set, else clear's: one instruction (GCC 12 makes the intrinsic a branch
   per lane, which the voice would mislead). */
__attribute__ ((target ("avx"), always_inline)) inline __m256d choose (__m256d mask, __m256d set, __m256d clear) noexcept
{
   #if defined (__clang__)
    return _mm256_blendv_pd (clear, set, mask);
   #else
    __m256d out;
    asm ("vblendvpd %3, %2, %1, %0" : "=x" (out) : "x" (clear), "xm" (set), "x" (mask));
    return out;
   #endif
}
__attribute__ ((target ("avx"), always_inline)) inline __m128 choose (__m128 mask, __m128 set, __m128 clear) noexcept
{
   #if defined (__clang__)
    return _mm_blendv_ps (clear, set, mask);
   #else
    __m128 out;
    asm ("vblendvps %3, %2, %1, %0" : "=x" (out) : "x" (clear), "xm" (set), "x" (mask));
    return out;
   #endif
}

/* The AVX passes keep the three meters' mean squares and valid times in lanes { a, c, b, spare }. */
// One sample's mean squares p into the meters' lanes: a lane that heard nothing keeps its value and time.
__attribute__ ((target ("avx"), always_inline)) inline void meterStep (__m256d& ms, __m256d& valid, __m256d p, __m256d coefficient,
                                                                     __m256d floor, __m256d dt) noexcept
{
    const auto heard = _mm256_cmp_pd (p, floor, _CMP_GT_OQ);
    const auto next = _mm256_add_pd (p, _mm256_mul_pd (_mm256_sub_pd (ms, p), coefficient));
    ms = choose (heard, next, ms);
    // A time is never -0, so adding +0 where nothing was heard leaves it as it is.
    valid = _mm256_add_pd (valid, _mm256_and_pd (heard, dt));
}

// InputExpander::next on a sample's magnitude, the coefficient chosen by a mask, not a branch the voice would mislead.
__attribute__ ((target ("avx"), always_inline)) inline __m128 envelopeStep (__m128 envelope, __m128 level, __m128 attack,
                                                                          __m128 release) noexcept
{
    const auto falling = _mm_cmple_ss (level, envelope);
    const auto k = choose (falling, release, attack);
    return _mm_add_ss (level, _mm_mul_ss (_mm_sub_ss (envelope, level), k));
}

__attribute__ ((target ("avx"))) inline void storeThree (KMeter& a, KMeter& b, KMeter& c, __m256d ms, __m256d valid) noexcept
{
    const auto ac = _mm256_castpd256_pd128 (ms), acTimes = _mm256_castpd256_pd128 (valid);
    _mm_storel_pd (&a.meanSquare, ac);
    _mm_storeh_pd (&c.meanSquare, ac);
    _mm_storel_pd (&b.meanSquare, _mm256_extractf128_pd (ms, 1));
    _mm_storel_pd (&a.validTime, acTimes);
    _mm_storeh_pd (&c.validTime, acTimes);
    _mm_storel_pd (&b.validTime, _mm256_extractf128_pd (valid, 1));
}

/* The three meters' passes in AVX registers: a's and b's filters four lanes of one register and c's
   (twice over) of another, as pushThree's other paths run them; then their three mean squares and
   valid times in lanes of double registers { a, c, b, spare }, each lane the plain form's operations
   in its order (no contraction: AVX brings no fused multiply-add). When c shares a's filters it takes
   a's filtered samples; when it is a's twin too, its lane gives a's bits. The beside filter takes the
   third lane of c's first register (c's spare copy, or, while c shares, a lane of its own) and its
   two sums one double register, and the envelope, if it comes too, one scalar lane. */
template <bool sharing, bool withBeside, bool withEnvelope>
__attribute__ ((target ("avx"))) void pushThreeAvx (KMeter& a, const float* aLeft, const float* aRight, KMeter& b,
                                                    const float* bLeft, const float* bRight, KMeter& c,
                                                    const float* cLeft, const float* cRight, int n,
                                                    double secondsPerSample, const KMeter::Beside* beside) noexcept
{
    struct Lanes
    {
        __m128 b0, b1, b2, a1, a2, z1, z2;
        Lanes (const KMeter::Biquad& w, const KMeter::Biquad& x, const KMeter::Biquad& y, const KMeter::Biquad& z) noexcept
            : b0 (_mm_setr_ps (w.b0, x.b0, y.b0, z.b0)), b1 (_mm_setr_ps (w.b1, x.b1, y.b1, z.b1)),
              b2 (_mm_setr_ps (w.b2, x.b2, y.b2, z.b2)), a1 (_mm_setr_ps (w.a1, x.a1, y.a1, z.a1)),
              a2 (_mm_setr_ps (w.a2, x.a2, y.a2, z.a2)), z1 (_mm_setr_ps (w.s1, x.s1, y.s1, z.s1)),
              z2 (_mm_setr_ps (w.s2, x.s2, y.s2, z.s2))
        {
        }
        void keep (KMeter::Biquad& w, KMeter::Biquad& x) const noexcept
        {
            alignas (16) float s1[4], s2[4];
            _mm_store_ps (s1, z1);
            _mm_store_ps (s2, z2);
            w.s1 = s1[0]; x.s1 = s1[1];
            w.s2 = s2[0]; x.s2 = s2[1];
        }
    };
    // The same statements as the biquad's processSample, lane by lane; a lambda would not inherit AVX.
   #define JV_BIQUAD(f, x, y) \
        { \
            y = _mm_add_ps (_mm_mul_ps (f.b0, x), f.z1); \
            f.z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (f.b1, x), _mm_mul_ps (f.a1, y)), f.z2); \
            f.z2 = _mm_sub_ps (_mm_mul_ps (f.b2, x), _mm_mul_ps (f.a2, y)); \
        }
    const KMeter::Biquad& third = withBeside ? beside->filter : c.shelfLeft;
    Lanes shelfAB (a.shelfLeft, a.shelfRight, b.shelfLeft, b.shelfRight);
    Lanes passAB (a.highPassLeft, a.highPassRight, b.highPassLeft, b.highPassRight);
    Lanes shelfC (c.shelfLeft, c.shelfRight, third, c.shelfRight);
    Lanes passC (c.highPassLeft, c.highPassRight, c.highPassLeft, c.highPassRight);

    auto ms = _mm256_setr_pd (a.meanSquare, c.meanSquare, b.meanSquare, b.meanSquare);
    auto valid = _mm256_setr_pd (a.validTime, c.validTime, b.validTime, b.validTime);
    auto besideSums = withBeside ? _mm_setr_pd (beside->inSquares, beside->outSquares) : _mm_setzero_pd();
    const auto coefficient = _mm256_setr_pd (a.coefficient, c.coefficient, b.coefficient, b.coefficient);
    const auto half = _mm256_set1_pd (0.5), floor = _mm256_set1_pd (1e-8), dt = _mm256_set1_pd (secondsPerSample);
    // abIn: { a left, a right, b left, b right } of one sample; cIn: { c left, c right, beside, any }.
   #define JV_STEP(abIn, cIn) \
        { \
            __m128 s, ab, yc; \
            JV_BIQUAD (shelfAB, abIn, s) \
            JV_BIQUAD (passAB, s, ab) \
            if (sharing) \
            { \
                yc = ab; \
                if (withBeside) \
                    JV_BIQUAD (shelfC, cIn, s) \
            } \
            else \
            { \
                JV_BIQUAD (shelfC, cIn, s) \
                JV_BIQUAD (passC, s, yc) \
            } \
            if (withBeside) \
            { \
                const auto pair = _mm_cvtps_pd (_mm_unpackhi_ps (cIn, s)); \
                besideSums = _mm_add_pd (besideSums, _mm_mul_pd (pair, pair)); \
            } \
            const auto wide = _mm256_cvtps_pd (ab), wideC = _mm256_cvtps_pd (yc); \
            const auto p = _mm256_mul_pd (_mm256_hadd_pd (_mm256_mul_pd (wide, wide), _mm256_mul_pd (wideC, wideC)), half); \
            meterStep (ms, valid, p, coefficient, floor, dt); \
        }
    const float* besideIn = withBeside ? beside->in : cLeft;
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto envelope = _mm_set_ss (withEnvelope ? beside->envelope->envelope : 0.0f);
    const auto envAttack = _mm_set_ss (withEnvelope ? beside->envelope->attack : 0.0f);
    const auto envRelease = _mm_set_ss (withEnvelope ? beside->envelope->release : 0.0f);
   #define JV_FOLLOW(p) \
        if (withEnvelope) \
        { \
            envelope = envelopeStep (envelope, _mm_and_ps (_mm_load_ss (p), magnitude), envAttack, envRelease); \
        }
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // Four samples of each channel turned into one register per sample.
        auto s0 = _mm_loadu_ps (aLeft + i), s1 = _mm_loadu_ps (aRight + i);
        auto s2 = _mm_loadu_ps (bLeft + i), s3 = _mm_loadu_ps (bRight + i);
        _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
        const auto cl = _mm_loadu_ps (cLeft + i), cr = _mm_loadu_ps (cRight + i), x = _mm_loadu_ps (besideIn + i);
        const auto low = _mm_unpacklo_ps (cl, cr), high = _mm_unpackhi_ps (cl, cr);
        JV_STEP (s0, _mm_shuffle_ps (low, x, _MM_SHUFFLE (0, 0, 1, 0)))
        JV_FOLLOW (besideIn + i)
        JV_STEP (s1, _mm_shuffle_ps (low, x, _MM_SHUFFLE (1, 1, 3, 2)))
        JV_FOLLOW (besideIn + i + 1)
        JV_STEP (s2, _mm_shuffle_ps (high, x, _MM_SHUFFLE (2, 2, 1, 0)))
        JV_FOLLOW (besideIn + i + 2)
        JV_STEP (s3, _mm_shuffle_ps (high, x, _MM_SHUFFLE (3, 3, 3, 2)))
        JV_FOLLOW (besideIn + i + 3)
    }
    for (; i < n; ++i)
    {
        const auto in = _mm_setr_ps (aLeft[i], aRight[i], bLeft[i], bRight[i]);
        JV_STEP (in, _mm_setr_ps (cLeft[i], cRight[i], besideIn[i], besideIn[i]))
        JV_FOLLOW (besideIn + i)
    }
   #undef JV_FOLLOW
   #undef JV_STEP
   #undef JV_BIQUAD

    shelfAB.keep (a.shelfLeft, a.shelfRight);
    passAB.keep (a.highPassLeft, a.highPassRight);
    alignas (16) float upper[4];
    _mm_store_ps (upper, _mm_movehl_ps (shelfAB.z1, shelfAB.z1));
    b.shelfLeft.s1 = upper[0]; b.shelfRight.s1 = upper[1];
    _mm_store_ps (upper, _mm_movehl_ps (shelfAB.z2, shelfAB.z2));
    b.shelfLeft.s2 = upper[0]; b.shelfRight.s2 = upper[1];
    _mm_store_ps (upper, _mm_movehl_ps (passAB.z1, passAB.z1));
    b.highPassLeft.s1 = upper[0]; b.highPassRight.s1 = upper[1];
    _mm_store_ps (upper, _mm_movehl_ps (passAB.z2, passAB.z2));
    b.highPassLeft.s2 = upper[0]; b.highPassRight.s2 = upper[1];
    if (sharing)
    {
        c.shelfLeft = a.shelfLeft;
        c.shelfRight = a.shelfRight;
        c.highPassLeft = a.highPassLeft;
        c.highPassRight = a.highPassRight;
    }
    else
    {
        shelfC.keep (c.shelfLeft, c.shelfRight);
        passC.keep (c.highPassLeft, c.highPassRight);
    }
    if (withBeside)
    {
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, shelfC.z1);
        _mm_store_ps (s2, shelfC.z2);
        beside->filter.s1 = s1[2];
        beside->filter.s2 = s2[2];
        alignas (16) double sums[2];
        _mm_store_pd (sums, besideSums);
        beside->inSquares = sums[0];
        beside->outSquares = sums[1];
    }
    if (withEnvelope)
        beside->envelope->envelope = _mm_cvtss_f32 (envelope);
    storeThree (a, b, c, ms, valid);
}

/* pushThreeAvx while c shares a's filters and the beside filter comes: its shelf is the upper half of
   a's and b's shelf register (lanes 4 to 7, one filter four times over), so no register runs for one
   lane alone. Each lane the same operations in the same order as the other paths. */
template <bool withEnvelope>
__attribute__ ((target ("avx"))) void pushSharedBesideAvx (KMeter& a, const float* aLeft, const float* aRight, KMeter& b,
                                                           const float* bLeft, const float* bRight, KMeter& c, int n,
                                                           double secondsPerSample, const KMeter::Beside& beside) noexcept
{
    const auto& f = beside.filter;
    using Biquad = KMeter::Biquad;
    const Biquad shelves[5] = { a.shelfLeft, a.shelfRight, b.shelfLeft, b.shelfRight, f };
    const Biquad passes[4] = { a.highPassLeft, a.highPassRight, b.highPassLeft, b.highPassRight };
    // Member functions would not inherit AVX: the registers are set up here.
   #define JV_EIGHT(m) _mm256_setr_ps (shelves[0].m, shelves[1].m, shelves[2].m, shelves[3].m, shelves[4].m, shelves[4].m, shelves[4].m, shelves[4].m)
   #define JV_FOUR(m) _mm_setr_ps (passes[0].m, passes[1].m, passes[2].m, passes[3].m)
    struct { __m256 b0, b1, b2, a1, a2, z1, z2; } shelf { JV_EIGHT (b0), JV_EIGHT (b1), JV_EIGHT (b2), JV_EIGHT (a1), JV_EIGHT (a2),
                                                          JV_EIGHT (s1), JV_EIGHT (s2) };
    struct { __m128 b0, b1, b2, a1, a2, z1, z2; } pass { JV_FOUR (b0), JV_FOUR (b1), JV_FOUR (b2), JV_FOUR (a1), JV_FOUR (a2),
                                                         JV_FOUR (s1), JV_FOUR (s2) };
   #undef JV_FOUR
   #undef JV_EIGHT

    auto ms = _mm256_setr_pd (a.meanSquare, c.meanSquare, b.meanSquare, b.meanSquare);
    auto valid = _mm256_setr_pd (a.validTime, c.validTime, b.validTime, b.validTime);
    auto besideSums = _mm_setr_pd (beside.inSquares, beside.outSquares);
    const auto coefficient = _mm256_setr_pd (a.coefficient, c.coefficient, b.coefficient, b.coefficient);
    const auto half = _mm256_set1_pd (0.5), floor = _mm256_set1_pd (1e-8), dt = _mm256_set1_pd (secondsPerSample);
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto envelope = _mm_set_ss (withEnvelope ? beside.envelope->envelope : 0.0f);
    const auto envAttack = _mm_set_ss (withEnvelope ? beside.envelope->attack : 0.0f);
    const auto envRelease = _mm_set_ss (withEnvelope ? beside.envelope->release : 0.0f);
    const float* in = beside.in;
    // abIn: { a left, a right, b left, b right } of one sample; p: the beside filter's sample.
   #define JV_STEP(abIn, p) \
        { \
            const auto x = _mm_broadcast_ss (p); \
            const auto wideIn = _mm256_insertf128_ps (_mm256_castps128_ps256 (abIn), x, 1); \
            const auto s = _mm256_add_ps (_mm256_mul_ps (shelf.b0, wideIn), shelf.z1); \
            shelf.z1 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (shelf.b1, wideIn), _mm256_mul_ps (shelf.a1, s)), shelf.z2); \
            shelf.z2 = _mm256_sub_ps (_mm256_mul_ps (shelf.b2, wideIn), _mm256_mul_ps (shelf.a2, s)); \
            const auto sAB = _mm256_castps256_ps128 (s); \
            const auto ab = _mm_add_ps (_mm_mul_ps (pass.b0, sAB), pass.z1); \
            pass.z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (pass.b1, sAB), _mm_mul_ps (pass.a1, ab)), pass.z2); \
            pass.z2 = _mm_sub_ps (_mm_mul_ps (pass.b2, sAB), _mm_mul_ps (pass.a2, ab)); \
            const auto pair = _mm_cvtps_pd (_mm_unpacklo_ps (x, _mm256_extractf128_ps (s, 1))); \
            besideSums = _mm_add_pd (besideSums, _mm_mul_pd (pair, pair)); \
            const auto wide = _mm256_cvtps_pd (ab); \
            const auto squares = _mm256_mul_pd (wide, wide); \
            const auto p2 = _mm256_mul_pd (_mm256_hadd_pd (squares, squares), half); \
            meterStep (ms, valid, p2, coefficient, floor, dt); \
            if (withEnvelope) \
            { \
                envelope = envelopeStep (envelope, _mm_and_ps (x, magnitude), envAttack, envRelease); \
            } \
        }
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        auto s0 = _mm_loadu_ps (aLeft + i), s1 = _mm_loadu_ps (aRight + i);
        auto s2 = _mm_loadu_ps (bLeft + i), s3 = _mm_loadu_ps (bRight + i);
        _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
        JV_STEP (s0, in + i)
        JV_STEP (s1, in + i + 1)
        JV_STEP (s2, in + i + 2)
        JV_STEP (s3, in + i + 3)
    }
    for (; i < n; ++i)
    {
        const auto abIn = _mm_setr_ps (aLeft[i], aRight[i], bLeft[i], bRight[i]);
        JV_STEP (abIn, in + i)
    }
   #undef JV_STEP

    alignas (32) float s1[8], s2[8];
    _mm256_store_ps (s1, shelf.z1);
    _mm256_store_ps (s2, shelf.z2);
    Biquad* shelfOf[5] = { &a.shelfLeft, &a.shelfRight, &b.shelfLeft, &b.shelfRight, &beside.filter };
    for (int k = 0; k < 5; ++k)
    {
        shelfOf[k]->s1 = s1[k];
        shelfOf[k]->s2 = s2[k];
    }
    _mm_store_ps (s1, pass.z1);
    _mm_store_ps (s2, pass.z2);
    Biquad* passOf[4] = { &a.highPassLeft, &a.highPassRight, &b.highPassLeft, &b.highPassRight };
    for (int k = 0; k < 4; ++k)
    {
        passOf[k]->s1 = s1[k];
        passOf[k]->s2 = s2[k];
    }
    c.shelfLeft = a.shelfLeft;
    c.shelfRight = a.shelfRight;
    c.highPassLeft = a.highPassLeft;
    c.highPassRight = a.highPassRight;
    alignas (16) double pairSums[2];
    _mm_store_pd (pairSums, besideSums);
    beside.inSquares = pairSums[0];
    beside.outSquares = pairSums[1];
    if (withEnvelope)
        beside.envelope->envelope = _mm_cvtss_f32 (envelope);
    storeThree (a, b, c, ms, valid);
}

static_assert (sizeof (KMeter::Biquad) == 7 * sizeof (float), "a filter's fields are read as one row of floats");

/* Eight filters' fields, each a register of eight lanes: filter k in lane k. Each filter is read as two rows
   of four fields ({ b0, b1, b2, a1 } and { a1, a2, s1, s2 }), none past its end, then transposed. */
struct Lanes
{
    __m256 b0, b1, b2, a1, a2, s1, s2;

    __attribute__ ((target ("avx"), always_inline)) static inline __m256 rows (const KMeter::Biquad* low, const KMeter::Biquad* high,
                                                                             int from) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (&low->b0 + from)), _mm_loadu_ps (&high->b0 + from), 1);
    }

    __attribute__ ((target ("avx"), always_inline)) inline explicit Lanes (const KMeter::Biquad* const (&f)[8]) noexcept
    {
        const auto p0 = rows (f[0], f[4], 0), p1 = rows (f[1], f[5], 0), p2 = rows (f[2], f[6], 0), p3 = rows (f[3], f[7], 0);
        const auto q0 = rows (f[0], f[4], 3), q1 = rows (f[1], f[5], 3), q2 = rows (f[2], f[6], 3), q3 = rows (f[3], f[7], 3);
        const auto p01 = _mm256_unpacklo_ps (p0, p1), p23 = _mm256_unpacklo_ps (p2, p3);
        const auto p01High = _mm256_unpackhi_ps (p0, p1), p23High = _mm256_unpackhi_ps (p2, p3);
        b0 = _mm256_shuffle_ps (p01, p23, _MM_SHUFFLE (1, 0, 1, 0));
        b1 = _mm256_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 2, 3, 2));
        b2 = _mm256_shuffle_ps (p01High, p23High, _MM_SHUFFLE (1, 0, 1, 0));
        a1 = _mm256_shuffle_ps (p01High, p23High, _MM_SHUFFLE (3, 2, 3, 2));
        const auto q01 = _mm256_unpacklo_ps (q0, q1), q23 = _mm256_unpacklo_ps (q2, q3);
        const auto q01High = _mm256_unpackhi_ps (q0, q1), q23High = _mm256_unpackhi_ps (q2, q3);
        a2 = _mm256_shuffle_ps (q01, q23, _MM_SHUFFLE (3, 2, 3, 2));
        s1 = _mm256_shuffle_ps (q01High, q23High, _MM_SHUFFLE (1, 0, 1, 0));
        s2 = _mm256_shuffle_ps (q01High, q23High, _MM_SHUFFLE (3, 2, 3, 2));
    }
};

// A filter's { s1, s2 } from the low or the high pair of v.
__attribute__ ((target ("avx"), always_inline)) inline void storeLowStates (KMeter::Biquad& f, __m128 v) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (&f.s1), v);
}
__attribute__ ((target ("avx"), always_inline)) inline void storeHighStates (KMeter::Biquad& f, __m128 v) noexcept
{
    _mm_storeh_pi (reinterpret_cast<__m64*> (&f.s1), v);
}

/* pushSharedBesideAvx while a's two channels are one signal through one filter state (a mono rack): its
   lane would give the same bits twice, so a takes one lane, and its high-passes, a sample behind the
   shelves, take the upper half of the same register. Each lane the same operations in the same order. */
template <bool withEnvelope>
__attribute__ ((target ("avx"))) void pushSharedOneBesideAvx (KMeter& a, const float* aIn, KMeter& b, const float* bLeft,
                                                              const float* bRight, KMeter& c, int n, double secondsPerSample,
                                                              const KMeter::Beside& beside) noexcept
{
    auto& f = beside.filter;
    // Shelves { beside, a, b left, b right }, then high-passes { spare, a, b left, b right }.
    const Lanes lanes ({ &f, &a.shelfLeft, &b.shelfLeft, &b.shelfRight, &a.highPassLeft, &a.highPassLeft, &b.highPassLeft,
                         &b.highPassRight });
    const auto b0 = lanes.b0, b1 = lanes.b1, b2 = lanes.b2, a1 = lanes.a1, a2 = lanes.a2;
    auto z1 = lanes.s1, z2 = lanes.s2;

    auto ms = _mm256_setr_pd (a.meanSquare, c.meanSquare, b.meanSquare, b.meanSquare);
    auto valid = _mm256_setr_pd (a.validTime, c.validTime, b.validTime, b.validTime);
    auto besideSums = _mm_setr_pd (beside.inSquares, beside.outSquares);
    const auto coefficient = _mm256_setr_pd (a.coefficient, c.coefficient, b.coefficient, b.coefficient);
    const auto half = _mm256_set1_pd (0.5), floor = _mm256_set1_pd (1e-8), dt = _mm256_set1_pd (secondsPerSample);
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto envelope = _mm_set_ss (withEnvelope ? beside.envelope->envelope : 0.0f);
    const auto envAttack = _mm_set_ss (withEnvelope ? beside.envelope->attack : 0.0f);
    const auto envRelease = _mm_set_ss (withEnvelope ? beside.envelope->release : 0.0f);
    const float* in = beside.in;
    // The shelves' outputs of the sample before: the high-passes' input.
    auto behind = _mm_setzero_ps();
    __m256 s;
   #define JV_FILTERS(x4) \
        { \
            const auto x = _mm256_insertf128_ps (_mm256_castps128_ps256 (x4), behind, 1); \
            s = _mm256_add_ps (_mm256_mul_ps (b0, x), z1); \
            z1 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (b1, x), _mm256_mul_ps (a1, s)), z2); \
            z2 = _mm256_sub_ps (_mm256_mul_ps (b2, x), _mm256_mul_ps (a2, s)); \
        }
    // The beside filter's sums and the envelope of sample p, whose shelves just ran.
   #define JV_BESIDE(x4) \
        { \
            behind = _mm256_castps256_ps128 (s); \
            const auto pair = _mm_cvtps_pd (_mm_unpacklo_ps (x4, behind)); \
            besideSums = _mm_add_pd (besideSums, _mm_mul_pd (pair, pair)); \
            if (withEnvelope) \
            { \
                envelope = envelopeStep (envelope, _mm_and_ps (x4, magnitude), envAttack, envRelease); \
            } \
        }
    // The meters of the sample whose high-passes just ran: { a, a, b left, b right } squared.
   #define JV_METERS() \
        { \
            const auto ab = _mm256_extractf128_ps (s, 1); \
            const auto wide = _mm256_cvtps_pd (_mm_shuffle_ps (ab, ab, _MM_SHUFFLE (3, 2, 1, 1))); \
            const auto squares = _mm256_mul_pd (wide, wide); \
            const auto p2 = _mm256_mul_pd (_mm256_hadd_pd (squares, squares), half); \
            meterStep (ms, valid, p2, coefficient, floor, dt); \
        }
    // The first sample has no high-pass step before it: theirs keep their states.
   #define JV_FIRST(x4) \
        { \
            const auto z1Was = z1, z2Was = z2; \
            JV_FILTERS (x4) \
            z1 = _mm256_blend_ps (z1, z1Was, 0xf0); \
            z2 = _mm256_blend_ps (z2, z2Was, 0xf0); \
            JV_BESIDE (x4) \
        }
   #define JV_STEP(x4) \
        { \
            JV_FILTERS (x4) \
            JV_BESIDE (x4) \
            JV_METERS() \
        }
   #define JV_FOUR(at) \
        auto t0 = _mm_loadu_ps (in + (at)), t1 = _mm_loadu_ps (aIn + (at)); \
        auto t2 = _mm_loadu_ps (bLeft + (at)), t3 = _mm_loadu_ps (bRight + (at)); \
        _MM_TRANSPOSE4_PS (t0, t1, t2, t3);
    int i = 0;
    if (n >= 4)
    {
        JV_FOUR (0)
        JV_FIRST (t0)
        JV_STEP (t1)
        JV_STEP (t2)
        JV_STEP (t3)
        i = 4;
    }
    else
    {
        const auto x4 = _mm_setr_ps (in[0], aIn[0], bLeft[0], bRight[0]);
        JV_FIRST (x4)
        i = 1;
    }
    for (; i + 4 <= n; i += 4)
    {
        JV_FOUR (i)
        JV_STEP (t0)
        JV_STEP (t1)
        JV_STEP (t2)
        JV_STEP (t3)
    }
    for (; i < n; ++i)
    {
        const auto x4 = _mm_setr_ps (in[i], aIn[i], bLeft[i], bRight[i]);
        JV_STEP (x4)
    }
    // The last sample's high-passes; the shelves keep their states.
    {
        const auto z1Was = z1, z2Was = z2;
        JV_FILTERS (behind)
        z1 = _mm256_blend_ps (z1, z1Was, 0x0f);
        z2 = _mm256_blend_ps (z2, z2Was, 0x0f);
        JV_METERS()
    }
   #undef JV_FOUR
   #undef JV_STEP
   #undef JV_FIRST
   #undef JV_METERS
   #undef JV_BESIDE
   #undef JV_FILTERS

    // Each filter's { s1, s2 } as one pair of an interleaved half.
    const auto low = _mm256_unpacklo_ps (z1, z2), high = _mm256_unpackhi_ps (z1, z2);
    const auto shelvesLow = _mm256_castps256_ps128 (low), passesLow = _mm256_extractf128_ps (low, 1);
    const auto shelvesHigh = _mm256_castps256_ps128 (high), passesHigh = _mm256_extractf128_ps (high, 1);
    storeLowStates (f, shelvesLow);
    for (auto* m : { &a, &c })
    {
        storeHighStates (m->shelfLeft, shelvesLow);
        storeHighStates (m->shelfRight, shelvesLow);
        storeHighStates (m->highPassLeft, passesLow);
        storeHighStates (m->highPassRight, passesLow);
    }
    storeLowStates (b.shelfLeft, shelvesHigh);
    storeHighStates (b.shelfRight, shelvesHigh);
    storeLowStates (b.highPassLeft, passesHigh);
    storeHighStates (b.highPassRight, passesHigh);
    alignas (16) double pairSums[2];
    _mm_store_pd (pairSums, besideSums);
    beside.inSquares = pairSums[0];
    beside.outSquares = pairSums[1];
    if (withEnvelope)
        beside.envelope->envelope = _mm_cvtss_f32 (envelope);
    storeThree (a, b, c, ms, valid);
}
/* The meters' checks as whole registers: bitwise, as memcmp compares, so NaNs and zeros of either sign
   choose as the plain checks do. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 bitsApart (const float* x, const float* y) noexcept
{
    return _mm256_xor_ps (_mm256_loadu_ps (x), _mm256_loadu_ps (y));
}

__attribute__ ((target ("avx"), always_inline)) inline bool noneApart (__m256 d) noexcept
{
    const auto bits = _mm256_castps_si256 (d);
    return _mm256_testz_si256 (bits, bits) != 0;
}

static_assert (sizeof (KMeter::Biquad) * 4 == 28 * sizeof (float), "a meter's four filters are 28 floats in a row");

__attribute__ ((target ("avx"), always_inline)) inline bool sameFiltersAvx (const KMeter& a, const KMeter& c) noexcept
{
    const auto* x = &a.shelfLeft.b0;
    const auto* y = &c.shelfLeft.b0;
    return noneApart (_mm256_or_ps (_mm256_or_ps (bitsApart (x, y), bitsApart (x + 8, y + 8)),
                                    _mm256_or_ps (bitsApart (x + 16, y + 16), bitsApart (x + 20, y + 20))));
}

/** m's two channels carry the same samples through the same filters: each would give the other's bits. */
__attribute__ ((target ("avx"), always_inline)) inline bool oneSignalAvx (const KMeter& m, const float* left, const float* right,
                                                                        int n) noexcept
{
    // Each left filter against its right one, seven floats each (the last row reads into the mean square).
    const auto* f = &m.shelfLeft.b0;
    const auto filters = _mm256_castps_si256 (_mm256_or_ps (bitsApart (f, f + 7), bitsApart (f + 14, f + 21)));
    if (_mm256_testz_si256 (filters, _mm256_setr_epi32 (-1, -1, -1, -1, -1, -1, -1, 0)) == 0)
        return false;
    if (left == right)
        return true;
    if (n == 32)   // a whole chunk
        return noneApart (_mm256_or_ps (_mm256_or_ps (bitsApart (left, right), bitsApart (left + 8, right + 8)),
                                        _mm256_or_ps (bitsApart (left + 16, right + 16), bitsApart (left + 24, right + 24))));
    auto apart = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        apart = _mm256_or_ps (apart, bitsApart (left + i, right + i));
    if (! noneApart (apart))
        return false;
    if (i + 4 <= n)
    {
        const auto four = _mm_castps_si128 (_mm_xor_ps (_mm_loadu_ps (left + i), _mm_loadu_ps (right + i)));
        if (_mm_testz_si128 (four, four) == 0)
            return false;
        i += 4;
    }
    for (; i < n; ++i)
    {
        std::uint32_t l, r;
        std::memcpy (&l, left + i, sizeof l);
        std::memcpy (&r, right + i, sizeof r);
        if (l != r)
            return false;
    }
    return true;
}

__attribute__ ((target ("avx"))) void pushThreeWidest (KMeter& a, const float* aLeft, const float* aRight, KMeter& b, const float* bLeft,
                        const float* bRight, KMeter& c, const float* cLeft, const float* cRight, int n,
                        double secondsPerSample, const KMeter::Beside* beside) noexcept
{
    const auto sharing = cLeft == aLeft && cRight == aRight && sameFiltersAvx (a, c);
    const auto envelope = beside != nullptr && beside->envelope != nullptr;
    if (sharing && beside != nullptr && ! KMeter::besideInOwnRegister)
    {
        if (n > 0 && KMeter::oneSignalInOneLane && oneSignalAvx (a, aLeft, aRight, n))
            return (envelope ? &pushSharedOneBesideAvx<true> : &pushSharedOneBesideAvx<false>) (a, aLeft, b, bLeft, bRight, c, n,
                                                                                               secondsPerSample, *beside);
        return (envelope ? &pushSharedBesideAvx<true> : &pushSharedBesideAvx<false>) (a, aLeft, aRight, b, bLeft, bRight, c, n,
                                                                                       secondsPerSample, *beside);
    }
    auto* pass = sharing ? (beside == nullptr ? &pushThreeAvx<true, false, false>
                                              : envelope ? &pushThreeAvx<true, true, true> : &pushThreeAvx<true, true, false>)
                         : (beside == nullptr ? &pushThreeAvx<false, false, false>
                                              : envelope ? &pushThreeAvx<false, true, true> : &pushThreeAvx<false, true, false>);
    pass (a, aLeft, aRight, b, bLeft, bRight, c, cLeft, cRight, n, secondsPerSample, beside);
}
#endif

__attribute__ ((noinline)) void pushThreePlain (KMeter& a, const float* aLeft, const float* aRight, KMeter& b, const float* bLeft,
                        const float* bRight, KMeter& c, const float* cLeft, const float* cRight, int n,
                        double secondsPerSample, const KMeter::Beside* beside) noexcept
{
    const auto sharing = cLeft == aLeft && cRight == aRight && sameFilters (a, c);
    if (beside != nullptr)
        stepBeside (*beside, n);
    if (sharing)
        return pushThreeSharing (a, aLeft, aRight, b, bLeft, bRight, c, n, secondsPerSample);

    // a and b share one vector, c has the other to itself; its two spare lanes run a copy of its filters.
    KMeter::Biquad spareShelf[2] = { c.shelfLeft, c.shelfRight }, spareHighPass[2] = { c.highPassLeft, c.highPassRight };
    KMeter::Biquad* shelvesAB[4] = { &a.shelfLeft, &a.shelfRight, &b.shelfLeft, &b.shelfRight };
    KMeter::Biquad* passesAB[4] = { &a.highPassLeft, &a.highPassRight, &b.highPassLeft, &b.highPassRight };
    KMeter::Biquad* shelvesC[4] = { &c.shelfLeft, &c.shelfRight, &spareShelf[0], &spareShelf[1] };
    KMeter::Biquad* passesC[4] = { &c.highPassLeft, &c.highPassRight, &spareHighPass[0], &spareHighPass[1] };
    FourBiquads shelfAB (shelvesAB), passAB (passesAB), shelfC (shelvesC), passC (passesC);

    auto msA = a.meanSquare, validA = a.validTime;
    auto msB = b.meanSquare, validB = b.validTime;
    auto msC = c.meanSquare, validC = c.validTime;
    for (int i = 0; i < n; ++i)
    {
        const Four ab = passAB.process (shelfAB.process (Four { aLeft[i], aRight[i], bLeft[i], bRight[i] }));
        const Four yc = passC.process (shelfC.process (Four { cLeft[i], cRight[i], cLeft[i], cRight[i] }));
        accumulate (a, msA, validA, ab[0], ab[1], secondsPerSample);
        accumulate (b, msB, validB, ab[2], ab[3], secondsPerSample);
        accumulate (c, msC, validC, yc[0], yc[1], secondsPerSample);
    }
    shelfAB.store (shelvesAB, 4);
    passAB.store (passesAB, 4);
    shelfC.store (shelvesC, 2);
    passC.store (passesC, 2);
    a.meanSquare = msA;
    a.validTime = validA;
    b.meanSquare = msB;
    b.validTime = validB;
    c.meanSquare = msC;
    c.validTime = validC;
}

} // namespace

void KMeter::pushThree (KMeter& a, const float* aLeft, const float* aRight, KMeter& b, const float* bLeft,
                        const float* bRight, KMeter& c, const float* cLeft, const float* cRight, int n,
                        double secondsPerSample, const Beside* beside) noexcept
{
   #if defined (__x86_64__)
    if (! baselineLoops && __builtin_cpu_supports ("avx"))
        return pushThreeWidest (a, aLeft, aRight, b, bLeft, bRight, c, cLeft, cRight, n, secondsPerSample, beside);
   #endif
    pushThreePlain (a, aLeft, aRight, b, bLeft, bRight, c, cLeft, cRight, n, secondsPerSample, beside);
}

namespace
{
float libraryReading (double meanSquare) noexcept
{
    return (float) (10.0 * std::log10 (std::max (meanSquare, 1e-12)) - 0.691);
}

/* libraryReading's float without the library's logarithm where that float is certain: ln m from m's
   exponent and 2 atanh ((f - 1) / (f + 1)) of its mantissa f near 1, good to ~1e-13 here, against the
   library's double within a few of its last places. Only when the band of half a nanobel either side
   could round to two floats does the library decide. */
float reading (double meanSquare) noexcept
{
    const auto m = std::max (meanSquare, 1e-12);
    if (! (m <= std::numeric_limits<double>::max()))
        return libraryReading (meanSquare);
    std::uint64_t bits;
    std::memcpy (&bits, &m, sizeof bits);
    auto exponent = (int) (bits >> 52) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double f;
    std::memcpy (&f, &bits, sizeof f);
    if (f > 1.4142135623730951)
    {
        f *= 0.5;
        ++exponent;
    }
    const auto s = (f - 1.0) / (f + 1.0), s2 = s * s;
    const auto atanhTwice = s * (2.0 + s2 * (2.0 / 3.0 + s2 * (2.0 / 5.0 + s2 * (2.0 / 7.0 + s2 * (2.0 / 9.0 + s2 * (2.0 / 11.0
                                 + s2 * (2.0 / 13.0 + s2 * (2.0 / 15.0))))))));
    constexpr double ln2 = 0.69314718055994530942, decibelsPerNeper = 4.3429448190325182765;
    const auto y = ((double) exponent * ln2 + atanhTwice) * decibelsPerNeper - 0.691;
    const auto low = (float) (y - 1.0e-9), high = (float) (y + 1.0e-9);
    return low == high ? low : libraryReading (meanSquare);
}
} // namespace

float KMeter::readAgain() const noexcept
{
    loudnessOf = meanSquare;
    lastLoudness = libraryReadings ? libraryReading (meanSquare) : reading (meanSquare);
    return lastLoudness;
}
} // namespace jv
