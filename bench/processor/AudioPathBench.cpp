#include "JvRackParams.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
// The audio path with all eight slots empty: input stage, expander, the rack's slot passes, limiter
// in Mix quality, meters, the analyzer and the click guard. One iteration is one second of 48 kHz
// stereo in host buffers of the given size, so 10 ms per iteration would be 1 % of one core.
void emptyRackSecond (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor p;
    for (int s = 0; s < 8; ++s)
        p.getParameterTree().getParameter (jv::rack::slotId (s, "type"))->setValueNotifyingHost (0.0f);
    const auto hostBuffer = (int) state.range (0);
    p.prepareToPlay (48000.0, hostBuffer);

    juce::AudioBuffer<float> buffer (2, hostBuffer);
    juce::MidiBuffer midi;
    std::vector<float> voice (48000 + 1024);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = 0.3f * (float) std::sin ((double) i * 0.0288);
    for (auto _ : state)
    {
        for (int done = 0; done < 48000; done += hostBuffer)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy (voice.begin() + done, voice.begin() + done + hostBuffer, buffer.getWritePointer (ch));
            p.processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
}
} // namespace

BENCHMARK (emptyRackSecond)->Arg (32)->Arg (256)->Arg (1024)->Unit (benchmark::kMillisecond);
