#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace jv::assistant
{
/** The measurements of one recording: the user's voice or a reference track. The defaults are also what a
    reader assumes for a missing key and what an empty analysis gives; -1 in pitchSpreadCents and key means
    not measured, 0 in the three pitches means no pitch. */
struct AudioFeatures
{
    float seconds = 0.0f;            // length of the analysed mono recording
    float activeSeconds = 0.0f;      // what the level gate counts as voice
    float lufs = -100.0f;            // loudness of that part, dB
    float crestDb = 0.0f;            // source peak over the RMS of that part
    float dynamicRangeDb = 0.0f;     // loud passages against quiet ones
    float lowRatio = 0.0f;           // shares of the 60 Hz..16 kHz energy: below 250 Hz,
    float mudRatio = 0.0f;           //   250..500 Hz,
    float presenceRatio = 0.0f;      //   2..5 kHz,
    float airRatio = 0.0f;           //   8..16 kHz,
    float sibilanceRatio = 0.0f;     //   5..10 kHz
    float width = 0.0f;              // side RMS over mid RMS of the source, 0 for mono
    float reverb = 0.0f;             // 0 dry .. 1 fully reverberant
    float pitchSpreadCents = -1.0f;  // scatter of the sung notes around their own tuning centre
    float voicedFraction = 0.0f;     // share of the analysis steps with a pitch
    float medianHz = 0.0f;
    float lowHz = 0.0f;              // 8th percentile of the pitches
    float highHz = 0.0f;             // 92nd percentile
    std::array<float, 12> chroma {}; // sung pitch per pitch class, C first; only relative sizes matter
    int key = -1;                    // tonic pitch class, -1 none
    int scale = 0;                   // as the "scale" parameter: 1 major, 2 minor
    float keyConfidence = 0.0f;

    /** A JSON object of the 21 fields (keyConfidence before key and scale, chroma last); non-finite
        scalars are written as 0. */
    juce::var toVar() const;
    /** Reads what toVar writes: a missing or non-finite value gives the field's default, key and scale are
        clamped, a chroma array fills at most 12 entries. Anything that is not an object gives the defaults. */
    static AudioFeatures fromVar (const juce::var& v);
};

/** The voice range a median pitch falls in: "bass" below 120 Hz up to "soprano"; "unknown range" for 0. */
juce::String voiceRangeName (float medianHz);

/** Sharp note name of a pitch class and the name of a scale index; empty outside their tables. */
juce::String noteName (int pitchClass);
juce::String scaleName (int scale);
} // namespace jv::assistant
