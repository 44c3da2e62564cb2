#include "JvRack.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int chunk = 32;
constexpr double chunkBudgetUs = 1.0e6 * chunk / rate;   // 666.7 us of audio per chunk

std::vector<float> sungVowel()
{
    std::vector<float> x ((size_t) rate);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const auto t = (double) i / rate;
        const auto hz = 220.0 * (1.0 + 0.004 * std::sin (6.283185307 * 5.0 * t));   // a little vibrato
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin (6.283185307 * hz * k * t) / k;
        x[i] = 0.2f * (float) v;
    }
    return x;
}

/** The unit's controls at their defaults, with some set in real units by parameter id. */
jv::rack::Controls controlsFor (const jv::rack::Unit& unit, std::initializer_list<std::pair<const char*, float>> settings)
{
    jv::rack::Controls controls {};
    for (int i = 0; i < jv::rack::numControls; ++i)
    {
        const auto& info = unit.info (i);
        controls[(size_t) i] = info.valid ? info.defaultValue : 0.0f;
        for (auto [id, value] : settings)
            if (info.valid && info.paramId == id)
                controls[(size_t) i] = info.range.convertTo0to1 (value);
    }
    return controls;
}

/** One iteration runs one second of 48 kHz stereo through the unit in 32-sample chunks, as the rack
    calls it, timing every chunk. Chunks in which the module runs its 20 ms pitch analysis (every 30th
    at 48 kHz) are also reported on their own. */
void runSeconds (benchmark::State& state, int type, std::initializer_list<std::pair<const char*, float>> settings)
{
    const juce::ScopedJuceInitialiser_GUI juce;   // the unit's parameter tree needs a message manager
    jv::rack::StageContext context;
    auto unit = jv::rack::makeUnit (type, context);
    if (unit == nullptr)
    {
        state.SkipWithError ("no unit of this type");
        return;
    }
    unit->prepareUnit (rate, chunk, 2);
    const auto controls = controlsFor (*unit, settings);
    const auto voice = sungVowel();
    juce::AudioBuffer<float> buffer (2, chunk);
    juce::MidiBuffer midi;
    const int analysisEvery = (int) (0.02 * rate) / chunk;

    using Clock = std::chrono::steady_clock;
    double total = 0.0, worst = 0.0, analysisTotal = 0.0, analysisWorst = 0.0, otherWorst = 0.0;
    long chunks = 0, analysisChunks = 0;
    std::vector<double> times;   // every chunk's time, for a worst case that one preemption cannot set
    times.reserve (1 << 20);
    for (auto _ : state)
    {
        for (int start = 0; start < (int) voice.size(); start += chunk)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + start, chunk);
            const auto t0 = Clock::now();
            unit->apply (controls);
            unit->process (buffer, midi, {});
            const auto us = std::chrono::duration<double, std::micro> (Clock::now() - t0).count();
            ++chunks;
            total += us;
            if (times.size() < times.capacity())
                times.push_back (us);
            worst = std::max (worst, us);
            if (chunks % analysisEvery == 0)
            {
                ++analysisChunks;
                analysisTotal += us;
                analysisWorst = std::max (analysisWorst, us);
            }
            else
            {
                otherWorst = std::max (otherWorst, us);
            }
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["core_pct"] = 100.0 * total / (double) chunks / chunkBudgetUs;
    state.counters["avg_chunk_us"] = total / (double) chunks;
    state.counters["worst_chunk_us"] = worst;
    state.counters["worst_pct_budget"] = 100.0 * worst / chunkBudgetUs;
    state.counters["analysis_avg_us"] = analysisTotal / (double) std::max (1L, analysisChunks);
    state.counters["analysis_worst_us"] = analysisWorst;
    state.counters["other_worst_us"] = otherWorst;
    if (! times.empty())
    {
        const auto at = times.begin() + (long) ((double) (times.size() - 1) * 0.999);
        std::nth_element (times.begin(), at, times.end());
        state.counters["p999_chunk_us"] = *at;
        const auto p99 = times.begin() + (long) ((double) (times.size() - 1) * 0.99);
        std::nth_element (times.begin(), p99, at);
        state.counters["p99_chunk_us"] = *p99;
    }
}
} // namespace

// Velloquin at full character so that the voice choice alone sets the count; harmony off (its default),
// on with two voices (their default intervals) or all four; "high" sets every harmony an octave up,
// where each stretcher hops most often. Engine 0 is "Live (PSOLA)", 1 "Studio (RB)" (every harmony voice
// and the first four ensemble voices on stretchers, two of them on PSOLA with four harmonies).
static void VelloquinSecond (benchmark::State& state)
{
    const auto voices = (int) state.range (1);
    const auto choice = voices <= 2 ? 0.0f : (voices <= 4 ? 1.0f : 2.0f);
    const auto all = state.range (2) > 2 ? 1.0f : 0.0f;
    const auto high = state.range (3) != 0;
    runSeconds (state, 15, { { "engineQuality", (float) state.range (0) }, { "voiceCount", choice }, { "character", 1.0f },
                             { "harmonyOn", state.range (2) > 0 ? 1.0f : 0.0f }, { "h3on", all }, { "h4on", all },
                             { "h1int", high ? 10.0f : 0.0f }, { "h2int", high ? 10.0f : 8.0f },
                             { "h3int", high ? 10.0f : 7.0f }, { "h4int", high ? 10.0f : 2.0f } });
    state.SetLabel (state.range (0) == 0 ? "Live (PSOLA)" : "Studio (RB)");
}
BENCHMARK (VelloquinSecond)
    ->ArgNames ({ "engine", "voices", "harmonies", "high" })
    ->ArgsProduct ({ { 0, 1 }, { 2, 4, 8 }, { 0, 2, 4 }, { 0 } })
    ->Args ({ 1, 2, 4, 1 })
    ->Args ({ 1, 8, 4, 1 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);

// The Space module at its defaults: a 1/8 echo with feedback and the reverb.
static void SpaceModuleSecond (benchmark::State& state)
{
    runSeconds (state, 16, {});
}
BENCHMARK (SpaceModuleSecond)->Unit (benchmark::kMillisecond)->MinTime (2.0);
