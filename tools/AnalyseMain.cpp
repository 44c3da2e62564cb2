// Measures a recording as the Assistant's reference match does and prints the features and the plan a
// match would give against the default preset:
//     jovrin-analyse take.wav

#include "AssistantReference.h"
#include "ToolPlan.h"

using jv::tools::print;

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
    jv::tools::settle (processor);

    print ("");
    jv::tools::printPlan (jv::assistant::fromReference (reading.features, jv::assistant::contextFrom (processor)));
    processor.releaseResources();
    return 0;
}
