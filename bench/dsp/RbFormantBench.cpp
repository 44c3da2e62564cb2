#include "dsp/PsolaShifter.h"
#include "dsp/RbFormant.h"

#include "BenchSignals.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdint>
#include <vector>

// One iteration shifts one second of a 48 kHz mono voice-like tone up 3 semitones in 32-sample
// chunks; 1 % of one core is 10 ms per iteration. The Face module runs two of these (one per channel).
namespace
{
using jv::bench::voiceSecond;

const double upThree = std::pow (2.0, 3.0 / 12.0);
}

static void RbFormantFinerSecond (benchmark::State& state)
{
    brannoc::dsp::RbFormant shifter;
    shifter.prepare (48000.0, 32);
    const auto voice = voiceSecond();
    std::vector<float> out (32);
    for (auto _ : state)
    {
        for (int start = 0; start < 48000; start += 32)
            shifter.process (voice.data() + start, out.data(), 32, upThree, 1.0);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (RbFormantFinerSecond)->Unit (benchmark::kMillisecond);

// A harmony voice's pitch scale: drawn towards an octave down with a few cents of new drift every
// chunk, so the scale changes on every call, as the Velloquin module's smoothed ratio does.
static void RbFormantDriftingSecond (benchmark::State& state)
{
    brannoc::dsp::RbFormant shifter;
    shifter.prepare (48000.0, 32);
    const auto voice = voiceSecond();
    std::vector<float> out (32);
    auto ratio = 0.5;
    uint32_t seed = 1;
    for (auto _ : state)
    {
        for (int start = 0; start < 48000; start += 32)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto cents = ((double) (seed >> 8) / (double) (1u << 24) - 0.5) * 20.0;
            ratio += (0.5 * std::pow (2.0, cents / 1200.0) - ratio) * 0.2;
            shifter.process (voice.data() + start, out.data(), 32, ratio, 1.0);
        }
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (RbFormantDriftingSecond)->Unit (benchmark::kMillisecond);

// The same stretcher set-up on the faster engine, for comparison only.
static void StretcherFasterSecond (benchmark::State& state)
{
    using RB = RubberBand::RubberBandStretcher;
    RB stretcher (48000, 1, RB::OptionProcessRealTime | RB::OptionFormantPreserved | RB::OptionPitchHighConsistency | RB::OptionEngineFaster,
                  1.0, upThree);
    stretcher.setMaxProcessSize (32);
    const auto voice = voiceSecond();
    std::vector<float> out (4096);
    for (auto _ : state)
    {
        for (int start = 0; start < 48000; start += 32)
        {
            const float* in[] = { voice.data() + start };
            stretcher.process (in, 32, false);
            float* o[] = { out.data() };
            while (stretcher.available() > 0)
                stretcher.retrieve (o, std::min ((size_t) stretcher.available(), out.size()));
        }
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (StretcherFasterSecond)->Unit (benchmark::kMillisecond);

static void PsolaSecond (benchmark::State& state)
{
    brannoc::dsp::PsolaShifter shifter;
    shifter.prepare (48000.0, 60.0, 1000.0);
    const auto voice = voiceSecond();
    std::vector<float> out (32);
    for (auto _ : state)
    {
        for (int start = 0; start < 48000; start += 32)
            shifter.process (voice.data() + start, out.data(), 32, upThree, 48000.0 / 220.0);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (PsolaSecond)->Unit (benchmark::kMillisecond);
