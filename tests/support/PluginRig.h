#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

// Plays audio through a whole plug-in, ours or a hosted bundle, the way a host does, and measures what
// comes out. Only JUCE's processor interface is used, so the host tests share it.
namespace jv::testing
{
/** A host transport that reports a tempo and, when playing, a position that advances with the audio. */
class TempoHead : public juce::AudioPlayHead
{
public:
    explicit TempoHead (double bpm, bool playing = false) : bpm (bpm), playing (playing) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setPpqPosition ((double) samples / rate * bpm / 60.0);
        return info;
    }

    void advance (int n, double sampleRate) noexcept
    {
        samples += n;
        rate = sampleRate;
    }

private:
    double bpm;
    bool playing;
    juce::int64 samples = 0;
    double rate = 48000.0;
};

struct StereoSignal
{
    std::vector<float> left, right;

    size_t size() const noexcept { return left.size(); }
    std::vector<float> mid() const
    {
        std::vector<float> m (left.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (left[i] + right[i]);
        return m;
    }
    std::vector<float> side() const
    {
        std::vector<float> s (left.size());
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = 0.5f * (left[i] - right[i]);
        return s;
    }
};

/** The parameter the host shows under this name, or null. */
inline juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

/** Sets a parameter by its host name to a normalised value, as host automation does. */
inline bool setNormalised (juce::AudioProcessor& p, const juce::String& name, float value)
{
    auto* param = parameterNamed (p, name);
    if (param == nullptr)
        return false;
    param->beginChangeGesture();
    param->setValueNotifyingHost (value);
    param->endChangeGesture();
    return true;
}

/** Sets a choice parameter (a knob's mode) to choice `index` of `count`. */
inline bool setChoice (juce::AudioProcessor& p, const juce::String& name, int index, int count)
{
    return setNormalised (p, name, count > 1 ? (float) index / (float) (count - 1) : 0.0f);
}

/** Plays a mono signal on both inputs through a prepared plug-in in host buffers of `block` and returns
    the stereo output. `beforeBlock (firstSample)` runs before each buffer, so a test can move
    parameters while the audio plays; `around (fn)` wraps each processBlock call (the processor tests
    use it to run the audio thread's work under the real-time guard). A play head, when given, advances
    with the audio. */
inline StereoSignal play (juce::AudioProcessor& p, const std::vector<float>& mono, int block,
                          const std::function<void (size_t)>& beforeBlock = {},
                          const std::function<void (const std::function<void()>&)>& around = {},
                          TempoHead* head = nullptr, double sampleRate = 48000.0)
{
    StereoSignal out { std::vector<float> (mono.size()), std::vector<float> (mono.size()) };
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    for (size_t done = 0; done < mono.size(); done += (size_t) block)
    {
        const auto n = (int) std::min<size_t> ((size_t) block, mono.size() - done);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, n);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (mono.begin() + (long) done, mono.begin() + (long) done + n, chunk.getWritePointer (ch));
        if (beforeBlock)
            beforeBlock (done);
        const std::function<void()> run = [&] { p.processBlock (chunk, midi); midi.clear(); };
        if (around)
            around (run);
        else
            run();
        if (head != nullptr)
            head->advance (n, sampleRate);
        std::copy (chunk.getReadPointer (0), chunk.getReadPointer (0) + n, out.left.begin() + (long) done);
        std::copy (chunk.getReadPointer (1), chunk.getReadPointer (1) + n, out.right.begin() + (long) done);
    }
    return out;
}

inline double rmsOf (const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

inline double dbOf (double g) { return 20.0 * std::log10 (std::max (g, 1.0e-12)); }

/** The largest step between neighbouring samples in [from, to): a click shows as a step far above what
    the signal itself makes. */
inline float largestJump (const std::vector<float>& x, size_t from, size_t to)
{
    float worst = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        worst = std::max (worst, std::abs (x[i] - x[i - 1]));
    return worst;
}

/** The largest step of a run inside windows of it, against the largest the same run makes outside every
    window (before, between and after them): a change made without a click steps no further than the signal. */
struct Steps
{
    float inside = 0.0f, reference = 0.0f;
};

inline Steps stepsAround (const std::vector<float>& x, const std::vector<std::pair<size_t, size_t>>& windows, size_t from, size_t to)
{
    Steps s;
    size_t cursor = from;
    for (auto [a, b] : windows)
    {
        s.reference = std::max (s.reference, largestJump (x, cursor, a));
        s.inside = std::max (s.inside, largestJump (x, a, b));
        cursor = b;
    }
    s.reference = std::max (s.reference, largestJump (x, cursor, to));
    return s;
}

/** Largest difference between y and x delayed by `delay`, over [from, to). */
inline float largestDifference (const std::vector<float>& x, const std::vector<float>& y, int delay, size_t from, size_t to)
{
    float worst = 0.0f;
    for (size_t i = std::max (from, (size_t) std::max (delay, 0)); i < std::min (to, y.size()); ++i)
        worst = std::max (worst, std::abs (y[i] - x[i - (size_t) delay]));
    return worst;
}

/** Share of the energy above `hz` in [from, to), by a one-pole split: how bright the signal is. */
inline double brightness (const std::vector<float>& x, size_t from, size_t to, double hz, double sampleRate = 48000.0)
{
    const auto a = std::exp (-6.283185307179586 * hz / sampleRate);
    double low = 0.0, high = 0.0, total = 0.0, state = 0.0;
    for (size_t i = 0; i < std::min (to, x.size()); ++i)
    {
        state = (1.0 - a) * x[i] + a * state;
        if (i < from)
            continue;
        const auto h = (double) x[i] - state;
        low += state * state;
        high += h * h;
        total += (double) x[i] * x[i];
    }
    return total > 0.0 ? high / (high + low) : 0.0;
}

/** How much a level envelope (10 ms windows) varies over [from, to): its standard deviation over its
    mean. A modulation effect or a compressor changes it. */
inline double envelopeVariation (const std::vector<float>& x, size_t from, size_t to, size_t window = 480)
{
    std::vector<double> levels;
    for (size_t i = from; i + window <= std::min (to, x.size()); i += window)
        levels.push_back (rmsOf (x, i, i + window));
    if (levels.empty())
        return 0.0;
    double mean = 0.0, var = 0.0;
    for (auto l : levels) mean += l;
    mean /= (double) levels.size();
    for (auto l : levels) var += (l - mean) * (l - mean);
    return mean > 0.0 ? std::sqrt (var / (double) levels.size()) / mean : 0.0;
}
} // namespace jv::testing
