/*
 * Creates rack units by type number, names the types and lists them for the editor. Types 1 to 6
 * are stage units built on the shared StageContext, 7 to 16 wrap a brannoc dsp module, and 0 is
 * the empty slot. A stage unit's process first brings its settings up to the context's revision
 * and then hands the chunk to processStage.
 */
#include "JvRack.h"

#include "JvRackImpact.h"
#include "JvRackLayers.h"
#include "JvRackMotion.h"
#include "JvRackParams.h"
#include "JvRackPresence.h"
#include "JvRackShared.h"
#include "JvRackSpace.h"
#include "JvRackTexture.h"
#include "dsp/CleanModule.h"
#include "dsp/CompModule.h"
#include "dsp/DeEssModule.h"
#include "dsp/DoubleModule.h"
#include "dsp/EqModule.h"
#include "dsp/FaceModule.h"
#include "dsp/GateModule.h"
#include "dsp/HeatModule.h"
#include "dsp/SpaceModule.h"
#include "dsp/VelloquinModule.h"

#include <algorithm>

namespace jv::rack
{
const ControlInfo& noControl()
{
    static const ControlInfo none;
    return none;
}

// Fallbacks for a unit without slot controls, as StageUnit leaves them: nothing steps, applied
// controls are ignored, and info reports a control whose valid is false.
bool Unit::stepped (int) const { return false; }
void Unit::apply (const Controls&) {}
const ControlInfo& Unit::info (int) const { return noControl(); }

void StageUnit::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&, const brannoc::host::TransportSnapshot&)
{
    // Inequality, not order: a wrapped revision still counts as new.
    if (! applied || seenRevision != ctx->revision)
    {
        // The applied flag forces this on the first chunk, when a revision of 0 would already
        // equal seenRevision.
        applySettings();
        seenRevision = ctx->revision;
        applied = true;
    }
    processStage (buffer);
}

std::unique_ptr<Unit> makeUnit (int type, StageContext& ctx)
{
    // Each unit type registers its own line; a type without a unit stays an empty slot.
    switch (type)
    {
        case 1: return std::make_unique<MotionUnit> (ctx);

        case 2: return std::make_unique<PresenceUnit> (ctx);

        case 3: return std::make_unique<ImpactUnit> (ctx);

        case 4: return std::make_unique<TextureUnit> (ctx);

        case 5: return std::make_unique<LayersUnit> (ctx);

        case 6: return std::make_unique<SpaceUnit> (ctx);

        // collectionListing counts the types from 7 up as its last collection, so the numbering
        // here and there must stay in step.
        case 7: return makeSharedUnit (std::make_unique<brannoc::dsp::CleanModule>());

        case 8: return makeSharedUnit (std::make_unique<brannoc::dsp::GateModule>());

        case 9: return makeSharedUnit (std::make_unique<brannoc::dsp::DeEssModule>());

        case 10: return makeSharedUnit (std::make_unique<brannoc::dsp::EqModule>());

        case 11: return makeSharedUnit (std::make_unique<brannoc::dsp::CompModule>());

        case 12: return makeSharedUnit (std::make_unique<brannoc::dsp::HeatModule>());

        case 13: return makeSharedUnit (std::make_unique<brannoc::dsp::DoubleModule>());

        case 14: return makeSharedUnit (std::make_unique<brannoc::dsp::FaceModule>());

        case 15: return makeSharedUnit (std::make_unique<brannoc::dsp::VelloquinModule>());

        case 16: return makeSharedUnit (std::make_unique<brannoc::dsp::SpaceModule>());

        default: break;
    }
    return nullptr;
}

const char* typeName (int type) noexcept
{
    // Ties the name table to numTypes, so the clamped index stays inside it: type 20 reads entry
    // 16.
    static_assert (unitTypeNames.size() == (size_t) numTypes);
    return unitTypeNames[(size_t) std::clamp (type, 0, numTypes - 1)];
}

const char* collectionName (int collection) noexcept
{
    // The order must match the cases in collectionListing.
    static constexpr std::array<const char*, numCollections> names { "All", "Jovrin", "Vocal" };
    return names[(size_t) std::clamp (collection, 0, numCollections - 1)];
}

// Collection 2 with current type 3 gives 0, then 7 to 16, then 3. A current type outside the known
// range is left out, and 0 is already first.
std::vector<int> collectionListing (int collection, int currentType)
{
    std::vector<int> types { 0 };
    switch (std::clamp (collection, 0, numCollections - 1))
    {
        case 0: for (int t = 1; t < numTypes; ++t) types.push_back (t); break;
        case 1: types.insert (types.end(), defaultChain.begin(), defaultChain.end()); break;
        default: for (int t = 7; t < numTypes; ++t) types.push_back (t); break;
    }
    if (currentType > 0 && currentType < numTypes
        && std::find (types.begin(), types.end(), currentType) == types.end())
        types.push_back (currentType);
    return types;
}
} // namespace jv::rack
