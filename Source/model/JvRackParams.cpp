#include "JvRackParams.h"

#include "parameters/Bool.h"

namespace jv::rack
{
namespace
{
constexpr int numSlots = 8;
constexpr int controlsPerSlot = 32;
constexpr int numMacros = 8;
constexpr int numUnitTypes = 17;      // 0 Empty, 1..6 the stages, 7..16 the shared modules
constexpr int numMacroTargets = 64;   // controls 1..8 of each slot

juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

const juce::NormalisableRange<float> unitRange { 0.0f, 1.0f, 0.0f, 1.0f };

void addUnitFloat (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out,
                   const juce::String& id, const juce::String& name, float defaultValue)
{
    out.push_back (std::make_unique<juce::AudioParameterFloat> (pid (id), name, unitRange, defaultValue));
}
} // namespace

void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out)
{
    for (int s = 0; s < numSlots; ++s)
    {
        const auto slotName = "Slot " + juce::String (s + 1);
        const int defaultType = s < (int) defaultChain.size() ? defaultChain[(size_t) s] : 0;
        out.push_back (std::make_unique<juce::AudioParameterInt> (pid (slotId (s, "type")), slotName + " Module",
                                                                  0, numUnitTypes - 1, defaultType));
        out.push_back (std::make_unique<brannoc::parameters::Bool> (pid (slotId (s, "bypass")),
                                                                    (slotName + " Bypass").toRawUTF8(), false));
        for (int c = 0; c < controlsPerSlot; ++c)
            addUnitFloat (out, controlId (s, c), slotName + " Control " + juce::String (c + 1), 0.0f);
    }

    for (int m = 0; m < numMacros; ++m)
    {
        const auto macroName = "Macro " + juce::String (m + 1);
        addUnitFloat (out, macroId (m, "value"), macroName, 0.0f);
        for (int j = 1; j <= 2; ++j)
        {
            const auto n = juce::String (j);
            out.push_back (std::make_unique<juce::AudioParameterInt> (pid (macroId (m, "target" + n)),
                                                                      macroName + " Target " + n, 0, numMacroTargets, 0));
            addUnitFloat (out, macroId (m, "low" + n), macroName + " Low " + n, 0.0f);
            addUnitFloat (out, macroId (m, "high" + n), macroName + " High " + n, 1.0f);
        }
    }
}
} // namespace jv::rack
