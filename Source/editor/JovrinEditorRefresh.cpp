/*
 * Keeps the editor in step with the processor by polling from a timer. Each tick compares live
 * values with what was last shown and repaints only what has moved, so an idle editor costs
 * little. Names, scene and side buttons and the morph hint wait for the processor's state revision
 * to change, while the undo and redo buttons are set on every tick. Controls are updated without
 * notifications, so showing a value does not act as a user edit.
 */
#include "JovrinEditor.h"

#include <cmath>

void JovrinEditor::timerCallback()
{
    const auto shownPage = page;
    refreshDetailsButton();
    syncMorphTarget();

    if (shownPage == 0)
    {
        for (size_t k = 0; k < knobs.size(); ++k)
        {
            const auto live = (double) proc.effectiveKnobs[k].load (std::memory_order_relaxed);
            auto& properties = knobs[k].getProperties();
            // The value last drawn is kept on the knob itself. The default of -1 makes a first
            // live value of 0 or more count as a change. Since the comparison is with the drawn
            // value and not the last tick's, slow drift still adds up to a repaint.
            const auto old = (double) properties.getWithDefault ("effective", -1.0);
            if (std::abs (old - live) > 0.002)
            {
                properties.set ("effective", live);
                knobs[k].repaint();
            }
        }
    }

    const auto revision = proc.stateRevision.load();
    if (revision != lastRevision)
    {
        lastRevision = revision;
        refreshPresetName();
        refreshHistoryButtons();
        refreshMorphHint();
    }

    if (shownPage == 0)
    {
        for (auto [meter, peak] : { std::pair<jv::ui::Meter*, float> { &inMeter, proc.inputMeter.load (std::memory_order_relaxed) },
                                    { &outMeter, proc.outputMeter.load (std::memory_order_relaxed) } })
        {
            // The floor avoids the logarithm of zero: silence reads as -180 dB. The bar covers -60
            // to 0 dB, so a peak of 0.5 is about -6 dB and gives a level of about 0.9.
            const auto peakDb = 20.0f * std::log10 (std::max (peak, 1.0e-9f));
            meter->peakDb = peakDb;
            const auto level = juce::jlimit (0.0f, 1.0f, (peakDb + 60.0f) / 60.0f);
            if (std::abs (level - meter->level) > 0.002f)
            {
                // The level is kept current even while the meter is hidden; only the repaint is
                // skipped.
                meter->level = level;
                if (meter->isVisible())
                    meter->repaint();
            }
        }
        // The pad draws these four afresh; unchanged, its picture is too.
        const std::array<float, 4> drawn { proc.padX.load (std::memory_order_relaxed), proc.padY.load (std::memory_order_relaxed),
                                           proc.voiceActivity.load (std::memory_order_relaxed),
                                           expressionValue != nullptr ? expressionValue->load (std::memory_order_relaxed) : 0.0f };
        // While the pad is hidden mapPadDrawn keeps the values of its last refresh, so changes
        // made meanwhile are noticed once it shows again.
        if (mapPad.isShowing())
        {
            bool moved = false;
            // Written as "not within the tolerance" so that a NaN counts as moved; a plain
            // "greater than" would miss it.
            for (size_t i = 0; i < drawn.size(); ++i)
                moved = moved || ! (std::abs (drawn[i] - mapPadDrawn[i]) <= 0.002f);
            if (moved)
            {
                mapPadDrawn = drawn;
                mapPad.refresh();
            }
        }
    }

    undoButton.setEnabled (proc.canUndo());
    redoButton.setEnabled (proc.canRedo());

    // Asking for the report and trimming it on every fifteenth tick is enough for a banner.
    if (tickCount % 15 == 0)
        checkReport();
    ++tickCount;
}

void JovrinEditor::checkReport()
{
    const auto text = stateReport ? stateReport().trim() : juce::String();
    // Dismissal applies to the text, not the banner: a report that reads differently from the
    // dismissed one shows again.
    if (text.isEmpty() || text == dismissedReport)
    {
        if (reportBanner.isVisible())
        {
            reportBanner.setVisible (false);
            dismissButton.setVisible (false);
        }
        return;
    }

    if (reportBanner.getText() != text)
        reportBanner.setText (text, juce::dontSendNotification);
    // Banner and button are shown and hidden together, so the banner's visibility stands for both.
    // They overlap the top of the page area and must be raised above it; false leaves the keyboard
    // focus where it is.
    if (! reportBanner.isVisible())
    {
        reportBanner.setVisible (true);
        dismissButton.setVisible (true);
        reportBanner.toFront (false);
        dismissButton.toFront (false);
    }
}

void JovrinEditor::refreshDetailsButton()
{
    int changed = 0;
    // Counts the details of all knobs, not just the selected one. 0.5 is the neutral position:
    // 0.503 still counts as unchanged, 0.51 does not.
    for (auto* value : detailValues)
        if (value != nullptr && std::abs (value->load (std::memory_order_relaxed) - 0.5f) > 0.004f)
            ++changed;

    juce::String text;
    if (detailsButton.getToggleState())
        text = "Hide sound shaping";
    else
        text = "Sound shaping" + (changed > 0 ? " (" + juce::String (changed) + " changed)" : juce::String())
               + juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xbe"));

    if (text != detailsButton.getButtonText())
    {
        detailsButton.setButtonText (text);
        detailsButton.repaint();
    }
}

void JovrinEditor::syncMorphTarget()
{
    const auto raw = morphTargetValue != nullptr ? morphTargetValue->load (std::memory_order_relaxed) : 0.0f;
    const auto v = std::isfinite (raw) ? (int) std::nearbyint (raw) : 0;
    // Box ids are one above the parameter's index, so 2.0 selects id 3. An index outside the list
    // gives id 0, which clears the selection, and a value that is not finite is treated as index
    // 0.
    const auto id = v >= 0 && v < morphBox.getNumItems() ? v + 1 : 0;
    if (id != morphBox.getSelectedId())
    {
        morphBox.setSelectedId (id, juce::dontSendNotification);
        refreshMorphHint();
    }
}

void JovrinEditor::refreshHistoryButtons()
{
    const auto scene = proc.currentScene();
    for (int i = 0; i < JovrinProcessor::numScenes; ++i)
        sceneButtons[(size_t) i].setToggleState (scene == i, juce::dontSendNotification);
    for (auto [button, side] : { std::pair<juce::Button*, int> { &aButton, 0 }, { &bButton, 1 } })
        button->setToggleState (proc.currentSide() == side, juce::dontSendNotification);
}

void JovrinEditor::refreshMorphHint()
{
    // Wanted when the morph target is the very preset that is loaded. The name is compared as
    // well, because a renamed sound keeps its preset index.
    const bool wanted = page == 0 && morphBox.getSelectedItemIndex() == proc.presetIndex.load()
                        && morphBox.getText() == workingPresetName();
    if (morphHint.isVisible() != wanted)
        morphHint.setVisible (wanted);
}
