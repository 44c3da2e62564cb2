#include "ScopePitchTrail.h"

#include <algorithm>
#include <cmath>

namespace jv::scope
{
namespace
{
/** Points a 33 ms tick brings at a 10 ms hop: measured at once, as they arrive. */
constexpr int livePoints = 4;

/** Time an update may spend on its backlog, counted from its start: an update runs on every 33 ms tick
    of the message thread and must stay well under 2 ms. */
constexpr double budgetMs = 1.2;
} // namespace

void PitchTrail::update (const Tap& tap, double rate)
{
    if (! (rate > 0.0))
        return;
    const auto newHop = (std::int64_t) std::llround (0.01 * rate);
    if (newHop < 1)
        return;
    if (std::abs (rate - sampleRate) >= 0.5)
        setUp (rate, newHop);

    const auto startedMs = juce::Time::getMillisecondCounterHiRes();
    const auto step = (std::uint64_t) hop;
    const auto w = tap.written.load (std::memory_order_acquire);
    if (nextPosition == 0 || nextPosition + (std::uint64_t) capacity * step < w)
        restart (w);

    for (; nextPosition <= w; nextPosition += step)
    {
        Point p { -1.0f, -1.0f, nextPosition };
        const bool live = nextPosition + (std::uint64_t) livePoints * step > w;
        if (live)
            measurePoint (tap, p);
        if (unmeasured[(size_t) head])
            --unmeasuredCount;
        unmeasured[(size_t) head] = ! live;
        if (! live)
            ++unmeasuredCount;
        points[(size_t) head] = p;
        head = (head + 1) % capacity;
        count = std::min (count + 1, capacity);
    }
    measureBacklog (tap, startedMs);
}

float PitchTrail::measure (const float* samples) noexcept
{
    if (window <= 0)
        return -1.0f;
    double squares = 0.0;
    for (int i = 0; i < window; ++i)
        squares += (double) samples[i] * (double) samples[i];
    const auto rms = std::sqrt (squares / (double) window);
    // Stricter than the waveform readout's -60 dBFS: a trail point stands alone, without a level beside it.
    if (! (rms > 1e-9) || 20.0 * std::log10 (rms) < -50.0)
        return -1.0f;
    const int length = reader.detector.windowSize;
    if (length <= 0 || length > window)
        return -1.0f;
    const auto r = analyseWindow (reader, samples + (window - length));
    if (! r.voiced || ! (r.hz > 0.0f))
        return -1.0f;
    return midiNote (r.hz, reader.referenceHz);
}

void PitchTrail::reset() noexcept
{
    head = count = 0;
    nextPosition = 0;
    unmeasured.fill (false);
    unmeasuredCount = 0;
}

void PitchTrail::setUp (double rate, std::int64_t newHop)
{
    sampleRate = rate;
    prepareReader (reader, rate);
    hop = newHop;
    window = reader.detector.windowSize;
    dryWindow.assign ((size_t) std::max (window, 0), 0.0f);
    outWindow.assign ((size_t) std::max (window, 0), 0.0f);
    reset();
}

void PitchTrail::restart (std::uint64_t w) noexcept
{
    reset();
    const auto step = (std::uint64_t) hop;
    const auto span = (std::uint64_t) capacity * step;
    const auto afterFirstWindow = step * ((std::uint64_t) window / step + 1);
    const auto lastFourSeconds = step * ((w > span ? w - span : 0) / step + 1);
    nextPosition = std::max (afterFirstWindow, lastFourSeconds);
}

bool PitchTrail::measurePoint (const Tap& tap, Point& p) noexcept
{
    if (window < 1 || window > maxCopy)
        return false;
    if (! copyPositions (tap, p.position - (std::uint64_t) window, window, dryWindow.data(), outWindow.data()))
        return false;
    p.dry = measure (dryWindow.data());
    p.out = measure (outWindow.data());
    return true;
}

void PitchTrail::measureBacklog (const Tap& tap, double startedMs) noexcept
{
    // Oldest first: those are the samples the writer overwrites next. A point is left for the next
    // update when the last analysis's cost would carry this update past its budget, but every update
    // analyses at least one, so that a slow machine still gets through a restart.
    bool analysed = false;
    double lastCostMs = 0.0;
    for (int k = 0; k < count && unmeasuredCount > 0; ++k)
    {
        const auto i = (size_t) ((head - count + k + capacity) % capacity);
        if (! unmeasured[i])
            continue;
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        if (analysed && nowMs - startedMs + lastCostMs > budgetMs)
            return;
        unmeasured[i] = false;
        --unmeasuredCount;
        if (measurePoint (tap, points[i]))
        {
            analysed = true;
            lastCostMs = juce::Time::getMillisecondCounterHiRes() - nowMs;
        }
    }
}
} // namespace jv::scope
