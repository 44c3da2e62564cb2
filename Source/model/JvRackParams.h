#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <memory>
#include <vector>

namespace juce
{
class RangedAudioParameter;
}

namespace jv::rack
{
/** Names of the unit types a slot holds, by the rack's numbering: 0 the empty slot, 1..6 the stages, 7..16 the
    shared modules. */
inline constexpr std::array<const char*, 17> unitTypeNames {
    "Empty", "Motion", "Presence", "Impact", "Texture", "Layers", "Space", "Clean", "Gate",
    "De-Ess", "EQ", "Comp", "Heat", "Double", "Face", "Velloquin", "Halvet FX"
};

/** Unit types that slots 1..6 hold by default: Presence, Impact, Texture, Motion, Layers, Space. */
inline constexpr std::array<int, 6> defaultChain { 2, 3, 4, 1, 5, 6 };

// Rack ids count slots, controls and macros from 1 and are not clamped: a number out of range
// builds an id that names no parameter, which the caller's lookup then does not find.

/** "slot" + (slot + 1) + "." + suffix. */
inline juce::String slotId (int slot, const juce::String& suffix)
{
    return "slot" + juce::String (slot + 1) + "." + suffix;
}

/** slotId (slot, "control" + (control + 1)). */
inline juce::String controlId (int slot, int control)
{
    return slotId (slot, "control" + juce::String (control + 1));
}

/** "macro" + (macro + 1) + "." + suffix. */
inline juce::String macroId (int macro, const juce::String& suffix)
{
    return "macro" + juce::String (macro + 1) + "." + suffix;
}

/** What a macro target value drives: "None" for 0, else "Slot s Control c" (controls 1..8 of each slot). */
juce::String macroTargetText (int target);

/** Appends the 328 rack parameters in host order: per slot type, bypass and 32 controls, then per macro
    value, target1, low1, high1, target2, low2, high2. */
void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out);
} // namespace jv::rack
