/*
 * Feeds audio buffers to a JovrinProcessor and checks what comes out: samples, meters, telemetry,
 * programs and parameters. The fixture prepares one processor at 48 kHz, and most tests set
 * parameters, run silence or a signal through processBlock, then read the stage context or the
 * atomics that the blocks updated. A parameter change shows there once a new control frame has
 * begun, so a set is followed by a run before the result is read. Some tests add a second
 * processor for an unprepared or reference state, and the last ones put real threads beside the
 * processor.
 */
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/PresetCompare.h"
#include "support/ProcessorInternals.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

#include <cmath>
#include <thread>

namespace juce
{
// JUCE's own message pump (juce_events), as the window tests' rigs serve it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Fixture whose processor has been prepared at 48 kHz for blocks of 512 before a test body starts.
// Tests that need an unprepared or untouched processor build their own beside p.
class Processor : public jv::testing::JuceTest
{
protected:
    JovrinProcessor p;
    // Backing memory for the blocks that run() and several tests hand to the processor. Those
    // blocks are views onto these two channels, so a host buffer may be 8192 samples at most.
    juce::AudioBuffer<float> buffer { 2, 8192 };
    juce::MidiBuffer midi;

    void SetUp() override
    {
        midi.ensureSize (256);
        p.prepareToPlay (48000.0, 512);
    }

