/*
 * Drives the delay and reverb module with impulses and noise and checks its output sample by
 * sample. A single impulse turns the delay time into an index: the loudest sample after the dry
 * one is the echo. Module state survives between runs of the same host, so several tests change a
 * setting between two runs and read from the second what the rings did in the first. Tempo arrives
 * through the transport passed to each run or through the bus folder, and the last test checks how
 * modules share the poller that reads that bus.
 */
#include "dsp/SpaceModule.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

using namespace jv::testing;
using Space = ModuleHost<brannoc::dsp::SpaceModule>;
using brannoc::host::TransportSnapshot;

namespace
{
// Shares its name with the module under test, so the tests reach the module through Space or its
// qualified name. The bus member is built before a test body starts and outlives every module
// declared in it.
class SpaceModule : public JuceTest
{
protected:
    TempoBusFolder bus;   // the module starts the tempo reader: keep it off the user's real bus
};

// An invalid tempo still carries its number, so a test can show that the flag alone makes the
// module ignore it.
TransportSnapshot hostTempo (double bpm, bool valid = true)
{
    TransportSnapshot t;
    t.bpm = bpm;
    t.bpmValid = valid;
    return t;
}

// `at` must be below `length`, as the write is unchecked.
std::vector<float> impulse (size_t length, size_t at = 0)
{
    std::vector<float> x (length, 0.0f);
    x[at] = 1.0f;
    return x;
}

/** A single clean echo: no feedback, no reverb, the echo at full level. */
void singleEcho (Space& s, float division)
{
    s.set ("div", division).set ("feedback", 0.0f).set ("delaymix", 1.0f).set ("revmix", 0.0f);
}

/** Position of the loudest sample after `from`. */
size_t loudestAfter (const std::vector<float>& y, size_t from)
{
    // The strict comparison keeps the first of equal peaks, and a silent signal gives back `from`.
    // Callers pass 1 to skip the dry impulse at index 0.
    size_t best = from;
    for (size_t i = from; i < y.size(); ++i)
        if (std::abs (y[i]) > std::abs (y[best]))
            best = i;
    return best;
}

/** Sets the bus tempo and waits until a reader sees it. */
void publishBusTempo (TempoBusFolder& bus, double bpm)
{
    bus.write (TempoBusFolder::fresh (bpm));
    brannoc::xplugin::TempoReader probe;
    ASSERT_TRUE (TempoBusFolder::eventually ([&] { return probe.current().bpm == bpm; }));
}
} // namespace

TEST_F (SpaceModule, DivisionsOfTheTempoGiveTheirDelay)
{
    struct Case { float division; size_t samples; };
    // At 120 BPM and 48 kHz a beat is 24000 samples, so division 3, half a beat, gives 12000 and
    // division 5, a third of a beat, gives 8000.
    for (auto c : { Case { 3, 12000 }, { 2, 36000 }, { 5, 8000 }, { 1, 24000 }, { 4, 18000 }, { 6, 6000 } })
    {
        Space s;
        singleEcho (s, c.division);
        const auto y = s.run (impulse (40000), hostTempo (120.0));
        EXPECT_EQ (loudestAfter (y, 1), c.samples) << "division " << c.division;
        EXPECT_FLOAT_EQ (y[c.samples], 1.0f);
        EXPECT_FLOAT_EQ (y[0], 1.0f);
    }
}

TEST_F (SpaceModule, TempoComesFromTheHostThenTheBusThen120)
{
    struct Case { TransportSnapshot transport; double busBpm; size_t eighth; };
    // Half a beat is 24000 samples at 60 BPM, 16000 at 90 and 12000 at 120, so the echo position
    // tells which source was used.
    const Case cases[] = {
        { hostTempo (60.0), 90.0, 24000 },
        { hostTempo (60.0, false), 90.0, 16000 },
        { hostTempo (1.0), 90.0, 16000 },    // a host tempo of 1 BPM is not usable
        { hostTempo (60.0, false), 0.5, 12000 },
        { hostTempo (60.0, false), 0.0, 12000 },
    };
    for (const auto& c : cases)
    {
        Space s;
        publishBusTempo (bus, c.busBpm);
        singleEcho (s, 3);
        const auto y = s.run (impulse (30000), c.transport);
        EXPECT_EQ (loudestAfter (y, 1), c.eighth) << "host " << c.transport.bpm << " valid " << c.transport.bpmValid
                                                  << ", bus " << c.busBpm;
    }
}

