/*
 * Checks what the editor takes over from the processor: button texts, morph box, value labels,
 * meters, lamps, undo buttons, highlights and the report banner. The usual pattern is to change
 * the processor, call timerCallback by hand and read the component at once, with no waiting for a
 * real timer. The report is looked at on one tick in fifteen, so its tests advance with
 * tickToReportCheck. The meters and lamps follow only on the main page, while the undo buttons
 * follow on others too.
 */
#include "EditorRig.h"

#include "EditorPalette.h"
#include "Params.h"
#include "PluginState.h"
#include "Presets.h"
#include "support/SnapshotTrees.h"

namespace
{
class EditorRefresh : public jv::testing::EditorTest
{
protected:
    static juce::String withChevron (const juce::String& text)
    {
        // The bytes are the UTF-8 form of U+25BE, a small triangle pointing down. They go through
        // CharPointer_UTF8 because a plain char literal given to juce::String is expected to be
        // ASCII.
        return text + juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xbe"));
    }

    // Takes the processor's own saved state, adds one setting under the given id ahead of the
    // others in the first child, and packs it again. Apart from that setting the session is a real
    // one, so a report after loading it comes from the added id.
    juce::MemoryBlock sessionWithUnknownSetting (const juce::String& id)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        auto root = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        root.getChild (0).addChild (jv::testing::param (id, 1), 0, nullptr);
        juce::MemoryBlock blob;
        jv::writeSession (root, blob);
        return blob;
    }

    void load (const juce::MemoryBlock& blob) { processor.setStateInformation (blob.getData(), (int) blob.getSize()); }

    /** Ticks until the next report check has run. */
    void tickToReportCheck (JovrinEditor& e)
    {
        // The tick comes before the test, so a counter that already stands on a check is not taken
        // as done: from 1 the loop goes on to 16, the next number with remainder 1.
        do
            e.timerCallback();
        while (e.tickCount % 15 != 1);
    }
};
} // namespace

TEST_F (EditorRefresh, DetailsButtonCountsTrimsAwayFromTheMiddle)
{
    auto& e = open();
    struct Case { float value; juce::String text; };
    // The values lie on both sides of a small tolerance around 0.5: 0.003 away in either direction
    // counts as untouched, 0.005 away counts as changed. All cases set the same detail, so the
    // count never passes 1 here.
    for (const auto& c : { Case { 0.5f, withChevron ("Sound shaping") }, Case { 0.503f, withChevron ("Sound shaping") },
                           Case { 0.497f, withChevron ("Sound shaping") }, Case { 0.505f, withChevron ("Sound shaping (1 changed)") },
                           Case { 0.0f, withChevron ("Sound shaping (1 changed)") } })
    {
        processor.set (jv::detailId (2, 1), c.value);
        e.timerCallback();
        EXPECT_EQ (e.detailsButton.getButtonText(), c.text) << c.value;
    }

    // The detail from the loop is still at 0.0, so these two make three.
    processor.set (jv::detailId (0, 0), 0.9f);
    processor.set (jv::detailId (5, 3), 0.1f);
    e.timerCallback();
    EXPECT_EQ (e.detailsButton.getButtonText(), withChevron ("Sound shaping (3 changed)"));

    click (e.detailsButton);
    EXPECT_EQ (e.detailsButton.getButtonText(), "Hide sound shaping") << "whatever the count";
    EXPECT_EQ (processor.editorDetails.load(), 1) << "the next window opens the same way";
    EXPECT_TRUE (e.detailStrips[0]->isVisible());
    click (e.detailsButton);
    EXPECT_EQ (processor.editorDetails.load(), 0);
    EXPECT_FALSE (e.detailStrips[0]->isVisible());
}

TEST_F (EditorRefresh, MorphBoxFollowsTheMorphTarget)
{
    auto& e = open();
    ASSERT_EQ (e.morphBox.getNumItems(), 18);
    struct Case { float target; int id; };
    // Item ids are the target plus one, because a JUCE ComboBox keeps id 0 for "nothing selected".
    // Target 17 gives id 18, the last item; 18 and 63 lie past the list and clear the selection.
    for (auto c : { Case { 17.0f, 18 }, Case { 0.0f, 1 }, Case { 18.0f, 0 }, Case { 63.0f, 0 }, Case { 4.0f, 5 } })
    {
        processor.set ("morph_target", c.target);
        e.timerCallback();
        EXPECT_EQ (e.morphBox.getSelectedId(), c.id) << "target " << c.target;
    }
}

