/*
 * Turns snapshot trees from four generations of writers into one shape that the rest of the state
 * code can rely on. HostParameters supplies the ids, ranges and defaults to check against.
 * repairSnapshot() settles the preset index first, then walks the children once, fills in absent
 * parameters, picks a fallback architecture if needed and appends the architecture last. When
 * saving, canonicalForSaving() tests the shape first and runs the repair only on trees that fail,
 * so a well-formed slot is copied without parsing its JSON.
 */
#include "PluginState.h"

#include "Params.h"
#include "PresetsJson.h"

#include <cmath>

namespace jv
{
namespace
{
const juce::Identifier jovrinType { "Jovrin" }, paramType { "PARAM" }, archType { "ARCH" };
const juce::Identifier idProp { "id" }, valueProp { "value" }, presetProp { "preset" }, jsonProp { "json" };

// Text is left out on purpose: a var converts unreadable text to 0 without complaint, which would
// pass for a real value.
bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

int numFactoryPresets() { return (int) factoryPresets().size(); }

juce::String oneLine (const Preset& preset) { return juce::JSON::toString (toVar (preset), true); }

// Ids older versions stored for settings that are gone; dropping them is no repair worth reporting.
bool isRetiredId (const juce::String& id)
{
    return id == "lock_midi" || id == "lock_transpose" || id == "lock_reference";
}
} // namespace

HostParameters::HostParameters (const juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        Entry e;
        e.id = ranged->getParameterID();
        e.range = ranged->getNormalisableRange();
        e.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        e.middle = ranged->convertFrom0to1 (0.5f);
        e.isChoice = dynamic_cast<const juce::AudioParameterChoice*> (ranged) != nullptr;
        // The size before push_back is the position this entry is about to take. The id is read
        // here, before the entry is moved from.
        byId.set (e.id, (int) entries.size());
        entries.push_back (std::move (e));
    }
}

int HostParameters::indexOf (const juce::String& id) const
{
    // HashMap gives a default value for an absent key, and that 0 would pass for the first
    // parameter, hence the contains() test.
    return byId.contains (id) ? byId[id] : -1;
}

// From format3 on, -1 up to the last factory index is accepted; older schemas accept 0 to 5. So
// 5.0 gives 5 and 2.5 gives -2 in any schema, while -1 stays -1 in format3 but gives -2 in
// format2.
int validPreset (const juce::var& value, Schema schema)
{
    if (! isNumber (value))
        return -2;

    const auto limit = schema >= Schema::format3 ? numFactoryPresets() : 6;
    const auto x = (double) value;
    // These tests come before the cast because converting a NaN or a double too large for int is
    // undefined.
    if (! std::isfinite (x) || x < -1.0 || x != std::floor (x) || x >= limit)
        return -2;

    const auto index = (int) x;
    if (schema >= Schema::format3)
        return index;
    return index >= 0 ? index : -2;
}

