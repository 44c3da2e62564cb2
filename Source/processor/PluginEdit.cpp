/*
 * Edits the rack through parameter gestures and follows module changes that come from the host.
 * The edits to a slot's module or bypass hold stateMutex, capture undo before the first write,
 * mark their thread with InternalEdit and count up stateRevision at the end; those that change
 * which module sits where also bump the rack version before and after their writes. Host changes
 * take two stages: parameterValueChanged just notes them against the role table built by
 * prepareHostModuleChoices, and applyHostModuleChoices later records the undo step and resets the
 * slot.
 */
#include "PluginProcessor.h"

#include "JvRackParams.h"

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

// The edit interface the editor pages and the Assistant change the sound through.

namespace
{
constexpr int numMappings = 2;
// A target is slot * 8 + control + 1, both counted from 0, so slot 2, control 3 is 20, and 0 is
// left to mean no mapping.
constexpr int maxTarget = jv::rack::numSlots * 8;   // only the first eight controls of a slot are targets

// Mappings count from 0 in the code and from 1 in the parameter ids.
juce::String targetId (int macro, int mapping)
{
    return jv::rack::macroId (macro, "target" + juce::String (mapping + 1));
}

bool slotInRack (int slot) noexcept { return slot >= 0 && slot < jv::rack::numSlots; }
// Check for target > 0 first: integer division turns 0 into (0 - 1) / 8 = 0, so an empty mapping
// would pass for one onto slot 0.
int slotOfTarget (int target) noexcept { return (target - 1) / 8; }
} // namespace

// Reads 0 for an unknown id or a value that is not finite, so callers can round or compare the
// result without checks.
float JovrinProcessor::rawValue (const juce::String& id) const
{
    const auto* v = parameterTree.getRawParameterValue (id);
    const auto x = v != nullptr ? v->load() : 0.0f;
    return std::isfinite (x) ? x : 0.0f;
}

