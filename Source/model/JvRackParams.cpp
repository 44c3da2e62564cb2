/*
 * Creates the rack's host parameters, all slots first and then all macros, in the order the loops
 * append them. Each slot adds 2 + 32 = 34 and each macro 1 + 2 * 3 = 7, so the total is 8 * 34 + 8
 * * 7 = 328. Ids come from the header's builders, and the integer parameters carry a text function
 * that turns their number into a name.
 */
#include "JvRackParams.h"

#include "ParamsShortName.h"
#include "parameters/Bool.h"

namespace jv::rack
{
namespace
{
constexpr int numSlots = 8;
constexpr int controlsPerSlot = 32;
constexpr int numMacros = 8;
// Taken from the name table, so adding a name there also widens the range of every slot's type
// parameter.
constexpr int numUnitTypes = (int) unitTypeNames.size();
// Has to stay equal to numSlots * macroControls, here 8 * 8, or macroTargetText() would name slots
// that do not exist or miss some.
constexpr int numMacroTargets = 64;   // controls 1..8 of each slot
constexpr int macroControls = 8;

juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

// Interval 0 means no snapping and skew 1 a linear mapping.
const juce::NormalisableRange<float> unitRange { 0.0f, 1.0f, 0.0f, 1.0f };

using Parameters = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

void addUnitFloat (Parameters& out, const juce::String& id, const juce::String& name, const juce::String& shortName,
                   float defaultValue)
{
    out.push_back (std::make_unique<ShortNamed<juce::AudioParameterFloat>> (shortName, pid (id), name, unitRange, defaultValue));
}

void addInt (Parameters& out, const juce::String& id, const juce::String& name, const juce::String& shortName,
             int maximum, int defaultValue, juce::String (*text) (int))
{
    // The second argument, the host's maximum text length, is ignored, so texts come back at full
    // length.
    const auto attributes = juce::AudioParameterIntAttributes().withStringFromValueFunction ([text] (int v, int) { return text (v); });
    out.push_back (std::make_unique<ShortNamed<juce::AudioParameterInt>> (shortName, pid (id), name, 0, maximum, defaultValue,
                                                                          attributes));
}

// The clamp keeps the table read in bounds: a number outside 0..16 reads as the nearest end.
juce::String unitTypeText (int type) { return unitTypeNames[(size_t) juce::jlimit (0, numUnitTypes - 1, type)]; }
} // namespace

juce::String macroTargetText (int target)
{
    if (target <= 0 || target > numMacroTargets)
        return "None";
    // Targets count from 1 and run through a slot's eight controls before the next slot. Target 12
    // gives 11 / 8 + 1 = 2 and 11 % 8 + 1 = 4, "Slot 2 Control 4"; 64 is "Slot 8 Control 8".
    return "Slot " + juce::String ((target - 1) / macroControls + 1) + " Control " + juce::String ((target - 1) % macroControls + 1);
}

void addParameters (Parameters& out)
{
    for (int s = 0; s < numSlots; ++s)
    {
        const auto slotName = "Slot " + juce::String (s + 1);
        const auto slotShort = "S" + juce::String (s + 1);
        // The default chain has six entries, so slots 7 and 8 start empty.
        const int defaultType = s < (int) defaultChain.size() ? defaultChain[(size_t) s] : 0;
        addInt (out, slotId (s, "type"), slotName + " Module", slotShort + " Mod", numUnitTypes - 1, defaultType, unitTypeText);
        out.push_back (std::make_unique<ShortNamed<brannoc::parameters::Bool>> (slotShort + " Byp", pid (slotId (s, "bypass")),
                                                                                slotName + " Bypass", false));
        // Every slot gets all 32 controls whatever its module, so the host's parameter list stays
        // the same when a type changes.
        for (int c = 0; c < controlsPerSlot; ++c)
        {
            const auto n = juce::String (c + 1);
            addUnitFloat (out, controlId (s, c), slotName + " Control " + n, slotShort + " C" + n, 0.0f);
        }
    }

    for (int m = 0; m < numMacros; ++m)
    {
        const auto macroName = "Macro " + juce::String (m + 1);
        const auto macroShort = "M" + juce::String (m + 1);
        addUnitFloat (out, macroId (m, "value"), macroName, macroName, 0.0f);
        // Counts from 1 because the number goes straight into the ids and names, such as
        // "target1".
        for (int j = 1; j <= 2; ++j)
        {
            const auto n = juce::String (j);
            addInt (out, macroId (m, "target" + n), macroName + " Target " + n, macroShort + " Tgt" + n, numMacroTargets, 0,
                    macroTargetText);
            addUnitFloat (out, macroId (m, "low" + n), macroName + " Low " + n, macroShort + " Lo" + n, 0.0f);
            addUnitFloat (out, macroId (m, "high" + n), macroName + " High " + n, macroShort + " Hi" + n, 1.0f);
        }
    }
}
} // namespace jv::rack
