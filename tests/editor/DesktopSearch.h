#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace jv::testing
{
/** The showing component, on any desktop window (menus and dialogs included), whose screen-reader title is this;
    null when there is none. */
inline juce::Component* findTitled (const juce::String& title)
{
    std::function<juce::Component* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Component*
    {
        if (c.isShowing())
            if (auto* handler = c.getAccessibilityHandler(); handler != nullptr && ! handler->isIgnored()
                                                              && handler->getTitle() == title)
                return &c;
        for (auto* child : c.getChildren())
            if (auto* found = search (*child))
                return found;
        return nullptr;
    };
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* found = search (*desktop.getComponent (i)))
            return found;
    return nullptr;
}
} // namespace jv::testing
