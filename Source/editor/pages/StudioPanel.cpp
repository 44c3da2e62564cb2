#include "StudioPanel.h"

#include "ControlStyles.h"
#include "EditorPalette.h"
#include "PerformancePage.h"
#include "ProcessorsPage.h"
#include "RackPage.h"

namespace jv::ui
{
StudioPanel::StudioPanel (JovrinProcessor& processor)
{
    setOpaque (true);
    setTitle ("Studio");

    tabs.setTabBarDepth (30);
    tabs.addTab ("Processors", panel, new ProcessorsPage (processor), true);
    tabs.addTab ("Performance", panel, new PerformancePage (processor), true);
    tabs.addTab ("Rack", panel, new RackPage (processor), true);
    for (int i = 0; i < tabs.getNumTabs(); ++i)
    {
        if (auto* button = tabs.getTabbedButtonBar().getTabButton (i))
            button->setTitle ("Studio " + tabs.getTabNames()[i] + " tab");
        // A chosen tab gives its page the keyboard focus; the page takes it itself rather than passing it to
        // its first control, which would show a focus ring the user never asked for.
        tabs.getTabContentComponent (i)->setWantsKeyboardFocus (true);
    }
    tabs.setOutline (0);
    addAndMakeVisible (tabs);
}

StudioPanel::~StudioPanel() = default;

ProcessorsPage& StudioPanel::processorsPage() const
{
    return *dynamic_cast<ProcessorsPage*> (tabs.getTabContentComponent (0));
}

PerformancePage& StudioPanel::performancePage() const
{
    return *dynamic_cast<PerformancePage*> (tabs.getTabContentComponent (1));
}

void StudioPanel::paint (juce::Graphics& g)
{
    paintPageFrame (g, getLocalBounds());
}

void StudioPanel::resized()
{
    tabs.setBounds (6, 6, juce::jmax (0, getWidth() - 12), juce::jmax (0, getHeight() - 12));
}
} // namespace jv::ui
