/*
 * Fills the list of factory sounds in code. Each one starts as the generic preset that make
 * returns and then receives only its differences: base values, knob-map rows through setTarget,
 * and delivery corners. Two closing passes over the list share out corners and clear the Motion
 * offsets, so they have to follow the last added preset. The finished list is built once and kept,
 * and the names are read from that same copy.
 */
#include "Presets.h"

namespace jv
{
namespace
{
// Knob offsets in knob order: Impact, Motion, Texture, Presence, Layers, Space.
MapCorner corner (std::array<float, numKnobs> knob, float reverbDuck = 0.0f, float delaySend = 0.0f)
{
    // The delay duck has no parameter and stays 0. A single number after the braces is the reverb
    // duck, so a corner wanting only delay send must pass 0.0f first.
    MapCorner c;
    c.knob = knob;
    c.reverbDuck = reverbDuck;
    c.delaySend = delaySend;
    return c;
}

// Most presets share one delivery response.
std::array<MapCorner, numCorners> sharedCorners()
{
    // The position in the list picks the delivery, so the rows can't be reordered. The third, rap
    // and projected, raises Impact by 0.1 and Texture by 0.05, lowers Space by 0.1 and adds 0.05
    // delay send.
    return { corner ({ -0.05f, 0, 0, 0.1f, 0, -0.05f }),
             corner ({ 0, 0, 0, 0, 0.1f, 0.15f }),
             corner ({ 0.1f, 0, 0.05f, 0, 0, -0.1f }, 0.0f, 0.05f),
             corner ({ 0, 0, 0, 0, 0.1f, 0.1f }, 0.1f) };
}

// Unscoped so the names index maps and corner offsets directly; their order must match the six
// numbers in every knob and mode list.
enum Knob : int { impact, motion, texture, presence, layers, space };
// Mode masks, not mode numbers: 2 is bit 1, so mode 1, and 8 is bit 3, so mode 3. -1 has every bit
// set.
constexpr int all = -1, layersDouble = 2, spaceAtmosphere = 8;
} // namespace

// Returns a fresh list the caller owns. The order here fixes each preset's index, so inserting or
// moving one renumbers those after it.
std::vector<Preset> buildPresets()
{
    std::vector<Preset> lib;
    lib.reserve (18);

    // The returned pointer refers into the vector. The reserve above covers all 18 presets; beyond
    // that, a further add could reallocate and leave earlier pointers dangling.
    auto add = [&lib] (Preset p) { lib.push_back (std::move (p)); return &lib.back(); };

    {
        auto* p = add (make ("Aggressive Underground", "Rap", { 0.7f, 0.0f, 0.55f, 0.65f, 0.2f, 0.25f }, { 2, 0, 2, 1, 1, 0 }, 0.5f));
        setTarget (p->maps[impact], EP::CompThreshDb, -10.0f, -34.0f, 1.0f, all);
        // The exponent 1.2 holds the lower travel back: at the stored Texture position 0.55 the
        // power is about 0.488, giving 3 + 25 * 0.488, about 15.2, where a straight row would give
        // 16.75.
        setTarget (p->maps[texture], EP::Drive, 3.0f, 28.0f, 1.2f, all);
        p->corners = { corner ({ -0.1f, 0, -0.15f, 0.1f, 0, -0.1f }),
                       corner ({ 0, 0, 0, 0, 0.15f, 0.25f }),
                       corner ({ 0.15f, 0, 0.15f, 0, 0, -0.1f }, 0.0f, 0.1f),
                       corner ({ 0, 0, 0, 0, 0.2f, 0.1f }) };
    }
    {
        auto* p = add (make ("Melodic Trap", "Melodic", { 0.5f, 0.15f, 0.3f, 0.6f, 0.55f, 0.5f }, { 1, 0, 1, 1, 1, 1 }, 0.5f));
        p->corners = { corner ({ -0.1f, 0, 0, 0, 0, -0.1f }),
                       corner ({ 0, 0, 0, 0, 0.25f, 0.3f }),
                       corner ({ 0.15f, 0, 0, 0, 0, -0.15f }, 0.0f, 0.15f),
                       corner ({ 0, 0, 0, 0, 0.2f, 0.15f }, 0.2f) };
    }
    {
        auto* p = add (make ("Clean Rap", "Rap", { 0.55f, 0.0f, 0.15f, 0.6f, 0.15f, 0.15f }, { 1, 0, 0, 0, 1, 0 }, 0.4f));
        p->corners = { corner ({ -0.05f, 0, 0, 0.1f, 0, -0.05f }),
                       corner ({ 0, 0, 0, 0, 0.05f, 0.1f }),
                       corner ({ 0.1f, 0, 0.05f, 0, 0, -0.05f }, 0.0f, 0.05f),
                       corner ({ 0, 0, 0, 0, 0.1f, 0.05f }) };
    }
    {
        auto* p = add (make ("Atmospheric", "Atmosphere", { 0.4f, 0.3f, 0.3f, 0.45f, 0.5f, 0.75f }, { 0, 0, 1, 3, 1, 3 }, 0.6f));
        setTarget (p->maps[space], EP::ReverbSize, 0.5f, 0.92f, 1.0f, all);
        p->corners = { corner ({ 0, 0, 0, 0, 0, 0.1f }),
                       corner ({ 0, 0, 0, -0.1f, 0.2f, 0.2f }),
                       corner ({ 0.1f, 0, 0.1f, 0.1f, 0, -0.15f }, 0.2f, 0.1f),
                       corner ({ 0, 0, 0, 0, 0.15f, 0 }, 0.25f) };
    }
    {
        auto* p = add (make ("Vintage Double", "Vintage", { 0.5f, 0.2f, 0.4f, 0.5f, 0.7f, 0.35f }, { 1, 1, 1, 0, 1, 2 }, 0.4f));
        // These four rows act only in Layers mode 1, the mode this preset starts in. At its Layers
        // position 0.7 they give width 0.48, detune 7.9 and delay 37.5.
        setTarget (p->maps[layers], EP::DoubleWidth, 0.2f, 0.6f, 1.0f, layersDouble);
        setTarget (p->maps[layers], EP::DoubleDetune, 3.0f, 10.0f, 1.0f, layersDouble);
        setTarget (p->maps[layers], EP::DoubleDelayMs, 20.0f, 45.0f, 1.0f, layersDouble);
        // Equal ends hold the count at 1 over the whole knob travel.
        setTarget (p->maps[layers], EP::DoubleCount, 1.0f, 1.0f, 1.0f, layersDouble);
        p->corners = { corner ({ 0, 0, -0.1f, 0, -0.1f, 0 }),
                       corner ({ 0, 0, 0, 0, 0.1f, 0.15f }),
                       corner ({ 0.1f, 0, 0.1f, 0, 0, 0 }, 0.0f, 0.1f),
                       corner ({ 0, 0, 0, 0, 0.1f, 0.1f }) };
    }
    {
        auto* p = add (make ("Intimate", "Clean", { 0.3f, 0.0f, 0.15f, 0.5f, 0.1f, 0.2f }, { 0, 0, 0, 0, 0, 0 }, 0.35f));
        p->corners = { corner ({ -0.05f, 0, 0, 0.1f, 0, -0.1f }),
                       corner ({ 0, 0, 0, 0.05f, 0, 0.05f }),
                       corner ({ 0.1f, 0, 0, 0, 0, 0 }),
                       corner ({ 0.05f, 0, 0, 0, 0, 0.1f }) };
    }
    {
        auto* p = add (make ("Drill", "Rap", { 0.72f, 0.0f, 0.35f, 0.7f, 0.3f, 0.3f }, { 2, 0, 1, 1, 2, 2 }, 0.45f));
        p->base[EP::ReverbDuck] = 0.8f;
        setTarget (p->maps[impact], EP::TransientAmt, 0.1f, 0.6f, 1.0f, all);
    }
    {
        auto* p = add (make ("Radio Hip-Hop", "Rap", { 0.62f, 0.0f, 0.2f, 0.72f, 0.35f, 0.25f }, { 1, 0, 1, 1, 1, 0 }, 0.4f));
        p->base[EP::Deess] = 0.45f;
        setTarget (p->maps[presence], EP::AirDb, 0.0f, 7.0f, 1.0f, all);
    }
    {
        auto* p = add (make ("Raw Street", "Rap", { 0.6f, 0.0f, 0.45f, 0.55f, 0.0f, 0.1f }, { 2, 0, 2, 0, 0, 0 }, 0.3f));
        p->base[EP::HpfHz] = 90.0f;
    }
    {
        auto* p = add (make ("Drowned Ad-Libs", "Atmosphere", { 0.35f, 0.35f, 0.4f, 0.3f, 0.55f, 0.85f }, { 0, 2, 1, 3, 2, 3 }, 0.6f));
        p->base[EP::Distance] = 0.45f;
        setTarget (p->maps[space], EP::Distance, 0.3f, 0.8f, 1.0f, all);
        // Acts only in Space mode 3, this preset's starting mode; at 0.85 it gives 0.765.
        setTarget (p->maps[space], EP::AtmosSend, 0.0f, 0.9f, 1.0f, spaceAtmosphere);
    }
    {
        auto* p = add (make ("Stereo Melodic", "Melodic", { 0.5f, 0.2f, 0.25f, 0.62f, 0.6f, 0.45f }, { 1, 0, 1, 1, 2, 1 }, 0.5f));
        p->base[EP::DoubleMix] = 0.25f;
    }
    add (make ("Choir Backing", "Backing", { 0.4f, 0.15f, 0.2f, 0.5f, 0.65f, 0.55f }, { 0, 0, 0, 0, 4, 1 }, 0.45f));
    add (make ("Harmonic Backing", "Backing", { 0.45f, 0.1f, 0.2f, 0.55f, 0.6f, 0.4f }, { 1, 0, 0, 0, 3, 1 }, 0.45f));
    {
        auto* p = add (make ("Dark Vocals", "Dark", { 0.5f, 0.1f, 0.4f, 0.35f, 0.4f, 0.6f }, { 1, 0, 1, 3, 1, 1 }, 0.5f));
        p->base[EP::Warmth] = 3.0f;
        // A falling row: turning Space up lowers the damping, to 0.73 at the stored 0.6.
        setTarget (p->maps[space], EP::ReverbDamp, 0.85f, 0.65f, 1.0f, all);
    }
    {
        auto* p = add (make ("Distorted", "Experimental", { 0.55f, 0.25f, 0.75f, 0.6f, 0.25f, 0.3f }, { 1, 4, 2, 2, 1, 0 }, 0.5f));
        setTarget (p->maps[impact], EP::CompRatio, 1.2f, 3.0f, 1.0f, all);
    }
    {
        auto* p = add (make ("Experimental Vox", "Experimental", { 0.5f, 0.55f, 0.5f, 0.55f, 0.5f, 0.5f }, { 1, 1, 3, 1, 4, 2 }, 0.7f));
        p->base[EP::ChoirVox] = 0.75f;
    }
    {
        auto* p = add (make ("Clean Pop", "Clean", { 0.5f, 0.1f, 0.15f, 0.65f, 0.45f, 0.4f }, { 1, 0, 0, 1, 1, 1 }, 0.4f));
        setTarget (p->maps[presence], EP::AirDb, 0.0f, 8.0f, 1.0f, all);
    }
    {
        auto* p = add (make ("Psychedelic", "Alternative", { 0.45f, 0.5f, 0.45f, 0.45f, 0.65f, 0.7f }, { 0, 2, 1, 3, 1, 2 }, 0.6f));
        p->base[EP::WideMix] = 0.3f;
        // All modes, after the Atmosphere-only row, so in Atmosphere this one decides.
        setTarget (p->maps[space], EP::AtmosSend, 0.0f, 0.45f, 1.0f, all);
    }

    // The first six presets carry their own corners. From index 6 on they are overwritten, so a
    // preset with its own corners must stand before that index, and this bound must move with it.
    for (size_t i = 6; i < lib.size(); ++i)
        lib[i].corners = sharedCorners();

    // The delivery never moves the Motion knob.
    for (auto& p : lib)
        for (auto& c : p.corners)
            c.knob[motion] = 0.0f;

    return lib;
}

const std::vector<Preset>& factoryPresets()
{
    // Initialisation of a local static is thread-safe and runs on the first call, which allocates;
    // later calls return the same object, so references to it stay valid until program exit.
    static const std::vector<Preset> library = buildPresets();
    return library;
}

juce::StringArray factoryPresetNames()
{
    // Names come out in library order, so a position here is also the preset's index. This call
    // builds the library if nothing has yet.
    juce::StringArray names;
    for (const auto& p : factoryPresets())
        names.add (p.name);
    return names;
}
} // namespace jv
