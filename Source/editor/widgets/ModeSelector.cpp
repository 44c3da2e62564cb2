/*
 * Shows a parameter's choices as a row of keys with one lit. A click runs through keyClicked() to
 * the parameter, and the attachment reports the new value to parameterChanged(), which sets
 * selected and lights the key. Changes from the host arrive by the same path, so the keys follow
 * the parameter and not the mouse.
 */
#include "ModeSelector.h"

#include "EditorPalette.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
ModeSelector::ModeButton::ModeButton (const juce::String& choice) : juce::Button (choice)
{
    setButtonText (choice);
}

ModeSelector::ModeButton::~ModeButton() = default;

void ModeSelector::ModeButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto w = (float) juce::jmax (0, getWidth() - 1), h = (float) juce::jmax (0, getHeight() - 2);
    const bool on = getToggleState();
    // A lit key sits one pixel lower and covers its shadow exactly, so it looks pressed in; an
    // unlit key shows 2.5 pixels of shadow below its face.
    const auto faceTop = on ? 2.0f : 1.0f;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (on ? 0x2e : 0x52)));
    g.fillRoundedRectangle (0.5f, on ? 2.0f : 3.5f, w, h, 4.0f);

    auto face = lab::keyGrey;
    if (on)
        face = lab::cream;
    else if (isOver())
    {
        // The distance to white shrinks by 1.06, so a channel cannot overflow: 149 becomes 255 -
        // 106 / 1.06 = 155, and 255 stays as it is.
        const auto brighten = [] (juce::uint8 c) { return (juce::uint8) (255.0 - (255.0 - c) / 1.06); };
        face = juce::Colour (brighten (face.getRed()), brighten (face.getGreen()), brighten (face.getBlue()), face.getAlpha());
    }
    g.setColour (face);
    g.fillRoundedRectangle (0.5f, faceTop, w, h, 4.0f);
    g.setColour (lab::keyEdge);
    g.drawRoundedRectangle (0.5f, faceTop, w, h, 4.0f, 1.0f);

    const juce::Rectangle<float> lamp (0.5f + w - 15.0f, faceTop + h / 2.0f - 4.0f, 8.0f, 8.0f);
    if (on)
    {
        g.setColour (withAlphaByte (lab::phosphor, 0x47));
        g.fillEllipse (juce::Rectangle<float> (18.0f, 18.0f).withCentre (lamp.getCentre()));
        g.setColour (lab::phosphor);
    }
    else
    {
        g.setColour (juce::Colour (0xff3d4a43));
    }
    g.fillEllipse (lamp);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.drawEllipse (lamp, 1.0f);

    g.setColour (lab::ink);
    g.setFont (juce::Font (11.5f, juce::Font::bold));
    // The caption runs from 4 to w - 18, which stops it short of the lamp at w - 14.5.
    g.drawFittedText (getButtonText().toUpperCase(),
                      { 4, (int) std::lround (faceTop), (int) std::lround (juce::jmax (0.0f, juce::jmax (0.0f, w - 18.0f) - 4.0f)),
                        (int) std::lround (h) },
                      juce::Justification::centred, 1, 0.7f);

    if (hasKeyboardFocus (false))
    {
        g.setColour (focusRing);
        g.drawRoundedRectangle (1.5f, 2.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 4.0f, 2.0f);
    }
}

ModeSelector::ModeSelector (juce::RangedAudioParameter& parameter, const juce::StringArray& choices,
                            const juce::String& name, std::function<void()> changeCallback)
    : onChange (std::move (changeCallback)),
      attachment (parameter, [this] (float v) { parameterChanged (v); }, nullptr)
{
    setTitle (name + " mode");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    for (int i = 0; i < choices.size(); ++i)
    {
        auto* key = buttons.add (new ModeButton (choices[i]));
        describe (*key, name + " mode: " + choices[i], "What " + name + " does");
        // Radio groups work among siblings, so the same id in several selectors does not link
        // them.
        key->setRadioGroupId (1, juce::dontSendNotification);
        key->onClick = [this, i] { keyClicked (i); };
        addAndMakeVisible (key);
    }
    // The keys have to exist by now, since this calls parameterChanged() to light the first one.
    attachment.sendInitialUpdate();
}

ModeSelector::~ModeSelector() = default;

void ModeSelector::keyClicked (int index)
{
    // Pressing the lit key sends nothing to the host and does not run onChange.
    if (index == selected)
    {
        buttons[index]->setToggleState (true, juce::dontSendNotification);
        return;
    }
    // The callback runs before the write, while the parameter still holds its old value.
    if (onChange)
        onChange();
    // The attachment takes the plain choice index, not a normalised 0..1 value, and wraps the
    // change in its own begin and end of gesture.
    attachment.setValueAsCompleteGesture ((float) index);
}

void ModeSelector::parameterChanged (float value)
{
    // A non-finite value from a bad host write lights nothing rather than a key it does not mean.
    selected = std::isfinite (value) && std::abs (value) < 1.0e6f ? (int) std::nearbyint (value) : -1;
    // An index without a key, -1 included, leaves every key dark.
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setToggleState (i == selected, juce::dontSendNotification);
}

void ModeSelector::resized()
{
    const auto width = getWidth(), height = getHeight();
    const auto n = juce::jmax (1, buttons.size());
    // Three keys in 300 get (300 - 18 + 6) / 3 = 96 each, and 3 x 96 plus two gaps of 6 fills the
    // row. Any remainder of the division stays free at the right.
    const auto keyWidth = (width - 6 * n + 6) / n;

    int x = 0;
    for (auto* key : buttons)
    {
        // When the gaps alone exceed the width, keyWidth turns negative and is held at 0, and no
        // key or gap runs past the right edge.
        const auto w = juce::jlimit (0, juce::jmax (0, width - x), keyWidth);
        key->setBounds (x, 0, w, height);
        x += w;
        x += juce::jmin (6, juce::jmax (0, width - x));
    }
}
} // namespace jv::ui
