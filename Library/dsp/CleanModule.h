/*
 * Splits each sample into three bands, scales each band by its own smoothed gain and sums them
 * back in place. Per band, a follower gives the envelope, the envelope moves the learned floor,
 * and floor times Sensitivity is the threshold that decides the gain. Both channels share these
 * gains, so the stereo image does not shift. linkModule caches pointers to the raw values and
 * process reads them once per block; prepare has to come before process because it sets up the
 * crossovers.
 */
#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace brannoc::dsp
{
/** Three-band downward expander that learns each band's noise floor and turns a band down in proportion
    to how far it lies below a threshold set above that floor. */
class CleanModule : public BrannocModule
{
public:
    const char* moduleId() const override { return "clean"; }
    const char* displayName() const override { return "Clean"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& idPrefix) override
    {
        module::addFloat (out, idPrefix + "amount", "Amount", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f);
        module::addFloat (out, idPrefix + "sensitivity", "Sensitivity", 1.5f, 12.0f, 0.1f, 1.0f, 4.0f);
        module::addFloat (out, idPrefix + "output", "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        // The ids must match those in addParameters; an unknown id yields null, and process then
        // uses its fallback value.
        amountRaw = state.getRawParameterValue (idPrefix + "amount");
        sensitivityRaw = state.getRawParameterValue (idPrefix + "sensitivity");
        outputRaw = state.getRawParameterValue (idPrefix + "output");
    }

    void prepare (double newSampleRate, int maxBlockSize, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        // Two channels whatever the host announces, because process handles at most two.
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (maxBlockSize, 1), 2 };
        lowSplit.prepare (spec);
        highSplit.prepare (spec);
        lowSplit.setCutoffFrequency (450.0f);
        highSplit.setCutoffFrequency (3000.0f);

        for (auto& f : followers)
            f.setTimes (0.01, 0.15, sampleRate);
        reset();
    }

    void reset() override
    {
        lowSplit.reset();
        highSplit.reset();
        for (int b = 0; b < numBands; ++b)
        {
            followers[b].envelope = 0.0f;
            floors[b] = 1.0f;
            gains[b] = 1.0f;
        }
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int numSamples = buffer.getNumSamples();
        const int n = juce::jmin (buffer.getNumChannels(), 2);
        if (n <= 0 || numSamples <= 0)
            return;

        const float amount = amountRaw != nullptr ? amountRaw->load() : 0.5f;
        const float sensitivity = sensitivityRaw != nullptr ? sensitivityRaw->load() : 4.0f;
        float outputGain = 1.0f;
        if (outputRaw != nullptr)
        {
            const float db = outputRaw->load();
            outputGain = module::dbToGain (db, -100.0f);
        }

        float* data[2] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };

        for (int i = 0; i < numSamples; ++i)
        {
            float band[numBands][2] = {};
            // The first split takes off what lies below 450 Hz, the second divides the rest at 3
            // kHz. With a mono buffer the second column of band stays zero and cannot raise the
            // level measured below.
            for (int c = 0; c < n; ++c)
            {
                float upper = 0.0f;
                lowSplit.processSample (c, data[c][i], band[0][c], upper);
                highSplit.processSample (c, upper, band[1][c], band[2][c]);
            }

            for (int b = 0; b < numBands; ++b)
            {
                auto& f = followers[b];
                const float level = juce::jmax (std::abs (band[b][0]), std::abs (band[b][1]));
                f.follow (level);

                // Falls with the envelope in about 35 ms but creeps up only slowly, so it settles on the quiet moments.
                if (f.envelope < floors[b])
                    floors[b] += (f.envelope - floors[b]) * 0.0006f;
                else
                    floors[b] *= 1.00001f;

                // The lower bound keeps the threshold above zero, so the division below is defined
                // even after the floor has sunk towards digital silence.
                const float threshold = juce::jmax (floors[b], 1.0e-6f) * sensitivity;
                // With a floor of 0.001 and Sensitivity 4 the threshold is 0.004; an envelope of
                // 0.001 is a quarter of it, so Amount 0.5 gives 0.125 + 0.5 = 0.625, about -4 dB.
                // Amount 0 always gives 1.
                const float target = f.envelope < threshold ? (f.envelope / threshold) * amount + (1.0f - amount) : 1.0f;
                // Moves 2% of the way per sample, a time constant of about 50 samples, so that
                // gain changes do not click.
                gains[b] += (target - gains[b]) * 0.02f;
            }

            for (int c = 0; c < n; ++c)
                data[c][i] = (band[0][c] * gains[0] + band[1][c] * gains[1] + band[2][c] * gains[2]) * outputGain;
        }
    }

private:
    static constexpr int numBands = 3;

    std::atomic<float>* amountRaw = nullptr;
    std::atomic<float>* sensitivityRaw = nullptr;
    std::atomic<float>* outputRaw = nullptr;
    juce::dsp::LinkwitzRileyFilter<float> lowSplit, highSplit;
    module::EnvelopeFollower followers[numBands];
    float floors[numBands] { 1.0f, 1.0f, 1.0f };
    float gains[numBands] { 1.0f, 1.0f, 1.0f };
};
} // namespace brannoc::dsp
