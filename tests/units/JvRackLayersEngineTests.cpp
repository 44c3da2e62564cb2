#include "JvRackLayersEngine.h"

#include "support/PitchMeasure.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

using jv::LayersEngine;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 96;   // the shifters' fixed delay at 48 kHz

struct Buses
{
    std::array<std::vector<float>, 8> ch;
    const std::vector<float>& left (int layer) const { return ch[(size_t) (2 * layer)]; }
    const std::vector<float>& right (int layer) const { return ch[(size_t) (2 * layer + 1)]; }
};

std::unique_ptr<LayersEngine> preparedEngine (std::array<float, LayersEngine::numSettings> settings, int key = 9, int scale = 0)
{
    auto e = std::make_unique<LayersEngine>();
    e->prepare (rate);
    e->setSettings (settings.data(), key, scale);
    return e;
}

/** Every Mix 0; the rest at the engine's defaults. */
std::array<float, LayersEngine::numSettings> quiet()
{
    LayersEngine e;
    return e.settings;
}

/** Feeds the input in calls of uneven length, as hosts do, and collects the eight bus buffers. */
Buses render (LayersEngine& e, const std::vector<float>& in)
{
    Buses out;
    for (auto& c : out.ch)
        c.assign (in.size(), 0.0f);
    LayersEngine::BusBuffers buses {};
    static constexpr int lengths[] { 20, 44, 64, 7, 32, 57 };
    size_t pos = 0;
    for (int call = 0; pos < in.size(); ++call)
    {
        const auto n = (int) std::min<size_t> ((size_t) lengths[call % 6], in.size() - pos);
        e.process (in.data() + pos, n, buses);
        for (size_t c = 0; c < 8; ++c)
            std::copy (buses[c].begin(), buses[c].begin() + n, out.ch[c].begin() + (long) pos);
        pos += (size_t) n;
    }
    return out;
}

// The one-pole level smoothing settles a few 1e-5 short of its target in float.
constexpr double levelTolerance = 1e-4;

/** Silence long enough for the layer levels to settle, then one unit impulse. */
std::vector<float> settledImpulse (double settleSeconds, double tailSeconds)
{
    auto x = silence (settleSeconds + tailSeconds);
    x[(size_t) std::lround (settleSeconds * rate)] = 1.0f;
    return x;
}

double sum (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        s += x[i];
    return s;
}

double centroid (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0, w = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
    {
        s += x[i];
        w += x[i] * (double) i;
    }
    return w / s;
}

/** Centre of mass of the cookbook low-pass at `hz`: its delay at DC. */
double lowPassDelay (double hz)
{
    const auto b = LayersEngine::lowPass (rate, hz);
    return (b.b1 + 2.0 * b.b2) / (b.b0 + b.b1 + b.b2) - (b.a1 + 2.0 * b.a2) / (1.0 + b.a1 + b.a2);
}

double midiToHz (double m) { return 440.0 * std::pow (2.0, (m - 69.0) / 12.0); }
} // namespace

TEST (LayersEngine, ScaleStepsWalkTheKeyAndScale)
{
    struct Case { int key, scale, note, degrees, expected; };
    const Case cases[] {
        { 9, 1, 61, 2, 64 },    // C sharp in A major: a diatonic third up is E
        { 9, 1, 60, 2, 62 },    // C is not in A major: snaps down to B first
        { 9, 1, 60, 0, 60 },    // no steps: the note itself, in the scale or not
        { 0, 0, 60, -3, 55 },   // chromatic walks the major scale from the sung note
        { 0, 0, 60, 2, 64 },
        { 0, 0, 60, 4, 67 },
        { 0, 0, 60, 7, 72 },
        { 0, 0, 60, -7, 48 },
        { 9, 2, 57, 2, 60 },    // A minor from A: C, E, E below, A above
        { 9, 2, 57, 4, 64 },
        { 9, 2, 57, -3, 52 },
        { 9, 2, 57, 7, 69 },
        { 9, 3, 57, -1, 56 },   // harmonic minor has the raised seventh
        { 0, 4, 64, 2, 69 },    // major pentatonic: five steps an octave
        { 9, 5, 57, 1, 60 },    // minor pentatonic
        { 2, 6, 50, 5, 59 },    // dorian has the major sixth
        { 0, 1, 127, 7, 127 },  // the walk never leaves the MIDI range
        { 0, 0, 124, 7, 127 },
    };
    for (const auto& c : cases)
    {
        LayersEngine e;
        e.setSettings (nullptr, c.key, c.scale);
        EXPECT_EQ (e.shiftByDegrees (c.note, c.degrees), c.expected)
            << "key " << c.key << " scale " << c.scale << " note " << c.note << " degrees " << c.degrees;
    }
}

