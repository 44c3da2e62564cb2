#include "Presets.h"

#include <benchmark/benchmark.h>

namespace
{
// One factory preset per run with every knob in the red zone and all six knobs in the same mode;
// a mode beyond a knob's own list leaves only its all-modes rows acting.
void computeSettingsFactory (benchmark::State& state)
{
    const auto arch = jv::compileArch (jv::factoryPresets()[(size_t) state.range (0)]);
    const int mode = (int) state.range (1);
    const std::array<int, jv::numKnobs> modes { mode, mode, mode, mode, mode, mode };
    std::array<float, jv::numDetails> details;
    for (size_t i = 0; i < details.size(); ++i)
        details[i] = i % 2 == 0 ? 0.8f : 0.3f;
    std::array<float, jv::numKnobs> knobs { 0.93f, 0.96f, 0.9f, 0.99f, 0.92f, 0.97f };

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (knobs);
        auto settings = jv::computeSettings (arch, knobs, modes, details);
        benchmark::DoNotOptimize (settings);
    }
    state.SetLabel (jv::factoryPresets()[(size_t) state.range (0)].name.toStdString());
}
} // namespace

BENCHMARK (computeSettingsFactory)->ArgsProduct ({ benchmark::CreateDenseRange (0, 17, 1), benchmark::CreateDenseRange (0, 4, 1) });
