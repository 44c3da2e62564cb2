/*
 * Runs up to two channels in place through an optional high-pass, an optional low-pass and three
 * peaking bands in series. Beside that path, a band-pass per band listens to the mono average of
 * the unprocessed input, and its followed level decides how much of the band's boost or cut is
 * applied. Coefficients are recomputed once per block from raw values cached by linkModule, while
 * filter memory and envelopes last until reset. prepare has to run first, since it gives the
 * followers their times.
 */
#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleFilters.h"
#include "dsp/ModuleParameters.h"

#include <cmath>

namespace brannoc::dsp
{
/** High-pass, low-pass and three peaking bands whose boost or cut can follow the level of their own
    region ("Dyn"); filters run in double precision. */
class EqModule : public BrannocModule
{
public:
    const char* moduleId() const override { return "eq"; }
    const char* displayName() const override { return "EQ"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        addFloat (out, p + "hpf", "HPF", 20.0f, 500.0f, 1.0f, 0.35f, 20.0f);
        addFloat (out, p + "lpf", "LPF", 2000.0f, 20000.0f, 1.0f, 0.35f, 20000.0f);
        const float defaultHz[numBands] = { 120.0f, 1000.0f, 6000.0f };
        for (int b = 0; b < numBands; ++b)
        {
            // Ids count from 1 while the arrays count from 0, so band 0 owns "f1", "g1", "q1" and
            // "d1". linkModule builds the same strings and must stay in step.
            const juce::String n (b + 1), name ("Band " + n);
            addFloat (out, p + "f" + n, name + " Freq", 30.0f, 18000.0f, 1.0f, 0.35f, defaultHz[b]);
            addFloat (out, p + "g" + n, name + " Gain", -15.0f, 15.0f, 0.1f, 1.0f, 0.0f);
            addFloat (out, p + "q" + n, name + " Q", 0.3f, 8.0f, 0.01f, 0.5f, 0.9f);
            addFloat (out, p + "d" + n, name + " Dyn", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f);
        }
        addFloat (out, p + "output", "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& p) override
    {
        hpfRaw = state.getRawParameterValue (p + "hpf");
        lpfRaw = state.getRawParameterValue (p + "lpf");
        for (int b = 0; b < numBands; ++b)
        {
            const juce::String n (b + 1);
            freqRaw[b] = state.getRawParameterValue (p + "f" + n);
            gainRaw[b] = state.getRawParameterValue (p + "g" + n);
            qRaw[b] = state.getRawParameterValue (p + "q" + n);
            dynRaw[b] = state.getRawParameterValue (p + "d" + n);
        }
        outputRaw = state.getRawParameterValue (p + "output");
    }

    void prepare (double newSampleRate, int, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        for (auto& f : followers)
            f.setTimes (0.005, 0.08, sampleRate);
        reset();
    }

    void reset() override
    {
        for (int b = 0; b < numBands; ++b)
        {
            for (auto& f : bands[b])
                f.clear();
            detectors[b].clear();
            followers[b].envelope = 0.0f;
        }
        for (int c = 0; c < 2; ++c)
        {
            highPass[c].clear();
            lowPass[c].clear();
        }
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int numSamples = buffer.getNumSamples();
        const int n = juce::jmin (buffer.getNumChannels(), 2);
        if (n <= 0 || numSamples <= 0)
            return;

        // A pointer that was not found gives the fallback, so process also works before
        // linkModule; a band then has 0 dB of gain.
        const auto read = [] (const std::atomic<float>* raw, float fallback) { return raw != nullptr ? raw->load() : fallback; };
        // Keeps each design below half the sample rate: at 32 kHz the limit is 14400 Hz, so a band
        // set to 18000 Hz is lowered to that.
        const auto limit = [this] (double hz) { return hz < 10.0 ? 10.0 : juce::jmin (hz, 0.45 * sampleRate); };

        const double hpf = read (hpfRaw, 20.0f), lpf = read (lpfRaw, 20000.0f);
        // The ends of both ranges, 20 Hz and 20000 Hz, count as off, and at these defaults the
        // filters are neither designed nor run.
        const bool hpOn = hpf > 21.0, lpOn = lpf < 19900.0;
        if (hpOn)
            for (auto& f : highPass)
                f.set (module::highPass (limit (hpf), sampleRate));
        if (lpOn)
            for (auto& f : lowPass)
                f.set (module::lowPass (limit (lpf), sampleRate));

        float dyn[numBands];
        for (int b = 0; b < numBands; ++b)
        {
            const double hz = limit (read (freqRaw[b], 1000.0f));
            const auto peak = module::peaking (hz, sampleRate, read (gainRaw[b], 0.0f), read (qRaw[b], 0.9f));
            for (auto& f : bands[b])
                f.set (peak);
            // The detector is centred on the same limited frequency as the band, so a band reacts
            // to the region it changes.
            detectors[b].set (module::bandPassQ2 (hz, sampleRate));
            dyn[b] = read (dynRaw[b], 0.0f);
        }
        const float outputGain = module::dbToGain (read (outputRaw, 0.0f), -100.0f);

        float* data[2] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };

        for (int i = 0; i < numSamples; ++i)
        {
            // Taken before the channel loop overwrites the samples, so the detectors hear the
            // input without the effect of any filter here. One value for both channels gives them
            // the same band strength.
            float d = 0.0f;
            for (int c = 0; c < n; ++c)
                d += data[c][i];
            d /= (float) n;

            // A band acts fully when its region is at -15 dBFS or louder and by 1 - dyn at -45 dBFS or quieter.
            double mix[numBands];
            for (int b = 0; b < numBands; ++b)
            {
                auto& f = followers[b];
                const float e = (float) std::abs (detectors[b].processSample (d));
                f.follow (e);
                // The small offset keeps the logarithm away from zero. Adding 45 puts the lower
                // end of the dynamic range at 0, and dividing by 30 puts the upper end at 1.
                const float level = f.envelope + 1.0e-6f > 0.0f
                                        ? juce::jmax (20.0f * std::log10 (f.envelope + 1.0e-6f), -100.0f) + 45.0f
                                        : -55.0f;
                const float w = level / 30.0f;
                const float t = w < 0.0f ? 1.0f : 1.0f - juce::jmin (w, 1.0f);
                // An envelope at -30 dBFS gives a level of 15, w = 0.5 and t = 0.5, so Dyn 1
                // applies half of the band and Dyn 0.4 applies 0.8 of it. Dyn 0 gives 1 at any
                // level.
                mix[b] = 1.0f - dyn[b] * t;
            }

            for (int c = 0; c < n; ++c)
            {
                double y = data[c][i];
                if (hpOn)
                    y = highPass[c].processSample (y);
                if (lpOn)
                    y = lowPass[c].processSample (y);
                for (int b = 0; b < numBands; ++b)
                    y += (bands[b][c].processSample (y) - y) * mix[b];
                data[c][i] = (float) y * outputGain;
            }
        }
    }

private:
    static constexpr int numBands = 3;

    std::atomic<float>* hpfRaw = nullptr;
    std::atomic<float>* lpfRaw = nullptr;
    std::atomic<float>* freqRaw[numBands] {};
    std::atomic<float>* gainRaw[numBands] {};
    std::atomic<float>* qRaw[numBands] {};
    std::atomic<float>* dynRaw[numBands] {};
    std::atomic<float>* outputRaw = nullptr;
    module::DirectFormBiquad<double> bands[numBands][2];
    // One detector per band instead of one per channel, because it is fed the mono average.
    module::DirectFormBiquad<double> detectors[numBands];
    module::EnvelopeFollower followers[numBands];
    module::DirectFormBiquad<double> highPass[2], lowPass[2];
};
} // namespace brannoc::dsp
