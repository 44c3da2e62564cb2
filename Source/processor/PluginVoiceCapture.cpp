/*
 * Records mono input on the audio thread when the request generation moves, and gives the full
 * buffer to a collector once. start raises request, write sees the new number and begins again at
 * sample 0, and completed takes that number when the buffer is full.
 */
#include "PluginVoiceCapture.h"

#include <algorithm>

namespace jv
{
void VoiceCapture::prepare (double sampleRate)
{
    buffer.assign ((size_t) (10.0 * sampleRate), 0.0f);
    wanted.store ((int) buffer.size());
    const auto r = request.load();
    seen = done = taken = r;
    count = 0;
    captured.store (0);
    active.store (r);
    completed.store (r);
}

void VoiceCapture::write (const float* mono, int n) noexcept
{
    const auto r = request.load (std::memory_order_acquire);
    if (r != seen)
    {
        seen = r;
        count = 0;
        captured.store (0, std::memory_order_release);
        active.store (r, std::memory_order_release);
    }
    if (r == done || buffer.empty())
        return;
    // The last chunk is cut to fit: with 100 samples of room and n at 512, 100 are copied.
    const auto take = std::min (n, (int) buffer.size() - count);
    std::copy (mono, mono + take, buffer.begin() + count);
    count += take;
    captured.store (count, std::memory_order_release);
    if (count >= (int) buffer.size())
    {
        done = r;
        completed.store (r, std::memory_order_release);
    }
}

bool VoiceCapture::start() noexcept
{
    if (wanted.load() <= 0)
        return false;
    request.fetch_add (1);
    return true;
}

bool VoiceCapture::collect (std::vector<float>& out)
{
    const auto c = completed.load (std::memory_order_acquire);
    // A newer request also refuses the copy, since write refills this same buffer for it.
    if (c == taken || c != request.load() || buffer.empty())
        return false;
    out = buffer;
    taken = c;
    return true;
}
} // namespace jv
