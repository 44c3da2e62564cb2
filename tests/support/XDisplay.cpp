/*
 * Counts X errors instead of letting them end the process, and reads pixels back from the root
 * window of the default display. Each read opens a connection of its own and closes it before
 * returning, so it does not touch the one JUCE uses. Xlib keeps one error handler per process, so
 * a failed read here is counted too.
 */
#include "XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>

namespace
{
std::atomic<int> errors { 0 };

int count (Display*, XErrorEvent*)
{
    errors.fetch_add (1);
    return 0;
}
} // namespace

namespace jv::testing
{
void countXErrors()
{
    XSetErrorHandler (count);
}

int xErrorsSeen()
{
    return errors.load();
}

std::uint32_t screenPixel (int x, int y)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    std::uint32_t argb = 0;
    if (auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        // Keeps the low 24 bits and sets alpha to 0xff, so a black pixel reads as 0xff000000 and
        // stays distinct from the 0 returned on failure.
        argb = 0xff000000u | (std::uint32_t) (XGetPixel (image, 0, 0) & 0xffffffu);
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return argb;
}

juce::Image screenImage (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return {};
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    juce::Image out (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    if (auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                out.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | (XGetPixel (image, x, y) & 0xffffffu))));
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return out;
}
} // namespace jv::testing