TEST (LayersEngine, DetectedNoteHoldsWithinHysteresis)
{
    constexpr double unvoiced = -1.0;
    struct Case { std::vector<double> midi; std::vector<int> notes; };
    const Case cases[] {
        { { 60.0, 60.4, 60.6, 60.4, 60.63 }, { 60, 60, 60, 60, 61 } },
        { { 60.0, 59.4, 59.37 }, { 60, 60, 59 } },
        { { 61.0, 60.4, 60.37 }, { 61, 61, 60 } },
        { { 60.0, unvoiced, 60.6 }, { 60, -1, 61 } },   // after a gap the nearest note, no hysteresis
        { { 60.5 }, { 61 } },                            // halves round away from zero
    };
    for (const auto& c : cases)
    {
        auto e = preparedEngine (quiet());
        for (size_t i = 0; i < c.midi.size(); ++i)
        {
            const auto voiced = c.midi[i] > 0.0;
            e->trackNote (voiced, voiced ? midiToHz (c.midi[i]) : 0.0, 0.0);
            EXPECT_EQ (e->detectedNote, c.notes[i]) << "step " << i << " at " << c.midi[i];
        }
    }
}

TEST (LayersEngine, ShifterControlFollowsTheTrackedPeriod)
{
    struct Case { bool voiced; double period, cents, semitones; double ratio, flag; bool valid; };
    const Case cases[] {
        { true, 218.0, 0.0, 0.0, 1.0, 0.0, true },       // unison: no shift, grains still placed
        { true, 218.0, 0.05, 0.0, std::pow (2.0, 0.05 / 1200.0), 0.0, true },   // below 0.1 cent counts as unison
        { true, 218.0, 0.0, 3.0, std::pow (2.0, 0.25), 1.0, true },
        { true, 218.0, 0.0, 24.0, 2.0, 1.0, true },      // ratio limited to an octave
        { true, 218.0, 0.0, -24.0, 0.5, 1.0, true },
        { false, 218.0, 0.0, 7.0, std::pow (2.0, 7.0 / 12.0), 0.0, false },
        { true, 23.0, 0.0, 3.0, std::pow (2.0, 0.25), 1.0, false },    // above 2 kHz: never used
        { true, 1200.0, 0.0, 3.0, std::pow (2.0, 0.25), 1.0, true },   // 40 Hz still counts
        { true, 1201.0, 0.0, 3.0, std::pow (2.0, 0.25), 1.0, false },
    };
    for (const auto& c : cases)
    {
        auto e = preparedEngine (quiet());
        e->trackNote (c.voiced, c.voiced ? rate / c.period : 0.0, c.period);
        brannoc::dsp::ExtremePitchShifter s;
        s.prepare (rate, 64);
        e->setShift (s, c.cents, c.semitones);
        EXPECT_NEAR (s.pitchRatio, c.ratio, 1e-12) << c.period << " " << c.semitones;
        EXPECT_EQ (s.shiftFlag, c.flag) << c.period << " " << c.semitones;
        EXPECT_EQ (s.periodValid, c.valid) << c.period << " " << c.semitones;
        if (c.valid)
        {
            EXPECT_DOUBLE_EQ (s.pitchPeriod, c.period);
        }
    }

    // A doubled period moves the grains' period by at most 1.25^g per control step.
    auto e = preparedEngine (quiet());
    brannoc::dsp::ExtremePitchShifter s;
    s.prepare (rate, 64);
    e->trackNote (true, rate / 200.0, 200.0);
    e->setShift (s, 0.0, 3.0);
    e->trackNote (true, rate / 400.0, 400.0);
    e->setShift (s, 0.0, 3.0);
    EXPECT_NEAR (s.pitchPeriod, 200.0 * std::pow (1.25, 1.0 - std::pow (0.55, 0.5)), 1e-9);
}

TEST (LayersEngine, SynthTablesHoldTheKeysPitchClasses)
{
    auto e = preparedEngine (quiet(), 2, 1);
    const auto& t = e->synths[3].pitchTable;
    ASSERT_EQ (t.count, 7);
    const int expected[] { 100, 200, 400, 600, 700, 900, 1100 };   // C sharp, D, E, F sharp, G, A, B
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (t.cents[i], expected[i]);
    EXPECT_EQ (t.root, 0);
    EXPECT_EQ (t.period, 1200.0f);

    // The same key and scale again leave the tables alone; a new scale rebuilds them.
    e->synths[0].pitchTable.count = 3;
    e->setSettings (e->settings.data(), 2, 1);
    EXPECT_EQ (e->synths[0].pitchTable.count, 3);
    e->setSettings (e->settings.data(), 2, 0);
    EXPECT_EQ (e->synths[0].pitchTable.count, 12);
}

