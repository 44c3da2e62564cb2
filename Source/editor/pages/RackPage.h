#pragma once

#include "MacroControl.h"
#include "SlotStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class JovrinProcessor;

namespace jv::ui
{
/** The Rack tab: the eight slot strips, the collection their type lists offer, "Reset chain", and the eight
    rack macros. Its 66 ms timer runs for the page's whole life but does nothing while the page is not
    showing, so the Studio panel only shows and hides it. */
class RackPage : public juce::Component, public juce::Timer
{
public:
    explicit RackPage (JovrinProcessor& processor);
    ~RackPage() override;

    void resized() override;
    void timerCallback() override;

private:
    JovrinProcessor& processor;
    juce::Label caption, macrosHeading;
    juce::ComboBox collectionBox;
    juce::TextButton resetButton { "Reset chain" };
    std::array<std::unique_ptr<SlotStrip>, 8> strips;
    std::array<std::unique_ptr<MacroControl>, 8> macros;
    int ticks = 0;
};
} // namespace jv::ui
