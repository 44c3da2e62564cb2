/*
 * Renders short signals through the motion, presence, impact and texture units built by makeUnit
 * and compares samples or levels. A test fills a StageContext, preparedUnit ties a unit to it, and
 * renderUnit feeds the stereo signal. The unit takes settings and modes from that context at its
 * first chunk and again when revision changes, so the context must outlive the unit and a write
 * without a new revision goes unheard. The stages work on the mid, (left + right) / 2, and pass
 * the side through undelayed.
 */
#include "JvRackImpact.h"
#include "JvRackMotion.h"
#include "JvRackPresence.h"
#include "JvRackTexture.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/Spectrum.h"
#include "support/StageHarness.h"
#include "support/ToneResponse.h"

#include <cmath>
#include <limits>

using namespace jv::testing;
using jv::EP;

namespace
{
enum Type { motion = 1, presence = 2, impact = 3, texture = 4 };
constexpr Type allTypes[] { motion, presence, impact, texture };

/** A context as a lively frame of the default chain leaves it. */
jv::rack::StageContext busyContext()
{
    jv::rack::StageContext ctx;
    auto& s = ctx.settings;
    s[EP::CompThreshDb] = -24.0f; s[EP::CompRatio] = 4.0f; s[EP::ParallelMix] = 0.4f; s[EP::TransientAmt] = 0.6f; s[EP::ImpactSpeed] = 1.5f;
    s[EP::Drive] = 18.0f; s[EP::SatMix] = 0.6f; s[EP::LoFi] = 0.2f; s[EP::Warmth] = 3.0f;
    s[EP::HpfHz] = 90.0f; s[EP::BodyDb] = 2.0f; s[EP::MudDb] = -3.0f; s[EP::PresenceDb] = 4.0f; s[EP::AirDb] = 3.0f; s[EP::Deess] = 0.7f;
    s[EP::MotionRate] = 3.0f; s[EP::MotionDepth] = 0.7f; s[EP::MotionFeedback] = 0.6f; s[EP::MotionMix] = 0.8f;
    // One mode per knob, in another order than the type numbers: index 0 goes to impact, 1 to
    // motion, 2 to texture and 3 to presence.
    ctx.modes = { 1, 2, 2, 1, 0, 0 };
    ctx.revision = 1;
    return ctx;
}

// The unit goes on reading ctx after this returns, so callers keep ctx in a local that lives
// longer than the unit. A null result skips prepareUnit and is returned as it is.
std::unique_ptr<jv::rack::Unit> preparedUnit (int type, jv::rack::StageContext& ctx, double rate = 48000.0)
{
    auto unit = jv::rack::makeUnit (type, ctx);
    if (unit != nullptr)
        unit->prepareUnit (rate, 512, 2);
    return unit;
}

Stereo voiceInStereo (double seconds = 0.3)
{
    return { vowel (210.0, seconds, 48000.0, 0.4f), noise (seconds, 48000.0, 0.1f, 7) };
}
} // namespace

TEST (StageUnits, FactoryBuildsTheFourMidSideStagesWithoutControls)
{
    jv::rack::StageContext ctx;
    for (auto type : allTypes)
    {
        auto unit = jv::rack::makeUnit (type, ctx);
        ASSERT_NE (unit, nullptr) << type;
        EXPECT_FALSE (unit->prepared.load());
        // Comparing addresses proves that info returns the one shared object and not a copy with
        // equal fields.
        for (auto control : { -1, 0, 31, 32 })
            EXPECT_EQ (&unit->info (control), &jv::rack::noControl()) << type;
    }
    EXPECT_NE (dynamic_cast<jv::rack::MotionUnit*> (jv::rack::makeUnit (motion, ctx).get()), nullptr);
    EXPECT_NE (dynamic_cast<jv::rack::PresenceUnit*> (jv::rack::makeUnit (presence, ctx).get()), nullptr);
    EXPECT_NE (dynamic_cast<jv::rack::ImpactUnit*> (jv::rack::makeUnit (impact, ctx).get()), nullptr);
    EXPECT_NE (dynamic_cast<jv::rack::TextureUnit*> (jv::rack::makeUnit (texture, ctx).get()), nullptr);
}

