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

    slider.textFromValueFunction = [kept = slider.textFromValueFunction, unit] (double value)
    {
        const auto valueText = kept ? kept (value) : juce::String (value, 1);
        return valueText.endsWithIgnoreCase (unit) ? valueText : valueText + " " + unit;
    };
    slider.updateText();
}
} // namespace jv::ui
