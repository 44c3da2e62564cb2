/*
 * Tests the equaliser for two things: settings that must leave the signal untouched, compared
 * sample by sample, and settings that must change it, measured as a level difference on a sine at
 * a chosen frequency. Each case gets a fresh host, so no filter state or parameter carries over.
 * The gain measurements skip the first part of the signal, where the filters still settle.
 */
#include "dsp/EqModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"

using namespace jv::testing;
using Eq = ModuleHost<brannoc::dsp::EqModule>;

class EqModule : public JuceTest {};

namespace
{
// The sizes are compared first because std::equal with three iterators would otherwise read past a
// shorter b. No tolerance is allowed.
bool identical (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin());
}
} // namespace

TEST_F (EqModule, DefaultsAndCutsAtTheirOffEdgesPassBitExact)
{
    struct Case { const char* id; float value; };
    // 21 Hz and 19900 Hz are the last values at which the cuts are still off. A dynamic amount of
    // 1 has nothing to scale while the band's gain is 0 dB.
    for (auto c : { Case { "output", 0.0f }, { "hpf", 21.0f }, { "lpf", 19900.0f }, { "d2", 1.0f } })
    {
        Eq eq;
        eq.set (c.id, c.value);
        const auto x = noise (0.5, 48000.0, 0.8f);
        EXPECT_TRUE (identical (eq.run (x), x)) << c.id << " " << c.value;
    }
}

TEST_F (EqModule, PeakingBandMeasuresItsGainAtTheCentre)
{
    struct Case { float gainDb; float q; double atHz; double expectDb; double tolerance; };
    const Case cases[] = {
        { 6.0f, 1.0f, 1000.0, 6.0, 0.02 },
        { -12.0f, 2.0f, 1000.0, -12.0, 0.02 },
        { 6.0f, 1.0f, 8000.0, 0.0, 0.1 },     // four octaves away the band barely acts
    };
    for (const auto& c : cases)
    {
        Eq eq;
        eq.set ("g2", c.gainDb).set ("q2", c.q);
        const auto x = sine (c.atHz, 0.5, 48000.0, 0.05f);
        EXPECT_NEAR (gainDbBetween (x, eq.run (x), 12000, x.size()), c.expectDb, c.tolerance) << c.gainDb << " dB at " << c.atHz;
    }
}

TEST_F (EqModule, CutFiltersSwitchOnJustPastTheirOffEdges)
{
    struct Case { const char* id; float value; double probeHz; double maxDb; };
    // These start one step past the off edges, at 22 Hz and 19899 Hz. The bounds are upper limits:
    // the probe tone must lose at least that much.
    for (auto c : { Case { "hpf", 22.0f, 8.0, -12.0 }, { "hpf", 200.0f, 50.0, -20.0 }, { "lpf", 19899.0f, 22000.0, -6.0 },
                    { "lpf", 2000.0f, 8000.0, -20.0 } })
    {
        Eq eq;
        eq.set (c.id, c.value);
        const auto x = sine (c.probeHz, 1.0, 48000.0, 0.3f);
        EXPECT_LT (gainDbBetween (x, eq.run (x), 24000, x.size()), c.maxDb) << c.id << " " << c.value;
    }
}

TEST_F (EqModule, DynamicAmountScalesTheBandWithItsRegionsLevel)
{
    // Band 2 at +6 dB with dyn 1: bypassed at -45 dBFS and below, full from -15 dBFS up.
    struct Case { double levelDb; double minDb; double maxDb; };
    // The outer levels lie 5 dB or more beyond the dynamic range's ends. -30 is halfway between
    // them, where a straight line in dB would give 3 dB; the wide bounds leave room for another
    // curve.
    for (auto c : { Case { -55.0, -0.05, 0.05 }, { -10.0, 5.95, 6.05 }, { -30.0, 2.0, 4.5 } })
    {
        Eq eq;
        eq.set ("g2", 6.0f).set ("q2", 1.0f).set ("d2", 1.0f);
        const auto x = sine (1000.0, 1.0, 48000.0, (float) dbToGain (c.levelDb));
        const auto db = gainDbBetween (x, eq.run (x), 24000, x.size());
        EXPECT_GT (db, c.minDb) << c.levelDb;
        EXPECT_LT (db, c.maxDb) << c.levelDb;
    }
}

TEST_F (EqModule, MissingParametersPassTheSignal)
{
    brannoc::dsp::EqModule bare;   // never linked: bands at 1 kHz with 0 dB
    bare.prepare (48000.0, 32, 1);
    juce::AudioBuffer<float> buffer (1, 32);
    // 32 / 48000 of a second is one block of 32 samples, just what the copy below reads.
    const auto x = noise (32.0 / 48000.0);
    buffer.copyFrom (0, 0, x.data(), 32);
    juce::MidiBuffer midi;
    EXPECT_REALTIME_SAFE (bare.process (buffer, midi));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (buffer.getSample (0, i), x[(size_t) i]);
}
