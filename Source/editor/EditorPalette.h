#pragma once

#include <juce_graphics/juce_graphics.h>

// juce::Colour has no constexpr constructor in JUCE 7, so the palette is inline const: one definition for
// the whole program, built before any component exists and never from another file's statics.
namespace jv::ui
{
/** The dark console family: window, pages, menus, tooltips and the ordinary controls. */
inline const juce::Colour background { 0xff2a2e2c };
inline const juce::Colour panel { 0xff202422 };
inline const juce::Colour track { 0xff353b38 };
inline const juce::Colour line { 0xff4a524e };
inline const juce::Colour plate { 0xff151816 };
inline const juce::Colour accent { 0xff5ef0a2 };
inline const juce::Colour onAccent { 0xff06140c };
inline const juce::Colour redZone { 0xffff6b6b };
inline const juce::Colour text { 0xffeef2ef };
inline const juce::Colour quietText { 0xffb3bdb8 };
inline const juce::Colour toggleText { 0xffd8dfdb };
inline const juce::Colour focusRing { 0xff6fd3ff };

/** The colour with its alpha byte replaced. */
inline juce::Colour withAlphaByte (juce::Colour c, int alpha) noexcept
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}

/** The colour with its own alpha scaled, rounded half to even and capped at 255. */
juce::Colour scaledAlpha (juce::Colour c, float factor) noexcept;

namespace lab
{
/** The lab-instrument family: grey plate, printed ink, cream plates and keys, green phosphor screens. */
inline const juce::Colour grey { 0xffa3aaa6 };
inline const juce::Colour greyDark { 0xff8b938f };
inline const juce::Colour ink { 0xff1e2326 };
inline const juce::Colour line { 0xff767e7a };
inline const juce::Colour quietInk { 0xff2c3336 };
inline const juce::Colour phosphor { 0xff2dff8a };
inline const juce::Colour phosphorHot { 0xffc2ffdc };
inline const juce::Colour phosphorText { 0xff7dffb4 };
inline const juce::Colour bezel { 0xff1a1d1c };
inline const juce::Colour cream { 0xfff0e7c8 };
inline const juce::Colour keyGrey { 0xffd5d9d6 };
inline const juce::Colour keyEdge { 0xff5a625e };
} // namespace lab
} // namespace jv::ui
