// Prints the plan the Assistant makes of a description, against the default preset:
//     jovrin-describe "no reverb or delay, in A minor"

#include "AssistantDescribe.h"
#include "PluginProcessor.h"

#include <iostream>
#include <string>

namespace
{
void print (const juce::String& line) { std::cout << line.toRawUTF8() << "\n"; }

const char* kindName (int kind) { return kind == jv::Edit::pin ? "pin" : kind == jv::Edit::unpin ? "unpin" : "param"; }
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: jovrin-describe \"a description of the sound\"\n";
        return 2;
    }

    std::string text;
    for (int a = 1; a < argc; ++a)
        text.append (a > 1 ? " " : "").append (argv[a]);

    juce::ScopedJuceInitialiser_GUI juce;
    JovrinProcessor processor;

    // One block of silence, so the context holds the default preset's live settings.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);

    // Taken as bytes: the parser reads any of them safely, also ones that are not UTF-8.
    const auto plan = jv::assistant::describe (juce::String::fromUTF8 (text.data(), (int) text.size()),
                                               jv::assistant::contextFrom (processor));
    for (const auto& line : plan.lines)
        print (line);
    for (const auto& edit : plan.edits)
        print ("  " + edit.label + "    [" + kindName (edit.kind) + " " + edit.id + " = " + juce::String (edit.value) + "]");
    if (! plan.notUnderstood.isEmpty())
        print ("Not understood: " + plan.notUnderstood.joinIntoString (", "));
    processor.releaseResources();
    return 0;
}
