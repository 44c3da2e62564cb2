#pragma once

#include "ParamSlider.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace jv::ui
{
/** Every engine setting the six knobs drive, grouped by stage: its live value, and a pin that holds it at the
    slider's value whatever the knobs do. Pins are the working preset's overrides, edited only through the
    processor's pin calls, which also decide how edits join into undo steps. */
class ProcessorsPage : public juce::Component,
                       private juce::Timer
{
public:
    /** One engine setting: name, live value, Pin toggle and the value it is pinned at. */
    class Row : public juce::Component
    {
    public:
        Row (JovrinProcessor& processor, int ep);
        ~Row() override;

        void resized() override;
        /** Shows the pin and the live value; a slider the user holds is left where it is. */
        void refresh (float pin, float live);

        /** "now -12.5 dB", "now 4.00:1", "now 250 Hz", "now 0.35". */
        static juce::String valueText (int ep, float value);

        JovrinProcessor& processor;
        const int ep;
        juce::Label nameLabel, valueLabel;
        juce::ToggleButton pinToggle { "Pin" };
        ParamSlider slider;

    private:
        void pinClicked();
        bool held = false;
        float shownLive = 0.0f;   // the live value of the last refresh

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
    };

    explicit ProcessorsPage (JovrinProcessor& processor);
    ~ProcessorsPage() override;

    void resized() override;
    /** Brings every row up to date with the pins and the live values. */
    void refreshRows();

    JovrinProcessor& processor;
    juce::Viewport viewport;
    juce::Component content;
    std::array<juce::Label, numKnobs> headings;
    std::vector<std::unique_ptr<Row>> rows;
    juce::TextButton unpinAllButton { "Unpin all" };
    juce::Label caption;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorsPage)
};
} // namespace jv::ui
