/*
 * Builds a sorted table from parameter names without their prefix to the state's live values, and
 * looks values up in it during processing. link fills the table and must not overlap a lookup,
 * since it rebuilds the same vector. It leaves linkedState alone; storeLink sets that.
 */
#include "dsp/BrannocModule.h"

#include <algorithm>
#include <cstring>

namespace brannoc::dsp
{
void BrannocModule::link (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix)
{
    bindings.clear();
    const auto prefixLength = idPrefix.length();

    for (auto* p : state.processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        if (withId == nullptr)
            continue;

        const auto& id = withId->paramID;
        if (id.isEmpty() || ! id.startsWith (idPrefix))
            continue;

        auto* raw = state.getRawParameterValue (id);
        if (raw == nullptr)
            continue;

        ParameterBinding b;
        b.name = id.substring (prefixLength).toStdString();
        b.raw = raw;
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            b.range = &ranged->getNormalisableRange();
        bindings.push_back (std::move (b));
    }

    // The binary search in cachedParameterValue needs this order, and modIndex is the place after
    // sorting, so it can be assigned only now.
    std::sort (bindings.begin(), bindings.end(), [] (const auto& a, const auto& b) { return a.name < b.name; });
    for (size_t i = 0; i < bindings.size(); ++i)
        bindings[i].modIndex = (int) i;
}

float BrannocModule::cachedParameterValue (const char* name, float) const noexcept
{
    if (name == nullptr)
        return 0.0f;

    const auto it = std::lower_bound (bindings.begin(), bindings.end(), name,
                                      [] (const ParameterBinding& b, const char* n) { return std::strcmp (b.name.c_str(), n) < 0; });
    if (it == bindings.end() || std::strcmp (it->name.c_str(), name) != 0 || it->raw == nullptr)
        return 0.0f;

    const auto v = it->raw->load (std::memory_order_relaxed);

    if (modulation != nullptr && it->modIndex >= 0 && it->modIndex < modulationCount
        && modulation[it->modIndex] != 0.0f && it->range != nullptr)
    {
        // Offsets add in the normalised range: on a linear -60 to 0 dB range, -18 dB sits at 0.7,
        // and an offset of 0.1 moves it to 0.8, which is -12 dB.
        const auto pos = juce::jlimit (0.0f, 1.0f, it->range->convertTo0to1 (v));
        return it->range->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, pos + modulation[it->modIndex]));
    }
    return v;
}
} // namespace brannoc::dsp
