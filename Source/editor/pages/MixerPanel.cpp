/*
 * Builds the mixer page: one channel strip per bus, side by side under a title row. Each strip
 * connects its fader, knobs and buttons to the bus's parameters through attachments, so moving a
 * control needs no further code here. The panel divides its width among the strips and each strip
 * then divides its own height, so sizes flow from MixerPanel::resized() down to
 * ChannelStrip::resized(). Every subtraction is bounded, which lets a small window shrink controls
 * to nothing without giving them negative sizes.
 */
#include "MixerPanel.h"

#include "ControlStyles.h"
#include "EditorPalette.h"
#include "WidgetHelpers.h"

#include <algorithm>

namespace jv::ui
{
namespace
{
} // namespace

// The bus number is clamped before use because it indexes busNames and builds the parameter ids.
ChannelStrip::ChannelStrip (JovrinProcessor& processor, int b) : bus (juce::jlimit (0, numBuses - 1, b))
{
    auto& tree = processor.getParameterTree();
    const juce::String name (busNames[(size_t) bus]);
    setTitle (name + " bus");

    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    nameLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (nameLabel);

    fader.setSliderStyle (juce::Slider::LinearVertical);
    fader.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 16);
    describe (fader, name + " level", {});
    addAndMakeVisible (fader);
    // An attachment refers to both the parameter and the control, so it must be destroyed before
    // the control it serves.
    sliderAttachments.push_back (attach (tree, busId (bus, busProp::level), fader));
    if (auto* level = tree.getParameter (busId (bus, busProp::level)))
        showUnit (fader, *level);

    for (int i = 0; i < numKnobs; ++i)
    {
        auto& knob = knobs[(size_t) i];
        auto& caption = captions[(size_t) i];
        // A knob this bus lacks keeps its place in the array, so the row indices in resized() hold
        // for all buses. It is never added as a child, and it is hidden from accessibility tools
        // too.
        if (! hasKnob (i))
        {
            knob.setAccessible (false);
            caption.setAccessible (false);
            continue;
        }
        const juce::String text (knobCaptions[(size_t) i]);
        compactRotary (knob);
        // Indices from 6 on are the sends, the same ones resized() puts in its three-column row.
        describe (knob, name + " " + text + (i >= 6 ? " send" : ""), {});
        addAndMakeVisible (knob);
        styleCaption (caption, text, 10.0f);
        caption.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (caption);
        sliderAttachments.push_back (attach (tree, busId (bus, knobProperties[(size_t) i]), knob));
    }

    describe (muteButton, "Mute " + name, "Mute this bus");
    // Without this a click would not change the toggle state, which is what the button attachment
    // links to the parameter.
    muteButton.setClickingTogglesState (true);
    addAndMakeVisible (muteButton);
    describe (soloButton, "Solo " + name, "Solo this bus (the effect returns stay fed)");
    soloButton.setClickingTogglesState (true);
    addAndMakeVisible (soloButton);
    muteButton.setColour (juce::TextButton::buttonOnColourId, withAlphaByte (redZone, 0xb2));
    soloButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd166));
    buttonAttachments.push_back (attach (tree, busId (bus, busProp::mute), muteButton));
    buttonAttachments.push_back (attach (tree, busId (bus, busProp::solo), soloButton));
}

ChannelStrip::~ChannelStrip() = default;

void ChannelStrip::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (panel);
    g.fillRoundedRectangle (area, 6.0f);
    // Buses from numSendBuses on have no send row and get a faint accent tint, about 8 percent,
    // over the panel colour.
    if (bus >= numSendBuses)
    {
        g.setColour (withAlphaByte (accent, 0x14));
        g.fillRoundedRectangle (area, 6.0f);
    }
}

