#pragma once

#include "AssistantPlan.h"
#include "PluginProcessor.h"

#include <iostream>

namespace jv::tools
{
inline void print (const juce::String& line) { std::cout << line.toRawUTF8() << "\n"; }

/** One block of silence, so the context holds the default preset's live settings. */
inline void settle (JovrinProcessor& processor)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);
}

/** The plan's lines, then each edit with its kind, parameter id and value. */
inline void printPlan (const jv::assistant::Suggestion& plan)
{
    const auto kindName = [] (int kind) { return kind == jv::Edit::pin ? "pin" : kind == jv::Edit::unpin ? "unpin" : "param"; };
    for (const auto& line : plan.lines)
        print (line);
    for (const auto& edit : plan.edits)
        print ("  " + edit.label + "    [" + kindName (edit.kind) + " " + edit.id + " = " + juce::String (edit.value) + "]");
}
} // namespace jv::tools
