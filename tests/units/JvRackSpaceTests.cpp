/*
 * Tests the space stage, which adds echo, reverb and atmosphere returns to a dry voice, at three
 * depths: SpaceUnit through SpaceRig, SpaceProcessor on its own, and the whole plug-in. At unit
 * level a test writes settings, bus sends and voice activity into a shared StageContext, raises
 * its revision, and runs audio through in chunks. Levels and times are checked against worked
 * figures, while the chunk-length and loop tests compare renders of the same signal sample for
 * sample. Some static switches on the reverb and the engine choose reference loops, and the tests
 * that set them put them back.
 */
#include "JvRackSpace.h"
#include "PluginProcessor.h"

#include "support/JuceTest.h"
#include "support/PluginRig.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>

using jv::SpaceProcessor;
using jv::rack::SpaceBlock;
using jv::rack::SpaceUnit;
using jv::rack::StageContext;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int chunk = 32;

struct Stereo
{
    std::vector<float> left, right;
};

/** A Space stage on its own context with every send off, the lead bus sending nothing. */
struct SpaceRig
{
    // Declared before the unit, which is built on it; tests change the context afterwards and the
    // unit has to see that.
    StageContext ctx;
    SpaceUnit unit { ctx };
    juce::AudioBuffer<float> buffer { 2, chunk };
    juce::MidiBuffer midi;

    explicit SpaceRig (SpaceBlock block = {})
    {
        ctx.space = block;
        // Clears the sends of every bus, so a test opens just the ones it needs.
        for (auto& bus : ctx.buses)
            bus.rsend = bus.dsend = bus.asend = 0.0f;
        unit.prepareUnit (rate, chunk, 2);
        unit.prepared = true;
    }

    /** Call after changing the context, as the processor does once per frame. */
    void newFrame() { ++ctx.revision; }

    /** Runs the stage in 32-sample chunks; `perChunk (sampleIndex)` may change the context first. */
    template <typename PerChunk>
    Stereo run (const std::vector<float>& left, const std::vector<float>& right, PerChunk&& perChunk)
    {
        // Both outputs take the length of left, so right must be at least as long.
        Stereo out { std::vector<float> (left.size()), std::vector<float> (left.size()) };
        for (size_t i = 0; i < left.size(); i += chunk)
        {
            // The last chunk is shorter when the length is not a multiple of 32.
            const auto n = (int) std::min<size_t> (chunk, left.size() - i);
            // Runs before the chunk is processed and sees multiples of 32 only, so a callback that
            // waits for an exact sample must choose one of those.
            perChunk (i);
            buffer.setSize (2, n, false, false, true);
            std::copy_n (left.data() + i, n, buffer.getWritePointer (0));
            std::copy_n (right.data() + i, n, buffer.getWritePointer (1));
            unit.process (buffer, midi, jv::rack::unitTransport (ctx.space.tempo));
            std::copy_n (buffer.getReadPointer (0), n, out.left.data() + i);
            std::copy_n (buffer.getReadPointer (1), n, out.right.data() + i);
        }
        return out;
    }

    Stereo run (const std::vector<float>& left, const std::vector<float>& right)
    {
        return run (left, right, [] (size_t) {});
    }
};

std::vector<float> impulse (double seconds, size_t at = 0)
{
    auto x = silence (seconds);
    x[at] = 1.0f;
    return x;
}

SpaceBlock echoOnly (int mode, double tempo, float feedback = 0.5f)
{
    // Sends not set here keep the defaults of SpaceBlock. With no ducking, voice activity can
    // drive throws without also lowering the echo.
    SpaceBlock b;
    b.mode = mode;
    b.tempo = tempo;
    b.delaySend = 1.0f;
    b.delayFeedback = feedback;
    b.delayDuck = 0.0f;
    return b;
}

size_t loudestIndex (const std::vector<float>& x, size_t from, size_t to)
{
    // A tie keeps the earliest index, an empty range gives back from, and to may lie past the end.
    size_t best = from;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        e += (double) x[i] * x[i];
    return e;
}

// Rounds to the nearest sample, since a product such as 0.1 * 48000 need not be exact in floating
// point and a plain cast could lose one.
size_t samplesOf (double seconds) { return (size_t) std::lround (seconds * rate); }

/** Renders left (and right, with two channels) through a fresh stage whose lead bus sends 0.5 to every
    return, in host buffers cycling through `sizes`; `start`, where given, sets the context up first,
    `change` moves the frame once `changeAt` samples are in, and `baseline` runs the reverbs' older loops
    around each buffer. */
