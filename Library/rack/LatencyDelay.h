#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace brannoc::rack
{
/** A multi-channel ring that delays by any whole number of samples up to its maximum; a delay of 0
    passes the input unchanged. Sized on the message thread, run on the audio thread. */
class LatencyDelay
{
public:
    /** Sizes the ring for channels x (maximumDelay + 1) samples, clears it and rewinds. Allocates. */
    void prepare (int channels, int maximumDelay)
    {
        const auto size = std::max (1, maximumDelay + 1);
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != size)
            buffer.setSize (channels, size);
        clear();
    }

    void clear() noexcept
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        write = 0;
        silentFor = buffer.getNumSamples();
    }

    int maximumDelay() const noexcept { return buffer.getNumSamples() - 1; }
    int numChannels() const noexcept { return buffer.getNumChannels(); }

    /** Delays n samples of each channel in place by d (clamped to the capacity). Channels beyond the
        ring's own are left untouched. */
    void process (float* const* channels, int numChannels, int n, int d) noexcept
    {
        silentFor = 0;
        delay (channels, numChannels, n, d);
    }

    /** The same as process on channels that hold n zeros each. Once the ring holds nothing but the
        zeros it was given, their delayed copy is the zeros already there: the ring only moves on, and
        the answer is true (the channels still hold their zeros). */
    bool processSilence (float* const* channels, int numChannels, int n, int d) noexcept
    {
        const auto size = buffer.getNumSamples();
        if (numChannels < buffer.getNumChannels())
        {
            process (channels, numChannels, n, d);   // the channels left out keep what they held
            return false;
        }
        if (silentFor >= size && size > 1 && n > 0)
        {
            write = (write + n) % size;
            return true;
        }
        delay (channels, numChannels, n, d);
        silentFor = std::min (size, silentFor + std::max (0, n));
        return false;
    }

    void swap (LatencyDelay& other) noexcept
    {
        std::swap (buffer, other.buffer);
        std::swap (write, other.write);
        std::swap (silentFor, other.silentFor);
    }

private:
    void delay (float* const* channels, int numChannels, int n, int d) noexcept
    {
        const auto size = buffer.getNumSamples();
        if (size <= 1 || n <= 0)
            return;
        d = std::clamp (d, 0, size - 1);
        const auto used = std::min (numChannels, buffer.getNumChannels());
        if (used <= 0)
            return;
        buffer.setNotClear();

        if (d + n > size)
        {
            // The chunk would overwrite samples it has yet to read: go sample by sample.
            for (int ch = 0; ch < used; ++ch)
            {
                auto* ring = buffer.getWritePointer (ch);
                auto w = write;
                for (int i = 0; i < n; ++i)
                {
                    auto r = w - d;
                    if (r < 0)
                        r += size;
                    ring[w] = channels[ch][i];
                    channels[ch][i] = ring[r];
                    if (++w == size)
                        w = 0;
                }
            }
        }
        else
        {
            // Write the chunk into the ring, then read it back d samples earlier; the samples it reads
            // from the chunk itself are already in place.
            const auto read = write - d < 0 ? write - d + size : write - d;
            for (int ch = 0; ch < used; ++ch)
            {
                auto* ring = buffer.getWritePointer (ch);
                auto* x = channels[ch];
                const auto first = std::min (n, size - write);
                std::copy (x, x + first, ring + write);
                std::copy (x + first, x + n, ring);
                if (d == 0)
                    continue;
                if (d < n)
                {
                    // Reading back what was just stored, at another alignment, would stall on the
                    // stores: the chunk's own part moves within x, and only the older d come from the ring.
                    std::copy_backward (x, x + (n - d), x + n);
                    const auto firstRead = std::min (d, size - read);
                    std::copy (ring + read, ring + read + firstRead, x);
                    std::copy (ring, ring + (d - firstRead), x + firstRead);
                    continue;
                }
                const auto firstRead = std::min (n, size - read);
                std::copy (ring + read, ring + read + firstRead, x);
                std::copy (ring, ring + (n - firstRead), x + firstRead);
            }
        }
        write = (write + n) % size;
    }

    juce::AudioBuffer<float> buffer;
    int write = 0;
    int silentFor = 0;   // how many of the newest samples written were zeros in every channel
};
} // namespace brannoc::rack
