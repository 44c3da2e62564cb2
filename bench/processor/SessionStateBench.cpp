// Save, validate and load of a full session: six snapshots of every host parameter with their presets.
#include "PluginProcessor.h"
#include "PluginState.h"
#include "rack/StateReader.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor processor;
    jv::HostParameters params { processor };
    juce::MemoryBlock blob, untouched;

    Session()
    {
        processor.getStateInformation (untouched);
        // Every scene and side a different factory preset, so no snapshot repeats another.
        for (int scene = 0; scene < JovrinProcessor::numScenes; ++scene)
        {
            processor.recallScene (scene);
            processor.applyPresetWithSmartLock (jv::factoryPresets()[(size_t) scene + 1], nullptr, scene + 1);
        }
        processor.selectAB (1);
        processor.applyPresetWithSmartLock (jv::factoryPresets()[5], nullptr, 5);
        processor.getStateInformation (blob);
    }
};

Session& session()
{
    static Session s;
    return s;
}
} // namespace

static void BM_SessionSave (benchmark::State& state)
{
    auto& s = session();
    juce::MemoryBlock out;
    for (auto _ : state)
    {
        s.processor.getStateInformation (out);
        benchmark::DoNotOptimize (out.getData());
    }
    state.counters["bytes"] = (double) out.getSize();
}
BENCHMARK (BM_SessionSave)->Unit (benchmark::kMillisecond);

static void BM_SessionValidate (benchmark::State& state)
{
    auto& s = session();
    for (auto _ : state)
    {
        brannoc::rack::StateReader reader (s.blob.getData(), s.blob.getSize());
        benchmark::DoNotOptimize (reader.tree (0) && reader.position == reader.size);
    }
}
BENCHMARK (BM_SessionValidate)->Unit (benchmark::kMillisecond);

// Validation, parsing and the repair of all six snapshots, before anything is installed.
static void BM_SessionReadAndRepair (benchmark::State& state)
{
    auto& s = session();
    for (auto _ : state)
    {
        jv::LoadedSession loaded;
        jv::LoadLog log;
        benchmark::DoNotOptimize (jv::readSession (s.blob.getData(), (int) s.blob.getSize(), s.params, loaded, log).wasOk());
    }
}
BENCHMARK (BM_SessionReadAndRepair)->Unit (benchmark::kMillisecond);

// The whole load as a host makes it: validate, repair, install and report. Two sessions take turns, so
// every load changes the sound.
static void BM_SessionLoad (benchmark::State& state)
{
    auto& s = session();
    bool other = false;
    for (auto _ : state)
    {
        const auto& b = other ? s.untouched : s.blob;
        s.processor.setStateInformation (b.getData(), (int) b.getSize());
        other = ! other;
    }
    if (s.processor.loadReport().status != jv::StateLoadReport::clean)
        state.SkipWithError ("the session did not load cleanly");
}
BENCHMARK (BM_SessionLoad)->Unit (benchmark::kMillisecond);
