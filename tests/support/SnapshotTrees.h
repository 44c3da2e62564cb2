#pragma once

#include "ParamsTree.h"
#include "Presets.h"
#include "PresetsJson.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace jv::testing
{
/** A snapshot in the canonical form: every parameter's "PARAM" in tree order, "preset", one "ARCH" last. */
inline juce::ValueTree snapshotOf (const ParameterTree& params, int preset, const Preset& arch)
{
    auto tree = params.copyState();
    tree.removeProperty ("version", nullptr);
    tree.setProperty ("preset", preset, nullptr);
    tree.appendChild (juce::ValueTree ("ARCH", { { "json", juce::JSON::toString (toVar (arch), true) } }), nullptr);
    return tree;
}

/** The "PARAM" child of that id, or an invalid tree. */
inline juce::ValueTree paramOf (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& c : tree)
        if (c.hasType ("PARAM") && c["id"].toString() == id)
            return c;
    return {};
}

/** A copy without the children the predicate picks. */
inline juce::ValueTree without (const juce::ValueTree& tree, std::function<bool (const juce::ValueTree&)> drop)
{
    auto copy = tree.createCopy();
    for (int i = copy.getNumChildren(); --i >= 0;)
        if (drop (copy.getChild (i)))
            copy.removeChild (i, nullptr);
    return copy;
}

inline juce::ValueTree param (const juce::String& id, const juce::var& value)
{
    return juce::ValueTree ("PARAM", { { "id", id }, { "value", value } });
}

inline juce::ValueTree arch (const juce::String& json) { return juce::ValueTree ("ARCH", { { "json", json } }); }
} // namespace jv::testing
