// Whatever a host hands over must load as a valid session or be refused without changing anything.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
struct World
{
    juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor processor;
};

juce::MemoryBlock stateOf (JovrinProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    auto& processor = world.processor;

    const auto before = stateOf (processor);
    processor.setStateInformation (data, (int) size);
    const auto report = processor.loadReport();

    if (report.status == jv::StateLoadReport::refused && stateOf (processor) != before)
        std::abort();   // a refused load must leave the session as it was

    // Whatever was installed must save and load back cleanly.
    const auto after = stateOf (processor);
    processor.setStateInformation (after.getData(), (int) after.getSize());
    if (processor.loadReport().status != jv::StateLoadReport::clean)
        std::abort();
    return 0;
}
