#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstdlib>

namespace juce
{
class Component;
}

// What the tests that open windows need of the X server itself.
namespace jv::testing
{
/** Keeps a process without a JUCE application alive through X errors. JUCE installs its own handler only in
    an application; elsewhere Xlib's default one ends the process, and with no window manager (Xvfb) the
    window-manager atoms JUCE sets do not exist, so every window raises BadAtom. Call before the first window. */
void countXErrors();

/** X errors seen since countXErrors, by any connection of this process. */
int xErrorsSeen();

/** The colour the screen shows at a point, as 0xAARRGGBB with alpha 0xff, read from the server: what the
    user sees, whichever window or process drew it. 0 when there is no display. */
std::uint32_t screenPixel (int x, int y);

/** What the screen shows in an area, read from the server as screenPixel reads one point: every window that
    covers it, as drawn. An empty image when there is no display. */
juce::Image screenImage (juce::Rectangle<int> area);

/** Serves the message loop until the server has mapped the window, JUCE has handled every event the server
    sent it so far (the expose of its mapping among them) and every repaint asked for is painted and shown; false
    after the time limit. JUCE reads X events only when its socket turns readable, and its check for finished
    shared-memory paints reads the socket too, so an expose can wait in Xlib's queue until the next event: under
    load the mapping's whole-window repaint then lands in whatever a test counts next. */
bool settleOnScreen (juce::Component& window, int timeoutMs = 10000);

/** Held by a test while it shows windows: tests run in parallel processes on one display, and a window of one
    would cover, expose and repaint another's. Waits for the display to be free. */
class DisplayClaim
{
public:
    DisplayClaim() : lock ("JovrinTestDisplay" + juce::String (std::getenv ("DISPLAY")).retainCharacters ("0123456789"))
    {
        lock.enter (-1);
        countXErrors();
    }
    ~DisplayClaim() { lock.exit(); }

private:
    juce::InterProcessLock lock;
};
} // namespace jv::testing
