// Measures a recording as the Assistant's reference match does and prints the features and the plan a
// match would give against the default preset:
//     jovrin-analyse take.wav

#include "AssistantReference.h"
#include "PluginProcessor.h"

#include <iostream>

namespace
{
void print (const juce::String& line) { std::cout << line.toRawUTF8() << "\n"; }

const char* kindName (int kind) { return kind == jv::Edit::pin ? "pin" : kind == jv::Edit::unpin ? "unpin" : "param"; }
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: jovrin-analyse <audio file: WAV, AIFF, FLAC, Ogg or MP3>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto reading = jv::assistant::readReference (file, nullptr);
    if (reading.error.isNotEmpty())
    {
        std::cerr << reading.error.toRawUTF8() << "\n";
        return 1;
    }

    print (reading.fileName + ", measured at " + juce::String (reading.analysedRate, 0) + " Hz:");
    const auto features = reading.features.toVar();
    for (const auto& property : features.getDynamicObject()->getProperties())
        print ("  " + property.name.toString() + ": " + juce::JSON::toString (property.value, true));

    JovrinProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);

    print ("");
    const auto plan = jv::assistant::fromReference (reading.features, jv::assistant::contextFrom (processor));
    for (const auto& line : plan.lines)
        print (line);
    for (const auto& edit : plan.edits)
        print ("  " + edit.label + "    [" + kindName (edit.kind) + " " + edit.id + " = " + juce::String (edit.value) + "]");
    processor.releaseResources();
    return 0;
}
