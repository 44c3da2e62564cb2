#pragma once

#include "AssistantFeatures.h"

#include <atomic>
#include <vector>

namespace jv::assistant
{
/** What the caller measured on the source before folding it to mono; sums over every source frame, also
    where the mono signal is decimated afterwards. A mono source passes its channel as both sides. */
struct StereoStats
{
    double midEnergy = 0.0;    // sum of ((l + r) / 2)^2
    double sideEnergy = 0.0;   // sum of ((l - r) / 2)^2
    float peak = 0.0f;         // largest |l| or |r|
};

/** Measures a mono recording: level blocks and the activity gate, loudness, crest and dynamic range, a
    reverb estimate from note endings, the five-band spectrum, pitch statistics on the live pitch tracker
    and the key. Fewer than 1024 samples or no rate give the defaults. Polls cancel (may be null) after
    the level statistics, before every spectrum frame and every 65536 samples of the pitch pass, and
    returns the record as filled so far when it is set. Any thread; allocates its own work data. */
AudioFeatures analyseMono (const std::vector<float>& samples, double sampleRate, const StereoStats& stereo,
                           const std::atomic<bool>* cancel);

/** A captured voice measured as the voice-learning job does: up to 90 s of one channel, width 0. Too short
    a capture (1023 samples or fewer) or no rate gives the defaults. */
AudioFeatures analyseCapture (const std::vector<float>& capture, double sampleRate, const std::atomic<bool>* cancel);

/** The value at index round((count - 1) q) of the values in ascending order; 0 for no values. */
float percentile (std::vector<float> values, float q);
} // namespace jv::assistant
