#include "PluginKMeter.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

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

float KMeter::loudness() const noexcept
{
    if (validTime < 0.75)
        return -100.0f;
    return (float) (10.0 * std::log10 (std::max (meanSquare, 1e-12)) - 0.691);
}
} // namespace jv