    // Takes the value in the parameter's own units and converts it to the 0 to 1 range the host
    // interface uses, so morph_target can be given as 63. An unknown id fails the test, but the
    // assertion returns from this helper alone and the calling test goes on.
    void set (const juce::String& id, float realValue)
    {
        auto* param = p.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    /** Runs samples of silence through in host buffers of the given size. */
    void run (int samples, int hostBuffer = 32)
    {
        for (int done = 0; done < samples;)
        {
            // The last block takes what is left: 100 samples in buffers of 32 go in as 32, 32, 32
            // and 4. The host buffer must be above 0 when there are samples to run, or done would
            // not advance.
            const auto n = std::min (hostBuffer, samples - done);
            // The view refers to the start of the shared memory and is cleared for each block,
            // because processBlock writes its output over its input.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            block.clear();
            p.processBlock (block, midi);
            done += n;
        }
    }

    // The context's revision serves as a frame counter. Tests compare differences from a starting
    // value rather than absolute counts.
    int frames() const { return p.getStageContext().revision; }
    // Returns a reference to the live settings, which later frames overwrite. A test that wants to
    // compare two moments must copy them first, as const auto does.
    const jv::EngineSettings& settings() const { return p.getStageContext().settings; }
};

// Play head that reports a tempo and nothing else; the other position fields stay unset.
struct FixedTempo : juce::AudioPlayHead
{
    double bpm;
    explicit FixedTempo (double b) : bpm (b) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};
} // namespace

TEST_F (Processor, FramesStartOnTheThirtyTwoSampleGridAcrossHostBuffers)
{
    const auto start = frames();
    run (100, 100);
    EXPECT_EQ (frames() - start, 4) << "chunks of 32, 32, 32 and 4, a frame before each of the first four";
    run (28, 28);
    EXPECT_EQ (frames() - start, 4) << "28 samples finish the fourth frame";
    run (29, 29);
    EXPECT_EQ (frames() - start, 5) << "the next buffer's first sample starts a frame";

    const auto before = p.scopeTap.written.load();
    run (0, 0);
    EXPECT_EQ (frames() - start, 5);
    EXPECT_EQ (p.scopeTap.written.load(), before);
}

TEST_F (Processor, KnobStepReachesSixtyThreePercentAfterFortyMsAtAnyBufferSize)
{
    for (int hostBuffer : { 1, 32, 100, 512, 4096 })
    {
        // Each pass has to start from exactly 0. The reset makes the next frame jump to the
        // target; without it the knob would still be gliding down from where the previous buffer
        // size left it.
        set ("impact", 0.0f);
        p.reset();
        run (32);   // the first frame after a reset snaps
        ASSERT_NEAR (p.effectiveKnobs[0].load(), 0.0f, 1e-6f);

        set ("impact", 1.0f);
        // At 48 kHz 40 ms are 1920 samples, which is the time constant. A buffer of 4096 can't be
        // cut to that, so that pass runs one whole buffer and is checked against the curve at its
        // own length.
        const auto samples = std::max (1920, hostBuffer);
        run (samples, hostBuffer);
        // Frames begun, rounded up. 1920 samples give 60 frames and 1 - exp(-1) = 0.632; 4096
        // samples give 128 frames and 1 - exp(-128 * 32 / 1920) = 0.882. Since frames keep to the
        // 32-sample grid, the host buffer size doesn't enter into it.
        const auto frameCount = (samples + 31) / 32;
        EXPECT_NEAR (p.effectiveKnobs[0].load(), 1.0 - std::exp (-frameCount * 32.0 / 1920.0), 1e-4) << hostBuffer;
        if (samples == 1920)
        {
            EXPECT_NEAR (p.effectiveKnobs[0].load(), 0.632f, 0.001f) << hostBuffer;
        }
    }
}

TEST_F (Processor, MorphBlendsAboveItsThresholdAndSwitchesModesAtHalf)
{
    run (32);
    // Copies of the unblended state, taken after one frame has worked it out, to compare with the
    // blended frames below.
    const auto alone = settings();
    const auto ownModes = p.getStageContext().modes;
    const auto& target = jv::factoryPresets().back();

    set ("morph_target", 63.0f);   // beyond the library: the last factory preset
    set ("morph_amount", 1.0f);
    run (32);
    const auto full = settings();
    EXPECT_EQ (p.getStageContext().modes, target.modes);

    // The host parameter moves in steps of 0.001, so its smallest amount above 0 already blends; the
    // threshold itself is covered on the frame computation.
    set ("morph_amount", 0.0f);
    run (32);
    EXPECT_EQ (settings(), alone);

    set ("morph_amount", 0.001f);
    run (32);
    // Counts the settings that differ from the unblended ones. One is enough to show that the
    // blend has begun, while the modes must still be the preset's own, since they switch as a
    // whole at 0.5 instead of blending.
    int moved = 0;
    for (int i = 0; i < jv::numEngineSettings; ++i)
        moved += settings()[(size_t) i] != alone[(size_t) i];
    EXPECT_GT (moved, 0);
    EXPECT_EQ (p.getStageContext().modes, ownModes);

    set ("morph_amount", 0.5f);
    run (32);
    EXPECT_EQ (p.getStageContext().modes, target.modes);
    // Confirms that the target really sounds different from the program's own settings, so that
    // the comparisons above had something to tell apart.
    ASSERT_NE (full, alone);
}

TEST_F (Processor, TailIsAtLeastTenSecondsAndCoversSlowAtmosphereEchoes)
{
    run (32);
    EXPECT_GE (p.getTailLengthSeconds(), 10.0);

    {
        // The state mutex covers the edit of the working preset and its publication together, so
        // no other holder of the lock sees half of the overrides. The inner scope releases it
        // before the parameter is set and the block runs.
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        auto& w = p.getWorkingPreset();
        w.overrides[jv::EP::DelaySend] = 0.5f;
        w.overrides[jv::EP::DelayFeedback] = 0.95f;
        w.overrides[jv::EP::ReverbSend] = 0.0f;
        w.overrides[jv::EP::AtmosSend] = 0.0f;
        p.publishArch();
    }
    set ("space_mode", 3.0f);
    // At 40 BPM a beat lasts 1.5 s, and with 0.95 feedback a repeat keeps 95 percent of the one
    // before, so the echoes last far beyond the ten second floor. The reverb and atmosphere sends
    // are overridden to 0.
    FixedTempo slow (40.0);
    p.setPlayHead (&slow);
    run (32);
    // The processor holds a bare pointer to the play head, which is a local here, so it is taken
    // away before the object goes. The tail read below still belongs to the frame that ran at 40
    // BPM, as no block has run since.
    p.setPlayHead (nullptr);
    EXPECT_NEAR (p.getTailLengthSeconds(), 204.5, 0.1);
}

TEST_F (Processor, ProgramsAreTheFactoryPresetsAndTheCustomState)
{
    const auto& factory = jv::factoryPresets();
    EXPECT_EQ (p.getNumPrograms(), 18);
    EXPECT_EQ (p.getProgramName (3), factory[3].name);
    EXPECT_EQ (p.getProgramName (18), "");
    EXPECT_EQ (p.getProgramName (-1), "") << "program 0 is current";

    auto unnamed = factory[2];
    unnamed.name = {};
    // Applying a preset with a negative program number leaves no factory program current. Name
    // index -1 then stands for that custom state: its own name if it has one, otherwise "Custom".
    // Once a factory program is current again, index -1 gives an empty name.
    p.applyPresetWithSmartLock (unnamed, nullptr, -1);
    EXPECT_EQ (p.getCurrentProgram(), -1);
    EXPECT_EQ (p.getProgramName (-1), "Custom");
    unnamed.name = "Mine";
    p.applyPresetWithSmartLock (unnamed, nullptr, -7);
    EXPECT_EQ (p.getProgramName (-1), "Mine");

    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 5);
    EXPECT_EQ (p.getProgramName (-1), "");

    // Choosing the current program again (5), a negative one, or one past the end (18, as the last
    // is 17) must do nothing at all. The unchanged revision shows that the preset wasn't quietly
    // reloaded, which the program number alone could not.
    const auto revision = p.stateRevision.load();
    for (int ignored : { 5, -1, 18 })
    {
        p.setCurrentProgram (ignored);
        EXPECT_EQ (p.getCurrentProgram(), 5) << ignored;
        EXPECT_EQ (p.stateRevision.load(), revision) << ignored;
    }
}