// Takes a value in 0..1, not the parameter's own range. The begin and end calls let the host see
// the write as one complete gesture; an unknown id is ignored.
void JovrinProcessor::setNormalisedAsGesture (const juce::String& id, float normalised)
{
    if (auto* p = parameterTree.getParameter (id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }
}

void JovrinProcessor::set (const juce::String& id, float value)
{
    setParameterAsGesture (id, value);
}

bool JovrinProcessor::slotBypassed (int slot) const
{
    return slotInRack (slot) && rawValue (jv::rack::slotId (slot, "bypass")) >= 0.5f;
}

const jv::rack::ControlInfo& JovrinProcessor::controlInfo (int type, int control) const
{
    if (type < 1 || type >= jv::rack::numTypes)
        return jv::rack::noControl();

    // The first question about a type creates a unit just to describe its controls. It stays in
    // prototypes, so later questions cost a lock and a lookup.
    const std::lock_guard<Mutex> lock (controlInfoMutex);
    auto& prototype = prototypes[(size_t) type];
    if (prototype == nullptr)
        prototype = unitFactory (type, const_cast<jv::rack::StageContext&> (stageContext));
    if (prototype == nullptr)
        return jv::rack::noControl();
    return prototype->info (control);
}

int JovrinProcessor::mappingTarget (int macro, int mapping) const
{
    // Rounded, because a float that lands just under a whole number would be cut to the target
    // below.
    return (int) std::lround (rawValue (targetId (macro, mapping)));
}

void JovrinProcessor::setMappingTarget (int macro, int mapping, int target)
{
    // A negative target means no mapping; clamping it to the top would map slot 8, control 8.
    setParameterAsGesture (targetId (macro, mapping), (float) juce::jlimit (0, maxTarget, target));
}

void JovrinProcessor::selectModule (int slot, int type)
{
    // Choosing the type the slot already has leaves its settings alone and adds no undo step.
    if (! slotInRack (slot) || type < 0 || type >= jv::rack::numTypes || type == slotType (slot))
        return;

    const std::lock_guard<Mutex> lock (stateMutex);
    captureUndo();
    // Lasts until the method returns, so that parameterValueChanged does not take the gestures
    // below for the host's.
    const InternalEdit edit (*this);
    bumpRackVersion();
    selectModuleInternal (slot, type);
    bumpRackVersion();
    stateRevision.fetch_add (1);
}

// Takes no undo step and does not lock stateMutex: the caller does both, which lets resetChain
// change all slots in one step.
void JovrinProcessor::selectModuleInternal (int slot, int type)
{
    if (! slotInRack (slot))
        return;
    type = juce::jlimit (0, jv::rack::numTypes - 1, type);

    {
        // The new unit is ready before the audio thread can see the new type.
        const std::lock_guard<Mutex> rack (rackMutex);
        // rackMutex is taken while the caller holds stateMutex, the same order as in moveModule
        // and setComparison. Taking them the other way round could deadlock.
        if (prepared.load (std::memory_order_acquire))
            prepareUnit (slot, type);
    }

    setParameterAsGesture (jv::rack::slotId (slot, "type"), (float) type);
    resetSlotSettings (slot, type, 0);
}

// Gives the slot the fresh state of a type: not bypassed, controls at their defaults, and no macro
// mapped onto it except those whose bit is set in keptTargets. The bit is macro * 2 + mapping, so
// macro 1, mapping 1 is kept by bit 3.
void JovrinProcessor::resetSlotSettings (int slot, int type, std::uint32_t keptTargets)
{
    setParameterAsGesture (jv::rack::slotId (slot, "bypass"), 0.0f);
    for (int c = 0; c < numControls; ++c)
    {
        const auto& info = controlInfo (type, c);
        setNormalisedAsGesture (jv::rack::controlId (slot, c), info.valid ? info.defaultValue : 0.0f);
    }

    for (int m = 0; m < numMacros; ++m)
        for (int k = 0; k < numMappings; ++k)
            if (const auto t = mappingTarget (m, k); t > 0 && slotOfTarget (t) == slot && ((keptTargets >> (m * numMappings + k)) & 1) == 0)
                setMappingTarget (m, k, 0);
}

//==============================================================================
void JovrinProcessor::prepareHostModuleChoices()
{
    using Choices = jv::HostModuleChoices;
    // Ids are collected first and then matched to the parameter list, so nothing here depends on
    // the order in which parameters were added.
    std::map<juce::String, Choices::Role> byId;
    for (int s = 0; s < numSlots; ++s)
    {
        const auto slot = (std::uint8_t) s;
        byId[jv::rack::slotId (s, "type")] = { Choices::Kind::type, slot, 0 };
        byId[jv::rack::slotId (s, "bypass")] = { Choices::Kind::bypass, slot, 0 };
        for (int c = 0; c < numControls; ++c)
            byId[jv::rack::controlId (s, c)] = { Choices::Kind::control, slot, (std::uint8_t) c };
    }
    // The last number is the bit that resetSlotSettings tests in keptTargets; the two formulas
    // must stay the same.
    for (int m = 0; m < numMacros; ++m)
        for (int k = 0; k < numMappings; ++k)
            byId[targetId (m, k)] = { Choices::Kind::target, 0, (std::uint8_t) (m * numMappings + k) };

    const auto& parameters = getParameters();
    // Stored by parameter index, so the listener finds a role without comparing strings.
    std::vector<Choices::Role> roles ((size_t) parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]))
            if (const auto found = byId.find (p->paramID); found != byId.end())
                roles[(size_t) i] = found->second;

    std::array<int, numSlots> types {};
    for (int s = 0; s < numSlots; ++s)
        types[(size_t) s] = slotType (s);
    hostChoices.prepare (std::move (roles), types);
}

void JovrinProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    const auto role = hostChoices.roleOf (parameterIndex);
    if (role.kind == jv::HostModuleChoices::Kind::other)
        return;

    // Judged by thread: a host change arriving on another thread while an edit runs still counts
    // as the host's.
    const bool byHost = internalEditThread.load() != juce::Thread::getCurrentThreadId();
    if (role.kind != jv::HostModuleChoices::Kind::type)
    {
        hostChoices.noticeSetting (role, byHost);
        return;
    }

    // The tree's raw value is stored after this listener runs, so the type comes from the new value.
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[parameterIndex]);
    // Left to the timer even on the message thread: asking which thread this is takes a lock.
    if (p != nullptr && hostChoices.noticeType (role.slot, typeFromValue (p->convertFrom0to1 (newValue)), byHost))
        deferredWork.store (true, std::memory_order_release);
}

