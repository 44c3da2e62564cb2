/*
 * Distorts audio through a chosen curve and blends it with a time-aligned copy of the input.
 * process cuts the buffer into pieces no longer than prepare allowed for and hands each to
 * processBlock, which keeps a dry copy, tilts the tone, shapes the signal, removes DC, mixes,
 * applies the output gain and rounds off peaks. Filter states, the oversampler and the dry ring
 * continue from piece to piece. prepare must run before any audio, since it sizes the buffers and
 * sets the latency that both the bypassed and the active path rely on.
 */
#pragma once

#include "dsp/Biquad.h"
#include "dsp/BrannocModule.h"
#include "dsp/HeatOversampler.h"
#include "dsp/ModuleParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace brannoc::dsp
{
/** Saturator with four curve models, drive, bias, a tilt tone before the curve, 4x oversampling around
    it, a DC blocker after it, a dry/wet mix with the dry path delayed by the oversampler, and a soft clip. */
class HeatModule : public BrannocModule
{
public:
    const char* moduleId() const override { return "heat"; }
    const char* displayName() const override { return "Heat"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        // The order of the names sets the model number that curve and the shaping loops switch on.
        addChoice (out, p + "model", "Model", { "Tube", "Tape", "Transformer", "Transistor" }, 0);
        addFloat (out, p + "drive", "Drive", 0.0f, 36.0f, 0.1f, 1.0f, 0.0f);
        addFloat (out, p + "output", "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f);
        addFloat (out, p + "tone", "Tone", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f);
        addFloat (out, p + "mix", "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
        addFloat (out, p + "bias", "Bias", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f);
        addSwitch (out, p + "bypass", "Bypass");
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        storeLink (state, idPrefix);
    }

    void prepare (double newSampleRate, int maxBlockSize, int numChannels) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        // The DC blocker's feedback, just under 1 (about 0.99935 at 48 kHz). Tying it to the
        // sample rate keeps the corner frequency the same at every rate.
        dcCoefficient = (float) std::exp (-31.415928 / sampleRate);
        channels = numChannels < 2 ? 1 : 2;
        // At least 1, because process advances by this amount and a zero step would never end.
        maxBlock = std::max (1, maxBlockSize);

        oversampler.prepare (channels, maxBlock);
        dry.setSize (channels, maxBlock);
        // The ring is read before it is written, so its length is exactly the delay in samples. It
        // needs at least one slot, so the latency is never below 1.
        latency = std::max (1, (int) std::lround (oversampler.getLatencyInSamples()));
        dryDelay.setSize (channels, latency);
        // NaN differs from every number, so the next block must redesign the shelves for the new
        // sample rate.
        designedToneDb = std::numeric_limits<double>::quiet_NaN();
        reset();
    }

    void reset() override
    {
        for (auto& pair : shelves)
            for (auto& s : pair)
                s.clear();
        for (auto& d : dc)
            d = {};
        oversampler.reset();
        dry.clear();
        dryDelay.clear();
        writeIndex = 0;
    }

    int latencySamples() const override { return latency; }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (! isLinked() || buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
            return;
        juce::dsp::AudioBlock<float> block (buffer);
        // With a maximum of 512, a buffer of 1200 samples runs as 512, 512 and 176, so the dry
        // buffer is never overrun.
        for (size_t start = 0; start < block.getNumSamples(); start += (size_t) maxBlock)
        {
            auto part = block.getSubBlock (start, std::min ((size_t) maxBlock, block.getNumSamples() - start));
            processBlock (part);
        }
    }

private:
    using Biquad = TransposedBiquad<float>;

    struct DcBlocker
    {
        float x1 = 0.0f, y1 = 0.0f;
    };

    /** Cookbook shelf with alpha = sin w / 1.414; `high` picks the high shelf. */
    static void designShelf (Biquad& f, bool high, double hz, double rate, double gainDb) noexcept
    {
        const double w = 2.0 * 3.14159265358979323846 * hz / rate, cs = std::cos (w);
        const double A = std::pow (10.0, gainDb / 40.0), alpha = std::sin (w) / 1.414;
        const double s = 2.0 * std::sqrt (A) * alpha, sign = high ? -1.0 : 1.0;
        const double a0 = (A + 1.0) + sign * (A - 1.0) * cs + s;
        f.b0 = (float) (A * ((A + 1.0) - sign * (A - 1.0) * cs + s) / a0);
        f.b1 = (float) (sign * 2.0 * A * ((A - 1.0) - sign * (A + 1.0) * cs) / a0);
        f.b2 = (float) (A * ((A + 1.0) - sign * (A - 1.0) * cs - s) / a0);
        f.a1 = (float) (-sign * 2.0 * ((A - 1.0) + sign * (A + 1.0) * cs) / a0);
        f.a2 = (float) (((A + 1.0) + sign * (A - 1.0) * cs - s) / a0);
    }

    // Not every model levels off at full scale. Case 1 approaches 1, as 0.6366 is 2/pi. Case 2
    // peaks near 0.70 at u = 1.05 and holds 0.4875 from 1.5 on. Case 3 peaks at 0.5 for u = 2 and
    // then falls slowly. A louder input can therefore come out quieter.
    static float curve (int model, float u) noexcept
    {
        switch (model)
        {
            case 1: return 0.63661975f * std::atan (1.5f * u);
            case 2:
            {
                const float v = std::clamp (u, -1.5f, 1.5f);
                return std::clamp (v + 0.9f * (v * v * v / -3.0f), -1.0f, 1.0f);
            }
            case 3: return u / (0.25f * u * u + std::abs (u) + 1.0f);
            default: return tanhCurve (u);
        }
    }

    /** tanh within 4e-7 (a rational fit, exact sign, flat at +-1 past 7.9): a quarter of the library
        call's cost, and the shaping loop vectorises with it. */
    static float tanhCurve (float u) noexcept
    {
        const float x = std::clamp (u, -7.90531110763549805f, 7.90531110763549805f);
        // Both polynomials run in x squared, and the single factor x at the end carries the sign.
        // All terms of q are positive, so the division cannot hit zero.
        const float x2 = x * x;
        float p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
        p = x2 * p + -8.60467152213735e-11f;
        p = x2 * p + 5.12229709037114e-08f;
        p = x2 * p + 1.48572235717979e-05f;
        p = x2 * p + 6.37261928875436e-04f;
        p = x2 * p + 4.89352455891786e-03f;
        float q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
        q = x2 * q + 2.26843463243900e-03f;
        q = x2 * q + 4.89352518554385e-03f;
        return std::abs (u) < 0.0004f ? u : x * p / q;
    }

    void processBlock (juce::dsp::AudioBlock<float>& block) noexcept
    {
        if (cachedParameterValue ("bypass") > 0.5f)
        {
            // Bypassed, the audio still leaves at the reported latency, so the rack's compensation holds.
            const auto kept = std::min ((int) block.getNumChannels(), 2);
            for (size_t i = 0; i < block.getNumSamples(); ++i)
            {
                // The old samples leave before the new ones take their slots. This is the same
                // ring and index as in the active path, so the dry history is already filled when
                // bypass is switched off.
                const float delayed[2] = { dryDelay.getSample (0, writeIndex), dryDelay.getSample (channels - 1, writeIndex) };
                // A one-channel block in a module prepared for two fills both rings from channel
                // 0.
                for (int c = 0; c < channels; ++c)
                    dryDelay.setSample (c, writeIndex, block.getSample (std::min (c, kept - 1), (int) i));
                for (int c = 0; c < kept; ++c)
                    block.setSample (c, (int) i, delayed[c]);
                writeIndex = writeIndex + 1 < latency ? writeIndex + 1 : 0;
            }
            return;
        }

        const int model = std::clamp ((int) std::round (cachedParameterValue ("model")), 0, 3);
        const float driveGain = module::dbToGain (cachedParameterValue ("drive"), -120.0f);
        const float outputGain = module::dbToGain (cachedParameterValue ("output"), -120.0f);
        // Full tone is 9 dB: at +1 the low shelf drops 9 dB and the high shelf gains 9 dB.
        const double toneDb = std::clamp (cachedParameterValue ("tone"), -1.0f, 1.0f) * 9.0;
        const float mix = std::clamp (cachedParameterValue ("mix"), 0.0f, 1.0f);
        // Shifts the working point on the curve, so the two half waves are shaped differently,
        // which adds even harmonics.
        const float bias = 0.6f * std::clamp (cachedParameterValue ("bias"), -1.0f, 1.0f);
        // Takes back part of the loudness that drive adds. A drive gain of 1 gives 1, a gain of 4
        // gives 1/1.05 = 0.95 and a gain of 64 gives 1/1.35 = 0.74; 0.7 is the floor.
        const float compensation = std::max (0.7f, 1.0f / (1.0f + 0.05f * (std::sqrt (driveGain) - 1.0f)));

        // The tone only moves with its parameter; most blocks keep the last design.
        if (toneDb != designedToneDb)
        {
            designedToneDb = toneDb;
            for (auto& pair : shelves)
            {
                // The cap keeps the corner below half the sample rate, where the shelf formulas
                // still hold.
                designShelf (pair[0], false, std::min (250.0, 0.49 * sampleRate), sampleRate, -toneDb);
                designShelf (pair[1], true, std::min (3500.0, 0.49 * sampleRate), sampleRate, toneDb);
            }
        }

        const auto n = block.getNumSamples();
        const auto numChannels = (int) block.getNumChannels();
        const auto shaped = std::min (numChannels, 2);
        for (size_t i = 0; i < n; ++i)
        {
            // The copy is taken before the shelves overwrite the block, so the dry signal carries
            // no tone change.
            dry.setSample (0, (int) i, block.getSample (0, (int) i));
            if (channels == 2)
                dry.setSample (1, (int) i, block.getSample (std::min (1, numChannels - 1), (int) i));
            for (int c = 0; c < shaped; ++c)
            {
                auto x = block.getSample (c, (int) i);
                x = shelves[(size_t) c][1].processSample (shelves[(size_t) c][0].processSample (x));
                block.setSample (c, (int) i, x);
            }
        }

        // The curve's output for silence. Taking it off makes a zero input give zero again despite
        // the bias; only the DC that the signal itself produces is left for the blocker.
        const float offset = curve (model, bias);
        const auto shapeWith = [&] (auto f, float* x, size_t count) {
            for (size_t k = 0; k < count; ++k)
                x[k] = (f (driveGain * x[k] + bias) - offset) * compensation;
        };
        // One loop per model, so the curve is not chosen per sample.
        const auto shape = [&] (float* x, size_t count) {
            switch (model)
            {
                case 1: return shapeWith ([] (float u) { return curve (1, u); }, x, count);
                case 2: return shapeWith ([] (float u) { return curve (2, u); }, x, count);
                case 3: return shapeWith ([] (float u) { return curve (3, u); }, x, count);
                default: return shapeWith ([] (float u) { return tanhCurve (u); }, x, count);
            }
        };
        // The oversampler was prepared for `channels` channels, so a block with another count is
        // shaped at the base rate.
        if (numChannels == channels && oversampler.isPrepared())
        {
            // Input and output point to the same samples, so the result replaces the block in
            // place. With one channel both entries point to channel 0.
            const float* in[2] = { block.getChannelPointer (0), block.getChannelPointer ((size_t) channels - 1) };
            float* out[2] = { block.getChannelPointer (0), block.getChannelPointer ((size_t) channels - 1) };
            oversampler.processUp (in, (int) n);
            // The upsampled data is changed in place between the two calls, and its length is the
            // block length times the factor.
            for (int c = 0; c < channels; ++c)
                shape (oversampler.upsampled (c), n * HeatOversampler::factor);
            oversampler.processDown (out, (int) n);
        }
        else
        {
            for (int c = 0; c < shaped; ++c)
                shape (block.getChannelPointer ((size_t) c), n);
        }

        constexpr float knee = 0.9f, room = 1.0f - 0.9f, belowOne = 0.99999994f;
        for (size_t i = 0; i < n; ++i)
        {
            // Both delayed samples are read before either is stored, so a channel sharing the ring of a
            // module prepared for one channel still hears the delayed dry signal.
            const float delayed[2] = { dryDelay.getSample (0, writeIndex), dryDelay.getSample (channels - 1, writeIndex) };
            for (int c = 0; c < channels; ++c)
                dryDelay.setSample (c, writeIndex, dry.getSample (c, (int) i));

            for (int c = 0; c < shaped; ++c)
            {
                auto& d = dc[(size_t) c];
                const auto x = block.getSample (c, (int) i);
                // Passes changes and lets a constant level die away, since x - x1 is zero for it
                // and the feedback is below 1.
                const auto wet = x - d.x1 + dcCoefficient * d.y1;
                d.x1 = x;
                d.y1 = wet;

                // The output gain covers dry and wet alike, so even a fully dry mix can reach the
                // knee below.
                auto out = (delayed[c] * (1.0f - mix) + wet * mix) * outputGain;
                // tanh reaches 1 in float for loud input, which would put the knee at exactly full scale.
                if (std::abs (out) > knee)
                    out = std::copysign (std::min (knee + room * std::tanh ((std::abs (out) - knee) / room), belowOne), out);
                block.setSample (c, (int) i, out);
            }
            // Moves once per sample after both channels are done, because they share the index.
            writeIndex = writeIndex + 1 < latency ? writeIndex + 1 : 0;
        }
    }

    // First index is the channel; the second is 0 for the low shelf and 1 for the high one.
    std::array<std::array<Biquad, 2>, 2> shelves {};
    std::array<DcBlocker, 2> dc {};
    float dcCoefficient = 0.0f;
    // The count fixed by prepare, 1 or 2, which may differ from that of the block being processed.
    int channels = 1;
    int maxBlock = 1;
    HeatOversampler oversampler;
    juce::AudioBuffer<float> dry;
    juce::AudioBuffer<float> dryDelay;
    int writeIndex = 0;
    int latency = 1;
    double designedToneDb = std::numeric_limits<double>::quiet_NaN();
};
} // namespace brannoc::dsp
