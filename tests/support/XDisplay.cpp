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
        argb = 0xff000000u | (std::uint32_t) (XGetPixel (image, 0, 0) & 0xffffffu);
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return argb;
}
} // namespace jv::testing
