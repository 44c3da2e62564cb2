#pragma once

#include "Params.h"
#include "host/TransportSnapshot.h"

#include <array>

namespace jv
{
/** One mixer bus as the stages see it for a frame. */
struct BusSettings
{
    float level = 0.0f;      // dB
    float pan = 0.0f;
    float width = 1.0f;
    bool mute = false;
    bool solo = false;
    float lowcut = 20.0f;    // Hz
    float highcut = 20000.0f;
    float drive = 0.0f;
    float comp = 0.0f;
    float rsend = 1.0f;      // the three sends; 0 on the return buses, which have none
    float dsend = 1.0f;
    float asend = 1.0f;
};

namespace rack
{
/** Longest chunk the rack hands a unit, and so the length of the send buffers. */
constexpr int maxChunk = 64;

/** The Space stage's inputs, with the send, size, pre-delay and feedback already adjusted for its mode. */
struct SpaceBlock
{
    int mode = 0;
    float reverbSend = 0.0f;
    float reverbSize = 0.5f;
    float reverbDamp = 0.5f;
    float preDelayMs = 20.0f;
    float delaySend = 0.0f;
    float delayFeedback = 0.3f;
    float reverbDuck = 0.5f;
    float delayDuck = 0.7f;
    float reverbWidth = 0.85f;
    float distance = 0.0f;
    float throwAmount = 0.0f;
    float atmosSend = 0.0f;
    double tempo = 120.0;    // BPM
};

/** The Layers stage's inputs. */
struct LayersBlock
{
    float doubleMix = 0.0f;
    float doubleWidth = 0.7f;
    float doubleDetune = 6.0f;
    float doubleDelayMs = 15.0f;
    float doubleCount = 2.0f;
    float wideMix = 0.0f;
    float wideDetune = 9.0f;
    float wideDelayMs = 9.0f;
    float harmonyMix = 0.0f;
    float harmonyVoices = 2.0f;
    float harmonySpread = 0.6f;
    float harmonyHumanize = 0.4f;
    float choirMix = 0.0f;
    float choirSize = 2.0f;
    float choirSpread = 0.8f;
    float choirHumanize = 0.5f;
    float choirDistance = 0.35f;
    float choirVox = 0.35f;
    int key = 9;             // pitch class 0..11
    int scale = 0;           // 0..6
};

/** Send buffer rows. */
enum Send : int { reverbL, reverbR, delayL, delayR, atmosL, atmosR, numSends };

/** What the processor hands the stage units each frame and what the Layers and Space stages hand back
    within a chunk. Only the audio thread touches it: the processor writes the frame fields between chunks,
    the units read and write only inside their process call. */
struct StageContext
{
    // Frame fields, written by the processor only.
    EngineSettings settings {};                     // after morph, Expression, limits and pins; not mode-adjusted
    std::array<int, numKnobs> modes {};             // knob order
    SpaceBlock space;
    LayersBlock layers;
    std::array<BusSettings, numBuses> buses {};
    bool anySolo = false;                           // a strip is audible when none is soloed or it is
    float voiceActivity = 0.0f;
    int revision = 0;                               // bumped after every other frame field is written

    // Chunk fields.
    std::array<std::array<float, maxChunk>, numSends> sends {};   // sample i of the chunk at index i
    bool sendsPublished = false;
    std::array<float, maxChunk> sendRamp {};        // weight of the published sends; only while !rampAllOnes
    bool rampAllOnes = true;
    bool layersRan = false;
    int detectedNote = -1;                          // MIDI note the Layers stage tracks, -1 for none
    int throwCount = 0;
    std::array<int, 8> voiceNotes {};               // four harmony voices, then four choir voices
};

/** The Space block of a frame from its final settings, its Space mode and the tempo. The mode's
    adjustments are deliberately not clamped again: Echo's feedback may reach 1.05. */
SpaceBlock makeSpaceBlock (const EngineSettings& settings, int spaceMode, double tempo) noexcept;

/** The Layers block of a frame. */
LayersBlock makeLayersBlock (const EngineSettings& settings, int key, int scale) noexcept;

/** Seconds until the frame's reverb, delay and atmosphere have died away; 0 when none is in use. */
float tailEstimate (const SpaceBlock& space) noexcept;

/** Writes every frame field and then bumps the revision, so a stage never sees a half-written frame.
    busesMoved false: the buses are the very ones of the last frame and are left in place. */
void fillFrame (StageContext& ctx, const EngineSettings& settings, const std::array<int, numKnobs>& modes,
                int key, int scale, double tempo, const std::array<BusSettings, numBuses>& buses,
                float voiceActivity, bool busesMoved = true) noexcept;

/** A transport without a host clock: the tempo only, neither valid nor playing. */
inline brannoc::host::TransportSnapshot unitTransport (double bpm) noexcept
{
    brannoc::host::TransportSnapshot t;
    t.bpm = bpm;
    t.ppqPosition = -1.0;
    t.isPlaying = false;
    t.bpmValid = false;
    t.ppqValid = false;
    return t;
}

/** The host's transport at the start of its block, moved on to the audio a unit hears `samplesLate`
    after that start (less when slots before it delay the audio), so a tempo-locked unit keeps to the
    host's grid wherever it sits in the rack. */
inline brannoc::host::TransportSnapshot unitTransport (const brannoc::host::TransportSnapshot& host, double samplesLate,
                                                       double sampleRate) noexcept
{
    auto t = host;
    if (t.ppqValid && t.isPlaying && t.bpm > 0.0 && sampleRate > 0.0)
        t.ppqPosition += samplesLate / sampleRate * t.bpm / 60.0;
    return t;
}
} // namespace rack
} // namespace jv
