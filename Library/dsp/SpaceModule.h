#pragma once

#include "dsp/BrannocModule.h"
#include "xplugin/TempoReader.h"

#include <vector>

namespace brannoc::dsp
{
/** Tempo-synced stereo feedback delay whose repeats darken through a one-pole low-pass, followed by
    JUCE's reverb mixed against the delayed signal. Follows the host tempo, else the session-bus tempo,
    else 120 BPM. */
class SpaceModule : public BrannocModule
{
public:
    ~SpaceModule() override;

    const char* moduleId() const override { return "space"; }
    const char* displayName() const override { return "Space"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& prefix) override;
    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override { storeLink (state, idPrefix); }

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setTransport (const brannoc::host::TransportSnapshot& t) override { transport = t; }

    /** Beats (quarter notes) of a "Delay Time" choice; 0 for "Off" and any index outside the list. */
    static double divisionBeats (int index) noexcept;
    /** Delay in samples the current settings ask for, before clamping to the ring. */
    double delaySamples (double bpm, int divisionIndex) const noexcept;
    int ringLength() const noexcept { return ringSize; }

private:
    void processPiece (juce::AudioBuffer<float>& buffer) noexcept;

    juce::Reverb reverb;
    juce::AudioBuffer<float> work;
    brannoc::xplugin::TempoReader tempo;
    brannoc::host::TransportSnapshot transport { 120.0, -1.0, false, false, false };
    std::vector<float> ring[2];
    int ringSize = 0;
    int writePos = 0;
    float filterState[2] {};
};
} // namespace brannoc::dsp
