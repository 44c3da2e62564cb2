/*
 * Plays test signals through a fresh PresenceProcessor and compares the result either with
 * magnitudes worked out from textbook filter formulas or with a second render, sample for sample.
 * Two helpers carry most cases: measuredGainDb gives the steady gain of one tone, and
 * renderPresence returns the whole output. A processor has to be prepared with the rate, then
 * given its settings, and after that fed blocks. The later cases turn from frequency response to
 * when settings take effect, to the de-esser, to real-time use, and to agreement between the two
 * processing paths.
 */
#include "JvRackPresence.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/StageHarness.h"
#include "support/ToneResponse.h"

#include <cmath>
#include <cstring>

using namespace jv::testing;
using Settings = jv::PresenceProcessor::Settings;

namespace
{
// Fields not set here keep the defaults of Settings, so the tests built on this count on those
// adding no gain. A second-order high-pass at 20 Hz still takes about 0.007 dB from a 100 Hz tone,
// which fits the 0.02 dB margin of the flatness test.
Settings neutral()
{
    Settings s;
    s.highPassHz = 20.0f;
    s.deess = 0.0f;
    return s;
}

double measuredGainDb (const Settings& s, double hz, double rate = 48000.0, float amplitude = 0.05f)
{
    // A new processor per call keeps the filter state of one tone out of the measurement of the
    // next.
    jv::PresenceProcessor presence;
    presence.prepare (rate);
    presence.apply (s);
    const auto in = sine (hz, 0.5, rate, amplitude);
    return toneGainDb (in, renderChunks (presence, in), hz, rate);
}

std::vector<float> renderPresence (const Settings& s, const std::vector<float>& in)
{
    jv::PresenceProcessor presence;
    presence.prepare (48000.0);
    presence.apply (s);
    return renderChunks (presence, in);
}
} // namespace

TEST (PresenceProcessor, NeutralSettingsAreFlatAbove100Hz)
{
    for (auto hz : { 100.0, 250.0, 1000.0, 3500.0, 8000.0, 12000.0, 18000.0 })
        EXPECT_NEAR (measuredGainDb (neutral(), hz), 0.0, 0.02) << hz << " Hz";
}

TEST (PresenceProcessor, EachModeMatchesTheCookbookDesignsOfItsBands)
{
    struct Case { int mode; double presenceHz, presenceOffset, mudHz, airOffset, lowPassHz; };
    const Settings shaped = [] { auto s = neutral(); s.highPassHz = 80.0f; s.bodyDb = 5.0f; s.mudDb = -6.0f;
                                 s.presenceDb = 4.0f; s.airDb = 3.0f; return s; }();
    // Offsets add to the shaped gains: mode 2 peaks at 2000 Hz with 4 + 4 = 8 dB, mode 3 at 2500
    // Hz with 4 - 2 = 2 dB and an air shelf of 3 - 4 = -1 dB. Mode 9 repeats the figures of mode
    // 0, which pins how an unknown mode number is handled.
    for (auto c : { Case { 0, 3500.0, 0.0, 350.0, 0.0, 0.0 }, Case { 1, 4000.0, 2.0, 350.0, 0.0, 0.0 },
                    Case { 2, 2000.0, 4.0, 350.0, 0.0, 5500.0 }, Case { 3, 2500.0, -2.0, 300.0, -4.0, 9000.0 },
                    Case { 9, 3500.0, 0.0, 350.0, 0.0, 0.0 } })
    {
        auto s = shaped;
        s.mode = c.mode;
        const auto highPass = c.mode == 2 ? 320.0 : 80.0;
        for (auto hz : { 60.0, 200.0, 330.0, 1000.0, 2200.0, 3800.0, 7000.0, 11000.0, 16000.0 })
        {
            // The bands run one after another, so their gains in dB add up.
            auto expected = rbjMagnitudeDb (Rbj::highPass, 48000.0, highPass, 0.7071, 0.0, hz)
                          + rbjMagnitudeDb (Rbj::peaking, 48000.0, 200.0, 0.8, 5.0, hz)
                          + rbjMagnitudeDb (Rbj::peaking, 48000.0, c.mudHz, 1.2, -6.0, hz)
                          + rbjMagnitudeDb (Rbj::peaking, 48000.0, c.presenceHz, 0.9, 4.0 + c.presenceOffset, hz)
                          + rbjMagnitudeDb (Rbj::highShelf, 48000.0, 10000.0, 1.0, 3.0 + c.airOffset, hz);
            if (c.lowPassHz > 0.0)
                expected += rbjMagnitudeDb (Rbj::lowPass, 48000.0, c.lowPassHz, 0.7071, 0.0, hz);
            EXPECT_NEAR (measuredGainDb (s, hz), expected, 0.03) << "mode " << c.mode << " at " << hz << " Hz";
        }
    }
}

