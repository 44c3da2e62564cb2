#pragma once

#include <juce_core/juce_core.h>
#include <array>

namespace jv
{
constexpr int numKnobs = 6;
constexpr int detailsPerKnob = 4;
constexpr int numDetails = numKnobs * detailsPerKnob;
constexpr int numBuses = 8;
constexpr int numBusProps = 12;
constexpr int numSendBuses = 5;   // buses 0..4 carry voice layers and own the three sends
constexpr int numSmartLocks = 8;
constexpr int numScales = 7;
constexpr int numKeys = 12;

/** Knob numbers; the order is the same everywhere. */
namespace knob
{
enum Knob : int { impact, motion, texture, presence, layers, space };
} // namespace knob

/** The properties of a mixer bus, in the order of busPropIds. */
namespace busProp
{
enum BusProp : int { level, pan, width, mute, solo, lowcut, highcut, drive, comp, rsend, dsend, asend };
} // namespace busProp

// Knob order is Impact, Motion, Texture, Presence, Layers, Space everywhere. The Motion knob's id
// is "lock": saved sessions and user presets name it so.
inline constexpr std::array<const char*, numKnobs> knobIds { "impact", "lock", "texture", "presence", "layers", "space" };
inline constexpr std::array<const char*, numKnobs> knobNames { "Impact", "Motion", "Texture", "Presence", "Layers", "Space" };
/** Abbreviations of the knob names for hosts that show 8 characters of a parameter's name. */
inline constexpr std::array<const char*, numKnobs> knobShortNames { "Imp", "Mot", "Tex", "Prs", "Lay", "Spc" };
inline constexpr std::array<const char*, numKnobs> modeIds { "impact_mode", "lock_mode", "texture_mode",
                                                             "presence_mode", "layers_mode", "space_mode" };
inline constexpr std::array<const char*, numKnobs> mapLockIds { "maplock_impact", "maplock_lock", "maplock_texture",
                                                                "maplock_presence", "maplock_layers", "maplock_space" };

/** Display names of the detail trims, index knob * 4 + detail. */
inline constexpr std::array<const char*, numDetails> detailNames {
    "Punch",    "Weight",  "Control",    "Speed",
    "Rate",     "Depth",   "Feedback",   "Mix",
    "Warmth",   "Grit",    "Crush",      "Blend",
    "Body",     "Clarity", "Brightness", "Air",
    "Voices",   "Spread",  "Humanize",   "Blend",
    "Distance", "Width",   "Echo",       "Tail"
};
/** Abbreviations of the detail names, at most four characters. */
inline constexpr std::array<const char*, numDetails> detailShortNames {
    "Pnch", "Wght", "Ctrl", "Spd",
    "Rate", "Dpth", "Fdbk", "Mix",
    "Wrm",  "Grit", "Crsh", "Blnd",
    "Body", "Clar", "Brt",  "Air",
    "Vcs",  "Sprd", "Hum",  "Blnd",
    "Dist", "Wdth", "Echo", "Tail"
};

inline constexpr std::array<const char*, numSmartLocks> smartLockKeys { "impact", "lock", "texture", "presence",
                                                                        "layers", "space", "mixer", "key" };
inline constexpr std::array<const char*, numSmartLocks> smartLockNames { "Impact", "Motion", "Texture", "Presence",
                                                                         "Layers", "Space", "Mixer", "Key" };
inline constexpr std::array<const char*, numSmartLocks> smartLockShortNames { "Imp", "Mot", "Tex", "Prs",
                                                                              "Lay", "Spc", "Mix", "Key" };

inline constexpr std::array<const char*, numBuses> busIds { "lead", "double", "wide", "harmony",
                                                            "choir", "reverb", "delay", "atmos" };
inline constexpr std::array<const char*, numBuses> busNames { "Lead", "Doubles", "Wide", "Harmony",
                                                              "Choir", "Reverb", "Delay", "Atmosphere" };
/** Abbreviations of the bus names, at most four characters. */
inline constexpr std::array<const char*, numBuses> busShortNames { "Lead", "Dbl", "Wide", "Harm",
                                                                   "Chr", "Rev", "Dly", "Atm" };
inline constexpr std::array<const char*, numBusProps> busPropIds { "level", "pan", "width", "mute", "solo", "lowcut",
                                                                   "highcut", "drive", "comp", "rsend", "dsend", "asend" };

/** Choice texts of the "scale" parameter; the index is the product's scale number. */
inline constexpr std::array<const char*, numScales> scaleNames { "Chromatic", "Major", "Minor", "Harmonic Minor",
                                                                 "Major Pentatonic", "Minor Pentatonic", "Dorian" };
/** Choice texts of the "key" parameter: pitch classes from C, with sharps. */
inline constexpr std::array<const char*, numKeys> keyNames { "C", "C#", "D", "D#", "E", "F",
                                                             "F#", "G", "G#", "A", "A#", "B" };

/** knob id + "_d" + (detail + 1); the knob is clamped, the detail number is written as given. */
juce::String detailId (int knob, int detail);
/** "smartlock_" + smart-lock key, index clamped to 0..7. */
juce::String smartLockId (int index);
/** "bus_" + bus id + "_" + property id, both clamped. Also builds the sends of buses 5..7, which name no parameter. */
juce::String busId (int bus, int property);
/** The Motion knob's own parameters: the knob "lock", its mode and its four detail trims. Presets of the first
    version had no Motion stage, so these are what a migration puts back to neutral. */
bool isMotionParamId (const juce::String& id);
/** Mode choices of a knob; any index outside 0..4 gives the Space list. */
juce::StringArray modeChoices (int knob);
/** Which of the 12 semitones above the root belong to a scale (index clamped). Allocation-free after the first call. */
std::array<bool, 12> scaleMask (int scale) noexcept;

//==============================================================================
// Engine settings: what the knob maps produce and the stages read, numbered 0..53.
namespace ep
{
enum EP : int
{
    CompThreshDb, CompRatio, ParallelMix, TransientAmt, RetuneMs, Correction, Humanize, Drive, SatMix, LoFi,
    HpfHz, BodyDb, MudDb, PresenceDb, AirDb, Deess, DoubleMix, DoubleWidth, DoubleDetune, DoubleDelayMs,
    ReverbSend, ReverbSize, ReverbDamp, PreDelayMs, DelaySend, DelayFeedback, ReverbDuck, DelayDuck, ImpactSpeed, VoxBlend,
    LockGlide, Warmth, DoubleCount, WideMix, WideDetune, WideDelayMs, HarmonyMix, HarmonyVoices, HarmonySpread, HarmonyHumanize,
    ChoirMix, ChoirSize, ChoirSpread, ChoirHumanize, ChoirDistance, ChoirVox, ReverbWidth, Distance, ThrowAmount, AtmosSend,
    MotionRate, MotionDepth, MotionFeedback, MotionMix
};
} // namespace ep
using ep::EP;   // settings are written EP::Drive; the enumerators stay out of jv itself

constexpr int numEngineSettings = 54;
using EngineSettings = std::array<float, numEngineSettings>;

struct EpInfo
{
    const char* id;        // key in stored presets and files
    const char* name;      // display name
    const char* unit;      // appended to values; empty when unitless
    float minimum;
    float maximum;
    int stage;             // knob index of the owning stage, -1 for the tuning settings
};

inline constexpr std::array<EpInfo, numEngineSettings> epTable { {
    { "CompThreshDb",    "Comp Threshold",   "dB",  -40.0f,  0.0f,    0 },
    { "CompRatio",       "Comp Ratio",       ":1",  1.0f,    20.0f,   0 },
    { "ParallelMix",     "Parallel Comp",    "",    0.0f,    1.0f,    0 },
    { "TransientAmt",    "Syllable Punch",   "",    0.0f,    1.0f,    0 },
    { "RetuneMs",        "Retune Speed",     "ms",  0.0f,    400.0f,  -1 },
    { "Correction",      "Correction",       "",    0.0f,    1.0f,    -1 },
    { "Humanize",        "Humanize",         "",    0.0f,    1.0f,    -1 },
    { "Drive",           "Drive",            "dB",  0.0f,    40.0f,   2 },
    { "SatMix",          "Saturation Mix",   "",    0.0f,    1.0f,    2 },
    { "LoFi",            "Lo-Fi",            "",    0.0f,    1.0f,    2 },
    { "HpfHz",           "High-Pass",        "Hz",  20.0f,   600.0f,  3 },
    { "BodyDb",          "Body",             "dB",  -12.0f,  12.0f,   3 },
    { "MudDb",           "Mud",              "dB",  -12.0f,  6.0f,    3 },
    { "PresenceDb",      "Presence",         "dB",  -12.0f,  12.0f,   3 },
    { "AirDb",           "Air",              "dB",  -12.0f,  12.0f,   3 },
    { "Deess",           "De-Ess",           "",    0.0f,    1.0f,    3 },
    { "DoubleMix",       "Double Level",     "",    0.0f,    1.5f,    4 },
    { "DoubleWidth",     "Double Width",     "",    0.0f,    1.0f,    4 },
    { "DoubleDetune",    "Double Detune",    "ct",  0.0f,    40.0f,   4 },
    { "DoubleDelayMs",   "Double Timing",    "ms",  1.0f,    60.0f,   4 },
    { "ReverbSend",      "Reverb Send",      "",    0.0f,    1.0f,    5 },
    { "ReverbSize",      "Reverb Size",      "",    0.0f,    1.0f,    5 },
    { "ReverbDamp",      "Reverb Damping",   "",    0.0f,    1.0f,    5 },
    { "PreDelayMs",      "Pre-Delay",        "ms",  0.0f,    150.0f,  5 },
    { "DelaySend",       "Delay Send",       "",    0.0f,    1.0f,    5 },
    { "DelayFeedback",   "Delay Feedback",   "",    0.0f,    0.95f,   5 },
    { "ReverbDuck",      "Smart Reverb",     "",    0.0f,    1.0f,    5 },
    { "DelayDuck",       "Delay Ducking",    "",    0.0f,    1.0f,    5 },
    { "ImpactSpeed",     "Comp Speed",       "x",   0.25f,   4.0f,    0 },
    { "VoxBlend",        "Vox Tuned Voice",  "",    0.0f,    1.0f,    -1 },
    { "LockGlide",       "Note Glide",       "",    -1.0f,   1.0f,    -1 },
    { "Warmth",          "Warmth",           "dB",  -8.0f,   8.0f,    2 },
    { "DoubleCount",     "Doubles",          "",    1.0f,    4.0f,    4 },
    { "WideMix",         "Wide Level",       "",    0.0f,    1.5f,    4 },
    { "WideDetune",      "Wide Detune",      "ct",  0.0f,    30.0f,   4 },
    { "WideDelayMs",     "Wide Timing",      "ms",  0.0f,    30.0f,   4 },
    { "HarmonyMix",      "Harmony Level",    "",    0.0f,    1.5f,    4 },
    { "HarmonyVoices",   "Harmony Voices",   "",    1.0f,    4.0f,    4 },
    { "HarmonySpread",   "Harmony Spread",   "",    0.0f,    1.0f,    4 },
    { "HarmonyHumanize", "Harmony Humanize", "",    0.0f,    1.0f,    4 },
    { "ChoirMix",        "Choir Level",      "",    0.0f,    1.5f,    4 },
    { "ChoirSize",       "Choir Size",       "",    1.0f,    3.0f,    4 },
    { "ChoirSpread",     "Choir Spread",     "",    0.0f,    1.0f,    4 },
    { "ChoirHumanize",   "Choir Humanize",   "",    0.0f,    1.0f,    4 },
    { "ChoirDistance",   "Choir Distance",   "",    0.0f,    1.0f,    4 },
    { "ChoirVox",        "Choir Vox Blend",  "",    0.0f,    1.0f,    4 },
    { "ReverbWidth",     "Reverb Width",     "",    0.0f,    1.0f,    5 },
    { "Distance",        "Distance",         "",    0.0f,    1.0f,    5 },
    { "ThrowAmount",     "Delay Throws",     "",    0.0f,    1.0f,    5 },
    { "AtmosSend",       "Atmosphere",       "",    0.0f,    1.0f,    5 },
    { "MotionRate",      "Motion Rate",      "Hz",  0.05f,   12.0f,   1 },
    { "MotionDepth",     "Motion Depth",     "",    0.0f,    1.0f,    1 },
    { "MotionFeedback",  "Motion Feedback",  "",    0.0f,    0.9f,    1 },
    { "MotionMix",       "Motion Mix",       "",    0.0f,    1.0f,    1 },
} };

/** The row of a setting; any number reads a row, out-of-range ones the nearest end. */
constexpr const EpInfo& epInfo (int setting) noexcept
{
    return epTable[(size_t) (setting < 0 ? 0 : (setting > numEngineSettings - 1 ? numEngineSettings - 1 : setting))];
}

/** The setting whose id is exactly this text (case-sensitive, untrimmed), or -1 when none is. */
int findSetting (const juce::String& id) noexcept;
} // namespace jv
