/*
 * Builds parameter ids and answers lookups from the constant tables here and in the header. Most
 * index arguments are clamped, so a bad one gives the nearest end's entry; modeChoices() and
 * findSetting() have their own fallbacks.
 */
#include "Params.h"

namespace jv
{
namespace
{
constexpr int clampIndex (int i, int last) noexcept { return i < 0 ? 0 : (i > last ? last : i); }

// Choice texts per knob, each list ended by nullptr.
constexpr const char* modeTable[numKnobs][6] {
    { "Smooth", "Punch", "Aggressive", nullptr },
    { "Chorus", "Flanger", "Phaser", "Tremolo", "Filter", nullptr },
    { "Clean", "Analog", "Grit", "Digital", nullptr },
    { "Natural", "Forward", "Radio", "Dark", nullptr },
    { "Off", "Double", "Wide", "Harmony", "Choir", nullptr },
    { "Room", "Hall", "Echo", "Atmosphere", nullptr },
};
} // namespace

juce::String detailId (int knob, int detail)
{
    // Knob 1, detail 2 gives "lock_d3".
    return juce::String (knobIds[(size_t) clampIndex (knob, numKnobs - 1)]) + "_d" + juce::String (detail + 1);
}

juce::String smartLockId (int index)
{
    return juce::String ("smartlock_") + smartLockKeys[(size_t) clampIndex (index, numSmartLocks - 1)];
}

juce::String busId (int bus, int property)
{
    return juce::String ("bus_") + busIds[(size_t) clampIndex (bus, numBuses - 1)] + "_"
         + busPropIds[(size_t) clampIndex (property, numBusProps - 1)];
}

bool isMotionParamId (const juce::String& id)
{
    // The length test allows exactly one character after "lock_d", so "lock_d4" passes and
    // "lock_d10" does not.
    return id == "lock" || id == "lock_mode" || (id.startsWith ("lock_d") && id.length() == 7);
}

juce::StringArray modeChoices (int knob)
{
    // A negative knob also lands on the last row, unlike the clamped lookups, where it would take
    // the first.
    const auto* list = modeTable[knob >= 0 && knob < numKnobs - 1 ? knob : numKnobs - 1];
    juce::StringArray out;
    for (int i = 0; list[i] != nullptr; ++i)
        out.add (list[i]);
    return out;
}

std::array<bool, 12> scaleMask (int scale) noexcept
{
    // Steps above the root, -1 ends a list.
    static constexpr int steps[numScales][13] {
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1 },
        { 0, 2, 4, 5, 7, 9, 11, -1 },
        { 0, 2, 3, 5, 7, 8, 10, -1 },
        { 0, 2, 3, 5, 7, 8, 11, -1 },
        { 0, 2, 4, 7, 9, -1 },
        { 0, 3, 5, 7, 10, -1 },
        { 0, 2, 3, 5, 7, 9, 10, -1 },
    };

    std::array<bool, 12> mask {};
    for (auto step : steps[clampIndex (scale, numScales - 1)])
    {
        // Must stop before the write: -1 cast to size_t would index far outside the mask. Scale 4
        // sets 0, 2, 4, 7 and 9, then ends here.
        if (step < 0)
            break;
        mask[(size_t) step] = true;
    }
    return mask;
}

int findSetting (const juce::String& id) noexcept
{
    // The result is the row number, which is also the EP value: "CompRatio" gives 1, "compratio"
    // gives -1.
    for (int i = 0; i < numEngineSettings; ++i)
        if (id == epTable[(size_t) i].id)
            return i;
    return -1;
}
} // namespace jv
