#pragma once

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brannoc::dsp
{
/** Channel vocoder: the band envelopes of the modulator weight the same bands of the carrier. */
class VocoderBank
{
public:
    using Biquad = TransposedBiquad<float>;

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
        if (bands > maxLaneBands)
        {
            processBands (carrier, modulator, output, numSamples, dry, bands, c);
            return;
        }

        // Bands side by side in registers; each lane does the same arithmetic as one section,
        // and the weighted bands are still summed in band order.
        float mb0[maxLaneBands], mb1[maxLaneBands], mb2[maxLaneBands], ma1[maxLaneBands], ma2[maxLaneBands];
        float ms1[maxLaneBands], ms2[maxLaneBands];
        float cb0[maxLaneBands], cb1[maxLaneBands], cb2[maxLaneBands], ca1[maxLaneBands], ca2[maxLaneBands];
        float cs1[maxLaneBands], cs2[maxLaneBands];
        float env[maxLaneBands], weighted[maxLaneBands];
        for (int j = 0; j < bands; ++j)
        {
            const auto& m = modulatorFilters[(size_t) j];
            const auto& k = carrierFilters[(size_t) j];
            mb0[j] = m.b0; mb1[j] = m.b1; mb2[j] = m.b2; ma1[j] = m.a1; ma2[j] = m.a2; ms1[j] = m.s1; ms2[j] = m.s2;
            cb0[j] = k.b0; cb1[j] = k.b1; cb2[j] = k.b2; ca1[j] = k.a1; ca2[j] = k.a2; cs1[j] = k.s1; cs2[j] = k.s2;
            env[j] = envelopes[(size_t) j];
        }

        for (int n = 0; n < numSamples; ++n)
        {
            const auto carrierSample = carrier[n];
            const auto modulatorSample = modulator[n];
            for (int j = 0; j < bands; ++j)
            {
                const auto m = mb0[j] * modulatorSample + ms1[j];
                ms1[j] = mb1[j] * modulatorSample - ma1[j] * m + ms2[j];
                ms2[j] = mb2[j] * modulatorSample - ma2[j] * m;
                env[j] += (std::abs (m) - env[j]) * c;
                const auto y = cb0[j] * carrierSample + cs1[j];
                cs1[j] = cb1[j] * carrierSample - ca1[j] * y + cs2[j];
                cs2[j] = cb2[j] * carrierSample - ca2[j] * y;
                weighted[j] = y * env[j];
            }
            float sum = 0.0f;
            for (int j = 0; j < bands; ++j)
                sum += weighted[j];
            output[n] = dry * carrierSample + 2.0f * sum;
        }

        for (int j = 0; j < bands; ++j)
        {
            auto& m = modulatorFilters[(size_t) j];
            auto& k = carrierFilters[(size_t) j];
            m.s1 = ms1[j]; m.s2 = ms2[j];
            k.s1 = cs1[j]; k.s2 = cs2[j];
            envelopes[(size_t) j] = env[j];
        }
    }

private:
    static constexpr int maxLaneBands = 32;

    void processBands (const float* carrier, const float* modulator, float* output, int numSamples, float dry,
                       int bands, float c) noexcept
    {
        for (int n = 0; n < numSamples; ++n)
        {
            const auto carrierSample = carrier[n];
            const auto modulatorSample = modulator[n];
            float sum = 0.0f;
            for (int j = 0; j < bands; ++j)
            {
                const auto m = modulatorFilters[(size_t) j].processSample (modulatorSample);
                auto& e = envelopes[(size_t) j];
                e += (std::abs (m) - e) * c;
                sum += carrierFilters[(size_t) j].processSample (carrierSample) * e;
            }
            output[n] = dry * carrierSample + 2.0f * sum;
        }
    }
};
} // namespace brannoc::dsp
