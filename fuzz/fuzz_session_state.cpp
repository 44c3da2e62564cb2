// Whatever a host hands over must load as a valid session or be refused without changing anything.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
juce::MemoryBlock stateOf (JovrinProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

struct World
{
    juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor processor;
    juce::MemoryBlock saved = stateOf (processor);   // the session as it stands between inputs
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    auto& processor = world.processor;

    processor.setStateInformation (data, (int) size);
    if (processor.loadReport().status == jv::StateLoadReport::refused)
    {
        if (stateOf (processor) != world.saved)
            std::abort();   // a refused load must leave the session as it was
        return 0;
    }

    // Whatever was installed must save, load back cleanly and save again to the same bytes.
    const auto after = stateOf (processor);
    processor.setStateInformation (after.getData(), (int) after.getSize());
    if (processor.loadReport().status != jv::StateLoadReport::clean)
        std::abort();
    world.saved = stateOf (processor);
    if (world.saved != after)
        std::abort();
    return 0;
}
