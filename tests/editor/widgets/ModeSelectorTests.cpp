/*
 * Tests a row of keys that sets a choice parameter and lights the key for its current value. A
 * click on a dark key calls the callback first and then changes the parameter in one gesture; a
 * change from the host or from undo lights the key without the callback. The fixture records an
 * undo step in that callback, so the order decides whether undo can return to the old mode. The
 * last test builds selectors of its own to check the layout.
 */
#include "EditorPalette.h"
#include "ModeSelector.h"
#include "Params.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

using jv::testing::countNear;
using jv::testing::GestureLog;
using jv::ui::ModeSelector;

namespace
{
/** The Impact knob's mode keys, wired as the window wires them: a dark key records an undo step first. */
class ModeKeys : public jv::testing::EditRig
{
protected:
    int changes = 0;
    // Starts at -1, which no mode uses, so a callback that never ran cannot pass for one that saw
    // mode 0.
    float valueSeenByOnChange = -1.0f;
    ModeSelector selector { param ("impact_mode"), jv::modeChoices (0), jv::knobNames[0], [this]
                            {
                                ++changes;
                                valueSeenByOnChange = value ("impact_mode");
                                // Stores the state before the click changes it. If the parameter
                                // moved first, the step would hold the new mode and undo would
                                // change nothing.
                                p.captureUndo();
                            } };

    ModeKeys() { selector.setBounds (0, 0, 300, 30); }

    void click (int key)
    {
        // Return on a key is JUCE's own click path; the click arrives as a posted message.
        static_cast<juce::Component&> (selector.getKey (key)).keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Without this the click would still be waiting in the queue, and the test would look at
        // the old state.
        jv::testing::runPostedMessages();
    }

    std::vector<bool> lit()
    {
        std::vector<bool> out;
        for (int i = 0; i < selector.getNumKeys(); ++i)
            out.push_back (selector.getKey (i).getToggleState());
        return out;
    }
};
} // namespace

TEST_F (ModeKeys, KeysShowTheParameterAtOnce)
{
    EXPECT_EQ (selector.getNumKeys(), 3);
    EXPECT_EQ (selector.getSelected(), juce::roundToInt (value ("impact_mode")));
    const auto keys = lit();
    // Nothing has refreshed the selector since it was built: the constructor has to light the key,
    // and just one of them.
    EXPECT_EQ (std::count (keys.begin(), keys.end(), true), 1);
}

TEST_F (ModeKeys, ClickingADarkKeyRecordsTheUndoStepBeforeOneGesture)
{
    move ("impact_mode", 0.0f);
    const auto steps = undoSteps();
    GestureLog log (param ("impact_mode"));

    click (2);
    EXPECT_EQ (changes, 1);
    // The callback must still see 0, the mode from before the click, while the parameter reads 2
    // afterwards.
    EXPECT_FLOAT_EQ (valueSeenByOnChange, 0.0f);
    EXPECT_FLOAT_EQ (value ("impact_mode"), 2.0f);
    EXPECT_EQ (log.starts, 1);
    EXPECT_EQ (log.ends, 1);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (lit(), (std::vector<bool> { false, false, true }));

    p.undo();
    EXPECT_FLOAT_EQ (value ("impact_mode"), 0.0f);
    // Undo has to reach the keys through the parameter, as there is no refresh here.
    EXPECT_EQ (lit(), (std::vector<bool> { true, false, false }));
}

TEST_F (ModeKeys, ClickingTheLitKeyChangesNothing)
{
    move ("impact_mode", 1.0f);
    const auto steps = undoSteps();
    GestureLog log (param ("impact_mode"));

    click (1);
    EXPECT_EQ (changes, 0);
    // No gesture at all, not even an empty one, which a host could take for an edit.
    EXPECT_EQ (log.starts + log.ends + log.changes, 0);
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_EQ (lit(), (std::vector<bool> { false, true, false }));
}

TEST_F (ModeKeys, HostChangeLightsTheKeyWithoutCallingOnChange)
{
    // The sequence visits all three modes, with the change wrapped in a gesture as a host would
    // send it. The callback count stays at 0, so host moves do not fill the undo history.
    for (float mode : { 2.0f, 0.0f, 1.0f })
    {
        begin ("impact_mode");
        move ("impact_mode", mode);
        end ("impact_mode");
        EXPECT_EQ (selector.getSelected(), (int) mode);
        EXPECT_TRUE (selector.getKey ((int) mode).getToggleState());
    }
    EXPECT_EQ (changes, 0);
}

