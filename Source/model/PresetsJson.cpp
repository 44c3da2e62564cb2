/*
 * Converts a Preset to a tree of juce::var values and back. Writing swaps non-finite numbers for
 * usable ones and names settings by id rather than by index. Reading checks the format marker,
 * then fills a local Preset section by section, and any section that cannot be read ends the
 * attempt. Only after that are tuning rows removed from the maps, objects of an older version
 * given a neutral Motion knob, and the result moved to the caller. That order matters, because the
 * last two steps overwrite or filter what the section readers stored.
 */
#include "PresetsJson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace jv
{
namespace
{
const juce::String presetFormat { "brannoc-jovrin-preset" };
constexpr int presetVersion = 2;
// Applied by fromVar only; toVar writes the name at full length, so a longer one comes back cut to
// its first 64 characters.
constexpr int maxNameLength = 64;
constexpr int maxCategoryLength = 32;

// Settings that no knob map may drive after loading: stripTuningRows drops their rows, while their
// values in base and overrides are still read.
constexpr std::array<int, 5> tuningSettings { EP::RetuneMs, EP::Correction, EP::Humanize, EP::VoxBlend, EP::LockGlide };

// Pins a bad index to the nearest end, so -1 becomes 0 and the epInfo lookups that follow stay in
// range.
int clampSetting (int setting) noexcept
{
    return juce::jlimit (0, numEngineSettings - 1, setting);
}

bool isTuning (int setting) noexcept
{
    const auto s = clampSetting (setting);
    return std::find (tuningSettings.begin(), tuningSettings.end(), s) != tuningSettings.end();
}

// NaN reads as the lower end, as the settings computation clamps knobs.
float clampTo (float x, float lo, float hi) noexcept
{
    // The order of the tests matters: x > lo is false for NaN and picks lo, whereas asking x < lo
    // first would let NaN through.
    return x > lo ? (x < hi ? x : hi) : lo;
}

float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

float minimumOf (int setting) noexcept
{
    return epInfo (setting).minimum;
}

// A double beyond float range becomes infinite instead of undefined behaviour.
float narrow (double d) noexcept
{
    constexpr auto maxFloat = (double) std::numeric_limits<float>::max();
    if (std::isnan (d))
        return std::numeric_limits<float>::quiet_NaN();
    // For example 1e39 lies above the float maximum of about 3.4e38 and becomes infinity. The
    // callers decide what that means: readFloats and settingsFromVar reject it, cornerScalar turns
    // it into 0, and the expression is clamped to 1.
    if (d > maxFloat)
        return std::numeric_limits<float>::infinity();
    if (d < -maxFloat)
        return -std::numeric_limits<float>::infinity();
    return (float) d;
}

// Asks for the stored type because var would also convert strings and booleans to a number.
bool isNumber (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Stricter than isNumber: a mode stored as the double 1.0 does not pass.
bool isInteger (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64();
}

juce::var number (float x)
{
    // A double holds each float value exactly, so narrow gives the same float back.
    return (double) x;
}

// A non-finite knob position or amount is written as the end of its range the clamp would give.
float finiteInRange (float x, float lo, float hi) noexcept
{
    // A finite value outside the range is kept, so 1.3 is written as 1.3 and clamped when read.
    // Infinity gives hi; NaN and minus infinity give lo.
    return std::isfinite (x) ? x : clampTo (x, lo, hi);
}

juce::var floats (const std::array<float, numKnobs>& values)
{
    juce::Array<juce::var> a;
    for (auto x : values)
        a.add (number (x));
    return a;
}

juce::var settingsToVar (const EngineSettings& values, bool finiteOnly)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference at once and owns the object; the raw pointer is valid only
    // while result or a copy of it lives.
    juce::var result (object);
    for (int i = 0; i < numEngineSettings; ++i)
    {
        const auto x = values[(size_t) i];
        // A non-finite override means that there is none, so it is left out. In base the setting's
        // minimum is written in its place.
        if (finiteOnly && ! std::isfinite (x))
            continue;
        object->setProperty (epInfo (i).id, number (finiteOr (x, minimumOf (i))));
    }
    return result;
}

juce::var maskToVar (int mask)
{
    // Going through the unsigned type writes -1 as 4294967295 instead of a negative number.
    return (juce::int64) (std::uint32_t) mask;
}

// The mask is taken modulo 2^32 as a signed 32-bit number, so 4294967295 and -1 both mean every mode.
bool readMask (const juce::var& v, int& mask) noexcept
{
    juce::int64 wide = 0;
    if (v.isDouble())
    {
        const auto d = std::trunc ((double) v);
        if (! std::isfinite (d))
            return false;
        // Reducing first keeps the cast defined for doubles beyond the 64-bit range. The remainder
        // keeps its sign: 4294967297.0 gives 1 and -1.0 gives -1.
        wide = (juce::int64) std::fmod (d, 4294967296.0);
    }
    else
    {
        wide = (juce::int64) v;
    }
    // Keeps the low 32 bits, so 4294967295 ends up as -1, with all bits set.
    mask = (int) (std::uint32_t) (std::uint64_t) wide;
    return true;
}

juce::var targetRow (const Target& t)
{
    const auto setting = clampSetting (t.setting);
    auto from = t.from, to = t.to, curve = t.curve;

    // A row with a non-finite end (or a curve that turns every position non-finite) yields the setting's
    // minimum wherever it acts; writing it so keeps that and keeps the row readable.
    if (curve == std::numeric_limits<float>::infinity())
        curve = std::numeric_limits<float>::max();
    if (! std::isfinite (from) || ! std::isfinite (to) || ! std::isfinite (curve))
    {
        // With equal ends the row is constant whatever the curve, and 1 is a curve readMap
        // accepts.
        from = to = minimumOf (setting);
        curve = 1.0f;
    }

    // readMap takes these five entries by position, so the order and count here must match it.
    return juce::Array<juce::var> { epInfo (setting).id, number (from), number (to), number (curve), maskToVar (t.modeMask) };
}

juce::var redRow (const RedTarget& r)
{
    const auto setting = clampSetting (r.setting);
    return juce::Array<juce::var> { epInfo (setting).id, number (finiteOr (r.value, minimumOf (setting))), maskToVar (r.modeMask) };
}

bool readFloats (const juce::var& v, std::array<float, numKnobs>& out) noexcept
{
    const auto* a = v.getArray();
    if (a == nullptr || a->size() != numKnobs)
        return false;
    // Filled separately so that a bad entry halfway leaves out unchanged.
    std::array<float, numKnobs> values {};
    for (int i = 0; i < numKnobs; ++i)
    {
        const auto& e = a->getReference (i);
        if (! isNumber (e))
            return false;
        values[(size_t) i] = narrow ((double) e);
        if (! std::isfinite (values[(size_t) i]))
            return false;
    }
    out = values;
    return true;
}

// Only members named by a setting id count; each of them must be a finite number.
bool settingsFromVar (const juce::var& v, EngineSettings& out)
{
    auto* object = v.getDynamicObject();
    if (object == nullptr)
        return false;
    // Members are stored as they are met: a failure can leave out partly changed, and settings not
    // named keep their earlier value. fromVar therefore passes fields of its local Preset.
    for (const auto& member : object->getProperties())
    {
        const auto setting = findSetting (member.name.toString());
        if (setting < 0)
            continue;
        if (! isNumber (member.value))
            return false;
        const auto x = narrow ((double) member.value);
        if (! std::isfinite (x))
            return false;
        out[(size_t) setting] = x;
    }
    return true;
}

// Appends to the map it is given and may leave it partly filled on failure.
bool readMap (const juce::var& v, KnobMap& map)
{
    const auto* targets = v["targets"].getArray();
    const auto* red = v["red"].getArray();
    if (targets == nullptr || red == nullptr)
        return false;
    // The limits count the rows as stored, including those dropped later for an unknown or a
    // tuning setting.
    if (targets->size() > CompiledArch::maxTargets || red->size() > CompiledArch::maxRed)
        return false;

    for (const auto& rowVar : *targets)
    {
        const auto* row = rowVar.getArray();
        if (row == nullptr || row->size() != 5)
            return false;
        const auto setting = findSetting (row->getReference (0).toString());
        // Skipped before its numbers are looked at, so an unknown setting with unusable values
        // does not fail the preset; a wrong row length still does.
        if (setting < 0)
            continue;
        Target t;
        t.setting = setting;
        t.from = narrow ((double) row->getReference (1));
        t.to = narrow ((double) row->getReference (2));
        t.curve = narrow ((double) row->getReference (3));
        if (! readMask (row->getReference (4), t.modeMask))
            return false;
        if (! std::isfinite (t.from) || ! std::isfinite (t.to) || ! std::isfinite (t.curve) || ! (t.curve > 0.0f))
            return false;
        map.targets.push_back (t);
    }

    for (const auto& rowVar : *red)
    {
        const auto* row = rowVar.getArray();
        if (row == nullptr || row->size() != 3)
            return false;
        const auto setting = findSetting (row->getReference (0).toString());
        if (setting < 0)
            continue;
        RedTarget r;
        r.setting = setting;
        r.value = narrow ((double) row->getReference (1));
        if (! std::isfinite (r.value) || ! readMask (row->getReference (2), r.modeMask))
            return false;
        map.red.push_back (r);
    }
    return true;
}

float cornerScalar (const juce::var& v) noexcept
{
    // A missing member converts to 0. The fallback comes before the clamp because NaN would
    // otherwise become -1.
    return clampTo (finiteOr (narrow ((double) v), 0.0f), -1.0f, 1.0f);
}

bool readCorner (const juce::var& v, MapCorner& corner) noexcept
{
    if (! readFloats (v["knob"], corner.knob))
        return false;
    for (auto& k : corner.knob)
        k = clampTo (k, -1.0f, 1.0f);
    corner.reverbDuck = cornerScalar (v["reverbDuck"]);
    corner.delayDuck = cornerScalar (v["delayDuck"]);
    corner.delaySend = cornerScalar (v["delaySend"]);
    return true;
}

void stripTuningRows (KnobMap& map)
{
    map.targets.erase (std::remove_if (map.targets.begin(), map.targets.end(),
                                       [] (const Target& t) { return isTuning (t.setting); }),
                       map.targets.end());
    map.red.erase (std::remove_if (map.red.begin(), map.red.end(),
                                   [] (const RedTarget& r) { return isTuning (r.setting); }),
                   map.red.end());
}
} // namespace

juce::var toVar (const Preset& preset)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    object->setProperty ("format", presetFormat);
    object->setProperty ("version", presetVersion);
    object->setProperty ("name", preset.name);
    object->setProperty ("category", preset.category);
    auto knobs = preset.knobs;
    for (auto& k : knobs)
        k = finiteInRange (k, 0.0f, 1.0f);
    object->setProperty ("knobs", floats (knobs));

    juce::Array<juce::var> modes;
    for (auto m : preset.modes)
        modes.add (m);
    object->setProperty ("modes", modes);

    object->setProperty ("expression", number (finiteInRange (preset.expression, 0.0f, 1.0f)));
    object->setProperty ("base", settingsToVar (preset.base, false));
    object->setProperty ("overrides", settingsToVar (preset.overrides, true));

    juce::Array<juce::var> maps;
    for (const auto& map : preset.maps)
    {
        juce::Array<juce::var> targets, red;
        for (const auto& t : map.targets)
            targets.add (targetRow (t));
        for (const auto& r : map.red)
            red.add (redRow (r));
        auto* m = new juce::DynamicObject();
        m->setProperty ("targets", targets);
        m->setProperty ("red", red);
        maps.add (juce::var (m));
    }
    object->setProperty ("maps", maps);

    juce::Array<juce::var> corners;
    for (const auto& corner : preset.corners)
    {
        auto knob = corner.knob;
        // readFloats rejects non-finite entries, so they must be replaced here; 0 is also what
        // cornerScalar falls back to.
        for (auto& k : knob)
            k = finiteOr (k, 0.0f);
        auto* c = new juce::DynamicObject();
        c->setProperty ("knob", floats (knob));
        c->setProperty ("reverbDuck", number (finiteOr (corner.reverbDuck, 0.0f)));
        c->setProperty ("delayDuck", number (finiteOr (corner.delayDuck, 0.0f)));
        c->setProperty ("delaySend", number (finiteOr (corner.delaySend, 0.0f)));
        corners.add (juce::var (c));
    }
    object->setProperty ("corners", corners);

    return result;
}

