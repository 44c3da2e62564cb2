/*
 * Saves whole sessions from a JovrinProcessor and loads them back, into the same instance or a new
 * one, to check what survives, what is repaired and what is refused. A test builds a state through
 * parameters, presets, scenes and sides, takes it as a blob with stateOf(), perhaps damages it,
 * hands it to setStateInformation() and then reads loadReport(). Equal blobs stand for equal
 * sessions, so these checks rest on saving being deterministic. The report describes the latest
 * load, so it has to be read before another one starts.
 */
#include "PluginProcessor.h"

#include "JvRackParams.h"
#include "support/ProcessorInternals.h"
#include "support/JuceTest.h"
#include "support/ScopedHome.h"
#include "support/SnapshotTrees.h"

namespace
{
// GoogleTest builds a new fixture for each test, so the processor starts without edits and its
// load serial starts at zero.
class SessionState : public jv::testing::JuceTest
{
protected:
    JovrinProcessor processor;

    // Takes a value in the parameter's own range and normalises it, because
    // setValueNotifyingHost() expects 0..1. The id has to exist in the tree, since the result of
    // the lookup is used directly.
    void set (JovrinProcessor& p, const juce::String& id, float real)
    {
        auto* param = p.getParameterTree().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (real));
    }

    static juce::MemoryBlock stateOf (JovrinProcessor& p)
    {
        juce::MemoryBlock b;
        p.getStateInformation (b);
        return b;
    }

    /** A session with something in every part of it. */
    void edit (JovrinProcessor& p)
    {
        // The order decides which part holds which edit. The preset goes first so that the single
        // settings land on top of it; impact is set while scene 0 is current, space after the move
        // to scene 2, and texture after the switch to side 1.
        p.applyPresetWithSmartLock (jv::factoryPresets()[7], nullptr, 7);
        set (p, "impact", 0.8f);
        set (p, jv::rack::slotId (0, "type"), 7.0f);
        set (p, jv::rack::controlId (0, 2), 0.3f);
        p.recallScene (2);
        set (p, "space", 0.15f);
        p.selectAB (1);
        set (p, "texture", 0.6f);
        // The editor fields are atomics on the processor, not parameters, so they are stored
        // directly. 1500 is a width that a load accepts, unlike the 9000 used further down.
        p.editorWidth.store (1500);
        p.editorDetails.store (1);
    }
};

// Wraps the reason in the fixed text around it. The reason brings its own full stop: "Invalid
// state size." gives "The session could not be loaded: Invalid state size. Settings were left
// unchanged."
const juce::String refused (const char* reason)
{
    return juce::String ("The session could not be loaded: ") + reason + " Settings were left unchanged.";
}
} // namespace

TEST_F (SessionState, SavedSessionLoadsIntoAFreshProcessorAsItWas)
{
    edit (processor);
    const auto blob = stateOf (processor);
    EXPECT_EQ (stateOf (processor), blob) << "saving twice without a change gives the same blob";

    JovrinProcessor fresh;
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto report = fresh.loadReport();
    EXPECT_EQ (report.status, jv::StateLoadReport::clean) << report.message;
    EXPECT_TRUE (report.message.isEmpty());
    EXPECT_EQ (report.serial, 1);

    const auto& a = processor.getParameters();
    const auto& b = fresh.getParameters();
    // Normalised values are compared exactly, with no tolerance. Pairing by index works because
    // both instances create their parameters in the same order.
    for (int i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i]->getValue(), b[i]->getValue()) << i;
    EXPECT_EQ (fresh.getCurrentProgram(), processor.getCurrentProgram());
    EXPECT_EQ (fresh.currentScene(), 2);
    EXPECT_EQ (fresh.currentSide(), 1);
    EXPECT_EQ (fresh.abSide.load(), 1);
    EXPECT_EQ (fresh.editorWidth.load(), 1500);
    EXPECT_EQ (fresh.editorDetails.load(), 1);
    EXPECT_FALSE (fresh.canUndo()) << "a load starts a new history";
    EXPECT_EQ (stateOf (fresh), blob) << "scenes, sides and the working preset came back as they were saved";

    // This comes after the blob comparison because recalling a scene changes the live state. Scene
    // 0 was left with impact at 0.8 when edit() moved on to scene 2.
    fresh.recallScene (0);
    EXPECT_FLOAT_EQ (fresh.getParameterTree().getRawParameterValue ("impact")->load(), 0.8f) << "the other scenes hold what they held";
    EXPECT_EQ (fresh.getCurrentProgram(), 7);
}

