/*
 * Builds the list of host parameters and the texts that show percent, detail and pan values.
 * createLayout appends through addFloat, addUnit, addChoice and addBool, which wrap a JUCE
 * parameter in ShortNamed so that it carries a full and a short name. The bus parameters are
 * generated from the busProperties table, whose BusText column busTextFunction turns into a text
 * function. ParameterTree adds such a list to the processor in order, so an insertion in the
 * middle moves the host index of all that follow.
 */
#include "ParamsLayout.h"

#include "JvRackParams.h"
#include "Params.h"
#include "ParamsShortName.h"
#include "Presets.h"

#include <cmath>

namespace jv
{
namespace
{
// A choice parameter spreads its indices over 0..1 by count - 1, so index 1 of 64 is 1/63 to the
// host. A count that followed the installed presets would make the same host value pick another
// preset.
constexpr int numMorphTargets = 64;

// Ties go to even so that a value on a half step reads the same in every host and in the editor.
int roundHalfEven (float x) noexcept
{
    // 12.5 gives 12 and 13.5 gives 14 in the default rounding mode, which nearbyint follows.
    // Infinity and NaN give 0, since converting them to int is undefined.
    return std::isfinite (x) ? (int) std::nearbyint (x) : 0;
}

using Layout = ParameterList;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using TextFn = std::function<juce::String (float, int)>;

juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

// Each parameter has a name and a short name of at most 8 characters, unique among all of them.
struct Names
{
    juce::String name, shortName;
};

void addFloat (Layout& layout, const juce::String& id, const Names& names,
               juce::NormalisableRange<float> range, float defaultValue,
               const juce::String& label = {}, TextFn text = nullptr)
{
    auto attributes = FloatAttributes().withLabel (label);
    // Without a text function JUCE's own formatting stays in place, with its decimals taken from
    // the range's interval.
    if (text != nullptr)
        attributes = attributes.withStringFromValueFunction (std::move (text));
    layout.push_back (std::make_unique<ShortNamed<juce::AudioParameterFloat>> (names.shortName, pid (id), names.name,
                                                                               range, defaultValue, attributes));
}

void addUnit (Layout& layout, const juce::String& id, const Names& names, float defaultValue, TextFn text = nullptr)
{
    addFloat (layout, id, names, { 0.0f, 1.0f, 0.001f, 1.0f }, defaultValue, {}, std::move (text));
}

void addChoice (Layout& layout, const juce::String& id, const Names& names,
                const juce::StringArray& choices, int defaultIndex)
{
    layout.push_back (std::make_unique<ShortNamed<juce::AudioParameterChoice>> (names.shortName, pid (id), names.name,
                                                                                choices, defaultIndex));
}

void addBool (Layout& layout, const juce::String& id, const Names& names, bool defaultValue, bool automatable = true)
{
    layout.push_back (std::make_unique<ShortNamed<juce::AudioParameterBool>> (
        names.shortName, pid (id), names.name, defaultValue, juce::AudioParameterBoolAttributes().withAutomatable (automatable)));
}

juce::StringArray toStringArray (const char* const* texts, size_t count)
{
    juce::StringArray a;
    for (size_t i = 0; i < count; ++i)
        a.add (texts[i]);
    return a;
}

// The unused int is the text length the host asks for. These objects are set up at run time, so
// createLayout must not be called from another file's static initialiser, where they may still be
// empty.
const TextFn percent = [] (float v, int) { return percentText (v); };
const TextFn detail = [] (float v, int) { return detailText (v); };
const TextFn pan = [] (float v, int) { return panText (v); };

// Stands for a TextFn in the table below, because a std::function cannot be held in a constexpr
// array.
enum class BusText { plain, percent, pan };

struct BusProperty
{
    const char* name;
    const char* shortName;
    bool isBool;
    // JUCE raises the proportion of the range to the skew: for Level, -12 dB lies 48 / 72 = 0.667
    // of the way up, and 0.667 to the power 1.7095 is 0.5. A bool row uses defaultValue alone, on
    // when above 0.5.
    float start, end, interval, skew, defaultValue;
    const char* label;
    BusText text;
};

// The skews put -12 dB, 120 Hz and 6000 Hz at mid-travel.
constexpr std::array<BusProperty, numBusProps> busProperties { {
    { "Level",           "Lvl", false, -60.0f, 12.0f,    0.1f,   1.7095115f, 0.0f,     "dB", BusText::plain },
    { "Pan",             "Pan", false, -1.0f,  1.0f,     0.01f,  1.0f,       0.0f,     "",   BusText::pan },
    { "Width",           "Wid", false, 0.0f,   2.0f,     0.01f,  1.0f,       1.0f,     "",   BusText::plain },
    { "Mute",            "Mut", true,  0.0f,   0.0f,     0.0f,   0.0f,       0.0f,     "",   BusText::plain },
    { "Solo",            "Sol", true,  0.0f,   0.0f,     0.0f,   0.0f,       0.0f,     "",   BusText::plain },
    { "Low Cut",         "LoC", false, 20.0f,  1000.0f,  1.0f,   0.3036946f, 20.0f,    "Hz", BusText::plain },
    { "High Cut",        "HiC", false, 1000.0f, 20000.0f, 1.0f,  0.519211f,  20000.0f, "Hz", BusText::plain },
    { "Drive",           "Drv", false, 0.0f,   1.0f,     0.001f, 1.0f,       0.0f,     "",   BusText::percent },
    { "Comp",            "Cmp", false, 0.0f,   1.0f,     0.001f, 1.0f,       0.0f,     "",   BusText::percent },
    { "Reverb Send",     "RvS", false, 0.0f,   1.0f,     0.001f, 1.0f,       1.0f,     "",   BusText::percent },
    { "Delay Send",      "DlS", false, 0.0f,   1.0f,     0.001f, 1.0f,       1.0f,     "",   BusText::percent },
    { "Atmosphere Send", "AtS", false, 0.0f,   1.0f,     0.001f, 1.0f,       1.0f,     "",   BusText::percent },
} };

TextFn busTextFunction (BusText text)
{
    switch (text)
    {
        case BusText::percent: return percent;
        case BusText::pan:     return pan;
        case BusText::plain:   break;
    }
    return nullptr;
}
// The index of "Reverb Send" in busProperties. The sends have to stay the last rows, because a bus
// without sends takes rows 0 to 8 and stops.
constexpr int firstSendProperty = 9;
} // namespace

juce::String percentText (float value)
{
    return juce::String (roundHalfEven (value * 100.0f)) + "%";
}

juce::String detailText (float value)
{
    // 0.75 gives 0.25 * 200 = 50, shown as "+50". 0.501 gives 0.2, which rounds to 0 and shows
    // "0": the sign is chosen from the rounded number, so it never stands before a zero.
    const auto n = roundHalfEven ((value - 0.5f) * 200.0f);
    if (n == 0)
        return "0";
    return (n > 0 ? "+" : "-") + juce::String (std::abs (n));
}

juce::String panText (float value)
{
    // -0.3 gives "L 30"; 0.004 rounds to 0 and shows "C".
    const auto n = roundHalfEven (value * 100.0f);
    if (n == 0)
        return "C";
    return (n < 0 ? "L " : "R ") + juce::String (std::abs (n));
}

juce::StringArray morphTargetChoices (const juce::StringArray& presetNames)
{
    juce::StringArray choices;
    for (int i = 0; i < presetNames.size() && i < numMorphTargets; ++i)
        choices.add (presetNames[i]);
    // With 40 presets the first placeholder is "Preset 41 (not installed)", as the numbers count
    // from 1. Presets past the 64th are left out.
    while (choices.size() < numMorphTargets)
        choices.add ("Preset " + juce::String (choices.size() + 1) + " (not installed)");
    return choices;
}

ParameterList createLayout()
{
    Layout layout;
    const juce::NormalisableRange<float> gainRange { -24.0f, 24.0f, 0.1f, 1.0f };
    auto knobName = [] (int k, const char* suffix) { return juce::String (knobNames[(size_t) k]) + suffix; };
    auto knobShort = [] (int k, const char* suffix) { return juce::String (knobShortNames[(size_t) k]) + suffix; };

    addFloat (layout, "in_gain", { "Input", "Input" }, gainRange, 0.0f, "dB");
    addFloat (layout, "out_gain", { "Output", "Output" }, gainRange, 0.0f, "dB");
    // The knob's name doubles as its short name, so it has to fit the 8 characters itself. Knobs,
    // modes and locks are appended in separate loops, which keeps each kind together in the host's
    // list.
    for (int k = 0; k < numKnobs; ++k)
        addUnit (layout, knobIds[(size_t) k], { knobNames[(size_t) k], knobNames[(size_t) k] }, 0.5f, percent);
    for (int k = 0; k < numKnobs; ++k)
        addChoice (layout, modeIds[(size_t) k], { knobName (k, " Mode"), knobShort (k, " Mode") }, modeChoices (k), 0);
    for (int k = 0; k < numKnobs; ++k)
        addBool (layout, mapLockIds[(size_t) k], { knobName (k, " Map Lock"), knobShort (k, " MapL") }, false);
    addUnit (layout, "expression", { "Expression", "Express" }, 0.5f, percent);
    addChoice (layout, "key", { "Key", "Key" }, toStringArray (keyNames.data(), keyNames.size()), 9);
    addChoice (layout, "scale", { "Scale", "Scale" }, toStringArray (scaleNames.data(), scaleNames.size()), 0);
    addChoice (layout, "quality", { "Quality", "Quality" }, { "Tracking", "Mix" }, 1);
    addBool (layout, "bypass", { "Bypass", "Bypass" }, false);

    rack::addParameters (layout);

    for (int k = 0; k < numKnobs; ++k)
        for (int d = 0; d < detailsPerKnob; ++d)
        {
            // The name tables are flat, knob after knob: detail 0 of knob 1 stands at
            // detailsPerKnob.
            const auto i = (size_t) (k * detailsPerKnob + d);
            addUnit (layout, detailId (k, d),
                     { knobName (k, " ") + detailNames[i], knobShort (k, " ") + detailShortNames[i] }, 0.5f, detail);
        }

    for (int b = 0; b < numBuses; ++b)
    {
        // The buses with sends come first in the bus order, so the index alone tells which get the
        // full table.
        const int properties = b < numSendBuses ? numBusProps : firstSendProperty;
        for (int p = 0; p < properties; ++p)
        {
            const auto& prop = busProperties[(size_t) p];
            const Names names { juce::String (busNames[(size_t) b]) + " " + prop.name,
                                juce::String (busShortNames[(size_t) b]) + " " + prop.shortName };
            if (prop.isBool)
                addBool (layout, busId (b, p), names, prop.defaultValue > 0.5f);
            else
                addFloat (layout, busId (b, p), names, { prop.start, prop.end, prop.interval, prop.skew },
                          prop.defaultValue, prop.label, busTextFunction (prop.text));
        }
    }

    addUnit (layout, "morph_amount", { "Morph", "Morph" }, 0.0f, percent);
    addChoice (layout, "morph_target", { "Morph Target", "MorphTgt" }, morphTargetChoices (factoryPresetNames()), 1);
    addBool (layout, "ab_match", { "A/B Loudness Match", "AB Match" }, true, false);
    for (int i = 0; i < numSmartLocks; ++i)
        addBool (layout, smartLockId (i),
                 { juce::String ("Smart Lock ") + smartLockNames[(size_t) i], juce::String ("Lock ") + smartLockShortNames[(size_t) i] },
                 false, false);

    return layout;
}
} // namespace jv
