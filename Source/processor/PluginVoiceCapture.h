#pragma once

#include <atomic>
#include <vector>

namespace jv
{
/** Ten seconds of the singer's mono input, recorded when a request generation arrives. */
struct VoiceCapture
{
    std::vector<float> buffer;
    std::atomic<int> request { 0 }, active { 0 }, completed { 0 }, captured { 0 }, wanted { 0 };
    int seen = 0, done = 0, count = 0;   // audio thread
    int taken = 0;                       // collector

    /** Sizes the buffer for ten seconds and forgets any capture under way; requests made before stay
        answered. Allocates; the audio thread is stopped. */
    void prepare (double sampleRate);
    /** Audio thread, per chunk of the mono input after the input gain. */
    void write (const float* mono, int n) noexcept;
    /** Any thread: asks for a new capture; false when nothing is prepared to hold it. */
    bool start() noexcept;
    /** Caller holds the processor's rack mutex: copies a completed capture not collected yet. */
    bool collect (std::vector<float>& out);
};
} // namespace jv
