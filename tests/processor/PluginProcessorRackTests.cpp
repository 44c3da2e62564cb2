/*
 * Runs a JovrinProcessor whose eight slots hold fake units, and checks how it schedules, ramps,
 * bypasses, moves, delays and guards them, along with its latency reports, quality switch,
 * expander, voice capture and loudness match. A test writes a FakeSpec and sets parameters, calls
 * prepare(), then pushes audio through run() or processBlock(); each FakeUnit reads its spec and
 * the shared StageContext, and leaves what it saw in a FakeLog. The slots work in frames of 32
 * samples, so most expected numbers are multiples of 32. Parameters set before prepare() take full
 * effect at once, while later changes ramp, fade or wait for a frame. The last test plays the same
 * steps into two processors and compares them bit for bit.
 */
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/ProcessorInternals.h"
#include "support/RtGuard.h"

#include <cmath>
#include <map>

#if defined (__SSE2__)
 #include <xmmintrin.h>
#endif

using jv::rack::Unit;

namespace
{
/** What a fake unit does; the test keeps it and may change it between blocks. */
struct FakeSpec
{
    // Read again on every call, so a change made between blocks takes effect in the next one. It
    // must stay below the 20000 samples the ring holds per channel.
    int latency = 0;               // output delayed by this many samples
    float gain = 1.0f;
    std::array<bool, 32> steppedControls {};
    // Calls count from 0, so -1 matches none of them.
    int nanAtCall = -1;            // writes a NaN into this process call (0-based)
    bool writesSends = false;      // acts as the voice-layer stage: publishes a counter as its sends
    bool readsSends = false;       // records the first and last reverb-left send and weight of every chunk
};

/** Counts calls into fixed storage, so it can run under the real-time guard. */
struct FakeLog
{
    int processCalls = 0;
    int resets = 0;
    // Indexed by call modulo 64: call 64 overwrites entry 0, so read it only after fewer calls
    // than that.
    int chunkSizes[64] {};
    // These four arrays are indexed by the call number itself and stop recording after call 4095.
    float sendsSeen[4096] {};
    float lastSendsSeen[4096] {};
    float lastRampSeen[4096] {};   // 1 while the ramp is all ones
    bool sendsPublishedSeen[4096] {};
    jv::rack::Controls lastControls {};
    unsigned controlRegisterSeen = 0;   // the SSE control register in the last process call
};

// A pass-through with delay and gain, built by the factory given to the processor. It holds
// references to its spec, its log and the context, so these must outlive its last call; several
// units built for one type share a single spec and log, and their calls add up there.
class FakeUnit : public Unit
{
public:
    FakeUnit (const FakeSpec& s, FakeLog& l, jv::rack::StageContext& c) : spec (s), log (l), ctx (c) {}

    // Allocates both channels' rings in one vector, channel 1 starting at 20000, so that process()
    // has nothing left to allocate.
    void prepareUnit (double, int, int) override { ring.assign (2 * 20000, 0.0f); }
    // Leaves the write positions and the send counter where they are. With the whole ring at zero
    // the position makes no difference to the sound, and the counter carries on across resets.
    void resetUnit() override
    {
        ++log.resets;
        std::fill (ring.begin(), ring.end(), 0.0f);
    }
    int unitLatency() const override { return spec.latency; }
    // An index outside 0 to 31 reads as continuous instead of running off the array.
    bool stepped (int control) const override { return control >= 0 && control < 32 && spec.steppedControls[(size_t) control]; }
    void apply (const jv::rack::Controls& c) override { log.lastControls = c; }
    void process (juce::AudioBuffer<float>& b, juce::MidiBuffer&, const brannoc::host::TransportSnapshot&) override
    {
        const auto n = b.getNumSamples();
        // Takes the number before the increment, so the first call is call 0, the base that
        // nanAtCall and the log arrays use.
        const auto call = log.processCalls++;
       #if defined (__SSE2__)
        log.controlRegisterSeen = _mm_getcsr();
       #endif
        log.chunkSizes[call % 64] = n;
        // Runs before this unit's own send writing below, so it records what the stages ahead of
        // it left in the context.
        if (spec.readsSends && call < 4096)
        {
            log.sendsSeen[call] = ctx.sends[0][0];
            log.lastSendsSeen[call] = ctx.sends[0][(size_t) std::max (0, n - 1)];
            // When rampAllOnes is set the ramp's contents are not consulted, and the weight is
            // taken as 1.
            log.lastRampSeen[call] = ctx.rampAllOnes ? 1.0f : ctx.sendRamp[(size_t) std::max (0, n - 1)];
            log.sendsPublishedSeen[call] = ctx.sendsPublished;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = b.getWritePointer (ch);
            auto* r = ring.data() + ch * 20000;
            for (int i = 0; i < n; ++i)
            {
                // Written before it is read, so a latency of 0 gives back the current sample. With
                // latency 96 at position 10 the read index is (10 + 20000 - 96) % 20000 = 19914,
                // which adding 20000 first keeps from going negative.
                r[pos[ch]] = x[i];
                x[i] = r[(pos[ch] + 20000 - spec.latency) % 20000] * spec.gain;
                pos[ch] = (pos[ch] + 1) % 20000;
            }
        }
        // Placed after the delay loop, so the NaN goes into the left output only and not into the
        // ring; later calls are finite again without a reset.
        if (call == spec.nanAtCall)
            b.setSample (0, n / 2, std::numeric_limits<float>::quiet_NaN());
        if (spec.writesSends)
        {
            // One number per sample, running on across chunks: a chunk of 32 publishes 1 to 32,
            // the next 33 to 64. A reader can therefore tell from the value which sample a send
            // belongs to.
            for (int i = 0; i < n; ++i)
                ctx.sends[0][(size_t) i] = (float) (sendCounter++);
            ctx.sendsPublished = true;
            ctx.layersRan = true;
        }
    }

private:
    const FakeSpec& spec;
    FakeLog& log;
    jv::rack::StageContext& ctx;
    std::vector<float> ring;
    int pos[2] {};
    int sendCounter = 1;
};

/** A processor whose slot units are fakes: one spec and log per type 7..16, every slot empty unless set. */
class Rack : public jv::testing::JuceTest
{
protected:
    JovrinProcessor p;
    // Units keep references to entries of these two maps. A std::map leaves its entries in place
    // when others are added, which a vector would not.
    std::map<int, FakeSpec> specs;
    std::map<int, FakeLog> logs;
    juce::MidiBuffer midi;