TEST (StageUnits, SideSignalPassesUntouchedAndInTime)
{
    for (auto type : allTypes)
    {
        auto ctx = busyContext();
        ctx.modes[2] = 0;   // Clean maps silence to exact silence
        auto unit = preparedUnit (type, ctx);

        // A side-only signal has a mid of exactly 0, which every stage leaves at 0.
        const auto side = noise (0.2, 48000.0, 0.3f, 3);
        Stereo in { side, side };
        // With right = -left, a sample of 0.3 gives a mid of 0 and a side of (0.3 + 0.3) / 2 =
        // 0.3. Left and right are rebuilt as 0.3 and -0.3 without rounding, so exact equality can
        // be asked.
        for (auto& r : in.right) r = -r;
        EXPECT_EQ (renderUnit (*unit, in), in) << jv::rack::typeName (type);

        // With a mid signal present the side still arrives sample for sample.
        unit->resetUnit();
        const auto busy = voiceInStereo();
        const auto out = renderUnit (*unit, busy);
        double worst = 0.0;
        // Left minus right is (mid + side) - (mid - side) = 2 x side, so whatever the stage did to
        // the mid cancels, its latency included. Only float rounding remains, hence a small limit
        // and not equality.
        for (size_t i = 0; i < busy.left.size(); ++i)
            worst = std::max (worst, (double) std::abs ((out.left[i] - out.right[i]) - (busy.left[i] - busy.right[i])));
        EXPECT_LT (worst, 1.0e-5) << jv::rack::typeName (type);
    }
}

TEST (StageUnits, OneChannelIsProcessedAsMidAlone)
{
    auto ctx = busyContext();
    for (auto type : allTypes)
    {
        auto stereoUnit = preparedUnit (type, ctx), monoUnit = preparedUnit (type, ctx);
        const auto mono = vowel (190.0, 0.2, 48000.0, 0.3f);
        // An empty right channel means one-channel processing. With equal channels the mid is (x +
        // x) / 2 = x and the side 0, so both routes feed the stage the same samples and must match
        // bit for bit.
        EXPECT_EQ (renderUnit (*monoUnit, { mono, {} }).left, renderUnit (*stereoUnit, { mono, mono }).left) << jv::rack::typeName (type);
    }
}

TEST (StageUnits, SettingsFollowTheContextRevisionOnly)
{
    jv::rack::StageContext ctx;
    ctx.settings[EP::CompThreshDb] = -12.0f;
    ctx.settings[EP::CompRatio] = 3.0f;
    ctx.settings[EP::ImpactSpeed] = 1.0f;
    ctx.modes[0] = 1;
    auto unit = preparedUnit (impact, ctx);
    // A square wave holds its peak, so the output peak shows the gain directly. At -60 dB it lies
    // 48 dB under the first threshold and 20 dB under the second, so the figure is a fixed gain
    // and not compression.
    const auto quiet = square (dbToGain (-60.0), 0.5);
    // Renders through the same unit on each call, so settings it took earlier stay in force
    // between calls.
    auto gainDb = [&] { return gainToDb (peak (steadyPart (renderUnit (*unit, { quiet, quiet }).left, 0.4)) / dbToGain (-60.0)); };

    EXPECT_NEAR (gainDb(), 3.2, 0.01);                  // applied at the first chunk though the revision is 0
    ctx.settings[EP::CompThreshDb] = -40.0f;            // written without a new frame
    ctx.settings[EP::CompRatio] = 20.0f;
    EXPECT_NEAR (gainDb(), 3.2, 0.01);
    ctx.revision = std::numeric_limits<int>::min();     // a wrapped counter still counts as new
    EXPECT_NEAR (gainDb(), 12.0, 0.01);
}

