#include "AssistantAnalysis.h"
#include "AssistantReference.h"
#include "support/AudioFiles.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

namespace
{
/** A sung line with breaths, repeated to the length asked for. */
std::vector<float> voice (double seconds, double rate)
{
    const auto phrase = jv::testing::sungLine ({ 57, 60, 64, 62, 60, 55 }, 0.45, 1, 0.0, rate);
    std::vector<float> out ((size_t) (seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = phrase[i % phrase.size()];
    return out;
}

// 90 s of voice at 48 kHz, the longest a reference gives at that rate.
void analyseNinetySeconds (benchmark::State& state)
{
    const auto x = voice (90.0, 48000.0);
    jv::assistant::StereoStats stats;
    for (auto v : x)
    {
        stats.midEnergy += (double) v * v;
        stats.peak = std::max (stats.peak, std::abs (v));
    }
    for (auto _ : state)
    {
        auto f = jv::assistant::analyseMono (x, 48000.0, stats, nullptr);
        benchmark::DoNotOptimize (f);
    }
    state.SetLabel ("90 s at 48 kHz");
}

// A five-minute stereo FLAC at 44.1 kHz: decoding the first 90 s and measuring them.
void readFiveMinuteFlac (benchmark::State& state)
{
    jv::testing::AudioFolder folder;
    const auto file = folder["five-minutes.flac"];
    const auto x = voice (300.0, 44100.0);
    juce::FlacAudioFormat flac;
    if (! jv::testing::writeAudio (file, flac, { x, x }, 44100.0, 16, 5))
    {
        state.SkipWithError ("could not write the FLAC file");
        return;
    }
    for (auto _ : state)
    {
        auto r = jv::assistant::readReference (file, nullptr);
        benchmark::DoNotOptimize (r);
        if (r.error.isNotEmpty())
            state.SkipWithError (r.error.toRawUTF8());
    }
    state.SetLabel (juce::String (file.getSize() / 1000000.0, 1).toStdString() + " MB");
}
} // namespace

BENCHMARK (analyseNinetySeconds)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (readFiveMinuteFlac)->Unit (benchmark::kMillisecond)->Iterations (3);
