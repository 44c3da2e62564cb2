// The default chain hosted as VST3 and LV2: the six knobs and their modes shape a sung voice as they do in
// the processor, and the Space stage follows the host's tempo.
#include "Hosting.h"
#include "support/PluginRig.h"
#include "support/Signals.h"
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

TEST_P (HostedChain, TempoGateOpensOnTheHostsSixteenthsWhereverItSits)
{
    // A tempo gate on sixteenths (duty 50 %, range 90 dB, no look-ahead) at the host's 90 BPM opens for
    // the first 4000 of every 8000 samples of the host's grid, heard at the plug-in's latency: alone in
    // the rack, and behind a Face module whose shifter holds the audio back by a sixth of a second.
    for (float before : { 0.0f, 14.0f })
    {
        TempoHead head (90.0, true);
        auto plugin = loaded ([&] (juce::AudioPluginInstance& p) {
            p.setPlayHead (&head);
            for (int s = 1; s <= 8; ++s)
                EXPECT_TRUE (setNormalised (p, "Slot " + juce::String (s) + " Module", 0.0f));
            EXPECT_TRUE (setNormalised (p, "Slot 1 Module", before / 16.0f));
            EXPECT_TRUE (setNormalised (p, "Slot 1 Control 1", 0.5f));        // Face: no pitch shift,
            EXPECT_TRUE (setNormalised (p, "Slot 1 Control 2", 0.5f));        // no formant shift,
            EXPECT_TRUE (setNormalised (p, "Slot 1 Control 3", 1.0f));        // all wet,
            EXPECT_TRUE (setNormalised (p, "Slot 1 Control 4", 24.0f / 36.0f));   // at 0 dB
            EXPECT_TRUE (setNormalised (p, "Slot 2 Module", 8.0f / 16.0f));
            for (auto [control, value] : { std::pair { 2, 1.0f }, { 4, 0.0f }, { 6, 0.0f }, { 7, 0.0f }, { 14, 1.0f },
                                           { 15, 1.0f }, { 16, 0.5f } })
                EXPECT_TRUE (setNormalised (p, "Slot 2 Control " + juce::String (control), value));
        });
        ASSERT_NE (plugin, nullptr);

        // Where the gate's level, taken over each 3 kHz cycle, rises through half of its open level.
        auto risesIn = [] (const std::vector<float>& out) {
            std::vector<float> level (out.size());
            for (size_t i = 16; i < out.size(); ++i)
                for (size_t k = i - 16; k < i; ++k)
                    level[i] = std::max (level[i], std::abs (out[k]));
            const auto open = *std::max_element (level.begin(), level.end());
            std::vector<long> rises;
            for (size_t i = 1; i < level.size(); ++i)
                if (level[i - 1] < 0.5f * open && level[i] >= 0.5f * open)
                    rises.push_back ((long) i);
            return rises;
        };

        // The bundle builds the modules on its own message thread and the host hears of the latency they add
        // later still, both at whatever pace the machine allows: play on until the gate is heard, the Face
        // module's delay is reported and the report has stayed put over a whole round.
        const auto bare = plugin->getLatencySamples();
        const auto tone = sine (3000.0, 0.5, chainRate, 0.25f);
        size_t startsAt = 0;   // the host's sample position of the first one measured
        int latency = -1;
        for (int round = 0;; ++round)
        {
            ASSERT_LT (round, 200) << "the rack never settled, latency " << latency << ", slot 1 type " << before;
            const auto gated = risesIn (play (*plugin, tone, 512, {}, {}, &head, chainRate).left).size() >= 2;
            startsAt += tone.size();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            const auto now = plugin->getLatencySamples();
            const auto delayed = before == 0.0f || now - bare >= (int) chainRate / 6;
            const auto settled = gated && delayed && now == latency;
            latency = now;
            if (settled)
                break;
        }
        const auto out = play (*plugin, sine (3000.0, 1.0, chainRate, 0.25f), 512, {}, {}, &head, chainRate).left;
        plugin->releaseResources();

        const auto rises = risesIn (out);
        ASSERT_GE (rises.size(), 4u) << "slot 1 type " << before;
        for (auto at : rises)
        {
            const auto onGrid = ((long) (startsAt + (size_t) at) - latency) % 8000;
            EXPECT_LE (std::min (onGrid, 8000 - onGrid), 48) << "rise at " << at << ", slot 1 type " << before;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedChain, ::testing::ValuesIn (formats), formatName);