TEST (StageUnits, EachStageReadsItsOwnSettingsAndMode)
{
    // A cross-wired setting or knob mode shows up as a wrong level or a wrong shape.
    const auto quiet = square (dbToGain (-60.0), 0.5);
    {
        jv::rack::StageContext ctx;
        ctx.settings[EP::CompThreshDb] = -40.0f; ctx.settings[EP::CompRatio] = 20.0f; ctx.settings[EP::ImpactSpeed] = 1.0f;
        auto unit = preparedUnit (impact, ctx);
        EXPECT_NEAR (gainToDb (peak (steadyPart (renderUnit (*unit, { quiet, quiet }).left, 0.4)) / dbToGain (-60.0)), 12.0, 0.01);
    }
    {
        jv::rack::StageContext ctx;
        // Keeps the high-pass far under the 4 kHz tone, so that only the 6 dB of presence and the
        // mode's 2 dB make up the expected 8.
        ctx.settings[EP::HpfHz] = 20.0f;
        ctx.settings[EP::PresenceDb] = 6.0f;
        ctx.modes[3] = 1;                                 // Forward: +2 dB at 4 kHz
        auto unit = preparedUnit (presence, ctx);
        const auto in = sine (4000.0, 0.3, 48000.0, 0.05f);
        EXPECT_NEAR (toneGainDb (in, renderUnit (*unit, { in, in }).left, 4000.0, 48000.0), 8.0, 0.05);
    }
    {
        jv::rack::StageContext ctx;
        ctx.settings[EP::Warmth] = 8.0f;                  // mix 0: only the tilt is heard
        auto unit = preparedUnit (texture, ctx);
        const auto in = sine (12000.0, 0.3, 48000.0, 0.05f);
        // Warmth w is a high shelf of -w dB at 4.5 kHz plus a low shelf of 0.6 x w dB at 250 Hz,
        // so 8 gives -8 and +4.8. At 12 kHz the low shelf adds next to nothing.
        EXPECT_NEAR (toneGainDb (in, renderUnit (*unit, { in, in }).left, 12000.0, 48000.0),
                     rbjMagnitudeDb (Rbj::highShelf, 48000.0, 4500.0, 1.0, -8.0, 12000.0) + rbjMagnitudeDb (Rbj::lowShelf, 48000.0, 250.0, 1.0, 4.8, 12000.0), 0.05);
    }
    {
        jv::rack::StageContext ctx;
        ctx.settings[EP::MotionRate] = 4.0f; ctx.settings[EP::MotionDepth] = 1.0f; ctx.settings[EP::MotionMix] = 1.0f;
        ctx.modes[1] = 3;                                 // Tremolo
        auto unit = preparedUnit (motion, ctx);
        // A constant input of 1 turns the output into the gain curve itself. Full depth must pull
        // it almost to 0, and taking off 0.5 makes it cross zero so that its rate can be counted.
        const std::vector<float> one (48000, 1.0f);
        const auto out = steadyPart (renderUnit (*unit, { one, one }).left, 0.2);
        EXPECT_LT (*std::min_element (out.begin(), out.end()), 1.0e-3f);
        EXPECT_NEAR (zeroCrossingHz ([&] { auto x = out; for (auto& v : x) v -= 0.5f; return x; }(), 48000.0), 4.0, 0.05);
    }
}

TEST (StageUnits, TextureAtMixZeroIsTheInputDelayedByItsReportedLatency)
{
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
        for (int mode = 0; mode < 4; ++mode)
        {
            auto ctx = busyContext();
            ctx.settings[EP::SatMix] = 0.0f;
            ctx.settings[EP::Warmth] = 0.0f;
            ctx.modes[2] = mode;
            auto unit = preparedUnit (texture, ctx, rate);
            const auto latency = (size_t) unit->unitLatency();
            ASSERT_GT (latency, 0u);
            const Stereo in { vowel (200.0, 0.1, rate), noise (0.1, rate, 0.2f) };
            const auto out = renderUnit (*unit, in);
            bool delayedExactly = true;
            // Starts at latency because i - latency is unsigned and would wrap for smaller i.
            for (size_t i = latency; i < in.left.size(); ++i)
            {
                const auto mid = (in.left[i - latency] + in.right[i - latency]) * 0.5f;
                const auto side = (in.left[i] - in.right[i]) * 0.5f;
                // Only the mid is late: with a latency of 10, output 100 joins the mid of sample
                // 90 to the side of sample 100. One flag keeps a failure to one message per mode
                // and rate.
                delayedExactly &= out.left[i] == mid + side && out.right[i] == mid - side;
            }
            EXPECT_TRUE (delayedExactly) << "mode " << mode << " at " << rate;
        }
}

