/*
 * Each row shows one engine setting, with its live value from telemetry and its pin from the
 * working preset's overrides. A 125 ms timer hands both to the rows, so a change made elsewhere,
 * such as Unpin all, appears at the next tick. A pin is a float, and NaN stands for unpinned.
 * Edits go back through the processor's pin calls, while refresh sets the controls without
 * notification, so that polling is not mistaken for an edit. The constructor creates the rows
 * stage by stage, and resized depends on that order.
 */
#include "ProcessorsPage.h"

#include "ControlStyles.h"
#include "EditorPalette.h"
#include "WidgetHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace jv::ui
{
ProcessorsPage::Row::Row (JovrinProcessor& p, int setting) : processor (p), ep (setting)
{
    const auto& info = epInfo (ep);
    const juce::String name (info.name), unit (info.unit);
    setTitle (name);

    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    styleCaption (valueLabel, {}, 11.0f);
    valueLabel.setJustificationType (juce::Justification::centredRight);
    describe (pinToggle, "Pin " + name, "Hold this setting at the slider's value whatever the knobs do");

    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 18);
    slider.setRange (info.minimum, info.maximum, 0.0);
    if (unit.isNotEmpty())
        slider.setTextValueSuffix (" " + unit);
    slider.setNumDecimalPlacesToDisplay (info.maximum <= 20.0f ? 2 : 0);
    // With the wheel off, scrolling through the list does not alter a pinned value the pointer
    // happens to pass over.
    slider.setScrollWheelEnabled (false);
    describe (slider, name + " pinned value", "Pin the setting to edit its value");

    for (auto* child : std::initializer_list<juce::Component*> { &nameLabel, &valueLabel, &pinToggle, &slider })
        addAndMakeVisible (child);

    pinToggle.onClick = [this] { pinClicked(); };
    slider.onValueChange = [this]
    {
        // An unpinned slider follows the live value, and passing its changes on would create a
        // pin, since any finite number given to setPinned is one.
        if (pinToggle.getToggleState())
            processor.setPinned (ep, (float) slider.getValue());
    };
    slider.onDragStart = [this]
    {
        // held keeps refresh from pulling the slider back mid-drag. The begin and end calls
        // bracket the stream of setPinned calls that one drag produces.
        held = true;
        processor.beginPinDrag (ep);
    };
    slider.onDragEnd = [this]
    {
        held = false;
        processor.endPinDrag();
    };
}

ProcessorsPage::Row::~Row() = default;

void ProcessorsPage::Row::pinClicked()
{
    const auto on = pinToggle.getToggleState();
    // The slider may lag slightly behind the live value, because refresh skips moves too small to
    // see. Setting it to shownLive first makes the pin start from the current sound; it is then
    // read back from the slider, which keeps it within the setting's range. Unpinning sends NaN.
    if (on)
        slider.setValue (shownLive, juce::dontSendNotification);
    processor.setPinned (ep, on ? (float) slider.getValue() : std::numeric_limits<float>::quiet_NaN());
    slider.setEnabled (on);
}

void ProcessorsPage::Row::refresh (float pin, float live)
{
    const auto pinned = std::isfinite (pin);
    pinToggle.setToggleState (pinned, juce::dontSendNotification);
    slider.setEnabled (pinned);
    shownLive = live;
    // Holding the slider blocks its value alone: the toggle, the enabled state and the live label
    // still follow each tick.
    if (! held && ! slider.isMouseButtonDown())
    {
        // A move the slider cannot show (under half a pixel, the same text) is not worth its repaint; the
        // exact live value waits in shownLive for a Pin click.
        const auto target = (double) (pinned ? pin : live), current = slider.getValue();
        if (slider.getTextFromValue (target) != slider.getTextFromValue (current)
            || std::abs (slider.getPositionOfValue (target) - slider.getPositionOfValue (current)) >= 0.5f)
            slider.setValue (target, juce::dontSendNotification);
    }
    const auto text = valueText (ep, live);
    if (valueLabel.getText() != text)
        valueLabel.setText (text, juce::dontSendNotification);
}

juce::String ProcessorsPage::Row::valueText (int ep, float value)
{
    const auto& info = epInfo (ep);
    const juce::String unit (info.unit);
    // The range is tested before the unit, so a dB setting with a maximum above 20 shows whole
    // numbers too. Below that, dB gets one decimal and the rest two. A unit such as ":1" is joined
    // without a space.
    auto text = info.maximum > 20.0f ? juce::String ((int) std::nearbyint (value))
                                     : juce::String (value, unit == "dB" ? 1 : 2);
    if (unit.isNotEmpty())
        text << (unit.startsWith (":") ? "" : " ") << unit;
    return "now " + text;
}

