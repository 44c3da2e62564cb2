/*
 * Drives the Layers stage, alone or ahead of the Space stage, with synthetic tones and compares
 * its output, send taps and reported notes with reference renders or known pitches. A Rack owns
 * the shared StageContext and the stages built on it. A test writes settings into that context,
 * calls newFrame to refresh the solo flag and revision, then calls run, which feeds the signal
 * through in short chunks and collects the result. Stage state carries over between runs on one
 * Rack, so comparisons build a fresh Rack for each setting.
 */
#include "JvRackLayers.h"
#include "JvRackSpace.h"

#include "support/PitchMeasure.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using jv::LayersEngine;
using jv::rack::LayersUnit;
using jv::rack::StageContext;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
    // Indexed by jv::rack::Send and as long as the input. The context holds just one chunk of
    // sends at a time, so run gathers them here.
    std::array<std::vector<float>, jv::rack::numSends> sends;
};

/** One or more stages in slot order on a shared context, run in 32-sample chunks like the rack. */
struct Rack
{
    // Declared before units because the stages are built on this context and read and write it
    // while processing. It therefore exists before them and is destroyed after them.
    StageContext ctx;
    std::vector<std::unique_ptr<jv::rack::Unit>> units;
    juce::AudioBuffer<float> buffer { 2, 32 };
    juce::MidiBuffer midi;

    // The order of types is the processing order: { 5, 6 } lets the second stage use what the
    // first published in the same chunk.
    explicit Rack (std::initializer_list<int> types = { 5 })
    {
        for (auto t : types)
        {
            units.push_back (jv::rack::makeUnit (t, ctx));
            units.back()->prepareUnit (rate, 32, 2);
            units.back()->prepared = true;
        }
    }

    /** As the processor does after writing a frame. */
    void newFrame()
    {
        // Starts from false so that a solo cleared since the last frame does not linger.
        ctx.anySolo = false;
        for (int b = 0; b < jv::numBuses; ++b)
            ctx.anySolo = ctx.anySolo || ctx.buses[(size_t) b].solo;
        ++ctx.revision;
    }

    // The length of left sets the length of the run, so with two channels right must be at least
    // as long. With one channel right is not read, and both sides of the result are copies of
    // channel 0.
    Stereo run (const std::vector<float>& left, const std::vector<float>& right, int channels = 2)
    {
        Stereo out { std::vector<float> (left.size()), std::vector<float> (left.size()), {} };
        for (auto& s : out.sends)
            s.assign (left.size(), 0.0f);
        for (size_t i = 0; i < left.size(); i += 32)
        {
            // The last chunk takes the remainder: 100 samples run as 32, 32, 32 and 4.
            const auto n = (int) std::min<size_t> (32, left.size() - i);
            // The final true avoids reallocation, so a short or one-channel chunk reuses the
            // existing storage. Old contents are not kept, as the input is copied in next.
            buffer.setSize (channels, n, false, false, true);
            std::copy_n (left.data() + i, n, buffer.getWritePointer (0));
            if (channels > 1)
                std::copy_n (right.data() + i, n, buffer.getWritePointer (1));
            // Cleared once per chunk, outside the stage loop, so a later stage still sees what an
            // earlier one published. layersRan is cleared before each stage instead, so after a
            // run it speaks for the last stage alone.
            ctx.sendsPublished = false;
            for (auto& u : units)
            {
                ctx.layersRan = false;
                u->process (buffer, midi, jv::rack::unitTransport (120.0));
            }
            std::copy_n (buffer.getReadPointer (0), n, out.left.data() + i);
            std::copy_n (buffer.getReadPointer (channels > 1 ? 1 : 0), n, out.right.data() + i);
            for (size_t s = 0; s < out.sends.size(); ++s)
                std::copy_n (ctx.sends[s].data(), n, out.sends[s].data() + i);
        }
        return out;
    }

    Stereo run (const std::vector<float>& mono) { return run (mono, mono); }

    const LayersUnit& layers() const { return static_cast<const LayersUnit&> (*units.front()); }
};

// Largest absolute difference from index from onwards. The length of a sets the end, so b must not
// be shorter.
double maxDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double worst = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    return worst;
}

// Note 69 is 440 Hz and twelve notes make an octave, so 57 gives 440 x 2^-1 = 220 Hz, the pitch
// most tests here sing.
double midiToHz (double m) { return 440.0 * std::pow (2.0, (m - 69.0) / 12.0); }
} // namespace

