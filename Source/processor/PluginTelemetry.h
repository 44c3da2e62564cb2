#pragma once

#include "Params.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace jv
{
/** 73 words published once per control frame behind a sequence counter. Integer words hold their int's
    bits. The word constants say where each reading lives. */
struct Telemetry
{
    static constexpr int firstSetting = 0;                   // the frame's engine settings, 0..53
    static constexpr int firstDelivery = numEngineSettings;  // activity, target y, target x, onset, held, whisper
    static constexpr int numDelivery = 6;
    static constexpr int loudnessA = firstDelivery + numDelivery;   // LUFS of each comparison side
    static constexpr int loudnessB = loudnessA + 1;
    static constexpr int abTrimDb = loudnessB + 1;
    static constexpr int note = abTrimDb + 1;                // the sung note, -1 for none
    static constexpr int throwCount = note + 1;
    static constexpr int firstVoiceNote = throwCount + 1;    // the notes of the eight layer voices, -1 for none
    static constexpr int numVoiceNotes = 8;
    static constexpr int numWords = firstVoiceNote + numVoiceNotes;
    static_assert (numWords == 73);

    using Words = std::array<std::uint32_t, numWords>;

    std::atomic<int> sequence { 0 };
    std::array<std::atomic<std::uint32_t>, numWords> words;

    Telemetry() noexcept;
    /** The one writer, the audio thread. */
    void publish (const Words& w) noexcept;
    /** The same with fill (words) storing every word in place, relaxed, between the sequence's two steps. */
    template <typename Fill>
    void publishWith (Fill&& fill) noexcept
    {
        // The one writer moves the sequence with plain stores: no locked read-modify-write, which would
        // wait for every word stored before it.
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        fill (words);
        sequence.store (s + 2, std::memory_order_release);
    }
    /** Any thread; retries while a frame is being written, never blocks the writer. */
    Words read() const noexcept;

    /** What is published before the first frame: silent meters and no notes. */
    static Words initial() noexcept;

    static std::uint32_t fromFloat (float f) noexcept
    {
        std::uint32_t w;
        std::memcpy (&w, &f, sizeof w);
        return w;
    }
    static float toFloat (std::uint32_t w) noexcept
    {
        float f;
        std::memcpy (&f, &w, sizeof f);
        return f;
    }
    static std::uint32_t fromInt (int i) noexcept { return (std::uint32_t) i; }
    static int toInt (std::uint32_t w) noexcept { return (int) w; }
};
} // namespace jv
