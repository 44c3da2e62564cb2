#pragma once

#include "support/ScopedHome.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cstdlib>
#include <link.h>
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

inline juce::File vst3UnderTest()
{
    return bundleUnderTest ("JOVRIN_HOSTED_VST3",
                            juce::File (JOVRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory());
}

/** The binary inside the VST3 bundle under test: Contents/<architecture>/, named as in the build. */
inline juce::File vst3BinaryUnderTest()
{
    const juce::File built (JOVRIN_VST3_BINARY);
    return vst3UnderTest().getChildFile ("Contents").getChildFile (built.getParentDirectory().getFileName()).getChildFile (built.getFileName());
}

inline juce::File lv2UnderTest() { return bundleUnderTest ("JOVRIN_HOSTED_LV2", juce::File (JOVRIN_LV2_BUNDLE)); }

/** A home of the tests' own: JUCE's LV2 host searches ~/.lv2 before the system folders and keeps the
    first plug-in of a URI it finds, so a Jovrin installed for the user would be tested in place of the
    bundle under test. Its ~/.lv2 holds only that bundle; the plug-ins' own files stay out of the user's
    home too. */
class PrivateHome
{
public:
    explicit PrivateHome (const juce::File& lv2Bundle = lv2UnderTest())
    {
        const auto lv2 = home.folder().getChildFile (".lv2");
        lv2.createDirectory();
        lv2Bundle.createSymbolicLink (lv2.getChildFile (lv2Bundle.getFileName()), true);
        ScopedHome::keep ("LV2_PATH", savedPath);
        ::setenv ("LV2_PATH", lv2.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateHome() { ScopedHome::restore ("LV2_PATH", savedPath); }

    juce::File folder() const { return home.folder(); }

private:
    ScopedHome home;
    ScopedHome::Saved savedPath;
};

// What a host passes to the format: the .vst3 bundle folder, or the LV2 plug-in URI, which the host
// finds on its search path.
inline juce::String identifierFor (juce::AudioPluginFormat& format)
{
    if (format.getName() == "VST3")
        return vst3UnderTest().getFullPathName();
    return JOVRIN_LV2_URI;
}

inline juce::String realPath (const juce::String& path)
{
    char resolved[PATH_MAX];
    return ::realpath (path.toRawUTF8(), resolved) != nullptr ? juce::String (resolved) : path;
}

/** Empty when every binary of this format's Jovrin bundle loaded into the process is the one under test,
    else what was loaded instead. */
inline juce::String foreignBinaryLoaded (const Format& f)
{
    struct Search
    {
        juce::String bundleName, testedFolder, foreign;
    } search;
    const bool vst3 = juce::String (f.name) == "VST3";
    search.bundleName = "/" + (vst3 ? vst3UnderTest() : lv2UnderTest()).getFileName() + "/";
    search.testedFolder = realPath ((vst3 ? vst3BinaryUnderTest().getParentDirectory() : lv2UnderTest()).getFullPathName());

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) {
        auto& s = *static_cast<Search*> (data);
        const juce::String path (info->dlpi_name);
        if (path.contains (s.bundleName))
        {
            const juce::File binary (realPath (path));
            if (binary.getParentDirectory().getFullPathName() != s.testedFolder)
                s.foreign = binary.getFullPathName();
        }
        return 0;
    }, &search);

    return search.foreign.isEmpty() ? juce::String() : search.foreign + " was loaded, not the bundle under test in " + search.testedFolder;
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
        auto instance = manager.createPluginInstance (*types[0], 48000.0, 512, error);
        if (instance != nullptr)
        {
            error = foreignBinaryLoaded (f);
            if (error.isNotEmpty())
                return nullptr;
        }
        return instance;
    }
    error = "no host format " + juce::String (f.name);
    return nullptr;
}
} // namespace jv::testing