TEST (LayersUnit, IsRackTypeFive)
{
    StageContext ctx;
    auto unit = jv::rack::makeUnit (5, ctx);
    // Also fails if the factory returned null, which stops the test before unit is dereferenced
    // below.
    ASSERT_NE (dynamic_cast<LayersUnit*> (unit.get()), nullptr);
    EXPECT_EQ (unit->unitLatency(), 0);
    EXPECT_FALSE (unit->info (0).valid);
}

TEST (LayersUnit, WithEveryMixAtZeroOnlyTheLeadStripSoundsAndSends)
{
    Rack rack;
    auto& lead = rack.ctx.buses[0];
    lead.level = -3.0f;
    lead.pan = 0.3f;
    lead.rsend = 0.5f;
    lead.dsend = 0.25f;
    lead.asend = 0.0f;
    for (size_t b = 1; b < 5; ++b)   // the layers' own strips would send if anything reached them
        rack.ctx.buses[b].rsend = rack.ctx.buses[b].dsend = rack.ctx.buses[b].asend = 1.0f;
    rack.newFrame();

    // Different signals on the two sides, so that swapped or summed channels would show.
    const auto left = vowel (220.0, 0.5), right = sawtooth (330.0, 0.5, rate, 0.3f);
    const auto out = rack.run (left, right);

    jv::BusStrip reference;
    reference.prepare (rate);
    reference.set (lead, true);
    // The strip works in place, so it gets copies, in the same 32-sample steps as the rack.
    auto l = left, r = right;
    for (size_t i = 0; i < l.size(); i += 32)
        reference.process (l.data() + i, r.data() + i, (int) std::min<size_t> (32, l.size() - i));

    EXPECT_LT (maxDifference (out.left, l), 1e-6);
    EXPECT_LT (maxDifference (out.right, r), 1e-6);
    using jv::rack::Send;
    // The expected sends are scaled from the strip's output, not its input, so level and pan are
    // already in them: an output of 0.2 must give 0.1 to the reverb and 0.05 to the delay.
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_NEAR (out.sends[Send::reverbL][i], 0.5f * l[i], 1e-6) << i;
        ASSERT_NEAR (out.sends[Send::reverbR][i], 0.5f * r[i], 1e-6) << i;
        ASSERT_NEAR (out.sends[Send::delayL][i], 0.25f * l[i], 1e-6) << i;
        ASSERT_EQ (out.sends[Send::atmosL][i], 0.0f) << i;
    }
    EXPECT_TRUE (rack.ctx.sendsPublished);
    EXPECT_TRUE (rack.ctx.layersRan);
    EXPECT_EQ (rack.ctx.detectedNote, -1);
}

TEST (LayersUnit, SoloMutesOutputsButNotSends)
{
    // Double soloed: the lead strip falls silent, yet its taps keep feeding the effects.
    auto runWith = [] (bool soloDouble, bool muteLead)
    {
        Rack rack;
        rack.ctx.layers.doubleMix = 1.0f;
        rack.ctx.buses[1].solo = soloDouble;
        rack.ctx.buses[0].mute = muteLead;
        rack.newFrame();
        return rack.run (vowel (220.0, 0.6));
    };
    const auto open = runWith (false, false);
    const auto soloed = runWith (true, false);
    const auto leadMuted = runWith (false, true);

    // Exact equality, from the first sample on: the solo must not touch the sends even while its
    // gate is fading.
    for (size_t s = 0; s < open.sends.size(); ++s)
        EXPECT_EQ (maxDifference (open.sends[s], soloed.sends[s]), 0.0) << "send " << s;
    // Guards against the comparison above passing on silence.
    EXPECT_GT (rms (soloed.sends[0]), 0.05);
    // 0.3 s is 14400 samples, far beyond the 720 of the fade. From there, soloing the double must
    // equal muting the lead, since either way only the double is left.
    const auto settled = (size_t) (0.3 * rate);   // the solo gate fades over 15 ms
    EXPECT_LT (maxDifference (soloed.left, leadMuted.left, settled), 1e-6);
    EXPECT_LT (maxDifference (soloed.right, leadMuted.right, settled), 1e-6);
    EXPECT_GT (rms (steadyPart (soloed.left, 0.3)), 0.02);
}

