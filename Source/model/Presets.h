#pragma once

#include "Params.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace jv
{
/** One knob-map row: sets a setting from the knob position while the knob is in one of the row's modes. */
struct Target
{
    int setting = 0;       // EP
    float from = 0.0f;     // value with the knob at 0, in the setting's unit
    float to = 0.0f;       // value with the knob at 1
    float curve = 1.0f;    // exponent on the knob position, finite and above 0
    int modeMask = -1;     // bit m set: acts in mode m; -1 acts in every mode
};

/** One red-zone row: above 85 % of the knob's travel the setting is drawn toward value. */
struct RedTarget
{
    int setting = 0;
    float value = 0.0f;
    int modeMask = -1;
};

/** What one knob drives. Rows act in stored order; a later row on the same setting replaces an earlier one. */
struct KnobMap
{
    std::vector<Target> targets;
    std::vector<RedTarget> red;
};

/** One Performance Map corner; every offset lies within -1..1. */
struct MapCorner
{
    std::array<float, numKnobs> knob {};
    float reverbDuck = 0.0f;
    float delayDuck = 0.0f;
    float delaySend = 0.0f;
};

/** Corners in order: rap and whisper, sung and whisper, rap and projected, sung and projected. */
constexpr int numCorners = 4;

inline EngineSettings unpinnedOverrides() noexcept
{
    EngineSettings o;
    o.fill (std::numeric_limits<float>::quiet_NaN());
    return o;
}

/** The whole description of a sound in terms of the six macro knobs. */
struct Preset
{
    juce::String name;
    juce::String category;
    std::array<float, numKnobs> knobs {};
    std::array<int, numKnobs> modes {};
    float expression = 0.5f;
    EngineSettings base {};
    std::array<KnobMap, numKnobs> maps;
    std::array<MapCorner, numCorners> corners {};
    EngineSettings overrides = unpinnedOverrides();   // Studio pins; NaN is not pinned
};

//==============================================================================
/** A preset's sound in fixed arrays, so the audio thread can copy and evaluate it without allocating. */
struct CompiledArch
{
    static constexpr int maxTargets = 32;
    static constexpr int maxRed = 16;

    struct Knob
    {
        std::array<Target, maxTargets> targets {};
        std::array<RedTarget, maxRed> red {};
        int targetCount = 0;
        int redCount = 0;
    };

    EngineSettings base {};
    EngineSettings overrides {};   // zero, i.e. pinned at 0, until compiled
    std::array<Knob, numKnobs> knobs {};
    std::array<MapCorner, numCorners> corners {};
};

/** Compiles a preset. Rows naming no engine setting are skipped, so evaluation never indexes outside the settings. */
CompiledArch compileArch (const Preset& preset);

/** One detail-trim row: adds e * amount, or multiplies by 2^(e * amount) when multiplicative. */
struct DetailTarget
{
    int knob;
    int detail;
    int setting;
    float amount;
    bool multiplicative;
};

/** The 41 detail-trim rows in evaluation order. */
const std::array<DetailTarget, 41>& detailTargets() noexcept;

/** The 54 engine settings for knob positions, modes and detail trims (index knob * 4 + detail, 0.5 neutral).
    Audio thread: no allocation, no lock. */
EngineSettings computeSettings (const CompiledArch& arch,
                                const std::array<float, numKnobs>& knobs,
                                const std::array<int, numKnobs>& modes,
                                const std::array<float, numDetails>& details) noexcept;

/** The curves whose powers curvePower works out without pow. */
enum class PowerShape : std::uint8_t { other, square, rootCubed };

constexpr PowerShape powerShape (float curve) noexcept
{
    return curve == 2.0f ? PowerShape::square : (curve == 1.5f ? PowerShape::rootCubed : PowerShape::other);
}

/** std::pow (v, curve) to the bit, without the call for the curves 2 and 1.5 on 2^-40..1. There the power
    in double is exact or within an ulp, and pow returns the float nearest it except within a hair of a
    midpoint between two floats; such powers are still left to pow. shape is powerShape (curve). */
inline float curvePower (float v, float curve, PowerShape shape) noexcept
{
    std::uint32_t at;
    std::memcpy (&at, &v, sizeof at);
    // One compare for 2^-40 <= v <= 1: below, a negative v and NaN all fall outside.
    constexpr std::uint32_t lowest = 0x2b800000u, one = 0x3f800000u;
    if (shape != PowerShape::other && at - lowest <= one - lowest)
    {
        const double d = v;
        double p = d * d;
        if (shape == PowerShape::rootCubed)
        {
           #if defined (__SSE2__)
            p = d * _mm_cvtsd_f64 (_mm_sqrt_sd (_mm_setzero_pd(), _mm_set_sd (d)));   // d > 0: no errno to set
           #else
            p = d * std::sqrt (d);
           #endif
        }
        std::uint64_t bits;
        std::memcpy (&bits, &p, sizeof bits);
        // The 29 bits a float drops: the midpoint is 2^28, and 2^23 either side of it is 1/64 of an ulp.
        constexpr std::uint64_t dropped = (std::uint64_t (1) << 29) - 1, midpoint = std::uint64_t (1) << 28,
                                hair = std::uint64_t (1) << 23;
        if ((bits & dropped) - (midpoint - hair) > 2 * hair)
            return (float) p;
    }
    return std::pow (v, curve);
}

inline float curvePower (float v, float curve) noexcept { return curvePower (v, curve, powerShape (curve)); }

/** computeSettings for one arch in one set of modes, to the bit, with the rows that can still matter
    found once: rows of other modes, of pinned settings and rows a later row overwrites are dropped, and
    the settings no row reaches are limited and pinned once. A frame asking the knobs and details of the
    one before gets its result again. Audio thread: no allocation. */
class SettingsPlan
{
public:
    /** The arch it was built for changed in place: the next evaluation builds anew. */
    void clear() noexcept { built = nullptr; }

    /** into, if given, receives the result too and is what is returned. */
    const EngineSettings& evaluate (const CompiledArch& arch,
                                    const std::array<float, numKnobs>& knobs,
                                    const std::array<int, numKnobs>& modes,
                                    const std::array<float, numDetails>& details,
                                    EngineSettings* into = nullptr) noexcept;

    /** Off only to compare the wide pass over every setting with the rows one by one. */
    static inline bool plainLoops = false;
    /** On only to compare curvePower with pow in the curved rows. */
    static inline bool powOnly = false;

private:
    // Each knob's surviving rows: straight targets, then curved ones, then red rows. A knob keeps at most
    // one target row per setting, so only the red rows' place after them matters.
    struct Linear { int setting; float from, delta; };
    struct Curved { int setting, knob; float from, delta, curve, lastV, lastPow; PowerShape shape; };
    struct Red { int setting; float value; };

    void build (const CompiledArch& arch, const std::array<int, numKnobs>& modes) noexcept;
    void curvedAndRedRows (EngineSettings& out, size_t k, float v) noexcept;   // knob k's rows after its straight ones
    void redRows (EngineSettings& out, size_t k, float v) const noexcept;

    static void curvedRow (EngineSettings& out, Curved& row, float v) noexcept
    {
        // Only the Motion knob stands still while the delivery moves the others.
        if (! (v == row.lastV))
        {
            row.lastV = v;
            row.lastPow = powOnly ? std::pow (v, row.curve) : curvePower (v, row.curve, row.shape);
        }
        out[(size_t) row.setting] = row.from + row.delta * row.lastPow;
    }

    const CompiledArch* built = nullptr;
    std::array<int, numKnobs> builtModes {};
    std::array<Linear, numKnobs * CompiledArch::maxTargets> linear {};
    std::array<Curved, numKnobs * CompiledArch::maxTargets> curved {};
    std::array<Red, numKnobs * CompiledArch::maxRed> red {};
    std::array<int, numKnobs + 1> linearEnd {}, curvedEnd {}, redEnd {};   // knob k's rows end at [k + 1]
    EngineSettings start {};   // the settings rows write at their base, the others final

    // The straight rows setting by setting, for a pass over all settings at once: every setting keeps at
    // most one target row. A setting without one keeps its start.
    EngineSettings straightFrom {}, straightDelta {};
    std::array<std::int32_t, numEngineSettings> straightKnob {}, straightMask {};   // mask: -1 where a straight row sets it

    bool remembered = false;
    std::array<float, numKnobs> lastKnobs {};
    std::array<float, numDetails> lastDetails {};
    bool lastTrimmed = false;   // a detail of lastDetails is off its centre
    EngineSettings result {};
};

/** Holds every setting within its range (a non-finite one at its minimum), then sets each pinned one,
    held within the range too. */
void limitAndPin (EngineSettings& settings, const EngineSettings& overrides) noexcept;
/** The same for one setting alone. */
void limitAndPin (EngineSettings& settings, const EngineSettings& overrides, int setting) noexcept;
/** The same for each of a few settings. */
void limitAndPin (EngineSettings& settings, const EngineSettings& overrides, std::initializer_list<int> some) noexcept;
/** The same for the five settings the delivery moves (transient amount, presence, delay send, both ducks), once a frame. */
void limitAndPinDelivered (EngineSettings& settings, const EngineSettings& overrides) noexcept;

//==============================================================================
/** Find-or-append on (setting, mode mask): a matching row keeps its place and takes the new values. */
void setTarget (KnobMap& map, int setting, float from, float to, float curve, int modeMask);
void setRedTarget (KnobMap& map, int setting, float value, int modeMask);

/** The generic Motion knob map. */
KnobMap defaultMotionMap();

/** A preset of the common factory design: generic base values and maps, zero corners, nothing pinned. */
Preset make (const char* name, const char* category,
             std::array<float, numKnobs> knobs, std::array<int, numKnobs> modes, float expression);

/** The 18 factory presets; a preset's index is its program number. Built on first use, then read-only. */
const std::vector<Preset>& factoryPresets();
std::vector<Preset> buildPresets();
juce::StringArray factoryPresetNames();
} // namespace jv
