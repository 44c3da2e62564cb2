#include "JvRack.h"
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

// One iteration runs one second of 48 kHz stereo audio.
namespace
{
constexpr double rate = 48000.0;
constexpr int layersKnob = 4;

/** A sung-like test voice: a 220 Hz tone with twelve falling harmonics and a slow vibrato. */
std::vector<float> harmonicVoice (size_t samples)
{
    std::vector<float> v (samples);
    double phase = 0.0;
    for (size_t i = 0; i < samples; ++i)
    {
        const auto hz = 220.0 * (1.0 + 0.01 * std::sin (6.283185307 * 5.0 * (double) i / rate));
        phase += hz / rate;
        double x = 0.0;
        for (int k = 1; k <= 12; ++k)
            x += std::sin (6.283185307 * k * phase) / k;
        v[i] = (float) (0.2 * x);
    }
    return v;
}

/** The first factory preset with the Layers knob at full travel in the given mode, in A minor. */
jv::rack::StageContext fullKnob (int mode)
{
    const auto& preset = jv::factoryPresets().front();
    auto knobs = preset.knobs;
    auto modes = preset.modes;
    knobs[layersKnob] = 1.0f;
    modes[layersKnob] = mode;
    std::array<float, jv::numDetails> details;
    details.fill (0.5f);
    jv::rack::StageContext ctx;
    ctx.settings = jv::computeSettings (jv::compileArch (preset), knobs, modes, details);
    std::copy (modes.begin(), modes.end(), ctx.modes.begin());
    ctx.layers = jv::rack::makeLayersBlock (ctx.settings, 9, 2);
    return ctx;
}

/** Every layer at its top level with both choir halves running: the stage's worst case. */
jv::rack::StageContext everything()
{
    auto ctx = fullKnob (4);
    auto& b = ctx.layers;
    b.doubleMix = b.wideMix = b.harmonyMix = b.choirMix = 1.5f;
    b.doubleCount = b.harmonyVoices = 4.0f;
    b.choirSize = 3.0f;
    b.choirVox = 0.5f;
    return ctx;
}

void layersSecond (benchmark::State& state)
{
    const auto mode = (int) state.range (0);
    auto ctx = mode < 0 ? everything() : fullKnob (mode);
    auto unit = jv::rack::makeUnit (5, ctx);
    unit->prepareUnit (rate, 32, 2);

    const auto voice = harmonicVoice ((size_t) rate);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    const auto transport = jv::rack::unitTransport (120.0);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (size_t i = 0; i + 32 <= voice.size(); i += 32)
        {
            ++ctx.revision;
            buffer.copyFrom (0, 0, voice.data() + i, 32);
            buffer.copyFrom (1, 0, voice.data() + i, 32);
            unit->process (buffer, midi, transport);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (mode < 0 ? "every layer at its top" : jv::modeChoices (layersKnob)[mode].toStdString() + " at full knob");
}

/** The six stages in the default order on one context, as the rack runs them, for one factory
    preset at its own knob positions. */
void stagesSecond (benchmark::State& state)
{
    const auto program = (int) state.range (0);
    const auto& preset = jv::factoryPresets()[(size_t) program];
    std::array<float, jv::numDetails> details;
    details.fill (0.5f);
    jv::rack::StageContext ctx;
    const auto settings = jv::computeSettings (jv::compileArch (preset), preset.knobs, preset.modes, details);
    std::array<jv::BusSettings, jv::numBuses> buses {};
    for (int b = 5; b < jv::numBuses; ++b)
        buses[(size_t) b].rsend = buses[(size_t) b].dsend = buses[(size_t) b].asend = 0.0f;
    jv::rack::fillFrame (ctx, settings, preset.modes, 9, 2, 120.0, buses, 0.8f);

    std::vector<std::unique_ptr<jv::rack::Unit>> chain;
    for (auto type : jv::rack::defaultChain)
    {
        chain.push_back (jv::rack::makeUnit (type, ctx));
        chain.back()->prepareUnit (rate, 32, 2);
    }

    const auto voice = harmonicVoice ((size_t) rate);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    const auto transport = jv::rack::unitTransport (120.0);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (size_t i = 0; i + 32 <= voice.size(); i += 32)
        {
            ++ctx.revision;
            ctx.sendsPublished = false;
            buffer.copyFrom (0, 0, voice.data() + i, 32);
            buffer.copyFrom (1, 0, voice.data() + i, 32);
            for (auto& unit : chain)
            {
                ctx.layersRan = false;
                unit->process (buffer, midi, transport);
            }
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (preset.name.toStdString());
}

/** The whole plug-in on the default chain for one factory preset. */
void chainSecond (benchmark::State& state)   // the plug-in's processBlock, input to output
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto program = (int) state.range (0);
    auto processor = std::make_unique<JovrinProcessor>();
    processor->setCurrentProgram (program);
    processor->prepareToPlay (rate, 512);

    const auto voice = harmonicVoice ((size_t) rate);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::ScopedNoDenormals noDenormals;

    auto second = [&]
    {
        for (size_t i = 0; i + 512 <= voice.size(); i += 512)
        {
            buffer.copyFrom (0, 0, voice.data() + i, 512);
            buffer.copyFrom (1, 0, voice.data() + i, 512);
            processor->processBlock (buffer, midi);
        }
    };
    second();   // the first frames take the preset and fade in
    for (auto _ : state)
    {
        second();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (jv::factoryPresetNames()[program].toStdString());
    processor->releaseResources();
}
} // namespace

// -1: every layer at its top; 0..4 the Layers modes Off, Double, Wide, Harmony, Choir at full knob.
BENCHMARK (layersSecond)->Unit (benchmark::kMillisecond)->DenseRange (-1, 4);
BENCHMARK (stagesSecond)->Unit (benchmark::kMillisecond)->DenseRange (0, 17);
BENCHMARK (chainSecond)->Unit (benchmark::kMillisecond)->DenseRange (0, 17);
