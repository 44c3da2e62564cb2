#pragma once

#include "host/TransportSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace brannoc::dsp
{
/** A shared audio module: declares its own parameters, is bound to a parameter state some host owns,
    and processes stereo blocks in place on the audio thread.

    Host calling order: addParameters (prefix) -> build the state over exactly those parameters ->
    link -> linkModule -> prepare -> per block setTransport, setSidechain, process; reset when the host
    resets; latencySamples whenever it sums latencies. The state must outlive every call into the module. */
class BrannocModule
{
public:
    struct ParameterBinding
    {
        std::string name;                                   // id without the prefix
        std::atomic<float>* raw = nullptr;                  // the state's raw value, in real units
        const juce::NormalisableRange<float>* range = nullptr;
        int modIndex = -1;                                  // position in the sorted table
    };

    BrannocModule() = default;
    virtual ~BrannocModule() = default;
    BrannocModule (const BrannocModule&) = delete;
    BrannocModule& operator= (const BrannocModule&) = delete;

    virtual const char* moduleId() const = 0;
    virtual const char* displayName() const = 0;
    virtual void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& prefix) = 0;
    virtual void prepare (double sampleRate, int maxBlockSize, int numChannels) = 0;
    virtual void reset() = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual int latencySamples() const { return 0; }
    virtual void setTransport (const brannoc::host::TransportSnapshot&) {}
    virtual void setSidechain (const juce::AudioBuffer<float>*) {}
    /** The module's own binding hook, called right after link with the same arguments.
        Implementations normally start with storeLink (state, prefix). */
    virtual void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& prefix) = 0;

    /** Rebuilds the bindings from every parameter of the state's processor whose id starts with prefix. */
    void link (juce::AudioProcessorValueTreeState& state, const juce::String& prefix);

    /** Current real-unit value of a bound parameter by its id without prefix; 0 when unbound.
        The second argument is kept for callers that pass a fallback: it is deliberately not used. */
    float cachedParameterValue (const char* name, float unusedFallback = 0.0f) const noexcept;

    const std::vector<ParameterBinding>& parameterBindings() const noexcept { return bindings; }
    bool isLinked() const noexcept { return linkedState != nullptr; }
    juce::AudioProcessorValueTreeState* linkedParameterState() const noexcept { return linkedState; }
    const juce::String& parameterPrefix() const noexcept { return prefix; }
    double preparedSampleRate() const noexcept { return sampleRate; }

protected:
    void storeLink (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix)
    {
        linkedState = &state;
        prefix = idPrefix;
    }

    std::vector<ParameterBinding> bindings;
    const float* modulation = nullptr;          // normalised offsets by modIndex; never set in this product
    int modulationCount = 0;
    juce::AudioProcessorValueTreeState* linkedState = nullptr;
    juce::String prefix;
    double sampleRate = 44100.0;
};
} // namespace brannoc::dsp
