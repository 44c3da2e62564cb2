#include "JvRackImpact.h"
#include "JvRackMotion.h"
#include "JvRackPresence.h"
#include "JvRackTexture.h"
#include "Presets.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

// One iteration runs one second of 48 kHz stereo audio through a stage unit in 32-sample chunks,
// with a new control frame (and so a settings pass) before every chunk.
namespace
{
using jv::EP;

/** The engine settings and modes of the first factory preset at its own knob positions. */
jv::rack::StageContext defaultContext()
{
    const auto& preset = jv::factoryPresets().front();
    std::array<float, jv::numDetails> details;
    details.fill (0.5f);
    jv::rack::StageContext ctx;
    ctx.settings = jv::computeSettings (jv::compileArch (preset), preset.knobs, preset.modes, details);
    std::copy (preset.modes.begin(), preset.modes.end(), ctx.modes.begin());
    return ctx;
}

/** Every stage at the top of its ranges, in the given mode of its knob. */
jv::rack::StageContext heaviestContext (int type, int mode)
{
    auto ctx = defaultContext();
    auto& s = ctx.settings;
    s[EP::CompThreshDb] = -40.0f; s[EP::CompRatio] = 20.0f; s[EP::ParallelMix] = 1.0f; s[EP::TransientAmt] = 1.0f; s[EP::ImpactSpeed] = 4.0f;
    s[EP::Drive] = 40.0f; s[EP::SatMix] = 1.0f; s[EP::LoFi] = 1.0f; s[EP::Warmth] = 8.0f;
    s[EP::HpfHz] = 600.0f; s[EP::BodyDb] = 12.0f; s[EP::MudDb] = -12.0f; s[EP::PresenceDb] = 12.0f; s[EP::AirDb] = 12.0f; s[EP::Deess] = 1.0f;
    s[EP::MotionRate] = 12.0f; s[EP::MotionDepth] = 1.0f; s[EP::MotionFeedback] = 0.9f; s[EP::MotionMix] = 1.0f;
    const auto knob = type == 3 ? 0 : type == 1 ? 1 : type == 4 ? 2 : 3;
    ctx.modes[(size_t) knob] = mode;
    return ctx;
}

void stageSecond (benchmark::State& state)
{
    const auto type = (int) state.range (0);
    const auto mode = (int) state.range (1);
    auto ctx = mode < 0 ? defaultContext() : heaviestContext (type, mode);
    auto unit = jv::rack::makeUnit (type, ctx);
    unit->prepareUnit (48000.0, 32, 2);

    std::vector<float> voice (48000);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = 0.3f * (float) (std::sin (6.283185307 * 220.0 * (double) i / 48000.0)
                                   + 0.3 * std::sin (6.283185307 * 3300.0 * (double) i / 48000.0));
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    const brannoc::host::TransportSnapshot transport {};
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (size_t i = 0; i + 32 <= voice.size(); i += 32)
        {
            ++ctx.revision;
            buffer.copyFrom (0, 0, voice.data() + i, 32);
            buffer.copyFrom (1, 0, voice.data() + i, 32, 0.5f);
            unit->process (buffer, midi, transport);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (std::string (jv::rack::typeName (type)) + (mode < 0 ? " default" : " heaviest, mode " + std::to_string (mode)));
}
} // namespace

// Second argument: -1 the default preset, else the stage's heaviest settings in that mode.
BENCHMARK (stageSecond)->Unit (benchmark::kMillisecond)
    ->Args ({ 3, -1 })->Args ({ 3, 2 })
    ->Args ({ 2, -1 })->Args ({ 2, 2 })
    ->Args ({ 4, -1 })->Args ({ 4, 1 })->Args ({ 4, 2 })->Args ({ 4, 3 })
    ->Args ({ 1, -1 })->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 1, 2 })->Args ({ 1, 3 })->Args ({ 1, 4 });