TEST (LayersEngine, SynthQuantiserStaysInKeysWithoutC)
{
    const auto c5 = midiToHz (72.0), b4 = midiToHz (71.0), cSharp5 = midiToHz (73.0);
    auto dMajor = preparedEngine (quiet(), 2, 1);
    auto cMajor = preparedEngine (quiet(), 0, 1);
    struct Case { const LayersEngine* engine; double hz, expected; };
    const Case cases[] {
        { dMajor.get(), c5 * std::pow (2.0, -30.0 / 1200.0), b4 },      // just below C, which D major lacks
        { dMajor.get(), c5 * std::pow (2.0, -60.0 / 1200.0), b4 },
        { dMajor.get(), c5 * std::pow (2.0, -1.0 / 1200.0), b4 },
        { dMajor.get(), c5 * std::pow (2.0, 1.0 / 1200.0), cSharp5 },
        { dMajor.get(), cSharp5 * std::pow (2.0, 20.0 / 1200.0), cSharp5 },
        { cMajor.get(), c5 * std::pow (2.0, -30.0 / 1200.0), c5 },      // with C in the key it wins
        { cMajor.get(), b4 * std::pow (2.0, 45.0 / 1200.0), b4 },
    };
    for (const auto& c : cases)
    {
        const auto& synth = c.engine->synths[0];
        const auto out = LayersEngine::quantisePitch (synth.pitchTable, (float) c.hz, synth.referenceHz, synth.quantiseStrength);
        EXPECT_NEAR (centsBetween (out, c.expected), 0.0, 0.05) << c.hz << " Hz in key " << c.engine->key;
    }
}

TEST (LayersEngine, DoubleTapsSitAtTheirDelaysAndPans)
{
    struct Case { float count, width, delayMs; std::array<double, 4> gain, left; };
    const Case cases[] {
        { 1.0f, 0.7f, 15.0f, { 1, 0, 0, 0 }, { 0.5, 0, 0, 0 } },                   // one double, centred
        { 1.5f, 1.0f, 15.0f, { 1, 0.5, 0, 0 }, { 0.75, 0.0, 0, 0 } },               // the second fades in on the right
        { 4.0f, 0.6f, 20.0f, { 1, 1, 1, 1 }, { 0.8, 0.2, 0.68, 0.32 } },
        { 1.0f, 0.0f, 0.4f, { 1, 0, 0, 0 }, { 0.5, 0, 0, 0 } },                     // below 1 ms counts as 1 ms
    };
    const double tapHz[4] { 7000.0, 7000.0, 8200.0, 5600.0 };
    for (const auto& c : cases)
    {
        auto s = quiet();
        s[LayersEngine::doubleMix] = 1.0f;
        s[LayersEngine::doubleCount] = c.count;
        s[LayersEngine::doubleWidth] = c.width;
        s[LayersEngine::doubleDelayMs] = c.delayMs;
        s[LayersEngine::doubleDetune] = 0.0f;
        auto e = preparedEngine (s);
        const auto at = (size_t) (1.0 * rate);
        const auto out = render (*e, settledImpulse (1.0, 0.2));

        const auto& l = out.left (LayersEngine::doubles);
        const auto& r = out.right (LayersEngine::doubles);
        std::vector<float> both (l.size());
        for (size_t i = 0; i < l.size(); ++i)
            both[i] = l[i] + r[i];

        const auto base = std::max (c.delayMs, 1.0f) * 0.001 * rate;
        double expectedTotal = 0.0;
        for (size_t k = 0; k < 4; ++k)
        {
            expectedTotal += 0.9 * c.gain[k];
            if (c.gain[k] <= 0.0)
                continue;
            const auto delay = LayersEngine::doubleSpacing[k] * base + 2.0;
            const auto from = at + (size_t) delay - 3, to = at + (size_t) delay + 40;
            EXPECT_NEAR (sum (l, from, to), 0.9 * c.gain[k] * c.left[k], levelTolerance) << "tap " << k << " count " << c.count;
            EXPECT_NEAR (sum (r, from, to), 0.9 * c.gain[k] * (1.0 - c.left[k]), levelTolerance) << "tap " << k << " count " << c.count;
            EXPECT_NEAR (centroid (both, from, to), (double) at + delay + lowPassDelay (tapHz[k]), 0.1) << "tap " << k << " count " << c.count;
        }
        EXPECT_NEAR (sum (both, 0, both.size()), expectedTotal, 4 * levelTolerance) << "count " << c.count;
    }
}

TEST (LayersEngine, WidePairRightTrailsLeft)
{
    struct Case { float delayMs; int trail; };
    for (const auto c : { Case { 0.0f, 1 }, Case { 10.0f, 609 - 480 + 1 }, Case { 45.0f, 1828 - 1440 + 1 } })
    {
        auto s = quiet();
        s[LayersEngine::wideMix] = 1.0f;
        s[LayersEngine::wideDetune] = 0.0f;   // both sides then pass the lead unshifted
        s[LayersEngine::wideDelayMs] = c.delayMs;
        auto e = preparedEngine (s);
        const auto out = render (*e, harmonicTone (220.0, 1.0));
        const auto& l = out.left (LayersEngine::wide);
        const auto& r = out.right (LayersEngine::wide);
        ASSERT_GT (rms (l), 0.05);
        double worst = 0.0;
        for (size_t i = (size_t) (0.5 * rate); i < l.size(); ++i)
            worst = std::max (worst, (double) std::abs (r[i] - l[i - (size_t) c.trail]));
        EXPECT_LT (worst, 1e-5) << c.delayMs << " ms";
    }
}

