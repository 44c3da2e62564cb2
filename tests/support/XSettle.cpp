// JUCE's own X11 declarations: the display connection its peers use and its count of unfinished paints.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XDisplay.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using juce::XWindowSystemUtilities::ScopedXLock;

void runPosted()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}

int eventsQueued (::Display* display)
{
    const ScopedXLock lock;
    return XEventsQueued (display, QueuedAlready);
}

/** An event of no meaning to the window, sent through the server so that JUCE's socket turns readable. */
void wake (::Display* display, ::Window window)
{
    const ScopedXLock lock;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "JOVRIN_TEST_WAKE", False);
    event.xclient.format = 32;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}
} // namespace

namespace jv::testing
{
bool settleOnScreen (juce::Component& window, int timeoutMs)
{
    auto* peer = window.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || system == nullptr || system->getDisplay() == nullptr)
        return false;
    auto* display = system->getDisplay();
    const auto handle = (::Window) peer->getNativeHandle();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        runPosted();
        bool viewable = false;
        {
            // Once the server has handled every request, every event it sent so far is in Xlib's queue.
            const ScopedXLock lock;
            XSync (display, False);
            XWindowAttributes attributes;
            viewable = XGetWindowAttributes (display, handle, &attributes) != 0 && attributes.map_state == IsViewable;
        }
        if (eventsQueued (display) > 0)
        {
            // JUCE reads its queue only when the socket turns readable, and the queued events arrived already.
            wake (display, handle);
            for (const auto waitEnd = juce::Time::getMillisecondCounter() + 20;
                 eventsQueued (display) > 0 && juce::Time::getMillisecondCounter() < waitEnd;)
            {
                runPosted();
                juce::Thread::sleep (1);
            }
            continue;
        }
        if (! viewable || system->getNumPaintsPendingForWindow (handle) > 0)
        {
            juce::Thread::sleep (2);
            continue;
        }
        // Paints what is still asked for; with shared memory a paint is pending until the server has shown it.
        peer->performAnyPendingRepaintsNow();
        if (system->getNumPaintsPendingForWindow (handle) == 0)
            return true;
    }
    return false;
}
} // namespace jv::testing
