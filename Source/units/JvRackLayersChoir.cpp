#include "JvRackLayersEngine.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
constexpr float synthPans[4] { -0.7f, 0.7f, -0.35f, 0.35f };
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
    {
        const auto size = setting (choirSize, 1.0f, 3.0f);
        const auto h = setting (choirHumanize, 0.0f, 1.0f);
        const auto depth = (4.0 * h + 0.4) * 0.001 * sampleRate;
        const auto shiftedGain = distanceGain * (1.0f - v) * 0.42f;

        float shifted[controlInterval];
        for (int i = 0; i < 4; ++i)
        {
            auto& ring = choirRings[(size_t) i];
            choirShifters[(size_t) i].render (mid + pos, shifted, len);
            const auto start = ring.writePos;
            for (int n = 0; n < len; ++n)
                ring.push (shifted[n]);

            for (int j = 0; j < 3; ++j)
            {
                const auto m = 3 * i + j;
                auto& copy = choirCopies[(size_t) m];
                const auto p = (2.0f * (float) ((7 * m) % 12) / 11.0f - 1.0f) * sp;
                const auto gl = std::sqrt ((1.0f - p) * 0.5f), gr = std::sqrt ((1.0f + p) * 0.5f);
                const auto baseDelay = (10.0 + 23.0 * j + 7.0 * i) * 0.001 * sampleRate + distanceDelay;
                const auto hold = (int) std::floor ((0.4 + 0.15 * (m % 5)) * sampleRate);
                const auto copyGain = std::clamp (size - (float) j, 0.0f, 1.0f);

                for (int n = 0; n < len; ++n)
                {
                    if (copy.countdown < 2)
                    {
                        copy.countdown = hold;
                        copy.delayTarget = bipolar (copy.rng);
                        copy.gainTarget = bipolar (copy.rng) * h;
                    }
                    else
                    {
                        --copy.countdown;
                    }
                    copy.delayDrift = copy.delayTarget + (copy.delayDrift - copy.delayTarget) * slowCoef;
                    copy.gainDrift = copy.gainTarget + (copy.gainDrift - copy.gainTarget) * slowCoef;
                    if (copyGain <= 0.0f)
                        continue;

                    const auto delay = (copy.delayDrift + 1.0) * depth + baseDelay + 2.0;
                    const auto read = ring.interpolated ((start + n) & ring.mask, delay);
                    const auto wander = std::exp (copy.gainDrift * (2.5f / 20.0f * 2.3025851f));   // 10^(dB / 20)
                    const auto y = copy.filter.processSample (read) * copyGain * wander * shiftedGain;
                    left[n] += y * gl;
                    right[n] += y * gr;
                }
            }
        }
    }

    if (v > 0.001f)
    {
        float carrierL[controlInterval] {}, carrierR[controlInterval] {}, voice[controlInterval];
        for (size_t k = 0; k < 4; ++k)
        {
            synths[k].render (voice, len);
            const auto p = sp * synthPans[k];
            for (int n = 0; n < len; ++n)
            {
                carrierL[n] += voice[n] * 0.5f * (1.0f - p);
                carrierR[n] += voice[n] * 0.5f * (1.0f + p);
            }
        }
        float outL[controlInterval], outR[controlInterval];
        vocoders[0].process (carrierL, mid + pos, outL, len, 0.0f);
        vocoders[1].process (carrierR, mid + pos, outR, len, 0.0f);
        const auto gain = v * distanceGain * 6.0f;
        for (int n = 0; n < len; ++n)
        {
            left[n] += outL[n] * gain;
            right[n] += outR[n] * gain;
        }
    }
}
} // namespace jv
