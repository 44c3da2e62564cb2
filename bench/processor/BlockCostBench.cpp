#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

// What a 32-sample host block costs the whole processor at 48 kHz, as a host measures it: one
// iteration is one second of a sung stereo voice at -18 dBFS RMS. Counters: us_per_s is the average
// cost per second of audio (10,000 is 1 % of a core), p99_us and worst_us the 99th-percentile and the
// slowest block against the 667 us a block lasts. Cases: every factory program, the empty rack, and
// each unit type alone in the first slot of an empty rack (subtract the empty rack for the unit's own).
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 32;

std::vector<float> sungVoice (float gain)
{
    auto x = jv::testing::syllables (220.0, 4.0, rate);
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    const auto rms = std::sqrt (sum / (double) x.size());
    const auto scale = (float) (std::pow (10.0, -18.0 / 20.0) / std::max (rms, 1.0e-9)) * gain;
    for (auto& v : x)
        v *= scale;
    return x;
}

void setParam (JovrinProcessor& p, const juce::String& id, float value)
{
    if (auto* param = p.getParameterTree().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Runs a second of blocks to settle, then times every block of the iterations; runBlock returns one
    block's time in us. */
template <typename RunBlock>
void timeBlocks (benchmark::State& state, RunBlock&& runBlock, const float* output)
{
    std::vector<double> times;
    times.reserve (1 << 20);
    for (int i = 0; i < (int) rate / block; ++i)   // a second to settle: shifters prime, modules ramp in
        runBlock();

    double total = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < (int) rate / block; ++i)
        {
            const auto us = runBlock();
            total += us;
            ++blocks;
            if (times.size() < times.capacity())
                times.push_back (us);
        }
        benchmark::DoNotOptimize (output);
    }
    std::sort (times.begin(), times.end());
    state.counters["us_per_s"] = total / (double) blocks * (rate / block);
    state.counters["p99_us"] = times[(size_t) ((double) (times.size() - 1) * 0.99)];
    state.counters["worst_us"] = times.back();
}

/** onBlock, where given, is told each block's place in the voice and its time, outside the timed span. */
void measure (benchmark::State& state, JovrinProcessor& p, const std::function<void (size_t, double)>& onBlock = {})
{
    p.prepareToPlay (rate, block);
    p.handleAsyncUpdate();   // modules are built off the audio thread
    const auto left = sungVoice (1.0f), right = sungVoice (0.8f);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    size_t at = 0;
    timeBlocks (state, [&] {
        if (at + block > left.size())
            at = 0;
        buffer.copyFrom (0, 0, left.data() + at, block);
        buffer.copyFrom (1, 0, right.data() + at, block);
        const auto index = at / (size_t) block;
        at += block;
        const auto t0 = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        const auto us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
        if (onBlock)
            onBlock (index, us);
        return us;
    }, buffer.getReadPointer (0));
}

void emptyRack (JovrinProcessor& p)
{
    for (int s = 0; s < 8; ++s)
        setParam (p, jv::rack::slotId (s, "type"), 0.0f);
}
} // namespace

static void FactoryProgramBlocks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    jv::testing::TempoBusFolder bus;   // no real session bus is read
    JovrinProcessor p;
    p.setCurrentProgram ((int) state.range (0));
    state.SetLabel (p.getProgramName ((int) state.range (0)).toStdString());
    measure (state, p);
}
BENCHMARK (FactoryProgramBlocks)->DenseRange (0, (int) jv::factoryPresets().size() - 1)->Unit (benchmark::kMillisecond);

// Unit type 0 is the empty rack itself.
static void UnitAloneBlocks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    jv::testing::TempoBusFolder bus;
    JovrinProcessor p;
    emptyRack (p);
    setParam (p, jv::rack::slotId (0, "type"), (float) state.range (0));
    state.SetLabel (jv::rack::unitTypeNames[(size_t) state.range (0)]);
    measure (state, p);
}
BENCHMARK (UnitAloneBlocks)->DenseRange (0, 16)->Unit (benchmark::kMillisecond);

// One stage alone in the first slot of an empty rack, in the mode the case names, at the default
// program's knob; subtract the empty rack for the stage's own.
static void stageInMode (benchmark::State& state, float unitType, int knob)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    jv::testing::TempoBusFolder bus;
    JovrinProcessor p;
    emptyRack (p);
    setParam (p, jv::rack::slotId (0, "type"), unitType);
    setParam (p, jv::modeIds[(size_t) knob], (float) state.range (0));
    state.SetLabel (jv::modeChoices (knob)[(int) state.range (0)].toStdString());
    measure (state, p);
}

// Space in Room, Hall, Echo and Atmosphere.
static void SpaceModeBlocks (benchmark::State& state) { stageInMode (state, 6.0f, 5); }
BENCHMARK (SpaceModeBlocks)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);

// Layers in Off, Double, Wide, Harmony and Choir.
static void LayersModeBlocks (benchmark::State& state) { stageInMode (state, 5.0f, 4); }
BENCHMARK (LayersModeBlocks)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);

// The stretcher engine Face is built on, alone: one two-channel stretcher with Face's options at a
// pitch of 0 (Face's default) or -12 semitones, no module or processor around it, fed the same voice
// in the same blocks. Face's own cost is UnitAloneBlocks/14 minus the empty rack, against this.
static void FaceStretcherAloneBlocks (benchmark::State& state)
{
    using RB = RubberBand::RubberBandStretcher;
    const auto pitch = std::pow (2.0, (double) state.range (0) / 12.0);
    RB stretcher ((size_t) rate, 2,
                  RB::OptionProcessRealTime | RB::OptionFormantPreserved | RB::OptionPitchHighConsistency | RB::OptionEngineFiner,
                  1.0, pitch);
    stretcher.setMaxProcessSize (block);
    state.SetLabel (state.range (0) == 0 ? "pitch 0 st" : "pitch -12 st");

    const auto left = sungVoice (1.0f), right = sungVoice (0.8f);
    std::vector<float> outLeft (4096), outRight (4096);
    size_t at = 0;
    timeBlocks (state, [&] {
        if (at + block > left.size())
            at = 0;
        const float* in[] = { left.data() + at, right.data() + at };
        at += block;
        const auto t0 = std::chrono::steady_clock::now();
        stretcher.process (in, block, false);
        float* out[] = { outLeft.data(), outRight.data() };
        for (auto available = stretcher.available(); available > 0; available = stretcher.available())
            stretcher.retrieve (out, std::min ((size_t) available, outLeft.size()));
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
    }, outLeft.data());
}
BENCHMARK (FaceStretcherAloneBlocks)->Arg (0)->Arg (-12)->Unit (benchmark::kMillisecond);

// The empty rack as UnitAloneBlocks/0 runs it, but for each block of the voice the quickest of all the
// times it was run: best_us_per_s is their sum per second of audio. On a busy machine this sheds most
// of what other work adds to the average, so small differences between builds show.
static void EmptyRackBestBlocks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    jv::testing::TempoBusFolder bus;
    JovrinProcessor p;
    emptyRack (p);
    const auto blocks = sungVoice (1.0f).size() / (size_t) block;
    std::vector<double> best (blocks, 1.0e9);
    measure (state, p, [&] (size_t index, double us) { best[index] = std::min (best[index], us); });
    double sum = 0.0;
    for (auto b : best)
        sum += b;
    state.counters["best_us_per_s"] = sum / ((double) blocks * block / rate);
}
BENCHMARK (EmptyRackBestBlocks)->Unit (benchmark::kMillisecond);
