#pragma once

#include "AssistantPlan.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace jv::ui
{
/** The review of a plan: its notes, one ticked toggle per edit, and Apply, Apply as B and Dismiss. Unticking
    changes only the toggles, never the plan; a new plan ticks every edit again. */
class PlanView : public juce::Component
{
public:
    PlanView();
    ~PlanView() override;

    /** Fills the view from a plan and shows it. */
    void show (const jv::assistant::Suggestion& suggestion);
    /** Empties and hides the view. */
    void clear();
    /** The notes laid out for a view this wide; rebuilt only when the text width changes. */
    const juce::TextLayout& notesLayout (int width) const;
    /** The text width the notes were last laid out for; -1 before the first layout of a plan. */
    int notesTextWidth() const noexcept { return layoutWidth; }
    /** The height the view's rows take at this width: notes, toggles and the button row. */
    int heightFor (int width) const;
    /** The edits whose toggles are on, in plan order. */
    std::vector<jv::Edit> tickedEdits() const;

    const jv::assistant::Suggestion& shownPlan() const noexcept { return plan; }
    const juce::String& notesText() const noexcept { return notes; }
    int getNumToggles() const noexcept { return (int) toggles.size(); }
    juce::ToggleButton& getToggle (int i) { return *toggles[(size_t) i]; }

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (const std::vector<jv::Edit>&, bool asB)> onApply;
    std::function<void()> onLayout;

    juce::TextButton applyButton { "Apply" }, applyAsBButton { "Apply as B" }, dismissButton { "Dismiss" };

private:
    jv::assistant::Suggestion plan;
    juce::String notes;
    std::vector<std::unique_ptr<juce::ToggleButton>> toggles;
    mutable juce::TextLayout layout;
    mutable int layoutWidth = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlanView)
};
} // namespace jv::ui