TEST_F (Processor, FreshProcessorHoldsFactoryPresetZero)
{
    JovrinProcessor fresh;
    EXPECT_EQ (fresh.getCurrentProgram(), 0);
    // The working preset is read under the state mutex, as the tests do when they edit it. The
    // knobs are then compared in plain parameter values with the tolerance of a trip through the 0
    // to 1 range.
    const std::lock_guard<JovrinProcessor::Mutex> lock (fresh.getStateMutex());
    EXPECT_TRUE (jv::testing::samePreset (fresh.getWorkingPreset(), jv::factoryPresets().front()));
    const auto& first = jv::factoryPresets().front();
    for (int k = 0; k < jv::numKnobs; ++k)
        EXPECT_NEAR (*fresh.getParameterTree().getRawParameterValue (jv::knobIds[(size_t) k]), first.knobs[(size_t) k], 1e-6f);
}

TEST_F (Processor, AcceptsStereoOrDisabledBusesOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    // Input and output are judged separately: each may be stereo or disabled, in any of the four
    // combinations. A mono bus on either side or a wider output rejects the layout.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },   { Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::disabled(), true }, { Set::disabled(), Set::disabled(), true },
        { Set::mono(), Set::stereo(), false },    { Set::stereo(), Set::mono(), false },
        { Set::stereo(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " / " << c.out.getDescription();
    }
    EXPECT_TRUE (p.isBusesLayoutSupported ({})) << "missing buses count as disabled";
}

TEST_F (Processor, SlotTypesAreRoundedAndClamped)
{
    struct Case { float value; int type; };
    // The value is rounded to the nearest integer and held within 0 to 16: 16.6 would round to 17
    // and becomes 16, and 2.4 becomes 2. A value that isn't finite gives 0, so infinity does not
    // end up at the upper limit as 40 does.
    for (auto c : { Case { 16.6f, 16 }, { -3.0f, 0 }, { 2.4f, 2 }, { 40.0f, 16 },
                    { std::numeric_limits<float>::quiet_NaN(), 0 }, { INFINITY, 0 } })
        EXPECT_EQ (JovrinProcessor::typeFromValue (c.value), c.type) << c.value;

    // Slots run from 0 to 7, and an index outside them reads as type 0 instead of reaching past
    // the array. The first six start with the default chain.
    EXPECT_EQ (p.slotType (-1), 0);
    EXPECT_EQ (p.slotType (8), 0);
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (p.slotType (s), jv::rack::defaultChain[(size_t) s]);
    EXPECT_EQ (p.slotType (7), 0);

    // Type 0 has no unit to build and slot 9 does not exist, so both calls return without doing
    // anything.
    p.prepareUnit (7, 0);
    p.prepareUnit (9, 3);
    EXPECT_EQ (p.unitAt (7, 0), nullptr);
}

TEST_F (Processor, BypassAndHostParameterInterface)
{
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter ("bypass"));
    EXPECT_EQ (p.getName(), "Jovrin");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi() || p.isMidiEffect());
}

TEST_F (Processor, UnpreparedOrEmptyCallsClearTheBuffer)
{
    JovrinProcessor cold;
    juce::AudioBuffer<float> b (2, 64);
    // Zeroes the memory of the new buffer, which starts out unset. Channel 0 is then filled with
    // 0.5, so there is a signal to be cleared.
    b.applyGain (0.0f);
    for (int i = 0; i < 64; ++i)
        b.setSample (0, i, 0.5f);
    cold.processBlock (b, midi);
    EXPECT_EQ (b.getMagnitude (0, 64), 0.0f);
    // This reads the buffer's own flag, which clear() sets and sample writes take back. Zeros
    // written one by one would pass the magnitude check but not this one.
    EXPECT_TRUE (b.hasBeenCleared());
    EXPECT_EQ (cold.scopeTap.written.load(), 0u);
}

TEST_F (Processor, WorkingRateIsFortyEightKilohertzUntilAUsableRateIsPrepared)
{
    JovrinProcessor fresh;
    EXPECT_EQ (fresh.workingSampleRate(), 48000.0);
    fresh.prepareToPlay (44100.0, 512);
    EXPECT_EQ (fresh.workingSampleRate(), 44100.0);
    // A rate of 0 is unusable, and the fallback is the fixed 48000 rather than the 44100 prepared
    // before it.
    fresh.prepareToPlay (0.0, 512);
    EXPECT_EQ (fresh.workingSampleRate(), 48000.0);
}

