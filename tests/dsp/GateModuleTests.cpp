#include "dsp/GateModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"
#include "support/ToneResponse.h"

#include <complex>

using namespace jv::testing;
using Gate = ModuleHost<brannoc::dsp::GateModule>;
using brannoc::host::TransportSnapshot;

namespace
{
constexpr size_t ms (double t) { return (size_t) (t * 48.0); }   // samples at 48 kHz

class GateModule : public JuceTest
{
protected:
    TempoBusFolder bus;   // the gate starts the tempo reader: keep it off the user's real bus
};

/** Gain applied at each output sample: output over the input `delay` samples earlier. */
std::vector<double> appliedGain (const std::vector<float>& x, const std::vector<float>& y, size_t delay)
{
    std::vector<double> g (y.size(), 0.0);
    for (size_t i = delay; i < y.size(); ++i)
        g[i] = x[i - delay] != 0.0f ? std::abs ((double) y[i] / x[i - delay]) : 0.0;
    return g;
}

/** Samples between successive rises of the gain through one half, from sample `from` on. */
std::vector<size_t> risePeriods (const std::vector<double>& g, size_t from)
{
    std::vector<size_t> rises, periods;
    for (size_t i = from + 1; i < g.size(); ++i)
        if (g[i - 1] < 0.5 && g[i] >= 0.5)
            rises.push_back (i);
    for (size_t k = 1; k < rises.size(); ++k)
        periods.push_back (rises[k] - rises[k - 1]);
    return periods;
}

double fractionAbove (const std::vector<double>& g, size_t from, double limit)
{
    size_t n = 0;
    for (size_t i = from; i < g.size(); ++i)
        n += g[i] > limit ? 1 : 0;
    return (double) n / (double) (g.size() - from);
}
} // namespace

TEST_F (GateModule, OpensAtTheThresholdOnEitherDetector)
{
    struct Case { float detMode; double levelDb; double gainDb; };
    for (auto c : { Case { 0, -39.9, 0.0 }, { 0, -40.1, -60.0 }, { 1, -39.9, 0.0 }, { 1, -40.1, -60.0 } })
    {
        Gate gate;
        gate.set ("detMode", c.detMode);
        const auto x = nyquistTone (dbToGain (c.levelDb), ms (300));
        const auto y = gate.run (x);
        EXPECT_NEAR (gainDbBetween (x, y, ms (200), ms (300)), c.gainDb, 0.01) << c.levelDb << " dB, detector " << c.detMode;
    }
}

TEST_F (GateModule, ClosesOnlyAfterTheHoldTimeBelowTheHysteresis)
{
    Gate gate;
    gate.set ("attack", 0.05f).set ("release", 5.0f);
    // Open at -30 dB, stay open at -43 dB (within the 4 dB hysteresis), then fall well below -44 dB.
    const auto x = concat ({ nyquistTone (dbToGain (-30.0), ms (200)), nyquistTone (dbToGain (-43.0), ms (200)),
                             nyquistTone (dbToGain (-60.0), ms (200)) });
    const auto y = gate.run (x);
    const auto g = appliedGain (x, y, 96);
    const size_t drop = ms (400);

    for (size_t i = ms (150); i < drop; ++i)
        ASSERT_GT (g[i], 0.999) << "closed at " << i;

    size_t closed = drop;
    while (closed < g.size() && g[closed] > 0.999)
        ++closed;
    EXPECT_GT (closed - drop, ms (40)) << "must hold for 40 ms";
    EXPECT_LT (closed - drop, ms (40) + 60) << "the peak detector passes -44 dB within about 33 samples";
    EXPECT_LT (g[closed + ms (30)], 0.01);
}

TEST_F (GateModule, LookaheadIsReportedAndMeasuredAsTheDelay)
{
    struct Case { double rate; float lookaheadMs; int samples; };
    for (auto c : { Case { 48000.0, 2.0f, 96 }, { 48000.0, 0.0f, 0 }, { 48000.0, 10.0f, 480 }, { 44100.0, 2.0f, 88 } })
    {
        Gate gate (c.rate);
        gate.set ("range", 0.0f).set ("lookahead", c.lookaheadMs);   // range 0: the gate never attenuates
        EXPECT_EQ (gate.module.latencySamples(), c.samples);
        const auto x = noise (0.5, c.rate, 0.3f);
        const auto y = gate.run (x);
        EXPECT_EQ (bestLag (steadyPart (x, 0.1, c.rate), steadyPart (y, 0.1, c.rate), 600), c.samples) << c.rate << " Hz, " << c.lookaheadMs << " ms";
    }
}

