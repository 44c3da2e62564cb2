/*
 * Times VoxAnalyzer::process on a prebuilt 196 Hz tone with a half-strength octave above it,
 * keeping one prepared analyzer across iterations.
 */
#include "dsp/VoxAnalyzer.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

// One iteration analyses one second of a 48 kHz sung tone in 32-sample chunks.
static void VoxAnalyzerSecond (benchmark::State& state)
{
    brannoc::dsp::VoxAnalyzer analyzer;
    analyzer.prepare (48000.0);
    std::vector<float> in (48000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * (float) (std::sin (6.283185307 * 196.0 * (double) i / 48000.0)
                                + 0.5 * std::sin (6.283185307 * 392.0 * (double) i / 48000.0));
    int frames = 0;
    for (auto _ : state)
    {
        // The last of the 1500 chunks starts at 47968 and ends exactly at the buffer's end, so a
        // chunk size must divide 48000.
        for (int i = 0; i < 48000; i += 32)
            frames += analyzer.process (in.data() + i, 32);
        benchmark::DoNotOptimize (frames);
    }
}
BENCHMARK (VoxAnalyzerSecond)->Unit (benchmark::kMillisecond);
