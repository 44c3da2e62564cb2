#pragma once

#include "ParamsTree.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace jv::ui
{
/** Sets the accessible title (always) and, when description is not empty, the accessible description and,
    for a tooltip client without a tooltip yet, the tooltip. An existing tooltip is never replaced. */
void describe (juce::Component& component, const juce::String& title, const juce::String& description);

/** Makes the slider's value text end in the parameter's unit label, unless it already does. Call after the
    parameter attachment, whose text function it wraps; calling it again keeps one unit. */
void showUnit (juce::Slider& slider, const juce::RangedAudioParameter& parameter);

/** The control shows and moves the parameter of that id, a drag or click one gesture, no undo manager.
    Null for an id the tree does not have. */
std::unique_ptr<juce::SliderParameterAttachment> attach (const ParameterTree& tree, const juce::String& id,
                                                         juce::Slider& slider);
std::unique_ptr<juce::ButtonParameterAttachment> attach (const ParameterTree& tree, const juce::String& id,
                                                         juce::Button& button);
std::unique_ptr<juce::ComboBoxParameterAttachment> attach (const ParameterTree& tree, const juce::String& id,
                                                           juce::ComboBox& box);

/** The value a display-only widget gives screen readers: text computed when asked, never settable. The
    function may capture its widget, which owns the handler and so outlives it. */
class ReadOnlyText : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyText (std::function<juce::String()> currentText) : currentText (std::move (currentText)) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return currentText ? currentText() : juce::String(); }
    void setValueAsString (const juce::String&) override {}

private:
    std::function<juce::String()> currentText;
};
} // namespace jv::ui