std::vector<std::vector<float>> renderInBuffers (const SpaceBlock& block, const std::vector<float>& left,
                                                 const std::vector<float>& right, int channels,
                                                 std::initializer_list<int> sizes, size_t changeAt,
                                                 const std::function<void (StageContext&)>& change, bool baseline = false,
                                                 const std::function<void (StageContext&)>& start = {})
{
    SpaceRig rig (block);
    rig.ctx.buses[0].rsend = rig.ctx.buses[0].dsend = rig.ctx.buses[0].asend = 0.5f;
    if (start)
        start (rig.ctx);
    std::vector<std::vector<float>> out ((size_t) channels);
    auto size = sizes.begin();
    for (size_t at = 0; at < left.size();)
    {
        // Buffers are cut at changeAt below, so this equality holds at some point whatever the
        // sizes are, and the change falls on the same sample in every render. Without the cut,
        // renders in different sizes could not be compared.
        if (at == changeAt)
        {
            change (rig.ctx);
            rig.newFrame();
        }
        const auto end = at < changeAt ? changeAt : left.size();
        const auto n = (int) std::min<size_t> ((size_t) *size, end - at);
        // Moves on to the next size and wraps round, even when the buffer was cut short.
        size = std::next (size) == sizes.end() ? sizes.begin() : std::next (size);
        juce::AudioBuffer<float> buffer (channels, n);
        buffer.copyFrom (0, 0, left.data() + at, n);
        if (channels > 1)
            buffer.copyFrom (1, 0, right.data() + at, n);
        // The switch is static and shared by every reverb, so it is set just around the call and
        // cleared straight after.
        jv::FdnReverb::baselineLoops = baseline;
        rig.unit.process (buffer, rig.midi, jv::rack::unitTransport (120.0));
        jv::FdnReverb::baselineLoops = false;
        for (int ch = 0; ch < channels; ++ch)
            out[(size_t) ch].insert (out[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
        at += (size_t) n;
    }
    return out;
}
} // namespace

TEST (SpaceStage, RoomEchoAt120BpmLandsAt375MsOnTheLeftThenOnTheRight)
{
    // At 120 BPM a beat lasts 0.5 s, and the room echo takes three quarters of it: 0.375 s, or
    // 18000 samples. The repeat follows at 36000, inside the 43200 samples of input.
    SpaceRig rig (echoOnly (SpaceProcessor::room, 120.0));
    rig.ctx.buses[0].dsend = 1.0f;
    const auto in = impulse (0.9);
    const auto out = rig.run (in, in);

    // The search starts at 100 to step over the dry click at sample 0.
    const auto first = loudestIndex (out.left, 100, out.left.size());
    EXPECT_NEAR ((double) first, 18000.0, 2.0);
    // The first echo comes back at full level; a feedback of 0.5 counts from the repeat on.
    EXPECT_NEAR (out.left[first], 1.0f, 1.0e-3f);
    EXPECT_LT (energy (out.right, 1, 30000), 1.0e-12) << "nothing on the right before its repeat";
    EXPECT_NEAR ((double) loudestIndex (out.right, 100, out.right.size()), 36000.0, 24.0) << "the repeat crosses to the right";

    rig.unit.resetUnit();   // no new frame follows: the echo time must still snap, not glide up from zero
    const auto again = rig.run (in, in);
    EXPECT_NEAR ((double) loudestIndex (again.left, 100, again.left.size()), 18000.0, 2.0) << "after a reset";
    // An echo time gliding up from zero would read the click early and leave energy in this
    // stretch.
    EXPECT_LT (energy (again.left, 100, 17000), 1.0e-12);
}

TEST (SpaceStage, EchoFollowsTheTempoWithinItsLimits)
{
    struct Case { int mode; double tempo; double seconds; };
    // The figures fit a tempo held between 40 and 300 BPM. Atmosphere waits one beat, so 20 BPM
    // gives 60 / 40 = 1.5 s; room and hall wait three quarters, so 30 BPM gives 1.125 s and 90 BPM
    // 0.5 s; echo waits half, so 600 BPM gives 0.1 s. A tempo of 0 or NaN lands on the slow limit.
    for (auto c : { Case { SpaceProcessor::atmosphere, 0.0, 1.5 }, Case { SpaceProcessor::atmosphere, 20.0, 1.5 },
                    Case { SpaceProcessor::room, 30.0, 1.125 }, Case { SpaceProcessor::hall, 90.0, 0.5 },
                    Case { SpaceProcessor::echo, 300.0, 0.1 }, Case { SpaceProcessor::echo, 600.0, 0.1 },
                    Case { SpaceProcessor::echo, std::nan (""), 0.75 } })
    {
        SpaceRig rig (echoOnly (c.mode, c.tempo));
        rig.ctx.buses[0].dsend = 1.0f;
        const auto in = impulse (c.seconds + 0.2);
        const auto out = rig.run (in, in);
        EXPECT_NEAR ((double) loudestIndex (out.left, 100, out.left.size()) / rate, c.seconds, 3.0 / rate)
            << "mode " << c.mode << " at " << c.tempo << " BPM";
    }
}

TEST (SpaceStage, EchoModeFeedbackAdjustmentCannotMakeRepeatsGrow)
{
    jv::EngineSettings settings {};
    settings[jv::EP::DelaySend] = 1.0f;
    settings[jv::EP::DelayFeedback] = 0.95f;   // the setting's own maximum
    const auto block = jv::rack::makeSpaceBlock (settings, SpaceProcessor::echo, 120.0);
    ASSERT_GT (block.delayFeedback, 1.0f) << "the mode pushes the context past unity";

    SpaceRig rig (block);
    rig.ctx.buses[0].dsend = 1.0f;
    // Half a beat at 120 BPM. The 10.4 s of input hold 41.6 such periods, enough for the window
    // around the 40th echo.
    const auto period = samplesOf (0.25);
    const auto out = rig.run (impulse (10.4), impulse (10.4));
    // Repeats alternate sides; compare the 2nd echo with the 40th, both of one side.
    auto echoEnergy = [&] (size_t k) { const auto& side = k % 2 == 1 ? out.left : out.right;
                                       return energy (side, k * period - 50, k * period + period / 2); };
    // Makes sure there is an echo at all, or the comparison below would pass on silence.
    EXPECT_GT (echoEnergy (2), 1.0e-4);
    // From the 2nd to the 40th echo there are 38 trips through the feedback, and energy falls with
    // the square of the gain: 0.95 to the power 76 is about 0.02. The factor 1.5 leaves some room,
    // but a feedback of 1 or more would exceed the limit by far.
    EXPECT_LT (echoEnergy (40), std::pow (0.95, 2 * 38) * echoEnergy (2) * 1.5);
}

TEST (SpaceStage, ThrowFollowsAVoicedStretchOfAQuarterSecondThenSilence)
{
    struct Step { float activity; double seconds; };
    struct Case { const char* what; std::vector<Step> steps; float amount; int throws; };
    // Voiced time adds up across in-between activity: 0.15 + 0.15 s passes the quarter second
    // although 0.4 came between, and the drop to 0.1 ends the phrase. In the last case 0.9 counts
    // as voiced and 0.2 as silence. An amount of 0.001 is treated as off.
    const Case cases[] = {
        { "phrase then silence", { { 1.0f, 0.3 }, { 0.0f, 0.2 } }, 0.5f, 1 },
        { "too short a phrase", { { 1.0f, 0.2 }, { 0.0f, 0.2 } }, 0.5f, 0 },
        { "no throw amount", { { 1.0f, 0.3 }, { 0.0f, 0.2 } }, 0.001f, 0 },
        { "in-between activity neither extends nor ends", { { 1.0f, 0.15 }, { 0.4f, 0.5 }, { 1.0f, 0.15 }, { 0.4f, 0.5 }, { 0.1f, 0.1 } }, 0.5f, 1 },
        { "two phrases", { { 1.0f, 0.3 }, { 0.0f, 0.1 }, { 0.9f, 0.3 }, { 0.2f, 0.1 } }, 0.5f, 2 },
    };
    for (const auto& c : cases)
    {
        auto block = echoOnly (SpaceProcessor::room, 120.0);
        block.throwAmount = c.amount;
        SpaceRig rig (block);
        for (const auto& step : c.steps)
        {
            rig.ctx.voiceActivity = step.activity;
            // The audio is silent on purpose: the phrase is read from the context's voice
            // activity, not from the signal. One rig serves all steps, so the voiced time carries
            // over from step to step.
            rig.run (silence (step.seconds), silence (step.seconds));
        }
        EXPECT_EQ (rig.ctx.throwCount, c.throws) << c.what;
    }
}

TEST (SpaceStage, ThrowReplaysTheEchoSendFromHalfABeatAndAQuarterSecondBefore)
{
    auto block = echoOnly (SpaceProcessor::room, 120.0);
    block.delaySend = 0.0f;   // only the throw reaches the echo
    block.throwAmount = 0.5f;
    SpaceRig rig (block);
    rig.ctx.buses[0].dsend = 1.0f;
    const auto in = impulse (1.3, samplesOf (0.2));
    const auto out = rig.run (in, in, [&] (size_t i) { rig.ctx.voiceActivity = i < samplesOf (0.6) ? 1.0f : 0.0f; });

    // The phrase ends at 0.6 s; a half-beat window (0.25 s) replays the send from 0.5 s before.
    // The click at 0.2 s sits 0.1 s into it, then rides the 375 ms echo.
    const auto at = samplesOf (0.6) + (samplesOf (0.2) + samplesOf (0.5) - samplesOf (0.6)) + 18001;
    // The expected index is 28800 for the end of the phrase, plus 4800 for the click's place in
    // the window, plus 18001 for the echo: 51601. The search starts at 0.3 s, past the dry click
    // at 0.2 s.
    EXPECT_EQ (loudestIndex (out.left, samplesOf (0.3), out.left.size()), at);
    // The window is half a sine over 0.25 s. The click lies 0.1 s in, or 0.4 of the way, so its
    // gain is sin(0.4 pi) = 0.951, times the amount of 0.5 and a factor of 1.4: about 0.666.
    EXPECT_NEAR (out.left[at], std::sin (3.14159265 * 0.4) * 0.5 * 1.4, 2.0e-3);
    EXPECT_EQ (rig.ctx.throwCount, 1);
}

TEST (SpaceStage, ThrowKeepsItsWindowWhenTheTempoRisesMidway)
{
    // Without feedback each throw sample is heard once, so repeats cannot pile up and hide a fault
    // in the window.
    auto block = echoOnly (SpaceProcessor::room, 120.0, 0.0f);
    block.delaySend = 0.0f;
    block.throwAmount = 0.5f;
    SpaceRig rig (block);
    rig.ctx.buses[0].dsend = 1.0f;
    const auto level = std::vector<float> (samplesOf (2.0), 0.5f);
    const auto out = rig.run (level, level, [&] (size_t i) {
        rig.ctx.voiceActivity = i < samplesOf (0.6) ? 1.0f : 0.0f;
        // 0.65 s is sample 31200, or 975 chunks of 32, so the equality is met. The throw began at
        // 0.6 s and has 0.2 s of its window left.
        if (i == samplesOf (0.65))
        {
            rig.ctx.space.tempo = 300.0;   // the half beat shrinks to 0.1 s while the throw plays
            rig.newFrame();
        }
    });
    ASSERT_EQ (rig.ctx.throwCount, 1);
    // A steady send under a half-sine window never turns negative, and the throw is heard.
    float lowest = 0.0f, highest = 0.0f;
    // The dry voice is a steady 0.5, so taking it off leaves the throw. A window that shrank to
    // 0.1 s while its position ran on would reach sin(1.5 pi) = -1 at 0.15 s and push this below
    // zero.
    for (auto v : out.left)
    {
        lowest = std::min (lowest, v - 0.5f);
        highest = std::max (highest, v - 0.5f);
    }
    EXPECT_GT (lowest, -1.0e-3f);
    // At the top of the window the send of 0.5 is scaled by the amount 0.5 and by 1.4, giving
    // 0.35.
    EXPECT_NEAR (highest, 0.5f * 0.5f * 1.4f, 0.02f);
}

TEST (SpaceStage, DistanceLowersAndDarkensTheDryVoice)
{
    struct Case { float distance; double hz; double gain; };
    // Level falls as 1 - 0.45 * distance: 0.55 at full distance, 0.775 at half. The factor 0.7071
    // is the 3 dB loss at the low-pass corner, which the figures put at 5 kHz for distance 1 and
    // 10 kHz for 0.5.
    for (auto c : { Case { 1.0f, 200.0, 0.55 }, Case { 1.0f, 5000.0, 0.55 * 0.7071 }, Case { 0.5f, 10000.0, 0.775 * 0.7071 },
                    Case { 0.05f, 200.0, 1.0 - 0.45 * 0.05 } })
    {
        SpaceBlock block;
        block.distance = c.distance;
        SpaceRig rig (block);
        const auto in = sine (c.hz, 0.5);
        const auto out = rig.run (in, in);
        // Skips 0.3 s, so that the filter and any glide towards the set distance are over before
        // the level is measured.
        const auto from = samplesOf (0.3);
        EXPECT_NEAR (rms (out.left.data() + from, out.left.size() - from) / rms (in.data() + from, in.size() - from), c.gain, 0.01)
            << "distance " << c.distance << " at " << c.hz << " Hz";
    }

    SpaceRig untouched;
    const auto voice = vowel (220.0, 0.3);
    EXPECT_EQ (untouched.run (voice, voice).left, voice) << "distance 0 leaves the dry path bit-exact";
}

TEST (SpaceStage, ReturnsAreFedFromTheInputUnlessLayersPublishedSends)
{
    struct Case { const char* what; bool published, allOnes; float leadSend, publishedSend; float ramp; bool tail; };
    // allOnes says the ramp is 1 throughout, so published sends stand in for the unit's own.
    // Otherwise the ramp decides sample by sample: at 0 the own sends remain, at 1 the published
    // ones are heard.
    const Case cases[] = {
        { "own sends from the lead bus", false, true, 1.0f, 0.0f, 0.0f, true },
        { "lead bus sends nothing", false, true, 0.0f, 1.0f, 0.0f, false },
        { "published sends replace own", true, true, 1.0f, 0.0f, 1.0f, false },
        { "published sends feed the returns", true, true, 0.0f, 1.0f, 1.0f, true },
        { "ramp at 0 keeps the own sends", true, false, 1.0f, 0.0f, 0.0f, true },
        { "ramp at 1 adds the published", true, false, 0.0f, 1.0f, 1.0f, true },
    };
    // Goes through the reverb, the echo and the atmosphere in turn, opening one return and the
    // matching lead send, so that a mix-up between them shows.
    for (int which = 0; which < 3; ++which)
        for (const auto& c : cases)
        {
            SpaceBlock block;
            block.mode = SpaceProcessor::hall;
            block.reverbSend = which == 0 ? 1.0f : 0.0f;
            block.delaySend = which == 1 ? 1.0f : 0.0f;
            block.atmosSend = which == 2 ? 1.0f : 0.0f;
            SpaceRig rig (block);
            auto& lead = rig.ctx.buses[0];
            (which == 0 ? lead.rsend : which == 1 ? lead.dsend : lead.asend) = c.leadSend;

            const auto burst = noise (0.1);
            auto in = burst;
            // A burst of 0.1 s followed by silence: whatever sounds after the burst comes from a
            // return and not from the dry path.
            in.resize (samplesOf (1.0), 0.0f);
            const auto out = rig.run (in, in, [&] (size_t i) {
                rig.ctx.sendsPublished = c.published;
                rig.ctx.rampAllOnes = c.allOnes;
                rig.ctx.sendRamp.fill (c.ramp);
                // Writes the published sends for the coming chunk, a copy of the input scaled by
                // publishedSend. They must be filled before the unit processes, which is why this
                // sits in the per-chunk callback.
                for (size_t k = 0; k < rig.ctx.sends.size(); ++k)
                    for (size_t j = 0; j < (size_t) chunk; ++j)
                        rig.ctx.sends[k][j] = i + j < in.size() ? in[i + j] * c.publishedSend : 0.0f;
            });
            const auto tail = energy (out.left, burst.size() + 10, out.left.size());
            EXPECT_EQ (tail > 1.0e-6, c.tail) << c.what << " (return " << which << ")";
            if (! c.tail)
            {
                // A return that is not fed must be exactly silent, not merely under the threshold
                // above.
                EXPECT_EQ (tail, 0.0) << c.what;
            }
        }
}

TEST (SpaceStage, ReturnsListenToTheirBusStripsButTheDryPathDoesNot)
{
    struct Case { const char* what; int bus; bool mute, solo; bool returns; };
    // Solo works across the strips: soloing the lead bus silences the reverb return, while soloing
    // bus 5 itself lets it through.
    for (auto c : { Case { "plain", 0, false, false, true }, Case { "reverb bus muted", 5, true, false, false },
                    Case { "lead bus soloed", 0, false, true, false }, Case { "reverb bus soloed", 5, false, true, true } })
    {
        SpaceBlock block;
        block.reverbSend = 1.0f;
        SpaceRig rig (block);
        rig.ctx.buses[0].rsend = 1.0f;
        rig.ctx.buses[(size_t) c.bus].mute = c.mute;
        rig.ctx.buses[(size_t) c.bus].solo = c.solo;
        // Kept in step with the one solo flag set above.
        rig.ctx.anySolo = c.solo;
        const auto in = sine (500.0, 0.5);
        const auto out = rig.run (in, in);
        std::vector<float> wet (in.size());
        // Taking off the input leaves the return. This also watches the dry path: had a muted
        // strip cut it too, the difference would be the inverted input and far above the limit.
        for (size_t i = 0; i < in.size(); ++i)
            wet[i] = out.left[i] - in[i];
        EXPECT_EQ (rms (wet) > 1.0e-3, c.returns) << c.what;
    }
}

TEST (SpaceStage, VoiceActivityDucksTheReturns)
{
    struct Case { const char* what; float reverbDuck, delayDuck, activity; double reverbGain, delayGain; };
    // The gain left is 1 - duck * activity, so a duck of 0.7 at full activity leaves 0.3, and any
    // duck at zero activity leaves 1.
    for (auto c : { Case { "silent voice", 1.0f, 0.7f, 0.0f, 1.0, 1.0 }, Case { "full duck", 1.0f, 0.7f, 1.0f, 0.0, 0.3 },
                    Case { "half duck", 0.5f, 0.0f, 1.0f, 0.5, 1.0 } })
    {
        auto wetGain = [&] (bool reverb, float activity)
        {
            SpaceBlock block;
            block.mode = SpaceProcessor::echo;
            block.tempo = 600.0;   // a 0.1 s echo
            (reverb ? block.reverbSend : block.delaySend) = 1.0f;
            block.reverbDuck = c.reverbDuck;
            block.delayDuck = c.delayDuck;
            block.preDelayMs = 0.0f;
            SpaceRig rig (block);
            rig.ctx.buses[0].rsend = rig.ctx.buses[0].dsend = 1.0f;
            rig.ctx.voiceActivity = activity;
            const auto in = noise (1.0, rate, 0.3f, 11);
            const auto out = rig.run (in, in);
            // Keeps the second half, when the returns have built up and the ducking has settled.
            std::vector<float> wet (in.size() / 2);
            for (size_t i = 0; i < wet.size(); ++i)
                wet[i] = out.left[i + in.size() / 2] - in[i + in.size() / 2];
            return rms (wet);
        };
        // Dividing by the same render with a silent voice cancels the return's own level, so only
        // the ducking is left in the ratio.
        EXPECT_NEAR (wetGain (true, c.activity) / wetGain (true, 0.0f), c.reverbGain, 0.02) << c.what << ": reverb";
        EXPECT_NEAR (wetGain (false, c.activity) / wetGain (false, 0.0f), c.delayGain, 0.02) << c.what << ": delay";
    }
}

TEST (SpaceStage, MonoBufferIsTwoEqualChannelsSummedBack)
{
    SpaceBlock block;
    block.reverbSend = 1.0f;
    block.delaySend = 0.5f;
    block.distance = 0.3f;
    SpaceRig stereo (block), mono (block);
    for (auto* rig : { &stereo, &mono })
        rig->ctx.buses[0].rsend = rig->ctx.buses[0].dsend = 1.0f;
    const auto in = vowel (200.0, 0.5);
    const auto both = stereo.run (in, in);

    juce::AudioBuffer<float> one (1, chunk);
    std::vector<float> out (in.size());
    // Copies whole chunks without a check for a shorter last one: half a second is 24000 samples,
    // or 750 chunks.
    for (size_t i = 0; i < in.size(); i += chunk)
    {
        std::copy_n (in.data() + i, chunk, one.getWritePointer (0));
        mono.unit.process (one, mono.midi, jv::rack::unitTransport (120.0));
        std::copy_n (one.getReadPointer (0), chunk, out.data() + i);
    }
    // The dry part is equal in both channels and survives the average, while the two different
    // returns are mixed half and half.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (out[i], (both.left[i] + both.right[i]) * 0.5f, 1.0e-6f) << i;
}

TEST (SpaceStage, NonFiniteInputIsSilenceAndResetClearsEveryTail)
{
    SpaceBlock block;
    block.mode = SpaceProcessor::atmosphere;
    block.reverbSend = block.delaySend = block.atmosSend = 1.0f;
    block.throwAmount = 1.0f;
    SpaceRig spoiled (block), clean (block);
    for (auto* rig : { &spoiled, &clean })
    {
        auto& lead = rig->ctx.buses[0];
        lead.rsend = lead.dsend = lead.asend = 1.0f;
    }
    auto bad = vowel (180.0, 0.4), zeroed = bad;
    // Spoils every fifth sample of the first 4800, NaN at even indices and minus infinity at odd
    // ones, and puts a zero at the same places in the other signal.
    for (size_t i = 0; i < 4800; i += 5)
    {
        bad[i] = i % 2 == 0 ? std::nanf ("") : -INFINITY;
        zeroed[i] = 0.0f;
    }
    // 1e-40 is below the smallest normal float, about 1.2e-38. Both signals carry it, so the
    // comparison stays fair.
    for (size_t i = 4800; i < 9600; ++i)
        bad[i] = zeroed[i] = 1.0e-40f;

    const auto a = spoiled.run (bad, bad), b = clean.run (zeroed, zeroed);
    for (auto v : a.left)
        ASSERT_TRUE (std::isfinite (v));
    // Equality to the last bit means a bad sample is replaced before it reaches any filter or
    // feedback loop; one NaN in a loop would spoil everything after it.
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // Half a second voiced and then silence sets off one throw, so the reset below has a throw to
    // clear besides the echo, reverb and atmosphere tails.
    spoiled.ctx.voiceActivity = 1.0f;
    spoiled.run (silence (0.5), silence (0.5));
    spoiled.ctx.voiceActivity = 0.0f;
    spoiled.run (silence (0.1), silence (0.1));
    ASSERT_EQ (spoiled.ctx.throwCount, 1);
    spoiled.unit.resetUnit();
    const auto after = spoiled.run (silence (0.5), silence (0.5));
    // The input is silent, so any non-zero sample would be left over from before the reset.
    EXPECT_EQ (peak (after.left) + peak (after.right), 0.0);
    EXPECT_EQ (spoiled.ctx.throwCount, 0);
}

TEST (SpaceStage, ProcessesTempoSizeAndModeChangesWithoutAllocatingOrLocking)
{
    SpaceBlock block;
    block.reverbSend = block.delaySend = block.atmosSend = block.throwAmount = 1.0f;
    SpaceRig rig (block);
    auto& lead = rig.ctx.buses[0];
    lead.rsend = lead.dsend = lead.asend = 1.0f;
    const auto in = noise (0.5);
    std::vector<float> l (in.size()), r (in.size());
    EXPECT_REALTIME_SAFE (
        for (size_t i = 0; i + chunk <= in.size(); i += chunk) {
            const auto k = (int) (i / chunk);
            // Runs from 40 to 339 BPM, past the 300 BPM at which the echo time stops shrinking.
            rig.ctx.space.tempo = 40.0 + (double) (k % 300);
            rig.ctx.space.reverbSize = (float) (k % 100) / 100.0f;
            rig.ctx.space.mode = (k / 50) % 4;
            rig.ctx.space.distance = (float) (k % 7) / 7.0f;
            rig.ctx.voiceActivity = (k / 40) % 2 == 0 ? 1.0f : 0.0f;
            rig.ctx.buses[5].lowcut = 20.0f + (float) (k % 500);
            // Raised for every chunk, so the unit has to take in the moved settings each time, new
            // filter designs included.
            rig.newFrame();
            std::copy_n (in.data() + i, chunk, rig.buffer.getWritePointer (0));
            std::copy_n (in.data() + i, chunk, rig.buffer.getWritePointer (1));
            rig.unit.process (rig.buffer, rig.midi, jv::rack::unitTransport (120.0));
        }
        rig.unit.resetUnit());
}

TEST (SpaceStage, FactoryMakesItAsTypeSixWithoutLatencyOrControls)
{
    StageContext ctx;
    auto unit = jv::rack::makeUnit (6, ctx);
    ASSERT_NE (dynamic_cast<SpaceUnit*> (unit.get()), nullptr);
    unit->prepareUnit (rate, chunk, 2);
    EXPECT_EQ (unit->unitLatency(), 0);
    // The two ends, 0 and 31, and the first index outside on either side.
    for (int control : { -1, 0, 31, 32 })
        EXPECT_FALSE (unit->info (control).valid) << control;
}

TEST (SpaceStage, EngineRendersTheSameSamplesInChunksOfAnyLength)
{
    // Every send on, and a tempo change halfway so the echo time glides through chunks.
    SpaceBlock first;
    first.mode = SpaceProcessor::atmosphere;
    first.reverbSend = first.delaySend = first.atmosSend = 1.0f;
    first.delayFeedback = 0.6f;
    first.distance = 0.3f;
    first.preDelayMs = 0.0f;
    auto second = first;
    second.tempo = 97.0;
    const auto left = vowel (220.0, 1.2), right = noise (1.2, rate, 0.2f);
    const auto change = samplesOf (0.6);

    auto render = [&] (std::initializer_list<int> sizes)
    {
        SpaceProcessor engine;
        engine.prepare (rate);
        std::array<std::vector<float>, SpaceProcessor::numBuffers> out;
        auto size = sizes.begin();
        for (size_t at = 0; at < left.size();)
        {
            // Settings are applied at the start and at the change, not per chunk, since the number
            // of calls would otherwise differ between the renders.
            if (at == 0 || at == change)
                engine.apply (at == 0 ? first : second);
            // Cuts the chunk at the change, so that the new tempo starts at the same sample for
            // every set of sizes.
            const auto end = at < change ? change : left.size();
            const auto n = (int) std::min<size_t> ((size_t) *size, end - at);
            size = std::next (size) == sizes.end() ? sizes.begin() : std::next (size);
            SpaceProcessor::Sends sends;
            for (size_t k = 0; k < sends.size(); ++k)
                sends[k] = (k % 2 == 0 ? left : right).data() + at;
            engine.process (sends, 0.0f, n);
            // work holds the latest chunk, so it has to be copied out before the next call to
            // process.
            for (size_t k = 0; k < out.size(); ++k)
                out[k].insert (out[k].end(), engine.work[k].begin(), engine.work[k].begin() + n);
            at += (size_t) n;
        }
        return out;
    };
    const auto expected = render ({ 32 });
    // 64 is twice the chunk used by the rig, so the engine must not count on 32 as its limit.
    for (auto sizes : { std::initializer_list<int> { 7, 13, 1, 64, 3, 30 }, std::initializer_list<int> { 64 } })
    {
        const auto got = render (sizes);
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ (got[k], expected[k]) << "return " << k << " in chunks of " << *sizes.begin() << "...";
    }
}

TEST (SpaceStage, AtmosphereThatStartsAfterSilenceRendersTheSameInChunksOfAnyLength)
{
    // The atmosphere idles while its feed is zero; the voice then arrives at any point of a chunk
    // and of the half-rate grid.
    SpaceBlock block;
    block.mode = SpaceProcessor::atmosphere;
    block.atmosSend = 1.0f;
    // 0.3 s is 14400 samples, or 450 chunks of 32, so in the reference the voice begins with a
    // chunk. The sizes 7, 13, 1, 64, 3, 30 add up to 118; after 122 rounds 14396 samples are done,
    // and the voice begins 4 samples into a chunk of 7.
    auto voice = silence (0.3);
    const auto sung = vowel (196.0, 0.5);
    voice.insert (voice.end(), sung.begin(), sung.end());
    auto render = [&] (std::initializer_list<int> sizes)
    {
        SpaceProcessor engine;
        engine.prepare (rate);
        engine.apply (block);
        std::array<std::vector<float>, 2> out;
        auto size = sizes.begin();
        for (size_t at = 0; at < voice.size();)
        {
            const auto n = (int) std::min<size_t> ((size_t) *size, voice.size() - at);
            size = std::next (size) == sizes.end() ? sizes.begin() : std::next (size);
            SpaceProcessor::Sends sends;
            for (size_t k = 0; k < sends.size(); ++k)
                sends[k] = voice.data() + at;
            engine.process (sends, 0.0f, n);
            out[0].insert (out[0].end(), engine.work[jv::rack::atmosL].begin(), engine.work[jv::rack::atmosL].begin() + n);
            out[1].insert (out[1].end(), engine.work[jv::rack::atmosR].begin(), engine.work[jv::rack::atmosR].begin() + n);
            at += (size_t) n;
        }
        return out;
    };
    const auto expected = render ({ 32 });
    // Rules out agreement between silent renders.
    ASSERT_GT (peak (expected[0]), 1.0e-4);
    for (auto sizes : { std::initializer_list<int> { 7, 13, 1, 64, 3, 30 }, std::initializer_list<int> { 5 }, std::initializer_list<int> { 33, 31 } })
        EXPECT_EQ (render (sizes), expected) << "in chunks of " << *sizes.begin() << "...";
}

TEST (SpaceStage, AtmosphereKeepsTheTimingLevelAndDecayOfTheFullRateNetwork)
{
    // The reference is the atmosphere at the full rate: the 300 Hz high-pass and 5 kHz low-pass, taps
    // at 60 and 83 ms, and the reverb with the atmosphere's settings.
    SpaceBlock block;
    block.mode = SpaceProcessor::atmosphere;
    block.atmosSend = 1.0f;
    block.reverbSize = 0.85f;
    auto send = vowel (220.0, 0.4);
    send.resize (samplesOf (3.0), 0.0f);

    SpaceProcessor engine;
    engine.prepare (rate);
    engine.apply (block);
    const std::vector<float> none (chunk, 0.0f);
    Stereo got { std::vector<float> (send.size()), std::vector<float> (send.size()) };
    for (size_t at = 0; at < send.size(); at += chunk)
    {
        SpaceProcessor::Sends sends;
        // Feeds the atmosphere pair alone and gives the other sends silence.
        for (size_t k = 0; k < sends.size(); ++k)
            sends[k] = k == jv::rack::atmosL || k == jv::rack::atmosR ? send.data() + at : none.data();
        engine.process (sends, 0.0f, chunk);
        std::copy_n (engine.work[jv::rack::atmosL].data(), chunk, got.left.data() + at);
        std::copy_n (engine.work[jv::rack::atmosR].data(), chunk, got.right.data() + at);
    }

    jv::CookbookBiquad high, low;
    jv::designHighPass (high, 300.0, rate);
    jv::designLowPass (low, 5000.0, rate);
    jv::DelayLine feed;
    // Room for 0.1 s, more than the longer of the two taps.
    feed.prepare (samplesOf (0.1));
    jv::FdnReverb reverb;
    reverb.prepare (rate);
    reverb.set (SpaceProcessor::atmosphereSettings (block.reverbSize));
    Stereo want { std::vector<float> (send.size()), std::vector<float> (send.size()) };
    for (size_t i = 0; i < send.size(); ++i)
    {
        feed.push (low.processSample (high.processSample (send[i])));
        // The sides read the same filtered voice at different delays, so the reverb gets an uneven
        // pair from a mono send.
        const auto l = feed.read ((int) samplesOf (0.06) + 1), r = feed.read ((int) (0.083 * rate) + 1);
        reverb.process (&l, &r, &want.left[i], &want.right[i], 1);
    }

    // Pointers to members let the same checks run on the left and on the right.
    for (auto side : { &Stereo::left, &Stereo::right })
    {
        const auto& a = got.*side;
        const auto& b = want.*side;
        auto onset = [] (const std::vector<float>& x) {
            // Onset is the first sample over a thousandth of the peak, 60 dB down. Being relative,
            // it does not depend on the level of either render.
            const auto limit = 1.0e-3 * peak (x);
            return (size_t) std::distance (x.begin(), std::find_if (x.begin(), x.end(), [&] (float v) { return std::abs (v) > limit; }));
        };
        EXPECT_NEAR ((double) onset (a), (double) onset (b), 12.0) << "within a quarter millisecond";

        // The first 50 ms of the tail line up sample for sample.
        const auto from = onset (b), to = from + samplesOf (0.05);
        auto correlation = [&] (int lag) {
            double ab = 0.0;
            for (size_t i = from; i < to; ++i)
                ab += (double) a[(size_t) ((int) i + lag)] * b[i];
            // Normalised by both energies, so 1 means the same shape whatever the level. The
            // stretch starts at the onset, behind a delay of at least 60 ms, so a lag of -20 stays
            // inside the signal.
            return ab / std::sqrt (energy (b, from, to) * energy (a, (size_t) ((int) from + lag), (size_t) ((int) to + lag)));
        };
        auto best = 0;
        // A later lag wins only if it is strictly better, so ties keep the earlier choice.
        for (int lag = -20; lag <= 20; ++lag)
            best = correlation (lag) > correlation (best) ? lag : best;
        EXPECT_LE (std::abs (best), 2);
        EXPECT_GT (correlation (best), 0.8);

        // Level per 100 ms window, and the decay after the voice.
        double sum = 0.0;
        int windows = 0;
        // Windows of 4800 samples start at the onset and end with the last one that fits whole.
        for (size_t w = from; w + samplesOf (0.1) <= a.size(); w += samplesOf (0.1), ++windows)
        {
            const auto dB = 10.0 * std::log10 (energy (a, w, w + samplesOf (0.1)) / energy (b, w, w + samplesOf (0.1)));
            EXPECT_LT (std::abs (dB), 3.0) << "window at " << (double) w / rate << " s";
            sum += dB;
        }
        // Single windows may be off by 3 dB, but not all to the same side: the mean has to stay
        // within 0.5 dB.
        EXPECT_LT (std::abs (sum / windows), 0.5) << "on average";
        // Compares two half-second stretches centred on 1.25 s and 2.75 s, well after the voice
        // ends at 0.4 s, so the ratio is the loss over 1.5 s of free decay.
        const auto fall = [] (const std::vector<float>& x) { return 10.0 * std::log10 (energy (x, samplesOf (1.0), samplesOf (1.5)) / energy (x, samplesOf (2.5), samplesOf (3.0))); };
        EXPECT_NEAR (fall (a), fall (b), 0.05 * fall (b)) << "dB lost between 1.25 and 2.75 s";
    }
}

TEST (SpaceStage, ReverbsKeepTheTailsOfDesignsAtEveryMoveAndOfLfosWorkedOutEverySample)
{
    // The size and damping move every frame, as the delivery moves them; one reference designs both
    // reverbs at every move, the other works out their LFOs at every sample. A move held just under a
    // design step keeps the first design to the end.
    struct Case
    {
        const char* name;
        std::function<double (double)> move;   // of the time in seconds
    };
    // Nine tenths of the step at which the reverb is designed anew. The move reaches this at 0.3 s
    // and stays there, the largest lasting error the shortcut leaves in this test.
    const auto held = 0.9 * (double) jv::FdnReverb::designStep;
    const std::initializer_list<Case> cases {
        { "held just under a step", [held] (double t) { return held * std::min (t / 0.3, 1.0); } },
        { "ramp", [] (double t) { return 0.05 * std::min (t / 2.0, 1.0); } },
        { "swing", [] (double t) { return 0.1 * std::sin (2.0 * 3.141592653589793 * t / 1.1); } },
    };
    enum class Reference { designs, lfos };
    auto render = [] (bool exact, Reference reference, const Case& c) {
        SpaceBlock block;
        block.mode = SpaceProcessor::atmosphere;
        block.reverbSend = block.atmosSend = 1.0f;
        auto send = vowel (220.0, 0.4);
        send.resize (samplesOf (3.0), 0.0f);
        SpaceProcessor engine;
        engine.prepare (rate);
        const std::vector<float> none (chunk, 0.0f);
        std::array<Stereo, 2> out;
        for (auto& o : out)
            o = { std::vector<float> (send.size()), std::vector<float> (send.size()) };
        // At most one switch is on, so a failure points at either the designs or the LFOs. Both
        // are static and would act on any reverb that runs while they are set.
        jv::FdnReverb::exactDesigns = exact && reference == Reference::designs;
        jv::FdnReverb::everySampleLfos = exact && reference == Reference::lfos;
        for (size_t at = 0; at < send.size(); at += chunk)
        {
            const auto m = c.move ((double) at / rate);
            // Size and damping move in opposite directions around 0.8: the ramp ends at 0.85 and
            // 0.75, and the swing goes between 0.7 and 0.9.
            block.reverbSize = (float) (0.8 + m);
            block.reverbDamp = (float) (0.8 - m);
            engine.apply (block);
            SpaceProcessor::Sends sends;
            // The echo gets silence; the reverb and the atmosphere get the same voice, so one
            // render covers both.
            for (size_t k = 0; k < sends.size(); ++k)
                sends[k] = k == jv::rack::delayL || k == jv::rack::delayR ? none.data() : send.data() + at;
            engine.process (sends, 0.0f, chunk);
            for (size_t r = 0; r < out.size(); ++r)
            {
                std::copy_n (engine.work[r == 0 ? jv::rack::reverbL : jv::rack::atmosL].data(), chunk, out[r].left.data() + at);
                std::copy_n (engine.work[r == 0 ? jv::rack::reverbR : jv::rack::atmosR].data(), chunk, out[r].right.data() + at);
            }
        }
        // Put back before returning, or later renders and tests would run with the reference
        // settings.
        jv::FdnReverb::exactDesigns = jv::FdnReverb::everySampleLfos = false;
        return out;
    };

    for (const auto reference : { Reference::designs, Reference::lfos })
    {
        for (const auto& c : cases)
        {
            // The two renders go through the same code and moves, with nothing but the switches
            // between them.
            const auto got = render (false, reference, c), want = render (true, reference, c);
            for (size_t r = 0; r < got.size(); ++r)
                for (auto side : { &Stereo::left, &Stereo::right })
                {
                    SCOPED_TRACE (testing::Message() << (r == 0 ? "reverb" : "atmosphere") << (side == &Stereo::left ? " left" : " right")
                                                     << ", " << c.name << (reference == Reference::designs ? ", against designs" : ", against LFOs"));
                    const auto& a = got[r].*side;
                    const auto& b = want[r].*side;
                    auto onset = [] (const std::vector<float>& x) {
                        const auto limit = 1.0e-3 * peak (x);
                        return (size_t) std::distance (x.begin(), std::find_if (x.begin(), x.end(), [&] (float v) { return std::abs (v) > limit; }));
                    };
                    EXPECT_EQ (onset (a), onset (b));

                    // The first 50 ms of the tail line up sample for sample.
                    const auto from = onset (b), to = from + samplesOf (0.05);
                    auto correlation = [&] (int lag) {
                        double ab = 0.0;
                        for (size_t i = from; i < to; ++i)
                            ab += (double) a[(size_t) ((int) i + lag)] * b[i];
                        return ab / std::sqrt (energy (b, from, to) * energy (a, (size_t) ((int) from + lag), (size_t) ((int) to + lag)));
                    };
                    auto best = 0;
                    for (int lag = -20; lag <= 20; ++lag)
                        best = correlation (lag) > correlation (best) ? lag : best;
                    // Tighter than against the full-rate network above: here the structure is the
                    // same, so no shift is allowed and the shapes must agree almost fully.
                    EXPECT_EQ (best, 0);
                    EXPECT_GT (correlation (0), 0.999);

                    for (size_t w = from; w + samplesOf (0.1) <= a.size(); w += samplesOf (0.1))
                    {
                        const auto dB = 10.0 * std::log10 (energy (a, w, w + samplesOf (0.1)) / energy (b, w, w + samplesOf (0.1)));
                        // 0.07 dB per window, where the comparison with the full-rate network
                        // allows 3 dB.
                        EXPECT_LT (std::abs (dB), 0.07) << "window at " << (double) w / rate << " s";
                    }
                    const auto fall = [] (const std::vector<float>& x) { return 10.0 * std::log10 (energy (x, samplesOf (1.0), samplesOf (1.5)) / energy (x, samplesOf (2.5), samplesOf (3.0))); };
                    EXPECT_NEAR (fall (a), fall (b), 0.01 * fall (b)) << "dB lost between 1.25 and 2.75 s";
                }
        }
    }
}

TEST (SpaceStage, StageRendersTheSameSamplesInBuffersOfAnyLength)
{
    // Distance moves halfway, so the dry tone and gain glide through buffers; stereo and mono.
    SpaceBlock block;
    block.reverbSend = block.delaySend = block.atmosSend = 1.0f;
    block.distance = 0.02f;
    const auto left = vowel (220.0, 0.5), right = noise (0.5, rate, 0.2f);
    // 12000 samples, or 375 chunks of 32, so the reference has no cut buffer before the change,
    // while the odd sizes, 54 samples a round, get one.
    const auto change = samplesOf (0.25);
    auto moveDistance = [] (StageContext& ctx) { ctx.space.distance = 0.8f; };
    for (auto channels : { 2, 1 })
        EXPECT_EQ (renderInBuffers (block, left, right, channels, { 7, 13, 1, 30, 3 }, change, moveDistance),
                   renderInBuffers (block, left, right, channels, { 32 }, change, moveDistance))
            << channels << " channels";
}

TEST (SpaceStage, WideLoopsRenderTheSameAsTheBaselineLoops)
{
    // Atmosphere with every send on, stereo and mono, in whole and in odd buffers. Halfway either the
    // size, Distance and voice move, so the reverbs' lines, the dry tone and gain and the ducks glide
    // while the echo time rests; or the tempo moves, so the echo time glides; or a sung phrase ends,
    // so a throw plays.
    SpaceBlock block;
    block.mode = SpaceProcessor::atmosphere;
    block.reverbSend = block.delaySend = block.atmosSend = 1.0f;
    block.reverbSize = 0.3f;
    block.distance = 0.02f;
    block.throwAmount = 1.0f;
    const auto left = vowel (220.0, 0.6), right = noise (0.6, rate, 0.2f);
    using Move = std::function<void (StageContext&)>;
    // start sets the context up before the first buffer; move acts once at the given time. An
    // empty start is skipped by the renderer.
    const struct { const char* what; double at; Move start, move; } cases[] {
        { "size, Distance and voice moved", 0.3, {}, [] (StageContext& ctx)
          {
              ctx.space.distance = 0.8f;
              ctx.space.reverbSize = 0.9f;
              ctx.voiceActivity = 0.8f;
          } },
        { "tempo moved", 0.3, {}, [] (StageContext& ctx) { ctx.space.tempo = 97.0; } },
        // Echo mode at 290 BPM: the throw replays the send from 0.35 s before, and its echo is heard
        // 4965.5 samples on, read between two of them.
        { "phrase ended", 0.4, [] (StageContext& ctx)
          {
              ctx.space.mode = SpaceProcessor::echo;
              ctx.space.tempo = 290.0;
              // Voiced from the first sample, so 0.4 s have gathered when the activity drops, more
              // than the quarter second a throw needs.
              ctx.voiceActivity = 1.0f;
          },
          [] (StageContext& ctx) { ctx.voiceActivity = 0.0f; } },
    };
    for (auto widest : { true, false })
        for (const auto& c : cases)
            for (auto channels : { 2, 1 })
                for (auto sizes : { std::initializer_list<int> { 32 }, std::initializer_list<int> { 7, 13, 1, 30, 3 } })
                {
                    // Static like the reverb's switch, so it is set for the render under test and
                    // put back to true before the reference runs.
                    SpaceProcessor::widestLoops = widest;
                    const auto wide = renderInBuffers (block, left, right, channels, sizes, samplesOf (c.at), c.move, false, c.start);
                    SpaceProcessor::widestLoops = true;
                    EXPECT_EQ (wide, renderInBuffers (block, left, right, channels, sizes, samplesOf (c.at), c.move, true, c.start))
                        << c.what << ", " << channels << " channels, buffers of " << *sizes.begin() << "..."
                        << (widest ? "" : ", AVX-512 kept out");
                }
}

TEST (SpaceStage, BufferLongerThanAChunkIsProcessedWhole)
{
    SpaceBlock block;
    block.reverbSend = block.delaySend = 1.0f;
    block.distance = 0.4f;
    SpaceRig chunked (block), whole (block);
    for (auto* rig : { &chunked, &whole })
        rig->ctx.buses[0].rsend = rig->ctx.buses[0].dsend = 1.0f;
    const auto in = vowel (200.0, 0.2);
    const auto expected = chunked.run (in, in);

    juce::AudioBuffer<float> big (2, 200);
    std::vector<float> got;
    // 0.2 s is 9600 samples, or 48 buffers of 200, so nothing is left over. Since 200 = 6 * 32 +
    // 8, the unit has to split each buffer with a short piece at the end.
    for (size_t i = 0; i + 200 <= in.size(); i += 200)
    {
        big.copyFrom (0, 0, in.data() + i, 200);
        big.copyFrom (1, 0, in.data() + i, 200);
        whole.unit.process (big, whole.midi, jv::rack::unitTransport (120.0));
        got.insert (got.end(), big.getReadPointer (0), big.getReadPointer (0) + 200);
    }
    // Allows a difference of a millionth, unlike the bit-exact buffer tests above.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR (got[i], expected.left[i], 1.0e-6f) << i;
}

namespace
{
class SpaceInTheRack : public JuceTest
{
protected:
    /** The default chain at the host's tempo with the Space knob at `amount` in `mode`: a click at
        0.1 s, then the left output. */
    static std::vector<float> clickThroughPlugin (int mode, float amount, double bpm, double seconds)
    {
        // A fresh plug-in for each call, so no tail of an earlier mode or amount is carried over.
        JovrinProcessor p;
        TempoHead head (bpm);
        p.setPlayHead (&head);
        auto& tree = p.getParameterTree();
        // The host call takes values from 0 to 1, so the mode number is converted first. The
        // amount below is passed on as it is and must already be in that range.
        tree.getParameter ("space_mode")->setValueNotifyingHost (tree.getParameter ("space_mode")->convertTo0to1 ((float) mode));
        tree.getParameter ("space")->setValueNotifyingHost (amount);
        p.prepareToPlay (rate, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::vector<float> out;
        const auto total = samplesOf (seconds), click = samplesOf (0.6);
        // Works in whole blocks, so the output can run up to 511 samples past the length asked
        // for.
        for (size_t done = 0; done < total; done += 512)
        {
            // The plug-in writes its output into the same buffer, so without this the last block
            // would be fed back in as input.
            buffer.clear();
            if (click >= done && click < done + 512)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, (int) (click - done), 0.5f);
            // The click is at sample 28800. It falls into the block that starts at 56 * 512 =
            // 28672, at offset 128.
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        p.releaseResources();
        // Starts the result at the moment the click went in, so the plug-in's latency shows as the
        // index of the dry click.
        return std::vector<float> (out.begin() + (long) click, out.end());
    }
};
} // namespace

TEST_F (SpaceInTheRack, SpaceKnobGivesEachModeItsTailAfterTheVoice)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        const auto wet = clickThroughPlugin (mode, 1.0f, 120.0, 2.0);
        const auto dry = clickThroughPlugin (mode, 0.0f, 120.0, 2.0);
        const auto tail = [] (const std::vector<float>& x) { return energy (x, samplesOf (0.05), x.size()); };
        // The render with the knob at 0 takes out whatever the rest of the chain leaves after 50
        // ms. The small constant keeps the test meaningful when that is nothing.
        EXPECT_GT (tail (wet), 2.0 * tail (dry) + 1.0e-6) << jv::modeChoices (5)[mode];
    }
}

TEST_F (SpaceInTheRack, EchoModeRepeatsOnHalfABeatOfTheHostTempo)
{
    for (auto bpm : { 100.0, 150.0 })
    {
        const auto out = clickThroughPlugin (SpaceProcessor::echo, 1.0f, bpm, 1.2);
        const auto dry = loudestIndex (out, 0, samplesOf (0.05));   // the click after the plug-in's latency
        // Starts 0.1 s after the dry click, so the click itself cannot be taken for its echo.
        const auto echo = loudestIndex (out, dry + samplesOf (0.1), samplesOf (0.5));
        // Half a beat is 60 / bpm / 2 = 30 / bpm: 0.3 s at 100 BPM and 0.2 s at 150. Measuring
        // from the dry click cancels the latency.
        EXPECT_NEAR ((double) (echo - dry) / rate, 30.0 / bpm, 0.001) << bpm << " BPM";
    }
}