void ProcessorsPage::Row::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Widths are granted from left to right and the slider gets the remainder: a row of 500 leaves
    // it 500 - 150 - 90 - 8 - 56 = 196. In a row of 200 the value shrinks to 50 and the parts
    // after it to nothing.
    const auto nameWidth = std::min (w, 150);
    auto rest = w - nameWidth;
    const auto valueWidth = std::min (rest, 90);
    rest -= valueWidth;
    const auto gap = std::min (rest, 8);
    rest -= gap;
    const auto pinWidth = std::min (rest, 56);
    rest -= pinWidth;
    nameLabel.setBounds (0, 0, nameWidth, h);
    valueLabel.setBounds (nameWidth, 0, valueWidth, h);
    pinToggle.setBounds (nameWidth + valueWidth + gap, 0, pinWidth, h);
    slider.setBounds (nameWidth + valueWidth + gap + pinWidth, 0, rest, h);
}

//==============================================================================
ProcessorsPage::ProcessorsPage (JovrinProcessor& p) : processor (p)
{
    setTitle ("Processors");
    viewport.setTitle ("Processor settings");

    styleCaption (caption, "Each setting the six knobs drive. Pin one to hold it at a fixed value whatever the knobs, Expression and details do.",
                  12.0f);
    addAndMakeVisible (caption);
    describe (unpinAllButton, "Unpin all", "Release every pinned setting back to the knobs");
    unpinAllButton.onClick = [this] { processor.unpinAll(); };
    addAndMakeVisible (unpinAllButton);

    for (int stage = 0; stage < numKnobs; ++stage)
    {
        auto& heading = headings[(size_t) stage];
        heading.setText (knobNames[(size_t) stage], juce::dontSendNotification);
        heading.setFont (juce::Font (14.0f, juce::Font::bold));
        heading.setColour (juce::Label::textColourId, accent);
        content.addAndMakeVisible (heading);
        // The full scan per stage puts the rows in stage order whatever the order of the settings.
        // A setting whose stage is outside 0..numKnobs - 1 gets no row.
        for (int e = 0; e < numEngineSettings; ++e)
        {
            if (epInfo (e).stage != stage)
                continue;
            rows.push_back (std::make_unique<Row> (processor, e));
            content.addAndMakeVisible (*rows.back());
        }
    }

    // false leaves ownership with this page: content is a member, and the viewport must not delete
    // it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    // Fills the rows now, so that they do not show default values until the first tick.
    refreshRows();
    startTimer (125);
}

ProcessorsPage::~ProcessorsPage()
{
    stopTimer();
}

void ProcessorsPage::timerCallback()
{
    if (isShowing())
        refreshRows();
}

void ProcessorsPage::refreshRows()
{
    // Both are read once per pass, so all rows show the same preset and telemetry copy. ep indexes
    // both, offset by firstSetting in the telemetry.
    const auto arch = processor.workingArch();
    const auto words = processor.telemetry.read();
    for (auto& row : rows)
        row->refresh (arch.overrides[(size_t) row->ep],
                      JovrinProcessor::Telemetry::toFloat (words[(size_t) (JovrinProcessor::Telemetry::firstSetting + row->ep)]));
}

void ProcessorsPage::resized()
{
    const auto w = std::max (getWidth() - 16, 0), h = std::max (getHeight() - 16, 0);
    const auto strip = std::min (h, 26);
    const auto buttonWidth = std::min (w, 90);
    unpinAllButton.setBounds (8 + w - buttonWidth, 8, buttonWidth, strip);
    caption.setBounds (8, 8, w - buttonWidth, strip);
    const auto gap = std::min (h - strip, 6);
    viewport.setBounds (8, 8 + strip + gap, w, h - strip - gap);

    // The scroll bar's width is set aside whether or not it shows, so it does not cover the right
    // column.
    const auto width = std::max (w - viewport.getScrollBarThickness() - 4, 0);
    const auto columnWidth = std::max (width / 2 - 12, 0);
    // Each column keeps its own running height, with stages 0 to 3 on the left and the others on
    // the right. A stage with three settings takes 26 + 3 * 26 + 8 = 112.
    std::array<int, 2> y {};
    size_t next = 0;
    for (int stage = 0; stage < numKnobs; ++stage)
    {
        const auto column = stage < 4 ? 0 : 1;
        const auto x = column == 0 ? 0 : width / 2;
        auto& at = y[(size_t) column];
        headings[(size_t) stage].setBounds (x, at, columnWidth, 24);
        at += 26;
        // next moves forward through rows across all stages, so a row out of stage order would
        // stop it there and leave the later rows without bounds.
        for (; next < rows.size() && epInfo (rows[next]->ep).stage == stage; ++next)
        {
            rows[next]->setBounds (x, at, columnWidth, 24);
            at += 26;
        }
        at += 8;
    }
    content.setSize (width, juce::jmax (y[0], y[1]));
}
} // namespace jv::ui