TEST (LayersEngine, WidePairSingsSharpOnTheLeftAndFlatOnTheRight)
{
    auto s = quiet();
    s[LayersEngine::wideMix] = 1.0f;
    s[LayersEngine::wideDetune] = 25.0f;
    s[LayersEngine::wideDelayMs] = 0.0f;
    auto e = preparedEngine (s);
    const auto out = render (*e, harmonicTone (220.0, 1.2));
    EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out.left (LayersEngine::wide), 0.4)), 220.0), 25.0, 3.0);
    EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out.right (LayersEngine::wide), 0.4)), 220.0), -25.0, 3.0);
}

TEST (LayersEngine, WidePairIsTheLeadAtFourFifthsThroughTwo140HzHighPasses)
{
    // Two Butterworth sections at 140 Hz: -6 dB there, 1/17 of the power an octave below.
    const auto warped = [] (double hz) { return std::tan (juce::MathConstants<double>::pi * hz / rate); };
    for (double hz : { 70.0, 140.0, 1000.0 })
    {
        auto s = quiet();
        s[LayersEngine::wideMix] = 1.0f;
        s[LayersEngine::wideDetune] = 0.0f;
        s[LayersEngine::wideDelayMs] = 0.0f;
        auto e = preparedEngine (s);
        const auto in = sine (hz, 1.0);
        const auto out = render (*e, in);
        const auto expected = 0.8 / (1.0 + std::pow (warped (140.0) / warped (hz), 4.0));
        for (int side = 0; side < 2; ++side)
        {
            const auto& y = side == 0 ? out.left (LayersEngine::wide) : out.right (LayersEngine::wide);
            EXPECT_NEAR (rms (steadyPart (y, 0.5)) / rms (steadyPart (in, 0.5)), expected, 0.02 * expected) << hz << " Hz, side " << side;
        }
    }
}

