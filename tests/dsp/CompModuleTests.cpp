/*
 * Measures the compressor from outside: its static curve, gain stages, release timing, dry path
 * and detector. Most tests use a tone that flips sign at each sample with a constant magnitude, so
 * the gain can be read from any single sample without envelope ripple. Release tests pass a
 * transport with the audio or write a tempo to the bus folder, which the comp falls back on when
 * the host gives none.
 */
#include "dsp/CompModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

using namespace jv::testing;
using Comp = ModuleHost<brannoc::dsp::CompModule>;
using brannoc::host::TransportSnapshot;

namespace
{
// GoogleTest builds a new fixture before each test body and destroys it afterwards, so the folder
// is in place before a comp exists and outlives it.
class CompModule : public JuceTest
{
protected:
    TempoBusFolder bus;   // the comp starts the tempo reader: keep it off the user's real bus
};

// Feeds 48000 samples and measures the last 4800, when the attack has settled.
double steadyGainDb (Comp& comp, double levelDb)
{
    const auto x = nyquistTone (dbToGain (levelDb), 48000);
    return gainDbBetween (x, comp.run (x), 43200, 48000);
}
} // namespace

TEST_F (CompModule, StaticCurveWithItsSoftKnee)
{
    struct Case { float knee; double levelDb; double gainDb; };
    // With threshold -18 dB and ratio 4 the slope is 0.75. At the threshold a 6 dB knee gives 0.75
    // x 3 x 3 / (2 x 6) = 0.5625 dB of reduction; 8 dB over a hard knee gives 6 dB.
    const Case cases[] = {
        { 6.0f, -18.0, -0.5625 },   // defaults: a quarter of the knee's reach at the threshold
        { 6.0f, -21.5, 0.0 },       // below the knee
        { 6.0f, -6.0, -9.0 },       // above it: 12 dB over at 4:1
        { 0.0f, -18.0, 0.0 },       // hard knee
        { 0.0f, -10.0, -6.0 },
    };
    for (const auto& c : cases)
    {
        Comp comp;
        comp.set ("knee", c.knee);
        EXPECT_NEAR (steadyGainDb (comp, c.levelDb), c.gainDb, 0.002) << "knee " << c.knee << " at " << c.levelDb;
    }
}

TEST_F (CompModule, AutoGainAndMakeupApplyToTheWetSignalOnly)
{
    struct Case { float autoGain; float makeup; float mix; double gainDb; };
    // The tone at -40 dB lies far below the knee, so no reduction mixes in. Half wet with 6 dB of
    // makeup gives 0.5 + 0.5 x 1.995 = 1.498, about 3.5 dB.
    const Case cases[] = {
        { 1, 0.0f, 100.0f, 6.75 },   // -threshold x slope / 2 at -18 dB and 4:1
        { 0, 6.0f, 100.0f, 6.0 },
        { 0, 6.0f, 50.0f, gainToDb (0.5 + 0.5 * dbToGain (6.0)) },
        { 1, 0.0f, 0.0f, 0.0 },
    };
    for (const auto& c : cases)
    {
        Comp comp;
        comp.set ("autoGain", c.autoGain).set ("makeup", c.makeup).set ("mix", c.mix);
        EXPECT_NEAR (steadyGainDb (comp, -40.0), c.gainDb, 0.002) << "auto " << c.autoGain << " makeup " << c.makeup << " mix " << c.mix;
    }
}

