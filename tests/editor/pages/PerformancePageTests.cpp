/*
 * Checks the performance page's readout, layout and parameter controls. The fixture's publish()
 * builds a telemetry frame, hands it over and calls refresh(), which brings it into page.words;
 * line() then turns those words into text, and rendering the page shows them as bars. Without a
 * refresh the page keeps the words it had. The control tests use no telemetry: they click or set
 * parameters and compare the two sides.
 */
#include "EditorPalette.h"
#include "PerformancePage.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <limits>

using jv::ui::PerformancePage;

namespace
{
using Telemetry = JovrinProcessor::Telemetry;

class Performance : public jv::testing::EditRig
{
protected:
    PerformancePage page { p };

    /** The audio thread's next frame, starting from what it publishes before the first. */
    void publish (std::initializer_list<std::pair<int, float>> floats, std::initializer_list<std::pair<int, int>> ints = {})
    {
        // Slots a call doesn't name return to their initial values instead of keeping those of the
        // call before. The second frame in the loudness test leaves out abTrimDb, so its trim
        // reads 0.0 dB again and not -1.3.
        auto w = Telemetry::initial();
        // Floats and integers share one array of words, so each has to be encoded with the
        // function for its kind.
        for (auto [i, v] : floats)
            w[(size_t) i] = Telemetry::fromFloat (v);
        for (auto [i, v] : ints)
            w[(size_t) i] = Telemetry::fromInt (v);
        p.telemetry.publish (w);
        page.refresh();
    }

    juce::String line (int i) { return PerformancePage::readoutLines (page.words)[(size_t) i]; }
};
} // namespace

TEST_F (Performance, BeforeTheFirstTickTheReadoutHearsNothing)
{
    p.telemetry.publish (Telemetry::initial());   // a frame that is never copied: the page waits for its tick
    EXPECT_EQ (line (0), "Lead note: -");
    EXPECT_EQ (line (1), "Harmony voices: -");
    EXPECT_EQ (line (2), "Choir voices: -");
    EXPECT_EQ (line (3), "Delay throws fired: 0");
    EXPECT_EQ (line (4), "Loudness A - / B - LUFS, match trim 0.0 dB");
}

TEST_F (Performance, LinesNameTheNotesCountTheThrowsAndTellTheLoudness)
{
    // Four harmony slots come first and the choir's follow them. A slot of -1 is silent and is
    // skipped in the text, while 0 is a real note, C-1.
    const auto harmony = Telemetry::firstVoiceNote, choir = Telemetry::firstVoiceNote + 4;
    // The two loudness values straddle the floor. Exactly -90.0 shows as a dash, while -89.96 is
    // above it and shows as -90.0 once rounded to one decimal, so the comparison has to be made
    // before rounding.
    publish ({ { Telemetry::loudnessA, -90.0f }, { Telemetry::loudnessB, -89.96f }, { Telemetry::abTrimDb, -1.26f } },
             { { Telemetry::note, 60 }, { harmony, 64 }, { harmony + 1, -1 }, { harmony + 2, 67 }, { harmony + 3, -1 },
               { choir, 0 }, { choir + 3, 127 }, { Telemetry::throwCount, 12 } });
    EXPECT_EQ (line (0), "Lead note: C4");
    EXPECT_EQ (line (1), "Harmony voices: E4 G4");
    EXPECT_EQ (line (2), "Choir voices: C-1 G9");
    EXPECT_EQ (line (3), "Delay throws fired: 12");
    EXPECT_EQ (line (4), "Loudness A - / B -90.0 LUFS, match trim -1.3 dB");

    // A NaN loudness must come out as a dash too, not as a number.
    publish ({ { Telemetry::loudnessA, -14.04f }, { Telemetry::loudnessB, std::numeric_limits<float>::quiet_NaN() } },
             { { Telemetry::note, 128 } });
    EXPECT_EQ (line (0), "Lead note: ") << "a note above 127 has no name";
    EXPECT_EQ (line (4), "Loudness A -14.0 / B - LUFS, match trim 0.0 dB");

    struct Case { int note; const char* name; };
    // Octaves count from -1: 69 / 12 is 5 with 9 left over, hence A4, and 11 / 12 is 0, hence B-1.
    // Numbers outside 0 to 127 give an empty name.
    for (auto c : { Case { 69, "A4" }, Case { 61, "C#4" }, Case { 11, "B-1" }, Case { 128, "" }, Case { -1, "" } })
        EXPECT_EQ (PerformancePage::noteName (c.note), c.name) << c.note;
}

