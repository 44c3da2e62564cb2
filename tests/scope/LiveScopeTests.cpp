/*
 * Opens the editor, feeds tones into the processor's tap and checks what the live scope shows as
 * the display keys, the Assistant and the Scope page change its surroundings. Clicking a display
 * key selects the waveform, the pitch view or the map, and a scope that comes back into view
 * captures from the tap at once. The live scope and the Scope page read the same tap but fill
 * separate pitch trails. A tone has to be played before a frame or trail holds anything to check.
 */
#include "editor/EditorRig.h"

#include "LiveScope.h"
#include "ScopePanel.h"
#include "support/SyntheticTap.h"

// The main page's live scope in the window: its place, its fixed view, the display keys and its own trail.
namespace
{
class LiveScopeInWindow : public jv::testing::EditorTest
{
protected:
    // Total samples written so far at 48 kHz. It only grows, so each tone follows the last one in
    // the tap, as in a running stream.
    std::uint64_t played = 0;

    void play (double hz, double seconds)
    {
        played += (std::uint64_t) (seconds * 48000.0);
        jv::testing::playInto (processor.scopeTap, played, jv::testing::tapTone (hz, 48000.0), jv::testing::tapTone (hz, 48000.0, 0.3f));
    }

    // The arrow is a multi-byte UTF-8 sequence, which juce::String must be told about, as its
    // plain char constructor expects ASCII.
    static juce::String arrowText (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
};
} // namespace

TEST_F (LiveScopeInWindow, WindowOpensOnTheWaveformInTheDisplayWindow)
{
    auto& e = open();
    ASSERT_NE (e.liveScope, nullptr);
    EXPECT_EQ (e.display, 0);
    EXPECT_TRUE (e.displayButtons[0].getToggleState());
    for (auto& key : e.displayButtons)
        EXPECT_TRUE (key.isEnabled()) << key.getButtonText();
    EXPECT_TRUE (e.liveScope->isVisible());
    EXPECT_FALSE (e.mapPad.isVisible());
    EXPECT_EQ (e.liveScope->getBounds(), juce::Rectangle<int> (36, 92, 740, 488));
    EXPECT_EQ (e.liveScope->screen.getBounds(), juce::Rectangle<int> (0, 0, 740, 488));
    EXPECT_EQ (e.liveScope->getTitle(), "Scope");
    EXPECT_EQ (e.liveScope->screen.getTitle(), "Scope");
    EXPECT_EQ (e.liveScope->screen.headerText(), arrowText ("2 ms/div   0.25 FS/div   (L+R)/2   TRIG \xe2\x86\x91 DRY   NO DATA"));
    EXPECT_EQ (e.liveScope->screen.readoutText(), "No audio yet");

    standIn (e, e.assistant);
    e.assistant->setVisible (true);
    e.resized();
    // The Assistant takes 360 pixels off the right: the width falls from 740 to 380, while the
    // corner and the height stay.
    EXPECT_EQ (e.liveScope->getBounds(), juce::Rectangle<int> (36, 92, 380, 488)) << "beside the Assistant";
    EXPECT_EQ (e.scopePanel->getBounds(), juce::Rectangle<int> (8, 68, 904, 600));
}

TEST_F (LiveScopeInWindow, DisplayKeysChooseWaveformPitchOrTheMap)
{
    auto& e = open();
    auto& live = *e.liveScope;
    play (220.0, 2.0);
    // Key 9 with scale 2 reads as A minor in the header. Both are set before the click because the
    // click is what pushes them to the screen.
    processor.set ("key", 9.0f);
    processor.set ("scale", 2.0f);

    click (e.displayButtons[1]);
    EXPECT_TRUE (live.pitchView);
    EXPECT_FALSE (e.displayButtons[0].getToggleState());
    EXPECT_TRUE (live.screen.headerText().startsWith ("PITCH   0.4 s/div   1 semitone/row   KEY A MINOR"));
    EXPECT_GT (live.trail.count, 100) << "refreshed at once";

    // The key moves and the screen is read inside the click itself, so no pitch tick can land between them.
    juce::String keyAfterClick;
    // The editor's own handler is kept and wrapped for one click. It must be put back afterwards,
    // since the wrapper refers to locals of this test.
    const auto choose = e.displayButtons[1].onClick;
    e.displayButtons[1].onClick = [&]
    {
        processor.set ("key", 2.0f);
        choose();
        keyAfterClick = live.screen.keyText;
    };
    click (e.displayButtons[1]);
    e.displayButtons[1].onClick = choose;
    EXPECT_EQ (keyAfterClick, "KEY A MINOR") << "choosing the view it shows pushes nothing";
    live.refresh();
    EXPECT_EQ (live.screen.keyText, "KEY D MINOR") << "but each pitch tick reads the key";

    click (e.displayButtons[0]);
    EXPECT_FALSE (live.pitchView);
    EXPECT_EQ (live.trail.count, 0) << "the waveform empties the trail";
    EXPECT_TRUE (live.screen.hasData);
    EXPECT_TRUE (live.screen.headerText().endsWith ("TRIG'D"));

    click (e.displayButtons[2]);
    EXPECT_FALSE (live.isVisible());
    EXPECT_TRUE (e.mapPad.isVisible());
    // A copy of the samples, not a reference, so a later capture would show up as a difference.
    const auto held = live.screen.frame.dry;
    play (330.0, 0.5);
    jv::testing::serveMessages (150);
    EXPECT_EQ (live.screen.frame.dry, held) << "hidden behind the map, it reads nothing";

    click (e.displayButtons[0]);
    EXPECT_TRUE (live.isVisible());
    EXPECT_NEAR (live.screen.frame.dryPitch.hz, 330.0f, 2.0f) << "shown again, it captures at once";
}

TEST_F (LiveScopeInWindow, EachScopeKeepsItsOwnTrail)
{
    auto& e = open();
    auto& live = *e.liveScope;
    auto* page = dynamic_cast<jv::ui::ScopePanel*> (e.scopePanel.get());
    ASSERT_NE (page, nullptr);
    play (220.0, 2.0);
    click (e.displayButtons[1]);
    const auto liveCount = live.trail.count;
    const auto liveHead = live.trail.head;
    ASSERT_GT (liveCount, 0);
    // The screen points at its owner's trail instead of holding one, so two scopes sharing a trail
    // would show here.
    EXPECT_EQ (live.screen.trail, &live.trail);

    click (e.scopeButton);
    EXPECT_FALSE (live.isVisible()) << "the Scope page hides the live scope";
    page->viewBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    play (220.0, 0.5);
    jv::testing::serveMessages (150);
    EXPECT_GT (page->trail.count, 0);
    EXPECT_EQ (page->screen.trail, &page->trail);
    EXPECT_EQ (live.trail.count, liveCount) << "the live trail rests";
    EXPECT_EQ (live.trail.head, liveHead);

    click (e.scopeButton);
    EXPECT_TRUE (live.isVisible());
    EXPECT_NE (live.trail.head, liveHead) << "and continues from where it was";
    // The half second played meanwhile is caught up from the rings: 50 points, one for each 480
    // samples at 48 kHz. A full trail stays at its capacity.
    EXPECT_EQ (live.trail.count, std::min (liveCount + 50, jv::scope::PitchTrail::capacity));
}

TEST_F (LiveScopeInWindow, MacroKnobsAreDarkLabKnobsWithTheLiveLamp)
{
    auto& e = open();
    EXPECT_NE (dynamic_cast<jv::ui::ScopeLook*> (e.labLook.get()), nullptr);
    for (auto* knob : { &e.knobs[0], &e.knobs[5], static_cast<jv::ui::ParamSlider*> (&e.expressionKnob) })
        EXPECT_EQ (&knob->getLookAndFeel(), e.labLook.get());
    EXPECT_TRUE (e.expressionKnob.getProperties().contains ("alu"));

    processor.effectiveKnobs[0].store (0.8f);
    // Called by hand so that the new effective value reaches the knob's drawing without waiting
    // for the timer.
    e.timerCallback();
    const auto image = jv::testing::render (e.knobs[0]);
    EXPECT_GT (jv::testing::countNear (image, juce::Colour (0xff12a050), 24), 4) << "the lamp at the live value";
}
