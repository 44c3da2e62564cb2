#pragma once

#include "ParamsTree.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace jv
{
/** Every host parameter in host order: the product's own, with the rack's right after "bypass". */
ParameterList createLayout();

/** Whole percent of a 0..1 value ("12%"); halves round to even. */
juce::String percentText (float value);
/** A detail trim as a signed offset from its neutral 0.5: "-100" .. "0" .. "+100"; halves round to even. */
juce::String detailText (float value);
/** A pan position in whole percent of full left or right: "L 30", "C", "R 30"; halves round to even. */
juce::String panText (float value);

/** Choices of "morph_target": the first 64 preset names, padded with placeholders to exactly 64. */
juce::StringArray morphTargetChoices (const juce::StringArray& presetNames);
} // namespace jv
