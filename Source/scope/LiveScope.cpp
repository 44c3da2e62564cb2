/*
 * Drives the small scope from a timer that runs while the component is visible. Each tick either
 * brings the pitch trail up to date or captures a triggered frame, and passes the result to the
 * screen.
 */
#include "LiveScope.h"

#include "PluginProcessor.h"
#include "WidgetHelpers.h"

namespace jv::ui
{
namespace
{
constexpr int timeIndex = 2, levelIndex = 2;   // 2 ms and 0.25 FS per division
} // namespace

LiveScope::LiveScope (JovrinProcessor& p) : processor (p)
{
    setTitle ("Scope");
    addAndMakeVisible (screen);
    describe (screen, "Scope", "Dry input (dim) and the plugin's output (bright), lined up sample for sample");
    pushView();
}

LiveScope::~LiveScope()
{
    // Ends the callbacks before the members they use are destroyed.
    stopTimer();
}

void LiveScope::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        startTimer (33);
    }
    else
    {
        stopTimer();
    }
}

void LiveScope::resized()
{
    screen.setBounds (getLocalBounds());
}

void LiveScope::timerCallback()
{
    refresh();
}

void LiveScope::refresh()
{
    const auto rate = processor.workingSampleRate();
    reader.referenceHz = 440.0;
    trail.reader.referenceHz = 440.0;
    if (pitchView)
    {
        // Pushed on each tick so that a changed key or scale reaches the pitch picture.
        pushView();
        trail.update (processor.scopeTap, rate);
        screen.redraw();
        return;
    }
    // Emptied while the waveform shows, so the trail starts afresh when the pitch view returns.
    trail.reset();
    // When no capture is made, show is not called with the frame.
    if (scope::capture (processor.scopeTap, rate, scope::timebasesMs[(size_t) timeIndex], scope::TriggerSource::risingDry,
                        reader, frame))
        screen.show (frame, rate);
}

void LiveScope::pushView()
{
    screen.timeIndex = timeIndex;
    screen.levelIndex = levelIndex;
    screen.trigger = scope::TriggerSource::risingDry;
    screen.showDry = screen.showOut = true;
    screen.frozen = false;

    showKey (screen, processor.getParameterTree());
    screen.pitchView = pitchView;
    screen.trail = &trail;
    screen.redraw();
}
} // namespace jv::ui