TEST_F (EditorRefresh, KnobValueLabelTurnsRedAboveEightyFivePercent)
{
    auto& e = open();
    const juce::Colour red (0xff8a1414);
    struct Case { float value; const char* text; juce::Colour colour; };
    // The limit itself is not red: 0.85 keeps the ink colour and 0.86 is the first case above it.
    for (const auto& c : { Case { 0.86f, "86%", red }, Case { 0.85f, "85%", jv::ui::lab::ink }, Case { 1.0f, "100%", red },
                           Case { 0.0f, "0%", jv::ui::lab::ink } })
    {
        // No tick is made by hand here, so the label has to be right as soon as set returns.
        processor.set ("space", c.value);
        auto& label = e.knobValueLabels[5];
        EXPECT_EQ (label.getText(), c.text);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), c.colour) << c.text;
    }
}

TEST_F (EditorRefresh, MetersShowPeaksOnASixtyDecibelScale)
{
    auto& e = open();
    struct Case { float peak; float peakDb; float level; };
    // The level is 1 + dB / 60, held between 0 and 1. A peak of 0.1 is -20 dB and gives 1 - 20/60
    // = 2/3; a peak of 2.0 is about +6 dB and stays at 1. Silence has no finite decibel value and
    // reads as -180.
    for (auto c : { Case { 1.0f, 0.0f, 1.0f }, Case { 0.001f, -60.0f, 0.0f }, Case { 0.0f, -180.0f, 0.0f },
                    Case { 0.1f, -20.0f, 2.0f / 3.0f }, Case { 2.0f, 6.0206f, 1.0f } })
    {
        processor.inputMeter.store (c.peak);
        processor.outputMeter.store (c.peak);
        e.timerCallback();
        for (auto* meter : { &e.inMeter, &e.outMeter })
        {
            EXPECT_NEAR (meter->peakDb, c.peakDb, 1.0e-3) << c.peak;
            EXPECT_NEAR (meter->level, c.level, 1.0e-5) << c.peak;
        }
    }

    processor.inputMeter.store (1.0f);
    e.timerCallback();
    // This peak is about 0.0004 dB below full scale, a move of some 0.000007 of the meter. The
    // exact comparison with 1.0f shows that the level was left alone and not merely changed by
    // little.
    processor.inputMeter.store (0.99995f);
    e.timerCallback();
    EXPECT_EQ (e.inMeter.level, 1.0f) << "a move of under 0.002 of the scale is not shown";
}

TEST_F (EditorRefresh, LiveKnobValuesMoveTheLampsOnlyOnTheMainPage)
{
    auto& e = open();
    // The lamp position is a property on the knob. The default of -1 lies outside the knob's
    // range, so a property that was never set cannot pass for a value.
    const auto lamp = [&e] (int k) { return (double) e.knobs[(size_t) k].getProperties().getWithDefault ("effective", -1.0); };
    processor.effectiveKnobs[2].store (0.3f);
    e.timerCallback();
    EXPECT_NEAR (lamp (2), 0.3, 1.0e-6);
    processor.effectiveKnobs[2].store (0.3015f);
    e.timerCallback();
    EXPECT_NEAR (lamp (2), 0.3, 1.0e-6) << "within 0.002 nothing is repainted";
    processor.effectiveKnobs[2].store (0.31f);
    e.timerCallback();
    EXPECT_NEAR (lamp (2), 0.31, 1.0e-6);

    standIn (e, e.mixer);
    e.showPage (1, true);
    // Both values move far beyond the 0.002 threshold, so only the page can hold them back.
    processor.effectiveKnobs[2].store (0.9f);
    processor.inputMeter.store (1.0f);
    e.timerCallback();
    EXPECT_NEAR (lamp (2), 0.31, 1.0e-6) << "other pages leave the lamps alone";
    EXPECT_EQ (e.inMeter.level, 0.0f) << "and the meters";
}

TEST_F (EditorRefresh, UndoAndRedoEnableAsTheHistorySays)
{
    auto& e = open();
    standIn (e, e.mixer);
    e.showPage (1, true);   // they follow the history on every page
    e.timerCallback();
    EXPECT_FALSE (e.undoButton.isEnabled());
    EXPECT_FALSE (e.redoButton.isEnabled());

    // The capture has to come before the change, since it holds the state that undo returns to:
    // "impact" at 0.7, checked at the end.
    processor.captureUndo();
    processor.set ("impact", 0.9f);
    e.timerCallback();
    EXPECT_TRUE (e.undoButton.isEnabled());
    EXPECT_FALSE (e.redoButton.isEnabled());

    click (e.undoButton);
    e.timerCallback();
    EXPECT_FALSE (e.undoButton.isEnabled());
    EXPECT_TRUE (e.redoButton.isEnabled());
    EXPECT_FLOAT_EQ (processor.getParameterTree().getRawParameterValue ("impact")->load(), 0.7f);
}