    void SetUp() override
    {
        // Reserved ahead of the blocks that run under the real-time guard.
        midi.ensureSize (256);
        for (int t = 7; t <= 16; ++t)
        {
            // Indexing creates the default entry, and the factory below takes a type's presence in
            // specs as permission to build it.
            specs[t];
            logs[t];
        }
        p.setUnitFactory ([this] (int type, jv::rack::StageContext& ctx) -> std::unique_ptr<Unit>
        {
            // A type outside 7 to 16 gets no unit. Without this check specs[type] would silently
            // add an entry and build a fake for it.
            if (specs.count (type) == 0)
                return nullptr;
            return std::make_unique<FakeUnit> (specs[type], logs[type], ctx);
        });
        // Gives each test an empty rack, no lookahead from the quality setting and no loudness
        // trim, so a test turns on just what it measures.
        for (int s = 0; s < 8; ++s)
            set (jv::rack::slotId (s, "type"), 0.0f);
        set ("quality", 0.0f);
        set ("ab_match", 0.0f);
    }

    // Takes the value in the parameter's own units and converts it to the 0 to 1 range the host
    // call expects. A failed ASSERT leaves this helper only; the test itself carries on.
    void set (const juce::String& id, float realValue)
    {
        auto* param = p.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    // The 512 announced here is smaller than some blocks the tests send, which reach 4800 samples,
    // so the processor also has to split those itself.
    void prepare() { p.prepareToPlay (48000.0, 512); }

    /** Runs a signal through in host buffers of 32 and returns the left output. */
    std::vector<float> run (const std::vector<float>& input)
    {
        std::vector<float> out (input.size());
        juce::AudioBuffer<float> b (2, 32);
        for (size_t done = 0; done < input.size(); done += 32)
        {
            // The last buffer is shorter when the input is no multiple of 32, and that leaves a
            // frame open for the next call. The processor's state carries over from one run() to
            // the next.
            const auto n = (int) std::min<size_t> (32, input.size() - done);
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, n);
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, input[done + (size_t) i]);
            p.processBlock (block, midi);
            for (int i = 0; i < n; ++i)
                out[done + (size_t) i] = block.getSample (0, i);
        }
        return out;
    }

    std::vector<float> silence (size_t n) { return std::vector<float> (n, 0.0f); }
};

/** Steady at 0.25 with a marker every 997 samples, so a delay shows where the markers land. */
std::vector<float> marked (size_t n)
{
    std::vector<float> x (n, 0.25f);
    // On a constant signal alone every delay would look the same; the markers are what tells one
    // from another. The spacing of 997 shares no factor with the 32-sample frame, so markers fall
    // at differing places within it.
    for (size_t i = 0; i < n; i += 997)
        x[i] = 0.5f;
    return x;
}

// Tries delays from 0 to 1999 and returns the first at which every compared sample agrees within
// 1e-4, or -1. The index from counts in the input, so the output is read from from + d on. Keep
// from + 2000 below the output's length: a delay that leaves nothing to compare counts as a match.
int delayOf (const std::vector<float>& in, const std::vector<float>& out, size_t from)
{
    for (int d = 0; d < 2000; ++d)
    {
        bool all = true;
        for (size_t i = from; i + (size_t) d < out.size() && all; ++i)
            all = std::abs (out[i + (size_t) d] - in[i]) < 1e-4f;
        if (all)
            return d;
    }
    return -1;
}
} // namespace

// A target number is slot * 8 + control + 1, counted from zero: 9 is slot index 1, control 0, and
// 64 is slot index 7, control 7. The written value is low + value * (high - low), so the first
// target gets 0.2 + 1.0 * 0.4 = 0.6.
TEST_F (Rack, MacroTargetsWriteTheFirstEightControlsOfASlot)
{
    set (jv::rack::macroId (0, "value"), 1.0f);
    set (jv::rack::macroId (0, "target1"), 9.0f);   // slot 2, control 1
    set (jv::rack::macroId (0, "low1"), 0.2f);
    set (jv::rack::macroId (0, "high1"), 0.6f);
    set (jv::rack::macroId (0, "target2"), 64.0f);  // slot 8, control 8
    set (jv::rack::macroId (0, "low2"), 0.0f);
    set (jv::rack::macroId (0, "high2"), 0.3f);
    // Macro 0 alone would put 0.3 on this control. Macro 3 gives 0.0 + 0.5 * 1.0 = 0.5, so the
    // result shows which one was applied last.
    set (jv::rack::macroId (3, "value"), 0.5f);     // a later macro on the same control wins
    set (jv::rack::macroId (3, "target1"), 64.0f);
    set (jv::rack::macroId (3, "low1"), 0.0f);
    set (jv::rack::macroId (3, "high1"), 1.0f);
    set (jv::rack::controlId (2, 0), 0.7f);
    // All values are set before this, so they are expected in full after a single chunk; set
    // afterwards they would still be on their 960-sample ramp.
    prepare();
    run (silence (32));

    EXPECT_FLOAT_EQ (p.appliedControls (1)[0], 0.6f);
    EXPECT_FLOAT_EQ (p.appliedControls (7)[7], 0.5f);
    EXPECT_FLOAT_EQ (p.appliedControls (2)[0], 0.7f) << "unmapped controls keep their own value";
    EXPECT_FLOAT_EQ (p.appliedControls (0)[0], 0.0f);
}

