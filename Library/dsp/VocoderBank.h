#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace brannoc::dsp
{
/** Channel vocoder: the band envelopes of the modulator weight the same bands of the carrier. */
class VocoderBank
{
public:
    /** One transposed-direct-form-II section; fresh, it passes its input unchanged. */
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        float processSample (float x) noexcept
        {
            const auto y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    double sampleRate = 48000.0;
    int bandCount = 0;
    float envelopeCoeff = 0.0f;
    std::vector<Biquad> modulatorFilters, carrierFilters;
    std::vector<float> envelopes;

    /** Message thread: bands geometrically spaced from lowHz to highHz, each a Q 4 band-pass
        peaking at 0 dB. */
    void prepare (double rate, int bands, double lowHz, double highHz)
    {
        sampleRate = rate > 0.0 ? rate : 48000.0;
        bandCount = bands;
        const auto n = (size_t) (bands > 0 ? bands : 0);
        modulatorFilters.assign (n, Biquad {});
        carrierFilters.assign (n, Biquad {});
        envelopes.assign (n, 0.0f);

        for (int i = 0; i < bands; ++i)
        {
            const auto position = bands > 1 ? (double) i / (double) (bands - 1) : 0.0;
            const auto centreHz = lowHz * std::pow (highHz / lowHz, position);
            // A centre past Nyquist would make the section unstable, not merely useless.
            const auto w = 2.0 * 3.14159265358979323846 * std::min (centreHz, 0.45 * sampleRate) / sampleRate;
            const auto alpha = std::sin (w) / 8.0;
            Biquad b;
            b.b0 = (float) (alpha / (1.0 + alpha));
            b.b1 = 0.0f;
            b.b2 = (float) (-alpha / (1.0 + alpha));
            b.a1 = (float) (-2.0 * std::cos (w) / (1.0 + alpha));
            b.a2 = (float) ((1.0 - alpha) / (1.0 + alpha));
            modulatorFilters[(size_t) i] = b;
            carrierFilters[(size_t) i] = b;
        }

        envelopeCoeff = (float) (1.0 - std::exp (-1.0 / (0.012 * sampleRate)));
    }

    void reset() noexcept
    {
        for (auto* bank : { &modulatorFilters, &carrierFilters })
            for (auto& b : *bank)
                b.s1 = b.s2 = 0.0f;
        for (auto& e : envelopes)
            e = 0.0f;
    }

    void process (const float* carrier, const float* modulator, float* output, int numSamples, float dry) noexcept
    {
        if (carrier == nullptr || modulator == nullptr || output == nullptr || numSamples < 1)
            return;

        const auto bands = (int) envelopes.size();
        const auto c = envelopeCoeff;
        for (int n = 0; n < numSamples; ++n)
        {
            const auto carrierSample = carrier[n];
            const auto modulatorSample = modulator[n];
            float sum = 0.0f;
            for (int j = 0; j < bands; ++j)
            {
                const auto m = modulatorFilters[(size_t) j].processSample (modulatorSample);
                auto& env = envelopes[(size_t) j];
                env += (std::abs (m) - env) * c;
                sum += carrierFilters[(size_t) j].processSample (carrierSample) * env;
            }
            output[n] = dry * carrierSample + 2.0f * sum;
        }
    }
};
} // namespace brannoc::dsp
