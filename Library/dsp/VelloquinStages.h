#pragma once

#include "dsp/Biquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace brannoc::dsp
{
/** The choir's effect stages after the voices are summed: destroy (vowel filters, ring modulator, drive,
    crusher), trails (a fixed and a scanning tap), ducking of the reverb return by the lead, and the
    mid/side width stage with optional mono low end. Works on two-channel buses the module owns. */
class VelloquinStages
{
public:
    /** In double precision, designed before every block that runs it. */
    struct Biquad : TransposedBiquad<double>
    {
        void setBandPass (double hz, double q, double sampleRate) noexcept;
        void setHighPass (double hz, double q, double sampleRate) noexcept;
    };

    /** What the destroy chain's settings come to for one block. */
    struct DestroySettings
    {
        double f1Hz = 0.0, f2Hz = 0.0;   // first and second formant of the vowel position
        float vowelMix = 0.0f;
        float driveGain = 1.0f;          // 1 + 24 x drive
        int bits = 16;
        float levels = 65536.0f;         // 2^bits
        int hold = 0;                    // further samples each quantised value is held for
    };

    /** Effective values the stages use, from the character macro and the parameters it leaves alone. */
    struct Settings
    {
        bool destroyOn = false;
        float destroyMix = 0.0f, drive = 0.0f, crush = 0.0f, ring = 0.0f, vowelAmount = 0.0f;
        bool trailsOn = false;
        float trailsMix = 0.0f, trailBlend = 0.0f, trailSizeMs = 120.0f;
        float reverbSize = 0.6f, reverbDamp = 0.5f;
        float duckAmount = 0.0f, duckAttackMs = 8.0f, duckReleaseMs = 180.0f;
        float width = 1.0f, lowMonoHz = 120.0f;
        bool lowMono = false, monoAudition = false;
    };

    static constexpr std::array<double, 5> kVowelF1 { 730.0, 530.0, 270.0, 570.0, 300.0 };
    static constexpr std::array<double, 5> kVowelF2 { 1090.0, 1840.0, 2290.0, 840.0, 870.0 };

    static DestroySettings destroySettings (float vowelAmount, float drive, float crush) noexcept;
    /** Fixed trail tap in samples for a trail size, within a ring of ringLength samples. */
    static int trailTapSamples (float sizeMs, double sampleRate, int ringLength) noexcept;

    void prepare (double sampleRate);
    void reset() noexcept;

    void destroy (juce::AudioBuffer<float>& ensemble, juce::AudioBuffer<float>& scratch, int n, const Settings& s) noexcept;
    void trails (juce::AudioBuffer<float>& ensemble, int n, const Settings& s) noexcept;
    /** The reverb bus already holds the reverberated ensemble; scales it by the lead's envelope.
        Returns the gain of the block's last sample. */
    float duck (juce::AudioBuffer<float>& reverbBus, const float* mono, int n, const Settings& s) noexcept;
    /** Designs both low-mono filters for the block; their states carry over. */
    void setUpWidth (const Settings& s) noexcept;
    void width (juce::AudioBuffer<float>& bus, int n, int filterSet, const Settings& s) noexcept;

    int trailRingLength() const noexcept { return trailLength; }

private:
    double sampleRate = 44100.0;
    float envelope = 0.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f;
    Biquad lowMonoFilter[2];
    Biquad formant1[2], formant2[2];
    double ringPhase[2] {};
    float crushHeld[2] {};
    int crushCounter[2] {};
    std::vector<float> trailRing[2];
    int trailLength = 0;
    int trailWrite = 0;
    double scanDistance = 0.0;
};
} // namespace brannoc::dsp