TEST_F (Rack, AnOddRackVersionKeepsTheWholePreviousFrame)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    prepare();
    run (silence (64));
    const auto before = logs[7].processCalls;

    // The count turns odd here, which marks an edit in progress. Until the second increment makes
    // it even again, the processor must go on with the last complete frame.
    p.rackVersion.fetch_add (1);
    set (jv::rack::slotId (0, "type"), 0.0f);
    set (jv::rack::controlId (0, 3), 1.0f);
    run (silence (320));
    // 320 samples are ten chunks of 32, one unit call each, although the type parameter already
    // says empty.
    EXPECT_EQ (logs[7].processCalls - before, 10) << "the unit keeps running while the edit is half written";
    EXPECT_EQ (p.appliedControls (0)[3], 0.0f);
    // Put back before the version turns even, so the one complete edit the processor gets to see
    // is the change to control 3.
    set (jv::rack::slotId (0, "type"), 7.0f);

    p.rackVersion.fetch_add (1);
    run (silence (32));
    EXPECT_GT (p.appliedControls (0)[3], 0.0f);
}

TEST_F (Rack, SteppedControlsJumpWhileContinuousOnesRampOverTwentyMs)
{
    // Control 0 is declared stepped and control 1 stays continuous, so the same jump to 1.0 is
    // seen both ways in one run.
    specs[8].steppedControls[0] = true;
    set (jv::rack::slotId (0, "type"), 8.0f);
    prepare();
    run (silence (64));

    set (jv::rack::controlId (0, 0), 1.0f);
    set (jv::rack::controlId (0, 1), 1.0f);
    run (silence (32));
    EXPECT_EQ (logs[8].lastControls[0], 1.0f);
    // 20 ms at 48 kHz is 960 samples, so one chunk covers 32 / 960, a thirtieth of the way.
    EXPECT_NEAR (logs[8].lastControls[1], 32.0f / 960.0f, 1e-6f);
    // Brings the ramp to 32 + 896 = 928 samples, one chunk short of its end; the next run
    // completes 960 and must land on exactly 1.0.
    run (silence (960 - 64));
    EXPECT_LT (logs[8].lastControls[1], 1.0f);
    run (silence (32));
    EXPECT_EQ (logs[8].lastControls[1], 1.0f);
}

// The rack page shows an empty slot's controls as they ramp, and a slot that stood still for a while
// must still follow the next change and the one after.
TEST_F (Rack, AnEmptySlotsControlsRampToEveryNewValueAfterStandingStill)
{
    prepare();
    run (silence (2048));
    EXPECT_EQ (p.appliedControls (3)[2], 0.0f);

    // The repeated 0.25 covers a write that changes nothing: from equals target, and the value has
    // to stay put. Going from 1.0 to 0.25, the first chunk should give 1.0 - 0.75 / 30 = 0.975.
    for (auto target : { 1.0f, 0.25f, 0.25f, 0.0f })
    {
        const auto from = p.appliedControls (3)[2];
        set (jv::rack::controlId (3, 2), target);
        run (silence (32));
        EXPECT_NEAR (p.appliedControls (3)[2], from + (target - from) * 32.0f / 960.0f, 1e-6f) << target;
        // With the chunk before it this makes 992 samples, past the ramp's 960, so the target must
        // be met exactly and not merely approached.
        run (silence (960));
        EXPECT_EQ (p.appliedControls (3)[2], target);
        run (silence (2048));
        EXPECT_EQ (p.appliedControls (3)[2], target);
    }
}

// A unit's controls, ramped or stepped, follow each new value after standing still, and the unit is
// handed them as they move.
TEST_F (Rack, AUnitsControlsFollowEveryNewValueAfterStandingStill)
{
    specs[9].steppedControls[5] = true;
    set (jv::rack::slotId (3, "type"), 9.0f);
    prepare();
    run (silence (2048));
    // A reference into the log, so each later read shows what the unit was handed last.
    const auto& seen = logs[9].lastControls;

    struct Case { int control; bool stepped; };
    for (const auto c : { Case { 2, false }, Case { 5, true } })
        for (auto target : { 1.0f, 0.25f, 0.25f, 0.0f })
        {
            const auto from = p.appliedControls (3)[(size_t) c.control];
            set (jv::rack::controlId (3, c.control), target);
            run (silence (32));
            // A stepped control arrives whole in the first chunk; a continuous one has covered a
            // thirtieth of the distance.
            const auto expected = c.stepped ? target : from + (target - from) * 32.0f / 960.0f;
            EXPECT_NEAR (p.appliedControls (3)[(size_t) c.control], expected, 1e-6f) << c.control << " " << target;
            // What the processor says it applied and what the unit received have to be the same
            // value in the middle of a ramp too, not just at its end.
            EXPECT_EQ (seen[(size_t) c.control], p.appliedControls (3)[(size_t) c.control]) << c.control << " " << target;
            run (silence (960));
            EXPECT_EQ (p.appliedControls (3)[(size_t) c.control], target);
            run (silence (2048));
            EXPECT_EQ (p.appliedControls (3)[(size_t) c.control], target);
            EXPECT_EQ (seen[(size_t) c.control], target);
        }
}

TEST_F (Rack, BypassingALatencySlotFadesToItsInputDelayedByThatLatency)
{
    specs[9].latency = 512;
    specs[9].gain = 0.5f;
    set (jv::rack::slotId (0, "type"), 9.0f);
    prepare();
    EXPECT_EQ (p.totalLatency(), 512) << "Tracking quality adds no lookahead";

    const auto in = marked (4800);
    auto out = run (in);
    // Undoes the unit's gain of 0.5 so the output can be compared with the input. Only the samples
    // from 2000 on are scaled, which is why the comparison starts at input 2000 - 512 = 1488: at
    // delay 512 that is output 2000.
    for (size_t i = 2000; i < out.size(); ++i)
        out[i] *= 2.0f;
    EXPECT_EQ (delayOf (in, out, 2000 - 512), 512) << "processed: the unit's output at the slot latency";

    set (jv::rack::slotId (0, "bypass"), 1.0f);
    const auto bypassed = run (in);
    // No gain is undone this time: a bypassed slot passes its input at full level. Starting at
    // input 1500 means output 2012, after the fade that begins with this run.
    EXPECT_EQ (delayOf (in, { bypassed.begin(), bypassed.end() }, 1500), 512)
        << "bypassed: the slot's own input, aligned with its latency";
}

