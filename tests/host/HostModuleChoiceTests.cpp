// A host choosing a rack slot's module through the slot's "Module" parameter, as its automation or
// generic editor does, with the bundles loaded as VST3 and LV2.
#include "Hosting.h"
#include "support/PluginRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using namespace jv::testing;

namespace
{
class HostedModuleChoice : public ::testing::TestWithParam<Format>
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

constexpr float velloquin = 15.0f / 16.0f;

// Velloquin's own defaults in slot controls: input 0 dB of -24..12, character 0.35, four voices of three choices.
const std::map<int, float> velloquinDefaults { { 1, 24.0f / 36.0f }, { 4, 0.35f }, { 6, 0.5f } };

/** Plays and lets both sides' message threads run, until done() or a few seconds have passed: making a
    Velloquin unit for the slot takes the plug-in's message thread a while. */
void settle (juce::AudioPluginInstance& p, const std::function<bool()>& done = [] { return true; })
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto until = juce::Time::getMillisecondCounter() + 8000;
    for (int round = 0; round < 6 || (! done() && juce::Time::getMillisecondCounter() < until); ++round)
    {
        for (int block = 0; block < 2; ++block)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    }
}

float controlOf (juce::AudioPluginInstance& p, int c)
{
    auto* param = parameterNamed (p, "Slot 7 Control " + juce::String (c));
    return param != nullptr ? param->getValue() : -1.0f;
}
} // namespace

TEST_P (HostedModuleChoice, AModuleTheHostChoosesAloneStartsAtItsDefaultsAndOneSentWithControlsKeepsThem)
{
    struct Case
    {
        const char* what;
        std::map<int, float> sent;   // slot controls the host sets with the module
        bool controlsFirst;
    };
    const Case cases[] = {
        { "the module alone", {}, false },
        { "the module, then two of its controls", { { 1, 0.2f }, { 4, 0.9f } }, false },
        { "two controls, then the module", { { 1, 0.2f }, { 4, 0.9f } }, true },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        auto plugin = load (GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
        plugin->prepareToPlay (48000.0, 512);
        settle (*plugin);

        auto sendControls = [&] {
            for (auto [control, v] : c.sent)
                EXPECT_TRUE (setNormalised (*plugin, "Slot 7 Control " + juce::String (control), v)) << c.what;
        };
        if (c.controlsFirst)
            sendControls();
        EXPECT_TRUE (setNormalised (*plugin, "Slot 7 Module", velloquin)) << c.what;
        if (! c.controlsFirst)
            sendControls();
        auto expected = [&] (int control) {
            const auto sent = c.sent.find (control);
            if (sent != c.sent.end())
                return sent->second;
            // Sent with settings of its slot, the module plays the slot as the host left it: empty, all 0.
            return c.sent.empty() ? velloquinDefaults.at (control) : 0.0f;
        };
        settle (*plugin, [&] {
            for (const auto& d : velloquinDefaults)
                if (std::abs (controlOf (*plugin, d.first) - expected (d.first)) > 1e-5f)
                    return false;
            return true;
        });

        EXPECT_NEAR (parameterNamed (*plugin, "Slot 7 Module")->getValue(), velloquin, 1e-6f) << c.what;
        for (const auto& d : velloquinDefaults)
            EXPECT_NEAR (controlOf (*plugin, d.first), expected (d.first), 1e-5f) << c.what << ", control " << d.first;
        plugin->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedModuleChoice, ::testing::ValuesIn (formats), formatName);
