/*
 * Captures the sound as one ValueTree and puts such a tree back. snapshot() joins the parameter
 * values, the preset index and the working architecture as JSON text; restore() starts from
 * parameter defaults and lays the usable entries of a tree over them. Scene recall builds on both:
 * it snapshots into the slot being left, then restores the slot being entered. stateMutex is taken
 * again inside nested calls, so Mutex has to let the thread that owns it lock it once more.
 */
#include "PluginProcessor.h"

#include "JvRackParams.h"
#include "PresetsJson.h"

#include <mutex>
#include <vector>

// Snapshots of the whole sound, restoring them, and the three scenes.

namespace
{
const juce::Identifier presetProperty ("preset");
const juce::Identifier versionProperty ("version");
const juce::Identifier archType ("ARCH");
const juce::Identifier jsonProperty ("json");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");
} // namespace

juce::ValueTree JovrinProcessor::snapshot()
{
    auto tree = parameterTree.copyState();
    tree.removeProperty (presetProperty, nullptr);
    tree.removeProperty (versionProperty, nullptr);
    tree.setProperty (presetProperty, presetIndex.load(), nullptr);

    juce::ValueTree arch (archType);
    {
        const std::lock_guard<Mutex> lock (stateMutex);
        arch.setProperty (jsonProperty, juce::JSON::toString (jv::toVar (workingPreset), true), nullptr);
    }
    tree.appendChild (arch, nullptr);
    return tree;
}

void JovrinProcessor::restore (const juce::ValueTree& tree, int index)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    {
        const std::lock_guard<Mutex> rack (rackMutex);
        prepareTypesIn (tree);
    }
    const InternalEdit edit (*this);

    const auto& parameters = getParameters();
    // Targets are in real units and start at the defaults, so a parameter the tree does not
    // mention is reset rather than left at its present value.
    std::vector<float> targets ((size_t) parameters.size(), 0.0f);
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]))
            targets[(size_t) i] = p->convertFrom0to1 (p->getDefaultValue());

    jv::Preset arch;
    bool accepted = false;
    for (const auto& child : tree)
    {
        if (child.hasType (archType))
        {
            // The first architecture that parses wins. A broken one leaves the place open for the
            // next ARCH child.
            if (! accepted)
                accepted = jv::fromVar (jv::parseJsonBounded (child[jsonProperty].toString(), 16), arch);
            continue;
        }

        auto* p = parameterTree.getParameter (child[idProperty].toString());
        if (p == nullptr)
            continue;
        const auto value = (float) static_cast<double> (child[valueProperty]);
        if (! std::isfinite (value))
            continue;
        const auto hostIndex = p->getParameterIndex();
        if (hostIndex >= 0 && hostIndex < (int) targets.size())
            targets[(size_t) hostIndex] = p->getNormalisableRange().snapToLegalValue (value);
    }

    bumpRackVersion();
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]))
        {
            const auto normalised = p->convertTo0to1 (targets[(size_t) i]);
            // A parameter already at its target gets no gesture and no host notification.
            if (! jv::nearlyEqual (normalised, p->getValue()))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (normalised);
                p->endChangeGesture();
            }
        }
    bumpRackVersion();

    const auto& factory = jv::factoryPresets();
    const auto oldIndex = presetIndex.load();
    const auto oldName = workingPreset.name;
    // An index outside the factory list becomes -1. If no architecture was accepted either, the
    // fallback below is then factory entry 0.
    const auto newIndex = index >= 0 && index < (int) factory.size() ? index : -1;
    presetIndex.store (newIndex);

    workingPreset = accepted ? arch : factory[(size_t) std::max (newIndex, 0)];
    publishArch();
    clickGuardRequest.store (true);
    stateRevision.fetch_add (1);

    if (newIndex != oldIndex || workingPreset.name != oldName)
    {
        programChanged.store (true);
        triggerAsyncUpdate();
    }
}

void JovrinProcessor::recallScene (int index)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    // An unknown index or the scene already live returns here, before an undo step is captured.
    if (! decltype (scenes)::contains (index) || index == liveScene)
        return;

    captureUndo();
    // With scene 0 live, recalling 2 writes the present sound to slot 0, makes 2 live and restores
    // slot 2. Saving after liveScene has changed would overwrite the very scene being recalled.
    scenes[liveScene] = snapshot();
    liveScene = index;
    const auto stored = scenes[index];
    restore (stored, stored.getProperty (presetProperty, 0));
}

int JovrinProcessor::currentScene()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    return liveScene;
}

void JovrinProcessor::startLiveEditing()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    history.clear();
    // Slots start from the current sound, so a first switch has something valid to restore.
    scenes.fill ([this] { return snapshot(); });
    comparisons.fill ([this] { return snapshot(); });
}
