/*
 * Checks the mixer page's channel strips: which parameter each control drives, how strips and
 * controls are laid out, and how they are coloured. The fixture holds one panel built on the rig,
 * and strip() reaches into it by bus index. Wiring tests act on one side, by key press or click or
 * by setting the parameter, and read the result on the other. Layout tests need no window: they
 * set a size and compare bounds, and the colour test renders the panel to an image.
 */
#include "EditorPalette.h"
#include "MixerPanel.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

using jv::ui::ChannelStrip;
using jv::ui::MixerPanel;

namespace
{
class Mixer : public jv::testing::EditRig
{
protected:
    // Built after the base class and destroyed before it, so the rig the panel refers to outlives
    // it.
    MixerPanel panel { p };

    ChannelStrip& strip (int bus) { return *panel.strips[(size_t) bus]; }

    // triggerClick only posts a message, so the queue has to be run before the button and its
    // parameter show the result.
    static void click (juce::Button& b)
    {
        b.triggerClick();
        jv::testing::runPostedMessages();
    }
};

/** A strip whose middle area (between the name and the buttons, less the gap) is m pixels high. */
juce::Rectangle<int> faderWithMiddle (ChannelStrip& s, int m)
{
    // Besides the middle, the height holds two margins of 6, the name of 20, the buttons of 24 and
    // a gap of 4. A middle of 500 therefore needs a strip 560 high.
    s.setSize (120, m + 12 + 20 + 24 + 4);
    return s.fader.getBounds();
}
} // namespace

TEST_F (Mixer, EveryControlDrivesItsOwnBusParameterAndReturnsOwnNoSends)
{
    panel.setSize (1280, 616);
    for (int bus = 0; bus < jv::numBuses; ++bus)
    {
        auto& s = strip (bus);
        const juce::String name (jv::busNames[(size_t) bus]);
        EXPECT_EQ (s.getTitle(), name + " bus");
        EXPECT_EQ (s.fader.getTitle(), name + " level");
        for (int i = 0; i < ChannelStrip::numKnobs; ++i)
        {
            auto& knob = s.knobs[(size_t) i];
            // Knobs from index 6 on are sends. Buses from numSendBuses on still hold these knob
            // objects, but they must not be children of the strip.
            const bool send = i >= 6;
            if (send && bus >= jv::numSendBuses)
            {
                EXPECT_EQ (knob.getParentComponent(), nullptr) << name << " " << i;
                EXPECT_EQ (s.captions[(size_t) i].getParentComponent(), nullptr);
                EXPECT_FALSE (knob.isAccessible());
                EXPECT_TRUE (knob.getBounds().isEmpty()) << "no gap row is laid out for them";
                continue;
            }
            EXPECT_EQ (knob.getParentComponent(), &s);
            EXPECT_EQ (knob.getTitle(), name + " " + ChannelStrip::knobCaptions[(size_t) i] + (send ? " send" : ""));
            EXPECT_EQ (s.captions[(size_t) i].getText(), ChannelStrip::knobCaptions[(size_t) i]);

            // A key step on the knob moves its own parameter, as one gesture.
            const auto id = jv::busId (bus, ChannelStrip::knobProperties[(size_t) i]);
            // The log has to exist before the key press, or it would miss the start of the
            // gesture.
            jv::testing::GestureLog log (param (id));
            const auto before = value (id);
            // The step goes left unless the knob already stands at its minimum, where a left step
            // would change nothing and the comparison below would fail. The key is handed to the
            // knob directly, so no keyboard focus is needed.
            EXPECT_TRUE (knob.keyPressed (juce::KeyPress (before > knob.getMinimum() ? juce::KeyPress::leftKey : juce::KeyPress::rightKey)));
            EXPECT_NE (value (id), before) << id;
            EXPECT_EQ ((float) knob.getValue(), value (id)) << id;
            EXPECT_EQ (log.starts, 1) << id;
        }
    }

    // Nothing the return strips hold for a screen reader is a send (JUCE makes the handlers only on screen,
    // from these children and titles).
    for (int bus = jv::numSendBuses; bus < jv::numBuses; ++bus)
        for (auto* child : strip (bus).getChildren())
            EXPECT_FALSE (child->getTitle().endsWith ("send") || child->getTitle().endsWith ("Atmos")) << child->getTitle();
}

TEST_F (Mixer, FaderTakesAHundredAndTwentyUntilTheMiddleIsThreeSeventyOneThenGrowsWithIt)
{
    auto& s = strip (0);
    struct Case { int middle, fader; };
    // The cases fit min(middle, max(120, middle - 250)): 90 is too low and is all fader, 370 still
    // gives 120, 371 gives 121 and 500 gives 250.
    for (auto c : { Case { 90, 90 }, Case { 200, 120 }, Case { 370, 120 }, Case { 371, 121 }, Case { 500, 250 } })
    {
        const auto f = faderWithMiddle (s, c.middle);
        EXPECT_EQ (f.getHeight(), c.fader) << c.middle;
        EXPECT_EQ (f.getBottom(), 6 + 20 + c.middle) << "it sits at the bottom of the middle area";
    }
}

