#pragma once

#include "support/Signals.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Running mono stage engines over whole signals the way the rack calls them.
namespace jv::testing
{
/** Processes x in place in chunks of `chunk` samples and returns it. */
template <typename Engine>
std::vector<float> renderChunks (Engine& engine, std::vector<float> x, int chunk = 32)
{
    for (size_t i = 0; i < x.size(); i += (size_t) chunk)
        engine.process (x.data() + i, (int) std::min ((size_t) chunk, x.size() - i));
    return x;
}

/** A constant-magnitude signal (its rectified level never moves) alternating sign every `halfPeriod` samples. */
inline std::vector<float> square (float amplitude, double seconds, double sampleRate = 48000.0, int halfPeriod = 120)
{
    std::vector<float> out ((size_t) (seconds * sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (i / (size_t) halfPeriod) % 2 == 0 ? amplitude : -amplitude;
    return out;
}

inline std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace jv::testing

#include "JvRack.h"

namespace jv::testing
{
struct Stereo
{
    std::vector<float> left, right;
    bool operator== (const Stereo& o) const { return left == o.left && right == o.right; }
};

/** Runs a prepared unit over a stereo (or, with no right channel, mono) signal in rack-sized chunks. */
inline Stereo renderUnit (jv::rack::Unit& unit, Stereo in, int chunk = 32)
{
    const auto channels = in.right.empty() ? 1 : 2;
    juce::AudioBuffer<float> buffer (channels, chunk);
    juce::MidiBuffer midi;
    const brannoc::host::TransportSnapshot transport {};
    for (size_t i = 0; i < in.left.size(); i += (size_t) chunk)
    {
        const auto n = (int) std::min ((size_t) chunk, in.left.size() - i);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            std::copy_n ((c == 0 ? in.left : in.right).data() + i, n, buffer.getWritePointer (c));
        unit.process (buffer, midi, transport);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, (c == 0 ? in.left : in.right).data() + i);
    }
    return in;
}
} // namespace jv::testing
