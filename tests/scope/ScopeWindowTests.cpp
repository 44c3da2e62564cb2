#include "editor/EditorRig.h"

#include "LiveScope.h"
#include "ScopePanel.h"
#include "support/XDisplay.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <thread>

// Both scopes on a real display while a test tone plays through the processor in real time: what the
// screens show, read back from the X server, and written out as screenshots.
namespace
{
constexpr double rate = 48000.0;

/** A voice-like tone, twelve harmonics falling as 1/k, whose pitch follows a note number over time. */
std::function<float()> voice (std::function<double (double)> midiAt)
{
    return [midiAt, n = std::uint64_t { 0 }, phase = 0.0] () mutable
    {
        const auto hz = 440.0 * std::pow (2.0, (midiAt ((double) n++ / rate) - 69.0) / 12.0);
        phase += hz / rate;
        phase -= std::floor (phase);
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin (6.283185307179586 * phase * k) / k;
        return 0.2f * (float) v;
    };
}

/** A phrase in A minor, 0.4 s a note, gliding into each: A3 C4 E4 D4 C4 B3. */
double melodyNote (double t)
{
    static const int notes[] = { 57, 60, 64, 62, 60, 59 };
    const auto step = t / 0.4;
    const auto i = (int) std::floor (step);
    const auto from = notes[(i + 5) % 6], to = notes[i % 6];
    const auto glide = std::min (1.0, (step - i) / 0.15);
    return from + (to - from) * glide;
}

class ScopeOnScreen : public jv::testing::OnScreen<jv::testing::EditorTest>
{
protected:
    void SetUp() override
    {
        OnScreen::SetUp();
        if (IsSkipped())
            return;
        processor.prepareToPlay (rate, 512);
    }

    void TearDown() override
    {
        stopPlaying();
        OnScreen::TearDown();
    }

    /** Plays blocks of 512 through processBlock at the pace of a sound card until stopPlaying. */
    void play (std::function<float()> signal)
    {
        stopPlaying();
        playing = true;
        played = 0;
        audio = std::thread ([this, signal] () mutable
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();
            while (playing)
            {
                for (int i = 0; i < 512; ++i)
                {
                    const auto s = signal();
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }
                processor.processBlock (buffer, midi);
                played += 512;
                next += std::chrono::microseconds (512 * 1000000 / 48000);
                std::this_thread::sleep_until (next);
            }
        });
    }

    /** Serves the message loop until the tone has played this long, at whatever pace this build plays it
        (a sanitiser build plays it slower than a sound card would), at most a minute. */
    void serveWhilePlaying (double seconds)
    {
        jv::testing::serveMessagesUntil ([this, seconds] { return (double) played.load() >= seconds * rate; }, 60000);
    }

    void stopPlaying()
    {
        playing = false;
        if (audio.joinable())
            audio.join();
    }

    /** What the screen shows of a child of the window. */
    juce::Image grab (juce::Component& c)
    {
        return jv::testing::screenImage (editor->getScreenBounds().getIntersection (c.getScreenBounds()));
    }

    static void save (const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::File (JOVRIN_TEST_OUTPUT_DIR);
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        std::cout << "screenshot: " << file.getFullPathName() << "\n";
    }

    /** Share of pixels in which two pictures of one size differ visibly. */
    static double changed (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += jv::testing::colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 40 ? 1 : 0;
        return (double) n / (double) std::max (1, a.getWidth() * a.getHeight());
    }

    /** What the window shows of the screen after many partial repaints is what one whole paint draws. */
    void expectShownAsPainted (jv::ui::ScopeScreen& screen)
    {
        stopPlaying();
        jv::testing::serveMessages (300);   // the rings stop moving, and nothing changes any more
        settle (*editor);
        const auto inside = screen.getLocalBounds().reduced (50, 30);
        const auto shownNow = jv::testing::screenImage (screen.localAreaToGlobal (inside));
        const auto painted = jv::testing::render (screen).getClippedImage (inside);
        ASSERT_EQ (shownNow.getBounds(), painted.getBounds());
        int off = 0;
        for (int y = 0; y < painted.getHeight(); ++y)
            for (int x = 0; x < painted.getWidth(); ++x)
                off += jv::testing::colourDistance (shownNow.getPixelAt (x, y), painted.getPixelAt (x, y)) > 24 ? 1 : 0;
        EXPECT_LT (off, painted.getWidth() * painted.getHeight() / 1000) << "stale pixels left by the partial repaints";
    }

    std::atomic<bool> playing { false };
    std::atomic<std::int64_t> played { 0 };   // samples since play() started
    std::thread audio;
};
} // namespace

TEST_F (ScopeOnScreen, LiveScopeHoldsAToneStillOnItsTrigger)
{
    auto& e = openOnScreen();
    ASSERT_NE (e.liveScope, nullptr);
    ASSERT_TRUE (e.liveScope->isShowing()) << "the window opens on the waveform";
    play (voice ([] (double) { return 57.0; }));
    serveWhilePlaying (1.2);

    auto& screen = e.liveScope->screen;
    EXPECT_TRUE (screen.headerText().endsWith ("TRIG'D")) << screen.headerText();
    EXPECT_TRUE (screen.readoutText().startsWith ("PITCH   IN 220.")) << screen.readoutText();
    const auto first = grab (*e.liveScope);
    jv::testing::serveMessages (400);
    const auto later = grab (*e.liveScope);
    ASSERT_TRUE (first.isValid());
    EXPECT_LT (changed (first, later), 0.01) << "a triggered tone stands still from frame to frame";
    save (later, "scope-main-wave.png");
    save (grab (e), "scope-main-window.png");
    expectShownAsPainted (screen);

    play (voice (melodyNote));
    processor.set ("key", 9.0f);
    processor.set ("scale", 2.0f);
    click (e.displayButtons[1]);
    serveWhilePlaying (2.5);
    EXPECT_TRUE (screen.headerText().startsWith ("PITCH   0.4 s/div   1 semitone/row   KEY A MINOR")) << screen.headerText();
    save (grab (*e.liveScope), "scope-main-pitch.png");
}

TEST_F (ScopeOnScreen, ScopePageShowsTheToneAsWaveformAndPitch)
{
    auto& e = openOnScreen();
    auto* panel = dynamic_cast<jv::ui::ScopePanel*> (e.scopePanel.get());
    ASSERT_NE (panel, nullptr);
    click (e.scopeButton);
    ASSERT_TRUE (panel->isShowing());
    EXPECT_FALSE (e.liveScope->isVisible()) << "the main page's scope rests meanwhile";

    play (voice ([] (double) { return 57.0; }));
    serveWhilePlaying (1.2);
    EXPECT_TRUE (panel->screen.headerText().endsWith ("TRIG'D")) << panel->screen.headerText();
    const auto first = grab (panel->screen);
    jv::testing::serveMessages (400);
    const auto later = grab (panel->screen);
    EXPECT_LT (changed (first, later), 0.01);
    save (grab (*panel), "scope-page-wave.png");
    expectShownAsPainted (panel->screen);

    play (voice (melodyNote));
    processor.set ("key", 9.0f);
    processor.set ("scale", 2.0f);
    panel->viewBox.setSelectedItemIndex (1);
    serveWhilePlaying (3.0);
    EXPECT_TRUE (panel->screen.headerText().startsWith ("PITCH   0.4 s/div   1 semitone/row   KEY A MINOR"));
    EXPECT_TRUE (panel->screen.readoutText().startsWith ("NOW   IN ")) << panel->screen.readoutText();
    save (grab (*panel), "scope-page-pitch.png");
}
