/*
 * Tests what clicks in the header and on the main page do to the page shown, the parameters and
 * the undo history. A typical test sets parameters on the processor, takes the undo count as a
 * baseline, clicks, then compares the count, the toggle states and the live values. The baseline
 * is read after the setup, so steps recorded by the setup do not count against the click. Scenes
 * and the A and B sides are told apart by giving them different values and going back to them.
 */
#include "EditorRig.h"

#include "Params.h"
#include "support/ProcessorInternals.h"

#include <mutex>

// The header's and main page's actions on a real window and processor, clicked as a user clicks.
namespace
{
class EditorActions : public jv::testing::EditorTest
{
protected:
    // Gives the plain value in the parameter's own range, not the normalised 0 to 1 form, so a
    // choice such as morph_target comes back as its index.
    float value (const juce::String& id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    // The flush comes first so that a finished gesture still waiting is counted as a step; the
    // history is then read under the processor's state mutex.
    int undoSteps()
    {
        processor.flushPendingGestureUndo();
        const std::lock_guard<JovrinProcessor::Mutex> lock (processor.getStateMutex());
        return (int) jv::testing::ProcessorInternals::history (processor).undo.size();
    }

    /** The live state without its preset index and working preset: the sound the parameters make. */
    juce::ValueTree parameters()
    {
        // Both removals do nothing when the property or child is absent, so trees with and without
        // them can be compared.
        auto tree = processor.snapshot();
        tree.removeProperty ("preset", nullptr);
        tree.removeChild (tree.getChildWithName ("ARCH"), nullptr);
        return tree;
    }
};
} // namespace

TEST_F (EditorActions, PageToggleShowsItsPageAndTheShownPagesToggleReturnsToTheMain)
{
    auto& e = open();
    standIn (e, e.mixer);
    standIn (e, e.studio);
    e.mixerButton.setEnabled (true);
    e.studioButton.setEnabled (true);

    struct Case { const char* clicks; int page; bool mixerOn, studioOn; };
    // One letter is one click. In SMS the second S finds the mixer shown, not the studio, so it
    // opens page 2 again; in SS it finds its own page shown and goes back to page 0.
    for (const auto& c : { Case { "M", 1, true, false }, Case { "MM", 0, false, false }, Case { "MS", 2, false, true },
                           Case { "SMS", 2, false, true }, Case { "SS", 0, false, false } })
    {
        // Puts the cases on equal ground. Without it MM would start on the page 1 left by the case
        // M and would end there instead of on page 0.
        e.showPage (0, false);
        for (auto* k = c.clicks; *k != 0; ++k)
            click (*k == 'M' ? (juce::Button&) e.mixerButton : (juce::Button&) e.studioButton);
        EXPECT_EQ (e.page, c.page) << c.clicks;
        EXPECT_EQ (e.mixer->isVisible(), c.mixerOn) << c.clicks;
        EXPECT_EQ (e.studio->isVisible(), c.studioOn) << c.clicks;
        EXPECT_EQ (e.mixerButton.getToggleState(), c.mixerOn) << c.clicks;
        EXPECT_EQ (e.studioButton.getToggleState(), c.studioOn) << c.clicks;
        EXPECT_FALSE (e.scopeButton.getToggleState()) << c.clicks;
        EXPECT_EQ (e.knobs[0].isVisible(), c.page == 0) << c.clicks;
    }
}

TEST_F (EditorActions, AssistantToggleShowsThePanelBesideAnyPage)
{
    auto& e = open();
    ASSERT_NE (e.assistant, nullptr);
    ASSERT_TRUE (e.assistantButton.isEnabled());
    standIn (e, e.mixer);
    e.mixerButton.setEnabled (true);

    click (e.assistantButton);
    EXPECT_TRUE (e.assistant->isVisible());
    // The panel takes 360 of the 1280 design units, so the display shrinks from 740 to 380 and the
    // mixer from 1280 to 920.
    EXPECT_EQ (e.displayArea.getWidth(), 380) << "laid out again beside the panel";
    click (e.mixerButton);
    EXPECT_TRUE (e.assistant->isVisible()) << "a page change leaves the panel alone";
    EXPECT_EQ (e.mixer->getWidth(), 920);
    click (e.assistantButton);
    EXPECT_FALSE (e.assistant->isVisible());
    EXPECT_EQ (e.page, 1);
    EXPECT_EQ (e.mixer->getWidth(), 1280);
}

TEST_F (EditorActions, PressingTheCurrentSceneRecordsNothing)
{
    auto& e = open();
    // Moves the live value away from what the scene was filled with: a click that reloaded the
    // stored scene would lose the 0.9.
    processor.set ("impact", 0.9f);
    const auto steps = undoSteps();
    click (e.sceneButtons[0]);
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_EQ (processor.currentScene(), 0);
    EXPECT_FLOAT_EQ (value ("impact"), 0.9f);
    EXPECT_TRUE (e.sceneButtons[0].getToggleState()) << "a click on the lit scene leaves it lit";
}

TEST_F (EditorActions, EachSceneSwitchIsOneStepAndOneUndoReturnsTheSound)
{
    auto& e = open();
    const auto initial = value ("impact");
    processor.set ("impact", 0.9f);
    const auto steps = undoSteps();

    click (e.sceneButtons[1]);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (processor.currentScene(), 1);
    EXPECT_TRUE (e.sceneButtons[1].getToggleState());
    EXPECT_FALSE (e.sceneButtons[0].getToggleState());
    EXPECT_FLOAT_EQ (value ("impact"), initial) << "scene 2 holds the sound it was filled with";

    processor.set ("impact", 0.2f);
    click (e.sceneButtons[0]);
    EXPECT_FLOAT_EQ (value ("impact"), 0.9f) << "the scene left kept the live state";
    click (e.sceneButtons[1]);
    EXPECT_FLOAT_EQ (value ("impact"), 0.2f);

    // A fresh baseline, because the switches above have added steps of their own.
    const auto before = undoSteps();
    click (e.sceneButtons[2]);
    ASSERT_EQ (undoSteps(), before + 1);
    click (e.undoButton);
    EXPECT_EQ (processor.currentScene(), 1);
    EXPECT_FLOAT_EQ (value ("impact"), 0.2f) << "one Undo returns the sound and the scene";
}

TEST_F (EditorActions, AToBToARestoresAExactly)
{
    auto& e = open();
    // One value of several kinds: a knob, a detail, a bus setting and a mode, so that a kind left
    // out of the side's stored state shows up in the comparison at the end.
    processor.set ("impact", 0.83f);
    processor.set (jv::detailId (4, 2), 0.1f);
    processor.set (jv::busId (3, 0), -7.5f);
    processor.set ("layers_mode", 3.0f);
    const auto a = processor.snapshot();
    auto steps = undoSteps();

    click (e.bButton);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_TRUE (e.bButton.getToggleState());
    EXPECT_FALSE (e.aButton.getToggleState());
    // Changes B widely, down to the preset index and working preset through factory preset 9, so
    // that nothing can match A merely because it was left alone.
    processor.set ("impact", 0.1f);
    processor.set ("texture_mode", 2.0f);
    processor.applyPresetWithSmartLock (jv::factoryPresets()[9], nullptr, 9);

    // Read again because the edits on B may have recorded steps; the count has to cover the click
    // on A alone.
    steps = undoSteps();
    click (e.aButton);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_TRUE (e.aButton.getToggleState());
    EXPECT_TRUE (processor.snapshot().isEquivalentTo (a)) << "every parameter, the preset index and the working preset";
}

TEST_F (EditorActions, CopyMakesBothSidesEqualAsOneStep)
{
    auto& e = open();
    processor.set ("presence", 0.31f);
    processor.set (jv::detailId (1, 0), 0.9f);
    const auto live = parameters();
    const auto steps = undoSteps();

    click (e.copyButton);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (processor.currentSide(), 0) << "the current side stays selected";
    EXPECT_TRUE (parameters().isEquivalentTo (live)) << "Copy changes nothing live";

    // Selecting B loads its stored state into the live parameters, which is how the test sees what
    // Copy wrote to the other side.
    click (e.bButton);
    EXPECT_TRUE (parameters().isEquivalentTo (live)) << "B now holds what A held";
    EXPECT_FLOAT_EQ (value ("presence"), 0.31f);

    // With B now current, Copy runs the other way: 0.6 is set on B, copied to A, and read back
    // after A is selected.
    processor.set ("presence", 0.6f);
    click (e.copyButton);
    click (e.aButton);
    EXPECT_FLOAT_EQ (value ("presence"), 0.6f) << "copied from B back to A";
}

// If the waiting gesture were not turned into a step before the undo ran, Undo would have no step
// for this change and impact would stay at 0.95. Redo then shows that the gesture's end value was
// recorded too.
TEST_F (EditorActions, UndoTurnsAFinishedGestureIntoItsOwnStepFirst)
{
    auto& e = open();
    auto* impact = processor.getParameterTree().getParameter ("impact");
    const auto before = value ("impact");
    impact->beginChangeGesture();
    impact->setValueNotifyingHost (0.95f);
    impact->endChangeGesture();   // not yet flushed into the history

    click (e.undoButton);
    EXPECT_FLOAT_EQ (value ("impact"), before);
    click (e.redoButton);
    EXPECT_NEAR (value ("impact"), 0.95f, 1.0e-6f);
}

TEST_F (EditorActions, ModeKeyRecordsTheModeItLeaves)
{
    auto& e = open();
    auto& selector = *e.modeSelectors[5];
    const auto mode = (int) value ("space_mode");
    // The neighbouring key, wrapping at the end: with three keys and mode 2 this gives (2 + 1) % 3
    // = 0. It differs from the current mode as long as there are at least two keys.
    const auto other = (mode + 1) % selector.getNumKeys();
    const auto steps = undoSteps();

    // Clicks the key of the mode already set. The baseline above is then still good for the click
    // on the other key.
    click (selector.getKey (mode));
    EXPECT_EQ (undoSteps(), steps) << "the lit key changes nothing";
    click (selector.getKey (other));
    EXPECT_EQ ((int) value ("space_mode"), other);
    EXPECT_EQ (undoSteps(), steps + 1);
    click (e.undoButton);
    EXPECT_EQ ((int) value ("space_mode"), mode);
}

TEST_F (EditorActions, MorphBoxSetsTheTargetOnlyWhenItChanges)
{
    auto& e = open();
    jv::testing::GestureLog log (*processor.getParameterTree().getParameter ("morph_target"));

    processor.set ("morph_target", 7.0f);   // from the host: the box shows it only at the next tick
    // Clears what the set above may have logged, so that the counts below come from the box alone.
    log.starts = log.ends = 0;
    // Needed for the next step to mean anything: a combo box sends no change when it is given the
    // id it already shows, so the editor's handler would not run at all.
    ASSERT_NE (e.morphBox.getSelectedId(), 8);
    e.morphBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (log.starts, 0) << "picking the target it already has sets nothing";

    // Ids are the choice index plus one, since a combo box keeps 0 for no selection: id 12 sets
    // target 11. The synchronous notification runs the handler before the call returns, so the log
    // can be read at once.
    e.morphBox.setSelectedId (12, juce::sendNotificationSync);
    EXPECT_EQ (log.starts, 1);
    EXPECT_EQ (log.ends, 1);
    EXPECT_EQ ((int) value ("morph_target"), 11);
}

TEST_F (EditorActions, ShapingStripsShowDetailTextInQuietInk)
{
    auto& e = open();
    struct Case { float value; const char* text; };
    // A detail runs from 0 to 1 and shows as a signed distance from its centre, (value - 0.5) *
    // 200: 0.75 gives +50 and 0.2 gives -60. The centre itself shows 0 without a sign.
    for (auto c : { Case { 0.5f, "0" }, Case { 0.75f, "+50" }, Case { 0.2f, "-60" } })
    {
        processor.set (jv::detailId (1, 3), c.value);
        EXPECT_EQ (e.detailStrips[1]->values[3].getText(), c.text) << c.value;
    }
    for (auto& strip : e.detailStrips)
        for (auto& label : strip->values)
            EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xff2c3336));
}
