#pragma once

#include "EditorPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Shared by the main page, the mixer strips and the pages, so inline here rather than file-local.
namespace jv::ui
{
/** The travel of every knob: 270 degrees from lower left to lower right, stopping at both ends. */
inline void knobTravel (juce::Slider& s)
{
    s.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
}

/** A quiet caption at the given height. */
inline void styleCaption (juce::Label& label, const juce::String& text, float size)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, quietText);
    label.setFont (juce::Font (size, juce::Font::plain));
}

/** The small knob of the pages: no text box, its value in a pop-up while dragged or hovered. */
inline void compactRotary (juce::Slider& s)
{
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    s.getProperties().set ("compact", true);
    s.setPopupDisplayEnabled (true, true, nullptr, 2000);
}

/** The ground of a page: background with a 1 px outline in track. The outline is four rectangles rather than
    drawRect, whose one shape over the whole page would be clipped against every small repaint's region. */
inline void paintPageFrame (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.fillAll (background);
    g.setColour (track);
    g.fillRect (bounds.removeFromTop (1));
    g.fillRect (bounds.removeFromBottom (1));
    g.fillRect (bounds.removeFromLeft (1));
    g.fillRect (bounds.removeFromRight (1));
}

/** A lab knob of the instrument panel: editable value box below, 270 degrees of travel, drawn by the lab
    look as aluminium. It is given that look and added, visible, to its parent. */
inline void labRotary (juce::Slider& s, juce::LookAndFeel& labLook, juce::Component& parent)
{
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 16);
    knobTravel (s);
    s.getProperties().set ("alu", true);
    s.setLookAndFeel (&labLook);
    parent.addAndMakeVisible (s);
}
} // namespace jv::ui