TEST_F (SpaceModule, DelayLongerThanTheRingIsShortened)
{
    Space s;
    singleEcho (s, 2);
    // One and a half beats at 19 BPM last 60 / 19 * 1.5 = 4.737 s. delaySamples reports this full
    // length; the shortening shows only in the processed audio.
    EXPECT_NEAR (s.module.delaySamples (19.0, 2) / 48000.0, 4.74, 0.005);
    const auto ring = (size_t) s.module.ringLength();
    EXPECT_EQ (ring, (size_t) std::ceil (4.6 * 48000.0) + 8);
    const auto y = s.run (impulse (ring), hostTempo (19.0));
    // The ring holds 220808 samples, so the echo lands at 220804 instead of about 227368, just
    // inside the impulse buffer.
    EXPECT_EQ (loudestAfter (y, 1), ring - 4);
}

TEST_F (SpaceModule, OffFreezesTheRingsAndADivisionReplaysThem)
{
    Space s;
    singleEcho (s, 3);
    auto before = s.run (impulse (6000), hostTempo (120.0));

    s.set ("div", 0);
    const auto x = noise (0.5, 48000.0, 0.3f);
    const auto y = s.run (x, hostTempo (120.0));
    EXPECT_EQ (y, x);   // passes untouched: revmix 0, output 0 dB

    s.set ("div", 3);
    const auto after = s.run (std::vector<float> (8000, 0.0f), hostTempo (120.0));
    // The impulse was 6000 samples into its 12000 sample delay when the division went to 0, so
    // 6000 remain. Had the rings run on through the 24000 samples of noise, the echo would be long
    // past.
    EXPECT_EQ (loudestAfter (after, 0), 6000u);
    EXPECT_FLOAT_EQ (after[6000], 1.0f);
}

TEST_F (SpaceModule, FeedbackRepeatsDarkenAndDelayMixOnlyHidesThem)
{
    {
        Space s;
        singleEcho (s, 6);
        s.set ("feedback", 0.5f);
        const auto y = s.run (impulse (20000), hostTempo (120.0));
        EXPECT_FLOAT_EQ (y[6000], 1.0f);          // the echo heard is unfiltered
        EXPECT_NEAR (y[12000], 0.5f * 0.35f, 1e-6);   // the repeat went once through the low-pass
        EXPECT_GT (std::abs (y[12001]), 0.0f);     // and is smeared by it
    }
    {
        Space s;
        singleEcho (s, 6);
        const auto y = s.run (impulse (20000), hostTempo (120.0));
        EXPECT_EQ (std::abs (y[12000]) + std::abs (y[18000]), 0.0f);   // feedback 0: one echo only
    }
    {
        Space s;
        singleEcho (s, 3);
        s.set ("delaymix", 0.0f);
        const auto silent = s.run (impulse (6000), hostTempo (120.0));
        // Sample 0 is left out because the dry impulse still passes there.
        EXPECT_EQ (peak (std::vector<float> (silent.begin() + 1, silent.end())), 0.0);
        s.set ("delaymix", 1.0f);
        const auto y = s.run (std::vector<float> (8000, 0.0f), hostTempo (120.0));
        EXPECT_EQ (loudestAfter (y, 0), 6000u);   // the rings kept running
    }
}

