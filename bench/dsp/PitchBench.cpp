/*
 * Times two pitch finders on the same synthetic second of sound, one fed sample by sample and the
 * other analysed at a fixed hop. Input and object are set up outside the timed loop, so only the
 * processing counts. Neither object is reset between iterations, so each pass continues from the
 * state the last one left.
 */
#include "dsp/LivePitchTracker.h"
#include "dsp/PitchDetector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Each iteration processes one second of 48 kHz audio, so "core_%" is the share of one core it needs.
namespace
{
constexpr double rate = 48000.0;

std::vector<float> voiceLikeSecond()
{
    // The weights 1/k for ten partials sum to about 2.93, so after scaling by 0.2 the peak stays
    // below 0.59.
    std::vector<float> x ((size_t) rate);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const double f0 = 180.0 + 40.0 * std::sin (6.283185307 * 0.5 * t);
        double v = 0.0;
        for (int k = 1; k <= 10; ++k)
            v += std::sin (6.283185307 * k * f0 * t) / k;
        x[i] = (float) (0.2 * v);
    }
    return x;
}

void coreShare (benchmark::State& state)
{
    // The inverted rate works out as 100 times the seconds per iteration: 5 ms gives 0.01 / 0.005
    // = 2, inverted to 0.5 %. This holds only while an iteration covers one second of audio.
    state.counters["core_%"] = benchmark::Counter (0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void LiveTracker (benchmark::State& state)
{
    const auto input = voiceLikeSecond();
    brannoc::dsp::LivePitchTracker tracker;
    tracker.prepare (rate, 70.0, 1100.0, (int) state.range (0));
    for (auto _ : state)
    {
        for (auto s : input)
            tracker.push (s);
        benchmark::DoNotOptimize (tracker.hz);
    }
    coreShare (state);
}
BENCHMARK (LiveTracker)->Arg (256)->Arg (128)->Unit (benchmark::kMillisecond);

/** Detector fed one second and analysed every `hop` samples; range 0 picks the path. */
void Detector (benchmark::State& state)
{
    const auto input = voiceLikeSecond();
    brannoc::dsp::PitchDetector detector;
    detector.useFft = state.range (0) != 0;
    detector.prepare (rate, 60.0f, 1000.0f, 0.0f);
    const int hop = (int) state.range (1);
    for (auto _ : state)
    {
        int countdown = hop;
        for (auto s : input)
        {
            detector.ring[(size_t) detector.writePos] = s;
            detector.writePos = (detector.writePos + 1) % detector.windowSize;
            // A hop of 256 gives 187 analyses per pass and leaves the last 128 samples without
            // one, as the countdown restarts with each pass.
            if (--countdown == 0)
            {
                countdown = hop;
                benchmark::DoNotOptimize (detector.analyse (0.3f));
            }
        }
    }
    coreShare (state);
}
BENCHMARK (Detector)->ArgNames ({ "fft", "hop" })->Args ({ 0, 256 })->Args ({ 1, 256 })->Args ({ 0, 1024 })->Args ({ 1, 1024 })->Unit (benchmark::kMillisecond);
} // namespace
