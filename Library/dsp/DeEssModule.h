/*
 * Measures the high-passed level of up to two channels, follows the louder one and turns the part
 * above the threshold into a reduction for both. In Split mode the reduction sets how far each
 * channel moves towards its shelved copy, in Wideband mode it becomes a plain gain. Filter
 * coefficients are worked out once per block from Frequency and Range, while filter memory and
 * envelope run on across blocks until reset. process returns early until storeLink has run, and
 * prepare must come first to set the follower's times.
 */
#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleFilters.h"
#include "dsp/ModuleParameters.h"

#include <cmath>

namespace brannoc::dsp
{
/** De-esser: while the high-passed level exceeds the threshold it is reduced by the overshoot, up to
    "Range" dB, either above the frequency only (Split, a blend towards a shelf cut) or as a whole (Wideband). */
class DeEssModule : public BrannocModule
{
public:
    const char* moduleId() const override { return "deess"; }
    const char* displayName() const override { return "De-Ess"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        addFloat (out, p + "freq", "Frequency", 2500.0f, 11000.0f, 1.0f, 0.5f, 6500.0f);
        addFloat (out, p + "threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -28.0f);
        addFloat (out, p + "range", "Range", 0.0f, 24.0f, 0.1f, 1.0f, 8.0f);
        addChoice (out, p + "mode", "Mode", { "Split", "Wideband" }, 0);
        addSwitch (out, p + "listen", "Listen");
        addFloat (out, p + "output", "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        storeLink (state, idPrefix);
    }

    void prepare (double newSampleRate, int, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        follower.setTimes (0.0008, 0.045, sampleRate);
        reset();
    }

    void reset() override
    {
        for (int c = 0; c < 2; ++c)
        {
            detector[c].clear();
            shelf[c].clear();
        }
        follower.envelope = 0.0f;
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int numSamples = buffer.getNumSamples();
        const int n = juce::jmin (buffer.getNumChannels(), 2);
        if (! isLinked() || n <= 0 || numSamples <= 0)
            return;

        const double freq = cachedParameterValue ("freq");
        const float thresholdDb = cachedParameterValue ("threshold");
        const float range = cachedParameterValue ("range");
        const bool wideband = cachedParameterValue ("mode") > 0.5f;
        const bool listen = cachedParameterValue ("listen") > 0.5f;
        const float outputGain = module::dbToGain (cachedParameterValue ("output"), -100.0f);
        const float threshold = module::dbToGain (thresholdDb, -100.0f);

        // Keeps the corner below half the sample rate: at 22050 Hz the upper limit is 9922.5 Hz,
        // so a setting of 11000 Hz is lowered to that.
        const double f = freq < 100.0 ? 100.0 : juce::jmin (freq, 0.45 * sampleRate);
        const auto hp = module::highPass (f, sampleRate);
        const auto cut = module::highShelf (f, sampleRate, -range);
        for (int c = 0; c < 2; ++c)
        {
            detector[c].set (hp);
            shelf[c].set (cut);
        }

        float* data[2] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };

        for (int i = 0; i < numSamples; ++i)
        {
            float h[2] = {};
            float level = 0.0f;
            for (int c = 0; c < n; ++c)
            {
                h[c] = detector[c].processSample (data[c][i]);
                // The louder channel drives both, so the stereo image stays put while the
                // reduction works.
                level = juce::jmax (level, std::abs (h[c]));
            }
            const float envelope = follower.follow (level);

            float blend = 0.0f, wideGain = 1.0f;
            // The checks on threshold and range protect the two divisions below.
            if (threshold > 0.0f && envelope > threshold && range > 0.0f)
            {
                // With a threshold of -28 dB, an envelope at -22 dB is 6 dB over. At Range 8 that
                // gives a blend of 0.75 in Split mode or a gain of -6 dB in Wideband mode; from 8
                // dB over, the reduction stays at 8.
                const float over = juce::jmax (20.0f * std::log10 (envelope / threshold), -100.0f);
                const float reduction = juce::jmin (over, range);
                blend = reduction / range;
                wideGain = module::dbToGain (-reduction, -100.0f);
            }

            for (int c = 0; c < n; ++c)
            {
                const float x = data[c][i];
                // The shelf runs in Wideband and Listen too, so its memory matches the signal when
                // the mode is switched back to Split.
                const float s = shelf[c].processSample (x);
                // Listen takes precedence over the mode and plays the high-passed signal; the
                // output gain still applies.
                const float y = listen ? h[c] : wideband ? x * wideGain : x + (s - x) * blend;
                data[c][i] = y * outputGain;
            }
        }
    }

private:
    module::DirectFormBiquad<float> detector[2], shelf[2];
    module::EnvelopeFollower follower;
};
} // namespace brannoc::dsp