TEST_F (EditorRefresh, RevisionChangeRefreshesPresetNameAndHighlights)
{
    auto& e = open();
    e.timerCallback();
    EXPECT_EQ (e.presetButton.getButtonText(), jv::factoryPresets()[0].name);
    EXPECT_TRUE (e.sceneButtons[0].getToggleState());
    EXPECT_TRUE (e.aButton.getToggleState());
    EXPECT_FALSE (e.bButton.getToggleState());

    processor.applyPresetWithSmartLock (jv::factoryPresets()[5], nullptr, 5);
    e.timerCallback();
    EXPECT_EQ (e.presetButton.getButtonText(), jv::factoryPresets()[5].name) << "within one tick";

    processor.recallScene (2);
    processor.selectAB (1);
    // Raises the revision by hand so that the next tick sees a new number and refreshes the scene
    // and A/B highlights.
    processor.stateRevision.fetch_add (1);
    e.timerCallback();
    EXPECT_TRUE (e.sceneButtons[2].getToggleState());
    EXPECT_FALSE (e.sceneButtons[0].getToggleState());
    EXPECT_TRUE (e.bButton.getToggleState());
    EXPECT_FALSE (e.aButton.getToggleState());
}

TEST_F (EditorRefresh, DismissedReportStaysHiddenUntilADifferentOneArrives)
{
    // Kept in a variable so that the same bytes can be loaded twice and give the same report text.
    const auto repaired = sessionWithUnknownSetting ("no_such");
    load (repaired);
    auto& e = open();
    e.timerCallback();
    EXPECT_TRUE (e.reportBanner.isVisible()) << "a pending report shows on the first tick";
    EXPECT_TRUE (e.dismissButton.isVisible());
    EXPECT_EQ (e.reportBanner.getText(), processor.loadReport().message);

    click (e.dismissButton);
    EXPECT_FALSE (e.reportBanner.isVisible());
    EXPECT_FALSE (e.dismissButton.isVisible());

    load (repaired);
    tickToReportCheck (e);
    EXPECT_FALSE (e.reportBanner.isVisible()) << "the same text again stays dismissed";

    // The length is passed because the literal holds zero bytes, at which a C string would end: 4
    // for the tag, 4 zeros and 9 for the element make 17.
    juce::MemoryBlock notASession ("VC2!\x00\x00\x00\x00<Jovrin/>", 17);
    load (notASession);
    tickToReportCheck (e);
    EXPECT_TRUE (e.reportBanner.isVisible()) << "a different text shows";
    EXPECT_EQ (e.reportBanner.getText(), processor.loadReport().message);

    // The processor's own state carries no unknown setting, so loading it leaves nothing to
    // report.
    juce::MemoryBlock clean;
    processor.getStateInformation (clean);
    load (clean);
    tickToReportCheck (e);
    EXPECT_FALSE (e.reportBanner.isVisible()) << "a clean load hides it";
}

TEST_F (EditorRefresh, ReportOfAnyLengthOrScriptStaysInsideTheBanner)
{
    auto& e = open();
    e.setVisible (true);   // as its host shows it, so a point finds what lies there
    juce::String reported;
    // Replaces the source of the report, so any text can be tried without building a session that
    // would cause it.
    e.stateReport = [&reported] { return reported; };

    const juce::String nonAscii (juce::CharPointer_UTF8 ("Sitzung repariert: \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x86\x92 \xe6\x97\xa5\xe6\x9c\xac"));
    struct Case { juce::String text; bool shown; };
    // Empty text and text of nothing but white space both count as no report.
    for (const auto& c : { Case { {}, false }, Case { "  \n\t ", false }, Case { juce::String::repeatedString ("x", 10000), true },
                           Case { nonAscii, true } })
    {
        reported = c.text;
        tickToReportCheck (e);
        EXPECT_EQ (e.reportBanner.isVisible(), c.shown) << c.text.length();
        if (! c.shown)
            continue;
        EXPECT_EQ (e.reportBanner.getText(), c.text);
        EXPECT_EQ (e.reportBanner.getBounds(), juce::Rectangle<int> (12, 62, 1172, 24));
        // getComponentAt returns the topmost component at the point, so a banner lying over the
        // button would fail here even though the button is visible.
        EXPECT_EQ (e.getComponentAt (shown (e.dismissButton).getCentre().toInt()), &e.dismissButton)
            << "the Dismiss button stays reachable beside the text";

        const auto image = e.reportBanner.createComponentSnapshot (e.reportBanner.getLocalBounds());
        // Samples the third column from the right at mid height, where text running too far would
        // cover the plain fill.
        const auto right = image.getPixelAt (image.getWidth() - 3, image.getHeight() / 2);
        EXPECT_EQ (right, juce::Colour (0xff5a4313)) << "the text ends inside the right border";
    }
}
