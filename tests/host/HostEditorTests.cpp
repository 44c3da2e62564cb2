// The bundles' windows opened by a JUCE host on a display while audio plays: resized, then closed and
// opened again, as a user does in a session.
#include "Hosting.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
using jv::testing::Format;

/** Plays a tone through the plug-in in real time on its own thread, as a sound card's callback does. */
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p), thread ([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        playing = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 }, nonFinite { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double phase = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (playing)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto s = 0.3f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            plugin.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
            next += std::chrono::microseconds (512 * 1000000 / 48000);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> playing { true };
    std::thread thread;
};

class HostedEditor : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display: scripts/test.sh starts Xvfb";
        display = std::make_unique<jv::testing::DisplayClaim>();
    }

    void TearDown() override { display.reset(); }

    std::unique_ptr<jv::testing::DisplayClaim> display;

    static void serveMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Opens the plug-in's window at the screen's top left and gives it a size once, as a host does on
        opening (JUCE's LV2 host leaves its embedding window at 1x1 until then). */
    static std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& plugin, int width)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        if (editor == nullptr)
            return nullptr;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->setSize (width, width * 9 / 16);
        serveMessages (30);
        return editor;
    }

    /** Closes the window once the messages its last resize posted have run: JUCE's host window posts, on
        every resize of the plug-in's window, a callback that holds a raw pointer to itself. */
    static void closeEditor (std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        serveMessages (50);
        editor.reset();
    }

    /** Whether the screen shows the window's own picture at this width: the header band's colour over the
        title, the grey plate between the display and the knobs. */
    static bool showsTheWindow (int width)
    {
        const auto at = [width] (int x, int y) { return jv::testing::screenPixel (x * width / 1280, y * width / 1280); };
        const auto plate = juce::Colour (at (800, 400));
        return at (730, 10) == 0xff202422u && std::abs (plate.getRed() - plate.getGreen()) < 16
               && plate.getRed() > 0x80 && plate.getRed() < 0xb0;
    }

    /** Serves messages until the window shows, for at most a second. */
    static bool shownWithin (int width)
    {
        for (int waited = 0; waited < 1000; waited += 20)
        {
            if (showsTheWindow (width))
                return true;
            serveMessages (20);
        }
        return false;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

TEST_P (HostedEditor, OpensResizesAndReopensWhileAudioPlays)
{
    juce::String error;
    auto plugin = jv::testing::load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    AudioThread audio (*plugin);

    ASSERT_TRUE (plugin->hasEditor());
    auto editor = openEditor (*plugin, 1280);
    ASSERT_NE (editor, nullptr);
    serveMessages (300);
    for (int width : { 960, 1280, 1920 })
    {
        editor->setSize (width, width * 9 / 16);
        serveMessages (300);
        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), width * 9 / 16);
        EXPECT_TRUE (shownWithin (width)) << width;
    }

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        closeEditor (editor);
        serveMessages (20);
        ASSERT_EQ (plugin->getActiveEditor(), nullptr) << "cycle " << cycle;
        const auto width = 960 + 48 * cycle;
        editor = openEditor (*plugin, width);
        ASSERT_NE (editor, nullptr) << "cycle " << cycle;
        EXPECT_TRUE (shownWithin (width)) << "cycle " << cycle;
    }
    closeEditor (editor);
    serveMessages (50);

    audio.stop();
    EXPECT_GT (audio.blocks.load(), 200) << "the audio kept running throughout";
    EXPECT_EQ (audio.nonFinite.load(), 0);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::ValuesIn (jv::testing::formats),
                          [] (const auto& info) { return std::string (info.param.name); });
