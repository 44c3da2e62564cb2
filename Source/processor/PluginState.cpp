/*
 * Carries the processor's state to and from the host's session block, and to and from user preset
 * files. Saving gathers the live snapshot, scenes and A/B sides under stateMutex and hands them to
 * the session writer. Loading parses into local objects first, installs the result under
 * stateMutex, then publishes a report whether it worked or not. User presets follow the same
 * pattern: file work is done on local data, and the live state changes only after it succeeded.
 */
#include "PluginProcessor.h"

#include "PluginUserData.h"

#include <mutex>

// Session save and load with its report, and the user's own presets.

juce::ValueTree JovrinProcessor::repairSnapshot (const juce::ValueTree& tree, Schema schema, int fallbackPreset,
                                                 LoadLog& log) const
{
    return jv::repairSnapshot (tree, schema, fallbackPreset, log, hostParameters);
}

int JovrinProcessor::validPreset (const juce::var& value, Schema schema) const
{
    return jv::validPreset (value, schema);
}

void JovrinProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard<Mutex> lock (stateMutex);

    jv::SessionParts parts;
    parts.live = snapshot();
    // A stored slot that even the repair cannot use is written as the live state, so no slot is ever lost.
    auto stored = [&] (const juce::ValueTree& tree) {
        auto canonical = jv::canonicalForSaving (tree, hostParameters);
        return canonical.isValid() ? canonical : parts.live.createCopy();
    };
    // The live slot's stored tree can lag behind recent edits, since recallScene() refreshes it
    // when the scene is left, so the live snapshot is written in its place. Each use is a copy
    // because a ValueTree node can have only one parent in the session tree.
    for (int i = 0; i < numScenes; ++i)
        parts.scenes[(size_t) i] = i == liveScene ? parts.live.createCopy() : stored (scenes[i]);
    for (int i = 0; i < 2; ++i)
        parts.sides[(size_t) i] = i == currentAB ? parts.live.createCopy() : stored (comparisons[i]);
    parts.preset = presetIndex.load();
    parts.scene = liveScene;
    parts.ab = currentAB;
    parts.editorWidth = editorWidth.load();
    parts.editorDetails = editorDetails.load();

    jv::writeSession (jv::sessionTree (parts), destData);
}

void JovrinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    LoadLog log;
    const auto result = restoreStateInternal (data, sizeInBytes, log);
    publishLoadReport (result, log);
}

juce::Result JovrinProcessor::restoreStateInternal (const void* data, int sizeInBytes, LoadLog& log)
{
    // Everything that can fail happens before the first lock, so a refusal leaves the session untouched.
    jv::LoadedSession loaded;
    const auto result = jv::readSession (data, sizeInBytes, hostParameters, loaded, log);
    if (result.failed())
        return result;

    const auto& parts = loaded.parts;
    if (! loaded.legacy)
    {
        // A session without a usable width leaves the present one alone, whereas the details flag
        // is taken from any non-legacy session.
        if (loaded.hasEditorWidth)
            editorWidth.store (parts.editorWidth);
        editorDetails.store (parts.editorDetails);
    }

    const std::lock_guard<Mutex> lock (stateMutex);
    restore (parts.live, parts.preset);
    liveScene = parts.scene;
    currentAB = parts.ab;
    abSide.store (currentAB);
    if (loaded.legacy)
    {
        // A legacy session has no slots of its own. They are filled after restore(), so they hold
        // the loaded sound and not the previous one.
        scenes.fill ([this] { return snapshot(); });
        comparisons.fill ([this] { return snapshot(); });
    }
    else
    {
        for (int i = 0; i < numScenes; ++i)
            scenes[i] = parts.scenes[(size_t) i];
        for (int i = 0; i < 2; ++i)
            comparisons[i] = parts.sides[(size_t) i];
        // restore() has already done this for the live tree; the stored slots need it too.
        // rackMutex is taken inside stateMutex, as in restore(), because opposite orders on two
        // threads could deadlock.
        const std::lock_guard<Mutex> rack (rackMutex);
        for (const auto& tree : parts.scenes)
            prepareTypesIn (tree);
        for (const auto& tree : parts.sides)
            prepareTypesIn (tree);
    }
    // Steps and gestures from before the load would undo into a session that is gone.
    clearHistory();
    snapRequest.store (true);
    return juce::Result::ok();
}

void JovrinProcessor::publishLoadReport (const juce::Result& result, const LoadLog& log)
{
    auto next = jv::buildLoadReport (result, log);
    const std::lock_guard<Mutex> lock (reportMutex);
    // The report is in place before the counter moves, so a reader that sees a new count and then
    // calls loadReport() gets that report or a later one.
    next.serial = reportsPublished.load() + 1;
    lastReport = std::move (next);
    reportsPublished.store (lastReport.serial);
}

JovrinProcessor::StateLoadReport JovrinProcessor::loadReport()
{
    const std::lock_guard<Mutex> lock (reportMutex);
    return lastReport;
}

//==============================================================================
juce::File JovrinProcessor::userDataFolder() const
{
    return jv::userdata::folderAfterMigration();
}

juce::Result JovrinProcessor::saveUserPreset (const juce::String& name)
{
    if (jv::userdata::presetFileBase (name).isEmpty())
        return juce::Result::fail ("Give the preset a name.");

    jv::Preset arch;
    {
        // The lock covers just the copy, so the file write below does not hold up other users of
        // stateMutex.
        const std::lock_guard<Mutex> lock (stateMutex);
        arch = workingPreset;
    }
    const auto object = jv::userdata::presetObject (std::move (arch), name, parameterTree);
    const auto written = jv::userdata::writePreset (userDataFolder().getChildFile (jv::userdata::presetsFolderName), name, object);
    if (written.failed())
        return written;

    {
        const std::lock_guard<Mutex> lock (stateMutex);
        // Reached only once the file is written; a failed write leaves the live name and index as
        // they were. The name is trimmed and cut to 64 characters, and -1 detaches the sound from
        // the factory list.
        workingPreset.name = name.trim().substring (0, 64);
        presetIndex.store (-1);
    }
    stateRevision.fetch_add (1);
    notifyProgramChanged();
    return juce::Result::ok();
}

juce::Result JovrinProcessor::loadUserPreset (const juce::File& file)
{
    jv::Preset preset;
    juce::NamedValueSet values;
    const auto read = jv::userdata::readPreset (file, parameterTree, preset, values);
    // The file is read into locals, so a failed read changes nothing in the live sound. The -1
    // says that no factory preset is behind it.
    if (read.wasOk())
        applyPresetWithSmartLock (preset, &values, -1);
    return read;
}
