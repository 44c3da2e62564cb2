#pragma once

#include "ScopeCapture.h"

#include <array>
#include <cstdint>
#include <vector>

namespace jv::scope
{
/** Four seconds of the pitch of both traces, one point every 10 ms, read from the tap on the message
    thread. The owner's screen reads points, head, count, hop and reader.referenceHz; only update and
    reset change them. */
struct PitchTrail
{
    struct Point
    {
        float dry = -1.0f;   // fractional MIDI note of the dry trace, or -1 for no pitch
        float out = -1.0f;
        std::uint64_t position = 0;   // tap count at the end of the point's window
    };

    static constexpr int capacity = 400;

    PitchReader reader;                    // the trail's own, apart from its owner's waveform capture
    std::array<Point, capacity> points {};
    std::vector<float> dryWindow, outWindow;
    double sampleRate = 0.0;
    std::int64_t hop = 480;                // samples between points
    std::uint64_t nextPosition = 0;        // 0: restart at the next update
    int window = 0;                        // samples per point, the detector's analysis length
    int head = 0;                          // where the next point goes
    int count = 0;                         // valid points, the newest ending just before head

    /** Points stored but not yet measured: a restart, or a gap of many points, is measured over the
        following updates, oldest first, so that no update holds the message thread for long. Until
        then such a point shows no pitch. */
    std::array<bool, capacity> unmeasured {};
    int unmeasuredCount = 0;

    /** Brings the trail up to the tap's count. Does nothing at a rate whose 10 ms hop rounds to no
        sample (below 50 Hz). */
    void update (const Tap& tap, double sampleRate);

    /** Fractional MIDI note of `window` samples, or -1 when they are quieter than -50 dBFS or unvoiced. */
    float measure (const float* samples) noexcept;

    /** Empties the trail; the next update restarts it from the rings. */
    void reset() noexcept;

private:
    void setUp (double rate, std::int64_t newHop);
    void restart (std::uint64_t w) noexcept;
    bool measurePoint (const Tap& tap, Point& p) noexcept;   // false when the rings no longer hold its samples
    void measureBacklog (const Tap& tap, double startedMs) noexcept;
};
} // namespace jv::scope
