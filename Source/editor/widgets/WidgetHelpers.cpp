/*
 * Small helpers that give widgets their accessible text and units and tie them to parameters. The
 * three attach() overloads differ only in the attachment type they hand to attachTo(), which does
 * the lookup.
 */
#include "WidgetHelpers.h"

namespace jv::ui
{
void describe (juce::Component& component, const juce::String& title, const juce::String& description)
{
    component.setTitle (title);
    if (description.isEmpty())
        return;
    component.setDescription (description);
    if (auto* tips = dynamic_cast<juce::SettableTooltipClient*> (&component); tips != nullptr && tips->getTooltip().isEmpty())
        tips->setTooltip (description);
}

void showUnit (juce::Slider& slider, const juce::RangedAudioParameter& parameter)
{
    const auto unit = parameter.getLabel().trim();
    if (unit.isEmpty())
        return;

    // The capture copies the old function before the assignment replaces it, so the parameter's
    // own formatting is kept. With unit "dB", "3.0" becomes "3.0 dB"; a second wrapper finds the
    // ending and adds nothing.
    slider.textFromValueFunction = [kept = slider.textFromValueFunction, unit] (double value)
    {
        const auto valueText = kept ? kept (value) : juce::String (value, 1);
        return valueText.endsWithIgnoreCase (unit) ? valueText : valueText + " " + unit;
    };
    // Text already on show was made by the old function, so it is rebuilt here.
    slider.updateText();
}

namespace
{
template <typename Attachment, typename Control>
std::unique_ptr<Attachment> attachTo (const ParameterTree& tree, const juce::String& id, Control& control)
{
    if (auto* parameter = tree.getParameter (id))
        return std::make_unique<Attachment> (*parameter, control, nullptr);
    // An unknown id stops a debug build here; a release build carries on with null, which callers
    // must allow for.
    jassertfalse;
    return nullptr;
}
} // namespace

std::unique_ptr<juce::SliderParameterAttachment> attach (const ParameterTree& tree, const juce::String& id, juce::Slider& slider)
{
    return attachTo<juce::SliderParameterAttachment> (tree, id, slider);
}

std::unique_ptr<juce::ButtonParameterAttachment> attach (const ParameterTree& tree, const juce::String& id, juce::Button& button)
{
    return attachTo<juce::ButtonParameterAttachment> (tree, id, button);
}

std::unique_ptr<juce::ComboBoxParameterAttachment> attach (const ParameterTree& tree, const juce::String& id,
                                                           juce::ComboBox& box)
{
    return attachTo<juce::ComboBoxParameterAttachment> (tree, id, box);
}
} // namespace jv::ui
