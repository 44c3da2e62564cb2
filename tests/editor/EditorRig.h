#pragma once

#include "JovrinEditor.h"

#include "support/JuceTest.h"
#include "support/UiRig.h"

#include <memory>

namespace jv::testing
{
/** The real window on a real processor, offscreen. The window is built by the test, so a stored width or
    details flag can be set on the processor first. */
class EditorTest : public JuceTest
{
protected:
    JovrinProcessor processor;
    std::unique_ptr<JovrinEditor> editor;

    JovrinEditor& open()
    {
        editor = std::make_unique<JovrinEditor> (processor);
        return *editor;
    }

    void TearDown() override { editor.reset(); }

    /** The window on the display at the top left corner, as a host shows it; needs a display. */
    JovrinEditor& openOnScreen()
    {
        auto& e = showOnScreen();
        EXPECT_TRUE (settleOnScreen (e)) << "the window never settled on the display";
        run (300);
        return e;
    }

    /** As openOnScreen, but returns before the server has mapped the window. */
    JovrinEditor& showOnScreen (int windowStyle = juce::ComponentPeer::windowHasDropShadow)
    {
        auto& e = open();
        e.setTopLeftPosition (0, 0);
        e.addToDesktop (windowStyle);
        e.setVisible (true);
        return e;
    }

    /** Serves the message loop for a while, as a host's main loop does. */
    static void run (int milliseconds) { serveMessages (milliseconds); }

    /** Where a child shows in the window, after the window's scale. */
    juce::Rectangle<float> shown (juce::Component& child) const
    {
        return editor->getLocalArea (&child, child.getLocalBounds().toFloat());
    }

    /** A click as a user's would arrive: posted by the button, then delivered. */
    static void click (juce::Button& b)
    {
        b.triggerClick();
        runPostedMessages();
    }

    /** A plain component standing in for a page that is not part of this test. */
    static void standIn (JovrinEditor& e, std::unique_ptr<juce::Component>& page)
    {
        page = std::make_unique<juce::Component>();
        e.addChildComponent (*page);
    }

    /** A press as the window receives it: on itself at a design point, or on one of the children it listens to. */
    static void press (JovrinEditor& e, juce::Component& target, juce::Point<float> at)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &target, &target, now, at, now, 1, false);
        e.mouseDown (event);
    }
};
} // namespace jv::testing