TEST (PresenceProcessor, HighPassHasItsFloorsRadioAt320AndEveryModeAt10Hz)
{
    // The 150 Hz tone lies below the 320 Hz floor and the noise covers a wide range, so a change
    // of cut-off alters the samples.
    const auto in = concat (noise (0.2), sine (150.0, 0.2));
    auto render = [&] (int mode, float hz) { auto s = neutral(); s.mode = mode; s.highPassHz = hz; return renderPresence (s, in); };
    EXPECT_EQ (render (2, 100.0f), render (2, 320.0f));
    // Asking for 500 Hz must differ from 320 Hz, which shows a floor and not a fixed cut-off.
    EXPECT_NE (render (2, 500.0f), render (2, 320.0f));
    EXPECT_EQ (render (0, 5.0f), render (0, 10.0f));
    EXPECT_NE (render (0, 20.0f), render (0, 10.0f));

    auto radio = neutral();
    radio.mode = 2;
    radio.highPassHz = 100.0f;
    EXPECT_NEAR (measuredGainDb (radio, 320.0),
                 rbjMagnitudeDb (Rbj::highPass, 48000.0, 320.0, 0.7071, 0.0, 320.0)
                     + rbjMagnitudeDb (Rbj::peaking, 48000.0, 2000.0, 0.9, 4.0, 320.0)
                     + rbjMagnitudeDb (Rbj::lowPass, 48000.0, 5500.0, 0.7071, 0.0, 320.0), 0.03);
}

TEST (PresenceProcessor, DesignFrequenciesStopAtPoint45OfTheRate)
{
    // At 8 kHz the 10 kHz Air shelf sits at 3600 Hz, where it gives half its gain.
    auto s = neutral();
    s.airDb = 12.0f;
    for (auto hz : { 500.0, 2000.0, 3000.0, 3600.0 })
        EXPECT_NEAR (measuredGainDb (s, hz, 8000.0),
                     rbjMagnitudeDb (Rbj::highPass, 8000.0, 20.0, 0.7071, 0.0, hz)
                         + rbjMagnitudeDb (Rbj::highShelf, 8000.0, 3600.0, 1.0, 12.0, hz), 0.03) << hz << " Hz";
    EXPECT_NEAR (measuredGainDb (s, 3600.0, 8000.0), 6.0, 0.05);
}

TEST (PresenceProcessor, SettingsRedesignOnlyWhenTheyMoveMoreThanAHundredth)
{
    const auto in = sine (3500.0, 0.4, 48000.0, 0.1f);
    auto renderSwitching = [&] (float to) {
        auto s = neutral();
        s.presenceDb = 3.0f;
        jv::PresenceProcessor presence;
        presence.prepare (48000.0);
        presence.apply (s);
        auto out = in;
        // 0.4 s is 19200 samples and a quarter of that is 4800, or 150 blocks of 32. The equality
        // below therefore meets a block start; with a length that broke this, the second apply
        // would not happen and the renders could not differ.
        for (size_t i = 0; i < out.size(); i += 32)
        {
            if (i == out.size() / 4)
            {
                s.presenceDb = to;
                presence.apply (s);
            }
            presence.process (out.data() + i, 32);
        }
        return out;
    };
    const auto steady = renderSwitching (3.0f);
    // A move of 0.005 dB must leave the samples identical, while 0.02 dB below must change them.
    EXPECT_EQ (renderSwitching (3.005f), steady);
    const auto moved = renderSwitching (3.02f);
    EXPECT_NE (moved, steady);
    // The margin is a tenth of the 0.02 dB move, so a gain that stayed at 3.0 or went part of the
    // way would fail.
    EXPECT_NEAR (toneGainDb (in, moved, 3500.0, 48000.0), 3.02, 0.002);
    EXPECT_NEAR (toneGainDb (in, steady, 3500.0, 48000.0), 3.0, 0.002);
}

