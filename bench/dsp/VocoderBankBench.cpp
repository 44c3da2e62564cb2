/*
 * Times VocoderBank::process on a sawtooth carrier and a sine modulator, both filled before the
 * timed loop so that their synthesis is not counted.
 */
#include "dsp/VocoderBank.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

// One iteration vocodes one second of 48 kHz audio through 16 bands in 32-sample chunks.
static void VocoderBankSecond (benchmark::State& state)
{
    brannoc::dsp::VocoderBank bank;
    bank.prepare (48000.0, 16, 120.0, 8000.0);
    std::vector<float> carrier (48000), modulator (48000), out (32);
    for (size_t i = 0; i < carrier.size(); ++i)
    {
        // The phase wraps about every 218 samples, so the ramp climbs from -1 to just under 1; at
        // i = 109 it is near 0.
        carrier[i] = 2.0f * (float) std::fmod (i * 220.0 / 48000.0, 1.0) - 1.0f;
        modulator[i] = 0.5f * (float) std::sin (6.283185307 * 180.0 * (double) i / 48000.0);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < 48000; i += 32)
            bank.process (carrier.data() + i, modulator.data() + i, out.data(), 32, 0.0f);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (VocoderBankSecond)->Unit (benchmark::kMillisecond);