juce::ValueTree repairSnapshot (const juce::ValueTree& tree, Schema schema, int fallbackPreset, LoadLog& log,
                                const HostParameters& params)
{
    if (! tree.hasType (jovrinType))
        return {};

    juce::ValueTree result (jovrinType);

    // The fallback serves only a tree without a preset property. A property that is present but
    // names nothing gives -1 instead.
    int preset = fallbackPreset;
    if (tree.hasProperty (presetProp))
    {
        auto stored = tree[presetProp];
        // Legacy sessions hold every property as text; an index written as a whole number is still one.
        if (schema == Schema::legacyXml && stored.isString())
        {
            const auto text = stored.toString().trim();
            const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
            // At most nine digits, so the number fits an int. " 4 " becomes 4; "-3" is converted
            // too, but validPreset() then turns it down.
            if (digits.isNotEmpty() && digits.length() < 10 && digits.containsOnly ("0123456789"))
                stored = text.getIntValue();
        }
        preset = validPreset (stored, schema);
        if (preset == -2)
        {
            preset = -1;
            log.note ("a preset this version does not have is kept as a custom preset");
        }
    }
    // A fallback that names no preset would be stored as an index that exists nowhere.
    if (preset < -1 || preset >= numFactoryPresets())
        preset = -1;
    result.setProperty (presetProp, preset, nullptr);

    std::vector<bool> seen ((size_t) params.size(), false);
    juce::String acceptedArch;
    bool archAccepted = false;
    // True while the motion parameters have to be neutralised at the end. Older schemas start that
    // way; a current tree joins them if fromVar() reports its architecture as migrated.
    bool motion = schema < Schema::current;
    bool damaged = false;

    for (const auto& child : tree)
    {
        if (child.hasType (archType))
        {
            if (schema < Schema::format3 || archAccepted)
            {
                log.note ("an extra architecture was ignored");
                continue;
            }
            Preset arch;
            bool migrated = false;
            const auto text = child[jsonProp].toString();
            if (! fromVar (parseJsonBounded (text, 16), arch, &migrated))
            {
                // Remembered rather than logged, since a later ARCH child may still be readable.
                // The flag then only chooses the wording of the note.
                damaged = true;
                continue;
            }
            if (motion && ! migrated)
                motionOff (arch);
            motion = motion || migrated;
            // Without motion changes the original text is kept, so an intact architecture goes
            // through the repair unaltered.
            acceptedArch = motion ? oneLine (arch) : text;
            archAccepted = true;
            continue;
        }

        if (! child.hasType (paramType))
        {
            ++log.unknown;
            continue;
        }

        const auto id = child[idProp].toString();
        const auto index = params.indexOf (id);
        if (index < 0)
        {
            if (! isRetiredId (id))
                ++log.unknown;
            continue;
        }
        if (seen[(size_t) index])
        {
            ++log.duplicate;
            continue;
        }

        auto value = child[valueProp];
        if (schema == Schema::legacyXml && value.isString())
            value = value.toString().getDoubleValue();
        // An unusable value does not mark the parameter as seen. A later entry for the same id can
        // still supply it; otherwise it gets its default below.
        if (! isNumber (value) && ! value.isBool())
            continue;
        const auto f = (float) (double) value;
        if (! std::isfinite (f))
            continue;

        const auto& p = params[index];
        const auto& range = p.range;
        // An out-of-range choice takes the default, because clamping would select whichever option
        // happens to be at the end. Other values are clamped: on a range of 0 to 1, 1.4 becomes
        // 1.0 and is counted.
        const auto v = (p.isChoice && (f < range.start || f > range.end))
                           ? p.defaultValue
                           : range.snapToLegalValue (juce::jlimit (range.start, range.end, f));

        juce::var stored;
        // A value that snapping moves by a hair, such as 0.50004 to 0.5, is stored as it came and
        // not counted. A stored double is kept as it is, which avoids rounding it through float.
        if (std::abs (v - f) > 0.0001f)
        {
            stored = (double) v;
            ++log.outOfRange;
        }
        else
        {
            stored = value.isDouble() ? value : juce::var ((double) f);
        }
        result.appendChild (juce::ValueTree (paramType, { { idProp, p.id }, { valueProp, stored } }), nullptr);
        seen[(size_t) index] = true;
    }

    for (int i = 0; i < params.size(); ++i)
    {
        if (seen[(size_t) i])
            continue;
        // Gaps in the older formats are filled as well, but not counted as repairs.
        if (schema >= Schema::format3)
            ++log.missing;
        result.appendChild (juce::ValueTree (paramType, { { idProp, params[i].id }, { valueProp, (double) params[i].defaultValue } }),
                            nullptr);
    }

    if (! archAccepted)
    {
        if (schema >= Schema::format3)
            log.note (damaged ? "a damaged architecture was replaced by its preset's"
                              : "a missing architecture was replaced by its preset's");
        // With no factory index to go by, entry 0 serves as the base and is renamed.
        auto arch = factoryPresets()[(size_t) juce::jmax (preset, 0)];
        if (preset < 0)
            arch.name = "Custom";
        if (motion)
            motionOff (arch);
        acceptedArch = oneLine (arch);
    }

    if (motion)
    {
        // Runs after the defaults are added, so those are covered too, and before ARCH is
        // appended, so each child here is a PARAM. The two lock settings go to 0, the rest to the
        // middle of their range: on a linear range of -1 to 1 that is 0.
        for (auto child : result)
        {
            const auto id = child[idProp].toString();
            if (! isMotionParamId (id))
                continue;
            const auto index = params.indexOf (id);
            const auto neutral = (id == "lock" || id == "lock_mode" || index < 0) ? 0.0 : (double) params[index].middle;
            child.setProperty (valueProp, neutral, nullptr);
        }
    }

    // ARCH has to be the last child, because hasCanonicalShape() looks for it at index N after N
    // parameters.
    result.appendChild (juce::ValueTree (archType, { { jsonProp, acceptedArch } }), nullptr);
    return result;
}

bool hasCanonicalShape (const juce::ValueTree& tree, int numParameters)
{
    if (! tree.hasType (jovrinType) || tree.getNumChildren() != numParameters + 1)
        return false;

    // An absent property reads as a void var, which isNumber() rejects.
    const auto& preset = tree[presetProp];
    if (! isNumber (preset))
        return false;
    const auto x = (double) preset;
    if (! std::isfinite (x) || x != std::floor (x) || x < -1.0 || x >= numFactoryPresets())
        return false;

    for (int i = 0; i < numParameters; ++i)
        if (! tree.getChild (i).hasType (paramType))
            return false;
    return tree.getChild (numParameters).hasType (archType);
}

juce::ValueTree canonicalForSaving (const juce::ValueTree& stored, const HostParameters& params)
{
    // The copy has no parent, so the caller can append it to a session tree.
    if (hasCanonicalShape (stored, params.size()))
        return stored.createCopy();
    LoadLog thrownAway;
    // The slot is treated as current and the log is dropped, so repairs made while saving are not
    // reported.
    return repairSnapshot (stored, Schema::current, -1, thrownAway, params);
}
} // namespace jv