TEST_F (Performance, BarsFillWithTheirClampedValues)
{
    // The size comes first, because the readout area that the layout is computed from is set when
    // the page is laid out.
    page.setSize (1268, 574);
    const auto layout = PerformancePage::readoutLayout (page.readoutArea);
    publish ({ { Telemetry::firstDelivery, 1.7f }, { Telemetry::firstDelivery + 1, -0.2f }, { Telemetry::firstDelivery + 2, 0.5f },
               { Telemetry::firstDelivery + 3, std::numeric_limits<float>::quiet_NaN() } });
    const auto image = jv::testing::render (page, jv::ui::panel);
    // Maps a share from 0 to 1 onto the bar's first to last pixel. In a bar 664 wide, 0.45 is
    // pixel 298 and 0.55 is pixel 364, on either side of the end of a half-full bar at 332.
    const auto pixel = [&] (int bar, float share)
    {
        const auto r = layout.bars[(size_t) bar];
        return image.getPixelAt (r.getX() + (int) (share * (float) (r.getWidth() - 1)), r.getCentreY());
    };
    EXPECT_EQ (pixel (0, 0.99f), jv::ui::accent) << "1.7 fills the bar";
    EXPECT_EQ (image.getPixelAt (layout.bars[0].getRight() + 2, layout.bars[0].getCentreY()), jv::ui::panel) << "and no more";
    EXPECT_EQ (pixel (1, 0.01f), jv::ui::track) << "-0.2 leaves it empty";
    EXPECT_EQ (pixel (2, 0.45f), jv::ui::accent);
    EXPECT_EQ (pixel (2, 0.55f), jv::ui::track);
    EXPECT_EQ (pixel (3, 0.01f), jv::ui::track) << "no reading, no light";
    // This bar was not given a value, so it shows the initial frame's.
    EXPECT_EQ (pixel (5, 0.01f), jv::ui::track);
}

TEST_F (Performance, MapAndControlsSitBesideEachOtherAndTheReadoutTakesTheRest)
{
    page.setSize (1268, 574);
    EXPECT_EQ (page.mapPad.getBounds(), juce::Rectangle<int> (12, 12, 360, 360));
    EXPECT_EQ (page.mapLockCaption.getBounds(), juce::Rectangle<int> (392, 12, 864, 20));
    // Each lock is 144 wide and the row starts at 392, so six of them would fill the caption's 864
    // exactly.
    for (int k = 0; k < jv::numKnobs; ++k)
        EXPECT_EQ (page.mapLocks[(size_t) k].getBounds(), juce::Rectangle<int> (392 + 144 * k, 32, 144, 26)) << k;
    EXPECT_EQ (page.expressionLabel.getBounds(), juce::Rectangle<int> (392, 66, 80, 26));
    EXPECT_EQ (page.expression.getBounds(), juce::Rectangle<int> (472, 66, 784, 26));
    // The area starts 12 below the expression row, 66 + 26 + 12 = 104, and ends at 562, 12 above
    // the page's bottom.
    EXPECT_EQ (page.readoutArea, juce::Rectangle<int> (392, 104, 864, 458));

    const auto layout = PerformancePage::readoutLayout (page.readoutArea);
    EXPECT_EQ (layout.labels[0], juce::Rectangle<int> (392, 104, 200, 24));
    // The bar is 8 high and centred in its 24-pixel row: 104 + (24 - 8) / 2 = 112. The text lines
    // follow six such rows and a gap of 10.
    EXPECT_EQ (layout.bars[0], juce::Rectangle<int> (592, 112, 664, 8));
    EXPECT_EQ (layout.lines[0], juce::Rectangle<int> (392, 104 + 6 * 24 + 10, 864, 22));

    // Too small for the readout: bars and lines shrink to nothing, and painting copes.
    page.setSize (300, 130);
    const auto tiny = PerformancePage::readoutLayout (page.readoutArea);
    EXPECT_EQ (page.readoutArea.getHeight(), 14) << "one label row, too low for its bar";
    for (const auto& r : tiny.bars)
        EXPECT_EQ (r.getHeight(), 0);
    for (const auto& r : tiny.lines)
        EXPECT_EQ (r.getHeight(), 0);
    // Nothing is compared here; the render just has to get through with empty rectangles.
    jv::testing::render (page);
}

TEST_F (Performance, MapLocksAndExpressionAreTheirParameters)
{
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        auto& toggle = page.mapLocks[(size_t) k];
        const juce::String name (jv::knobNames[(size_t) k]);
        EXPECT_EQ (toggle.getButtonText(), name);
        EXPECT_EQ (toggle.getTitle(), "Map lock " + name);
        EXPECT_EQ (toggle.getTooltip(), "Keep " + name + " still while the Performance Map moves");
        toggle.triggerClick();
        jv::testing::runPostedMessages();
        EXPECT_EQ (value (jv::mapLockIds[(size_t) k]), 1.0f) << name;
        // Setting the parameter back from outside must clear the toggle that the click has just
        // switched on.
        p.set (jv::mapLockIds[(size_t) k], 0.0f);
        EXPECT_FALSE (toggle.getToggleState()) << name << " follows its parameter";
    }
    EXPECT_EQ (page.expression.getTitle(), "Expression");
    EXPECT_EQ (page.expression.getTooltip(), "How much your delivery moves the sound");
    p.set ("expression", 0.8f);
    // The parameter stores a float and the slider a double, so 0.8 does not come back exactly.
    EXPECT_NEAR (page.expression.getValue(), 0.8, 1.0e-6);
}
