#pragma once

namespace jv
{
/** One dB down for every dB below -55, at most 30: keeps the noise between phrases out of the chain.
    Follows the mono input with a fast peak envelope and moves its gain with separate open and close times. */
class InputExpander
{
public:
    /** Sets the envelope and gain times for the rate; keeps the state. */
    void prepare (float sampleRate) noexcept;
    /** Fully open with a silent envelope. */
    void reset() noexcept;
    /** Audio thread: applies the gain to n samples in place. */
    void process (float* mono, int n) noexcept;

private:
    void processRun (float* mono, int n) noexcept;

    float attack = 0.0f, release = 0.0f, open = 0.0f, close = 0.0f;
    float envelope = 0.0f, gain = 1.0f;
};
} // namespace jv
