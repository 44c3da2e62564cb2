#include "JvRackLayersEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace jv
{
namespace
{
constexpr float synthPans[4] { -0.7f, 0.7f, -0.35f, 0.35f };

typedef float Floats4 __attribute__ ((vector_size (16)));
typedef int Ints4 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
}

float LayersEngine::quantisePitch (const brannoc::dsp::SynthPitchTable& table, float hz, float referenceHz, float strength) noexcept
{
    if (! (hz > 0.0f) || ! (referenceHz > 0.0f) || table.count < 1 || ! (table.period > 0.0f))
        return hz;

    const auto count = std::min ((int) table.count, 12);
    const auto c0 = 1200.0 * std::log2 ((double) referenceHz / 440.0);
    const auto c = 1200.0 * std::log2 ((double) hz / 440.0) + 6900.0 - c0;
    const auto m = c - 100.0 * table.root;
    const auto period = (double) table.period;
    const auto base = std::floor (m / period) * period;
    const auto r = m - base;

    auto chosen = (double) table.cents[0];
    for (int j = 1; j < count; ++j)
        if (std::abs (r - table.cents[j]) < std::abs (r - chosen))
            chosen = table.cents[j];
    // The wrap candidate is the first allowed class of the next octave: the note C itself is
    // only a candidate when the table holds it.
    const auto wrapped = period + table.cents[0];
    if (std::abs (r - wrapped) < std::abs (r - chosen))
        chosen = wrapped;

    const auto snapped = base + 100.0 * table.root + chosen;
    const auto blended = c + (double) strength * (snapped - c);
    return (float) (440.0 * std::pow (2.0, (c0 + blended - 6900.0) / 1200.0));
}

namespace
{
// The series (to x^13, error under 1e-15) is far finer than the band around it; std::exp rounds a
// value within 2e-10 of the true one, so wherever the whole band rounds to one float, that float is
// std::exp's too. A band holding a rounding edge asks std::exp.
constexpr double expBand = 5.0e-10;

// Results by reference: a four-double vector by value would change the calling convention.
template <typename V>
[[gnu::always_inline]] inline void expSeries (const V& v, V& result) noexcept
{
    auto p = v * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
    p = p * v + 1.0 / 39916800.0;
    p = p * v + 1.0 / 3628800.0;
    p = p * v + 1.0 / 362880.0;
    p = p * v + 1.0 / 40320.0;
    p = p * v + 1.0 / 5040.0;
    p = p * v + 1.0 / 720.0;
    p = p * v + 1.0 / 120.0;
    p = p * v + 1.0 / 24.0;
    p = p * v + 1.0 / 6.0;
    p = p * v + 0.5;
    p = p * v + 1.0;
    result = p * v + 1.0;
}

[[gnu::always_inline]] inline float settleExp (float x, double t) noexcept
{
    const auto below = (float) (t * (1.0 - expBand)), above = (float) (t * (1.0 + expBand));
    return below == above && std::abs (x) <= 0.3f ? below : std::exp (x);
}

void expOfEachBaseline (const float* x, float* out, int count) noexcept
{
    typedef double Doubles2 __attribute__ ((vector_size (16)));
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        Doubles2 t;
        expSeries (Doubles2 { (double) x[i], (double) x[i + 1] }, t);
        out[i] = settleExp (x[i], t[0]);
        out[i + 1] = settleExp (x[i + 1], t[1]);
    }
    if (i < count)
    {
        Doubles2 t;
        expSeries (Doubles2 { (double) x[i], 0.0 }, t);
        out[i] = settleExp (x[i], t[0]);
    }
}

/** Four lanes a step and the band settled in the lanes; the same arithmetic per value. */
__attribute__ ((target ("avx"))) void expOfEachWide (const float* x, float* out, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Floats4 v;
        std::memcpy (&v, x + i, sizeof (v));
        Doubles4 t;
        expSeries (__builtin_convertvector (v, Doubles4), t);
        const auto below = __builtin_convertvector (t * (1.0 - expBand), Floats4);
        const auto above = __builtin_convertvector (t * (1.0 + expBand), Floats4);
        std::memcpy (out + i, &below, sizeof (below));
        const auto settled = (below == above) & (v <= 0.3f) & (v >= -0.3f);
        if (! (settled[0] & settled[1] & settled[2] & settled[3]))
            for (int l = 0; l < 4; ++l)
                if (! settled[l])
                    out[i + l] = std::exp (x[i + l]);
    }
    if (i < count)
        expOfEachBaseline (x + i, out + i, count - i);
}

