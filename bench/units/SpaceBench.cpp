#include "JvRackFdnReverb.h"
#include "JvRackSpace.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
std::vector<float> voiceLike()
{
    std::vector<float> x (48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * (float) std::sin (6.283185307 * 220.0 * (double) i / 48000.0)
             + 0.1f * (float) std::sin (6.283185307 * 1370.0 * (double) i / 48000.0);
    return x;
}
} // namespace

// One iteration runs one second of 48 kHz stereo through the whole Space stage in 32-sample chunks,
// every send and the throws on, the settings re-applied every chunk as the rack does.
static void SpaceStageSecond (benchmark::State& state)
{
    jv::rack::StageContext ctx;
    ctx.space.mode = (int) state.range (0);
    ctx.space.reverbSend = ctx.space.delaySend = ctx.space.atmosSend = 0.5f;
    ctx.space.throwAmount = 0.5f;
    ctx.space.distance = 0.3f;
    jv::rack::SpaceUnit unit (ctx);
    unit.prepareUnit (48000.0, 32, 2);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    const auto in = voiceLike();
    const auto transport = jv::rack::unitTransport (120.0);
    for (auto _ : state)
    {
        for (int i = 0; i < 48000; i += 32)
        {
            ctx.voiceActivity = (i / 12000) % 2 == 0 ? 1.0f : 0.0f;
            ++ctx.revision;
            buffer.copyFrom (0, 0, in.data() + i, 32);
            buffer.copyFrom (1, 0, in.data() + i, 32);
            unit.process (buffer, midi, transport);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    static const char* modes[] = { "Room", "Hall", "Echo", "Atmosphere" };
    state.SetLabel (modes[state.range (0)]);
}
BENCHMARK (SpaceStageSecond)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);

// One iteration runs one second of 48 kHz stereo through one FDN reverb.
static void FdnReverbSecond (benchmark::State& state)
{
    jv::FdnReverb reverb;
    reverb.prepare (48000.0);
    reverb.set ({});
    const auto in = voiceLike();
    std::vector<float> outL (32), outR (32);
    for (auto _ : state)
    {
        for (int i = 0; i < 48000; i += 32)
            reverb.process (in.data() + i, in.data() + i, outL.data(), outR.data(), 32);
        benchmark::DoNotOptimize (outL.data());
    }
}
BENCHMARK (FdnReverbSecond)->Unit (benchmark::kMillisecond);