TEST (LayersEngine, DoubleDriftsWithinItsDetuneDepth)
{
    // Clicks every 20 ms show the double's delay as it wanders: 20 cents of detune at 10 ms give
    // 20 / 1200 x 0.693 x rate / (2 pi 0.7) = 126 samples either side of the middle.
    auto s = quiet();
    s[LayersEngine::doubleMix] = 1.0f;
    s[LayersEngine::doubleCount] = 1.0f;
    s[LayersEngine::doubleDelayMs] = 10.0f;
    s[LayersEngine::doubleDetune] = 20.0f;
    auto e = preparedEngine (s);
    const auto depth = 20.0 / 1200.0 * 0.693 * rate / 4.3982296;
    const auto shortest = 480.0 + 2.0 + lowPassDelay (7000.0);
    constexpr size_t every = 960;
    auto in = silence (4.0);
    for (size_t i = every; i < in.size(); i += every)
        in[i] = 1.0f;
    const auto out = render (*e, in);
    std::vector<float> both (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        both[i] = out.left (LayersEngine::doubles)[i] + out.right (LayersEngine::doubles)[i];

    double lowest = 1.0e9, highest = -1.0e9;
    for (size_t click = 24 * every; click + every < in.size(); click += every)
    {
        const auto delay = centroid (both, click + 470, click + 470 + every) - (double) click;
        lowest = std::min (lowest, delay);
        highest = std::max (highest, delay);
    }
    EXPECT_GE (lowest, shortest - 0.5);
    EXPECT_LE (highest, shortest + 2.0 * depth + 0.5);
    EXPECT_GT (highest - lowest, depth);   // over a few seconds it wanders across more than half the range
}

TEST (LayersEngine, HarmonyVoicesDriftByNineCentsTimesHumanize)
{
    // A3 in the chromatic walk: voice 0 a major third up, C sharp, detuned by its slow drift (-1..1)
    // times 9 cents times the humanize amount; its pitch, read over 0.2 s windows, follows the drift
    // from where the undrifted voice sings.
    double undrifted = 0.0;
    for (float humanize : { 0.0f, 0.5f, 1.0f })
    {
        auto s = quiet();
        s[LayersEngine::harmonyMix] = 1.0f;
        s[LayersEngine::harmonyVoices] = 1.0f;
        s[LayersEngine::harmonyHumanize] = humanize;
        auto e = preparedEngine (s, 9, 0);
        const auto in = harmonicTone (220.0, 5.0);
        std::vector<float> y (in.size()), drift (in.size());
        LayersEngine::BusBuffers buses {};
        for (size_t pos = 0; pos + 32 <= in.size(); pos += 32)
        {
            e->process (in.data() + pos, 32, buses);
            std::copy (buses[4].begin(), buses[4].begin() + 32, y.begin() + (long) pos);
            std::fill (drift.begin() + (long) pos, drift.begin() + (long) pos + 32, e->drift[0]);
        }
        // The voice sounds its shifter's latency and its 9 ms humanised offset after the drift moved it.
        const auto lag = (size_t) latency + (size_t) std::floor (humanize * 0.009 * rate);
        double lowest = 1.0e9, highest = -1.0e9;
        for (size_t from = (size_t) (0.5 * rate); from + 9600 <= y.size(); from += 4800)
        {
            double meanDrift = 0.0;
            for (size_t i = from - lag; i < from - lag + 9600; ++i)
                meanDrift += drift[i] / 9600.0;
            const auto expected = 9.0 * humanize * meanDrift;
            const auto cents = centsBetween (measuredPitchHz ({ y.begin() + (long) from, y.begin() + (long) from + 9600 }), midiToHz (61.0));
            if (humanize == 0.0f && from == (size_t) (0.5 * rate))
                undrifted = cents;
            EXPECT_NEAR (cents - undrifted, expected, 0.6) << "humanize " << humanize << " at " << from;
            lowest = std::min (lowest, expected);
            highest = std::max (highest, expected);
        }
        if (humanize == 1.0f)
        {
            EXPECT_GT (highest - lowest, 3.0);   // the drift moved far enough to be heard
        }
    }
}

TEST (LayersEngine, HarmonyVoicesKeepTheVowel)
{
    // The harmony shifters preserve formants: a third up, the vowel stays where it was sung.
    auto s = quiet();
    s[LayersEngine::harmonyMix] = 1.0f;
    s[LayersEngine::harmonyVoices] = 1.0f;
    s[LayersEngine::harmonyHumanize] = 0.0f;
    auto e = preparedEngine (s, 9, 0);
    const double fromHz = 150.0;
    const auto in = vowel (fromHz, 1.0);
    const auto out = render (*e, in);
    ASSERT_EQ (e->harmonyNotes[0], e->detectedNote + 4);
    const auto ratio = semitonesToRatio (4.0);
    EXPECT_GT (envelopeMismatchDb (steadyPart (in, 0.5), fromHz, steadyPart (out.left (LayersEngine::harmony), 0.5), fromHz * ratio, rate, ratio), 5.0);
}

TEST (LayersEngine, HarmonyVoicesTakeTheirGainsPansAndOffsets)
{
    // Without a pitch the shifters pass the lead with their latency, so an impulse shows each voice.
    auto s = quiet();
    s[LayersEngine::harmonyMix] = 1.0f;
    s[LayersEngine::harmonyVoices] = 2.5f;
    s[LayersEngine::harmonySpread] = 1.0f;
    s[LayersEngine::harmonyHumanize] = 1.0f;
    auto e = preparedEngine (s);
    const auto at = (size_t) rate;
    const auto out = render (*e, settledImpulse (1.0, 0.1));

    struct Voice { size_t offset; double gain, pan; };
    const Voice voices[] { { 432, 1.0, -0.7 }, { 720, 1.0, 0.7 }, { 1008, 0.5, -0.35 }, { 576, 0.0, 0.35 } };
    double total = 0.0;
    for (const auto& v : voices)
    {
        const auto i = at + latency + v.offset;
        EXPECT_NEAR (out.left (LayersEngine::harmony)[i], 0.8 * v.gain * std::sqrt ((1.0 - v.pan) / 2.0), levelTolerance) << v.offset;
        EXPECT_NEAR (out.right (LayersEngine::harmony)[i], 0.8 * v.gain * std::sqrt ((1.0 + v.pan) / 2.0), levelTolerance) << v.offset;
        total += std::abs (out.left (LayersEngine::harmony)[i]) + std::abs (out.right (LayersEngine::harmony)[i]);
    }
    double everything = 0.0;
    for (size_t i = 0; i < out.ch[4].size(); ++i)
        everything += std::abs (out.ch[4][i]) + std::abs (out.ch[5][i]);
    EXPECT_NEAR (everything, total, levelTolerance);   // nothing else sounds
    EXPECT_EQ (e->harmonyNotes, (std::array<int, 4> { -1, -1, -1, -1 }));
}

TEST (LayersEngine, ChoirCopiesFollowSizeVoxAndDistance)
{
    struct Case { float size, vox, distance; std::array<double, 3> repeatGain; };
    const Case cases[] {
        { 1.0f, 0.0f, 0.0f, { 1, 0, 0 } },      // four copies
        { 2.5f, 0.0f, 0.0f, { 1, 1, 0.5 } },    // eight full, four at half
        { 3.0f, 0.5f, 0.0f, { 0.5, 0.5, 0.5 } },
        { 3.0f, 0.0f, 1.0f, { 0.6, 0.6, 0.6 } },  // pushed back: 40 ms later, 0.6 of the level
        { 3.0f, 1.0f, 0.0f, { 0, 0, 0 } },      // only the vocoded synths, silent without a voice
    };
    for (const auto& c : cases)
    {
        auto s = quiet();
        s[LayersEngine::choirMix] = 1.0f;
        s[LayersEngine::choirSize] = c.size;
        s[LayersEngine::choirVox] = c.vox;
        s[LayersEngine::choirDistance] = c.distance;
        s[LayersEngine::choirSpread] = 1.0f;
        s[LayersEngine::choirHumanize] = 0.0f;
        auto e = preparedEngine (s);
        const auto at = (size_t) rate;
        const auto out = render (*e, settledImpulse (1.0, 0.25));
        const auto& l = out.left (LayersEngine::choir);
        const auto& r = out.right (LayersEngine::choir);

        double inWindows = 0.0;
        for (int m = 0; m < 12; ++m)
        {
            const int i = m / 3, j = m % 3;
            const auto start = at + latency + (size_t) ((10 + 23 * j + 7 * i + 40.0 * c.distance) * 48.0) + 2;
            const auto from = start - 3, to = start + 40 + 30;   // drift spans 0.8 ms
            const auto p = 2.0 * ((7 * m) % 12) / 11.0 - 1.0;
            const auto expected = c.repeatGain[(size_t) j] * 0.42;
            const auto tolerance = 3e-3 * expected + levelTolerance;   // the drifting delay stretches the impulse slightly
            EXPECT_NEAR (sum (l, from, to), expected * std::sqrt ((1.0 - p) / 2.0), tolerance) << "copy " << m << " size " << c.size;
            EXPECT_NEAR (sum (r, from, to), expected * std::sqrt ((1.0 + p) / 2.0), tolerance) << "copy " << m << " size " << c.size;
            inWindows += sum (l, from, to) + sum (r, from, to);
        }
        EXPECT_NEAR (sum (l, 0, l.size()) + sum (r, 0, r.size()), inWindows, levelTolerance);
    }
}

TEST (LayersEngine, ChoirCopiesComeOutTheSameInCallsOfAnyLength)
{
    // Eight (where the processor has AVX) or four samples at a time the copies are summed side by
    // side, a shorter rest one at a time: each must give one sample's sum in the same order,
    // whatever the calls' lengths. Four copies to a register keep to four samples at a time.
    for (const auto lanes : { 16, 4 })
      for (const auto size : { 2.5f, 1.0f })
      {
        LayersEngine::copyLanes = lanes;
        auto s = quiet();
        s[LayersEngine::choirMix] = 1.0f;
        s[LayersEngine::choirSize] = size;
        s[LayersEngine::choirVox] = 0.0f;
        s[LayersEngine::choirSpread] = 0.8f;
        s[LayersEngine::choirHumanize] = 1.0f;
        const auto in = vowel (220.0, 0.6);
        auto uneven = preparedEngine (s);
        const auto expected = render (*uneven, in);

        auto single = preparedEngine (s);
        Buses got;
        for (auto& c : got.ch)
            c.assign (in.size(), 0.0f);
        LayersEngine::BusBuffers buses {};
        for (size_t i = 0; i < in.size(); ++i)
        {
            single->process (in.data() + i, 1, buses);
            for (size_t c = 0; c < 8; ++c)
                got.ch[c][i] = buses[c][0];
        }
        EXPECT_GT (rms (expected.left (LayersEngine::choir)), 0.01) << "size " << size;
        for (const auto side : { 2 * LayersEngine::choir, 2 * LayersEngine::choir + 1 })
            EXPECT_EQ (std::memcmp (got.ch[(size_t) side].data(), expected.ch[(size_t) side].data(), sizeof (float) * in.size()), 0)
                << lanes << " lanes, size " << size << ", bus " << side;
        LayersEngine::copyLanes = 16;
      }
}

TEST (LayersEngine, ChoirCopiesOnEveryRegisterWidthGiveTheBitsOfFourLanes)
{
    // Long enough for every copy to draw new targets and for the reads to cross the rings' ends;
    // fractional sizes leave a repeat silent or half heard, so its filter must stand still.
    struct Case { float size, humanize, distance; };
    for (const auto c : { Case { 3.0f, 1.0f, 0.0f }, Case { 2.5f, 0.6f, 0.5f }, Case { 1.0f, 1.0f, 1.0f }, Case { 1.7f, 0.0f, 0.2f } })
    {
        auto s = quiet();
        s[LayersEngine::choirMix] = 1.0f;
        s[LayersEngine::choirSize] = c.size;
        s[LayersEngine::choirVox] = 0.0f;
        s[LayersEngine::choirSpread] = 0.8f;
        s[LayersEngine::choirHumanize] = c.humanize;
        s[LayersEngine::choirDistance] = c.distance;
        const auto in = vowel (196.0, 1.6);
        LayersEngine::copyLanes = 4;
        auto plain = preparedEngine (s);
        const auto expected = render (*plain, in);
        EXPECT_GT (rms (expected.left (LayersEngine::choir)), 0.01) << "size " << c.size;
        for (const auto lanes : { 8, 16 })
        {
            LayersEngine::copyLanes = lanes;
            auto e = preparedEngine (s);
            const auto got = render (*e, in);
            for (const auto side : { 2 * LayersEngine::choir, 2 * LayersEngine::choir + 1 })
                EXPECT_EQ (std::memcmp (got.ch[(size_t) side].data(), expected.ch[(size_t) side].data(), sizeof (float) * in.size()), 0)
                    << "size " << c.size << ", " << lanes << " lanes, bus " << side;
        }
        LayersEngine::copyLanes = 16;
    }
}

TEST (LayersEngine, ChoirSpreadWrittenBetweenRendersPansTheCopiesFromTheNextRender)
{
    // Nothing but the copies' pans follows the spread, so once both engines hold the same spread
    // their choir buses must agree to the bit.
    auto s = quiet();
    s[LayersEngine::choirMix] = 1.0f;
    s[LayersEngine::choirVox] = 0.0f;
    s[LayersEngine::choirSize] = 3.0f;
    const auto in = vowel (220.0, 0.8);
    const auto half = in.size() / 2;
    const std::vector<float> first (in.begin(), in.begin() + (long) half), second (in.begin() + (long) half, in.end());
    for (const auto spreads : { std::pair { 0.8f, 0.2f }, std::pair { 0.0f, 1.0f } })
    {
        s[LayersEngine::choirSpread] = spreads.first;
        auto moved = preparedEngine (s);
        s[LayersEngine::choirSpread] = spreads.second;
        auto steady = preparedEngine (s);
        const auto before = render (*moved, first);
        render (*steady, first);
        EXPECT_NE (before.ch[2 * LayersEngine::choir], render (*preparedEngine (s), first).ch[2 * LayersEngine::choir]);
        moved->setSettings (s.data(), 9, 0);
        const auto got = render (*moved, second), expected = render (*steady, second);
        EXPECT_GT (rms (expected.left (LayersEngine::choir)), 0.01);
        for (const auto side : { 2 * LayersEngine::choir, 2 * LayersEngine::choir + 1 })
            EXPECT_EQ (std::memcmp (got.ch[(size_t) side].data(), expected.ch[(size_t) side].data(), sizeof (float) * second.size()), 0)
                << "spread " << spreads.first << " then " << spreads.second << ", bus " << side;
    }
}

TEST (LayersEngine, ChoirSynthsFollowTheVoiceAndCloseWhenItStops)
{
    auto s = quiet();
    s[LayersEngine::choirMix] = 1.0f;
    s[LayersEngine::choirVox] = 1.0f;
    auto e = preparedEngine (s, 9, 2);
    auto in = vowel (220.0, 1.0);
    const auto sung = render (*e, in);
    EXPECT_TRUE (e->analyserVoiced);
    EXPECT_EQ (e->choirNotes, (std::array<int, 4> { 57, 60, 64, 52 }));
    EXPECT_GT (rms (steadyPart (sung.left (LayersEngine::choir), 0.5)), 0.01);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (e->synths[i].gate);

    const auto after = render (*e, silence (0.5));
    EXPECT_FALSE (e->analyserVoiced);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE (e->synths[i].gate);
    EXPECT_LT (rms (steadyPart (after.left (LayersEngine::choir), 0.3)), 1e-4);
}

TEST (LayersEngine, ChoirSynthsKeepNoIntervalOrReferenceTermPastItsValue)
{
    // A voice moving through four notes changes the voices' intervals; the tuning reference moves
    // between renders. Kept terms must give the bits of terms worked out at every step.
    auto s = quiet();
    s[LayersEngine::choirMix] = 1.0f;
    s[LayersEngine::choirVox] = 1.0f;
    std::vector<float> sung;
    for (const auto hz : { 196.0, 247.0, 294.0, 220.0 })
    {
        const auto note = vowel (hz, 0.3);
        sung.insert (sung.end(), note.begin(), note.end());
    }
    std::array<Buses, 2> got;
    std::array<std::array<float, 4>, 2> targets {};
    for (const auto keep : { true, false })
    {
        LayersEngine::keptTerms = keep;
        auto e = preparedEngine (s, 9, 2);
        auto& out = got[keep ? 0 : 1];
        out = render (*e, sung);
        for (auto& synth : e->synths)
            synth.referenceHz = 442.0f;
        const auto retuned = render (*e, vowel (220.0, 0.3));
        for (size_t c = 0; c < 8; ++c)
            out.ch[c].insert (out.ch[c].end(), retuned.ch[c].begin(), retuned.ch[c].end());
        for (size_t i = 0; i < 4; ++i)
            targets[keep ? 0 : 1][i] = e->synths[i].targetPitchHz;
    }
    LayersEngine::keptTerms = true;
    EXPECT_GT (rms (got[0].left (LayersEngine::choir)), 0.01);
    for (size_t c = 0; c < 8; ++c)
        EXPECT_EQ (got[0].ch[c], got[1].ch[c]) << "bus " << c;
    EXPECT_EQ (targets[0], targets[1]);
}

TEST (LayersEngine, LayersFadeInAndOutOverThirtyMilliseconds)
{
    // A steady input makes the centred double's output trace the layer's level.
    std::vector<float> dc ((size_t) rate, 0.5f);
    auto s = quiet();
    s[LayersEngine::doubleCount] = 1.0f;
    s[LayersEngine::doubleDetune] = 0.0f;
    auto e = preparedEngine (s);
    render (*e, dc);
    EXPECT_FALSE (e->active[LayersEngine::doubles]);

    s[LayersEngine::doubleMix] = 1.0f;
    e->setSettings (s.data(), 9, 0);
    const auto in = render (*e, dc);
    const auto& l = in.left (LayersEngine::doubles);
    const auto full = 0.5 * 0.9 * 0.5;
    EXPECT_NEAR (l.back(), full, 1e-5);
    size_t reached = 0;
    while (reached < l.size() && l[reached] < (1.0 - std::exp (-1.0)) * full)
        ++reached;
    EXPECT_NEAR ((double) reached / rate * 1000.0, 30.0, 1.0);

    s[LayersEngine::doubleMix] = 0.0f;
    e->setSettings (s.data(), 9, 0);
    const auto out = render (*e, dc);
    const auto& o = out.left (LayersEngine::doubles);
    EXPECT_NEAR (o[(size_t) (0.03 * rate)], std::exp (-1.0) * full, 0.01 * full);
    EXPECT_FALSE (e->active[LayersEngine::doubles]);
    EXPECT_EQ (o.back(), 0.0f);   // stopped once the level fell below 0.0001
}

TEST (LayersEngine, EveryLayerRendersWithoutAllocatingOrLocking)
{
    auto s = quiet();
    s[LayersEngine::doubleMix] = s[LayersEngine::wideMix] = s[LayersEngine::harmonyMix] = s[LayersEngine::choirMix] = 1.0f;
    s[LayersEngine::choirVox] = 0.5f;
    auto e = preparedEngine (s, 9, 2);
    const auto in = vowel (220.0, 0.5);
    LayersEngine::BusBuffers buses {};
    EXPECT_REALTIME_SAFE (for (size_t i = 0; i + 64 <= in.size(); i += 64) e->process (in.data() + i, 64, buses);
                          e->setSettings (s.data(), 2, 1); e->reset(););
    EXPECT_EQ (e->detectedNote, -1);
}

TEST (LayersEngine, ExpOfEachIsTheLibrarysExpBitForBit)
{
    auto bitsOf = [] (float f) { uint32_t u; std::memcpy (&u, &f, sizeof u); return u; };
    auto fromBits = [] (uint32_t u) { float f; std::memcpy (&f, &u, sizeof f); return f; };

    // A spread over every binade of the series' reach on both sides, its ends and what lies past them.
    std::vector<float> x;
    for (auto u = bitsOf (1.0e-30f); u <= bitsOf (0.3f); u += 1021)
        x.insert (x.end(), { fromBits (u), -fromBits (u) });
    x.insert (x.end(), { 0.0f, -0.0f, 1.0e-45f, 0.3f, -0.3f, std::nextafter (0.3f, 1.0f), -0.31f, 2.5f, -88.0f, 89.0f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() });
    x.push_back (0.125f);   // an odd count leaves one value to the tail of either path
    for (int lanes : { 8, 4, 2 })
    {
        std::vector<float> y (x.size());
        LayersEngine::expOfEach (x.data(), y.data(), (int) x.size(), lanes);
        size_t differing = 0;
        for (size_t i = 0; i < x.size(); ++i)
            differing += bitsOf (y[i]) != bitsOf (std::exp (x[i]));
        EXPECT_EQ (differing, 0u) << "of " << x.size() << ", " << lanes << " lanes";

        const float nan[] { 0.1f, std::numeric_limits<float>::quiet_NaN(), -0.1f, 0.2f, std::numeric_limits<float>::quiet_NaN(),
                            0.05f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.01f };
        float out[9];
        LayersEngine::expOfEach (nan, out, 9, lanes);
        EXPECT_TRUE (std::isnan (out[1]) && std::isnan (out[4]) && std::isnan (out[7])) << lanes << " lanes";
    }
}

TEST (LayersEngine, FourRingReadsGiveEachRingsOwnRead)
{
    // Four rings of distinct noise; the read positions walk past the end of the ring, where a
    // read's four samples wrap, with delays from two samples to nearly the ring's length.
    LayersEngine::Ring rings[4];
    for (int r = 0; r < 4; ++r)
    {
        rings[r].allocate (0.01, rate);
        const auto filling = noise ((double) rings[r].data.size() / rate, rate, 0.5f, (uint32_t) (7 + r));
        std::copy (filling.begin(), filling.begin() + (long) rings[r].data.size(), rings[r].data.begin());
    }
    const LayersEngine::Ring* const four[4] { &rings[0], &rings[1], &rings[2], &rings[3] };
    const auto mask = rings[0].mask;
    size_t differing = 0, reads = 0;
    for (int index = 0; index <= mask; ++index)
        for (double delay : { 2.0, 2.25, 3.5, 17.0 + 1.0 / 3.0, 100.75, (double) mask - 2.5 })
        {
            const int at[4] { index, (index + 1) & mask, (index + 2) & mask, (index + 37) & mask };
            const double delays[4] { delay, delay + 0.125, delay * 0.5 + 1.0, delay };
            float out[4];
            LayersEngine::Ring::interpolatedFour (four, at, delays, out);
            for (int r = 0; r < 4; ++r, ++reads)
            {
                const auto alone = rings[r].interpolated (at[r], delays[r]);
                differing += std::memcmp (&out[r], &alone, sizeof (float)) != 0;
            }
        }
    EXPECT_EQ (differing, 0u) << "of " << reads;
}
