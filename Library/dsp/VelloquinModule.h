#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/PitchDetector.h"
#include "dsp/PsolaShifter.h"
#include "dsp/RbFormant.h"
#include "dsp/VelloquinStages.h"
#include "xplugin/TempoReader.h"

#include <array>
#include <atomic>
#include <vector>

namespace brannoc::dsp
{
/** The DSP library's numbering of scales; 0 counts every semitone as a step. */
enum class ScaleId : int
{
    none = 0,
    major = 1,
    minor = 2,
    majorPentatonic = 3,
    minorPentatonic = 4,
    dorian = 5,
    mixolydian = 6,
    harmonicMinor = 7
};

/** Semitone steps of a scale above its root, and their count; null and 0 for ScaleId::none. */
const int* scaleIntervals (ScaleId scale, int& count) noexcept;

/** Choir and harmony from one lead vocal: two to eight detuned, delayed, panned ensemble voices, up to
    four scale-aware harmony voices on the song key, an optional destroy texture, trails, a ducked reverb
    atmosphere and a width stage, mixed back with the lead delayed by the module's latency. */
class VelloquinModule : public BrannocModule
{
public:
    static constexpr int numEnsembleVoices = 8;
    static constexpr int numHarmonyVoices = 4;
    static constexpr int numParameters = 56;

    static constexpr const char* kHarmonyOnIds[numHarmonyVoices] { "h1on", "h2on", "h3on", "h4on" };
    static constexpr const char* kHarmonyIntervalIds[numHarmonyVoices] { "h1int", "h2int", "h3int", "h4int" };
    static constexpr const char* kHarmonyLevelIds[numHarmonyVoices] { "h1level", "h2level", "h3level", "h4level" };

    /** The values a block uses after the character macro has capped them. */
    struct Character
    {
        float voiceCurve = 0.0f;
        int voices = 2;
        float detune = 0.0f, timing = 0.0f, humanize = 0.0f, formantSpread = 0.0f, harmonyMix = 0.0f;
        float alignAmount = 0.0f, pitchTighten = 0.0f, destroyMix = 0.0f, drive = 0.0f, crush = 0.0f, ring = 0.0f;
        float trailsMix = 0.0f, trailBlend = 0.0f, reverbMix = 0.0f, duckAmount = 0.0f, width = 0.0f;
    };

    /** What process last published; read by tests and pages, never by other processing. */
    struct Meters
    {
        bool keyFollowed = false;
        int root = 0, scale = 0;
        float leadPeakDb = -100.0f, choirPeakDb = -100.0f, atmosPeakDb = -100.0f, duckGain = 1.0f, character = 0.35f;
    };

    VelloquinModule();
    ~VelloquinModule() override;

    const char* moduleId() const override { return "velloquin"; }
    const char* displayName() const override { return "Velloquin"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& prefix) override;
    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override { storeLink (state, idPrefix); }

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    int latencySamples() const override { return latency; }

    /** Reads the parameters and applies the character macro; publishes the character meter. */
    Character readCharacter() noexcept;
    Meters meters() const noexcept;

    /** Scale-degree offset of an interval choice index; 0 outside 0..10. */
    static int intervalDegrees (int index) noexcept;
    /** ScaleId of the "scale" parameter's index. */
    static ScaleId scaleOfParameter (int index) noexcept;
    /** ScaleId of the session bus's scale word. */
    static ScaleId scaleOfSession (int word) noexcept;
    /** MIDI note a harmony voice sings for a sung note, a key root (pitch class) and a scale degree offset. */
    static int harmonyTarget (int note, int root, ScaleId scale, int degrees) noexcept;
    /** Pitch ratio between keeping the singer's intonation (tighten 0) and landing on the target (1). */
    static double harmonyRatio (int note, int target, double trackedHz, float tighten) noexcept;

    double trackedPitchHz() const noexcept { return trackedPitch; }
    int detectedNote() const noexcept { return detected; }
    double periodSamples() const noexcept { return period; }
    int analysisHop() const noexcept { return hop; }
    int ensembleRingLength() const noexcept { return ensembleLength; }

