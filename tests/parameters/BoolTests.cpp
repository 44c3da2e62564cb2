/*
 * Checks that the Bool parameter turns a stored float into exactly 0 or 1, switching at one half,
 * first on a bare object and then through a juce::AudioProcessorValueTreeState.
 */
#include "parameters/Bool.h"

#include "support/JuceTest.h"
#include "support/StateHost.h"

namespace
{
using BoolParameter = jv::testing::JuceTest;

TEST_F (BoolParameter, ReadsExactlyZeroOrOne)
{
    struct Case { float stored; float reads; };
    for (auto c : { Case { 0.0f, 0.0f }, { 0.49f, 0.0f }, { 0.5f, 1.0f }, { 0.73f, 1.0f }, { 1.0f, 1.0f } })
    {
        brannoc::parameters::Bool p ({ "on", 1 }, "On", false);
        // juce::AudioProcessorParameter declares setValue public, so a call through the base
        // reaches the override whatever its access in Bool.
        static_cast<juce::AudioProcessorParameter&> (p).setValue (c.stored);
        EXPECT_EQ (p.getValue(), c.reads) << c.stored;
        EXPECT_EQ (p.get(), c.reads > 0.5f) << c.stored;
    }
}

TEST_F (BoolParameter, KeepsFrameworkDefaultAndRawValueInState)
{
    jv::testing::StateHost host;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<brannoc::parameters::Bool> (juce::ParameterID { "bypass", 1 }, "Bypass", true));
    juce::AudioProcessorValueTreeState state (host, nullptr, "UNIT", std::move (layout));

    auto* p = state.getParameter ("bypass");
    EXPECT_EQ (p->getDefaultValue(), 1.0f);
    EXPECT_EQ (p->getValue(), 1.0f);
    EXPECT_EQ (p->getName (64), "Bypass");

    // 0.3 lies below one half, so the state's raw atomic and the parameter must both read 0, not
    // 0.3.
    p->setValueNotifyingHost (0.3f);
    EXPECT_EQ (state.getRawParameterValue ("bypass")->load(), 0.0f);
    EXPECT_EQ (p->getValue(), 0.0f);
}
} // namespace