TEST_F (SpaceModule, ReverbMixBlendsTheDelayedSignalWithJuceReverb)
{
    const auto x = noise (0.4, 48000.0, 0.3f, 3);
    std::vector<float> delayed (x.size());
    // With feedback at 0 the delay is one feed-forward tap, so the expected signal needs only the
    // input from 6000 samples earlier, at half level.
    for (size_t i = 0; i < x.size(); ++i)
        delayed[i] = x[i] + 0.5f * (i >= 6000 ? x[i - 6000] : 0.0f);

    for (int channels : { 1, 2 })
    {
        juce::Reverb reference;
        reference.setSampleRate (48000.0);
        juce::Reverb::Parameters p;
        // JUCE scales the wet level by 3 internally, so a third gives unity. The dry level is 0
        // because the module does its own blend.
        p.roomSize = 0.7f;
        p.damping = 0.2f;
        p.wetLevel = 1.0f / 3.0f;
        p.dryLevel = 0.0f;
        p.width = 0.6f;
        reference.setParameters (p);
        // Starts as the delayed signal and is overwritten in place by the reverb. It does not
        // depend on revmix, so one rendering serves all three mixes.
        Channels wet ((size_t) channels, delayed);
        for (size_t start = 0; start < x.size(); start += 32)
        {
            const auto n = (int) std::min<size_t> (32, x.size() - start);
            if (channels == 2)
                reference.processStereo (wet[0].data() + start, wet[1].data() + start, n);
            else
                reference.processMono (wet[0].data() + start, n);
        }

        for (float revmix : { 0.0f, 1.0f, 0.25f })
        {
            Space s;
            s.set ("div", 6).set ("feedback", 0.0f).set ("delaymix", 0.5f).set ("revmix", revmix)
                .set ("size", 0.7f).set ("damp", 0.2f).set ("width", 0.6f).set ("output", -6.0f);
            Channels y ((size_t) channels, x);
            s.process (y, hostTempo (120.0));
            const float g = std::pow (10.0f, -6.0f / 20.0f);
            // The mix is a linear crossfade with the output gain applied last: revmix 0.25 gives a
            // quarter reverb and three quarters delayed signal, then about 0.501 for -6 dB.
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_FLOAT_EQ (y[0][i], (wet[0][i] * revmix + delayed[i] * (1.0f - revmix)) * g)
                    << channels << " channels, revmix " << revmix << " at " << i;
        }
    }

    Space s;
    s.set ("div", 6).set ("feedback", 0.0f).set ("delaymix", 0.5f).set ("revmix", 0.0f);
    EXPECT_EQ (s.run (x, hostTempo (120.0)), delayed);   // revmix 0 at 0 dB: the delayed signal exactly
}

TEST_F (SpaceModule, LongBlockEqualsTheSameAudioInPieces)
{
    const auto x = noise (0.5, 48000.0, 0.3f, 5);
    Space pieces, whole;
    for (auto* s : { &pieces, &whole })
        s->set ("div", 6).set ("feedback", 0.6f).set ("revmix", 0.5f).set ("delaymix", 0.7f);

    Channels a { x, x };
    pieces.process (a, hostTempo (120.0));

    Channels b { x, x };
    juce::MidiBuffer midi;
    float* ptrs[2] = { b[0].data(), b[1].data() };
    // The transport, MIDI buffer and channel pointers are set up ahead of the real-time check,
    // leaving only the block wrapper and process inside it. The wrapper refers to b's samples, so
    // the output lands in b.
    whole.module.setTransport (hostTempo (120.0));
    EXPECT_REALTIME_SAFE (
        for (size_t start = 0; start < x.size(); start += 1000)
        {
            juce::AudioBuffer<float> block (ptrs, 2, (int) start, (int) std::min<size_t> (1000, x.size() - start));
            whole.module.process (block, midi);
        });
    EXPECT_EQ (a, b);
}

TEST_F (SpaceModule, LastModuleToGoStopsTheTempoPoller)
{
    auto& poller = brannoc::xplugin::detail::SharedTempoPoller::instance();
    // The poller is shared by the whole process, so the counts below hold only if no module from
    // elsewhere is still registered.
    ASSERT_FALSE (poller.isPolling());
    {
        Space first;
        {
            Space second;
            second.module.prepare (44100.0, 64, 2);   // preparing again does not register twice
            EXPECT_EQ (poller.userCount(), 2);
        }
        EXPECT_TRUE (poller.isPolling());
    }
    EXPECT_FALSE (poller.isPolling());
    {
        // A module that never registered must not unregister when destroyed, or the count would no
        // longer be 0.
        brannoc::dsp::SpaceModule neverPrepared;
    }
    EXPECT_EQ (poller.userCount(), 0);
}
