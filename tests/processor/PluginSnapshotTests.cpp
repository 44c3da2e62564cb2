/*
 * Checks how the processor writes its state into a tree, reads it back, and uses such trees for
 * scene recall and undo. A snapshot holds one child per parameter followed by the working preset
 * as JSON in an ARCH child, and restore takes such a tree together with a preset index. The tests
 * hand-build incomplete or damaged trees, restore them and compare parameter values, the working
 * preset and what a listener counted. Where stored scenes are read directly, the state mutex is
 * held.
 */
#include "PresetsJson.h"
#include "support/ProcessorInternals.h"
#include "support/EditRig.h"
#include "support/PresetCompare.h"

using jv::testing::samePreset;

namespace
{
class Snapshots : public jv::testing::EditRig
{
protected:
    // getDefaultValue() is normalised to 0..1, so it is converted to the parameter's own units
    // before it can be compared with value().
    float defaultOf (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getDefaultValue()); }

    static juce::ValueTree paramChild (const juce::String& id, const juce::var& v)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", v, nullptr);
        return child;
    }

    static juce::ValueTree archChild (const juce::String& json)
    {
        juce::ValueTree arch ("ARCH");
        arch.setProperty ("json", json, nullptr);
        return arch;
    }
};
} // namespace

TEST_F (Snapshots, ASnapshotHoldsEveryParameterThePresetIndexAndTheWorkingPresetLast)
{
    p.set ("impact", 0.61f);
    const auto s = p.snapshot();
    EXPECT_TRUE (s.hasType ("Jovrin"));
    EXPECT_EQ (s.getNumProperties(), 1);
    EXPECT_EQ ((int) s["preset"], 0);
    ASSERT_EQ (s.getNumChildren(), p.getParameters().size() + 1);
    EXPECT_NEAR ((double) s.getChildWithProperty ("id", "impact")["value"], 0.61, 1e-3);

    const auto arch = s.getChild (s.getNumChildren() - 1);
    ASSERT_TRUE (arch.hasType ("ARCH"));
    EXPECT_FALSE (arch["json"].toString().containsChar ('\n'));
    jv::Preset read;
    ASSERT_TRUE (jv::fromVar (jv::parseJsonBounded (arch["json"].toString(), 16), read));
    EXPECT_TRUE (samePreset (read, working()));
}

TEST_F (Snapshots, RestoringTheSnapshotJustTakenTouchesNoParameterAndSendsNoProgramChange)
{
    p.set ("texture", 0.3f);
    // Calling the async callback directly handles what the edit above left pending before the
    // counters are read, so the differences below belong to restore alone.
    p.handleAsyncUpdate();
    const auto s = p.snapshot();
    const auto revision = p.stateRevision.load();
    const auto published = p.publishedArchVersion();

    jv::testing::HostLog log;
    p.addListener (&log);
    p.restore (s, (int) s["preset"]);
    p.handleAsyncUpdate();
    p.removeListener (&log);

    EXPECT_EQ (log.parameterChanges, 0);
    EXPECT_EQ (log.programChanges, 0);
    // A restore counts as one state change and one published architecture even when no value
    // differs.
    EXPECT_EQ (p.stateRevision.load(), revision + 1);
    EXPECT_EQ (p.publishedArchVersion(), published + 1);
    EXPECT_TRUE (p.snapshot().isEquivalentTo (s));
}

TEST_F (Snapshots, AnEmptyTreeRestoresDefaultsAndTheFactoryPresetOfItsIndex)
{
    p.set ("impact", 0.9f);
    p.set ("out_gain", 6.0f);
    jv::testing::HostLog log;
    p.addListener (&log);
    p.restore (juce::ValueTree ("Jovrin"), 3);
    p.handleAsyncUpdate();
    p.removeListener (&log);

    EXPECT_EQ (value ("impact"), defaultOf ("impact"));
    EXPECT_EQ (value ("out_gain"), 0.0f);
    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_TRUE (samePreset (working(), jv::factoryPresets()[3]));
    EXPECT_EQ (log.programChanges, 1);
}

TEST_F (Snapshots, IndicesOutsideTheLibraryAreCustomOnFactoryPresetZero)
{
    // The factory presets run from 0 to 17, so 18 is the first index past the end.
    for (int index : { 18, -5 })
    {
        // Preset 4 is loaded first, so finding preset 0 afterwards proves that the second call
        // replaced it.
        p.restore (juce::ValueTree ("Jovrin"), 4);
        p.restore (juce::ValueTree ("Jovrin"), index);
        EXPECT_EQ (p.getCurrentProgram(), -1) << index;
        EXPECT_TRUE (samePreset (working(), jv::factoryPresets()[0])) << index;
    }
}