TEST_F (GateModule, TempoGateStepsFollowHostThenBusThen120Bpm)
{
    struct Case { float div; TransportSnapshot transport; bool useBus; size_t step; };
    const Case cases[] = {
        { 3, {}, false, 12000 },                                  // 1/8 at 120
        { 0, {}, false, 96000 },                                  // 1/1
        { 4, {}, false, 8000 },                                   // 1/8T
        { 5, {}, false, 6000 },                                   // 1/16
        { 3, { 140.0, 0.0, false, false, false }, false, 12000 }, // a tempo not flagged valid is ignored
        { 3, { 1.0, 0.0, false, true, false }, false, 12000 },    // nor is 1 BPM
        { 3, { 150.0, 0.0, false, true, false }, true, 9600 },    // a valid host tempo wins over the bus
        { 3, {}, true, 24000 },                                   // the bus's 60 BPM
    };
    for (const auto& c : cases)
    {
        Gate gate;
        gate.set ("tempoGate", 1.0f).set ("tempoDiv", c.div).set ("range", 90.0f).set ("attack", 0.05f).set ("release", 5.0f);
        bus.write (c.useBus ? TempoBusFolder::fresh (60.0) : "{}");
        ASSERT_TRUE (TempoBusFolder::eventually ([&] { return brannoc::xplugin::TempoReader().current().valid == c.useBus; }));

        const auto x = nyquistTone (0.5, c.step * 4 + 100);
        const auto g = appliedGain (x, gate.run (x, c.transport), 96);
        const auto periods = risePeriods (g, 97);
        ASSERT_GE (periods.size(), 2u) << "div " << c.div;
        for (auto p : periods)
            EXPECT_NEAR ((double) p, (double) c.step, 1.0) << "div " << c.div << " at " << c.transport.bpm;
        EXPECT_NEAR (fractionAbove (g, 96, 0.5), 0.5, 0.03) << "50 % duty";
    }
}

TEST_F (GateModule, TempoGatePhaseFollowsTheHostPosition)
{
    Gate gate;
    gate.set ("tempoGate", 1.0f).set ("range", 90.0f).set ("attack", 0.05f).set ("release", 5.0f);
    // A quarter beat into a 1/8 step at 120 BPM is half way through it: closed for 6000 samples, then open.
    const auto x = nyquistTone (0.5, 30000);
    const auto g = appliedGain (x, gate.run (x, { 120.0, 0.25, true, true, true }), 96);
    EXPECT_LT (g[5900], 0.01);
    EXPECT_GT (g[6100], 0.99);
    EXPECT_LT (g[13500], 0.01);
    EXPECT_GT (g[18100], 0.99);
}

TEST_F (GateModule, AbsurdTempoDoesNotShutTheTempoGateForGood)
{
    for (double bpm : { 1.0e9, std::numeric_limits<double>::infinity() })
    {
        Gate gate;
        gate.set ("tempoGate", 1.0f).set ("tempoDiv", 5.0f);
        const auto x = nyquistTone (0.5, 9600);
        const auto y = gate.run (x, { bpm, 0.0, false, true, false });
        EXPECT_GT (gainDbBetween (x, y, 4800, 9600), -12.0) << bpm;
        for (auto s : y)
            ASSERT_TRUE (std::isfinite (s));
    }
}

TEST_F (GateModule, SideChainFiltersShapeTheDetectorOneRcPoleEach)
{
    // A tone riding on a positive offset rectifies to itself, so the listened detector is the tone
    // through the side-chain high-pass and low-pass: one RC pole each, the low-pass on at 20 kHz too.
    const auto response = [] (double cutHz, double hz, bool highPass)
    {
        const auto rc = 1.0 / (twoPi * cutHz), dt = 1.0 / 48000.0;
        const auto z1 = std::polar (1.0, -twoPi * hz * dt);
        const auto h = highPass ? rc / (rc + dt) * (1.0 - z1) / (1.0 - rc / (rc + dt) * z1)
                                : dt / (rc + dt) / (1.0 - (1.0 - dt / (rc + dt)) * z1);
        return std::abs (h);
    };
    struct Case { float hpf, lpf; double hz; };
    for (auto c : { Case { 500, 20000, 250 }, { 500, 20000, 500 }, { 500, 20000, 2000 },
                    { 20, 1000, 500 }, { 20, 1000, 1000 }, { 20, 1000, 4000 } })
    {
        Gate gate;
        gate.set ("scListen", 1.0f).set ("scHpf", c.hpf).set ("scLpf", c.lpf);
        auto x = sine (c.hz, 0.2, 48000.0, 0.25f);
        for (auto& v : x)
            v += 0.5f;
        const auto y = gate.run (x);
        const auto expected = (c.hpf > 20.5f ? response (c.hpf, c.hz, true) : 1.0) * response (c.lpf, c.hz, false);
        EXPECT_NEAR (toneAmplitude (y, c.hz, 48000.0, ms (100), ms (100)) / 0.25, expected, 0.01 * expected)
            << "HPF " << c.hpf << " LPF " << c.lpf << " at " << c.hz << " Hz";
    }
}

