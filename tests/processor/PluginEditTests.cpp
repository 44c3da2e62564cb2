/*
 * Tests the edits a user makes to the rack: choosing, moving and bypassing modules, resetting the
 * chain, mapping macros and setting single parameters. Each test reads undoSteps, and often
 * rackVersion, before an edit and compares afterwards, so a refused edit must leave the count
 * alone and an accepted one must add exactly one step. Two tests also prepare the processor for
 * playback, to follow the unit behind a slot when its module moves.
 */
#include "JvRackParams.h"
#include "support/EditRig.h"

using jv::rack::controlId;
using jv::rack::slotId;

namespace
{
class Edits : public jv::testing::EditRig
{
protected:
    static constexpr int deEss = 9, eq = 10;

    float control (int slot, int c) { return value (controlId (slot, c)); }

    /** Sets one slot's parameters, as one step so that the history keeps room. */
    void fill (int slot, int type, bool bypass, float controlBase)
    {
        const JovrinProcessor::OneUndoStep step (p);
        p.set (slotId (slot, "type"), (float) type);
        p.set (slotId (slot, "bypass"), bypass ? 1.0f : 0.0f);
        // Gives each control its own value, so a swap or reset that mixes up controls shows. With
        // a base of 0.3, control 31 holds 0.61.
        for (int c = 0; c < jv::rack::numControls; ++c)
            p.set (controlId (slot, c), controlBase + (float) c / 100.0f);
    }
};
} // namespace

TEST_F (Edits, ControlInfoDescribesModuleControlsOnlyAndStaysPut)
{
    for (int type : { 0, 17, -1, 1, 6 })
        EXPECT_FALSE (p.controlInfo (type, 0).valid) << type;
    const auto& first = p.controlInfo (deEss, 0);
    EXPECT_TRUE (first.valid);
    // Compares addresses, not contents: repeated calls must return the same object, so a reference
    // to it can be kept.
    EXPECT_EQ (&p.controlInfo (deEss, 0), &first);
    EXPECT_FALSE (p.controlInfo (deEss, 40).valid);
}

TEST_F (Edits, MappingTargetsAreKeptWithinTheRackAndANegativeOneUnmaps)
{
    // A target is slot * 8 + control + 1, and 0 means unmapped. Eight slots of eight mappable
    // controls make 64 the highest, so 65 and 1000 are both stored as 64.
    struct Case { int set; int stored; };
    for (auto c : { Case { 22, 22 }, { 65, 64 }, { 1000, 64 }, { -1, 0 }, { -100, 0 }, { 0, 0 } })
    {
        // Starts each case from a mapped target; otherwise the cases that expect 0 could pass
        // without setMappingTarget doing anything.
        p.setMappingTarget (2, 1, 17);
        p.setMappingTarget (2, 1, c.set);
        EXPECT_EQ (p.mappingTarget (2, 1), c.stored) << c.set;
    }
    EXPECT_EQ (p.mappingTarget (8, 0), 0);
    EXPECT_EQ (p.mappingTarget (0, 2), 0);
}