TEST_F (Snapshots, ADamagedArchIsPassedOverForTheNextOne)
{
    auto wanted = jv::factoryPresets()[6];
    wanted.name = "Second";
    juce::ValueTree tree ("Jovrin");
    tree.appendChild (archChild ("{\"format\": broken"), nullptr);
    tree.appendChild (archChild (juce::JSON::toString (jv::toVar (wanted), true)), nullptr);
    // The third preset differs from the wanted one in its name alone, so the name is what shows
    // which of the two was taken.
    auto third = wanted;
    third.name = "Third";
    tree.appendChild (archChild (juce::JSON::toString (jv::toVar (third), true)), nullptr);

    p.restore (tree, -1);
    EXPECT_TRUE (samePreset (working(), wanted));
}

TEST_F (Snapshots, ValuesAreSnappedToTheParameterAndBadOnesLeaveTheDefault)
{
    const auto modes = dynamic_cast<juce::AudioParameterChoice&> (param ("impact_mode")).choices.size();
    // With at least three choices the last one is 2 or higher, which keeps the clamped 70 apart
    // from the 1.4 that snaps to 1.
    ASSERT_GE (modes, 3);
    struct Case { const char* id; juce::var stored; float restored; };
    // Out-of-range numbers go to the nearest end here: 70 gives the last choice and -3 the first.
    // repairSnapshot() differs, as it gives such a choice its default.
    const Case cases[] = {
        { "impact_mode", 1.4, 1.0f },
        { "impact_mode", 70.0, (float) (modes - 1) },
        { "impact_mode", -3.0, 0.0f },
        { "quality", 0.6, 1.0f },
        { "out_gain", std::numeric_limits<double>::quiet_NaN(), 0.0f },
        { "in_gain", 100.0, 24.0f },
    };
    for (const auto& c : cases)
    {
        // Starting from 5 means the NaN row passes only if restore resets out_gain to its default
        // 0 instead of leaving it alone.
        p.set ("out_gain", 5.0f);
        juce::ValueTree tree ("Jovrin");
        tree.appendChild (paramChild ("no_such_parameter", 1.0), nullptr);
        tree.appendChild (paramChild (c.id, c.stored), nullptr);
        p.restore (tree, 0);
        EXPECT_EQ (value (c.id), c.restored) << c.id << " " << c.stored.toString();
    }

    // With two entries for one parameter the later one wins here, while repairSnapshot() keeps the
    // first usable one.
    juce::ValueTree twice ("Jovrin");
    twice.appendChild (paramChild ("impact", 0.2), nullptr);
    twice.appendChild (paramChild ("impact", 0.7), nullptr);
    p.restore (twice, 0);
    EXPECT_NEAR (value ("impact"), 0.7f, 1e-3f);
}

TEST_F (Snapshots, AFreshProcessorHasNoHistoryAndEveryStoredStateIsTheLiveOne)
{
    EXPECT_EQ (undoSteps(), 0);
    const auto live = p.snapshot();
    const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
    for (int i = 0; i < JovrinProcessor::numScenes; ++i)
        EXPECT_TRUE (jv::testing::ProcessorInternals::scenes (p)[i].isEquivalentTo (live)) << i;
    EXPECT_TRUE (jv::testing::ProcessorInternals::comparisons (p)[0].isEquivalentTo (live));
    EXPECT_TRUE (jv::testing::ProcessorInternals::comparisons (p)[1].isEquivalentTo (live));
}

TEST_F (Snapshots, ASceneSwitchKeepsTheLeftStateAndIsOneUndoStep)
{
    p.set ("space", 0.8f);
    const auto before = p.snapshot();
    const auto steps = undoSteps();

    // Scene 0 is already current, and 3 and -1 lie outside the three scenes, so none of these
    // calls may add an undo step.
    p.recallScene (0);
    p.recallScene (3);
    p.recallScene (-1);
    EXPECT_EQ (undoSteps(), steps);

    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        // A juce::ValueTree is a handle to shared data. Editing a copy and storing it back keeps
        // the change out of any other holder of the same tree.
        auto scene = jv::testing::ProcessorInternals::scenes (p)[1].createCopy();
        scene.getChildWithProperty ("id", "space").setProperty ("value", 0.1, nullptr);
        jv::testing::ProcessorInternals::scenes (p)[1] = scene;
    }
    p.recallScene (1);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_NEAR (value ("space"), 0.1f, 1e-3f);
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        EXPECT_EQ (p.currentScene(), 1);
        // Leaving scene 0 stored the state it was left with, including space at 0.8.
        EXPECT_TRUE (jv::testing::ProcessorInternals::scenes (p)[0].isEquivalentTo (before));
    }

    // Undo has to bring back the scene selection together with the values.
    p.undo();
    EXPECT_NEAR (value ("space"), 0.8f, 1e-3f);
    const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
    EXPECT_EQ (p.currentScene(), 0);
}