TEST_F (GateModule, RmsDetectorAveragesTheSquareOverFiveMilliseconds)
{
    // A sine peaking 1.5 dB over the threshold opens the peak detector; its RMS, 3 dB under the peak, does not.
    for (float detMode : { 0.0f, 1.0f })
    {
        Gate gate;
        gate.set ("detMode", detMode);
        const auto x = sine (997.0, 0.3, 48000.0, (float) dbToGain (-38.5));
        EXPECT_NEAR (gainDbBetween (x, gate.run (x), ms (200), ms (300)), detMode > 0.5f ? -60.0 : 0.0, 0.1) << "detector " << detMode;
    }

    // From silence to 3 dB over the threshold, the mean square rises as 1 - exp (-t / 5 ms): the gate
    // opens once it has reached half of the final power, 0.69 x 5 ms on.
    Gate gate;
    gate.set ("detMode", 1.0f).set ("attack", 0.05f);
    const auto x = concat ({ silence (0.05), nyquistTone (dbToGain (-37.0), ms (50)) });
    const auto g = appliedGain (x, gate.run (x), 96);   // the gain as decided on the undelayed detector
    const auto c = std::exp (-1.0 / (0.005 * 48000.0));
    const auto opens = std::log (1.0 - dbToGain (-6.0)) / std::log (c);
    size_t at = ms (50);
    while (at < g.size() && g[at] < 0.5)
        ++at;
    EXPECT_NEAR ((double) (at - ms (50)), opens, 4.0);
}

TEST_F (GateModule, ClosedGainFollowsRangeAndExpander)
{
    struct Case { float range; float expander; float ratio; double levelDb; double gainDb; };
    const Case cases[] = {
        { 60.0f, 0, 2.0f, -50.0, -60.0 },
        { 0.0f, 0, 2.0f, -50.0, 0.0 },      // range 0: nothing is attenuated
        { 60.0f, 1, 2.0f, -50.0, -10.0 },   // 10 dB under at 2:1 is 10 dB down
        { 60.0f, 1, 4.0f, -50.0, -30.0 },
        { 20.0f, 1, 4.0f, -50.0, -20.0 },   // never more than the range
        { 60.0f, 1, 1.0f, -50.0, 0.0 },     // ratio 1 leaves the closed target at 1
    };
    for (const auto& c : cases)
    {
        Gate gate;
        gate.set ("range", c.range).set ("expander", c.expander).set ("ratio", c.ratio);
        const auto x = nyquistTone (dbToGain (c.levelDb), ms (400));
        EXPECT_NEAR (gainDbBetween (x, gate.run (x), ms (300), ms (400)), c.gainDb, 0.05)
            << "range " << c.range << " expander " << c.expander << " ratio " << c.ratio;
    }
}

TEST_F (GateModule, ListenPlaysTheUndelayedDetectorAndOutputIsLimited)
{
    Gate listen;
    listen.set ("scListen", 1.0f);
    Channels c { nyquistTone (0.2, 4800), nyquistTone (0.1, 4800) };
    listen.process (c);
    for (size_t i = 10; i < 4800; ++i)
    {
        ASSERT_NEAR (c[0][i], 0.2f, 1.0e-5f) << i;   // rectified, linked, and not delayed
        ASSERT_NEAR (c[1][i], 0.2f, 1.0e-5f) << i;
    }

    Gate loud;
    loud.set ("range", 0.0f);
    const auto y = loud.run (nyquistTone (3.0, 4800));
    EXPECT_NEAR (peak (y), 1.5, 1.0e-6);
}