TEST_F (Edits, SelectingAModuleResetsTheSlotAndUnmapsItAsOneStep)
{
    fill (2, eq, true, 0.3f);
    p.setMappingTarget (0, 0, 2 * 8 + 5 + 1);
    p.setMappingTarget (1, 1, 1 * 8 + 1);
    const auto steps = undoSteps();
    const auto rack = p.rackVersion.load(), revision = p.stateRevision.load();

    // None of these may record a step: slot 2 already holds eq, slot 8 is past the last slot, and
    // 17 is not a module type.
    p.selectModule (2, eq);
    p.selectModule (8, deEss);
    p.selectModule (2, 17);
    EXPECT_EQ (undoSteps(), steps);

    p.selectModule (2, deEss);
    EXPECT_EQ (undoSteps(), steps + 1);
    // One selection raises rackVersion by two but stateRevision by one, so the two counters cannot
    // stand in for each other.
    EXPECT_EQ (p.rackVersion.load(), rack + 2);
    EXPECT_EQ (p.stateRevision.load(), revision + 1);
    EXPECT_EQ (p.slotType (2), deEss);
    EXPECT_FALSE (p.slotBypassed (2));
    for (int c = 0; c < jv::rack::numControls; ++c)
    {
        const auto& info = p.controlInfo (deEss, c);
        // Controls the new module does not describe must drop to 0 instead of keeping the values
        // fill gave them.
        EXPECT_NEAR (control (2, c), info.valid ? info.defaultValue : 0.0f, 1e-6f) << c;
    }
    // Slot 2 owns targets 17 to 24, so 22 is cleared, while 9 belongs to slot 1 and survives.
    EXPECT_EQ (p.mappingTarget (0, 0), 0);
    EXPECT_EQ (p.mappingTarget (1, 1), 9);

    p.undo();
    EXPECT_EQ (p.slotType (2), eq);
    EXPECT_TRUE (p.slotBypassed (2));
    EXPECT_NEAR (control (2, 31), 0.61f, 1e-6f);
    EXPECT_EQ (p.mappingTarget (0, 0), 22);
}

TEST_F (Edits, MovingAModuleSwapsTheSlotsAndKeepsItsMacrosAsOneStep)
{
    fill (2, deEss, true, 0.2f);
    fill (3, eq, false, 0.5f);
    p.setMappingTarget (0, 0, 22);   // slot 2, control 5
    p.setMappingTarget (0, 1, 27);   // slot 3, control 2
    p.setMappingTarget (1, 0, 9);    // slot 1, control 0
    const auto steps = undoSteps();

    // Covers a move off either end, directions other than -1 and 1, and a slot that does not
    // exist.
    for (auto [slot, direction] : { std::pair { 0, -1 }, { 7, 1 }, { 3, 2 }, { 3, 0 }, { -1, 1 } })
        p.moveModule (slot, direction);
    EXPECT_EQ (undoSteps(), steps);

    const auto rack = p.rackVersion.load();
    p.moveModule (2, 1);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (p.rackVersion.load(), rack + 2);
    EXPECT_EQ (p.slotType (3), deEss);
    EXPECT_TRUE (p.slotBypassed (3));
    EXPECT_EQ (p.slotType (2), eq);
    EXPECT_FALSE (p.slotBypassed (2));
    for (int c = 0; c < jv::rack::numControls; ++c)
    {
        EXPECT_NEAR (control (3, c), 0.2f + (float) c / 100.0f, 1e-6f) << c;
        EXPECT_NEAR (control (2, c), 0.5f + (float) c / 100.0f, 1e-6f) << c;
    }
    // Targets follow their module by eight per slot: 22 becomes 30, 27 becomes 19, and 9 stays
    // because slot 1 took no part.
    EXPECT_EQ (p.mappingTarget (0, 0), 30);
    EXPECT_EQ (p.mappingTarget (0, 1), 19);
    EXPECT_EQ (p.mappingTarget (1, 0), 9);

    p.moveModule (3, 1);
    EXPECT_EQ (p.slotType (4), deEss);
    EXPECT_EQ (p.mappingTarget (0, 0), 38);
    p.undo();
    p.undo();
    EXPECT_EQ (p.slotType (2), deEss);
    EXPECT_EQ (p.mappingTarget (0, 0), 22);
}

TEST_F (Edits, TheAudioThreadMovesTheUnitWithItsParameters)
{
    p.prepareToPlay (48000.0, 512);
    fill (4, deEss, false, 0.1f);
    // Called directly because the test needs the unit to exist before it takes the address.
    p.handleAsyncUpdate();
    const auto* unit = p.unitAt (4, deEss);
    ASSERT_NE (unit, nullptr);

    p.moveModule (4, -1);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        block.clear();
        p.processBlock (block, midi);
    }
    // The same address proves that the existing unit moved along with its parameters and was not
    // replaced by a new one.
    EXPECT_EQ (p.unitAt (3, deEss), unit);
    EXPECT_EQ (p.slotType (3), deEss);
}

