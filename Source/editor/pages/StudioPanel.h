#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace jv::ui
{
class ProcessorsPage;
class PerformancePage;

/** The Studio page: tabs for every processor setting with its pin, the Performance Map with the live
    readout, and the rack. The tabbed component owns the pages. */
class StudioPanel : public juce::Component
{
public:
    explicit StudioPanel (JovrinProcessor& processor);
    ~StudioPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    ProcessorsPage& processorsPage() const;
    PerformancePage& performancePage() const;

    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioPanel)
};
} // namespace jv::ui
