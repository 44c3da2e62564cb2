#pragma once

#include "EditorPalette.h"

#include <juce_graphics/juce_graphics.h>

/** The shared painters of the instrument look: the green screen tube, its font and the plate screws. */
namespace jv::ui::lab
{
/** Draws a screen with its bezel filling r and returns the inner screen, (24, 22) in from the top left and
    48 x 44 smaller, never below zero size. */
juce::Rectangle<float> paintTube (juce::Graphics& g, juce::Rectangle<float> r);
/** The inner screen paintTube would return for r, without painting. */
juce::Rectangle<float> tubeScreen (juce::Rectangle<float> r) noexcept;

/** The platform's default monospaced typeface, plain, for texts on the screens. */
juce::Font mono (float height);

/** A slotted screw head with its light from the upper left. */
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius);
} // namespace jv::ui::lab
