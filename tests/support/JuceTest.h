#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace jv::testing
{
/** Gives a test a message manager: the parameter tree starts a timer and needs one. No display is used. */
class JuceTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace jv::testing