TEST_F (CompModule, ReleaseTimeFollowsTheTempoAndAutoRelease)
{
    struct Case { float tempoRelease; float autoRelease; float div; float release; TransportSnapshot transport; double ms; };
    // Auto release multiplies the time by 1.8, as in 1500 to 2700 ms. The limits of 20 and 3000 ms
    // come after that factor: 2000 ms would pass them by itself, but 3600 is cut to 3000.
    const Case cases[] = {
        { 0, 0, 2, 140.0f, {}, 140.0 },
        { 0, 1, 2, 1500.0f, {}, 2700.0 },
        { 1, 0, 2, 140.0f, {}, 250.0 },                                       // 1/8 at 120 without any tempo
        { 1, 1, 2, 140.0f, {}, 450.0 },
        { 1, 0, 2, 140.0f, { 140.0, 0.0, false, false, false }, 250.0 },      // tempo not flagged valid
        { 1, 0, 6, 140.0f, { 30.0, 0.0, false, true, false }, 3000.0 },       // 1/2 at 30 is 4 s, limited
        { 1, 0, 0, 140.0f, { 400.0, 0.0, false, true, false }, 37.5 },        // 1/16 at 400
        { 1, 0, 0, 140.0f, { 1000.0, 0.0, false, true, false }, 20.0 },       // 1/16 at 1000 is 15 ms, raised
        { 1, 1, 6, 140.0f, { 60.0, 0.0, false, true, false }, 3000.0 },       // 2 s x 1.8, limited
    };
    for (const auto& c : cases)
    {
        Comp comp;
        comp.set ("tempoRelease", c.tempoRelease).set ("autoRelease", c.autoRelease).set ("releaseDiv", c.div)
            .set ("release", c.release).set ("attack", 0.1f);
        // Squash hard, then drop below the knee and time how long the reduction takes to fall to 1/e.
        const size_t loud = 24000;
        const auto x = concat ({ nyquistTone (dbToGain (-6.0), loud), nyquistTone (dbToGain (-40.0), 48000 * 5) });
        const auto y = comp.run (x, c.transport);
        const auto gainDbAt = [&] (size_t i) { return gainToDb (std::abs ((double) y[i] / x[i])); };

        const double start = gainDbAt (loud);
        size_t i = loud;
        // Both gains are negative: from about -9 dB the loop runs on until the gain has risen to
        // about -3.3 dB. The size check ends it if the release never gets there.
        while (i < x.size() && gainDbAt (i) < start / std::exp (1.0))
            ++i;
        EXPECT_NEAR ((double) (i - loud) / 48.0, c.ms, c.ms * 0.01 + 0.05) << "tempo " << c.tempoRelease << " auto " << c.autoRelease
                                                                          << " div " << c.div << " at " << c.transport.bpm;
    }
}

TEST_F (CompModule, ReleaseFollowsTheBusTempoWhenTheHostHasNone)
{
    bus.write (TempoBusFolder::fresh (60.0));
    Comp comp;
    comp.set ("tempoRelease", 1.0f);
    // The bus is read in the background, so the value has to be waited for. An eighth at 60 bpm
    // lasts 500 ms.
    ASSERT_TRUE (TempoBusFolder::eventually ([&] { return comp.module.releaseMs() == 500.0; }));
    EXPECT_EQ (comp.module.releaseMs(), 500.0);
    // A valid host tempo takes precedence over the bus: an eighth at 100 bpm lasts 300 ms.
    comp.module.setTransport ({ 100.0, 0.0, false, true, false });
    EXPECT_EQ (comp.module.releaseMs(), 300.0);
}

TEST_F (CompModule, MixZeroPassesTheInputUnchanged)
{
    Comp comp;
    comp.set ("mix", 0.0f).set ("threshold", -60.0f).set ("ratio", 20.0f).set ("makeup", 24.0f);
    const auto x = noise (0.5, 48000.0, 0.9f);
    const auto y = comp.run (x);
    EXPECT_TRUE (std::equal (x.begin(), x.end(), y.begin()));
}

TEST_F (CompModule, DetectorHighPassAndListen)
{
    Comp filtered;
    // The bass peaks about 17 dB over the threshold, so an unfiltered detector would take off
    // close to 13 dB at 4:1.
    filtered.set ("scHpf", 400.0f).set ("knee", 0.0f);
    const auto bass = sine (30.0, 1.0, 48000.0, 0.9f);
    EXPECT_GT (gainDbBetween (bass, filtered.run (bass), 24000, 48000), -1.0) << "a low voice no longer drives the detector";

    Comp listen;
    listen.set ("scListen", 1.0f);
    // The right input of 0.5 could not give 1.5 by itself, so equal outputs show one detector
    // signal shared by both channels.
    Channels c { nyquistTone (3.0, 480), nyquistTone (0.5, 480) };
    listen.process (c);
    for (size_t i = 0; i < 480; ++i)
    {
        ASSERT_EQ (c[0][i], 1.5f);   // rectified detector, limited
        ASSERT_EQ (c[1][i], 1.5f);
    }
}
