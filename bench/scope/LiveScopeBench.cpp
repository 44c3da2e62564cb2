#include "LiveScope.h"
#include "PluginProcessor.h"

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>

// One 33 ms tick of the main page's live scope while a voice plays through the processor: the capture and
// the repaint of what changed, painted into an image as the window would paint it (the window's own clear
// and copy to the screen come on top, in proportion to the area). Times are per tick; the audio between
// ticks is not counted. Voice 0 is the steady voice-like tone, 1 the tone with a level that keeps moving.
namespace
{
void LiveScopeTick (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    jv::ui::LiveScope scope (processor);
    scope.setBounds (0, 0, 740, 488);
    juce::Image image (juce::Image::ARGB, 740, 488, true);

    const auto voice = jv::bench::voiceSecond();
    juce::AudioBuffer<float> buffer (2, 528);
    juce::MidiBuffer midi;
    size_t at = 0;
    const auto play = [&] (int samples)
    {
        for (int i = 0; i < samples; ++i, ++at)
        {
            const auto t = (double) at / 48000.0;
            const auto level = state.range (0) == 0 ? 1.0f : (float) (0.3 + 0.7 * std::abs (std::sin (t * 9.0)));
            const auto s = voice[at % voice.size()] * level;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        processor.processBlock (buffer, midi);
    };
    const auto paint = [&]
    {
        juce::Graphics g (image);
        const auto area = scope.screen.pendingArea();
        if (! g.reduceClipRegion (area))
            return 0.0;
        scope.paintEntireComponent (g, false);
        double pixels = 0.0;
        for (const auto& r : area)
            pixels += (double) r.getWidth() * (double) r.getHeight();
        return pixels;
    };
    for (int i = 0; i < 30; ++i)   // a second of sound, and the first full paint
    {
        for (int k = 0; k < 3; ++k)
            play (528);
        scope.refresh();
        paint();
    }

    double pixels = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int k = 0; k < 3; ++k)
            play (528);   // 33 ms
        state.ResumeTiming();
        scope.refresh();
        pixels += paint();
    }
    state.counters["repainted_px"] = benchmark::Counter (pixels, benchmark::Counter::kAvgIterations);
    processor.releaseResources();
}
BENCHMARK (LiveScopeTick)->ArgName ("voice")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
