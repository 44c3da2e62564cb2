#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brannoc::dsp
{
/** Live pitch shifter for one mono signal by pitch-synchronous overlap-add: Hann grains two periods
    long are cut at multiples of the period the caller passes and laid down one period / ratio apart.
    It detects no pitch itself. Fixed latency, no allocation while processing. */
class PsolaShifter
{
public:
    /** Sizes and clears everything. A sample rate of 0 or below is taken as 44100. Allocates. */
    void prepare (double newSampleRate, double lowestHz, double highestHz)
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        if (! (lowestHz > 0.0)) lowestHz = 60.0;
        if (! (highestHz > 0.0)) highestHz = 1000.0;
        minPeriod = std::max (2.0, sampleRate / highestHz);
        maxPeriod = std::max (sampleRate / lowestHz, minPeriod + 1.0);

        const auto wanted = (int64_t) std::ceil (6.0 * maxPeriod) + 4096;
        int64_t size = 1;
        while (size < wanted)
            size <<= 1;
        input.assign ((size_t) size, 0.0f);
        output.assign ((size_t) size, 0.0f);
        weight.assign ((size_t) size, 0.0f);
        mask = (int) (size - 1);
        latency = (int) std::ceil (2.0 * maxPeriod) + 1;
        reset();
    }

    /** Clears the audio state without allocating, as if freshly prepared. */
    void reset() noexcept
    {
        std::fill (input.begin(), input.end(), 0.0f);
        std::fill (output.begin(), output.end(), 0.0f);
        std::fill (weight.begin(), weight.end(), 0.0f);
        written = 0;
        readPos = -(int64_t) latency;
        nextMark = 0.0;
    }

    /** Consumes n input samples and produces n output samples, the input shifted by ratio (0.5..2) and
        delayed by latencySamples(). periodSamples is the input's current pitch period. in and out must
        not overlap. Before prepare the input is copied. */
    void process (const float* in, float* out, int n, double ratio, double periodSamples) noexcept
    {
        if (mask < 1 || n < 1)
        {
            for (int i = 0; i < n; ++i)
                out[i] = in != nullptr ? in[i] : 0.0f;
            return;
        }

        const double period = std::clamp (std::isfinite (periodSamples) ? periodSamples : 0.0, minPeriod, maxPeriod);
        const int64_t ringSize = (int64_t) mask + 1;

        for (int i = 0; i < n; ++i)
            input[(size_t) ((written + i) & mask)] = in[i];
        written += n;

        const double latestCentre = (double) written - (2.0 + period);
        if (nextMark <= latestCentre)
        {
            const int half = std::max (2, (int) std::floor (period));
            const double hop = std::max (1.0, period / std::clamp (std::isfinite (ratio) ? ratio : 1.0, 0.5, 2.0));
            const int64_t oldestSource = written - ringSize + 2;
            double mark = nextMark;
            for (; mark <= latestCentre; mark += hop)
            {
                const auto analysis = (int64_t) std::round ((double) (int64_t) std::round (mark / period) * period);
                const auto synthesis = (int64_t) std::round (mark);
                for (int i = 0; i <= 2 * half; ++i)
                {
                    const int64_t src = analysis - half + i;
                    if (src >= written || src < oldestSource)
                        continue;
                    const auto w = (float) (0.5 - 0.5 * std::cos (6.283185307179586 * (double) i / (double) (2 * half)));
                    const auto dst = (size_t) ((synthesis - half + i) & mask);
                    output[dst] += input[(size_t) (src & mask)] * w;
                    weight[dst] += w;
                }
            }
            nextMark = mark;
        }

        for (int i = 0; i < n; ++i)
        {
            const int64_t p = readPos + i;
            const auto q = (size_t) (p & mask);
            // Slots read before the stream starts are cleared too: the first grain reaches back before
            // sample 0, and its weight would otherwise linger there until the ring comes round.
            out[i] = (p >= 0 && weight[q] > 1.0e-6f) ? output[q] / weight[q] : 0.0f;
            output[q] = 0.0f;
            weight[q] = 0.0f;
        }
        readPos += n;
    }

    /** Samples by which the output lags the input. */
    int latencySamples() const noexcept { return latency; }

    double getSampleRate() const noexcept { return sampleRate; }
    double minimumPeriod() const noexcept { return minPeriod; }
    double maximumPeriod() const noexcept { return maxPeriod; }
    int ringSize() const noexcept { return mask > 0 ? mask + 1 : 0; }

private:
    double sampleRate = 44100.0;
    double minPeriod = 48.0;
    double maxPeriod = 735.0;
    int mask = 0;
    int latency = 0;
    int64_t written = 0;
    int64_t readPos = 0;
    double nextMark = 0.0;
    std::vector<float> input, output, weight;
};
} // namespace brannoc::dsp
