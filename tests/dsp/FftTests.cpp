#include "dsp/Fft.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <complex>

namespace
{
TEST (Fft, MatchesDirectTransformOfNoise)
{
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
        for (int k = 0; k < points; k += std::max (1, points / 64))
        {
            std::complex<double> sum;
            for (int j = 0; j < points; ++j)
                sum += std::complex<double> (inRe[(size_t) j], inIm[(size_t) j])
                     * std::polar (1.0, -jv::testing::twoPi * (double) j * k / points);
            worst = std::max (worst, std::abs (sum - std::complex<double> (re[(size_t) k], im[(size_t) k])));
        }
        EXPECT_LT (worst, 1.0e-4 * points) << points << " points";
    }
}

TEST (Fft, ImpulseAtOneGivesUnitTwiddleCircle)
{
    // Bin k of a delayed impulse is e^(-2 pi i k / M): catches a wrong sign or a mis-ordered stage.
    brannoc::dsp::Fft fft;
    fft.prepare (16);
    std::vector<float> re (16, 0.0f), im (16, 0.0f);
    re[1] = 1.0f;
    fft.forward (re.data(), im.data());
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_NEAR (re[(size_t) k], std::cos (jv::testing::twoPi * k / 16), 1e-6) << k;
        EXPECT_NEAR (im[(size_t) k], -std::sin (jv::testing::twoPi * k / 16), 1e-6) << k;
    }
}
} // namespace
