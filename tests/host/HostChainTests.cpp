// The default chain hosted as VST3 and LV2: the six knobs and their modes shape a sung voice as they do in
// the processor, and the Space stage follows the host's tempo.
#include "Hosting.h"
#include "support/PluginRig.h"
#include "support/VoiceChain.h"

#include <gtest/gtest.h>

using namespace jv::testing;

namespace
{
class HostedChain : public ::testing::TestWithParam<Format>
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    /** A fresh bundle at 48 kHz with its parameters set by name before it plays, as a saved project does. */
    std::unique_ptr<juce::AudioPluginInstance> loaded (const std::function<void (juce::AudioPluginInstance&)>& settings)
    {
        juce::String error;
        auto plugin = load (GetParam(), error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return nullptr;
        plugin->setPlayConfigDetails (2, 2, chainRate, 512);
        plugin->prepareToPlay (chainRate, 512);
        settings (*plugin);
        return plugin;
    }
};

/** Index of the loudest sample of x in [from, from + length). */
size_t loudestIndex (const std::vector<float>& x, size_t from, size_t length)
{
    size_t best = from;
    for (size_t i = from; i < std::min (x.size(), from + length); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}
} // namespace

TEST_P (HostedChain, EachKnobAndModeShapesASungVoice)
{
    const auto voice = sungVoiceThenSilence();
    for (const auto& c : knobCases())
    {
        auto at = [&] (float knob) {
            auto plugin = loaded ([&] (juce::AudioPluginInstance& p) {
                EXPECT_TRUE (setChoice (p, juce::String (c.knob) + " Mode", c.mode, c.modeCount)) << describe (c);
                EXPECT_TRUE (setNormalised (p, c.knob, knob)) << describe (c);
            });
            if (plugin == nullptr)
                return StereoSignal {};
            auto out = play (*plugin, voice, 512);
            plugin->releaseResources();
            return out;
        };
        const auto at0 = at (0.0f), at1 = at (1.0f);
        ASSERT_EQ (at0.size(), voice.size());
        EXPECT_GE (changeBetween (c, at0, at1), c.atLeast) << describe (c);
    }
}

TEST_P (HostedChain, EchoRepeatsOnHalfABeatOfTheHostTempo)
{
    for (const auto bpm : { 100.0, 150.0 })
    {
        TempoHead head (bpm, true);
        auto plugin = loaded ([&] (juce::AudioPluginInstance& p) {
            p.setPlayHead (&head);
            EXPECT_TRUE (setChoice (p, "Space Mode", 2, 4));
            EXPECT_TRUE (setNormalised (p, "Space", 1.0f));
        });
        ASSERT_NE (plugin, nullptr);
        std::vector<float> click ((size_t) (1.4 * chainRate), 0.0f);
        const auto clickAt = (size_t) (0.6 * chainRate);
        click[clickAt] = 0.5f;
        const auto out = play (*plugin, click, 512, {}, {}, &head, chainRate);
        plugin->releaseResources();

        const auto dry = loudestIndex (out.left, clickAt, (size_t) (0.05 * chainRate));
        const auto echo = loudestIndex (out.left, dry + (size_t) (0.1 * chainRate), (size_t) (0.4 * chainRate));
        EXPECT_NEAR ((double) (echo - dry) / chainRate, 30.0 / bpm, 0.001) << bpm << " BPM";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedChain, ::testing::ValuesIn (formats), formatName);