TEST_F (SessionState, RefusedLoadLeavesTheSessionUntouchedAndSaysWhy)
{
    edit (processor);
    const auto before = stateOf (processor);
    // Remembered instead of assumed, so the test asks only that a refused load leaves the history
    // as it was.
    const bool couldUndo = processor.canUndo();

    // 4194305 is 4 * 1024 * 1024 + 1, one byte over 4 MiB, and the block is filled with zeros.
    juce::MemoryBlock tooLarge ((size_t) 4194305, true);
    auto extra = before;
    // One byte after an otherwise good session is enough for a refusal: the blob has to end where
    // the session ends.
    extra.append ("x", 1);
    struct Case { juce::MemoryBlock blob; const char* reason; };
    // The last blob has the older text header with a length of zero, followed by nine characters
    // of XML: 4 + 4 + 9 = 17 bytes. The size is given explicitly because the literal contains zero
    // bytes.
    const Case cases[] = { { tooLarge, "Invalid state size." }, { extra, "Not a Jovrin session." },
                           { juce::MemoryBlock ("VC2!\x00\x00\x00\x00<Jovrin/>", 17), "Not a Jovrin session." } };
    int serial = 0;
    for (const auto& c : cases)
    {
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        const auto report = processor.loadReport();
        EXPECT_EQ (report.status, jv::StateLoadReport::refused);
        EXPECT_EQ (report.message, refused (c.reason));
        EXPECT_EQ (report.serial, ++serial) << "each load raises the serial";
        EXPECT_EQ (stateOf (processor), before);
        EXPECT_EQ (processor.canUndo(), couldUndo);
    }
    // Empty input gets the size reason, not the format one.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (processor.loadReport().message, refused ("Invalid state size."));
}

TEST_F (SessionState, RepairedLoadIsReportedAndInstalled)
{
    // Both temporaries live until the end of the full expression. The size of one fits the data of
    // the other because two saves without a change between them are identical.
    auto root = juce::ValueTree::readFromData (stateOf (processor).getData(), stateOf (processor).getSize());
    // A ValueTree is a handle to shared data, so edits through live also change root. Child 0 is
    // the live state.
    auto live = root.getChild (0);
    // One unknown entry goes in and three known ones come out, which gives the two counts in the
    // message below. The illegal editor width is not counted there.
    live.addChild (jv::testing::param ("no_such", 1), 0, nullptr);
    for (const char* id : { "impact", "texture", "space" })
        live.removeChild (jv::testing::paramOf (live, id), nullptr);
    jv::testing::paramOf (live, "presence").setProperty ("value", 0.35, nullptr);
    root.setProperty ("editorWidth", 9000, nullptr);

    // Stored after the tree was taken, so 1111 can only come from the processor and not from the
    // blob.
    processor.editorWidth.store (1111);
    juce::MemoryBlock blob;
    jv::writeSession (root, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto report = processor.loadReport();
    EXPECT_EQ (report.status, jv::StateLoadReport::repaired);
    EXPECT_EQ (report.message, "The session was loaded with repairs: 1 unknown setting ignored; 3 missing settings set to default.");
    EXPECT_FLOAT_EQ (processor.getParameterTree().getRawParameterValue ("presence")->load(), 0.35f);
    EXPECT_EQ (processor.editorWidth.load(), 1111) << "an illegal width keeps the one stored";
    EXPECT_EQ (processor.editorDetails.load(), 0) << "no details flag in the blob clears it";
}

TEST_F (SessionState, LegacySessionFillsScenesAndSidesWithWhatItLoaded)
{
    // Width and scene are moved off their starting values first. The load then has to put the
    // scene back to 0, while the width stays because the XML carries none.
    processor.editorWidth.store (1300);
    processor.recallScene (1);
    juce::MemoryOutputStream out;
    const juce::String xml = "<Jovrin preset=\"4\"><PARAM id=\"impact\" value=\"0.125\"/></Jovrin>";
    // The older container is a four-byte mark, a little-endian length, the UTF-8 text and a
    // closing zero byte that the length does not count.
    out.write ("VC2!", 4);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    processor.setStateInformation (out.getData(), (int) out.getDataSize());

    // Only impact is listed, yet the load is clean: parameters absent from this older form are not
    // reported as repairs.
    EXPECT_EQ (processor.loadReport().status, jv::StateLoadReport::clean) << processor.loadReport().message;
    EXPECT_FLOAT_EQ (processor.getParameterTree().getRawParameterValue ("impact")->load(), 0.125f);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
    EXPECT_EQ (processor.currentScene(), 0);
    EXPECT_EQ (processor.currentSide(), 0);
    EXPECT_EQ (processor.editorWidth.load(), 1300);
    // The XML holds no comparison sides, so both have to equal the state that was just loaded.
    const auto live = processor.snapshot();
    for (int side = 0; side < 2; ++side)
        EXPECT_TRUE (processor.comparisonSnapshot (side).isEquivalentTo (live));
}

TEST_F (SessionState, MutatedAndTruncatedBlobsNeverCorruptTheSession)
{
    edit (processor);
    const auto good = stateOf (processor);
    // A fixed seed makes a failing trial number repeatable.
    juce::Random random (2114);
    int refusals = 0, loads = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        auto blob = good;
        // Every third trial is cut to between 1 and the full number of bytes. The + 1 keeps the
        // blob from becoming empty, which the random index below could not handle.
        if (trial % 3 == 0)
            blob.setSize ((size_t) random.nextInt ((int) blob.getSize()) + 1);
        for (int f = 0, n = 1 + random.nextInt (4); f < n; ++f)
            blob[random.nextInt ((int) blob.getSize())] = (char) random.nextInt (256);

        // Taken anew in each trial, because an accepted load becomes the session that the next
        // trial starts from.
        const auto before = stateOf (processor);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto report = processor.loadReport();
        if (report.status == jv::StateLoadReport::refused)
        {
            ++refusals;
            ASSERT_EQ (stateOf (processor), before) << "trial " << trial << ": " << report.message;
            continue;
        }
        ++loads;
        const auto after = stateOf (processor);
        // An accepted blob may have needed repairs, but what is saved afterwards must need none,
        // so a new processor has to load it as clean.
        JovrinProcessor check;
        check.setStateInformation (after.getData(), (int) after.getSize());
        ASSERT_EQ (check.loadReport().status, jv::StateLoadReport::clean) << "trial " << trial << ": " << check.loadReport().message;
    }
    // These floors show that both branches really ran; without them, a loader that refused
    // everything would pass.
    EXPECT_GT (refusals, 20);
    EXPECT_GT (loads, 20);
}

