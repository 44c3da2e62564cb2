#pragma once

#include "dsp/Biquad.h"

#include <array>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Filter pieces shared by the stage engines: cookbook biquads and one-pole coefficients.
namespace jv
{
/** One-pole coefficient for y = (y - x) * c + x with a time constant in seconds; 0 or less gives 0. */
inline float onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? (float) std::exp (-1.0 / (seconds * sampleRate)) : 0.0f;
}

inline float onePoleCoefficientMs (double ms, double sampleRate) noexcept { return onePoleCoefficient (ms * 0.001, sampleRate); }

/** A level under which 20 log10 (max (level, 1e-9)), as float arithmetic computes it, is surely below dB,
    so a detector under it can take the result below dB without the logarithm. A hundredth of a dB of
    margin dwarfs the few ulps log10f and the scaling may err by. 0 (nothing is under it) where the
    1e-9 floor would blur the answer. */
inline float levelSurelyUnderDb (float dB) noexcept
{
    const auto level = (float) std::pow (10.0, ((double) dB - 0.01) / 20.0);
    return level > 2.0e-9f && level <= 1.0e30f ? level : 0.0f;
}

/** Audio-EQ-cookbook biquad, designed in double, stored as float, run in transposed direct form II. */
struct CookbookBiquad : brannoc::dsp::TransposedBiquad<float>
{
    enum class Kind { lowPass, highPass, bandPass, peaking, lowShelf, highShelf };

    /** qOrSlope is Q for the pass and peaking kinds and the shelf slope for shelves. The frequency is
        limited to 0.45 of the rate so that designs stay stable at low rates. */
    void design (Kind kind, double sampleRate, double hz, double qOrSlope, double gainDb = 0.0) noexcept
    {
        const auto f = std::fmin (hz, 0.45 * sampleRate);
        const auto w = 2.0 * 3.141592653589793 * f / sampleRate;
        const auto cosw = std::cos (w), sinw = std::sin (w);
        const auto A = std::pow (10.0, gainDb / 40.0);
        auto alpha = sinw / (2.0 * qOrSlope);
        double nb0 = 1, nb1 = 0, nb2 = 0, na0 = 1, na1 = 0, na2 = 0;

        switch (kind)
        {
            case Kind::lowPass:
                nb0 = (1.0 - cosw) * 0.5; nb1 = 1.0 - cosw; nb2 = nb0;
                na0 = 1.0 + alpha; na1 = -2.0 * cosw; na2 = 1.0 - alpha;
                break;
            case Kind::highPass:
                nb0 = (1.0 + cosw) * 0.5; nb1 = -(1.0 + cosw); nb2 = nb0;
                na0 = 1.0 + alpha; na1 = -2.0 * cosw; na2 = 1.0 - alpha;
                break;
            case Kind::bandPass:
                nb0 = alpha; nb1 = 0.0; nb2 = -alpha;
                na0 = 1.0 + alpha; na1 = -2.0 * cosw; na2 = 1.0 - alpha;
                break;
            case Kind::peaking:
                nb0 = 1.0 + alpha * A; nb1 = -2.0 * cosw; nb2 = 1.0 - alpha * A;
                na0 = 1.0 + alpha / A; na1 = -2.0 * cosw; na2 = 1.0 - alpha / A;
                break;
            case Kind::lowShelf:
            case Kind::highShelf:
            {
                alpha = sinw / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / qOrSlope - 1.0) + 2.0);
                const auto k = 2.0 * std::sqrt (A) * alpha;
                const auto s = kind == Kind::lowShelf ? 1.0 : -1.0;
                nb0 = A * ((A + 1.0) - s * (A - 1.0) * cosw + k);
                nb1 = s * 2.0 * A * ((A - 1.0) - s * (A + 1.0) * cosw);
                nb2 = A * ((A + 1.0) - s * (A - 1.0) * cosw - k);
                na0 = (A + 1.0) + s * (A - 1.0) * cosw + k;
                na1 = -s * 2.0 * ((A - 1.0) + s * (A + 1.0) * cosw);
                na2 = (A + 1.0) + s * (A - 1.0) * cosw - k;
                break;
            }
        }

        b0 = (float) (nb0 / na0); b1 = (float) (nb1 / na0); b2 = (float) (nb2 / na0);
        a1 = (float) (na1 / na0); a2 = (float) (na2 / na0);
    }
};

#if defined(__SSE2__)
/** Four biquads side by side, one to a lane, each stepping with processSample's arithmetic. The
    states go back to the filters on `store`. */
class BiquadLanes
{
public:
    explicit BiquadLanes (const std::array<CookbookBiquad*, 4>& lanes) noexcept : filters (lanes)
    {
        auto gather = [this] (float CookbookBiquad::*field) noexcept
        {
            return _mm_setr_ps (filters[0]->*field, filters[1]->*field, filters[2]->*field, filters[3]->*field);
        };
        b0 = gather (&CookbookBiquad::b0);
        b1 = gather (&CookbookBiquad::b1);
        b2 = gather (&CookbookBiquad::b2);
        a1 = gather (&CookbookBiquad::a1);
        a2 = gather (&CookbookBiquad::a2);
        s1 = gather (&CookbookBiquad::s1);
        s2 = gather (&CookbookBiquad::s2);
    }

    __m128 step (__m128 x) noexcept
    {
        const auto y = _mm_add_ps (_mm_mul_ps (b0, x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        return y;
    }

    /** step, where only the lanes set in `live` keep their new state, so a wavefront can fill and
        drain inside one block. */
    __m128 stepWhere (__m128 x, __m128 live) noexcept
    {
        const auto y = _mm_add_ps (_mm_mul_ps (b0, x), s1);
        const auto n1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s2);
        const auto n2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        s1 = _mm_or_ps (_mm_and_ps (live, n1), _mm_andnot_ps (live, s1));
        s2 = _mm_or_ps (_mm_and_ps (live, n2), _mm_andnot_ps (live, s2));
        return y;
    }

    void store() const noexcept
    {
        alignas (16) float first[4], second[4];
        _mm_store_ps (first, s1);
        _mm_store_ps (second, s2);
        for (size_t i = 0; i < 4; ++i)
        {
            filters[i]->s1 = first[i];
            filters[i]->s2 = second[i];
        }
    }

private:
    std::array<CookbookBiquad*, 4> filters;
    __m128 b0, b1, b2, a1, a2, s1, s2;
};
#endif
} // namespace jv
