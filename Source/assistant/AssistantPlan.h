#pragma once

#include "Params.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

class JovrinProcessor;

namespace jv
{
/** One planned change of the sound, in real units. */
struct Edit
{
    enum Kind : int
    {
        param = 0,   // set a host parameter
        pin = 1,     // pin an engine setting (Studio pin)
        unpin = 2    // remove an engine setting's pin
    };

    int kind = param;
    juce::String id;      // host parameter id, or the engine setting's id for pins
    float value = 0.0f;   // unused by unpin
    juce::String label;   // the line the plan view shows
};
} // namespace jv

namespace jv::assistant
{
/** The sound a plan is made against: taken once when the plan starts and never refreshed. */
struct Context
{
    std::array<float, numKnobs> knobs {};
    std::array<int, numKnobs> modes {};
    std::array<float, numDetails> details {};   // detail d of knob k at 4k + d, 0.5 neutral
    EngineSettings settings {};                 // as the audio thread last applied them
    float expression = 0.5f;
    int key = 9;
    int scale = 0;
};

/** Reads the parameters as atomics (missing or non-finite as 0) and the telemetry through its sequence
    counter; takes no lock. Message thread. */
Context contextFrom (JovrinProcessor& proc);

/** What every planner returns: edits with their lines, and notes for the user. */
struct Suggestion
{
    std::vector<Edit> edits;
    juce::StringArray lines;           // notes shown above the edits
    juce::StringArray notUnderstood;   // words of a description that matched nothing
    int presetIndex = -1;              // a factory preset the description named, -1 none
};

/** The intentions a planner collects; finish() turns them into edits. Planners write the fields
    directly: floors only rise, ceilings only fall, deltas add up. */
struct Builder
{
    explicit Builder (const Context& context) noexcept : ctx (context) {}

    static constexpr float keep = std::numeric_limits<float>::quiet_NaN();

    const Context& ctx;
    Suggestion suggestion;
    std::array<float, numKnobs> knobDelta {};
    std::array<float, numKnobs> knobSet { keep, keep, keep, keep, keep, keep };
    std::array<float, numKnobs> knobFloor {};
    std::array<float, numKnobs> knobCeiling { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<int, numKnobs> mode { -1, -1, -1, -1, -1, -1 };
    std::array<float, numDetails> detailDelta {};
    std::map<int, float> pins;   // engine setting -> absolute value; clamped by finish()
    float expressionDelta = 0.0f;
    int key = -1;                // -1 keeps key and scale
    int scale = 0;

    /** Pins a setting delta above its planned pin, or above its live value when none is planned. */
    void pinBy (EP ep, float delta);
    /** Makes the edits (modes, knobs, details, pins, Expression, key and scale) and hands the Suggestion
        over; the Builder is spent afterwards. */
    Suggestion finish();
};

/** The steps planners write a plan in, by knob: a turn adds up, a floor only rises, a ceiling only falls. */
inline void turn (Builder& b, knob::Knob k, float x) { b.knobDelta[(size_t) k] += x; }
inline void atLeast (Builder& b, knob::Knob k, float v) { b.knobFloor[(size_t) k] = std::max (b.knobFloor[(size_t) k], v); }
inline void atMost (Builder& b, knob::Knob k, float v) { b.knobCeiling[(size_t) k] = std::min (b.knobCeiling[(size_t) k], v); }
/** Detail is the knob's own 0 to 3, in the order of its detail parameters. */
inline void trim (Builder& b, knob::Knob k, int detail, float x) { b.detailDelta[(size_t) (k * detailsPerKnob + detail)] += x; }
/** The mode's position in the knob's mode list. */
inline void select (Builder& b, knob::Knob k, int m) { b.mode[(size_t) k] = m; }

/** x as a whole percentage, halves to even: "58%". */
juce::String percent (float x);
/** A pinned value written in its setting's unit: "-12.0 dB", "120 Hz", "1.50x", "58%". */
juce::String pinText (int ep, float value);
} // namespace jv::assistant