TEST (LayersUnit, SendsFeedTheSpaceStageInTheSamePass)
{
    // Only the reverb return is soloed, so the Space stage's input is silent and its reverb can only
    // hear the lead's send as the Layers stage published it.
    auto reverbOut = [] (float leadSend)
    {
        Rack rack ({ 5, 6 });
        rack.ctx.space.reverbSend = 1.0f;
        rack.ctx.buses[0].rsend = leadSend;
        rack.ctx.buses[5].solo = true;
        rack.newFrame();
        auto in = vowel (220.0, 0.5);
        // Pads the half second of voice with silence to one second, so the reverb's decay is
        // measured too.
        in.resize ((size_t) rate, 0.0f);
        return rack.run (in);
    };
    const auto fed = reverbOut (1.0f);
    const auto unfed = reverbOut (0.0f);
    EXPECT_GT (rms (fed.left), 0.01);
    EXPECT_GT (rms (fed.right), 0.01);
    EXPECT_LT (rms (unfed.left), 1e-4);
}

TEST (LayersUnit, OneChannelGetsTheMeanOfBothSides)
{
    auto runWith = [] (int channels)
    {
        Rack rack;
        rack.ctx.layers.wideMix = 1.0f;
        rack.ctx.layers.doubleMix = 0.7f;
        // Panning the lead and widening make the sides differ, so passing just one of them would
        // not match the mean: 0.4 and 0.2 must give 0.3.
        rack.ctx.buses[0].pan = -0.6f;
        rack.newFrame();
        return rack.run (vowel (220.0, 0.4), vowel (220.0, 0.4), channels);
    };
    const auto stereo = runWith (2);
    const auto mono = runWith (1);
    for (size_t i = 0; i < stereo.left.size(); ++i)
        ASSERT_NEAR (mono.left[i], 0.5f * (stereo.left[i] + stereo.right[i]), 1e-6) << i;
}

