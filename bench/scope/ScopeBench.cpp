#include "ScopeCapture.h"
#include "ScopePitchTrail.h"

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

// Each scope call runs on the message thread once per 33 ms tick; every one must finish well under 2 ms.
// Times are per call.
namespace
{
constexpr double rate = 48000.0;

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** A tap that has played `seconds` of the voice-like tone on the dry ring and a fifth above it on the
    output ring; later positions repeat the same second. */
std::unique_ptr<jv::scope::Tap> voiceTap (std::uint64_t written)
{
    static const auto voice = jv::bench::voiceSecond();
    auto tap = std::make_unique<jv::scope::Tap>();
    for (auto n = written - (std::uint64_t) jv::scope::Tap::size; n < written; ++n)
    {
        tap->dry[n & jv::scope::Tap::mask].store (voice[(size_t) (n % voice.size())]);
        tap->out[n & jv::scope::Tap::mask].store (voice[(size_t) ((n * 3 / 2) % voice.size())]);
    }
    tap->written.store (written);
    return tap;
}

/** One capture with pitch and trigger at 48 kHz; the argument is the time base in ms per division. */
void Capture (benchmark::State& state)
{
    auto tap = voiceTap (10000000);
    jv::scope::PitchReader reader;
    jv::scope::Frame frame;
    const auto msPerDiv = (double) state.range (0);
    jv::scope::capture (*tap, rate, msPerDiv, jv::scope::TriggerSource::risingDry, reader, frame);
    for (auto _ : state)
        benchmark::DoNotOptimize (jv::scope::capture (*tap, rate, msPerDiv, jv::scope::TriggerSource::risingDry, reader, frame));
    state.counters["pitched"] = frame.dryPitch.note >= 0 && frame.outPitch.note >= 0 ? 1.0 : 0.0;
}
BENCHMARK (Capture)->ArgName ("ms_per_div")->Arg (2)->Arg (50)->Unit (benchmark::kMillisecond);

/** An ordinary tick: 33 ms of new samples, three or four points. */
void TrailTick (benchmark::State& state)
{
    std::uint64_t w = 10000000;
    auto tap = voiceTap (w);
    jv::scope::PitchTrail trail;
    do
        trail.update (*tap, rate);
    while (trail.unmeasuredCount > 0);
    for (auto _ : state)
    {
        w += 1584;
        tap->written.store (w);
        trail.update (*tap, rate);
    }
    benchmark::DoNotOptimize (trail.points);
}
BENCHMARK (TrailTick)->Unit (benchmark::kMillisecond);

/** A restart after a gap of five seconds, until every point still in the rings is measured. The reported
    time is the slowest update of each restart; the counters give how many updates a restart takes and,
    over all of them, the slowest update, the 99.9th percentile and the share above 2 ms (on a loaded
    machine the slowest include time the thread was not running; "worst_cpu_ms" counts only the time it
    ran). */
void TrailRestartAfterGap (benchmark::State& state)
{
    std::uint64_t w = 10000000;
    auto tap = voiceTap (w);
    jv::scope::PitchTrail trail;
    trail.update (*tap, rate);
    std::vector<double> callMs;
    callMs.reserve (1 << 20);
    double worstCpuMs = 0.0;
    double restarts = 0.0;
    for (auto _ : state)
    {
        w += 5 * (std::uint64_t) rate;
        tap->written.store (w);
        double worst = 0.0;
        do
        {
            const auto cpuStarted = threadCpuMs();
            const auto started = std::chrono::steady_clock::now();
            trail.update (*tap, rate);
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            worstCpuMs = std::max (worstCpuMs, threadCpuMs() - cpuStarted);
            worst = std::max (worst, seconds);
            if (callMs.size() < callMs.capacity())
                callMs.push_back (seconds * 1000.0);
        } while (trail.unmeasuredCount > 0);
        state.SetIterationTime (worst);
        ++restarts;
    }
    std::sort (callMs.begin(), callMs.end());
    const auto over = (double) (callMs.end() - std::upper_bound (callMs.begin(), callMs.end(), 2.0));
    state.counters["updates"] = (double) callMs.size() / restarts;
    state.counters["worst_ms"] = callMs.back();
    state.counters["worst_cpu_ms"] = worstCpuMs;
    state.counters["p999_ms"] = callMs[(size_t) ((double) (callMs.size() - 1) * 0.999)];
    state.counters["over_2ms_%"] = 100.0 * over / (double) callMs.size();
}
BENCHMARK (TrailRestartAfterGap)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace
