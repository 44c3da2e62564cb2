/*
 * Exercises the Scope page as a user would, through its menus, buttons and knobs, on top of a real
 * processor. Tones are written into the processor's tap, and the page captures them on a refresh,
 * which a test calls itself or leaves to showing the page and to its timer. Settings take another
 * path: a change goes to the screen at once, without waiting for a capture, so a frozen page can
 * still update its header. The knobs are bound to the processor's parameters, and the rig's undo
 * count shows how a drag is recorded.
 */
#include "ScopePanel.h"

#include "PluginProcessor.h"
#include "support/EditRig.h"
#include "support/SyntheticTap.h"
#include "support/UiRig.h"

#include <cmath>
#include <thread>

namespace
{
using Rect = juce::Rectangle<int>;

class ScopePage : public jv::testing::EditRig
{
protected:
    jv::ui::ScopePanel panel { p };
    // Running sample count for the tap. Each call continues where the last tone ended, so the
    // newest samples belong to the latest tone.
    std::uint64_t played = 0;

    ScopePage() { panel.setBounds (8, 68, 1264, 600); }
    // Hiding the page ends its reading of the tap before the page and then the rig's processor are
    // torn down.
    ~ScopePage() override { panel.setVisible (false); }

    /** More of a tone on both rings, as the processor would have written it. */
    void play (double hz, double seconds)
    {
        played += (std::uint64_t) (seconds * 48000.0);
        jv::testing::playInto (p.scopeTap, played, jv::testing::tapTone (hz, 48000.0), jv::testing::tapTone (hz, 48000.0, 0.3f));
    }

    // The synchronous notification runs the page's change handler before this returns, so the
    // effect can be checked on the next line.
    static void choose (juce::ComboBox& box, int index) { box.setSelectedItemIndex (index, juce::sendNotificationSync); }

    // Flips the state silently and then runs the handler once, directly. The state has to change
    // first, so that the handler finds the new one.
    static void toggle (juce::Button& b)
    {
        b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
        b.onClick();
    }

    // Plays a whole gesture on the knob: press at the centre, four equal moves, release. With dy =
    // -40 the moves reach -10, -20, -30 and -40 pixels, and upwards raises the value.
    static void drag (juce::Slider& knob, float dy)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto at = knob.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::Point<float> position, juce::ModifierKeys mods)
        {
            return juce::MouseEvent (source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, at, now, 1, false);
        };
        knob.mouseDown (event (at, juce::ModifierKeys::leftButtonModifier));
        for (int i = 1; i <= 4; ++i)
            knob.mouseDrag (event (at + juce::Point<float> (0.0f, dy * (float) i / 4.0f), juce::ModifierKeys::leftButtonModifier));
        knob.mouseUp (event (at + juce::Point<float> (0.0f, dy), {}));
    }
};
} // namespace

TEST_F (ScopePage, LaysOutAtFullWidthAndBesideTheAssistant)
{
    // At the full width of 1264 the knobs stand in columns 135 pixels apart, each centred over its
    // label. At 904, beside the Assistant, the freeze button shrinks from 90 to 44 so that it ends
    // at 870, level with the right edge of the menus.
    struct Case { int width; juce::Component* child; Rect expected; };
    const Case cases[] = {
        { 1264, &panel.screen, { 34, 30, 754, 492 } },        { 1264, &panel.title, { 34, 522, 754, 28 } },
        { 1264, &panel.subtitle, { 34, 550, 754, 20 } },      { 1264, &panel.knobs[0], { 843, 42, 96, 96 } },
        { 1264, &panel.knobs[2], { 1113, 42, 96, 96 } },      { 1264, &panel.knobs[4], { 978, 184, 96, 96 } },
        { 1264, &panel.knobLabels[0], { 824, 134, 135, 22 } }, { 1264, &panel.knobLabels[5], { 1094, 276, 135, 22 } },
        { 1264, &panel.viewCaption, { 824, 328, 96, 30 } },   { 1264, &panel.viewBox, { 920, 330, 310, 26 } },
        { 1264, &panel.timeBox, { 920, 368, 310, 26 } },      { 1264, &panel.levelBox, { 920, 406, 310, 26 } },
        { 1264, &panel.triggerBox, { 920, 444, 310, 26 } },   { 1264, &panel.tracesCaption, { 824, 480, 96, 30 } },
        { 1264, &panel.dryButton, { 920, 480, 70, 30 } },     { 1264, &panel.outButton, { 990, 480, 90, 30 } },
        { 1264, &panel.freezeButton, { 1080, 480, 90, 30 } },
        { 904, &panel.screen, { 34, 30, 500, 492 } },         { 904, &panel.knobs[0], { 585, 42, 70, 70 } },
        { 904, &panel.knobs[5], { 785, 158, 70, 70 } },       { 904, &panel.viewBox, { 666, 278, 204, 26 } },
        { 904, &panel.dryButton, { 666, 428, 70, 30 } },      { 904, &panel.outButton, { 736, 428, 90, 30 } },
        { 904, &panel.freezeButton, { 826, 428, 44, 30 } },
    };
    for (const auto& c : cases)
    {
        panel.setSize (c.width, 600);
        EXPECT_EQ (c.child->getBounds(), c.expected) << c.child->getTitle() << c.child->getName() << " at " << c.width
                                                     << ": " << c.child->getBounds().toString();
    }
}

TEST_F (ScopePage, MenusOfferTheTablesAndStartAtTwoMillisecondsAndAQuarter)
{
    // Joins each item's text and id, so one comparison covers wording, order and numbering. Ids
    // start at 1 because a ComboBox keeps 0 for no selection.
    const auto items = [] (juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i) + "#" + juce::String (box.getItemId (i)));
        return texts.joinIntoString ("|");
    };
    EXPECT_EQ (items (panel.viewBox), "Waveform#1|Pitch#2");
    EXPECT_EQ (items (panel.timeBox), "0.5 ms#1|1 ms#2|2 ms#3|5 ms#4|10 ms#5|20 ms#6|50 ms#7");
    EXPECT_EQ (items (panel.levelBox), "0.05 FS#1|0.10 FS#2|0.25 FS#3|0.50 FS#4");
    EXPECT_EQ (items (panel.triggerBox), "Rising, dry#1|Rising, output#2|Free run#3");
    EXPECT_EQ (panel.viewBox.getText(), "Waveform");
    // Ten columns of 2 ms make 20 ms across the screen, or 960 samples at 48 kHz.
    EXPECT_EQ (panel.timeBox.getText(), "2 ms");
    // Eight rows of 0.25 FS cover 2 FS, exactly from -1 to +1.
    EXPECT_EQ (panel.levelBox.getText(), "0.25 FS");
    EXPECT_EQ (panel.triggerBox.getText(), "Rising, dry");
    EXPECT_TRUE (panel.dryButton.getToggleState());
    EXPECT_TRUE (panel.outButton.getToggleState());
    EXPECT_FALSE (panel.freezeButton.getToggleState());
}

TEST_F (ScopePage, PitchViewDisablesTheWaveformMenusAndWaveformEmptiesTheTrail)
{
    play (220.0, 2.0);
    choose (panel.viewBox, 1);
    // The time, level and trigger menus have no bearing on the pitch view, whose scales are fixed,
    // so they are disabled while it is chosen.
    for (auto* box : { &panel.timeBox, &panel.levelBox, &panel.triggerBox })
        EXPECT_FALSE (box->isEnabled());
    EXPECT_TRUE (panel.screen.pitchView);
    panel.refresh();
    EXPECT_GT (panel.trail.count, 100) << "the trail refills from the rings";
    EXPECT_TRUE (panel.screen.headerText().startsWith ("PITCH   0.4 s/div"));

    choose (panel.viewBox, 0);
    for (auto* box : { &panel.timeBox, &panel.levelBox, &panel.triggerBox })
        EXPECT_TRUE (box->isEnabled());
    panel.refresh();
    EXPECT_EQ (panel.trail.count, 0);
    EXPECT_FALSE (panel.screen.pitchView);
}

TEST_F (ScopePage, FreezeHoldsThePictureWhileTheSettingsStillReachTheHeader)
{
    play (220.0, 1.0);
    panel.refresh();
    ASSERT_TRUE (panel.screen.hasData);
    // Copies the samples, so each later comparison is against the picture as it was before the
    // freeze.
    const auto held = panel.screen.frame.dry;

    toggle (panel.freezeButton);
    EXPECT_TRUE (panel.screen.headerText().endsWith ("FROZEN"));
    play (330.0, 0.5);
    panel.refresh();
    EXPECT_EQ (panel.screen.frame.dry, held) << "a frozen page captures nothing";

    // Index 3 is the 5 ms entry, as item indices start at 0.
    choose (panel.timeBox, 3);
    EXPECT_TRUE (panel.screen.headerText().startsWith ("5 ms/div")) << "the header follows at once";
    panel.refresh();
    EXPECT_EQ (panel.screen.frame.dry, held) << "but not the picture";

    toggle (panel.freezeButton);
    panel.refresh();
    // Released, the page captures again and picks up the 330 Hz tone played during the freeze.
    EXPECT_NE (panel.screen.frame.dry, held);
    EXPECT_TRUE (panel.screen.headerText().startsWith ("5 ms/div"));
}

TEST_F (ScopePage, TogglingATraceChangesTheScreenAtOnceWithoutACapture)
{
    play (220.0, 1.0);
    panel.refresh();
    const auto start = panel.screen.frame.start;
    toggle (panel.dryButton);
    EXPECT_FALSE (panel.screen.showDry);
    EXPECT_TRUE (panel.screen.showOut);
    EXPECT_FALSE (panel.screen.pendingArea().isEmpty()) << "repainted";
    EXPECT_EQ (panel.screen.frame.start, start);
}

TEST_F (ScopePage, KeyAndScaleReachTheScreenAsNotesOfTheKey)
{
    struct Case { float key, scale; const char* text; int inScale, outOfScale; };
    // The mask is indexed by pitch class with C as 0, not by distance from the key. C# major
    // pentatonic is C#, D#, F, G# and A#, so 10 is in and 0 is out. In A minor 9 is A and 10 is
    // A#. The chromatic scale has no note outside it, which -1 marks.
    const Case cases[] = { { 9, 2, "KEY A MINOR", 9, 10 }, { 1, 4, "KEY C# MAJOR PENTATONIC", 10, 0 }, { 0, 0, "KEY C CHROMATIC", 1, -1 } };
    for (const auto& c : cases)
    {
        p.set ("key", c.key);
        p.set ("scale", c.scale);
        // Pushes the settings to the screen without a capture, so no tone has to be played here.
        panel.pushView();
        EXPECT_EQ (panel.screen.keyText, c.text);
        EXPECT_TRUE (panel.screen.scaleMask[(size_t) c.inScale]) << c.text;
        if (c.outOfScale >= 0)
        {
            EXPECT_FALSE (panel.screen.scaleMask[(size_t) c.outOfScale]) << c.text;
        }
    }
}

TEST_F (ScopePage, KnobDragMovesTheMainKnobsParameterAsOneUndoStep)
{
    // Read before the drag, so that the test doesn't depend on how many steps the rig already has.
    const auto steps = undoSteps();
    const auto before = value ("texture");
    drag (panel.knobs[2], -40.0f);
    EXPECT_GT (value ("texture"), before + 0.01f);
    // The four moves between press and release must merge into one step; otherwise the single undo
    // below would bring back only part of the way.
    EXPECT_EQ (undoSteps(), steps + 1);
    p.undo();
    EXPECT_NEAR (value ("texture"), before, 1.0e-6);
}

