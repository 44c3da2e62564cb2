/*
 * Paints the button's face through the look and feel, then adds its own chevron and left-aligned
 * caption, which share the width left inside margins of 8 pixels.
 */
#include "MenuButton.h"

#include "EditorPalette.h"

namespace jv::ui
{
MenuButton::~MenuButton() = default;

void MenuButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this,
                                           findColour (getToggleState() ? buttonOnColourId : buttonColourId),
                                           highlighted, down);

    const auto h = (float) getHeight();
    // A button 120 wide has 104 inside: 14 for the chevron, from x = 98, and 90 for the text, of
    // which the caption uses 86 to keep a gap of 4. Below 30 the text gets nothing, and from 16
    // down the chevron goes too.
    const auto contentWidth = juce::jmax (0, getWidth() - 16);
    const auto arrowWidth = juce::jmin (14, contentWidth);
    const auto textWidth = contentWidth - arrowWidth;
    const auto ax = (float) (8 + textWidth), aw = (float) arrowWidth;

    if (arrowWidth > 0)
    {
        juce::Path chevron;
        chevron.startNewSubPath (ax + 2.0f, h / 2.0f - 2.0f);
        chevron.lineTo (ax + aw / 2.0f, h / 2.0f + 3.0f);
        chevron.lineTo (ax + aw - 2.0f, h / 2.0f - 2.0f);
        g.setColour (quietText);
        g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (findColour (textColourOffId));
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.drawFittedText (getButtonText(), { 8, 0, juce::jmax (0, textWidth - 4), getHeight() },
                      juce::Justification::centredLeft, 1, 0.8f);
}
} // namespace jv::ui
