#include "dsp/DeEssModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"

using namespace jv::testing;
using DeEss = ModuleHost<brannoc::dsp::DeEssModule>;

class DeEssModule : public JuceTest {};

// The alternating-sign tone sits at Nyquist, where the detector high-pass passes at exactly 0 dB and the
// shelf cuts by exactly the range, so the detected level and the reduction can be read off the output.

TEST_F (DeEssModule, WidebandReducesByTheOvershootUpToTheRange)
{
    struct Case { double overDb; float range; double gainDb; };
    for (auto c : { Case { 3.0, 8.0f, -3.0 }, { 20.0, 8.0f, -8.0 }, { 8.0, 8.0f, -8.0 }, { -2.0, 8.0f, 0.0 },
                    { 20.0, 0.0f, 0.0 }, { 10.0, 24.0f, -10.0 } })
    {
        DeEss deess;
        deess.set ("mode", 1.0f).set ("range", c.range);
        const auto x = nyquistTone (dbToGain (-28.0 + c.overDb), 24000);
        EXPECT_NEAR (gainDbBetween (x, deess.run (x), 12000, 24000), c.gainDb, 0.01) << c.overDb << " dB over, range " << c.range;
    }
}

TEST_F (DeEssModule, SplitBlendsTowardsTheShelfCut)
{
    struct Case { double overDb; double gainDb; };
    const double shelved = dbToGain (-8.0);
    for (auto c : { Case { 3.0, gainToDb (1.0 + (shelved - 1.0) * 3.0 / 8.0) }, { 20.0, -8.0 }, { -2.0, 0.0 } })
    {
        DeEss deess;
        const auto x = nyquistTone (dbToGain (-28.0 + c.overDb), 24000);
        EXPECT_NEAR (gainDbBetween (x, deess.run (x), 12000, 24000), c.gainDb, 0.01) << c.overDb << " dB over";
    }
}

TEST_F (DeEssModule, SplitLeavesTheVoiceBelowTheFrequencyAlone)
{
    // Loud sibilance fully shelved; a 200 Hz tone alongside it passes within a tenth of a dB.
    DeEss deess;
    const auto lowTone = sine (200.0, 1.0, 48000.0, 0.1f);
    auto x = nyquistTone (dbToGain (-8.0), lowTone.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += lowTone[i];
    const auto y = deess.run (x);

    // The alternating tone cancels in the sum of neighbours, leaving the low tone of each signal.
    std::vector<float> lowIn, lowOut;
    for (size_t i = 24000; i + 1 < x.size(); ++i)
    {
        lowIn.push_back (0.5f * (x[i] + x[i + 1]));
        lowOut.push_back (0.5f * (y[i] + y[i + 1]));
    }
    EXPECT_NEAR (gainToDb (rms (lowOut) / rms (lowIn)), 0.0, 0.1);
}

TEST_F (DeEssModule, ListenPlaysTheHighPassedDetectorAndOutputScales)
{
    DeEss listen;
    listen.set ("listen", 1.0f).set ("output", -6.0f);
    const auto hf = nyquistTone (0.25, 4800);
    EXPECT_NEAR (gainDbBetween (hf, listen.run (hf), 2400, 4800), -6.0, 0.01);
    const auto low = sine (100.0, 0.1);
    EXPECT_LT (gainDbBetween (low, listen.run (low), 2400, 4800), -40.0) << "the detector hears no low voice";

    DeEss quiet;   // below the threshold only the output gain acts, in either mode
    quiet.set ("output", 12.0f);
    const auto x = sine (300.0, 0.1, 48000.0, 0.01f);
    EXPECT_NEAR (gainDbBetween (x, quiet.run (x), 0, 4800), 12.0, 0.01);
}