TEST_F (ScopePage, ReadsTheTapOnlyWhileShown)
{
    play (220.0, 1.0);
    // Becoming visible triggers the first capture by itself; the test doesn't call refresh.
    panel.setVisible (true);
    EXPECT_TRUE (panel.screen.hasData) << "showing refreshes at once";
    play (330.0, 0.5);
    // Runs the message loop for a while, because JUCE timers fire from it and the page's timer
    // would otherwise never get a turn.
    jv::testing::serveMessages (150);
    const auto running = panel.screen.frame.dry;
    EXPECT_NEAR (panel.screen.frame.dryPitch.hz, 330.0f, 2.0f) << "the timer keeps capturing";

    panel.setVisible (false);
    play (440.0, 0.5);
    jv::testing::serveMessages (150);
    EXPECT_EQ (panel.screen.frame.dry, running) << "hidden, it reads nothing";
    panel.setVisible (true);
    // The 440 Hz tone was played while the page was hidden, so finding it now shows that a new
    // capture was made on showing.
    EXPECT_NEAR (panel.screen.frame.dryPitch.hz, 440.0f, 2.0f);
}

TEST_F (ScopePage, EveryControlIsDescribedForScreenReaders)
{
    struct Case { juce::Component* c; const char* title; const char* description; };
    const Case cases[] = {
        { &panel.screen, "Scope", "Dry input (dim) and the plugin's output (bright), lined up sample for sample" },
        { &panel.viewBox, "View", "Waveform: the two signals sample by sample. Pitch: their measured pitch over the last 4 seconds on the key's notes" },
        { &panel.timeBox, "Time per division", "How much time one of the ten columns covers" },
        { &panel.levelBox, "Level per division", "How much of full scale one of the eight rows covers (0.25 FS shows exactly 0 dBFS at the top)" },
        { &panel.triggerBox, "Trigger", "Holds the waveform still by starting each frame where the chosen trace crosses zero going up" },
        { &panel.dryButton, "Show dry", "The input as it arrived, delayed by the plugin's latency" },
        { &panel.outButton, "Show output", "What the plugin sends to the host" },
        { &panel.freezeButton, "Freeze", "Holds the current frame so you can study it" },
        { &panel.knobs[1], "Motion", "Motion (the same control as on the main screen)" },
        { &panel.knobs[5], "Space", "Space (the same control as on the main screen)" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.c->getTitle(), c.title);
        EXPECT_EQ (c.c->getDescription(), c.description) << c.title;
        // Not every component here can carry a tooltip. Those that can must show the same words
        // that a screen reader gets, so the two can't drift apart.
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c.c))
        {
            EXPECT_EQ (tip->getTooltip(), c.description) << c.title;
        }
    }
    EXPECT_EQ (panel.knobLabels[1].getText(), "MOTION");
    EXPECT_EQ (panel.title.getText(), "JOVRIN");
    EXPECT_EQ (panel.subtitle.getText(), "DUAL-TRACE VOICE SCOPE");
}

TEST_F (ScopePage, DrawsItsKnobsAsDarkLabKnobsWithoutALamp)
{
    for (auto& knob : panel.knobs)
    {
        EXPECT_NE (dynamic_cast<jv::ui::ScopeLook*> (&knob.getLookAndFeel()), nullptr);
        // The look draws its lamp from this property, so leaving it unset is what keeps the page's
        // knobs without one.
        EXPECT_FALSE (knob.getProperties().contains ("effective"));
        EXPECT_FALSE (knob.getProperties().contains ("alu"));
    }
    const auto image = jv::testing::render (panel.knobs[0]);
    EXPECT_EQ (jv::testing::countNear (image, juce::Colour (0xff12a050), 24), 0);
}