TEST (PresenceProcessor, DeEsserTurnsTheBandAbove5kHzDownBy18DbAtFullAmount)
{
    // A sibilant at -6 dBFS sits far enough over -32 dBFS to hit the 12 dB cap.
    const auto hz = 8000.0;
    const auto in = sine (hz, 0.5, 48000.0, 0.5f);
    auto withAmount = [&] (float amount) { auto s = neutral(); s.deess = amount; return renderPresence (s, in); };
    const auto untouched = withAmount (0.0f);
    const auto from = in.size() / 2, count = in.size() - from;
    // The amplitude that the 5 kHz high-pass lets through of this tone: the output without
    // de-essing, times the filter's gain turned from dB into a factor. Measuring from the middle
    // of the signal leaves the detector time to settle.
    const auto highBand = toneAmplitude (untouched, hz, 48000.0, from, count)
                        * std::pow (10.0, rbjMagnitudeDb (Rbj::highPass, 48000.0, 5000.0, 0.7071, 0.0, hz) / 20.0);

    for (auto [amount, reductionDb] : { std::pair { 1.0f, 18.0 }, { 0.5f, 9.0 } })
    {
        // Subtracting the two renders leaves just what the de-esser took out. Divided by the
        // band's amplitude that is the share removed, and one minus it is the gain left: 18 dB
        // means a gain of 0.126, so 0.874 of the band must be gone.
        auto removed = withAmount (amount);
        for (size_t i = 0; i < removed.size(); ++i)
            removed[i] = untouched[i] - removed[i];
        const auto bandGain = 1.0 - toneAmplitude (removed, hz, 48000.0, from, count) / highBand;
        EXPECT_NEAR (-gainToDb (bandGain), reductionDb, 0.1) << "amount " << amount;
    }

    // Below -32 dBFS in the detector band nothing is taken away.
    const auto quiet = sine (hz, 0.5, 48000.0, 0.01f);
    // An amplitude of 0.01 is -40 dBFS, 8 dB under the threshold, so full de-essing must match
    // none to the last bit.
    auto s = neutral();
    s.deess = 1.0f;
    EXPECT_EQ (renderPresence (s, quiet), renderPresence (neutral(), quiet));
}

TEST (PresenceProcessor, ProcessingIsRealtimeSafe)
{
    jv::PresenceProcessor presence;
    presence.prepare (48000.0);
    auto buffer = noise (0.05);
    auto s = neutral();
    s.deess = 1.0f;
    s.mode = 2;
    // The guard also covers apply, so designing the filters of a mode has to be real-time safe as
    // well.
    EXPECT_REALTIME_SAFE (presence.apply (s); for (size_t i = 0; i + 32 <= buffer.size(); i += 32) presence.process (buffer.data() + i, 32));
}

TEST (PresenceProcessor, BlocksOfAnyLengthGiveTheSeriesFormsBits)
{
    // Loud enough for the de-esser to cut; the modes switch the low-pass in and out between blocks.
    auto in = vowel (220.0, 0.25, 48000.0, 0.6f);
    const auto hiss = noise (0.25, 48000.0, 0.3f, 7);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] += hiss[i];

    // The values go by position, so reordering the members of Settings would change what is
    // tested.
    const std::vector<Settings> schedule {
        { 80.0f, 3.0f, -2.0f, 4.0f, 2.0f, 1.0f, jv::PresenceProcessor::natural },
        { 120.0f, -4.0f, 3.0f, -3.0f, -5.0f, 0.5f, jv::PresenceProcessor::radio },
        { 40.0f, 0.0f, 0.0f, 6.0f, 6.0f, 0.0f, jv::PresenceProcessor::forward },
        { 200.0f, 5.0f, -6.0f, 2.0f, -2.0f, 0.8f, jv::PresenceProcessor::dark },
    };

    for (const auto& lengths : { std::vector<int> { 1 }, { 2, 3, 5 }, { 6, 7, 13 }, { 32 }, { 63, 1, 200, 4 } })
    {
        jv::PresenceProcessor wavefront, series;
        wavefront.prepare (48000.0);
        series.prepare (48000.0);
        auto a = in, b = in;
        size_t at = 0;
        for (int block = 0; at < in.size(); ++block)
        {
            // Settings move on every five blocks. With four lengths in a cycle, successive
            // settings start at different places in it.
            const auto& s = schedule[(size_t) (block / 5) % schedule.size()];
            wavefront.apply (s);
            series.apply (s);
            const auto n = (int) std::min ((size_t) lengths[(size_t) block % lengths.size()], in.size() - at);
            wavefront.process (a.data() + at, n);
            series.processInSeries (b.data() + at, n);
            at += (size_t) n;
        }
        // Comparing bytes tells 0.0 from -0.0, which == would not, and counting shows how far the
        // two paths part.
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differing += std::memcmp (&a[i], &b[i], sizeof (float)) != 0;
        EXPECT_EQ (differing, 0u) << "first block length " << lengths[0];
    }
}
