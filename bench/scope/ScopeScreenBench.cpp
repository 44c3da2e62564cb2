#include "ScopeScreen.h"

#include "BenchSignals.h"
#include "Params.h"

#include <benchmark/benchmark.h>

#include <cmath>

// One frame of the Scope page's screen (754 x 492) painted into an image as the 33 ms tick repaints it (the
// inside of the tube, where the plot and the texts are; its bezel stays as it was): the
// waveforms of the voice-like tone and a fifth above it at 2 ms per division (view 0), or four seconds of
// pitch trail on both traces (view 1). Times are per paint.
namespace
{
void ScreenPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto voice = jv::bench::voiceSecond();
    jv::ui::ScopeScreen screen;
    screen.setBounds (0, 0, 754, 492);

    jv::scope::Frame frame;
    for (size_t i = 0; i < 14400; ++i)
    {
        frame.dry.push_back (voice[i]);
        frame.out.push_back (voice[(i * 3 / 2) % voice.size()]);
    }
    frame.start = 10000.0;
    frame.span = 960.0;
    frame.triggered = true;
    frame.dryRms = frame.outRms = 0.2f;
    frame.dryPeak = frame.outPeak = 0.6f;
    screen.show (frame, 48000.0);

    jv::scope::PitchTrail trail;
    for (int i = 0; i < trail.capacity; ++i)
        trail.points[(size_t) i] = { 57.0f + 3.0f * std::sin ((float) i * 0.03f), 64.0f + 2.0f * std::sin ((float) i * 0.05f),
                                     (std::uint64_t) (100000 + 480 * i) };
    trail.count = trail.capacity;
    screen.trail = &trail;
    screen.scaleMask = jv::scaleMask (2);
    screen.pitchView = state.range (0) == 1;

    juce::Image image (juce::Image::ARGB, 754, 492, true);
    for (auto _ : state)
    {
        screen.redraw();   // a new frame: everything the face shows is drawn again
        juce::Graphics g (image);
        g.reduceClipRegion (46, 28, 662, 436);
        screen.paintEntireComponent (g, false);
    }
}
BENCHMARK (ScreenPaint)->ArgName ("view")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
