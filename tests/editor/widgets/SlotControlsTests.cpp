/*
 * Checks the panel of rows that SlotControls builds for the module in one rack slot. A test places
 * a module in the free slot, builds the panel on the processor, then changes parameters, runs
 * audio blocks or calls the timer callback by hand. Value texts come from what the audio side last
 * used, so a changed parameter shows only after blocks have been processed and the panel has been
 * built or ticked again.
 */
#include "EditorLook.h"
#include "JvRackParams.h"
#include "SlotControls.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <memory>

using jv::ui::SlotControls;

namespace
{
constexpr int freeSlot = 6;   // slot 7, which the default chain leaves empty

/** A prepared processor with a module in the free slot, whose audio thread the test runs by hand. */
class Controls : public jv::testing::EditRig
{
protected:
    jv::ui::Look look;

    Controls() { p.prepareToPlay (48000.0, 256); }

    void place (int type)
    {
        p.selectModule (freeSlot, type);
        // Runs the processor's deferred update at once, as the tests here do not run a message
        // loop that would deliver it. Panels are built after this call.
        p.handleAsyncUpdate();
    }

    /** 100 ms of silence: longer than any control ramp. */
    void play()
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        // 19 blocks of 256 are 4864 samples, about 101 ms at 48 kHz; 18 blocks would give only 96
        // ms.
        for (int i = 0; i < 19; ++i)
        {
            // processBlock writes its output into the same buffer, so without the clear the next
            // block would take that output as input.
            b.clear();
            p.processBlock (b, midi);
        }
    }

    void setControl (int control, float normalised)
    {
        param (jv::rack::controlId (freeSlot, control)).setValueNotifyingHost (normalised);
    }

    /** The rows' labels in child order: name, then value, per row. */
    static std::vector<juce::Label*> labels (SlotControls& c) { return jv::testing::childrenOfType<juce::Label> (c); }
    static std::vector<juce::Slider*> sliders (SlotControls& c) { return jv::testing::childrenOfType<juce::Slider> (c); }

    // Labels alternate name and value, so the value of row 2 is label 5. This relies on the child
    // order that the layout test checks.
    static juce::String valueOfRow (SlotControls& c, int row) { return labels (c)[(size_t) (2 * row + 1)]->getText(); }
};
} // namespace

TEST_F (Controls, ValueTextsShowWhatTheAudioThreadLastUsed)
{
    struct Case { int type; int control; float normalised; const char* text; };
    const Case cases[] = {
        { 7, 0, 0.425f, "42.5%" },               // Clean Amount: a bare 0..1 control, as a percentage
        { 12, 0, 2.5f / 3.0f, "Transformer" },   // Heat Model at 2.5: the half goes to even
        { 12, 0, 2.6f / 3.0f, "Transistor" },
        { 11, 0, 0.5f, "-30.0 dB" },             // Comp Threshold, steps of 0.1
        { 11, 4, 0.0f, "20 ms" },                // Comp Release, steps of 1
        { 11, 1, 0.0f, "1.00 :1" },              // Comp Ratio, steps of 0.01
        { 11, 5, 1.0f, "On" },                   // Comp Auto Release, a switch
        { 11, 5, 0.2f, "Off" },
        { 11, 8, 0.5f, "50.0%" },                // Comp Mix, 0..100 with its own %
    };
    for (const auto& c : cases)
    {
        place (c.type);
        setControl (c.control, c.normalised);
        // Built after the parameter is set but before any block has run, so its texts still come
        // from the earlier state. The second panel is built once the audio has caught up.
        SlotControls before (p, freeSlot);
        play();
        SlotControls after (p, freeSlot);
        const auto row = c.control;   // a module's controls are valid from the first on
        EXPECT_EQ (valueOfRow (after, row), c.text) << jv::rack::typeName (c.type) << " control " << c.control;
        // When a case sets the control to its default, the earlier text may already match, so the
        // inequality is asked only of the other values.
        if (c.normalised != p.controlInfo (c.type, c.control).defaultValue)
        {
            EXPECT_NE (valueOfRow (before, row), c.text) << "the text is the audio thread's, not the parameter's";
        }

        // The panel from before the blocks must catch up through its own tick, without being
        // rebuilt.
        before.timerCallback();
        EXPECT_EQ (valueOfRow (before, row), c.text) << "each tick reads afresh";
    }
}