// Two units without latency in series: bypassing the second fades to what the first gave it, through
// the fade and after it, and un-bypassing fades back.
TEST_F (Rack, BypassingASlotWithoutLatencyFadesToItsOwnInput)
{
    // Together the two units give 0.5 * 0.8 = 0.4. With the second one bypassed, the first one's
    // 0.5 remains.
    specs[9].gain = 0.5f;
    specs[10].gain = 0.8f;
    set (jv::rack::slotId (0, "type"), 9.0f);
    set (jv::rack::slotId (1, "type"), 10.0f);
    prepare();
    const auto in = marked (4800);
    run (in);

    struct Case { float bypass; float gain; };
    for (const auto c : { Case { 1.0f, 0.5f }, Case { 0.0f, 0.4f } })
    {
        set (jv::rack::slotId (1, "bypass"), c.bypass);
        const auto out = run (in);
        // The two gains add up to 0.9, so this yields the other one: 0.4 when fading to 0.5, and
        // 0.5 when fading back to 0.4.
        const auto from = 0.9f - c.gain;   // the other side's gain, where the fade starts
        for (size_t i = 0; i < 480; ++i)
        {
            // The input is 0.25 or 0.5 throughout, so the division is defined. During the fade the
            // ratio has to lie between the two gains; a dip or a bump would mean one side was
            // misaligned or missing.
            const auto ratio = out[i] / in[i];
            EXPECT_TRUE (ratio >= std::min (from, c.gain) - 1e-4f && ratio <= std::max (from, c.gain) + 1e-4f)
                << c.bypass << " " << i << " " << ratio;
        }
        for (size_t i = 2000; i < out.size(); ++i)
            ASSERT_NEAR (out[i], in[i] * c.gain, 1e-4f) << c.bypass << " " << i;
    }
}

#if defined (__SSE2__)
// Denormals are flushed and read as zero while a block runs, whatever the host's own mode, and the
// host gets its mode back.
TEST_F (Rack, EveryBlockRunsWithDenormalsFlushedAndHandsTheHostItsModeBack)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    prepare();
    const auto before = _mm_getcsr();
    const unsigned ftz = 0x8000u, daz = 0x0040u;
    // Covers the four host modes: neither bit, each alone, and both. The unit must see both bits
    // set in each case, and the host must find exactly the mode it had.
    for (const auto mode : { 0u, ftz, daz, ftz | daz })
    {
        const auto host = (before & ~(ftz | daz)) | mode;
        _mm_setcsr (host);
        run (std::vector<float> (96, 0.1f));
        const auto after = _mm_getcsr();
        // The test's own mode comes back before the checks, so these do not run in the mode under
        // test.
        _mm_setcsr (before);
        EXPECT_EQ (logs[7].controlRegisterSeen & (ftz | daz), ftz | daz) << mode;
        EXPECT_EQ (after, host) << mode;
    }
}
#endif

TEST_F (Rack, SendsTravelWithTheAudioThroughLatencySlots)
{
    specs[10].writesSends = true;
    // The fake in this slot delays audio only and does not touch the sends, so the delay the
    // reader sees on them is the processor's own work.
    specs[11].latency = 96;
    specs[12].readsSends = true;
    set (jv::rack::slotId (0, "type"), 10.0f);
    set (jv::rack::slotId (1, "type"), 11.0f);
    set (jv::rack::slotId (2, "type"), 12.0f);
    prepare();
    run (silence (32 * 20));

    const auto& seen = logs[12];
    // The sends counter starts at 1 in chunk 0 and grows by 32 per chunk; 96 samples later it arrives.
    EXPECT_FALSE (seen.sendsPublishedSeen[0]);
    // 96 samples are three chunks, so the reader's chunks 0 to 2 come before any delayed send has
    // arrived.
    EXPECT_FALSE (seen.sendsPublishedSeen[2]);
    EXPECT_TRUE (seen.sendsPublishedSeen[3]);
    EXPECT_EQ (seen.sendsSeen[3], 1.0f);
    // The reader's chunk 10 gets what the writer published in chunk 7, which starts at 1 + 7 * 32
    // = 225.
    EXPECT_EQ (seen.sendsSeen[10], 1.0f + 7 * 32);
}

TEST_F (Rack, ANonFiniteSlotIsSilencedGuardedAndResetAtTheNextFrame)
{
    specs[7].nanAtCall = 40;
    set (jv::rack::slotId (0, "type"), 7.0f);
    set (jv::rack::slotId (1, "type"), 13.0f);
    specs[13].readsSends = true;
    prepare();
    const auto resetsBefore = logs[7].resets;

    std::vector<float> in (32 * 80);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * (float) std::sin ((double) i * 0.03);
    // Stops right after the chunk with the NaN, call 40 counted from 0, so that the reset count
    // can be read before another frame starts.
    auto out = run ({ in.begin(), in.begin() + 41 * 32 });   // the NaN comes in the 41st chunk
    const auto resetsAtNaN = logs[7].resets;
    const auto rest = run ({ in.begin() + 41 * 32, in.end() });
    out.insert (out.end(), rest.begin(), rest.end());

    // The NaN must not reach the output at all, in its own chunk or in those after it.
    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_EQ (resetsAtNaN, resetsBefore + 1) << "only the slot's first chunk reset it";
    EXPECT_GT (logs[7].resets, resetsAtNaN) << "reset at the next frame start";
    float peakAround = 0.0f;
    for (size_t i = 40 * 32 + 16; i < 41 * 32; ++i)
        peakAround = std::max (peakAround, std::abs (out[i]));
    EXPECT_LT (peakAround, 0.3f);
    float peakLater = 0.0f;
    // Begins twenty chunks after the fault, leaving time for the level to come back; the input
    // peaks at 0.3.
    for (size_t i = 60 * 32; i < out.size(); ++i)
        peakLater = std::max (peakLater, std::abs (out[i]));
    EXPECT_GT (peakLater, 0.2f) << "the slot is not stuck silent";
}