TEST_F (Processor, AnyInputGivesFiniteOutput)
{
    juce::AudioBuffer<float> b (2, 96);
    // Covers non-finite values, a finite one whose square overflows a float, subnormals and a
    // plainly too loud sample. The channels are one step apart in the list, so sample 1 pairs
    // infinity with minus infinity, whose sum would be NaN.
    const float nasty[] = { NAN, INFINITY, -INFINITY, 1e30f, 1e-40f, -1e-40f, 100.0f };
    for (int i = 0; i < 96; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, nasty[(i + ch) % 7]);
    p.processBlock (b, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 96; ++i)
            ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << ch << ":" << i;
}

TEST_F (Processor, TelemetryCarriesTheFrameSettings)
{
    run (64);
    const auto words = p.telemetry.read();
    // The sequence is even while no write is under way, so the words just read form a complete
    // record.
    EXPECT_EQ (p.telemetry.sequence.load() % 2, 0);
    for (int i = 0; i < jv::numEngineSettings; ++i)
        EXPECT_EQ (JovrinProcessor::Telemetry::toFloat (words[(size_t) i]), settings()[(size_t) i]) << i;
    EXPECT_EQ (JovrinProcessor::Telemetry::toInt (words[63]), -1) << "silence tracks no note";
}

// Each word of a frame's record holds its own reading, as it stood when the frame began: the delivery,
// both loudness readings, the trim, the note, the throws and each of the eight voices' notes.
TEST_F (Processor, TelemetryCarriesEveryReadingInItsOwnWord)
{
    using Telemetry = JovrinProcessor::Telemetry;
    using Internals = jv::testing::ProcessorInternals;
    const auto voice = jv::testing::syllables (220.0, 1.5);
    // Blocks of 32 from a fresh start line up with the control frames, one frame per block. A
    // remainder shorter than 32 at the end of the voice is left out.
    for (size_t at = 0; at + 32 <= voice.size(); at += 32)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 32);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, voice.data() + at, 32);
        p.processBlock (block, midi);
    }

    // The readings are planted straight in the context with values that differ from one another:
    // 59, 5, and 60 to 67 for the voices. A word stored in its neighbour's place therefore shows
    // up.
    auto& context = Internals::stageContext (p);
    context.detectedNote = 59;
    context.throwCount = 5;
    for (int v = 0; v < 8; ++v)
        context.voiceNotes[(size_t) v] = 60 + v;
    const auto& a = Internals::analyzer (p);
    // These have to be read before the next block. Its record holds the readings as they stand at
    // the start of the frame, and the analyzer and the loudness meters move on while the block is
    // processed.
    const float delivery[] = { a.activity(), a.rawTargetY(), a.rawTargetX(), a.onset(), a.held(), a.whisper() };
    const auto loudnessA = Internals::loudness (p, false), loudnessB = Internals::loudness (p, true);
    ASSERT_GT (loudnessA, -90.0f) << "the voice has been metered";
    // If the two loudness readings were equal, a record with their words swapped would pass
    // unnoticed.
    ASSERT_NE (loudnessA, loudnessB);
    run (32);

    const auto words = p.telemetry.read();
    for (int i = 0; i < jv::numEngineSettings; ++i)
        EXPECT_EQ (Telemetry::toFloat (words[(size_t) i]), settings()[(size_t) i]) << i;
    for (int i = 0; i < Telemetry::numDelivery; ++i)
        EXPECT_EQ (Telemetry::toFloat (words[(size_t) (Telemetry::firstDelivery + i)]), delivery[i]) << "delivery " << i;
    EXPECT_EQ (Telemetry::toFloat (words[Telemetry::loudnessA]), loudnessA);
    EXPECT_EQ (Telemetry::toFloat (words[Telemetry::loudnessB]), loudnessB);
    EXPECT_EQ (Telemetry::toFloat (words[Telemetry::abTrimDb]), Internals::abTrimDb (p));
    EXPECT_EQ (Telemetry::toInt (words[Telemetry::note]), 59);
    EXPECT_EQ (Telemetry::toInt (words[Telemetry::throwCount]), 5);
    for (int v = 0; v < Telemetry::numVoiceNotes; ++v)
        EXPECT_EQ (Telemetry::toInt (words[(size_t) (Telemetry::firstVoiceNote + v)]), 60 + v) << "voice " << v;
}

TEST_F (Processor, ScopeTapHoldsTheDryInputAlignedWithTheOutput)
{
    juce::AudioBuffer<float> b (2, 400);
    // A step at sample 100, with 0.2 on the left and 0.4 on the right, so the mono mean the tap
    // should hold is 0.3. Either channel alone or a plain sum would give another number.
    for (int i = 0; i < 400; ++i)
    {
        b.setSample (0, i, i >= 100 ? 0.2f : 0.0f);
        b.setSample (1, i, i >= 100 ? 0.4f : 0.0f);
    }
    const auto start = p.scopeTap.written.load();
    p.processBlock (b, midi);
    ASSERT_EQ (p.scopeTap.written.load(), start + 400);
    const auto latency = p.totalLatency();
    ASSERT_GT (latency, 0);
    // The delayed step lands at 100 + latency. This bound keeps that below 390, inside the 400
    // samples written.
    ASSERT_LT (latency, 290);
    // The written count keeps growing, and the mask folds it into the tap's ring, so the lookup
    // still works when the block straddles the end of the ring.
    auto dryAt = [&] (int i) { return p.scopeTap.dry[(start + (std::uint64_t) i) & jv::scope::Tap::mask].load(); };
    EXPECT_EQ (dryAt (100 + latency - 1), 0.0f);
    EXPECT_FLOAT_EQ (dryAt (100 + latency), 0.3f);
}

