/*
 * Shows a suggested plan in the panel and writes the accepted edits into the processor. A plan
 * enters through present(); the ticked edits come back to applyPlan(), which either goes straight
 * on to applyNow() or first asks through confirm() when an A/B side holding a different sound
 * would be lost. applyNow() does the writing under the processor's state mutex, reports the result
 * in the status line and empties the plan view. The status line and planView are shared with the
 * voice and reference code, which calls present() and then rewrites the status around it.
 */
#include "AssistantPanel.h"

#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <mutex>

// Showing a plan and applying it: the one place where the Assistant changes the processor.

namespace jv::ui
{
void AssistantPanel::present (const jv::assistant::Suggestion& suggestion)
{
    planView.show (suggestion);
    const auto count = (int) suggestion.edits.size();
    status.setText (count == 0 ? juce::String ("Nothing to change for that. See the notes below.")
                               : juce::String (count) + " change(s) proposed below. Untick any you do not want.",
                    juce::dontSendNotification);
    // Layout has to run before the scroll: it places planView, and the next line reads its Y
    // position. The scroll stops 8 pixels above the plan, or at 0 if the plan sits higher than
    // that.
    resized();
    viewport.setViewPosition (0, juce::jmax (0, planView.getY() - 8));
}

void AssistantPanel::applyPlan (const std::vector<jv::Edit>& edits, bool asB)
{
    if (edits.empty())
        return;
    if (! asB)
    {
        applyNow (edits, false);
        return;
    }

    // Sides are numbered 0 for A and 1 for B, so 1 - current is the side not being heard.
    const auto current = processor.currentSide();
    const auto live = processor.snapshot();
    const auto other = processor.comparisonSnapshot (1 - current);
    // Asking is skipped when nothing would be lost: the other side is not valid, or it matches the
    // live sound exactly or by equivalence.
    if (! other.isValid() || other == live || other.isEquivalentTo (live))
    {
        applyNow (edits, true);
        return;
    }

    const bool onA = current == 0;
    // The two questions differ because the edits end up on B in both cases. From A, B is
    // overwritten; from B, it is A that is overwritten, with the live sound.
    confirm (onA ? "Replace B?" : "Replace A?",
             onA ? "B holds a different version. Replace it with the current sound plus these changes?"
                 : "A holds a different version. Replace A with the current sound, and put these changes on B?",
             onA ? "Replace B" : "Replace A",
             [panel = juce::Component::SafePointer<AssistantPanel> (this), copy = edits]
             {
                 // The answer arrives after applyPlan() has returned, so the lambda holds its own
                 // copy of the edits and a SafePointer that turns null if the panel is deleted
                 // meanwhile.
                 if (panel != nullptr)
                     panel->applyNow (copy, true);
             });
}

void AssistantPanel::confirm (const juce::String& titleText, const juce::String& message, const juce::String& buttonText,
                              std::function<void()> onConfirm)
{
    // The callback of a question being replaced finds it gone and runs nothing.
    if (confirmWindow != nullptr && confirmWindow->isCurrentlyModal (false))
        confirmWindow->exitModalState (0);

    confirmWindow = std::make_unique<juce::AlertWindow> (titleText, message, juce::MessageBoxIconType::QuestionIcon, this);
    confirmWindow->addButton (buttonText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    confirmWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The raw pointer is used only to tell this window from a later one; the callback compares it
    // and never dereferences it.
    auto* window = confirmWindow.get();
    // The final false tells JUCE not to delete the window on dismissal, because confirmWindow owns
    // it.
    confirmWindow->enterModalState (true, juce::ModalCallbackFunction::create (
        [panel = juce::Component::SafePointer<AssistantPanel> (this), window, onConfirm = std::move (onConfirm)] (int result)
        {
            if (panel == nullptr || panel->confirmWindow.get() != window)
                return;
            // The window is released before onConfirm runs, so the action finds no old question in
            // place and may open a new one.
            panel->confirmWindow.reset();
            if (result == 1 && onConfirm)
                onConfirm();
        }), false);
}

void AssistantPanel::applyNow (const std::vector<jv::Edit>& edits, bool asB)
{
    // Lives to the end of the function, so the side switch and the edits below fall within the
    // same step.
    const JovrinProcessor::OneUndoStep step (processor);

    if (asB)
    {
        // Either way A ends up holding the sound before the edits and B is the live side they change.
        if (processor.currentSide() == 1)
        {
            // Already on B: storing the live sound in A is enough, since the edits then change B
            // in place.
            processor.setComparison (0, processor.snapshot());
        }
        else
        {
            // B receives the live sound before the switch, so selecting it leaves the same sound
            // live for the edits to start from.
            processor.setComparison (1, processor.snapshot());
            processor.selectAB (1);
        }
    }

    int count = 0;
    if (! edits.empty())
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (processor.getStateMutex());
        // Must come before the first write, so that it sees the values the edits are about to
        // replace.
        processor.captureUndo();
        bool pinsChanged = false;
        {
            const JovrinProcessor::InternalEdit internal (processor);
            // The counter is raised once before and once after the writes, for example 4 to 5 to
            // 6. Leaving this block between the two would keep it odd, which is why skipped edits
            // use continue and not return.
            processor.rackVersion.fetch_add (1);   // odd: the audio thread skips the half-written rack frame
            for (const auto& edit : edits)
            {
                if (edit.kind == jv::Edit::param)
                {
                    // An edit with an unknown id is passed over and not counted, so three edits
                    // with one unknown id report "Applied 2 change(s)".
                    if (processor.getParameterTree().getParameter (edit.id) == nullptr)
                        continue;
                    processor.set (edit.id, edit.value);
                    ++count;
                    continue;
                }

                const auto ep = jv::findSetting (edit.id);
                if (ep < 0)
                    continue;
                const auto& info = jv::epInfo (ep);
                // A pin is held to the setting's own range. An edit that is neither param nor pin
                // stores NaN, and its value is ignored.
                processor.getWorkingPreset().overrides[(size_t) ep] =
                    edit.kind == jv::Edit::pin ? juce::jlimit (info.minimum, info.maximum, edit.value)
                                               : std::numeric_limits<float>::quiet_NaN();
                ++count;
                pinsChanged = true;
            }
            processor.rackVersion.fetch_add (1);
        }
        // All pins reach the audio thread in one compiled preset, not one by one.
        if (pinsChanged)
            processor.publishArch();
        processor.stateRevision.fetch_add (1);
    }

    auto text = "Applied " + juce::String (count) + " change(s)";
    if (! asB)
    {
        text << ". Undo reverts them.";
    }
    else
    {
        text << " on B. Your previous sound is on A: switch A/B to compare.";
        // Match counts as off when the parameter is absent, not finite or below 0.5, and only then
        // is the hint added.
        const auto* match = processor.getParameterTree().getRawParameterValue ("ab_match");
        if (match == nullptr || ! std::isfinite (match->load()) || match->load() < 0.5f)
            text << " Turn on Match to compare at equal loudness.";
    }
    status.setText (text, juce::dontSendNotification);
    // Emptying the view last removes the toggles and the plan, so the same plan cannot be applied
    // a second time from it.
    planView.clear();
}
} // namespace jv::ui
