// Prints the plan the Assistant makes of a description, against the default preset:
//     jovrin-describe "no reverb or delay, in A minor"

#include "AssistantDescribe.h"
#include "ToolPlan.h"

#include <string>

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
    jv::tools::settle (processor);

    // Taken as bytes: the parser reads any of them safely, also ones that are not UTF-8.
    const auto plan = jv::assistant::describe (juce::String::fromUTF8 (text.data(), (int) text.size()),
                                               jv::assistant::contextFrom (processor));
    jv::tools::printPlan (plan);
    if (! plan.notUnderstood.isEmpty())
        jv::tools::print ("Not understood: " + plan.notUnderstood.joinIntoString (", "));
    processor.releaseResources();
    return 0;
}
