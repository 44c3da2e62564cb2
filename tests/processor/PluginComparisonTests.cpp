/*
 * Drives a real processor through its A/B comparison and checks what each operation does to the
 * live state and to the undo history. selectAB swaps the live side, setComparison writes the side
 * that is not playing, and comparisonSnapshot reads either. Tests call clearHistory before the
 * operation they measure, so that steps left by the setup are not counted.
 */
#include "PluginProcessor.h"

#include "support/JuceTest.h"
#include "support/SnapshotTrees.h"

namespace
{
class Comparison : public jv::testing::JuceTest
{
protected:
    JovrinProcessor processor;

    void setKnob (const char* id, float normalised)
    {
        processor.getParameterTree().getParameter (id)->setValueNotifyingHost (normalised);
    }
    float knob (const char* id) { return processor.getParameterTree().getParameter (id)->getValue(); }

    // Counts by undoing until nothing is left, so the processor ends at its oldest recorded state
    // with the history used up. Call it after any check that needs the current state.
    int undoSteps()
    {
        int n = 0;
        while (processor.canUndo())
        {
            processor.undo();
            ++n;
        }
        return n;
    }
};
} // namespace

TEST_F (Comparison, SwitchingToBAndBackRestoresAExactlyWithOneStepPerSwitch)
{
    setKnob ("impact", 0.2f);
    processor.applyPresetWithSmartLock (jv::factoryPresets()[6], nullptr, 6);
    processor.clearHistory();
    const auto a = processor.snapshot();

    processor.selectAB (1);
    EXPECT_EQ (processor.currentSide(), 1);
    EXPECT_EQ (processor.abSide.load(), 1) << "the loudness match measures the side that plays";
    setKnob ("impact", 0.9f);
    processor.applyPresetWithSmartLock (jv::factoryPresets()[2], nullptr, 2);
    const auto b = processor.snapshot();

    processor.selectAB (0);
    EXPECT_EQ (processor.abSide.load(), 0);
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (a));
    EXPECT_EQ (processor.getCurrentProgram(), 6);

    processor.selectAB (1);
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (b));

    // The latest step is the second switch to B, so a single undo lands on A as it was left, not
    // on an earlier edit of B.
    processor.undo();
    EXPECT_EQ (processor.currentSide(), 0) << "undo goes back to the side before the switch";
    EXPECT_EQ (processor.abSide.load(), 0);
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (a));
}

TEST_F (Comparison, EachSwitchIsOneUndoStep)
{
    processor.clearHistory();
    processor.selectAB (1);
    processor.selectAB (0);
    processor.selectAB (1);
    EXPECT_EQ (undoSteps(), 3);
    // Side 0 is live here because undoSteps has just undone all three switches; before that call
    // side 1 was playing.
    EXPECT_EQ (processor.currentSide(), 0);
}

TEST_F (Comparison, SelectingTheLiveSideOrNoSideRecordsNothing)
{
    processor.clearHistory();
    processor.selectAB (0);
    // 2 and -1 name no side. They are ignored rather than clamped, unlike in comparisonSnapshot,
    // where 5 reads B and -3 reads A.
    processor.selectAB (2);
    processor.selectAB (-1);
    EXPECT_FALSE (processor.canUndo());
    EXPECT_EQ (processor.currentSide(), 0);
    EXPECT_EQ (processor.abSide.load(), 0);
}

TEST_F (Comparison, SnapshotOfTheLiveSideIsTheCurrentStateAndOfTheOtherAnOwnedCopy)
{
    processor.selectAB (1);
    setKnob ("space", 0.77f);
    EXPECT_TRUE (processor.comparisonSnapshot (1).isEquivalentTo (processor.snapshot()));
    EXPECT_TRUE (processor.comparisonSnapshot (5).isEquivalentTo (processor.snapshot())) << "above 0 means B";

    // B is live and holds the changed space value, so the copy of A has to differ from the current
    // state.
    auto a = processor.comparisonSnapshot (-3);
    EXPECT_FALSE (a.isEquivalentTo (processor.snapshot()));
    a.removeAllChildren (nullptr);
    EXPECT_GT (processor.comparisonSnapshot (0).getNumChildren(), 400) << "changing the copy leaves the side alone";
}

TEST_F (Comparison, StoredSideIsRepairedSilentlyAndTheLiveSideIsNeverReplaced)
{
    processor.clearHistory();
    // Plants three faults in one tree: an unknown parameter, a value of 7 and preset 30. The
    // stored side must come back without the parameter, with the value limited to 1 and with
    // preset -1.
    auto tree = processor.snapshot();
    tree.addChild (jv::testing::param ("no_such", 1), 0, nullptr);
    jv::testing::paramOf (tree, "impact").setProperty ("value", 7.0, nullptr);
    tree.setProperty ("preset", 30, nullptr);

    processor.setComparison (0, tree);
    processor.setComparison (1, {});
    processor.setComparison (3, tree);
    EXPECT_FALSE (processor.canUndo()) << "the live side, an empty tree and no side record nothing";

    processor.setComparison (1, tree);
    EXPECT_TRUE (processor.canUndo());
    const auto stored = processor.comparisonSnapshot (1);
    EXPECT_DOUBLE_EQ ((double) jv::testing::paramOf (stored, "impact")["value"], 1.0);
    EXPECT_FALSE (jv::testing::paramOf (stored, "no_such").isValid());
    EXPECT_EQ ((int) stored["preset"], -1);
    EXPECT_EQ (processor.loadReport().status, jv::StateLoadReport::none) << "nothing is reported";

    processor.setComparison (1, juce::ValueTree ("Other"));
    EXPECT_TRUE (processor.comparisonSnapshot (1).isEquivalentTo (stored)) << "a tree the repair refuses changes nothing";
}
