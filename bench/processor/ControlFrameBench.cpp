#include "JvRackContext.h"
#include "PluginFrame.h"

#include <benchmark/benchmark.h>

namespace
{
// One second of 48 kHz audio is 1500 control frames: smoothing, map offsets, settings, the morph when
// asked for, Expression, limits and pins, then the stage-context fill and the tail estimate. The time
// per iteration is the CPU time per second of audio: 5 ms would be 0.5 % of one core.
void controlFrameSecond (benchmark::State& state)
{
    const auto& factory = jv::factoryPresets();
    const auto arch = jv::compileArch (factory[3]);
    std::vector<jv::MorphEntry> morphList;
    for (const auto& p : factory)
        morphList.push_back ({ jv::compileArch (p), p.modes });

    jv::FrameControls controls;
    controls.details.fill (0.6f);
    controls.expression = 0.8f;
    controls.morphAmount = state.range (0) != 0 ? 0.4f : 0.0f;
    controls.morphTarget = 7.0f;
    controls.knobs = { 0.9f, 0.3f, 0.7f, 0.95f, 0.6f, 0.5f };
    const jv::Delivery delivery { 0.7f, 0.3f, 0.4f, 0.6f, 0.2f };
    std::array<float, jv::numKnobs> smoothed { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    const std::array<jv::BusSettings, jv::numBuses> buses {};
    jv::rack::StageContext ctx;
    const auto c = std::exp (-32.0f / (0.04f * 48000.0f));

    constexpr int framesPerSecond = 48000 / 32;
    for (auto _ : state)
    {
        for (int f = 0; f < framesPerSecond; ++f)
        {
            jv::smoothKnobs (smoothed, controls.knobs, c);
            const auto r = jv::computeFrame (arch, morphList, smoothed, controls, delivery);
            jv::rack::fillFrame (ctx, r.settings, r.modes, 9, 1, 120.0, buses, 0.5f);
            benchmark::DoNotOptimize (jv::rack::tailEstimate (ctx.space));
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel (state.range (0) != 0 ? "morphing" : "no morph");
}
} // namespace

BENCHMARK (controlFrameSecond)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
