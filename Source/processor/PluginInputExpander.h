#pragma once

#include <cmath>
#include <limits>

namespace jv
{
/** One dB down for every dB below -55, at most 30: keeps the noise between phrases out of the chain.
    Follows the mono input with a fast peak envelope and moves its gain with separate open and close times. */
class InputExpander
{
public:
    InputExpander() noexcept;
    /** Sets the envelope and gain times for the rate; keeps the state. */
    void prepare (float sampleRate) noexcept;
    /** Fully open with a silent envelope. */
    void reset() noexcept;
    /** Audio thread: applies the gain to n samples in place. */
    void process (float* mono, int n) noexcept;

    static constexpr int maxRun = 64;

    /** process for at most maxRun samples, in two halves: the envelope follows each input sample in
        turn (beside a caller's own work on them, if it likes), then finishRun applies the gain. */
    class Run
    {
    public:
        void follow (float x) noexcept
        {
            e = next (e, x, attack, release);
            envelopes[count++] = e;
            closing |= e < threshold ? 1 : 0;
        }

    private:
        friend class InputExpander;
        Run (float envelope, float attackCoefficient, float releaseCoefficient, float closingBelow) noexcept
            : e (envelope), attack (attackCoefficient), release (releaseCoefficient), threshold (closingBelow) {}

        float e, attack, release, threshold;
        int count = 0, closing = 0;
        float envelopes[maxRun];
    };

    Run startRun() const noexcept { return { envelope, attack, release, threshold }; }
    /** The gain for the samples the run followed, applied to them in place. */
    void finishRun (const Run& run, float* mono) noexcept;

    /** The envelope's step for one input sample. */
    static float next (float e, float x, float attack, float release) noexcept
    {
        const auto a = std::abs (x);
        return a + (e - a) * (a <= e ? release : attack);
    }

    /** True when no run of up to maxRun samples, whatever they are, can take the envelope below the
        threshold: each step keeps at least the release's share of it. Such a run's gain only heads
        for 1, so openRun needs no envelope, and the envelope may follow the run later (follower). */
    bool staysOpen() const noexcept { return envelope >= openAbove; }
    /** finishRun for a run that stays open, without its envelope, from in to out (which may be in). */
    void openRun (const float* in, float* out, int n) noexcept;
    void openRun (float* mono, int n) noexcept { openRun (mono, mono, n); }
    /** True when openRun's gain rests where it is (a step leaves it there): the run is then a plain
        multiply by gainNow(), and openRun may be left out. */
    bool openGainRests() const noexcept { return 1.0f + (gain - 1.0f) * (gain > 1.0f ? close : open) == gain; }
    float gainNow() const noexcept { return gain; }

    /** The envelope and its times, for a caller that follows it in a pass of its own with next. */
    struct Follower
    {
        float& envelope;
        float attack, release;
    };
    Follower follower() noexcept { return { envelope, attack, release }; }

private:
    float attack = 0.0f, release = 0.0f, open = 0.0f, close = 0.0f;
    float threshold = 0.0f;
    float openAbove = std::numeric_limits<float>::infinity();
    float envelope = 0.0f, gain = 1.0f;
};
} // namespace jv
