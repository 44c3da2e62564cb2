#pragma once

#include "support/PluginRig.h"
#include "support/Signals.h"

#include <array>
#include <string>

// The six knobs of the default chain moved on a sung voice: shared by the processor tests and the host
// tests, which run the same cases through the VST3 and LV2 bundles.
namespace jv::testing
{
constexpr double chainRate = 48000.0;
constexpr double voiceSeconds = 1.5, tailSeconds = 1.0;

/** A sung "ah" at 220 Hz for 1.5 s, then a second of silence for the tail. */
inline std::vector<float> sungVoiceThenSilence()
{
    auto v = vowel (220.0, voiceSeconds, chainRate, 0.3f);
    v.resize (v.size() + (size_t) (tailSeconds * chainRate), 0.0f);
    return v;
}

/** What a knob's move is measured by. */
enum class Measure { level, brightness, width, tail, motion, difference };

struct KnobCase
{
    const char* knob;       // the host name of the knob; its mode is "<knob> Mode"
    int mode, modeCount;
    Measure measure;
    double atLeast;         // the change from knob 0 to knob 1 that counts as shaping the voice
    const char* what;
};

/** One case per knob and mode that shapes the voice, with the smallest change each must make. */
inline const std::vector<KnobCase>& knobCases()
{
    static const std::vector<KnobCase> cases {
        { "Impact", 0, 3, Measure::level, 0.75, "Smooth: compression moves the level of a steady voice (dB)" },
        { "Impact", 2, 3, Measure::level, 0.75, "Aggressive: compression moves the level (dB)" },
        { "Presence", 0, 4, Measure::brightness, 0.08, "Natural: more of the energy lies above 3 kHz" },
        { "Presence", 2, 4, Measure::difference, 0.3, "Radio: the band-limited voice differs" },
        { "Texture", 1, 4, Measure::brightness, 0.04, "Analog: harmonics above 3 kHz" },
        { "Texture", 3, 4, Measure::difference, 0.5, "Digital: the crushed voice differs" },
        { "Motion", 0, 5, Measure::difference, 0.2, "Chorus" },
        { "Motion", 3, 5, Measure::motion, 0.2, "Tremolo: the level moves" },
        { "Layers", 1, 5, Measure::width, 12.0, "Double: a side signal appears (dB)" },
        { "Layers", 2, 5, Measure::width, 12.0, "Wide: a side signal appears (dB)" },
        { "Layers", 3, 5, Measure::difference, 0.4, "Harmony" },
        { "Layers", 4, 5, Measure::difference, 0.2, "Choir" },
        { "Space", 0, 4, Measure::tail, 40.0, "Room: a tail after the voice (dB)" },
        { "Space", 1, 4, Measure::tail, 40.0, "Hall" },
        { "Space", 2, 4, Measure::tail, 40.0, "Echo" },
        { "Space", 3, 4, Measure::tail, 40.0, "Atmosphere" },
    };
    return cases;
}

inline std::string describe (const KnobCase& c) { return std::string (c.knob) + " mode " + std::to_string (c.mode) + ": " + c.what; }

/** The change a knob case makes between the outputs at knob 0 and knob 1; larger is more. */
inline double changeBetween (const KnobCase& c, const StereoSignal& at0, const StereoSignal& at1)
{
    const auto from = (size_t) (0.5 * chainRate), to = (size_t) (voiceSeconds * chainRate);
    const auto tailFrom = (size_t) ((voiceSeconds + 0.1) * chainRate), end = at0.size();
    switch (c.measure)
    {
        case Measure::level:
            return std::abs (dbOf (rmsOf (at1.mid(), from, to)) - dbOf (rmsOf (at0.mid(), from, to)));
        case Measure::brightness:
            return brightness (at1.mid(), from, to, 3000.0) - brightness (at0.mid(), from, to, 3000.0);
        case Measure::width:
            return dbOf (rmsOf (at1.side(), from, to) / std::max (1e-9, rmsOf (at1.mid(), from, to)))
                 - dbOf (rmsOf (at0.side(), from, to) / std::max (1e-9, rmsOf (at0.mid(), from, to)));
        case Measure::tail:
            return dbOf (rmsOf (at1.mid(), tailFrom, end) + rmsOf (at1.side(), tailFrom, end))
                 - dbOf (rmsOf (at0.mid(), tailFrom, end) + rmsOf (at0.side(), tailFrom, end));
        case Measure::motion:
            return envelopeVariation (at1.mid(), from, to) - envelopeVariation (at0.mid(), from, to);
        case Measure::difference:
        {
            // The changed part of the output against the voice at knob 0.
            std::vector<float> d (at0.size());
            for (size_t i = 0; i < d.size(); ++i)
                d[i] = at1.left[i] - at0.left[i];
            return rmsOf (d, from, to) / std::max (1e-9, rmsOf (at0.left, from, to));
        }
    }
    return 0.0;
}
} // namespace jv::testing
