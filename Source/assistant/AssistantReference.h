#pragma once

#include "AssistantFeatures.h"
#include "AssistantPlan.h"

#include <atomic>

namespace jv::assistant
{
/** What reading and measuring a reference track gave. */
struct ReferenceReading
{
    juce::String fileName;     // with its extension
    juce::String error;        // the status sentence of a failure; empty on success
    AudioFeatures features;    // the defaults when the file could not be measured
    double analysedRate = 0.0; // the rate the mono signal was measured at, after any averaging down
    bool stopped = false;      // the cancel flag was seen: nothing is to be reported
};

/** Files larger than this are refused before they are opened. */
inline constexpr juce::int64 maxReferenceBytes = juce::int64 (1) << 30;
/** Only this much of a reference is measured; a shorter one than minReferenceSeconds is refused. */
inline constexpr double referenceSeconds = 90.0, minReferenceSeconds = 2.0;
inline constexpr int referenceBlock = 32768;

/** Decodes the first 90 s of a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file (rates above 96 kHz averaged down
    to at most 96 kHz, non-finite samples read as silence) and measures it. A file that is too large, not
    audio, of an unsupported rate, shorter than two seconds, cut short, failing to decode or too quiet
    gives its sentence in `error`. Polls cancel (may be null) before every block and inside the analysis.
    Any thread; takes no lock. */
ReferenceReading readReference (const juce::File& file, const std::atomic<bool>* cancel);

/** The plan that moves the sound 85 % of the way towards the reference's measurements, with notes that
    print them. */
Suggestion fromReference (const AudioFeatures& features, const Context& ctx);
} // namespace jv::assistant