TEST_F (Rack, ModuleMovesSwapSlotsAtTheNextCompleteFrame)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    set (jv::rack::slotId (1, "type"), 8.0f);
    prepare();
    run (silence (64));
    // The addresses are kept in order to show later that the same objects changed places. Newly
    // built units of the right types would lose their state, such as delay tails.
    const auto* seven = p.unitAt (0, 7);
    const auto* eight = p.unitAt (1, 8);
    ASSERT_NE (seven, nullptr);
    ASSERT_NE (eight, nullptr);

    // The move and both type changes sit between two increments, so the processor takes them as
    // one edit. Applied one by one, a slot could briefly ask for a type its unit does not have.
    p.rackVersion.fetch_add (1);
    ASSERT_TRUE (p.queueMove (0, 1));
    set (jv::rack::slotId (0, "type"), 8.0f);
    set (jv::rack::slotId (1, "type"), 7.0f);
    p.rackVersion.fetch_add (1);
    juce::AudioBuffer<float> b (2, 32 * 30);
    b.clear();
    // The swap takes place inside this block, so it must get by without anything the real-time
    // guard forbids.
    EXPECT_REALTIME_SAFE (p.processBlock (b, midi));

    EXPECT_EQ (p.unitAt (1, 7), seven);
    EXPECT_EQ (p.unitAt (0, 8), eight);
    const auto processedBefore = logs[7].processCalls;
    run (silence (64));
    // Two chunks give two calls, so the moved unit runs in one slot and not also in its old one.
    EXPECT_EQ (logs[7].processCalls - processedBefore, 2);
}

TEST_F (Rack, TheMoveQueueKeepsItsLastEntryFree)
{
    prepare();
    p.rackVersion.fetch_add (1);
    // No audio runs during this loop, so nothing drains the queue: of 70 moves 63 are accepted and
    // seven are refused.
    int accepted = 0;
    for (int i = 0; i < 70; ++i)
        accepted += p.queueMove (i % 8, (i + 1) % 8) ? 1 : 0;
    EXPECT_EQ (accepted, 63);
    p.rackVersion.fetch_add (1);
    // The version is even again, so the queued moves can be applied, and a further one then finds
    // room.
    run (silence (32 * 10));
    EXPECT_TRUE (p.queueMove (0, 1)) << "applied moves free their entries";
}

TEST_F (Rack, ReportsLimiterLookaheadInMixAndNoneInTracking)
{
    prepare();
    EXPECT_EQ (p.getLatencySamples(), 0);
    set ("quality", 1.0f);
    run (marked (48000 / 10));
    // The new latency reaches the host's figure through this call. The test makes it by hand, as
    // no message loop is relied on to deliver it.
    p.handleAsyncUpdate();
    EXPECT_EQ (p.getLatencySamples(), 72);

    // A second processor whose quality is left at its default. It must report 72 straight after
    // prepareToPlay, before any audio has run.
    JovrinProcessor fresh;
    for (int s = 0; s < 8; ++s)
        fresh.getParameterTree().getParameter (jv::rack::slotId (s, "type"))->setValueNotifyingHost (0.0f);
    fresh.prepareToPlay (48000.0, 256);
    EXPECT_EQ (fresh.getLatencySamples(), 72);
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    for (int i = 0; i < 20; ++i)
        fresh.processBlock (b, midi);
    fresh.handleAsyncUpdate();
    EXPECT_EQ (fresh.getLatencySamples(), 72) << "stays once audio runs";
}

TEST_F (Rack, QualitySwitchFadesOutHoldsAndFadesBackIn)
{
    prepare();
    const auto in = marked (48000);
    run ({ in.begin(), in.begin() + 4800 });
    set ("quality", 1.0f);
    juce::AudioBuffer<float> b (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (in.begin(), in.begin() + 4800, b.getWritePointer (ch));
    EXPECT_REALTIME_SAFE (p.processBlock (b, midi));
    const std::vector<float> out (b.getReadPointer (0), b.getReadPointer (0) + 4800);
    // Fade out (192) while the frame that saw the change runs, then a hold of 104 samples.
    float quietest = 1.0f;
    // The input stays at 0.25 or above, so an exact zero can come from the hold alone. Fade and
    // hold take 192 + 104 = 296 samples, well inside the 600 searched.
    for (size_t i = 0; i < 600; ++i)
        quietest = std::min (quietest, std::abs (out[i]));
    EXPECT_EQ (quietest, 0.0f);
    // Delayed by 72 samples, the marker at 2991 lands on 3063, so sample 3000 carries the steady
    // level of 0.25.
    EXPECT_NEAR (out[3000], 0.25f, 1e-3f) << "back at full level";
    EXPECT_EQ (p.totalLatency(), 72);
}

TEST_F (Rack, BadInputNeverLeavesTheCeilingOrSticks)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    set ("quality", 1.0f);
    prepare();
    std::vector<float> in (32 * 300, 0.0f);
    // NaN, both infinities, a huge value, two denormals and a finite overload. Seven values
    // against chunks of 32 put each of them at changing places in the chunk.
    const float nasty[] = { NAN, INFINITY, -INFINITY, 1e30f, 1e-40f, -1e-40f, 64.0f };
    for (size_t i = 0; i < 32 * 20; ++i)
        in[i] = nasty[i % 7];
    for (size_t i = 32 * 20; i < in.size(); ++i)
        in[i] = 0.3f * (float) std::sin ((double) i * 0.05);
    const auto out = run (in);
    float late = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[i])) << i;
        ASSERT_LE (std::abs (out[i]), jv::Limiter::ceiling) << i;
        // The bad input ends at sample 640 and the check starts after 8000, some 153 ms later,
        // which is nearly two of the limiter's release times.
        if (i > 32 * 250)   // the limiter recovers from 64 at its 80 ms release
            late = std::max (late, std::abs (out[i]));
    }
    EXPECT_GT (late, 0.2f);
}

