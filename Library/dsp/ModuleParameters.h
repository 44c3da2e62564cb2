#pragma once

#include "parameters/Bool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

// Parameter makers and unit conversions shared by the modules.
namespace brannoc::dsp::module
{
using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

inline void addFloat (ParameterList& out, const juce::String& id, const juce::String& name, float lo, float hi, float step,
                      float skew, float def, const char* label = "")
{
    out.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (lo, hi, step, skew), def,
                                                                 juce::AudioParameterFloatAttributes().withLabel (label)));
}

inline void addSwitch (ParameterList& out, const juce::String& id, const juce::String& name, bool defaultOn = false)
{
    out.push_back (std::make_unique<brannoc::parameters::Bool> (juce::ParameterID { id, 1 }, name, defaultOn));
}

inline void addChoice (ParameterList& out, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                       int defaultIndex)
{
    out.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
}

/** 10^(dB/20), or 0 at and below the floor. */
inline float dbToGain (float db, float floorDb) noexcept
{
    return db > floorDb ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

/** One-pole coefficient for a time constant in seconds; 0 for a time of 0 or less. */
inline float onePole (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? std::exp (-1.0f / (float) (seconds * sampleRate)) : 0.0f;
}

/** One-pole envelope follower with separate attack and release coefficients. */
struct EnvelopeFollower
{
    float envelope = 0.0f, attack = 0.0f, release = 0.0f;

    void setTimes (double attackSeconds, double releaseSeconds, double sampleRate) noexcept
    {
        attack = onePole (attackSeconds, sampleRate);
        release = onePole (releaseSeconds, sampleRate);
    }

    float follow (float level) noexcept
    {
        envelope = level + (envelope - level) * (level > envelope ? attack : release);
        return envelope;
    }
};

/** Tempo for the modules that follow one: a usable host tempo, else a usable bus tempo, else 120. */
inline double chooseTempo (bool hostValid, double hostBpm, bool busValid, double busBpm) noexcept
{
    if (hostValid && hostBpm > 1.0)
        return hostBpm;
    if (busValid && busBpm > 1.0)
        return busBpm;
    return 120.0;
}
} // namespace brannoc::dsp::module
