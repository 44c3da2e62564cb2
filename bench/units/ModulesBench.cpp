#include "JvRack.h"

#include "BenchSignals.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <vector>

// One iteration runs one second of 48 kHz stereo voice-like audio through a module slot unit
// (type as the argument) at its default controls, in 32-sample chunks as the rack calls it.
// 1 % of one core is 10 ms per iteration.
static void ModuleUnitSecond (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;   // the unit's parameter tree needs a message manager
    jv::rack::StageContext context;
    auto unit = jv::rack::makeUnit ((int) state.range (0), context);
    if (unit == nullptr)
    {
        state.SkipWithError ("no unit of this type");
        return;
    }
    unit->prepareUnit (48000.0, 32, 2);
    jv::rack::Controls controls {};
    for (int i = 0; i < jv::rack::numControls; ++i)
        controls[(size_t) i] = unit->info (i).valid ? unit->info (i).defaultValue : 0.0f;

    const auto voice = jv::bench::voiceSecond();
    juce::AudioBuffer<float> chunk (2, 32);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int start = 0; start < 48000; start += 32)
        {
            for (int c = 0; c < 2; ++c)
                chunk.copyFrom (c, 0, voice.data() + start, 32);
            unit->apply (controls);
            unit->process (chunk, midi, {});
        }
        benchmark::DoNotOptimize (chunk.getReadPointer (0));
    }
    state.SetLabel (jv::rack::typeName ((int) state.range (0)));
}
BENCHMARK (ModuleUnitSecond)->DenseRange (7, 14)->Unit (benchmark::kMillisecond);