TEST_F (Edits, AMoveTheFullQueueRefusesStillSwapsOntoFreshUnits)
{
    p.prepareToPlay (48000.0, 512);
    // No block is processed between these moves, so nothing on the audio side empties the queue.
    // They touch slots 0 and 1 only, leaving 3 and 4 for the move under test.
    for (int i = 0; i < 63; ++i)
        p.moveModule (0, 1);
    fill (4, deEss, false, 0.1f);
    EXPECT_EQ (p.unitAt (3, deEss), nullptr);

    p.moveModule (4, -1);
    EXPECT_EQ (p.slotType (3), deEss);
    ASSERT_NE (p.unitAt (3, deEss), nullptr);
    // The replacement unit must already be prepared when moveModule returns, since no block or
    // update runs in between.
    EXPECT_TRUE (p.unitAt (3, deEss)->prepared.load());
}

TEST_F (Edits, ResettingTheChainRestoresEverySlotAndUnmapsEveryMacroAsOneStep)
{
    fill (1, deEss, true, 0.4f);
    fill (7, eq, true, 0.4f);
    // Maps each macro to the first control of the slot with its own number, alternating between
    // its two targets, which gives 1, 9, 17 and so on up to 57.
    for (int m = 0; m < 8; ++m)
        p.setMappingTarget (m, m % 2, m * 8 + 1);
    const auto steps = undoSteps();

    p.resetChain();
    EXPECT_EQ (undoSteps(), steps + 1);
    const int chain[] = { 2, 3, 4, 1, 5, 6, 0, 0 };
    for (int s = 0; s < jv::rack::numSlots; ++s)
    {
        EXPECT_EQ (p.slotType (s), chain[s]) << s;
        EXPECT_FALSE (p.slotBypassed (s)) << s;
        for (int c = 0; c < jv::rack::numControls; ++c)
            EXPECT_EQ (control (s, c), 0.0f) << s << " " << c;   // stages describe no controls
    }
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ (p.mappingTarget (m, k), 0) << m << " " << k;

    p.resetChain();
    EXPECT_EQ (undoSteps(), steps + 2) << "resetting the default chain is still a step";
    // Undoes the second reset only, so slot 1 shows type 3 from the first reset and not the deEss
    // that fill put there.
    p.undo();
    EXPECT_EQ (p.slotType (1), 3);
}

TEST_F (Edits, BypassingASlotIsOneStepAndLeavesTheRackVersion)
{
    const auto steps = undoSteps();
    const auto rack = p.rackVersion.load();
    p.setSlotBypassed (8, true);
    p.setSlotBypassed (-1, true);
    EXPECT_FALSE (p.slotBypassed (8));
    EXPECT_EQ (undoSteps(), steps);

    p.setSlotBypassed (5, true);
    EXPECT_TRUE (p.slotBypassed (5));
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (p.rackVersion.load(), rack);
    p.undo();
    EXPECT_FALSE (p.slotBypassed (5));
}

TEST_F (Edits, SetChangesOneParameterAsOneStepAndIgnoresUnknownIds)
{
    const auto steps = undoSteps();
    p.set ("no_such_id", 1.0f);
    EXPECT_EQ (undoSteps(), steps);
    // NaN must not reach the parameter, which reads 0 afterwards, and 99 is limited to 24. The two
    // calls together may add only one step.
    p.set ("out_gain", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (value ("out_gain"), 0.0f);
    p.set ("out_gain", 99.0f);
    EXPECT_EQ (value ("out_gain"), 24.0f);
    EXPECT_EQ (undoSteps(), steps + 1);
}
