#pragma once

#include "ScopeTap.h"
#include "dsp/PitchDetector.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace jv::scope
{
/** What a frame's start is locked to; the values are the positions of the trigger menu's items. */
enum class TriggerSource
{
    risingDry = 0,
    risingOutput = 1,
    freeRun = 2
};

/** The pitch of one trace in one frame; {0, -1, 0, 0} when there is none. */
struct Pitch
{
    float hz = 0.0f;
    int note = -1;        // nearest MIDI note, 0..127
    float cents = 0.0f;   // (midi - note) x 100
    float midi = 0.0f;    // fractional MIDI note, 69 = A4
};

/** One capture of both traces. The owner keeps it between captures so that the vectors are reused, and
    reads it only after a capture returned true. */
struct Frame
{
    std::vector<float> dry, out;   // oldest first, same length
    double start = 0.0;            // where the displayed span begins, in samples from element 0
    double span = 0.0;             // ten divisions of the time base, in samples
    bool triggered = false;        // start lies on a rising crossing of the trigger trace
    float dryPeak = 0.0f, dryRms = 0.0f;   // over the newest 0.3 s
    float outPeak = 0.0f, outRms = 0.0f;
    Pitch dryPitch, outPitch;
};

/** The detector a capture measures pitch with, and the rate it was last prepared for (0 before that). */
struct PitchReader
{
    brannoc::dsp::PitchDetector detector;
    double sampleRate = 0.0;
    double referenceHz = 440.0;   // A4
};

/** Time per division in ms; the screen is ten divisions across. */
inline constexpr std::array<double, 7> timebasesMs { 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0 };

/** Level per division as a fraction of full scale; the screen is eight divisions high. */
inline constexpr std::array<float, 4> scalesFs { 0.05f, 0.1f, 0.25f, 0.5f };

/** Longest copy a read makes: the writer may advance 4095 samples during it before the copy is lost. */
inline constexpr int maxCopy = Tap::size - 4096;

/** "-" for a negative note, otherwise its sharp name and octave: 60 is "C4", 0 is "C-1". */
juce::String noteName (int note);

/** Prepares the reader's detector for 60..1200 Hz at this rate unless it already is within 0.5 Hz of it.
    Always on the FFT path: the direct one takes milliseconds per window. Allocates. */
void prepareReader (PitchReader& reader, double sampleRate);

/** The detector's verdict on exactly its window length of samples, oldest first. */
brannoc::dsp::PitchDetector::Result analyseWindow (PitchReader& reader, const float* samples) noexcept;

/** Fractional MIDI note of a frequency, in single precision as the readouts show it. */
float midiNote (float hz, double referenceHz) noexcept;

namespace detail
{
struct CaptureLengths
{
    int stats = 0;      // S: the level window
    int lookBack = 0;   // L: one period of 60 Hz
    int copy = 0;       // N, or 0 when no capture can be made
};

/** The steps before the copy: prepares the reader, sets the span and sizes the frame's vectors. */
CaptureLengths beginCapture (double sampleRate, double msPerDiv, PitchReader& reader, Frame& frame);

/** The steps after the copy: levels, pitches and the start of the displayed span. */
void finishCapture (const CaptureLengths& lengths, TriggerSource trigger, PitchReader& reader, Frame& frame);
} // namespace detail

/** Message thread: copies the newest samples of both rings into the frame, measures them and places the
    displayed span. False when nothing usable could be read (no sample rate, a copy longer than the rings
    allow, fewer samples written than the copy needs, or the writer overtook the copy); the caller then
    keeps what it showed. The tap's type is open only so that a test can move the writer mid-copy. */
template <typename AnyTap>
bool capture (const AnyTap& tap, double sampleRate, double msPerDiv, TriggerSource trigger, PitchReader& reader,
              Frame& frame)
{
    const auto lengths = detail::beginCapture (sampleRate, msPerDiv, reader, frame);
    if (lengths.copy <= 0)
        return false;
    const auto w = tap.written.load (std::memory_order_acquire);
    const auto n = (std::uint64_t) lengths.copy;
    if (w < n || ! copyPositions (tap, w - n, lengths.copy, frame.dry.data(), frame.out.data()))
        return false;
    detail::finishCapture (lengths, trigger, reader, frame);
    return true;
}
} // namespace jv::scope
