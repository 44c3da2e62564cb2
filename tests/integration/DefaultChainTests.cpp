// The real processor on its default chain: each knob and mode shapes a sung voice, under the real-time guard.
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/RtGuard.h"
#include "support/TempoBusFolder.h"
#include "support/VoiceChain.h"

using namespace jv::testing;

namespace
{
class DefaultChain : public JuceTest
{
protected:
    TempoBusFolder bus;

    // Each call builds its own processor, so nothing left behind by the render at one knob
    // position reaches the next. Mode and knob are set before prepareToPlay, so no change of
    // setting falls within the render.
    StereoSignal voiceThrough (const KnobCase& c, float knob, GuardedRun& guard)
    {
        JovrinProcessor p;
        EXPECT_TRUE (setChoice (p, juce::String (c.knob) + " Mode", c.mode, c.modeCount));
        EXPECT_TRUE (setNormalised (p, c.knob, knob));
        p.prepareToPlay (chainRate, 512);
        return play (p, sungVoiceThenSilence(), 512, {}, guard.around());
    }
};
} // namespace

TEST_F (DefaultChain, EachKnobAndModeShapesASungVoice)
{
    for (const auto& c : knobCases())
    {
        // One guard spans both renders of a case, so a failure names its knob and mode.
        GuardedRun guard;
        const auto at0 = voiceThrough (c, 0.0f, guard);
        const auto at1 = voiceThrough (c, 1.0f, guard);
        EXPECT_TRUE (guard.safe) << describe (c);
        const auto change = changeBetween (c, at0, at1);
        EXPECT_GE (change, c.atLeast) << describe (c);
    }
}
