#include "BenchSignals.h"
#include "JovrinEditor.h"
#include "StudioPanel.h"
#include "support/XDisplay.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Serves messages as a host's main loop does, asleep until the next one arrives. */
void serveMessages (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The open window while audio plays through the processor in real time, silence (voice 0), a steady
// voice-like tone (voice 1) or a delivery that keeps moving (voice 2: tone, noise bursts, silence): the message thread's CPU time over wall time, in percent of one core, with the
// window on the main page (page 0), on the Mixer, Studio or Scope page (1..3), with the Assistant beside
// the main page (4), or on the Studio page's Performance or Rack tab (5, 6). Needs a display: run under xvfb-run.
void idleWindow (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display: run under xvfb-run -a -s '-screen 0 1920x1200x24'");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const jv::testing::DisplayClaim display;
    JovrinProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> playing { true };
    std::thread audio ([&]
    {
        auto voice = jv::bench::voiceSecond();
        if (state.range (1) == 0)
            std::fill (voice.begin(), voice.end(), 0.0f);
        if (state.range (1) == 2)
        {
            // Two seconds of a delivery that keeps moving: tone, noise bursts, silence.
            auto tone = voice;
            voice.assign (96000, 0.0f);
            juce::Random random (7);
            for (size_t i = 0; i < voice.size(); ++i)
            {
                const auto t = (double) i / 48000.0;
                voice[i] = t < 0.8 ? tone[i % tone.size()] * (float) (0.3 + 0.7 * std::abs (std::sin (t * 9.0)))
                         : t < 1.4 ? (std::fmod (t, 0.15) < 0.06 ? 0.4f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f)
                                   : 0.0f;
            }
        }
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        size_t at = 0;
        auto next = std::chrono::steady_clock::now();
        while (playing)
        {
            for (int i = 0; i < 512; ++i, at = (at + 1) % voice.size())
                buffer.setSample (0, i, voice[at]), buffer.setSample (1, i, voice[at]);
            processor.processBlock (buffer, midi);
            next += std::chrono::microseconds (512 * 1000000 / 48000);
            std::this_thread::sleep_until (next);
        }
    });

    auto editor = std::make_unique<JovrinEditor> (processor);
    const auto tab = state.range (0) >= 5 ? (int) state.range (0) - 4 : 0;
    const auto page = tab > 0 ? 2 : (int) state.range (0);
    juce::Component* shown = page == 0 ? editor.get()
                           : page == 1 ? editor->mixer.get()
                           : page == 2 ? editor->studio.get()
                           : page == 3 ? editor->scopePanel.get()
                                       : editor->assistant.get();
    if (shown == nullptr)
    {
        state.SkipWithError ("that page is not built yet");
    }
    else
    {
        if (page >= 1 && page <= 3)
            editor->showPage (page, true);
        if (auto* studio = dynamic_cast<jv::ui::StudioPanel*> (editor->studio.get()); studio != nullptr && tab > 0)
            studio->tabs.setCurrentTabIndex (tab);
        if (page == 4)
        {
            editor->assistant->setVisible (true);
            editor->resized();
        }
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        serveMessages (1.0);

        for (auto _ : state)
        {
            const auto cpu = threadCpuSeconds();
            const auto wall = juce::Time::getMillisecondCounterHiRes();
            serveMessages (5.0);
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - wall) / 1000.0;
            state.counters["message_thread_cpu_pct"] = 100.0 * (threadCpuSeconds() - cpu) / seconds;
        }
    }

    editor.reset();
    playing = false;
    audio.join();
    processor.releaseResources();
}
} // namespace

BENCHMARK (idleWindow)->ArgNames ({ "page", "voice" })->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6 }, { 0, 1, 2 } })->Iterations (1)->UseRealTime()->Unit (benchmark::kSecond);
