#include "ParamsLayout.h"

#include "JvRackParams.h"
#include "Params.h"
#include "Presets.h"

#include <cmath>

namespace jv
{
namespace
{
constexpr int numMorphTargets = 64;

// Ties go to even so that a value on a half step reads the same in every host and in the editor.
int roundHalfEven (float x) noexcept
{
    return std::isfinite (x) ? (int) std::nearbyint (x) : 0;
}

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using TextFn = std::function<juce::String (float, int)>;

juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               juce::NormalisableRange<float> range, float defaultValue,
               const juce::String& label = {}, TextFn text = nullptr)
{
    auto attributes = FloatAttributes().withLabel (label);
    if (text != nullptr)
        attributes = attributes.withStringFromValueFunction (std::move (text));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id), name, range, defaultValue, attributes));
}

void addUnit (Layout& layout, const juce::String& id, const juce::String& name, float defaultValue, TextFn text = nullptr)
{
    addFloat (layout, id, name, { 0.0f, 1.0f, 0.001f, 1.0f }, defaultValue, {}, std::move (text));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, defaultIndex));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue, bool automatable = true)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (automatable)));
}

juce::StringArray toStringArray (const char* const* texts, size_t count)
{
    juce::StringArray a;
    for (size_t i = 0; i < count; ++i)
        a.add (texts[i]);
    return a;
}

const TextFn percent = [] (float v, int) { return percentText (v); };
const TextFn detail = [] (float v, int) { return detailText (v); };

struct BusProperty
{
    const char* name;
    bool isBool;
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// The skews put -12 dB, 120 Hz and 6000 Hz at mid-travel.
constexpr std::array<BusProperty, numBusProps> busProperties { {
    { "Level",           false, -60.0f, 12.0f,    0.1f,   1.7095115f, 0.0f,     "dB" },
    { "Pan",             false, -1.0f,  1.0f,     0.01f,  1.0f,       0.0f,     "" },
    { "Width",           false, 0.0f,   2.0f,     0.01f,  1.0f,       1.0f,     "" },
    { "Mute",            true,  0.0f,   0.0f,     0.0f,   0.0f,       0.0f,     "" },
    { "Solo",            true,  0.0f,   0.0f,     0.0f,   0.0f,       0.0f,     "" },
    { "Low Cut",         false, 20.0f,  1000.0f,  1.0f,   0.3036946f, 20.0f,    "Hz" },
    { "High Cut",        false, 1000.0f, 20000.0f, 1.0f,  0.519211f,  20000.0f, "Hz" },
    { "Drive",           false, 0.0f,   1.0f,     0.001f, 1.0f,       0.0f,     "" },
    { "Comp",            false, 0.0f,   1.0f,     0.001f, 1.0f,       0.0f,     "" },
    { "Reverb Send",     false, 0.0f,   1.0f,     0.001f, 1.0f,       1.0f,     "" },
    { "Delay Send",      false, 0.0f,   1.0f,     0.001f, 1.0f,       1.0f,     "" },
    { "Atmosphere Send", false, 0.0f,   1.0f,     0.001f, 1.0f,       1.0f,     "" },
} };
constexpr int firstSendProperty = 9;
} // namespace

juce::String percentText (float value)
{
    return juce::String (roundHalfEven (value * 100.0f)) + "%";
}

juce::String detailText (float value)
{
    const auto n = roundHalfEven ((value - 0.5f) * 200.0f);
    if (n == 0)
        return "0";
    return (n > 0 ? "+" : "-") + juce::String (std::abs (n));
}

juce::StringArray morphTargetChoices (const juce::StringArray& presetNames)
{
    juce::StringArray choices;
    for (int i = 0; i < presetNames.size() && i < numMorphTargets; ++i)
        choices.add (presetNames[i]);
    while (choices.size() < numMorphTargets)
        choices.add ("Preset " + juce::String (choices.size() + 1) + " (not installed)");
    return choices;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    Layout layout;
    const juce::NormalisableRange<float> gainRange { -24.0f, 24.0f, 0.1f, 1.0f };

    addFloat (layout, "in_gain", "Input", gainRange, 0.0f, "dB");
    addFloat (layout, "out_gain", "Output", gainRange, 0.0f, "dB");
    for (int k = 0; k < numKnobs; ++k)
        addUnit (layout, knobIds[(size_t) k], knobNames[(size_t) k], 0.5f, percent);
    for (int k = 0; k < numKnobs; ++k)
        addChoice (layout, modeIds[(size_t) k], juce::String (knobNames[(size_t) k]) + " Mode", modeChoices (k), 0);
    for (int k = 0; k < numKnobs; ++k)
        addBool (layout, mapLockIds[(size_t) k], juce::String (knobNames[(size_t) k]) + " Map Lock", false);
    addUnit (layout, "expression", "Expression", 0.5f, percent);
    addChoice (layout, "key", "Key", toStringArray (keyNames.data(), keyNames.size()), 9);
    addChoice (layout, "scale", "Scale", toStringArray (scaleNames.data(), scaleNames.size()), 0);
    addChoice (layout, "quality", "Quality", { "Tracking", "Mix" }, 1);
    addBool (layout, "bypass", "Bypass", false);

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> rackParameters;
    rack::addParameters (rackParameters);
    layout.add (rackParameters.begin(), rackParameters.end());

    for (int k = 0; k < numKnobs; ++k)
        for (int d = 0; d < detailsPerKnob; ++d)
            addUnit (layout, detailId (k, d),
                     juce::String (knobNames[(size_t) k]) + " " + detailNames[(size_t) (k * detailsPerKnob + d)], 0.5f, detail);

    for (int b = 0; b < numBuses; ++b)
    {
        const int properties = b < numSendBuses ? numBusProps : firstSendProperty;
        for (int p = 0; p < properties; ++p)
        {
            const auto& prop = busProperties[(size_t) p];
            const auto name = juce::String (busNames[(size_t) b]) + " " + prop.name;
            if (prop.isBool)
                addBool (layout, busId (b, p), name, prop.defaultValue > 0.5f);
            else
                addFloat (layout, busId (b, p), name, { prop.start, prop.end, prop.interval, prop.skew },
                          prop.defaultValue, prop.label);
        }
    }

    addUnit (layout, "morph_amount", "Morph", 0.0f, percent);
    addChoice (layout, "morph_target", "Morph Target", morphTargetChoices (factoryPresetNames()), 1);
    addBool (layout, "ab_match", "A/B Loudness Match", true, false);
    for (int i = 0; i < numSmartLocks; ++i)
        addBool (layout, smartLockId (i), juce::String ("Smart Lock ") + smartLockNames[(size_t) i], false, false);

    return layout;
}
} // namespace jv