    /** Ensemble voices the "Studio (RB)" engine runs on formant shifters, in every mode; the rest use
        the PSOLA shifter. With the harmony voices that would make eight stretchers (see studioStretchers). */
    static constexpr int studioEnsembleVoices = 4;
    /** The Studio engine's stretchers, all on the stretcher's single short window: a hop costs about
        what a long window's does, but comes half as often. Every one's input may wait for its hop
        grant, so that no two hops fall in one block, and each resamples to its pitch itself, so that a
        hop stretches time and nothing more. Resampling itself holds the voice back less; the hold for
        hop grants takes up what it saves, so the module keeps its latency. */
    static constexpr RbFormantOptions studioShifter { true, 400, true };
    /** Stretchers the Studio engine runs at once. Each harmony voice on takes one from the ensemble, down
        to fewestStudioEnsembleVoices: a block has time for about one hop, and eight stretchers hop in
        most blocks. An ensemble voice that gives up its stretcher sings on PSOLA at the same latency. */
    static constexpr int studioStretchers = 6;
    static constexpr int fewestStudioEnsembleVoices = 2;

private:
    struct DoubleVoice
    {
        PsolaShifter psola;
        RbFormant formant;
        std::vector<float> ring;
        int write = 0;
        double smoothed = 0.0, target = 0.0;
        int hold = 0;
        juce::Random random;
        std::vector<float> wait;   // Studio engine, PSOLA voice: holds its take to the module's latency
        int waitWrite = 0;
        // Studio engine: the shifter the voice sings on, and the crossfade that moves it there once the
        // shifter it moves to has been fed for its latency.
        bool chosen = false;       // a voice's first Studio block takes its shifter without a fade
        bool onStretcher = true;
        float heard = 1.0f;        // 1: the stretcher is heard, 0: PSOLA
        int warming = 0;           // samples before the PSOLA take is fresh
    };

    struct HarmonyVoice
    {
        PsolaShifter psola;
        RbFormant formant;
        double smoothedRatio = 1.0;
        double smoothedDetune = 0.0, targetDetune = 0.0;
    };

    void processBlock (juce::AudioBuffer<float>& buffer, int n) noexcept;
    void trackPitch (int n) noexcept;
    void renderEnsemble (int n, const Character& ch, int engine) noexcept;
    int studioEnsembleVoicesNow (const Character& ch) const noexcept;
    void shiftOnPsola (DoubleVoice& voice, int n, double ratio, float* out, int engine) noexcept;
    void renderHarmony (int n, const Character& ch, int engine, int root, ScaleId scale) noexcept;
    void shift (HarmonyVoice& voice, int n, int engine) noexcept;
    float gainOf (const char* id) const noexcept;

    int maxBlock = 512;
    PitchDetector detector;
    int hop = 1;
    int samplesSinceAnalysis = 0;
    int detected = -1;
    bool voiced = false;
    double trackedPitch = 0.0;
    double period = 300.0;
    std::array<DoubleVoice, numEnsembleVoices> ensemble;
    int ensembleLength = 0;
    std::array<HarmonyVoice, numHarmonyVoices> harmony;
    RbHopBudget hops;   // shared by every formant shifter of the module, refilled each block
    juce::Random harmonyRandom;
    juce::Reverb reverb;
    VelloquinStages stages;
    std::vector<float> mono;
    std::vector<float> shifted;
    std::vector<float> shiftedOther;   // the shifter a switching ensemble voice fades from or to
    juce::AudioBuffer<float> ensembleBus, reverbBus, destroyBus;
    std::vector<float> leadDelay;
    int leadWrite = 0;
    std::vector<uint8_t> singing;   // whether the lead sang, sample by sample, as long ago as the latency
    int singingWrite = 0;
    juce::AudioBuffer<float> bypassDelay;   // every channel, so a bypassed module still sounds at its latency
    int bypassWrite = 0;
    int latency = 0;
    bool sessionAcquired = false;
    brannoc::xplugin::TempoReader tempo;

    std::atomic<bool> keyFollowedMeter { false };
    std::atomic<int> rootMeter { 0 }, scaleMeter { 0 };
    std::atomic<float> leadPeakMeter { -100.0f }, choirPeakMeter { -100.0f }, atmosPeakMeter { -100.0f };
    std::atomic<float> duckGainMeter { 1.0f }, characterMeter { 0.35f };
};
} // namespace brannoc::dsp
