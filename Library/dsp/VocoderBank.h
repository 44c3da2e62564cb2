/*
 * Imposes the spectrum of one signal on another through two matching sets of band-pass sections.
 * prepare designs the bands and allocates; process then follows the level of each modulator band
 * and scales the same carrier band by it, adding the sum to a dry share of the carrier. process
 * works on local copies of the filter states and writes them back, or runs on the members through
 * processBands when there are too many bands. processPair shares the modulator work between two
 * banks whose modulator state is identical, choosing a loop by processor, and otherwise calls
 * process on each.
 */
#pragma once

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace brannoc::dsp
{
/** Channel vocoder: the band envelopes of the modulator weight the same bands of the carrier. */
class VocoderBank
{
public:
    using Biquad = TransposedBiquad<float>;

    double sampleRate = 48000.0;
    // The count as passed to prepare, even if negative; the processing loops go by
    // envelopes.size() instead.
    int bandCount = 0;
    float envelopeCoeff = 0.0f;
    // Band i has the same coefficients in both sets; only the states differ, since each set
    // filters its own signal.
    std::vector<Biquad> modulatorFilters, carrierFilters;
    std::vector<float> envelopes;

    /** Message thread: bands geometrically spaced from lowHz to highHz, each a Q 4 band-pass
        peaking at 0 dB. */
    void prepare (double rate, int bands, double lowHz, double highHz)
    {
        sampleRate = rate > 0.0 ? rate : 48000.0;
        bandCount = bands;
        // Zero or negative counts leave the vectors empty, and process then outputs just the dry
        // carrier.
        const auto n = (size_t) (bands > 0 ? bands : 0);
        modulatorFilters.assign (n, Biquad {});
        carrierFilters.assign (n, Biquad {});
        envelopes.assign (n, 0.0f);

        for (int i = 0; i < bands; ++i)
        {
            const auto position = bands > 1 ? (double) i / (double) (bands - 1) : 0.0;
            // Equal ratios between neighbours: 5 bands from 100 to 1600 Hz fall at 100, 200, 400,
            // 800 and 1600 Hz. lowHz must be above zero, and a single band sits at lowHz.
            const auto centreHz = lowHz * std::pow (highHz / lowHz, position);
            // A centre past Nyquist would make the section unstable, not merely useless.
            const auto w = 2.0 * 3.14159265358979323846 * std::min (centreHz, 0.45 * sampleRate) / sampleRate;
            // The divisor is 2 x Q, with Q at 4.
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

        // The share of the distance covered per sample for a 12 ms time constant: 576 samples at
        // 48 kHz, so about 0.0017. Rise and fall use the same value.
        envelopeCoeff = (float) (1.0 - std::exp (-1.0 / (0.012 * sampleRate)));
    }

    // Clears the memory of the filters and envelopes but keeps the design, so no new prepare is
    // needed. Two banks prepared alike have equal modulator states again after both are reset,
    // which lets processPair share the work.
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
        // On these inputs the output buffer is left as it was, not cleared.
        if (carrier == nullptr || modulator == nullptr || output == nullptr || numSamples < 1)
            return;

        const auto bands = (int) envelopes.size();
        const auto c = envelopeCoeff;
        // The local arrays below have a fixed size, so larger banks must leave here.
        if (bands > maxLaneBands)
        {
            processBands (carrier, modulator, output, numSamples, dry, bands, c);
            return;
        }

        // Bands side by side in registers; each lane does the same arithmetic as one section,
        // and the weighted bands are still summed in band order.
        float mb0[maxLaneBands], mb1[maxLaneBands], mb2[maxLaneBands], ma1[maxLaneBands], ma2[maxLaneBands];
        // States live in local arrays during the block because writes to output cannot alias them,
        // which leaves the compiler free to run the band loops in parallel.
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
            // Both inputs are read before output[n] is written, so output may be the same buffer
            // as either one.
            const auto carrierSample = carrier[n];
            const auto modulatorSample = modulator[n];
            for (int j = 0; j < bands; ++j)
            {
                // A transposed direct form II section: the output takes the old first state, the
                // first state takes the old second one, and the second is replaced last.
                // Reordering these lines would mix samples.
                const auto m = mb0[j] * modulatorSample + ms1[j];
                ms1[j] = mb1[j] * modulatorSample - ma1[j] * m + ms2[j];
                ms2[j] = mb2[j] * modulatorSample - ma2[j] * m;
                // Updated before it is used below, so a band is weighted by the envelope that
                // includes the current modulator sample.
                env[j] += (std::abs (m) - env[j]) * c;
                const auto y = cb0[j] * carrierSample + cs1[j];
                cs1[j] = cb1[j] * carrierSample - ca1[j] * y + cs2[j];
                cs2[j] = cb2[j] * carrierSample - ca2[j] * y;
                weighted[j] = y * env[j];
            }
            // Kept apart from the loop above because float addition depends on order; adding from
            // band 0 upwards gives the same rounding as processBands.
            float sum = 0.0f;
            for (int j = 0; j < bands; ++j)
                sum += weighted[j];
            output[n] = dry * carrierSample + 2.0f * sum;
        }

        // Without this the next block would resume from stale states and the output would jump at
        // the boundary. Coefficients do not change, so they are not copied back.
        for (int j = 0; j < bands; ++j)
        {
            auto& m = modulatorFilters[(size_t) j];
            auto& k = carrierFilters[(size_t) j];
            m.s1 = ms1[j]; m.s2 = ms2[j];
            k.s1 = cs1[j]; k.s2 = cs2[j];
            envelopes[(size_t) j] = env[j];
        }
    }

    /** Two banks on one modulator, such as a left and a right carrier: while their modulator
        sections and envelopes stand the same, the modulator is filtered once for both. Each output
        gets the bits of its own bank's process. */
    /** Tests only: false keeps the pair to 256-bit registers on a processor with AVX-512. */
    static inline bool widestLoops = true;

    // Either route advances the states of both banks by numSamples, so shared and separate blocks
    // can be mixed freely.
    static void processPair (VocoderBank& first, VocoderBank& second, const float* carrierFirst, const float* carrierSecond,
                             const float* modulator, float* outFirst, float* outSecond, int numSamples, float dry) noexcept
    {
        const auto bands = (int) first.envelopes.size();
        // Compares coefficients and states bit for bit. Values that are equal but stored
        // differently, such as 0 and -0, only cost the shared route, not correctness.
        const auto sameBytes = [] (const auto& x, const auto& y)
        { return x.size() == y.size() && std::memcmp (x.data(), y.data(), sizeof (x[0]) * x.size()) == 0; };
        // One bank passed twice must run its two blocks in succession, since the shared route
        // would load the same carrier state twice and store one result over the other. The size
        // checks keep the band loops inside the vectors. Carrier states may differ, as they are
        // loaded per bank.
        if (carrierFirst == nullptr || carrierSecond == nullptr || modulator == nullptr || outFirst == nullptr
            || outSecond == nullptr || numSamples < 1 || bands > maxLaneBands || &first == &second
            || first.envelopeCoeff != second.envelopeCoeff || ! sameBytes (first.modulatorFilters, second.modulatorFilters)
            || ! sameBytes (first.envelopes, second.envelopes) || (int) first.modulatorFilters.size() != bands
            || (int) first.carrierFilters.size() != bands || (int) second.carrierFilters.size() != bands)
        {
            // The first bank's whole output is written before the second bank reads its inputs, so
            // outFirst must not overlap carrierSecond or modulator.
            first.process (carrierFirst, modulator, outFirst, numSamples, dry);
            second.process (carrierSecond, modulator, outSecond, numSamples, dry);
            return;
        }

        // Checked at run time, because executing instructions the processor lacks would end the
        // program.
        if (widestLoops && __builtin_cpu_supports ("avx512f"))
            pairWidest (first, second, carrierFirst, carrierSecond, modulator, outFirst, outSecond, numSamples, dry, bands);
        else if (__builtin_cpu_supports ("avx"))
            pairWide (first, second, carrierFirst, carrierSecond, modulator, outFirst, outSecond, numSamples, dry, bands);
        else
            pairBaseline (first, second, carrierFirst, carrierSecond, modulator, outFirst, outSecond, numSamples, dry, bands);
    }

private:
    // Size of the stack arrays, and so the largest band count for the lane loops: two AVX-512
    // registers or four AVX registers of floats.
    static constexpr int maxLaneBands = 32;

    // The pair's bands in 256-bit registers where the processor has them; the same arithmetic per band.
    __attribute__ ((target ("avx"))) static void pairWide (VocoderBank& first, VocoderBank& second, const float* carrierFirst,
        const float* carrierSecond, const float* modulator, float* outFirst, float* outSecond, int numSamples, float dry, int bands) noexcept
    {
        // pairOf is forced inline, so its loops are compiled for this function's target; an
        // ordinary call would run code built for the baseline.
        pairOf (first, second, carrierFirst, carrierSecond, modulator, outFirst, outSecond, numSamples, dry, bands);
    }
    // Sixteen bands to a register; a fused multiply-add would round the sections differently.
    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) static void pairWidest (VocoderBank& first, VocoderBank& second,
        const float* carrierFirst, const float* carrierSecond, const float* modulator, float* outFirst, float* outSecond, int numSamples,
        float dry, int bands) noexcept
    {
        // AVX-512F includes fused multiply-add, which the plain AVX target does not, so only this
        // variant has to switch contraction off to keep the bits equal.
        pairOf (first, second, carrierFirst, carrierSecond, modulator, outFirst, outSecond, numSamples, dry, bands);
    }

    static void pairBaseline (VocoderBank& first, VocoderBank& second, const float* carrierFirst, const float* carrierSecond,
        const float* modulator, float* outFirst, float* outSecond, int numSamples, float dry, int bands) noexcept
    {
        pairOf (first, second, carrierFirst, carrierSecond, modulator, outFirst, outSecond, numSamples, dry, bands);
    }

    [[gnu::always_inline]] static inline void pairOf (VocoderBank& first, VocoderBank& second, const float* carrierFirst,
        const float* carrierSecond, const float* modulator, float* outFirst, float* outSecond, int numSamples, float dry, int bands) noexcept
    {
        // Coefficient, modulator sections and envelopes are taken from the first bank alone, which
        // holds only because processPair has found them equal in both.
        const auto c = first.envelopeCoeff;
        float mb0[maxLaneBands], mb1[maxLaneBands], mb2[maxLaneBands], ma1[maxLaneBands], ma2[maxLaneBands];
        float ms1[maxLaneBands], ms2[maxLaneBands], env[maxLaneBands];
        Carriers one, two;
        for (int j = 0; j < bands; ++j)
        {
            const auto& m = first.modulatorFilters[(size_t) j];
            mb0[j] = m.b0; mb1[j] = m.b1; mb2[j] = m.b2; ma1[j] = m.a1; ma2[j] = m.a2; ms1[j] = m.s1; ms2[j] = m.s2;
            env[j] = first.envelopes[(size_t) j];
        }
        one.load (first, bands);
        two.load (second, bands);

        // The bands are weighed sample by sample; each sample's sum over them, still in band
        // order, then runs four samples to a register.
        for (int n0 = 0; n0 < numSamples; n0 += rowsAtOnce)
        {
            // The last group may be short: 100 samples make six groups of 16 and one of 4.
            const auto rows = std::min (rowsAtOnce, numSamples - n0);
            // One row per sample and one column per band, with only the first bands columns
            // filled.
            float weighedFirst[rowsAtOnce][maxLaneBands], weighedSecond[rowsAtOnce][maxLaneBands];
            for (int k = 0; k < rows; ++k)
            {
                const auto modulatorSample = modulator[n0 + k];
                for (int j = 0; j < bands; ++j)
                {
                    // Has to stay the same arithmetic, in the same order, as in process, or the
                    // two routes would no longer give identical bits.
                    const auto m = mb0[j] * modulatorSample + ms1[j];
                    ms1[j] = mb1[j] * modulatorSample - ma1[j] * m + ms2[j];
                    ms2[j] = mb2[j] * modulatorSample - ma2[j] * m;
                    env[j] += (std::abs (m) - env[j]) * c;
                }
                // Must run inside the sample loop, as env holds this sample's envelopes only until
                // the next pass.
                one.weigh (carrierFirst[n0 + k], env, bands, weighedFirst[k]);
                two.weigh (carrierSecond[n0 + k], env, bands, weighedSecond[k]);
            }
            sumRows (weighedFirst, rows, bands, carrierFirst + n0, dry, outFirst + n0);
            sumRows (weighedSecond, rows, bands, carrierSecond + n0, dry, outSecond + n0);
        }

        // The shared states go back to both banks, which keeps them byte-equal so that the next
        // processPair call can share again.
        for (auto* bank : { &first, &second })
            for (int j = 0; j < bands; ++j)
            {
                auto& m = bank->modulatorFilters[(size_t) j];
                m.s1 = ms1[j]; m.s2 = ms2[j];
                bank->envelopes[(size_t) j] = env[j];
            }
        one.store (first, bands);
        two.store (second, bands);
    }

    /** One bank's carrier sections, band by band in registers. */
    struct Carriers
    {
        float b0[maxLaneBands], b1[maxLaneBands], b2[maxLaneBands], a1[maxLaneBands], a2[maxLaneBands];
        float s1[maxLaneBands], s2[maxLaneBands];

        [[gnu::always_inline]] inline void load (const VocoderBank& bank, int bands) noexcept
        {
            for (int j = 0; j < bands; ++j)
            {
                const auto& k = bank.carrierFilters[(size_t) j];
                b0[j] = k.b0; b1[j] = k.b1; b2[j] = k.b2; a1[j] = k.a1; a2[j] = k.a2; s1[j] = k.s1; s2[j] = k.s2;
            }
        }

        // Stores states only, since weigh never changes the coefficients.
        [[gnu::always_inline]] inline void store (VocoderBank& bank, int bands) const noexcept
        {
            for (int j = 0; j < bands; ++j)
            {
                auto& k = bank.carrierFilters[(size_t) j];
                k.s1 = s1[j]; k.s2 = s2[j];
            }
        }

        // Filters one carrier sample through the bands and writes the envelope-weighted results to
        // one row, leaving the summing to sumRows.
        [[gnu::always_inline]] inline void weigh (float carrierSample, const float* env, int bands, float* weighed) noexcept
        {
            for (int j = 0; j < bands; ++j)
            {
                const auto y = b0[j] * carrierSample + s1[j];
                s1[j] = b1[j] * carrierSample - a1[j] * y + s2[j];
                s2[j] = b2[j] * carrierSample - a2[j] * y;
                weighed[j] = y * env[j];
            }
        }
    };

    // A multiple of four, so only a short last group reaches the single-row loop in sumRows.
    static constexpr int rowsAtOnce = 16;
    typedef float Floats4 __attribute__ ((vector_size (16)));

    /** out[k] = dry * carrier[k] + 2 * (the sum of row k's bands in band order), four rows side by side. */
    [[gnu::always_inline]] static inline void sumRows (const float (*weighed)[maxLaneBands], int rows, int bands, const float* carrier,
                                                       float dry, float* out) noexcept
    {
        int k = 0;
        for (; k + 4 <= rows; k += 4)
        {
            // Lane l accumulates the bands of row k + l, so the four sums never mix.
            Floats4 sum {};
            int j = 0;
            for (; j + 4 <= bands; j += 4)
            {
                Floats4 r0, r1, r2, r3;
                // memcpy loads four floats without requiring 16-byte alignment, which weighed[k] +
                // j does not promise.
                std::memcpy (&r0, weighed[k] + j, sizeof (r0));
                std::memcpy (&r1, weighed[k + 1] + j, sizeof (r1));
                std::memcpy (&r2, weighed[k + 2] + j, sizeof (r2));
                std::memcpy (&r3, weighed[k + 3] + j, sizeof (r3));
                // Turned: lane l of column q is band j + q of row k + l.
                const auto low = __builtin_shufflevector (r0, r1, 0, 4, 1, 5), high = __builtin_shufflevector (r0, r1, 2, 6, 3, 7);
                const auto lowNext = __builtin_shufflevector (r2, r3, 0, 4, 1, 5), highNext = __builtin_shufflevector (r2, r3, 2, 6, 3, 7);
                // Band j of the four rows: low holds r0[0], r1[0], r0[1], r1[1] and lowNext the
                // same of r2 and r3, so picking 0, 1, 4, 5 gives element 0 of each. The next three
                // lines add bands j + 1 to j + 3. Adding them one by one keeps the rounding of the
                // scalar sum.
                sum += __builtin_shufflevector (low, lowNext, 0, 1, 4, 5);
                sum += __builtin_shufflevector (low, lowNext, 2, 3, 6, 7);
                sum += __builtin_shufflevector (high, highNext, 0, 1, 4, 5);
                sum += __builtin_shufflevector (high, highNext, 2, 3, 6, 7);
            }
            // Bands left over when the count is not a multiple of four: with 18 bands, the last
            // two.
            for (; j < bands; ++j)
                sum += Floats4 { weighed[k][j], weighed[k + 1][j], weighed[k + 2][j], weighed[k + 3][j] };
            Floats4 x;
            // The carrier is loaded before the output is stored, so out may be the carrier's own
            // buffer.
            std::memcpy (&x, carrier + k, sizeof (x));
            const auto y = dry * x + 2.0f * sum;
            std::memcpy (out + k, &y, sizeof (y));
        }
        // Finishes up to three remaining rows with the same sum, so a group of 7 takes four rows
        // above and three here.
        for (; k < rows; ++k)
        {
            float sum = 0.0f;
            for (int j = 0; j < bands; ++j)
                sum += weighed[k][j];
            out[k] = dry * carrier[k] + 2.0f * sum;
        }
    }

    // The route for more than maxLaneBands bands: it works directly on the members, so nothing
    // needs loading or storing around the loop and the band count has no upper limit.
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
                // As in process, the envelope moves before it weights the carrier band.
                e += (std::abs (m) - e) * c;
                sum += carrierFilters[(size_t) j].processSample (carrierSample) * e;
            }
            output[n] = dry * carrierSample + 2.0f * sum;
        }
    }
};
} // namespace brannoc::dsp