/** Eight lanes a step where the processor has AVX-512; a fused multiply-add would round the series differently. */
__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) void expOfEachWidest (const float* x, float* out, int count) noexcept
{
    typedef float Floats8 __attribute__ ((vector_size (32)));
    typedef double Doubles8 __attribute__ ((vector_size (64)));
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        Floats8 v;
        std::memcpy (&v, x + i, sizeof (v));
        Doubles8 t;
        expSeries (__builtin_convertvector (v, Doubles8), t);
        const auto below = __builtin_convertvector (t * (1.0 - expBand), Floats8);
        const auto above = __builtin_convertvector (t * (1.0 + expBand), Floats8);
        std::memcpy (out + i, &below, sizeof (below));
        const auto settled = (below == above) & (v <= 0.3f) & (v >= -0.3f);
        if (_mm256_movemask_ps ((__m256) settled) != 0xff)
            for (int l = 0; l < 8; ++l)
                if (! settled[l])
                    out[i + l] = std::exp (x[i + l]);
    }
    if (i < count)
        expOfEachWide (x + i, out + i, count - i);
}
} // namespace

void LayersEngine::expOfEach (const float* x, float* out, int count, int mostLanes) noexcept
{
    if (mostLanes >= 8 && __builtin_cpu_supports ("avx512f"))
        expOfEachWidest (x, out, count);
    else if (mostLanes >= 4 && __builtin_cpu_supports ("avx"))
        expOfEachWide (x, out, count);
    else
        expOfEachBaseline (x, out, count);
}

void LayersEngine::choirStep() noexcept
{
    const auto humanize = (double) setting (choirHumanize, 0.0f, 1.0f);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto semitones = voiceShift (choirDegrees[i], choirNotes[i]);
        // The unison voice sits a little sharp; each voice borrows another harmony voice's drift.
        const auto cents = (i == 0 ? 7.0 : 0.0) + drift[i ^ 2] * 10.0 * humanize;
        setShift (choirShifters[i], cents, semitones);

        auto& synth = synths[i];
        if (analyserVoiced && trackedHz > 0.0f)
        {
            const auto hz = trackedHz * (float) std::pow (2.0, semitones / 12.0);
            synth.gate = hz > 0.0f;
            if (hz > 0.0f)
            {
                synth.targetLevel = 0.8f;
                auto target = hz;
                if (synth.quantiseStrength > 0.0f && synth.pitchTable.count > 0)
                    target = quantisePitch (synth.pitchTable, hz, synth.referenceHz, synth.quantiseStrength);
                synth.targetPitchHz = target;
                if (! (synth.currentPitchHz > 0.0f))
                    synth.currentPitchHz = target;
            }
            else
            {
                synth.targetLevel = 0.0f;
            }
        }
        else
        {
            synth.gate = false;
            synth.targetLevel = 0.0f;
        }
        synth.targetCutoffHz = std::clamp (synth.baseCutoffHz + synth.cutoffTracking * analyserCentroid, 40.0f,
                                           (float) (0.45 * synth.sampleRate));
    }
}