TEST_F (ModeKeys, KeysAreDescribedForScreenReaders)
{
    EXPECT_EQ (selector.getTitle(), "Impact mode");
    EXPECT_TRUE (selector.isKeyboardFocusContainer());
    const auto choices = jv::modeChoices (0);
    for (int i = 0; i < selector.getNumKeys(); ++i)
    {
        auto& key = selector.getKey (i);
        EXPECT_EQ (key.getTitle(), "Impact mode: " + choices[i]);
        EXPECT_EQ (key.getDescription(), "What Impact does");
        EXPECT_EQ (key.getTooltip(), "What Impact does");
        EXPECT_EQ (key.getButtonText(), choices[i]);
    }
}

TEST_F (ModeKeys, LitKeyIsCreamWithAGreenLampAndDarkKeysAreGrey)
{
    move ("impact_mode", 1.0f);
    // 312 px less two gaps of 6 leaves 100 px for each of the three keys, enough area for the
    // pixel counts below.
    selector.setBounds (0, 0, 312, 30);
    const auto image = jv::testing::render (selector);
    for (int i = 0; i < 3; ++i)
    {
        const auto keyArea = selector.getKey (i).getBounds();
        const bool on = i == 1;
        // Comparing the result with "on" tests both directions: the lit key must show the colour,
        // and the other two must not show more than a trace of it.
        EXPECT_EQ (countNear (image, jv::ui::lab::phosphor, 4, keyArea) > 10, on) << i;
        EXPECT_EQ (countNear (image, jv::ui::lab::cream, 3, keyArea) > 500, on) << i;
        EXPECT_EQ (countNear (image, jv::ui::lab::keyGrey, 3, keyArea) > 500, ! on) << i;
        // The dark keys have a small patch of this colour where the lit one has its green lamp.
        EXPECT_EQ (countNear (image, juce::Colour (0xff3d4a43), 4, keyArea) > 10, ! on) << i;
    }
}

TEST (ModeSelectorLayout, KeysShareTheWidthWithSixPixelGaps)
{
    // There is no fixture here, so JUCE's message system has to be started by hand before a
    // component is made.
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case { int width, keys; std::vector<int> x; int keyWidth; };
    // A key gets (width - 6 * (keys - 1)) / keys, rounded down: 100 px and 4 keys give 82 / 4, so
    // 20, and a step of 26. In 10 px the gaps alone need 18, so keys shrink to 0 and the last two
    // stop at x = 10, not at 12 and 18.
    for (const auto& c : { Case { 20, 3, { 0, 8, 16 }, 2 }, Case { 100, 4, { 0, 26, 52, 78 }, 20 },
                           Case { 77, 1, { 0 }, 77 }, Case { 10, 4, { 0, 6, 10, 10 }, 0 }, Case { 50, 0, {}, 0 } })
    {
        juce::StringArray names;
        for (int i = 0; i < c.keys; ++i)
            names.add ("Mode " + juce::String (i));
        // The parameter gets one stand-by entry when there are no names, as a JUCE choice
        // parameter needs at least one. The selector still receives the empty list and must make
        // no keys.
        juce::AudioParameterChoice choice ({ "mode", 1 }, "Mode", names.isEmpty() ? juce::StringArray { "Only" } : names, 0);
        ModeSelector selector (choice, names, "Test", {});
        selector.setBounds (0, 0, c.width, 24);
        ASSERT_EQ (selector.getNumKeys(), c.keys);
        for (int i = 0; i < c.keys; ++i)
        {
            EXPECT_EQ (selector.getKey (i).getX(), c.x[(size_t) i]) << c.width << " px, key " << i;
            EXPECT_EQ (selector.getKey (i).getHeight(), 24);
            EXPECT_EQ (selector.getKey (i).getWidth(), c.keyWidth) << c.width << " px, key " << i;
            EXPECT_LE (selector.getKey (i).getRight(), c.width);
        }
    }
}