// Host buffers that split chunks anywhere: the tap's output trace is each written sample pair's mean,
// and each meter the larger of its last reading decayed once per chunk and the chunk's peak: the output
// meter's of the output, the input meter's of the sanitised input's mono sum (the input gain is 1).
TEST_F (Processor, ScopeTapAndMetersFollowEverySample)
{
    const auto inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The input rule the meter is checked against: a sample that isn't finite counts as 0, and the
    // rest is held within -64 to 64.
    auto sanitised = [] (float v) { return std::isfinite (v) ? std::clamp (v, -64.0f, 64.0f) : 0.0f; };
    run (48000);   // the click guard has opened
    juce::AudioBuffer<float> b (2, 100);
    int phase = 0, position = 0;   // 48000 samples in: on the chunk grid
    for (int hostBuffer : { 32, 7, 100, 1, 45 })
        for (int round = 0; round < 6; ++round, ++phase)
        {
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, hostBuffer);
            for (int i = 0; i < hostBuffer; ++i)
            {
                // The phase advances by 100 per block, the largest host buffer, so successive
                // blocks take different stretches of the sines.
                const auto t = (float) (phase * 100 + i);
                block.setSample (0, i, (round == 3 ? 3.0f : 0.4f) * std::sin (t * 0.07f));
                block.setSample (1, i, -0.3f * std::sin (t * 0.11f));
            }
            // With a host buffer of 1 the three writes all fall on sample 0: the left channel ends
            // as -100, the right as NaN, and the expected mono peak is |(-64 + 0) * 0.5| = 32.
            if (round == 2)
            {
                block.setSample (0, hostBuffer / 2, inf);
                block.setSample (1, hostBuffer / 3, nan);
                block.setSample (0, hostBuffer - 1, -100.0f);
            }
            // The input peaks are worked out before the call, because processBlock replaces the
            // block's samples with its output.
            std::vector<float> monoPeaks ((size_t) hostBuffer);
            for (int i = 0; i < hostBuffer; ++i)
                monoPeaks[(size_t) i] = std::abs ((sanitised (block.getSample (0, i)) + sanitised (block.getSample (1, i))) * 0.5f);
            auto inputMeter = p.inputMeter.load();
            const auto start = p.scopeTap.written.load();
            auto meter = p.outputMeter.load();
            p.processBlock (block, midi);
            ASSERT_EQ (p.scopeTap.written.load(), start + (std::uint64_t) hostBuffer);
            float peak = 0.0f, inputPeak = 0.0f;
            for (int i = 0; i < hostBuffer; ++i)
            {
                const auto l = block.getSample (0, i), r = block.getSample (1, i);
                EXPECT_EQ (p.scopeTap.out[(start + (std::uint64_t) i) & jv::scope::Tap::mask].load(), (l + r) * 0.5f)
                    << hostBuffer << " " << i;
                peak = std::max ({ peak, std::abs (l), std::abs (r) });
                inputPeak = std::max (inputPeak, monoPeaks[(size_t) i]);
                // A chunk ends on the 32-sample grid or at the end of the host buffer, whichever
                // comes first. At position 10 a buffer of 100 falls into chunks of 22, 32, 32 and
                // 14. The decay is applied per chunk, so a frame split over two buffers decays
                // twice.
                if ((position + i + 1) % 32 == 0 || i == hostBuffer - 1)
                {
                    meter = std::max (meter * 0.995f, peak);
                    inputMeter = std::max (inputMeter * 0.995f, inputPeak);
                    peak = inputPeak = 0.0f;
                }
            }
            // Exact equality is meant: the loop repeats the same float operations in the same
            // order, starting from the meter reading taken before the call.
            EXPECT_EQ (p.outputMeter.load(), meter) << hostBuffer << " " << round;
            EXPECT_EQ (p.inputMeter.load(), inputMeter) << hostBuffer << " " << round;
            position = (position + hostBuffer) % 32;
        }
}

