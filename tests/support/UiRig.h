#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace juce
{
// JUCE's own message pump; the unit tests are built without modal loops, so it is reached directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Helpers for widget tests without a display: paint into an image, read colours, run posted messages.
namespace jv::testing
{
/** The component painted as it would be on screen, children included, into an ARGB image. */
inline juce::Image render (juce::Component& c, juce::Colour backdrop = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    c.paintEntireComponent (g, false);
    return image;
}

/** Paints into an image of the given size with a caller's drawing. */
inline juce::Image renderWith (int w, int h, const std::function<void (juce::Graphics&)>& draw,
                               juce::Colour backdrop = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    draw (g);
    return image;
}

/** The largest channel difference, alpha included. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

/** How many pixels in the area lie within tolerance of the colour. */
inline int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 6,
                      juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += colourDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

/** The colour of one opaque layer over another, as the renderer composes them. */
inline juce::Colour over (juce::Colour below, juce::Colour above) { return below.overlaidWith (above); }

/** Runs every message already posted to the message thread (button clicks, async updates). */
inline void runPostedMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}

/** Serves the message loop for a while, as a host's main loop does: timers fire and posted messages arrive. */
inline void serveMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        runPostedMessages();
        juce::Thread::sleep (2);
    }
}

/** Serves the message loop until done() holds, for at most limitMilliseconds, and says whether it held: what a
    timer or a posted message brings about comes at whatever pace the machine allows (a sanitiser build is many
    times slower), so a test waits for it instead of for a fixed time. */
inline bool serveMessagesUntil (const std::function<bool()>& done, int limitMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMilliseconds;
    for (;;)
    {
        runPostedMessages();
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (2);
    }
}

/** Counts the begin and end of gestures on one parameter. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureLog() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? starts : ends); }

    juce::AudioProcessorParameter& param;
    int starts = 0, ends = 0, changes = 0;
};
/** The descendant of a component with this accessible title and type, as a screen reader finds it. */
template <typename T>
T& titled (juce::Component& parent, const juce::String& title)
{
    std::function<T* (juce::Component&)> find = [&] (juce::Component& c) -> T*
    {
        for (auto* child : c.getChildren())
        {
            if (auto* t = dynamic_cast<T*> (child); t != nullptr && child->getTitle() == title)
                return t;
            if (auto* t = find (*child))
                return t;
        }
        return nullptr;
    };
    auto* found = find (parent);
    if (found == nullptr)
        throw std::runtime_error ("no child titled \"" + title.toStdString() + "\"");   // fails the test
    return *found;
}

/** Return on a button, as a keyboard user clicks it: focused first (on screen), then the key; the click
    arrives as a posted message. */
inline void pressReturn (juce::Component& c)
{
    c.grabKeyboardFocus();
    c.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runPostedMessages();
}

/** The direct children of a component that are a T, in child order. */
template <typename T>
std::vector<T*> childrenOfType (juce::Component& parent)
{
    std::vector<T*> out;
    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<T*> (child))
            out.push_back (c);
    return out;
}

/** The texts of a component's own text buttons, such as a message box's, in child order. */
inline juce::StringArray buttonTexts (juce::Component& parent)
{
    juce::StringArray texts;
    for (auto* b : childrenOfType<juce::TextButton> (parent))
        texts.add (b->getButtonText());
    return texts;
}

/** The item texts of a combo box in order. */
inline juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray out;
    for (int i = 0; i < box.getNumItems(); ++i)
        out.add (box.getItemText (i));
    return out;
}

/** Picks the item with this text as the box's own pop-up menu does when the user chooses it. */
inline void pick (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
        {
            box.setSelectedId (box.getItemId (i));
            runPostedMessages();
            return;
        }
    ADD_FAILURE() << "no item \"" << text << "\"";
}

/** A rig whose test shows windows on the real display: skipped when there is none, and holding the display
    from SetUp until the rig is torn down. A fixture's own SetUp calls this one first and returns if the
    test IsSkipped(); its own TearDown undoes what it showed, then calls this one. */
template <typename Rig>
class OnScreen : public Rig
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display: scripts/test.sh starts Xvfb";
        display = std::make_unique<DisplayClaim>();
        Rig::SetUp();
    }

    void TearDown() override
    {
        Rig::TearDown();
        display.reset();
    }

    /** Waits until the window is shown, exposed and painted with no repaint pending: what a test counts next
        is its own doing. */
    static void settle (juce::Component& window)
    {
        ASSERT_TRUE (settleOnScreen (window)) << "the window never settled on the display";
    }

    std::unique_ptr<DisplayClaim> display;
};

/** Counts how often the spot it covers is painted; draws nothing and takes no clicks. */
class PaintProbe : public juce::Component
{
public:
    PaintProbe() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

/** A new probe over an area of a component, kept with the others. */
inline PaintProbe& addProbe (juce::OwnedArray<PaintProbe>& probes, juce::Component& over, juce::Rectangle<int> area)
{
    auto& added = *probes.add (new PaintProbe());
    over.addAndMakeVisible (added);
    added.setBounds (area);
    return added;
}
} // namespace jv::testing