void JovrinProcessor::applyHostModuleChoices()
{
    // Leaves before the undo flush and the lock when there is nothing to do.
    if (! hostChoices.anyPending())
        return;

    flushPendingGestureUndo();
    const std::lock_guard<Mutex> lock (stateMutex);
    for (int s = 0; s < numSlots; ++s)
    {
        const auto choice = hostChoices.take (s);
        // A host that went from type 3 to 5 and back to 3 before this runs ends with type equal to
        // from, and the slot keeps its settings.
        const auto type = slotType (s);
        // Settings sent with the type are the slot as the host means it, skipped unchanged values included.
        if (! choice || type == choice->from || choice->withSettings)
            continue;

        // Undo brings back the module the host replaced, with the settings it played with.
        auto before = historyState();
        auto typeEntry = before.live.getChildWithProperty ("id", jv::rack::slotId (s, "type"));
        if (typeEntry.isValid())
            typeEntry.setProperty ("value", (double) choice->from, nullptr);
        // The parameter already holds the new type, so captureUndo would come too late; the
        // corrected state is recorded instead.
        recordStep (std::move (before));

        const InternalEdit edit (*this);
        bumpRackVersion();
        resetSlotSettings (s, type, choice->keptTargets);
        bumpRackVersion();
        stateRevision.fetch_add (1);
    }
}

void JovrinProcessor::resetChain()
{
    static constexpr std::array<int, jv::rack::numSlots> chain { 2, 3, 4, 1, 5, 6, 0, 0 };
    static_assert (chain[0] == jv::rack::defaultChain[0] && chain[5] == jv::rack::defaultChain[5]);

    const std::lock_guard<Mutex> lock (stateMutex);
    captureUndo();
    const InternalEdit edit (*this);
    bumpRackVersion();
    // Unlike selectModule, this does not skip a slot that already has its type, so its settings
    // and mappings are reset too.
    for (int s = 0; s < jv::rack::numSlots; ++s)
        selectModuleInternal (s, chain[(size_t) s]);
    bumpRackVersion();
    stateRevision.fetch_add (1);
}

void JovrinProcessor::setSlotBypassed (int slot, bool bypassed)
{
    if (! slotInRack (slot))
        return;

    const std::lock_guard<Mutex> lock (stateMutex);
    captureUndo();
    const InternalEdit edit (*this);
    setParameterAsGesture (jv::rack::slotId (slot, "bypass"), bypassed ? 1.0f : 0.0f);
    stateRevision.fetch_add (1);
}

void JovrinProcessor::moveModule (int slot, int direction)
{
    const auto to = slot + direction;
    if ((direction != 1 && direction != -1) || ! slotInRack (slot) || ! slotInRack (to))
        return;

    const std::lock_guard<Mutex> lock (stateMutex);
    captureUndo();
    const InternalEdit edit (*this);
    bumpRackVersion();
    const auto queued = queueMove (slot, to);

    auto swap = [this] (const juce::String& a, const juce::String& b)
    {
        // Both are read before either is written, or the second write would put back the value
        // just stored.
        const auto va = rawValue (a), vb = rawValue (b);
        setParameterAsGesture (a, vb);
        setParameterAsGesture (b, va);
    };
    swap (jv::rack::slotId (slot, "type"), jv::rack::slotId (to, "type"));
    swap (jv::rack::slotId (slot, "bypass"), jv::rack::slotId (to, "bypass"));
    for (int c = 0; c < numControls; ++c)
        swap (jv::rack::controlId (slot, c), jv::rack::controlId (to, c));

    // A macro keeps driving the same control of the same module.
    for (int m = 0; m < numMacros; ++m)
        for (int k = 0; k < numMappings; ++k)
            if (const auto t = mappingTarget (m, k); t > 0)
            {
                // Moving slot 1 to 2 turns target 12 (control 3) into 20, and 20 into 12. Each
                // target is read once and rewritten at most once, so none is swapped back.
                const auto control = (t - 1) % 8;
                if (slotOfTarget (t) == slot)
                    setMappingTarget (m, k, to * 8 + control + 1);
                else if (slotOfTarget (t) == to)
                    setMappingTarget (m, k, slot * 8 + control + 1);
            }

    if (! queued)
    {
        // The audio thread will play the swapped chain on fresh units instead of moved ones.
        const std::lock_guard<Mutex> rack (rackMutex);
        if (prepared.load (std::memory_order_acquire))
        {
            // The types were swapped above, so each slot is prepared for the module it now holds.
            prepareUnit (slot, slotType (slot));
            prepareUnit (to, slotType (to));
        }
    }

    bumpRackVersion();
    stateRevision.fetch_add (1);
}
