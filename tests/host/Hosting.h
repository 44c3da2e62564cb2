#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>
#include <string>

// Loading the built bundles through JUCE's hosting, as a host would.
namespace jv::testing
{
struct Format
{
    const char* name;
};

inline const Format formats[] = { { "VST3" }, { "LV2" } };

/** Failures print the format by name. */
inline void PrintTo (const Format& f, std::ostream* os) { *os << f.name; }

/** Names each case of a test over the formats after its format: "Suite.Test/VST3". */
inline std::string formatName (const ::testing::TestParamInfo<Format>& info) { return info.param.name; }

// The bundles under test: the built ones, or installed copies named by JOVRIN_HOSTED_VST3 (the .vst3
// folder) and JOVRIN_HOSTED_LV2 (the .lv2 folder).
inline juce::File bundleUnderTest (const char* variable, const juce::File& built)
{
    const auto named = juce::SystemStats::getEnvironmentVariable (variable, {});
    return named.isEmpty() ? built : juce::File (named);
}

// What a host passes to the format: the .vst3 bundle folder, or the LV2 plug-in URI once the folder
// holding its bundle is on the search path.
inline juce::String identifierFor (juce::AudioPluginFormat& format)
{
    if (format.getName() == "VST3")
        return bundleUnderTest ("JOVRIN_HOSTED_VST3",
                                juce::File (JOVRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory())
            .getFullPathName();
    const auto lv2 = bundleUnderTest ("JOVRIN_HOSTED_LV2", juce::File (JOVRIN_LV2_BUNDLE));
    format.searchPathsForPlugins (juce::FileSearchPath (lv2.getParentDirectory().getFullPathName()), false, false);
    return JOVRIN_LV2_URI;
}

inline std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, juce::String& error)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    for (auto* format : manager.getFormats())
    {
        if (format->getName() != f.name)
            continue;
        juce::OwnedArray<juce::PluginDescription> types;
        const auto id = identifierFor (*format);
        format->findAllTypesForFile (types, id);
        if (types.isEmpty())
        {
            error = "no plug-in found at " + id;
            return nullptr;
        }
        return manager.createPluginInstance (*types[0], 48000.0, 512, error);
    }
    error = "no host format " + juce::String (f.name);
    return nullptr;
}
} // namespace jv::testing