TEST (UserPresetOnProcessor, SavingNamesTheWorkingPresetAndLoadingAppliesTheFile)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Declared before the processor so that the redirected home is in place when the processor is
    // built and outlives it.
    jv::testing::ScopedHome home;
    JovrinProcessor processor;
    const auto revision = processor.stateRevision.load();

    // Trimming and dropping the slash leave nothing of this name, so the save is refused and the
    // program stays at 0.
    EXPECT_EQ (processor.saveUserPreset (" / ").getErrorMessage(), "Give the preset a name.");
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // 0.2 is normalised here, while the level read back on the next line is in the parameter's own
    // range. The later comparison uses that same range.
    processor.getParameterTree().getParameter ("bus_lead_level")->setValueNotifyingHost (0.2f);
    const auto level = processor.getParameterTree().getRawParameterValue ("bus_lead_level")->load();
    ASSERT_TRUE (processor.saveUserPreset ("  Night / Drive ").wasOk());
    // A user preset is reported as program -1. Its name is trimmed but keeps the slash; the file
    // name loses it, which leaves two spaces in "Night  Drive".
    EXPECT_EQ (processor.getCurrentProgram(), -1);
    EXPECT_EQ (processor.getProgramName (-1), "Night / Drive");
    // The count was read before the refused save and the parameter change, so the successful save
    // alone accounts for the one step.
    EXPECT_EQ (processor.stateRevision.load(), revision + 1);
    const auto file = processor.userDataFolder().getChildFile ("Presets/Night  Drive.jvpreset");
    ASSERT_TRUE (file.existsAsFile());

    // Selecting a factory program first means that the -1 below can only come from loading the
    // file.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    ASSERT_TRUE (processor.loadUserPreset (file).wasOk());
    EXPECT_EQ (processor.getCurrentProgram(), -1);
    EXPECT_FLOAT_EQ (processor.getParameterTree().getRawParameterValue ("bus_lead_level")->load(), level);
    EXPECT_EQ (processor.getProgramName (-1), "Night / Drive");

    EXPECT_EQ (processor.loadUserPreset (file.getSiblingFile ("none.jvpreset")).getErrorMessage(), "Not a preset file.");
}