TEST_F (Rack, BypassOutputIsTheInputDelayedByTheFullLatency)
{
    specs[7].latency = 200;
    set (jv::rack::slotId (0, "type"), 7.0f);
    set ("quality", 1.0f);
    set ("bypass", 1.0f);
    prepare();
    // 200 samples from the slot plus 72 from the quality setting. The bypassed path has to match
    // the sum, or the signal would jump in time when bypass is switched.
    ASSERT_EQ (p.totalLatency(), 272);
    const auto in = marked (9600);
    const auto out = run (in);
    EXPECT_EQ (delayOf (in, out, 1000), 272);
}

TEST_F (Rack, ExpanderKeepsSpeechAndLowersTheNoiseFloor)
{
    prepare();
    struct Case { float inDb; float outDb; };
    // The first level passes unchanged, the second is lowered by 10 dB and the third by 30 dB.
    for (auto c : { Case { -40.0f, -40.0f }, { -65.0f, -75.0f }, { -120.0f, -150.0f } })
    {
        // Clears what the previous level left behind, so each case settles from the same start.
        p.reset();
        const auto level = std::pow (10.0f, c.inDb / 20.0f);
        // A constant signal, so the size of a single sample is its level. The last one is taken,
        // after a second of settling.
        const auto out = run (std::vector<float> (48000, level));
        EXPECT_NEAR (20.0f * std::log10 (std::abs (out.back())), c.outDb, 0.2f) << c.inDb;
    }
}

TEST_F (Rack, CaptureRecordsTenSecondsAndRestartsOnANewRequest)
{
    prepare();
    auto& cap = p.voiceCapture;
    std::vector<float> taken;
    EXPECT_FALSE (cap.collect (taken));

    ASSERT_TRUE (cap.start());
    run (marked (48000));
    EXPECT_EQ (cap.captured.load(), 48000);
    // The counter must read 32 after the next run, not 48032.
    ASSERT_TRUE (cap.start());   // a second request restarts from sample 0
    run (marked (32));
    EXPECT_EQ (cap.captured.load(), 32);
    EXPECT_EQ (cap.active.load(), cap.request.load());
    // The restarted capture already holds 32 samples, so it fills up before this run ends; the
    // surplus must not make it longer than 480000.
    run (marked (480000));
    EXPECT_EQ (cap.completed.load(), cap.request.load());
    {
        // Held around collect(), and released at the end of the scope before the next capture is
        // started.
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getRackMutex());
        ASSERT_TRUE (cap.collect (taken));
        EXPECT_FALSE (cap.collect (taken)) << "each capture is collected once";
    }
    EXPECT_EQ (taken.size(), 480000u);

    ASSERT_TRUE (cap.start());
    run (marked (4800));
    prepare();   // abandons the running capture: it reads as finished with nothing to collect
    // Whoever waits for the completed count to reach the request must not wait for ever, so an
    // abandoned capture counts as completed too, though collect() gives nothing.
    EXPECT_EQ (cap.completed.load(), cap.request.load());
    const std::lock_guard<JovrinProcessor::Mutex> lock (p.getRackMutex());
    EXPECT_FALSE (cap.collect (taken));
}

TEST_F (Rack, LoudnessMatchTurnsTheLouderSideDownByAtMostTwelveDb)
{
    set ("ab_match", 1.0f);
    struct Case { float bDb; float trimWhileA; };
    // In the first case B is 4 dB quieter and A is trimmed by all of it. In the second the gap is
    // 20 dB, and the trim stops at -12.
    for (auto c : { Case { -4.0f, -4.0f }, { -20.0f, -12.0f } })
    {
        prepare();
        auto tone = [] (float db, size_t n)
        {
            std::vector<float> x (n);
            for (size_t i = 0; i < n; ++i)
                x[i] = 0.4f * std::pow (10.0f, db / 20.0f) * (float) std::sin ((double) i * 2.0 * 3.14159265 * 997.0 / 48000.0);
            return x;
        };
        p.abSide.store (0);
        run (tone (0.0f, 4 * 48000));
        p.abSide.store (1);
        run (tone (c.bDb, 4 * 48000));
        // Words 60 and 61 hold the measured loudness of sides A and B; word 62 is the trim in dB
        // on the side being heard, B at this point.
        auto words = p.telemetry.read();
        const auto a = JovrinProcessor::Telemetry::toFloat (words[60]);
        const auto b = JovrinProcessor::Telemetry::toFloat (words[61]);
        EXPECT_NEAR (a - b, -c.bDb, 0.3f);
        EXPECT_EQ (JovrinProcessor::Telemetry::toFloat (words[62]), 0.0f) << "the quieter side is never raised";

        p.abSide.store (0);
        const auto out = run (tone (0.0f, 48000 / 4));
        words = p.telemetry.read();
        EXPECT_NEAR (JovrinProcessor::Telemetry::toFloat (words[62]), c.trimWhileA, 0.3f);
        float peak = 0.0f;
        // The peak is taken over the last 4800 of 12000 samples, so the trim has 7200 samples to
        // settle after the change of side.
        for (size_t i = out.size() - 4800; i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        EXPECT_NEAR (20.0f * std::log10 (peak / 0.4f), c.trimWhileA, 0.4f) << "heard turned down";
    }
}

TEST_F (Rack, AUnitLatencyChangeFadesOutRealignsAndFadesBackIn)
{
    set (jv::rack::slotId (3, "type"), 14.0f);
    prepare();
    const auto in = marked (48000);
    run ({ in.begin(), in.begin() + 4800 });
    ASSERT_EQ (p.rackLatency(), 0);

    // The unit holds this spec by reference, so its latency changes while it is running, without a
    // new unit or another prepare().
    specs[14].latency = 256;
    juce::AudioBuffer<float> b (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (in.begin() + 4800, in.begin() + 9600, b.getWritePointer (ch));
    EXPECT_REALTIME_SAFE (p.processBlock (b, midi));
    const std::vector<float> out (b.getReadPointer (0), b.getReadPointer (0) + 4800);

    EXPECT_EQ (p.rackLatency(), 256);
    size_t silentRun = 0, longest = 0;
    for (auto v : out)
    {
        // Counts exact zeros in a row. The input is nowhere zero, so such a run can only be the
        // processor's own silence.
        silentRun = v == 0.0f ? silentRun + 1 : 0;
        longest = std::max (longest, silentRun);
    }
    EXPECT_GE (longest, 256u) << "silent while the delays refill";
    // The second stretch of input as a vector of its own, so its index 0 lines up with the first
    // sample of out.
    const std::vector<float> later (in.begin() + 4800, in.begin() + 9600);
    EXPECT_EQ (delayOf (later, out, 2000), 256);
    p.handleAsyncUpdate();
    EXPECT_EQ (p.getLatencySamples(), 256);
}

TEST_F (Rack, PrepareToPlayAppliesEveryQueuedMove)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    prepare();
    const auto* seven = p.unitAt (0, 7);
    p.rackVersion.fetch_add (1);
    // Order matters: 0 to 1 and then 1 to 2 carries the unit to slot 2. The other way round it
    // would end in slot 1.
    ASSERT_TRUE (p.queueMove (0, 1));
    ASSERT_TRUE (p.queueMove (1, 2));
    prepare();   // the rack edit never completed, yet both moves are applied
    EXPECT_EQ (p.unitAt (2, 7), seven);
    EXPECT_TRUE (p.queueMove (3, 4));
}

TEST_F (Rack, UnitsSeeChunksThatNeverCrossAFrameBoundary)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    prepare();
    // The first 100 samples split into 32, 32, 32 and 4. The next buffer must first fill the open
    // frame with 28 before a whole 32 can follow.
    juce::AudioBuffer<float> hundred (2, 100), sixty (2, 60);
    hundred.clear();
    sixty.clear();
    p.processBlock (hundred, midi);
    p.processBlock (sixty, midi);
    const auto& sizes = logs[7].chunkSizes;
    ASSERT_EQ (logs[7].processCalls, 6);
    EXPECT_EQ (std::vector<int> (sizes, sizes + 6), (std::vector<int> { 32, 32, 32, 4, 28, 32 }));
}