void LayersEngine::renderCopies (const float* mid, int pos, int len, float* left, float* right, float sp,
                                 float shiftedGain, double distanceDelay) noexcept
{
    const auto size = setting (choirSize, 1.0f, 3.0f);
    const auto h = setting (choirHumanize, 0.0f, 1.0f);
    const auto depth = (4.0 * h + 0.4) * 0.001 * sampleRate;

    float shifted[4][controlInterval];
    float* const outputs[4] { shifted[0], shifted[1], shifted[2], shifted[3] };
    brannoc::dsp::ExtremePitchShifter::renderPlainFour (choirShifters.data(), mid + pos, outputs, len);
    int starts[4];
    for (int i = 0; i < 4; ++i)
    {
        auto& ring = choirRings[(size_t) i];
        starts[i] = ring.writePos;
        for (int n = 0; n < len; ++n)
            ring.push (shifted[i][n]);
    }

    // The four copies of one repeat run side by side, one shifter's ring each; every lane does the
    // arithmetic of one copy, and the copies are summed into the buses in the order of one at a time.
    float ys[3][controlInterval][4];
    bool audible[3];
    for (int j = 0; j < 3; ++j)
    {
        const auto copyGain = std::clamp (size - (float) j, 0.0f, 1.0f);
        audible[j] = copyGain > 0.0f;

        int holds[4];
        Ints4 countdowns;
        Floats4 delayDrift, delayTarget, gainDrift, gainTarget;
        Doubles4 baseDelays;
        Floats4 b0, b1, b2, a1, a2, s1, s2;
        for (int i = 0; i < 4; ++i)
        {
            const auto m = 3 * i + j;
            const auto& copy = choirCopies[(size_t) m];
            countdowns[i] = copy.countdown;
            holds[i] = (int) std::floor ((0.4 + 0.15 * (m % 5)) * sampleRate);
            delayDrift[i] = copy.delayDrift;
            delayTarget[i] = copy.delayTarget;
            gainDrift[i] = copy.gainDrift;
            gainTarget[i] = copy.gainTarget;
            baseDelays[i] = (10.0 + 23.0 * j + 7.0 * i) * 0.001 * sampleRate + distanceDelay;
            b0[i] = copy.filter.b0; b1[i] = copy.filter.b1; b2[i] = copy.filter.b2;
            a1[i] = copy.filter.a1; a2[i] = copy.filter.a2;
            s1[i] = copy.filter.s1; s2[i] = copy.filter.s2;
        }

        const Ring* const rings[4] { &choirRings[0], &choirRings[1], &choirRings[2], &choirRings[3] };
        const Ints4 startIndices { starts[0], starts[1], starts[2], starts[3] };
        const Ints4 ringMasks { rings[0]->mask, rings[1]->mask, rings[2]->mask, rings[3]->mask };
        // The filtered reads and the wander's exponents first; the wander gains then come for the
        // whole chunk at once.
        Floats4 filteredGain[controlInterval];
        float exponents[controlInterval][4], wanders[controlInterval][4];
        for (int n = 0; n < len; ++n)
        {
            if (_mm_movemask_epi8 ((__m128i) (countdowns < 2)) != 0)
            {
                for (int i = 0; i < 4; ++i)
                {
                    if (countdowns[i] < 2)
                    {
                        auto& rng = choirCopies[(size_t) (3 * i + j)].rng;
                        countdowns[i] = holds[i];
                        delayTarget[i] = bipolar (rng);
                        gainTarget[i] = bipolar (rng) * h;
                    }
                    else
                    {
                        --countdowns[i];
                    }
                }
            }
            else
            {
                countdowns -= 1;
            }
            delayDrift = delayTarget + (delayDrift - delayTarget) * slowCoef;
            gainDrift = gainTarget + (gainDrift - gainTarget) * slowCoef;
            if (! audible[j])
                continue;

            // The delay is never below two samples, so truncation is the floor.
            const auto delay = (__builtin_convertvector (delayDrift, Doubles4) + 1.0) * depth + baseDelays + 2.0;
            const auto read = Ring::interpolatedFour (rings, (startIndices + n) & ringMasks, delay);

            const auto filtered = b0 * read + s1;
            s1 = b1 * read - a1 * filtered + s2;
            s2 = b2 * read - a2 * filtered;
            filteredGain[n] = filtered * copyGain;
            const auto exponent = gainDrift * (2.5f / 20.0f * 2.3025851f);   // 10^(dB / 20) = e^exponent
            std::memcpy (exponents[n], &exponent, sizeof (exponent));
        }
        if (audible[j])
        {
            expOfEach (exponents[0], wanders[0], 4 * len);
            for (int n = 0; n < len; ++n)
            {
                Floats4 wander;
                std::memcpy (&wander, wanders[n], sizeof (wander));
                const auto y = filteredGain[n] * wander * shiftedGain;
                std::memcpy (ys[j][n], &y, sizeof (y));
            }
        }

        for (int i = 0; i < 4; ++i)
        {
            auto& copy = choirCopies[(size_t) (3 * i + j)];
            copy.countdown = countdowns[i];
            copy.delayDrift = delayDrift[i];
            copy.delayTarget = delayTarget[i];
            copy.gainDrift = gainDrift[i];
            copy.gainTarget = gainTarget[i];
            copy.filter.s1 = s1[i];
            copy.filter.s2 = s2[i];
        }
    }

    float gl[12], gr[12];
    for (int m = 0; m < 12; ++m)
    {
        const auto p = (2.0f * (float) ((7 * m) % 12) / 11.0f - 1.0f) * sp;
        gl[m] = std::sqrt ((1.0f - p) * 0.5f);
        gr[m] = std::sqrt ((1.0f + p) * 0.5f);
    }
    // Four samples at a time, each sample's copies summed in the order of one at a time: the
    // repeats' rows turned so each copy's four samples share a register.
    int n = 0;
    for (; n + 4 <= len; n += 4)
    {
        __m128 turned[3][4];
        for (int j = 0; j < 3; ++j)
            if (audible[j])
            {
                auto r0 = _mm_loadu_ps (ys[j][n]), r1 = _mm_loadu_ps (ys[j][n + 1]);
                auto r2 = _mm_loadu_ps (ys[j][n + 2]), r3 = _mm_loadu_ps (ys[j][n + 3]);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                turned[j][0] = r0;
                turned[j][1] = r1;
                turned[j][2] = r2;
                turned[j][3] = r3;
            }
        Floats4 l, r;
        std::memcpy (&l, left + n, sizeof (l));
        std::memcpy (&r, right + n, sizeof (r));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                if (audible[j])
                {
                    const auto m = 3 * i + j;
                    const auto y = (Floats4) turned[j][i];
                    l += y * gl[m];
                    r += y * gr[m];
                }
        std::memcpy (left + n, &l, sizeof (l));
        std::memcpy (right + n, &r, sizeof (r));
    }
    for (; n < len; ++n)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                if (audible[j])
                {
                    const auto m = 3 * i + j;
                    const auto y = ys[j][n][i];
                    left[n] += y * gl[m];
                    right[n] += y * gr[m];
                }
}