void ChannelStrip::resized()
{
    // Leaves a border of 6 on each side. The name is cut from the top and the buttons from the
    // bottom; knobs and fader share what lies between.
    const auto w = std::max (getWidth() - 12, 0), h = std::max (getHeight() - 12, 0);
    const auto half = w / 2;

    const auto n = std::min (h, 20);
    nameLabel.setBounds (6, 6, w, n);

    const auto r = std::min (h - n, 24);
    const auto buttonY = 6 + n + (h - n - r);
    muteButton.setBounds (8, buttonY, std::max (half - 4, 0), r);
    soloButton.setBounds (half + 8, buttonY, std::max (w - half - 4, 0), r);

    auto rest = h - n - r;
    rest -= std::min (rest, 4);
    const auto middle = rest;
    // Knobs get up to 250 and the fader at least 120 while there is room. A strip 560 high has h =
    // 548 and middle = 500, so both get 250. With middle = 300 the fader keeps 120 and the knobs
    // get 180, and below 120 the knobs get nothing. The two cases meet at 370 without a jump.
    const auto f = middle < 371 ? std::min (middle, 120) : middle - 250;
    fader.setBounds (6, 6 + n + (middle - f), w, f);

    // Knob rows fill the middle from the top, above the fader.
    auto y = 6 + n;
    auto left = middle - f;
    const auto row = [&] (std::initializer_list<std::pair<int, int>> columns, int first)
    {
        // A full row is a knob of 44 above a caption of 14. Four rows need 232 of the 250
        // available; when less is left, the lower rows shrink first.
        const auto height = std::min (left, 58);
        const auto captionHeight = std::min (height, 14);
        int i = first;
        for (auto [x, width] : columns)
        {
            knobs[(size_t) i].setBounds (x, y, width, height - captionHeight);
            captions[(size_t) i].setBounds (x, y + height - captionHeight, width, captionHeight);
            ++i;
        }
        y += height;
        left -= height;
    };
    for (int first : { 0, 2, 4 })
        row ({ { 6, half }, { half + 6, w - half } }, first);
    if (bus < numSendBuses)
    {
        // Integer thirds may leave a unit or two unused at the right: w = 100 gives three columns
        // of 33.
        const auto third = w / 3, second = std::min (w - third, third), last = std::min (w - third - second, third);
        row ({ { 6, third }, { 6 + third, second }, { 6 + third + second, last } }, 6);
    }
}

//==============================================================================
MixerPanel::MixerPanel (JovrinProcessor& processor)
{
    // An opaque component promises JUCE that its paint() covers all of its area, so
    // paintPageFrame() has to fill the full bounds.
    setOpaque (true);
    setTitle ("Mixer");

    title.setText ("Mixer", juce::dontSendNotification);
    title.setFont (juce::Font (16.0f, juce::Font::bold));
    addAndMakeVisible (title);
    styleCaption (caption, "Every layer and effect runs on its own internal bus. Sends are post-fader; solo keeps the effects returns fed.",
                  12.0f);
    addAndMakeVisible (caption);

    for (int b = 0; b < numBuses; ++b)
    {
        strips[(size_t) b] = std::make_unique<ChannelStrip> (processor, b);
        addAndMakeVisible (*strips[(size_t) b]);
    }
}

MixerPanel::~MixerPanel() = default;

void MixerPanel::paint (juce::Graphics& g)
{
    paintPageFrame (g, getLocalBounds());
}

void MixerPanel::resized()
{
    const auto w = std::max (getWidth() - 24, 0), h = std::max (getHeight() - 24, 0);
    const auto titleWidth = std::min (w, 90), titleHeight = std::min (h, 24);
    title.setBounds (12, 12, titleWidth, titleHeight);
    caption.setBounds (12 + titleWidth, 12, w - titleWidth, titleHeight);

    auto rest = h - titleHeight;
    const auto gap = std::min (rest, 8);
    rest -= gap;
    const auto top = 12 + titleHeight + gap;
    // Whole units only, so all columns are equally wide and any remainder stays empty at the
    // right.
    const auto column = w / numBuses;
    auto x = 12, widthLeft = w;
    for (auto& strip : strips)
    {
        const auto width = std::min (widthLeft, column);
        // The inset of 4 on each side leaves 8 between neighbouring strips. In a panel 616 high,
        // top is 44 and rest is 560, ending 12 above the lower edge.
        strip->setBounds (x + 4, top, std::max (width - 8, 0), rest);
        x += width;
        widthLeft -= width;
    }
}
} // namespace jv::ui