TEST_F (Processor, ProcessBlockIsRealtimeSafeInEveryPath)
{
    // Blending and bypass are both switched on beforehand, outside the guarded expression, so that
    // only the processBlock calls are held to the realtime rules.
    set ("morph_amount", 0.7f);
    set ("bypass", 1.0f);
    // The sizes cover buffers shorter than a chunk, buffers that split chunks, and one of 4096,
    // eight times the prepared block size. Three calls in a row let the smaller ones start at
    // different places in a frame.
    for (int hostBuffer : { 1, 7, 32, 100, 512, 4096 })
    {
        juce::AudioBuffer<float> b (buffer.getArrayOfWritePointers(), 2, hostBuffer);
        b.clear();
        EXPECT_REALTIME_SAFE (for (int i = 0; i < 3; ++i) p.processBlock (b, midi)) << hostBuffer;
    }
    juce::AudioBuffer<float> none (buffer.getArrayOfWritePointers(), 2, 0);
    EXPECT_REALTIME_SAFE (p.processBlock (none, midi));
}

// The control frame reuses what the frame before worked out. Beside a processor that works every frame
// out afresh, through everything a frame depends on, in host buffers that split the frames, it must give
// the same output, telemetry and effective knobs to the bit.
TEST_F (Processor, FramesThatReuseTheirLastResultsGiveWhatFreshFramesGive)
{
    JovrinProcessor plain;
    // Reuse is switched off before the reference is prepared, so it doesn't carry over results
    // from its first frame on.
    jv::testing::ProcessorInternals::reuseFrames (plain) = false;
    plain.prepareToPlay (48000.0, 512);
    auto setBoth = [&] (const juce::String& id, float v)
    {
        set (id, v);
        auto* param = plain.getParameterTree().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    };
    // Applies a step to both processors, then runs their deferred work at once by hand. Both so
    // get their modules at the same sample; left to the message loop, one could get them later
    // than the other and the outputs would differ for that reason alone.
    auto both = [&] (auto&& step)
    {
        step (p);
        step (plain);
        p.handleAsyncUpdate();   // modules are built off the audio thread
        plain.handleAsyncUpdate();
    };

    const auto voice = jv::testing::syllables (220.0, 3.0);
    juce::AudioBuffer<float> a (2, 100), b (2, 100);
    size_t at = 0;
    float level = 1.0f;
    // Feeds the same voice to both processors in a repeating pattern of buffer sizes that totals
    // 249 samples, so chunk boundaries fall at changing places. The voice position carries over
    // from one step to the next. automate, if given, gets the buffer's index before that buffer is
    // processed. A failed assertion leaves this lambda only, so the later steps still run.
    auto play = [&] (int samples, const char* step, const std::function<void (int)>& automate = {})
    {
        const int sizes[] = { 32, 7, 100, 1, 45, 64 };
        for (int done = 0, k = 0; done < samples; ++k)
        {
            const auto n = std::min (sizes[k % 6], samples - done);
            if (automate)
                automate (k);
            juce::AudioBuffer<float> x (a.getArrayOfWritePointers(), 2, n), y (b.getArrayOfWritePointers(), 2, n);
            for (int i = 0; i < n; ++i, ++at)
                for (int ch = 0; ch < 2; ++ch)
                {
                    // The channels get different gains, so the two processors are compared on a
                    // true stereo signal. Setting level to 0 turns the same loop into silence.
                    const auto v = voice[at % voice.size()] * (ch == 0 ? 0.5f : 0.4f) * level;
                    x.setSample (ch, i, v);
                    y.setSample (ch, i, v);
                }
            p.processBlock (x, midi);
            plain.processBlock (y, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i)) << step << " at " << (long) at - n + i;
            done += n;
        }
        // State that the samples may not reveal is compared once at the end of the step: a stale
        // reused value could sit there unheard until a later change.
        ASSERT_EQ (p.telemetry.read(), plain.telemetry.read()) << step;
        ASSERT_EQ (p.getTailLengthSeconds(), plain.getTailLengthSeconds()) << step;
        const auto &c = p.getStageContext(), &d = plain.getStageContext();
        ASSERT_EQ (c.anySolo, d.anySolo) << step;
        for (int bus = 0; bus < jv::numBuses; ++bus)
        {
            const auto &x = c.buses[(size_t) bus], &y = d.buses[(size_t) bus];
            ASSERT_TRUE (x.level == y.level && x.pan == y.pan && x.solo == y.solo && x.mute == y.mute && x.rsend == y.rsend)
                << step << " bus " << bus;
        }
        for (int k = 0; k < jv::numKnobs; ++k)
            ASSERT_EQ (p.effectiveKnobs[(size_t) k].load(), plain.effectiveKnobs[(size_t) k].load()) << step << " knob " << k;
    };

    play (24000, "default program");
    setBoth ("impact", 0.93f);
    setBoth ("space", 1.0f);
    play (9600, "macros into the red zone");
    EXPECT_GT (p.getTailLengthSeconds(), 10.0) << "the delay's repeats outlast the floor";
    setBoth ("texture_mode", 2.0f);
    setBoth ("layers_mode", 3.0f);
    play (4800, "modes");
    setBoth (jv::mapLockIds[5], 1.0f);
    setBoth (jv::mapLockIds[0], 1.0f);
    play (4800, "map locks");
    setBoth ("expression", 1.0f);
    setBoth (jv::detailId (5, 2), 0.9f);
    play (4800, "expression and a detail");
    setBoth (jv::detailId (5, 2), 0.5f);
    play (2400, "detail back");
    setBoth ("morph_amount", 0.3f);
    play (4800, "morph");
    setBoth ("morph_target", 4.0f);
    setBoth ("morph_amount", 0.8f);
    play (4800, "morph past half to another target");
    setBoth ("morph_amount", 0.0f);
    both ([] (JovrinProcessor& q) { q.setCurrentProgram (3); });
    play (9600, "program change");
    setBoth (jv::smartLockId (0), 1.0f);
    both ([] (JovrinProcessor& q) { q.setCurrentProgram (9); });
    play (9600, "program change under a lock");
    // Another sound in the very modes of the one before.
    const auto modesBefore = jv::factoryPresets()[9].modes;
    both ([] (JovrinProcessor& q) { q.setCurrentProgram (1); });
    // The program change brings its own modes along, so they are put back to those of program 9
    // before any audio runs. The frames then see new sound settings under unchanged modes, a case
    // where comparing the modes alone would wrongly allow reuse.
    for (int k = 0; k < jv::numKnobs; ++k)
        setBoth (jv::modeIds[(size_t) k], (float) modesBefore[(size_t) k]);
    play (9600, "program change keeping the modes");
    JovrinProcessor other;
    other.setCurrentProgram (14);
    for (const auto& [id, v] : { std::pair<const char*, float> { "texture", 0.15f }, { "space", 0.95f }, { "expression", 0.2f } })
    {
        auto* param = other.getParameterTree().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
    juce::MemoryBlock state;
    other.getStateInformation (state);
    both ([&state] (JovrinProcessor& q) { q.setStateInformation (state.getData(), (int) state.getSize()); });
    play (9600, "another session's state");
    // The controls change at intervals of 1, 13, 17, 29 and 41 buffers. As these share no factor,
    // the changes meet in shifting combinations, and many buffers change just the one knob.
    play (9600, "host automation", [&] (int k) {
        setBoth ("presence", (float) (k % 11) / 10.0f);
        if (k % 17 == 0)
            setBoth ("in_gain", (float) (k % 3) * 2.0f);
        if (k % 29 == 0)
            setBoth ("key", (float) (k % 12));
        if (k % 41 == 0)
            setBoth (jv::busId (k % jv::numBuses, jv::busProp::solo), (float) (k % 2));
        if (k % 13 == 0)
            setBoth (jv::busId (1, jv::busProp::level), (float) (k % 7) - 6.0f);
    });
    // Long enough for the pad and the delivery to come to rest: frames ask the same again.
    level = 0.0f;
    play (480000, "silence");
    setBoth ("texture", 0.8f);
    play (4800, "a knob moved in the silence");
    level = 1.0f;
    setBoth ("bypass", 1.0f);
    setBoth ("quality", 0.0f);
    play (4800, "bypass and quality");
    setBoth ("bypass", 0.0f);
    // A prepared processor snaps its knobs at the first frame: the knob moves once that has passed.
    both ([] (JovrinProcessor& q) { q.prepareToPlay (96000.0, 256); });
    play (960, "sample rate raised");
    setBoth ("layers", 0.1f);
    play (9600, "knob moved at the raised rate");
    both ([] (JovrinProcessor& q) { q.prepareToPlay (44100.0, 64); });
    play (960, "sample rate lowered");
    setBoth ("layers", 0.9f);
    play (9600, "knob moved at the lowered rate");
    both ([] (JovrinProcessor& q) { q.reset(); });
    // Here the knob moves before the first frame after the reset, so it snaps to 0.2, whereas the
    // sample rate steps above let it glide.
    setBoth ("impact", 0.2f);
    play (4800, "reset");
}