void LayersEngine::renderChoir (const float* mid, int pos, int len, BusBuffers& buses) noexcept
{
    const auto d = setting (choirDistance, 0.0f, 1.0f);
    const auto v = setting (choirVox, 0.0f, 1.0f);
    const auto sp = setting (choirSpread, 0.0f, 1.0f);
    const auto distanceGain = 1.0f - 0.4f * d;
    const auto distanceDelay = 40.0 * d * 0.001 * sampleRate;

    auto* left = buses[6].data() + pos;
    auto* right = buses[7].data() + pos;

    if (1.0f - v > 0.001f)
        renderCopies (mid, pos, len, left, right, sp, distanceGain * (1.0f - v) * 0.42f, distanceDelay);

    if (v > 0.001f)
    {
        float carrierL[controlInterval] {}, carrierR[controlInterval] {}, voices[4][controlInterval];
        float* const outputs[4] { voices[0], voices[1], voices[2], voices[3] };
        brannoc::dsp::VoxSynthEngine::renderFour (synths.data(), outputs, len);
        for (size_t k = 0; k < 4; ++k)
        {
            const auto* voice = voices[k];
            const auto p = sp * synthPans[k];
            for (int n = 0; n < len; ++n)
            {
                carrierL[n] += voice[n] * 0.5f * (1.0f - p);
                carrierR[n] += voice[n] * 0.5f * (1.0f + p);
            }
        }
        float outL[controlInterval], outR[controlInterval];
        brannoc::dsp::VocoderBank::processPair (vocoders[0], vocoders[1], carrierL, carrierR, mid + pos, outL, outR, len, 0.0f);
        const auto gain = v * distanceGain * 6.0f;
        for (int n = 0; n < len; ++n)
        {
            left[n] += outL[n] * gain;
            right[n] += outR[n] * gain;
        }
    }
}
} // namespace jv
