#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace brannoc::host
{
/** Parameter values a processor set itself on a thread other than the message thread, held until they
    can be told to the host from the message thread.

    JUCE's VST3 wrapper passes a parameter change on to the host (performEdit) only when it is made on the
    message thread. From any other thread the change goes out only as an output change of the next audio
    block, which a host need not read into its own parameters, and which never goes out while no audio
    runs. On Linux the wrapper's message thread is its own until an editor opens, so every program a host
    sets from its own thread lands there.

    Telling later has its own trap: the host sends back into the next block what it last held or was told,
    so a value it never heard can be rolled back by an older one before it is told. A kept value is
    therefore told again over the value the host held before; any other later value stands.

    Not thread-safe: the caller serialises every call (the processor's state lock). */
class UntoldParameterValues
{
public:
    using Parameters = juce::Array<juce::AudioProcessorParameter*>;

    /** Sizes the store for the processor's parameters, before any other call; until then nothing is kept. */
    void prepare (int numParameters);

    /** Keeps the value parameter `index` was set to; `before` is what it held until then. */
    void keep (int index, float before, float now);

    bool isEmpty() const noexcept { return untold == 0; }
    void clear();

    /** Message thread: sets each kept value that still stands (or was rolled back to what the host held)
        again, as one gesture the host hears, and forgets them all. */
    void tell (const Parameters& parameters);

private:
    struct Entry
    {
        float before = 0.0f, value = 0.0f;
        bool kept = false;
    };
    std::vector<Entry> entries;
    int untold = 0;
};
} // namespace brannoc::host
