#pragma once

#include "Params.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace jv
{
/** A record of n words behind a sequence counter, odd while the one writer stores them. A reader never
    blocks the writer; it retries while a record is being written. The words travel two to an atomic:
    word i is the low half of pair i / 2 when i is even, the high half when odd. */
template <int n>
struct SequencedWords
{
    using Words = std::array<std::uint32_t, n>;
    static constexpr int numPairs = (n + 1) / 2;
    using Pairs = std::array<std::atomic<std::uint64_t>, numPairs>;

    std::atomic<int> sequence { 0 };
    Pairs pairs;

    SequencedWords() noexcept
    {
        for (auto& p : pairs)
            p.store (0, std::memory_order_relaxed);
    }

    /** The one writer: fill (pairs) stores every pair in place, relaxed, between the sequence's two steps. */
    template <typename Fill>
    void publishWith (Fill&& fill) noexcept
    {
        // The one writer moves the sequence with plain stores: no locked read-modify-write, which would
        // wait for every word stored before it.
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        fill (pairs);
        sequence.store (s + 2, std::memory_order_release);
    }

    void publish (const Words& w) noexcept
    {
        publishWith ([&w] (Pairs& out)
        {
            for (int i = 0; i < numPairs; ++i)
                out[(size_t) i].store (pairOf (w[(size_t) (2 * i)], 2 * i + 1 < n ? w[(size_t) (2 * i + 1)] : 0u),
                                       std::memory_order_relaxed);
        });
    }

    Words read() const noexcept
    {
        Words copy {};
        for (;;)
        {
            const auto s = sequence.load (std::memory_order_acquire);
            if ((s & 1) != 0)
                continue;
            for (int i = 0; i < numPairs; ++i)
            {
                const auto p = pairs[(size_t) i].load (std::memory_order_relaxed);
                copy[(size_t) (2 * i)] = (std::uint32_t) p;
                if (2 * i + 1 < n)
                    copy[(size_t) (2 * i + 1)] = (std::uint32_t) (p >> 32);
            }
            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == s)
                return copy;
        }
    }

    /** The pair of an even word and the odd one after it. */
    static std::uint64_t pairOf (std::uint32_t even, std::uint32_t odd) noexcept
    {
        return (std::uint64_t) even | ((std::uint64_t) odd << 32);
    }
    /** The pair of two 32-bit values lying side by side, the first the even word: one load. */
    template <typename T>
    static std::uint64_t pairAt (const T* first) noexcept
    {
        static_assert (sizeof (T) == 4);
       #if defined (__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::uint64_t p;
        std::memcpy (&p, first, sizeof p);
        return p;
       #else
        std::uint32_t w[2];
        std::memcpy (w, first, sizeof w);
        return pairOf (w[0], w[1]);
       #endif
    }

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

/** 73 words published once per control frame. Integer words hold their int's bits. The word constants
    say where each reading lives. */
struct Telemetry : SequencedWords<73>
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

    /** What is published before the first frame: silent meters and no notes. */
    static Words initial() noexcept;
};
} // namespace jv
