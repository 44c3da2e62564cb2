#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleParameters.h"
#include "dsp/RbFormant.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brannoc::dsp
{
/** Changes the apparent size of a voice: pitch and formants shifted independently, in semitones, by
    one Rubber Band shifter per channel, mixed with the dry signal delayed by exactly the shifter's
    latency, which it reports. */
class FaceModule : public BrannocModule
{
public:
    const char* moduleId() const override { return "face"; }
    const char* displayName() const override { return "Face"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        addFloat (out, p + "pitch", "Pitch", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
        addFloat (out, p + "formant", "Formant", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
        addFloat (out, p + "mix", "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
        addFloat (out, p + "output", "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        storeLink (state, idPrefix);
    }

    void prepare (double newSampleRate, int maxBlockSize, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        maxBlock = std::max (1, maxBlockSize);
        for (auto& s : shifters)
            s.prepare (sampleRate, maxBlock, lowestPitch, shifterOptions);
        wet.assign ((size_t) maxBlock, 0.0f);
        latency = shifters[0].latencySamples();
        for (auto& ring : dryRings)
            ring.assign ((size_t) (maxBlock + latency + 8), 0.0f);
        dryWrite = 0;
    }

    /** Clears the dry rings and the shifters too: a non-finite burst must not outlive the reset. */
    void reset() override
    {
        for (auto& ring : dryRings)
            std::fill (ring.begin(), ring.end(), 0.0f);
        std::fill (wet.begin(), wet.end(), 0.0f);
        dryWrite = 0;
        for (auto& s : shifters)
            s.reset();
    }

    int latencySamples() const override { return latency; }

    /** The long window; a channel's input may wait 256 samples for its stretcher hop (the other
        channel's hop runs first); the stretcher stretches time and the shifter resamples, which costs
        less than the stretcher's own pitch shifting. */
    static constexpr RbFormantOptions shifterOptions { false, 256, true };

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto n = buffer.getNumSamples();
        if (! isLinked() || buffer.getNumChannels() < 1 || n < 1 || n > (int) wet.size() || dryRings[0].empty())
            return;

        const double pitchRatio = std::pow (2.0, (double) cachedParameterValue ("pitch") / 12.0);
        const double formantRatio = std::pow (2.0, (double) cachedParameterValue ("formant") / 12.0);
        const float mix = cachedParameterValue ("mix");
        const float gain = module::dbToGain (cachedParameterValue ("output"), -100.0f);

        // Both channels' hops in one block would take twice a hop's time; one of them waits instead.
        hops.refillForBlock (n);
        const auto ringLength = (int) dryRings[0].size();
        int index = dryWrite;
        for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
        {
            auto* x = buffer.getWritePointer (c);
            shifters[(size_t) c].process (x, wet.data(), n, pitchRatio, formantRatio, &hops);
            auto* ring = dryRings[(size_t) c].data();
            // The ring is longer than a block plus the latency, so writing the whole block before
            // reading overwrites nothing a read of this block still needs.
            index = dryWrite;
            for (int j = 0; j < n;)
            {
                const auto run = std::min (n - j, ringLength - index);
                std::copy (x + j, x + j + run, ring + index);
                j += run;
                index = index + run == ringLength ? 0 : index + run;
            }
            auto from = (dryWrite - latency + ringLength) % ringLength;
            for (int j = 0; j < n;)
            {
                const auto run = std::min (n - j, ringLength - from);
                const auto* dry = ring + from;
                const auto* w = wet.data() + j;
                for (int i = 0; i < run; ++i)
                    x[j + i] = (dry[i] * (1.0f - mix) + w[i] * mix) * gain;
                j += run;
                from = from + run == ringLength ? 0 : from + run;
            }
        }
        dryWrite = index;
    }

private:
    static constexpr double lowestPitch = 0.5;   // "pitch" at -12 semitones: the latency holds down to it

    std::array<RbFormant, 2> shifters;
    RbHopBudget hops;
    std::vector<float> wet;
    std::array<std::vector<float>, 2> dryRings;
    int dryWrite = 0;
    int latency = 0;
    int maxBlock = 512;
};
} // namespace brannoc::dsp
