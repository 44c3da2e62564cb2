#pragma once

#include "ScopeScreen.h"

#include <juce_gui_basics/juce_gui_basics.h>

class JovrinProcessor;

namespace jv::ui
{
/** The small scope of the main page: the Scope page's screen at 2 ms and 0.25 FS per division, triggered on
    the rising dry signal, or the pitch trails when the editor asks for them. It reads the tap every 33 ms
    while visible, with its own reader, frame and trail. */
class LiveScope : public juce::Component,
                  private juce::Timer
{
public:
    explicit LiveScope (JovrinProcessor& processor);
    ~LiveScope() override;

    void visibilityChanged() override;
    void resized() override;

    /** One update: a capture, or the trail brought up to date. */
    void refresh();
    /** The fixed view, the pitch-view flag, the key and the scale, given to the screen. */
    void pushView();

    JovrinProcessor& processor;
    ScopeScreen screen;
    scope::PitchReader reader;
    scope::Frame frame;
    scope::PitchTrail trail;
    /** The editor's display selector sets it, then calls pushView and refresh. */
    bool pitchView = false;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveScope)
};
} // namespace jv::ui
