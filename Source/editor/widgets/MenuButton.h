#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace jv::ui
{
/** A text button with a chevron at its right end; its text shrinks and is cut before it reaches the chevron. */
class MenuButton : public juce::TextButton
{
public:
    MenuButton() = default;
    ~MenuButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace jv::ui
