#include "dsp/ExtremePitchShifter.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

// One iteration shifts one second of a 48 kHz voice-like tone up a fifth in 32-sample control steps;
// the argument turns formant preservation on.
static void ExtremePitchShifterSecond (benchmark::State& state)
{
    brannoc::dsp::ExtremePitchShifter shifter;
    shifter.prepare (48000.0, 512);
    shifter.similaritySearch = true;
    shifter.setFormantPreservation (state.range (0) != 0);
    std::vector<float> in (48000), out (32);
    for (size_t i = 0; i < in.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin (6.283185307 * 220.0 * k * (double) i / 48000.0) / k;
        in[i] = 0.2f * (float) v;
    }
    for (auto _ : state)
    {
        for (int i = 0; i < 48000; i += 32)
        {
            shifter.pitchRatio = 1.5;
            shifter.shiftFlag = 1.0;
            shifter.pitchPeriod = 48000.0 / 220.0;
            shifter.periodValid = true;
            shifter.render (in.data() + i, out.data(), 32);
        }
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (ExtremePitchShifterSecond)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