TEST_F (Mixer, KnobsFillRowsOfFiftyEightAboveTheFader)
{
    auto& lead = strip (0);
    lead.setSize (150, 548);   // W 138, half 69, middle 500
    // Rows start at 26, below the margin and the name, and step by 58, which is 44 for the knob
    // and 14 for its caption. The first six knobs go in pairs, 138 / 2 = 69 wide; the three sends
    // share one row at 138 / 3 = 46.
    const juce::Rectangle<int> expected[] = { { 6, 26, 69, 44 }, { 75, 26, 69, 44 }, { 6, 84, 69, 44 }, { 75, 84, 69, 44 },
                                              { 6, 142, 69, 44 }, { 75, 142, 69, 44 }, { 6, 200, 46, 44 }, { 52, 200, 46, 44 },
                                              { 98, 200, 46, 44 } };
    for (int i = 0; i < ChannelStrip::numKnobs; ++i)
    {
        EXPECT_EQ (lead.knobs[(size_t) i].getBounds(), expected[i]) << i;
        EXPECT_EQ (lead.captions[(size_t) i].getBounds(), expected[i].withY (expected[i].getBottom()).withHeight (14)) << i;
    }
    // Each button is half the inner width less 2 pixels on either side, so 69 becomes 65 and 4
    // pixels stay between them. The top is 548 - 6 - 24 = 518.
    EXPECT_EQ (lead.muteButton.getBounds(), juce::Rectangle<int> (8, 518, 65, 24));
    EXPECT_EQ (lead.soloButton.getBounds(), juce::Rectangle<int> (77, 518, 65, 24));
}

TEST_F (Mixer, StripsShareTheWidthInEighthsBelowTheTitle)
{
    panel.setSize (1280, 616);
    EXPECT_EQ (panel.title.getBounds(), juce::Rectangle<int> (12, 12, 90, 24));
    EXPECT_EQ (panel.caption.getBounds(), juce::Rectangle<int> (102, 12, 1166, 24));
    // The panel less 12 on each side is 1256 wide, or 157 for each of eight strips. Each strip
    // gives up 4 pixels on both sides, so the first starts at 16 and is 149 wide. The height runs
    // from 44 to 604, again 12 short of the edge.
    for (int bus = 0; bus < jv::numBuses; ++bus)
        EXPECT_EQ (strip (bus).getBounds(), juce::Rectangle<int> (16 + 157 * bus, 44, 149, 560)) << bus;

    panel.setSize (20, 30);   // less than nothing left for the strips
    for (int bus = 0; bus < jv::numBuses; ++bus)
        EXPECT_EQ (strip (bus).getWidth(), 0);
}

TEST_F (Mixer, MuteAndSoloLatchAndFollowTheirParametersFromElsewhere)
{
    auto& s = strip (3);
    const auto mute = jv::busId (3, jv::busProp::mute), solo = jv::busId (3, jv::busProp::solo);

    click (s.muteButton);
    EXPECT_TRUE (s.muteButton.getToggleState()) << "stays latched";
    EXPECT_EQ (value (mute), 1.0f);
    click (s.soloButton);
    EXPECT_EQ (value (solo), 1.0f);

    // Each click was an undo step of its own, so one undo leaves the mute on.
    p.undo();   // takes the solo back
    EXPECT_FALSE (s.soloButton.getToggleState());
    EXPECT_TRUE (s.muteButton.getToggleState());

    p.applyPresetWithSmartLock (jv::factoryPresets()[2], nullptr, 2);   // mixer not locked: back to defaults
    EXPECT_FALSE (s.muteButton.getToggleState());

    p.set (solo, 1.0f);
    EXPECT_TRUE (s.soloButton.getToggleState());
    // This click must switch solo off, which works only if the button had taken over the state set
    // from outside.
    click (s.soloButton);
    EXPECT_EQ (value (solo), 0.0f);
}

TEST_F (Mixer, ANarrowStripGivesItsChildrenNoWidth)
{
    for (int bus : { 0, 7 })
    {
        auto& s = strip (bus);
        // The two side margins of 6 need 12 pixels, so the inner width would be -2; it has to stop
        // at 0 for the children.
        s.setSize (10, 400);
        for (auto* child : s.getChildren())
            EXPECT_EQ (child->getWidth(), 0) << bus << " " << child->getTitle();
    }
}

TEST_F (Mixer, ReturnStripsAreTintedAndMuteAndSoloLightInTheirColours)
{
    panel.setSize (1280, 616);
    const auto image = jv::testing::render (panel);
    // Between the name and the first knob row nothing is drawn but the strip itself.
    const auto at = [&] (int bus) { return image.getPixelAt (strip (bus).getX() + 4, strip (bus).getY() + 40); };
    EXPECT_EQ (at (0), jv::ui::panel);
    EXPECT_EQ (at (4), jv::ui::panel);
    // Blending rounds each channel, so a distance of 1 is allowed here, while the untinted strips
    // must match exactly. The alpha 0x14 is 20 of 255, about 8 percent.
    EXPECT_LE (jv::testing::colourDistance (at (5), jv::testing::over (jv::ui::panel, jv::ui::accent.withAlpha ((juce::uint8) 0x14))), 1);
    EXPECT_EQ (at (7), at (5));
    // x 2 lies left of the first strip, which starts at 16, and inside the outline at x 0.
    EXPECT_EQ (image.getPixelAt (2, 300), jv::ui::background);
    EXPECT_EQ (image.getPixelAt (0, 300), jv::ui::track) << "the outline";

    auto& s = strip (0);
    EXPECT_EQ (s.muteButton.findColour (juce::TextButton::buttonOnColourId), jv::ui::redZone.withAlpha ((juce::uint8) 0xb2));
    EXPECT_EQ (s.soloButton.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffffd166));
}

TEST_F (Mixer, LevelBoxShowsDecibels)
{
    auto& s = strip (1);
    move (jv::busId (1, jv::busProp::level), -6.0f);
    EXPECT_TRUE (s.fader.getTextFromValue (s.fader.getValue()).endsWith (" dB")) << s.fader.getTextFromValue (s.fader.getValue());
    EXPECT_EQ (s.fader.getTextBoxWidth(), 60);
    EXPECT_EQ (s.fader.getTextBoxHeight(), 16);
    EXPECT_TRUE (s.fader.isTextBoxEditable());
}
