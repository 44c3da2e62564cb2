/*
 * Creates the editor for a processor; the caller owns the returned object.
 */
#include "JovrinEditor.h"

juce::AudioProcessorEditor* createJovrinEditor (JovrinProcessor& processor)
{
    return new JovrinEditor (processor);
}