TEST (LayersUnit, HarmonyVoicesLandOnTheScaleNotesOfAMinor)
{
    // A3 in A minor: the voices sing C4, E4, E3 and A4. The lead is muted and each voice is heard
    // as the difference between outputs with one voice more and one fewer.
    const auto tone = harmonicTone (220.0, 1.6);
    // Entry v holds the render with v voices. Entry 0 stays silent without a render, because the
    // lead is muted and no voice would sound.
    std::array<std::vector<float>, 5> outputs;
    outputs[0].assign (tone.size(), 0.0f);
    for (int v = 1; v <= 4; ++v)
    {
        Rack rack;
        auto& b = rack.ctx.layers;
        b.harmonyMix = 1.0f;
        b.harmonyVoices = (float) v;
        // No humanizing, so a voice is expected to sound alike in each render and cancel in the
        // subtraction below.
        b.harmonyHumanize = 0.0f;
        b.harmonySpread = 0.5f;
        b.key = 9;
        b.scale = 2;
        rack.ctx.buses[0].mute = true;
        rack.newFrame();
        const auto out = rack.run (tone);
        outputs[(size_t) v].resize (tone.size());
        // Summing the sides keeps a voice's full signal wherever the spread places it.
        for (size_t i = 0; i < tone.size(); ++i)
            outputs[(size_t) v][i] = out.left[i] + out.right[i];
        EXPECT_EQ (rack.ctx.detectedNote, 57);
        // The four notes are reported even when fewer voices are sounding.
        EXPECT_EQ ((std::array<int, 4> { rack.ctx.voiceNotes[0], rack.ctx.voiceNotes[1], rack.ctx.voiceNotes[2], rack.ctx.voiceNotes[3] }),
                   (std::array<int, 4> { 60, 64, 52, 69 }));
    }

    const int notes[] { 60, 64, 52, 69 };
    for (size_t v = 0; v < 4; ++v)
    {
        std::vector<float> voice (tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            voice[i] = outputs[v + 1][i] - outputs[v][i];
        const auto steady = steadyPart (voice, 0.6);
        EXPECT_GT (rms (steady), 0.05) << "voice " << v;
        // Ten cents is a tenth of a semitone, so a neighbouring note would fail.
        EXPECT_NEAR (centsBetween (measuredPitchHz (steady), midiToHz (notes[v])), 0.0, 10.0) << "voice " << v;
    }
}

TEST (LayersUnit, VoiceNotesReachTheContext)
{
    Rack rack;
    rack.ctx.layers.harmonyMix = 1.0f;
    rack.ctx.layers.choirMix = 1.0f;
    rack.ctx.layers.key = 9;
    rack.ctx.layers.scale = 2;
    rack.newFrame();
    rack.run (vowel (220.0, 0.6));
    EXPECT_EQ (rack.ctx.detectedNote, 57);
    // The first four are the harmony notes of the test above; the other four begin with the sung
    // note itself, 57.
    EXPECT_EQ (rack.ctx.voiceNotes, (std::array<int, 8> { 60, 64, 52, 69, 57, 60, 64, 52 }));

    // Once harmony and choir are faded out and stopped, no note is tracked; the voice notes stay.
    rack.ctx.layers.harmonyMix = rack.ctx.layers.choirMix = 0.0f;
    rack.newFrame();
    // Runs on the same Rack, giving the layers another 0.6 s to fade and stop.
    rack.run (vowel (220.0, 0.6));
    EXPECT_EQ (rack.ctx.detectedNote, -1);
    EXPECT_EQ (rack.ctx.voiceNotes[0], 60);
}

TEST (LayersUnit, NonFiniteInputGivesFiniteOutputAndRecovers)
{
    auto runWith = [] (bool poisoned)
    {
        Rack rack;
        auto& b = rack.ctx.layers;
        b.doubleMix = b.wideMix = b.harmonyMix = b.choirMix = 1.0f;
        b.choirVox = 0.5f;
        rack.newFrame();
        auto in = vowel (220.0, 1.5);
        // A burst of 100 samples half a second in, cycling NaN, +infinity, -infinity. It starts on
        // a chunk boundary (24000 / 32 = 750) and ends inside the fourth chunk.
        if (poisoned)
            for (size_t i = 24000; i < 24100; ++i)
                in[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                     : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        return rack.run (in);
    };
    const auto clean = runWith (false);
    const auto poisoned = runWith (true);
    for (const auto* x : { &poisoned.left, &poisoned.right, &poisoned.sends[0], &poisoned.sends[3] })
        for (auto s : *x)
            ASSERT_TRUE (std::isfinite (s));
    const auto tail = steadyPart (poisoned.left, 1.2), cleanTail = steadyPart (clean.left, 1.2);
    // Levels are compared rather than samples, since the layers need not resume in the same state
    // after the burst.
    EXPECT_NEAR (rms (tail), rms (cleanTail), 0.1 * rms (cleanTail));
}

TEST (LayersUnit, ProcessesWithoutAllocatingOrLocking)
{
    Rack rack;
    auto& b = rack.ctx.layers;
    b.doubleMix = b.wideMix = b.harmonyMix = b.choirMix = 1.0f;
    b.choirVox = 0.5f;
    rack.ctx.buses[2].comp = 0.5f;
    rack.ctx.buses[3].lowcut = 200.0f;
    rack.newFrame();
    const auto in = vowel (220.0, 0.5);
    // The stage is called directly because Rack::run allocates its result vectors, which would
    // trip the guard. Input and buffer are likewise made beforehand.
    auto& unit = *rack.units.front();
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    EXPECT_REALTIME_SAFE (
        for (size_t i = 0; i + 32 <= in.size(); i += 32) {
            std::copy_n (in.data() + i, 32, buffer.getWritePointer (0));
            std::copy_n (in.data() + i, 32, buffer.getWritePointer (1));
            // Every 128 chunks the key moves, 0 to 5 over this input, so that taking up new
            // settings is covered as well. A reset and an empty block follow inside the same
            // guard.
            if (i % 4096 == 0)
            {
                rack.ctx.layers.key = (int) (i / 4096) % 12;
                ++rack.ctx.revision;
            }
            unit.process (buffer, midi, jv::rack::unitTransport (120.0));
        } unit.resetUnit();
        buffer.setSize (2, 0, false, false, true);
        unit.process (buffer, midi, jv::rack::unitTransport (120.0)););
    EXPECT_TRUE (rack.ctx.sendsPublished);
}

TEST (LayersUnit, BufferLongerThanAChunkIsProcessedWhole)
{
    auto rig = []
    {
        // Held by pointer so the context keeps its address when the rig is returned, as the stage
        // was built on it.
        auto rack = std::make_unique<Rack>();
        auto& b = rack->ctx.layers;
        b.doubleMix = b.wideMix = b.harmonyMix = 1.0f;
        rack->newFrame();
        return rack;
    };
    auto chunked = rig(), whole = rig();
    const auto in = vowel (220.0, 0.3);
    const auto expected = chunked->run (in);

    // 200 is six chunks of 32 and 8 over, so the second buffer already starts off the 32-sample
    // grid of the reference, and the output must not depend on where the splits fall.
    juce::AudioBuffer<float> big (2, 200);
    for (size_t i = 0; i + 200 <= in.size(); i += 200)
    {
        big.copyFrom (0, 0, in.data() + i, 200);
        big.copyFrom (1, 0, in.data() + i, 200);
        whole->units.front()->process (big, whole->midi, jv::rack::unitTransport (120.0));
        for (int k = 0; k < 200; ++k)
            ASSERT_NEAR (big.getSample (1, k), expected.right[i + (size_t) k], 1e-6f) << i + (size_t) k;
    }
}