TEST (StageUnits, DenormalInputStaysFiniteAndTiny)
{
    for (auto type : allTypes)
    {
        auto ctx = busyContext();
        auto unit = preparedUnit (type, ctx);
        Stereo tiny { std::vector<float> (9600), std::vector<float> (9600) };
        for (size_t i = 0; i < tiny.left.size(); ++i)
        {
            // Both levels are below the smallest normal float, about 1.2e-38. Left flips sign on
            // each sample while right is constant, so the mid has an alternating and a constant
            // part.
            tiny.left[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-40f;
            tiny.right[i] = 3.0e-39f;
        }
        const auto out = renderUnit (*unit, tiny);
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i]) && std::abs (out.left[i]) < 1.0e-5f)
                << jv::rack::typeName (type) << " at " << i;
    }
}

TEST (StageUnits, ProcessingTakesNoLockAndAllocatesNothing)
{
    for (auto type : allTypes)
    {
        auto ctx = busyContext();
        auto unit = preparedUnit (type, ctx);
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        const brannoc::host::TransportSnapshot transport {};
        const auto voice = vowel (220.0, 0.1);
        EXPECT_REALTIME_SAFE (
            for (size_t i = 0; i + 32 <= voice.size(); i += 32)
            {
                // A new revision on every second chunk covers both taking a frame and running on
                // the old one. The mode moves every 640 samples, a multiple of 64, so it arrives
                // together with a new revision.
                ctx.revision += (i % 64 == 0) ? 1 : 0;
                // Turns only the knob of the stage under test, through modes 0 to 3 and round
                // again: 1920 / 640 = 3, then 2560 / 640 = 4 wraps to 0.
                ctx.modes[(size_t) (type == impact ? 0 : type == motion ? 1 : type == texture ? 2 : 3)] = (int) (i / 640) % 4;
                buffer.copyFrom (0, 0, voice.data() + i, 32);
                buffer.copyFrom (1, 0, voice.data() + i, 32);
                unit->process (buffer, midi, transport);
                (void) unit->unitLatency();
            }
            unit->resetUnit()) << jv::rack::typeName (type);
    }
}

TEST (StageUnits, MidSignalIsTheEngineRunOnTheStagesOwnSettings)
{
    auto ctx = busyContext();
    ctx.modes = { 2, 4, 3, 1, 0, 0 };   // a different mode on every knob, so a mode read from the wrong knob shows
    const auto& s = ctx.settings;
    const auto voice = vowel (230.0, 0.3, 48000.0, 0.4f);

    auto engineOutput = [&] (auto engine, auto settings) {
        engine.prepare (48000.0);
        engine.apply (settings);
        return renderChunks (engine, voice);
    };
    // With one channel the mid is the voice itself, so the unit and the bare engine get the same
    // input.
    auto unitOutput = [&] (int type) { auto unit = preparedUnit (type, ctx); return renderUnit (*unit, { voice, {} }).left; };

    // Settings are filled by position, so the order here must match the engine's fields. The
    // closing literal repeats the knob's entry in ctx.modes: 2 is modes[0], and further down 1 is
    // modes[3], 4 is modes[1] and 3 is modes[2].
    EXPECT_EQ (unitOutput (impact), engineOutput (jv::ImpactProcessor {}, jv::ImpactProcessor::Settings {
        s[EP::CompThreshDb], s[EP::CompRatio], s[EP::ParallelMix], s[EP::TransientAmt], s[EP::ImpactSpeed], 2 }));
    EXPECT_EQ (unitOutput (presence), engineOutput (jv::PresenceProcessor {}, jv::PresenceProcessor::Settings {
        s[EP::HpfHz], s[EP::BodyDb], s[EP::MudDb], s[EP::PresenceDb], s[EP::AirDb], s[EP::Deess], 1 }));
    EXPECT_EQ (unitOutput (motion), engineOutput (jv::MotionProcessor {}, jv::MotionProcessor::Settings {
        s[EP::MotionRate], s[EP::MotionDepth], s[EP::MotionFeedback], s[EP::MotionMix], 4 }));

    jv::TextureProcessor textureEngine;   // holds an oversampler, so it is built in place
    textureEngine.prepare (48000.0);
    textureEngine.apply ({ s[EP::Drive], s[EP::SatMix], s[EP::LoFi], s[EP::Warmth], 3 });
    EXPECT_EQ (unitOutput (texture), renderChunks (textureEngine, voice));
}