TEST_F (Controls, ARowPerValidControlLaidOutNameSliderValue)
{
    place (7);
    SlotControls c (p, freeSlot);
    c.setLookAndFeel (&look);
    EXPECT_EQ (c.getTitle(), "Slot 7 controls");
    EXPECT_EQ (c.getWidth(), 380);
    // Three rows of 26 plus a margin of 4 above and 4 below make 86.
    EXPECT_EQ (c.getHeight(), 3 * 26 + 8);

    const auto l = labels (c);
    const auto s = sliders (c);
    ASSERT_EQ (l.size(), 6u);
    ASSERT_EQ (s.size(), 3u);
    const char* names[] = { "Amount", "Sensitivity", "Output" };
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ (l[(size_t) (2 * r)]->getText(), names[r]);
        EXPECT_EQ (s[(size_t) r]->getTitle(), names[r]);
        EXPECT_EQ (s[(size_t) r]->getTooltip(), "");
        // The columns meet without gaps: the name spans 6 to 136, the slider 136 to 294 and the
        // value 294 to 374, which leaves 6 of the 380 at the right. Row 2 starts at 4 + 52 = 56.
        EXPECT_EQ (l[(size_t) (2 * r)]->getBounds(), juce::Rectangle<int> (6, 4 + 26 * r, 130, 26));
        EXPECT_EQ (s[(size_t) r]->getBounds(), juce::Rectangle<int> (136, 4 + 26 * r, 158, 26));
        EXPECT_EQ (l[(size_t) (2 * r + 1)]->getBounds(), juce::Rectangle<int> (294, 4 + 26 * r, 80, 26));
    }
    EXPECT_EQ (c.getChildComponent (0), l[0]);
    EXPECT_EQ (c.getChildComponent (1), s[0]);
    EXPECT_EQ (c.getChildComponent (2), l[1]);
}

TEST_F (Controls, ARowStepMovesItsSlotControlAsOneUndoStep)
{
    place (7);
    SlotControls c (p, freeSlot);
    auto* output = sliders (c)[2];
    const auto before = value (jv::rack::controlId (freeSlot, 2));
    const auto steps = undoSteps();
    output->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_GT (value (jv::rack::controlId (freeSlot, 2)), before);
    // The neighbouring control must keep its default, which shows that the row writes to its own
    // control and not to an adjacent one.
    EXPECT_FLOAT_EQ (value (jv::rack::controlId (freeSlot, 1)), p.controlInfo (7, 1).defaultValue);
    EXPECT_EQ (undoSteps(), steps + 1);
}

TEST_F (Controls, AfterATypeChangeTheRowsGoBlankAndStayInert)
{
    place (11);
    SlotControls c (p, freeSlot);
    EXPECT_TRUE (c.isTimerRunning());
    EXPECT_NE (valueOfRow (c, 0), "");

    // The module is swapped under a living panel whose rows were built for type 11. The next tick
    // has to notice the mismatch, blank the values, disable the sliders and stop the timer, or the
    // old rows would edit the new module's controls.
    place (7);
    c.timerCallback();
    EXPECT_FALSE (c.isTimerRunning());
    EXPECT_EQ (labels (c)[0]->getText(), "Threshold") << "the names stay";
    for (int r = 0; r < (int) sliders (c).size(); ++r)
    {
        EXPECT_EQ (valueOfRow (c, r), "");
        EXPECT_FALSE (sliders (c)[(size_t) r]->isEnabled());
    }
}

TEST_F (Controls, AStageOrAnEmptySlotHasNoRows)
{
    // Type 0 is Empty and type 2 is the Presence stage; neither gives the panel any rows.
    for (int type : { 0, 2 })
    {
        p.selectModule (freeSlot, type);
        SlotControls c (p, freeSlot);
        EXPECT_EQ (sliders (c).size(), 0u);
        // With no rows the height is a fixed 40, not the 8 that the row formula would give.
        EXPECT_EQ (c.getHeight(), 40);
    }
}
