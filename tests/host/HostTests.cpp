// Loads the built bundles through JUCE's hosting, as a host would, and runs audio through them.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

namespace
{
struct Format
{
    const char* name;
};

const Format formats[] = { { "VST3" }, { "LV2" } };

// What a host passes to the format: the .vst3 bundle folder, or the LV2 plug-in URI once its
// bundle folder is on the search path.
juce::String identifierFor (juce::AudioPluginFormat& format)
{
    if (format.getName() == "VST3")
        return juce::File (JOVRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
    format.searchPathsForPlugins (juce::FileSearchPath (juce::File (JOVRIN_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);
    return JOVRIN_LV2_URI;
}

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, juce::String& error)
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

class HostedBundle : public ::testing::TestWithParam<Format>
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

TEST_P (HostedBundle, LoadsWithStereoBusesAndMidiIn)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto desc = plugin->getPluginDescription();
    EXPECT_EQ (desc.name, "Jovrin");
    EXPECT_EQ (desc.manufacturerName, "Brannoc");
    EXPECT_EQ (plugin->getBusCount (true), 1);
    EXPECT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
}

TEST_P (HostedBundle, ProcessesAudioToFiniteOutputAndReportsLatency)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_GE (plugin->getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double phase = 0.0;
    for (int block = 0; block < 200; ++block)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto s = 0.3f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block;
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBundle, ::testing::ValuesIn (formats),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