// The rack pass leaves an empty slot at rest alone and keeps only the sends it reads back. Beside a
// processor that takes every slot the plain way, through module changes, bypass, latency, moving
// controls, a non-finite module and voice layers in series, in host buffers that split the chunks, it
// must give the same output, controls, unit calls and sends to the bit.
TEST_F (Rack, SlotsLeftAtRestGiveWhatThePlainPassGives)
{
    specs[9].latency = 96;
    specs[9].gain = 0.5f;
    specs[11].nanAtCall = 300;
    specs[12].latency = 512;
    specs[13].writesSends = true;
    specs[14].writesSends = true;
    specs[15].readsSends = true;
    std::map<int, FakeLog> plainLogs;
    for (int t = 7; t <= 16; ++t)
        plainLogs[t];
    JovrinProcessor plain;
    // The same specs but separate logs, so both processors run identical fakes and their calls can
    // be compared afterwards.
    plain.setUnitFactory ([this, &plainLogs] (int type, jv::rack::StageContext& ctx) -> std::unique_ptr<Unit>
    {
        if (specs.count (type) == 0)
            return nullptr;
        return std::make_unique<FakeUnit> (specs[type], plainLogs[type], ctx);
    });
    // Makes this processor work through each slot in full, which turns it into the reference for
    // the other.
    jv::testing::ProcessorInternals::skipRestingSlots (plain) = false;
    // Sets both processors and lets both rebuild at once, so a new module begins at the same block
    // in each. A rebuild that came late on one side would show up as a difference.
    auto setBoth = [&] (const juce::String& id, float v)
    {
        set (id, v);
        auto* param = plain.getParameterTree().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
        p.handleAsyncUpdate();   // modules are built off the audio thread
        plain.handleAsyncUpdate();
    };
    // SetUp() configured p alone, so the second processor needs the same starting values before
    // either is prepared.
    for (int s = 0; s < 8; ++s)
        setBoth (jv::rack::slotId (s, "type"), 0.0f);
    setBoth ("quality", 0.0f);
    setBoth ("ab_match", 0.0f);
    prepare();
    plain.prepareToPlay (48000.0, 512);
    p.handleAsyncUpdate();
    plain.handleAsyncUpdate();

    juce::AudioBuffer<float> a (2, 100), b (2, 100);
    long at = 0;
    auto play = [&] (int samples, const char* step)
    {
        // One cycle adds up to 249 samples, so buffer ends move through the 32-sample frames and
        // chunks get split in many places.
        const int sizes[] = { 32, 7, 100, 1, 45, 64 };
        for (int done = 0, k = 0; done < samples; ++k)
        {
            const auto n = std::min (sizes[k % 6], samples - done);
            juce::AudioBuffer<float> x (a.getArrayOfWritePointers(), 2, n), y (b.getArrayOfWritePointers(), 2, n);
            for (int i = 0; i < n; ++i, ++at)
                for (int ch = 0; ch < 2; ++ch)
                {
                    // The position runs on across steps, which keeps the signal continuous. The
                    // right channel is quieter than the left, so mixed-up channels would not pass
                    // unnoticed.
                    const auto v = (0.3f - 0.1f * (float) ch) * std::sin ((float) at * 0.031f) + ((at % 997) == 0 ? 0.2f : 0.0f);
                    x.setSample (ch, i, v);
                    y.setSample (ch, i, v);
                }
            p.processBlock (x, midi);
            plain.processBlock (y, midi);
            // at has already moved on by n here, hence at - n + i in the message. A failed ASSERT
            // ends this lambda only, and the later steps still run.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i)) << step << " at " << at - n + i;
            done += n;
        }
        for (int s = 0; s < 8; ++s)
            ASSERT_EQ (p.appliedControls (s), plain.appliedControls (s)) << step << " slot " << s;
        for (int t = 7; t <= 16; ++t)
        {
            EXPECT_EQ (logs[t].processCalls, plainLogs[t].processCalls) << step << " type " << t;
            EXPECT_EQ (logs[t].resets, plainLogs[t].resets) << step << " type " << t;
            EXPECT_EQ (logs[t].lastControls, plainLogs[t].lastControls) << step << " type " << t;
            const auto& seen = logs[t];
            const auto& plainSeen = plainLogs[t];
            // Goes over the log from the first call again after each step, up to the 4096 calls it
            // can hold.
            for (int c = 0; c < std::min (seen.processCalls, 4096); ++c)
            {
                ASSERT_EQ (seen.sendsPublishedSeen[c], plainSeen.sendsPublishedSeen[c]) << step << " type " << t << " call " << c;
                if (! seen.sendsPublishedSeen[c])
                    continue;   // unpublished sends hold whatever was left in them
                ASSERT_EQ (seen.sendsSeen[c], plainSeen.sendsSeen[c]) << step << " type " << t << " call " << c;
                ASSERT_EQ (seen.lastSendsSeen[c], plainSeen.lastSendsSeen[c]) << step << " type " << t << " call " << c;
                ASSERT_EQ (seen.lastRampSeen[c], plainSeen.lastRampSeen[c]) << step << " type " << t << " call " << c;
            }
        }
    };

    play (9600, "empty");
    setBoth (jv::rack::controlId (5, 3), 0.8f);
    play (2400, "empty slot's control moved");
    setBoth (jv::rack::slotId (2, "type"), 9.0f);
    play (9600, "latency module in");
    setBoth (jv::rack::slotId (2, "bypass"), 1.0f);
    play (4800, "bypassed");
    setBoth (jv::rack::slotId (2, "type"), 0.0f);
    play (4800, "bypassed module out");
    setBoth (jv::rack::slotId (2, "type"), 9.0f);
    setBoth (jv::rack::slotId (2, "bypass"), 0.0f);
    play (9600, "back in");
    setBoth (jv::rack::slotId (3, "type"), 10.0f);
    setBoth (jv::rack::slotId (3, "bypass"), 1.0f);
    play (4800, "module without latency, bypassed");
    setBoth (jv::rack::slotId (3, "type"), 0.0f);
    play (4800, "bypassed module without latency out");
    setBoth (jv::rack::slotId (3, "type"), 10.0f);
    setBoth (jv::rack::slotId (3, "bypass"), 0.0f);
    play (4800, "module without latency back in");
    setBoth (jv::rack::slotId (4, "type"), 11.0f);
    // 19200 samples mean at least 600 calls, so the NaN planned for call 300 falls within this
    // step.
    play (19200, "non-finite module");
    setBoth (jv::rack::slotId (4, "type"), 0.0f);
    setBoth (jv::rack::slotId (6, "type"), 12.0f);
    play (19200, "module out, long latency in");
    setBoth (jv::rack::slotId (6, "type"), 0.0f);
    play (19200, "long latency out");

    // Two voice layers, the later one's sends mixed over the earlier one's, read by a third unit.
    setBoth (jv::rack::slotId (1, "type"), 13.0f);
    setBoth (jv::rack::slotId (3, "type"), 14.0f);
    setBoth (jv::rack::slotId (5, "type"), 15.0f);
    play (4800, "two voice layers and a reader");
    setBoth (jv::rack::slotId (3, "bypass"), 1.0f);
    play (4800, "the later voice layer bypassed");
    setBoth (jv::rack::slotId (3, "bypass"), 0.0f);
    play (4800, "the later voice layer back in");
    setBoth (jv::rack::slotId (1, "bypass"), 1.0f);
    play (4800, "the earlier voice layer bypassed");
    setBoth (jv::rack::slotId (1, "bypass"), 0.0f);
    // Type 9 delays by 96 samples, so the earlier layer's sends have to arrive at the later one in
    // step with its audio.
    setBoth (jv::rack::slotId (2, "type"), 9.0f);
    play (9600, "latency between the voice layers");
    setBoth (jv::rack::slotId (3, "type"), 0.0f);
    play (4800, "the later voice layer out");
    // The latency slot's sends go silent, ring and all, then sound and go silent again.
    setBoth (jv::rack::slotId (1, "bypass"), 1.0f);
    play (19200, "the voice layer before the latency bypassed");
    setBoth (jv::rack::slotId (1, "bypass"), 0.0f);
    play (2400, "the voice layer before the latency back");
    setBoth (jv::rack::slotId (1, "bypass"), 1.0f);
    play (2400, "the voice layer before the latency bypassed again");
    for (int s = 0; s < 8; ++s)
        setBoth (jv::rack::slotId (s, "type"), 0.0f);
    play (4800, "empty again");
    p.reset();
    plain.reset();
    play (2400, "reset while empty");
    setBoth (jv::rack::slotId (3, "type"), 9.0f);
    play (4800, "a module in after the reset");
    // A program change can alter many parameters in one go, so both sides rebuild before they play
    // on.
    for (int program : { 11, 0 })
    {
        p.setCurrentProgram (program);
        plain.setCurrentProgram (program);
        p.handleAsyncUpdate();
        plain.handleAsyncUpdate();
        play (4800, "program change");
    }
    for (int s = 0; s < 8; ++s)
        setBoth (jv::rack::slotId (s, "type"), 0.0f);
    play (4800, "empty after the programs");
    setBoth (jv::rack::slotId (2, "type"), 9.0f);
    play (4800, "a module to move");
    // No type parameter changes along with the move: slot 2 still asks for type 9 after its unit
    // has gone to slot 5.
    for (auto* q : { &p, &plain })
    {
        q->rackVersion.fetch_add (1);
        ASSERT_TRUE (q->queueMove (2, 5));
        q->rackVersion.fetch_add (1);
    }
    play (9600, "the module's run moved to an empty slot");
    // Two processors that ran nothing would agree as well; these counts show that the fakes really
    // were called and reset.
    for (int t : { 9, 10, 11, 12, 15 })
        EXPECT_GT (logs[t].processCalls, 100) << t;
    EXPECT_GT (logs[9].resets, 1);
    EXPECT_GT (logs[10].resets, 1);
}

