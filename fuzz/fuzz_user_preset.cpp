// Any file in the presets folder must end as a preset with legal values or as a refusal.
#include "PluginProcessor.h"
#include "PluginUserData.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>

namespace
{
struct World
{
    juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor processor;
    juce::File file = juce::File::createTempFile (".jvpreset");
    ~World() { file.deleteFile(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    world.file.replaceWithData (data, size);

    jv::Preset preset;
    juce::NamedValueSet values;
    const auto result = jv::userdata::readPreset (world.file, world.processor.getParameterTree(), preset, values);
    if (result.failed())
    {
        if (values.size() != 0)
            std::abort();   // a refusal fills nothing
        return 0;
    }

    for (const auto& v : values)
    {
        auto* p = world.processor.getParameterTree().getParameter (v.name.toString());
        const auto x = (float) v.value;
        if (p == nullptr || ! std::isfinite (x) || x < p->getNormalisableRange().start || x > p->getNormalisableRange().end)
            std::abort();
    }
    return 0;
}
