/*
 * Times VoxSynthEngine::render on one voice that is configured once, before the timed loop, and
 * carried through the iterations.
 */
#include "dsp/VoxSynthEngine.h"

#include <benchmark/benchmark.h>
#include <vector>

// One iteration renders one second of 48 kHz audio in 32-sample chunks.
static void VoxSynthEngineSecond (benchmark::State& state)
{
    brannoc::dsp::VoxSynthEngine voice;
    voice.prepare (48000.0);
    voice.detuneCents2 = 9.0f;
    voice.glideMs = 25.0f;
    // Nothing here clears the gate, so it is set before the first render call and no release is
    // requested.
    voice.gate = true;
    voice.targetLevel = 0.8f;
    voice.targetPitchHz = 220.0f;
    voice.targetCutoffHz = 2000.0f;
    std::vector<float> out (32);
    for (auto _ : state)
    {
        for (int i = 0; i < 48000; i += 32)
            voice.render (out.data(), 32);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (VoxSynthEngineSecond)->Unit (benchmark::kMillisecond);