TEST_F (Processor, DeferredWorkPreparesSlotUnitsOnlyOncePrepared)
{
    JovrinProcessor cold;
    // Without a sample rate there is nothing to prepare a unit for, so the deferred work must
    // leave all eight slots empty.
    cold.handleAsyncUpdate();
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ (cold.unitAt (s, cold.slotType (s)), nullptr) << s;

    // SetUp prepared p: every slot type with a unit has one, prepared.
    jv::rack::StageContext scratch;
    // makeUnit is used here as a question: a null result means the type has no unit, and the slot
    // is skipped. The unit it makes is dropped at once.
    for (int s = 0; s < 6; ++s)
        if (jv::rack::makeUnit (p.slotType (s), scratch) != nullptr)
        {
            const auto* unit = p.unitAt (s, p.slotType (s));
            ASSERT_NE (unit, nullptr) << s;
            EXPECT_TRUE (unit->prepared.load()) << s;
        }
}

TEST_F (Processor, PreparingTheSameSlotTypeTwiceKeepsOneUnit)
{
    // The rack mutex is held while units are built and compared, so the pointer kept in first
    // can't be replaced by another holder of the lock in between.
    const std::lock_guard<JovrinProcessor::Mutex> lock (p.getRackMutex());
    p.prepareUnit (7, 3);
    const auto* first = p.unitAt (7, 3);
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->prepared.load());
    // The second request must find the unit already there. Building another would change the
    // address and leave earlier pointers to the unit dangling.
    p.prepareUnit (7, 3);
    EXPECT_EQ (p.unitAt (7, 3), first);

    p.prepareUnit (7, 0);
    p.prepareUnit (-1, 3);
    p.prepareUnit (8, 3);
    EXPECT_EQ (p.unitAt (7, 0), nullptr);
}

