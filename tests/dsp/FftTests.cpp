/*
 * Holds brannoc::dsp::Fft to two standards: the exact bits of a scalar transform written here,
 * and, within a tolerance, the defining sum and the known spectrum of an impulse. The bitwise
 * tests pick code paths through static switches on Fft. Those outlive the instance that ran, so
 * they go back to false straight after the transform, before the next case or test. Because
 * forward works in place, the noise is copied beforehand wherever a reference needs it.
 */
#include "dsp/Fft.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <complex>
#include <cstring>

namespace
{
/** The plain radix-2 transform, one butterfly at a time, with the twiddles rounded as the tables
    hold them: the vector paths must give its bits. */
void plainTransform (std::vector<float>& re, std::vector<float>& im)
{
    // The length must be a power of two: both the reordering and the doubling stages rely on it.
    const auto n = (int) re.size();
    // Puts the input in bit-reversed order. j counts with its carry running from the top bit down,
    // so it is i with its bits mirrored: for n = 8, i = 1, 2, 3, 4 gives j = 4, 2, 6, 1.
    for (int i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
        // Swapping only when i is below j exchanges each pair once; a second swap would undo the
        // first.
        if (i < j)
        {
            std::swap (re[(size_t) i], re[(size_t) j]);
            std::swap (im[(size_t) i], im[(size_t) j]);
        }
    }
    // h is half the span of a butterfly group and doubles each stage: 1, 2, 4 for n = 8.
    for (int h = 1; h < n; h <<= 1)
        for (int k = 0; k < n; k += 2 * h)
            for (int j = 0; j < h; ++j)
            {
                // Each angle is worked out afresh in double and rounded once, so no error builds
                // up along j. A quarter turn keeps a cosine of about 6e-17 instead of zero, and
                // such residue counts in a bitwise comparison.
                const double angle = -3.14159265358979323846 * (double) j / (double) h;
                const auto c = (float) std::cos (angle), s = (float) std::sin (angle);
                const auto a = (size_t) (k + j), b = a + (size_t) h;
                const float tr = c * re[b] - s * im[b];
                const float ti = c * im[b] + s * re[b];
                // The b outputs are written first because they need the old values at a, which the
                // next two lines overwrite.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
}

TEST (Fft, EveryPathAndOutputCountGivesThePlainButterfliesBits)
{
    // Sizes with every remainder of wide stages after passes of three and of two; counts inside
    // one stage's half and past it, on every way of grouping the stages.
    enum class Grouping { any, wholeThrees, pairs };
    for (const auto grouping : { Grouping::any, Grouping::wholeThrees, Grouping::pairs })
        for (int points : { 4, 16, 64, 1024, 2048, 4096, 8192 })
            for (int outputs : { 0, 1, 9, 100, 488, 700, 2049 })
            {
                // Four points run only with counts 0 and 1, while 2049 runs only at 4096 and 8192.
                if (outputs > points)
                    continue;
                brannoc::dsp::Fft fft;
                fft.prepare (points);
                auto re = jv::testing::noise (1.0, points, 0.5f, 11);
                auto im = jv::testing::noise (1.0, points, 0.5f, 13);
                auto plainRe = re, plainIm = im;
                brannoc::dsp::Fft::pairedStagesOnly = grouping == Grouping::pairs;
                brannoc::dsp::Fft::wholeStagesOnly = grouping == Grouping::wholeThrees;
                fft.forward (re.data(), im.data(), outputs);
                brannoc::dsp::Fft::pairedStagesOnly = brannoc::dsp::Fft::wholeStagesOnly = false;
                plainTransform (plainRe, plainIm);

                // A count of 0 asks for the whole spectrum. With any other count only that many
                // leading bins are compared, and nothing is required of the rest.
                const auto checked = outputs > 0 ? outputs : points;
                int wrong = 0;
                // Comparing bytes tells +0 from -0, which == would treat as equal.
                for (int k = 0; k < checked; ++k)
                    if (std::memcmp (&re[(size_t) k], &plainRe[(size_t) k], sizeof (float)) != 0
                        || std::memcmp (&im[(size_t) k], &plainIm[(size_t) k], sizeof (float)) != 0)
                        ++wrong;
                EXPECT_EQ (wrong, 0) << points << " points, " << outputs << " outputs, grouping " << (int) grouping;
            }
}

TEST (Fft, NaturalOrderInputGivesThePlainButterfliesBits)
{
    // Rows of natural input, with and without the zero upper half, on the row path and the
    // reordering it stands for. A frame of negative zeros keeps the signs of zero through to the
    // outputs, where the zero half's +0 products show.
    struct Case
    {
        int points, outputs;
        bool upperHalfZero, plain, negativeZeros = false;
    };
    const Case cases[] { { 64, 0, false, false },   { 64, 0, true, false },    { 128, 9, true, false },
                         { 1024, 0, false, false }, { 1024, 0, true, false },  { 4096, 0, true, false },
                         { 4096, 370, false, false }, { 4096, 2049, true, false }, { 16, 0, true, false },
                         { 4096, 0, true, true },   { 4096, 370, false, true }, { 32, 5, false, true },
                         { 64, 0, true, false, true }, { 256, 0, false, false, true }, { 2048, 0, true, true, true } };
    for (const auto& c : cases)
    {
        brannoc::dsp::Fft fft;
        fft.prepare (c.points);
        const auto n = (size_t) c.points;
        auto inRe = jv::testing::noise (1.0, c.points, 0.5f, 17);
        auto inIm = jv::testing::noise (1.0, c.points, 0.5f, 19);
        // Scatters negative zeros through the noise, at different places in the two parts: for n =
        // 16, i = 5 marks inRe[5] and inIm[15]. With a step of 1 both parts fill completely, as 3
        // shares no factor with a power of two and i * 3 visits every index.
        for (size_t i = 0; i < n; i += c.negativeZeros ? 1 : 5)
            inRe[i] = inIm[(i * 3) % n] = -0.0f;
        auto plainRe = inRe, plainIm = inIm;
        // The reference gets real zeros in its upper half, while the transform's own input holds
        // other values there. Matching bits therefore show that the flag alone stood in for the
        // zeros.
        if (c.upperHalfZero)
        {
            std::fill (plainRe.begin() + (long) n / 2, plainRe.end(), 0.0f);
            std::fill (plainIm.begin() + (long) n / 2, plainIm.end(), 0.0f);
            std::fill (inRe.begin() + (long) n / 2, inRe.end(), 1.0e9f);   // must not be read
        }
        plainTransform (plainRe, plainIm);

        // Filled with 7 so that a bin left unwritten shows up as wrong, even where the expected
        // result is zero.
        std::vector<float> re (n, 7.0f), im (n, 7.0f);
        brannoc::dsp::Fft::plainNatural = c.plain;
        EXPECT_REALTIME_SAFE (fft.forwardNatural (inRe.data(), inIm.data(), re.data(), im.data(), c.upperHalfZero, c.outputs));
        brannoc::dsp::Fft::plainNatural = false;

        const auto checked = c.outputs > 0 ? (size_t) c.outputs : n;
        int wrong = 0;
        for (size_t k = 0; k < checked; ++k)
            if (std::memcmp (&re[k], &plainRe[k], sizeof (float)) != 0 || std::memcmp (&im[k], &plainIm[k], sizeof (float)) != 0)
                ++wrong;
        EXPECT_EQ (wrong, 0) << c.points << " points, " << c.outputs << " outputs, zero half " << c.upperHalfZero
                             << ", plain " << c.plain << ", negative zeros " << c.negativeZeros;
    }
}

TEST (Fft, MatchesDirectTransformOfNoise)
{
    // Checks against the defining sum, independently of plainTransform, so a mistake common to
    // both fast transforms would still be caught.
    for (int points : { 2, 8, 64, 4096 })
    {
        brannoc::dsp::Fft fft;
        fft.prepare (points);
        ASSERT_EQ (fft.points(), points);

        auto re = jv::testing::noise (1.0, points, 0.5f, 3);
        auto im = jv::testing::noise (1.0, points, 0.5f, 7);
        const auto inRe = re, inIm = im;
        EXPECT_REALTIME_SAFE (fft.forward (re.data(), im.data()));

        double worst = 0.0;
        // The direct sum costs points terms per bin, so at most 64 bins are tried: every one up to
        // 64 points, every 64th at 4096.
        for (int k = 0; k < points; k += std::max (1, points / 64))
        {
            std::complex<double> sum;
            for (int j = 0; j < points; ++j)
                sum += std::complex<double> (inRe[(size_t) j], inIm[(size_t) j])
                     * std::polar (1.0, -jv::testing::twoPi * (double) j * k / points);
            worst = std::max (worst, std::abs (sum - std::complex<double> (re[(size_t) k], im[(size_t) k])));
        }
        // The bound is absolute and grows with the length, as rounding error and bin magnitudes
        // do: 0.0002 for 2 points, about 0.41 for 4096.
        EXPECT_LT (worst, 1.0e-4 * points) << points << " points";
    }
}

TEST (Fft, ImpulseAtOneGivesUnitTwiddleCircle)
{
    // Bin k of a delayed impulse is e^(-2 pi i k / M): catches a wrong sign or a mis-ordered stage.
    brannoc::dsp::Fft fft;
    fft.prepare (16);
    std::vector<float> re (16, 0.0f), im (16, 0.0f);
    // An impulse at index 0 would give 1 in every bin whatever the twiddles, so it sits at 1. Bin
    // 4 should then be 0 - 1i; a flipped sign would give +1i.
    re[1] = 1.0f;
    fft.forward (re.data(), im.data());
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_NEAR (re[(size_t) k], std::cos (jv::testing::twoPi * k / 16), 1e-6) << k;
        EXPECT_NEAR (im[(size_t) k], -std::sin (jv::testing::twoPi * k / 16), 1e-6) << k;
    }
}
} // namespace