TEST_F (SessionState, StoredSlotsAreWrittenCanonicalAndTheCurrentOnesAsTheLiveState)
{
    processor.recallScene (1);
    set (processor, "impact", 0.9f);
    // Edited as a copy and then put in the slot, because other handles may share the stored tree.
    auto lacking = jv::testing::ProcessorInternals::scenes (processor)[0].createCopy();
    lacking.removeChild (jv::testing::paramOf (lacking, "texture"), nullptr);
    jv::testing::ProcessorInternals::scenes (processor)[0] = lacking;
    jv::testing::ProcessorInternals::scenes (processor)[2] = juce::ValueTree ("Other");
    auto custom = jv::testing::ProcessorInternals::comparisons (processor)[1].createCopy();
    custom.setProperty ("preset", 18, nullptr);
    jv::testing::ProcessorInternals::comparisons (processor)[1] = custom;

    const auto blob = stateOf (processor);
    const auto root = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
    const auto live = root.getChild (0);
    const auto scenes = root.getChildWithName ("SCENES");
    const auto sides = root.getChildWithName ("COMPARISONS");

    EXPECT_TRUE (scenes.getChild (1).isEquivalentTo (live)) << "the current scene is the live state";
    EXPECT_TRUE (sides.getChild (0).isEquivalentTo (live)) << "so is the current side";
    EXPECT_TRUE (jv::testing::paramOf (scenes.getChild (0), "texture").isValid()) << "a missing entry is written with its default";
    EXPECT_TRUE (scenes.getChild (2).isEquivalentTo (live)) << "a slot the repair cannot use is written as the live state";
    // The preset number 18 is written as -1, while the architecture text of the same slot goes out
    // unchanged.
    EXPECT_EQ ((int) sides.getChild (1)["preset"], -1);
    EXPECT_EQ (sides.getChild (1).getChildWithName ("ARCH")["json"], custom.getChildWithName ("ARCH")["json"]);
    EXPECT_TRUE (jv::testing::ProcessorInternals::scenes (processor)[2].hasType ("Other")) << "saving changes no slot";

    // The slots were repaired on the way out, so the load finds nothing left to repair.
    JovrinProcessor fresh;
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (fresh.loadReport().status, jv::StateLoadReport::clean) << fresh.loadReport().message;
}

TEST_F (SessionState, RepeatedRoundTripsGiveEverySettingBackExactly)
{
    // Values as a host sends them: anywhere in 0..1, between steps, on skewed and choice ranges alike.
    juce::Random rng (8);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (rng.nextFloat());
    const auto first = stateOf (processor);

    // What the sound uses: a switch holds whatever the host sent, but only which side of one half it is on counts.
    const auto realValue = [] (juce::AudioProcessorParameter* p) {
        // convertFrom0to1() also snaps to a legal step, so a switch sent 0.7 and one restored as
        // 1.0 compare equal. A parameter without a range is compared by its raw value.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : p->getValue();
    };
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (realValue (p));

    // A failed ASSERT returns from this lambda only, so the loops go on; the messages therefore
    // name the kind of trip and its number.
    const auto expectSame = [&] (JovrinProcessor& p, const juce::MemoryBlock& blob, const char* how, int trip) {
        ASSERT_TRUE (blob == first) << how << ", trip " << trip;
        const auto& params = p.getParameters();
        for (int i = 0; i < params.size(); ++i)
            ASSERT_EQ (realValue (params[i]), values[(size_t) i]) << how << ", trip " << trip << ", " << i;
    };

    auto blob = first;
    for (int trip = 0; trip < 100; ++trip)
    {
        // Each trip loads what the previous one saved but is compared with the first blob, so a
        // small rounding drift cannot build up unnoticed.
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        blob = stateOf (processor);
        expectSame (processor, blob, "same instance", trip);
    }
    // A project reopened again and again loads into a new instance each time.
    for (int trip = 0; trip < 10; ++trip)
    {
        // Continues from the last blob of the loop above, making a chain of 110 loads in all.
        JovrinProcessor fresh;
        fresh.setStateInformation (blob.getData(), (int) blob.getSize());
        blob = stateOf (fresh);
        expectSame (fresh, blob, "new instance", trip);
    }
}