TEST (ProcessorTelemetry, ReaderRacingTheWriterNeverSeesATornRecord)
{
    JovrinProcessor::Telemetry t;
    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        JovrinProcessor::Telemetry::Words w {};
        for (std::uint32_t k = 1; k <= 200000; ++k)
        {
            // Filling the whole record with one number makes a torn read visible: a mix of records
            // 7 and 8, say, would hold both numbers.
            w.fill (k);
            t.publish (w);
        }
        done.store (true);
    });

    int reads = 0, torn = 0;
    // The second condition guarantees one read even if the writer finishes before this thread gets
    // going. torn counts the words that differ from the first one, not the records.
    while (! done.load() || reads == 0)
    {
        const auto w = t.read();
        ++reads;
        for (auto x : w)
            torn += x != w[0];
    }
    writer.join();
    EXPECT_EQ (torn, 0) << "over " << reads << " reads";
    EXPECT_EQ (t.read()[72], 200000u);
}

TEST_F (Processor, EditorAndHostThreadsRunBesideTheAudioThread)
{
    std::atomic<bool> stop { false };
    // The audio thread has a buffer and MIDI buffer of its own, so the processor is the one object
    // both threads work on. It refers to p and stop by reference and must be joined before the
    // test returns.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 100);
        juce::MidiBuffer m;
        m.ensureSize (256);
        while (! stop.load())
        {
            for (int i = 0; i < 100; ++i)
            {
                b.setSample (0, i, 0.1f * (float) (i % 7));
                b.setSample (1, i, -0.05f);
            }
            p.processBlock (b, m);
        }
    });

    // The readings are summed so that the loads have a use, and one that isn't finite would carry
    // through to the check at the end.
    float seen = 0.0f;
    for (int round = 0; round < 40; ++round)
    {
        p.setCurrentProgram (round % 18);
        set ("impact", (float) (round % 5) / 4.0f);
        seen += p.effectiveKnobs[0].load() + p.padX.load() + p.inputMeter.load() + p.outputMeter.load();
        seen += JovrinProcessor::Telemetry::toFloat (p.telemetry.read()[0]);
        seen += (float) (p.scopeTap.written.load (std::memory_order_acquire) & 1);
        p.handleAsyncUpdate();
        seen += (float) p.getTailLengthSeconds();
    }
    stop.store (true);
    audio.join();
    EXPECT_TRUE (std::isfinite (seen));
}

// JUCE's LV2 wrapper destroys the processor on the host's thread while the bundle's own message thread runs
// timers (the parameter tree's among them): the destruction waits until that thread is between callbacks.
using ProcessorTeardown = jv::testing::JuceTest;

TEST_F (ProcessorTeardown, AnLv2ProcessorDestroyedOnAHostThreadWaitsForTheMessageThreadsCallbacks)
{
    // The constructor picks its wrapper type up from this setting, so it is set just before the
    // processor is made and put back right after; otherwise later processors made on this thread
    // would also count as LV2.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<JovrinProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_LV2);

    std::atomic<bool> started { false }, destroyed { false };
    // Stands for the host's thread. reset() blocks inside the destructor until the message thread
    // gives way, so destroyed is set only after the destruction is complete.
    std::thread host ([&] {
        started.store (true);
        processor.reset();
        destroyed.store (true);
    });

    // This thread is the message thread, busy inside a callback of its own while the host destroys.
    while (! started.load())
        std::this_thread::yield();
    // By now the host thread is running, and 300 ms give a destructor that doesn't wait ample time
    // to finish and set the flag.
    juce::Thread::sleep (300);
    EXPECT_FALSE (destroyed.load()) << "the processor was destroyed while a message-thread callback ran";

    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! destroyed.load() && juce::Time::getMillisecondCounter() < end)
    {
        // Passing true makes the call return when no message is pending, so the loop gets back to
        // its 20 second limit. Pumping has to come before the join: a join first would block the
        // very thread the destruction is waiting for.
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }
    host.join();
    EXPECT_TRUE (destroyed.load());
}
