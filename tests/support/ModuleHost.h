#pragma once

#include "dsp/BrannocModule.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/StateHost.h"

#include <memory>
#include <vector>

namespace jv::testing
{
using Channels = std::vector<std::vector<float>>;

/** Hosts one module the way the rack does: a private state over its own parameters, linked with an
    empty prefix, prepared for two channels, fed in chunks of at most 32 samples. */
template <typename Module>
struct ModuleHost
{
    explicit ModuleHost (double rate = 48000.0) : sampleRate (rate)
    {
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
        module.addParameters (params, {});
        state = std::make_unique<juce::AudioProcessorValueTreeState> (
            host, nullptr, "UNIT",
            juce::AudioProcessorValueTreeState::ParameterLayout (std::make_move_iterator (params.begin()),
                                                                 std::make_move_iterator (params.end())));
        module.link (*state, {});
        module.linkModule (*state, {});
        module.prepare (rate, 32, 2);
    }

    /** Sets a parameter in its real units, as the rack writes it. */
    ModuleHost& set (const char* id, float value)
    {
        auto* raw = state->getRawParameterValue (id);
        EXPECT_NE (raw, nullptr) << id;
        if (raw != nullptr)
            raw->store (value);
        return *this;
    }

    /** Processes the channels in place, under the realtime guard. A playing transport moves on with the audio. */
    void process (Channels& channels, brannoc::host::TransportSnapshot transport = {})
    {
        std::vector<float*> ptrs;
        for (auto& c : channels)
            ptrs.push_back (c.data());
        const auto total = channels.empty() ? 0 : (int) channels[0].size();
        juce::MidiBuffer midi;

        EXPECT_REALTIME_SAFE (
            for (int start = 0; start < total; start += 32)
            {
                juce::AudioBuffer<float> chunk (ptrs.data(), (int) ptrs.size(), start, juce::jmin (32, total - start));
                module.setTransport (transport);
                module.setSidechain (nullptr);
                module.process (chunk, midi);
                if (transport.isPlaying)
                    transport.ppqPosition += chunk.getNumSamples() / sampleRate * transport.bpm / 60.0;
            });
    }

    /** The same signal on both channels, processed; returns the left channel. */
    std::vector<float> run (const std::vector<float>& x, const brannoc::host::TransportSnapshot& transport = {})
    {
        Channels c { x, x };
        process (c, transport);
        return c[0];
    }

    double sampleRate;
    StateHost host;
    Module module;
    std::unique_ptr<juce::AudioProcessorValueTreeState> state;
};

/** A signal of constant magnitude: `amplitude` with alternating sign, so any peak or RMS detector reads it exactly. */
inline std::vector<float> nyquistTone (double amplitude, size_t samples)
{
    std::vector<float> out (samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] = (float) ((i & 1) == 0 ? amplitude : -amplitude);
    return out;
}

inline std::vector<float> concat (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

/** RMS gain in dB of y over x across samples [from, to). */
inline double gainDbBetween (const std::vector<float>& x, const std::vector<float>& y, size_t from, size_t to)
{
    double sx = 0.0, sy = 0.0;
    for (size_t i = from; i < to && i < x.size() && i < y.size(); ++i)
    {
        sx += (double) x[i] * x[i];
        sy += (double) y[i] * y[i];
    }
    return 10.0 * std::log10 (std::max (sy, 1.0e-30) / std::max (sx, 1.0e-30));
}
} // namespace jv::testing