bool fromVar (const juce::var& value, Preset& out, bool* migrated)
{
    if (migrated != nullptr)
        *migrated = false;

    const auto* object = value.getDynamicObject();
    if (object == nullptr || object->getProperty ("format").toString() != presetFormat)
        return false;

    const auto& version = object->getProperty ("version");
    // A missing or non-numeric version counts as old. Versions above 2 are read as the current
    // one.
    const bool legacy = ! isNumber (version) || (double) version < presetVersion;

    Preset p;
    p.name = object->getProperty ("name").toString().substring (0, maxNameLength);
    p.category = object->getProperty ("category").toString().substring (0, maxCategoryLength);

    if (! readFloats (object->getProperty ("knobs"), p.knobs))
        return false;
    for (auto& k : p.knobs)
        k = clampTo (k, 0.0f, 1.0f);

    const auto* modes = object->getProperty ("modes").getArray();
    if (modes == nullptr || modes->size() != numKnobs)
        return false;
    for (int k = 0; k < numKnobs; ++k)
    {
        const auto& m = modes->getReference (k);
        if (! isInteger (m))
            return false;
        const auto mode = (juce::int64) m;
        // Compared at 64 bits before narrowing, so 4294967297 becomes mode 0 instead of wrapping
        // to 1.
        p.modes[(size_t) k] = mode < 0 || mode >= modeChoices (k).size() ? 0 : (int) mode;
    }

    p.expression = clampTo (narrow ((double) object->getProperty ("expression")), 0.0f, 1.0f);

    const auto& factory = factoryPresets();
    // The first factory preset supplies any setting that the stored base does not name.
    p.base = factory.empty() ? EngineSettings {} : factory.front().base;
    if (! settingsFromVar (object->getProperty ("base"), p.base))
        return false;
    // Overrides may be absent, but base may not.
    if (object->hasProperty ("overrides") && ! settingsFromVar (object->getProperty ("overrides"), p.overrides))
        return false;

    const auto* maps = object->getProperty ("maps").getArray();
    if (maps == nullptr || maps->size() != numKnobs)
        return false;
    for (int k = 0; k < numKnobs; ++k)
        if (! readMap (maps->getReference (k), p.maps[(size_t) k]))
            return false;

    const auto* corners = object->getProperty ("corners").getArray();
    if (corners == nullptr || corners->size() != numCorners)
        return false;
    for (int c = 0; c < numCorners; ++c)
        if (! readCorner (corners->getReference (c), p.corners[(size_t) c]))
            return false;

    // Runs for every version, and before motionOff, so the default Motion map is not filtered.
    for (auto& map : p.maps)
        stripTuningRows (map);

    if (legacy)
    {
        // Comes after all sections are read because it replaces parts of them. An old object must
        // therefore still have full-length knobs, modes and maps arrays.
        motionOff (p);
        if (migrated != nullptr)
            *migrated = true;
    }

    out = std::move (p);
    return true;
}

void motionOff (Preset& preset)
{
    constexpr int motion = knob::motion;
    preset.maps[motion] = defaultMotionMap();
    preset.knobs[motion] = 0.0f;
    preset.modes[motion] = 0;
    for (auto& corner : preset.corners)
        corner.knob[motion] = 0.0f;

    preset.base[EP::MotionRate] = 0.8f;
    preset.base[EP::MotionDepth] = 0.5f;
    preset.base[EP::MotionFeedback] = 0.1f;
    preset.base[EP::MotionMix] = 0.0f;
    // NaN stands for no override, so the base values set above are not overridden and toVar leaves
    // these members out.
    for (auto e : { EP::MotionRate, EP::MotionDepth, EP::MotionFeedback, EP::MotionMix })
        preset.overrides[(size_t) e] = std::numeric_limits<float>::quiet_NaN();
}
} // namespace jv
