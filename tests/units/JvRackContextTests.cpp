/*
 * Checks how a flat array of engine settings turns into what the rack's units read in a frame: the
 * space block with its mode adjustments, the tail length estimated from that block, the filled
 * frame and the transport. The space and tail tests share one base of settings and change just
 * what they need. Expected values are written out as numbers, so a new mode constant or limit has
 * to be entered here too.
 */
#include "JvRackContext.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <limits>

using namespace jv;
using namespace jv::rack;

namespace
{
// Size and damping sit at 0.5 and the rest is value-initialised, so a test switches on each send
// it wants counted.
EngineSettings silentSpace()
{
    EngineSettings s {};
    s[EP::ReverbSize] = 0.5f;
    s[EP::ReverbDamp] = 0.5f;
    return s;
}
} // namespace

TEST (JvRackContext, SpaceModesAdjustSendsSizeAndPreDelayWithoutReclamping)
{
    auto s = silentSpace();
    s[EP::ReverbSend] = 0.5f;
    s[EP::DelaySend] = 0.1f;
    // Feedback and pre-delay start close enough to their limits for a mode to push them over: 0.95
    // becomes 1.05 in mode 2 and 140 ms becomes 170 ms in mode 3, and neither is clamped again.
    s[EP::DelayFeedback] = 0.95f;
    s[EP::PreDelayMs] = 140.0f;
    s[EP::ReverbSize] = 0.4f;

    const auto room = makeSpaceBlock (s, 0, 120.0);
    EXPECT_FLOAT_EQ (room.reverbSize, 0.22f);
    EXPECT_FLOAT_EQ (room.preDelayMs, 70.0f);

    EXPECT_FLOAT_EQ (makeSpaceBlock (s, 1, 120.0).reverbSize, 0.7f);

    const auto echo = makeSpaceBlock (s, 2, 120.0);
    EXPECT_FLOAT_EQ (echo.reverbSend, 0.2f);
    EXPECT_FLOAT_EQ (echo.delaySend, 0.22f);
    EXPECT_FLOAT_EQ (echo.delayFeedback, 1.05f);

    const auto atmos = makeSpaceBlock (s, 3, 120.0);
    EXPECT_FLOAT_EQ (atmos.preDelayMs, 170.0f);   // beyond the setting's own maximum of 150
    EXPECT_FLOAT_EQ (atmos.reverbDamp, 0.7f);
    EXPECT_FLOAT_EQ (atmos.reverbSize, 0.82f);

    // Mode 7 has no adjustment, so the size stays at 0.4, and the number is still passed on as it
    // came.
    const auto unknown = makeSpaceBlock (s, 7, 90.0);
    EXPECT_FLOAT_EQ (unknown.reverbSize, 0.4f);
    EXPECT_EQ (unknown.mode, 7);
    EXPECT_EQ (unknown.tempo, 90.0);

    // The lower end is held all the same: a negative send comes out as exactly 0.
    s[EP::DelaySend] = -0.3f;
    EXPECT_EQ (makeSpaceBlock (s, 0, 120.0).delaySend, 0.0f);
}

TEST (JvRackContext, TailEstimateCoversDelayReverbAndAtmosphere)
{
    struct Case { const char* what; int mode; double tempo; float rs, size, ds, fb, throwAmount, atmos; double seconds; };
    // The echo cases rest on a delay of 0.75 beat with the tempo held to 40 to 300 BPM. 30 BPM
    // counts as 40, so 0.75 * 60 / 40 = 1.125 s, and 600 counts as 300, which gives 0.15 s.
    // Without feedback one more second is added.
    const Case cases[] = {
        { "nothing in use", 0, 120.0, 0, 0.5f, 0, 0.5f, 0, 0, 0.0 },
        { "reverb of size 1", 1, 120.0, 0.3f, 1.0f, 0, 0, 0, 0, 7.05 },
        { "slow atmosphere echoes", 3, 40.0, 0, 0.5f, 0.2f, 0.95f, 0, 0, 204.5 },
        { "slow tempo, no feedback", 0, 30.0, 0, 0.5f, 0.2f, 0, 0, 0, 1.125 + 1.0 },
        { "unknown tempo as slow", 0, std::numeric_limits<double>::quiet_NaN(), 0, 0.5f, 0.2f, 0, 0, 0, 1.125 + 1.0 },
        { "tempo 600 as 300", 0, 600.0, 0, 0.5f, 0.2f, 0, 0, 0, 0.15 + 1.0 },
        { "a throw alone counts", 0, 120.0, 0, 0.5f, 0, 0, 0.01f, 0, 0.375 + 1.0 },
        { "atmosphere send", 1, 120.0, 0, 0.5f, 0, 0, 0, 0.1f, 5.1 + 4.0 * 0.75 },
    };
    for (const auto& c : cases)
    {
        auto s = silentSpace();
        s[EP::ReverbSend] = c.rs;
        s[EP::ReverbSize] = c.size;
        s[EP::DelaySend] = c.ds;
        s[EP::DelayFeedback] = c.fb;
        s[EP::ThrowAmount] = c.throwAmount;
        s[EP::AtmosSend] = c.atmos;
        EXPECT_NEAR (tailEstimate (makeSpaceBlock (s, c.mode, c.tempo)), c.seconds, 0.05) << c.what;
    }
}

TEST (JvRackContext, FrameFillWritesEveryFieldThenBumpsTheRevision)
{
    StageContext ctx;
    EXPECT_EQ (ctx.layers.key, 9);
    EXPECT_FLOAT_EQ (ctx.space.delayDuck, 0.7f);
    EXPECT_TRUE (ctx.rampAllOnes);
    EXPECT_EQ (ctx.detectedNote, -1);

    EngineSettings s {};
    // Each setting holds its own index, so a field filled from the wrong setting shows the wrong
    // number.
    for (int i = 0; i < numEngineSettings; ++i)
        s[(size_t) i] = (float) i;
    std::array<BusSettings, numBuses> buses {};
    buses[3].solo = true;
    const std::array<int, numKnobs> modes { 1, 2, 3, 0, 4, 1 };

    EXPECT_REALTIME_SAFE (fillFrame (ctx, s, modes, 4, 2, 97.0, buses, 0.6f));
    EXPECT_EQ (ctx.revision, 1);
    EXPECT_TRUE (ctx.anySolo);
    EXPECT_EQ (ctx.space.mode, 1);
    EXPECT_EQ (ctx.space.tempo, 97.0);
    EXPECT_FLOAT_EQ (ctx.space.atmosSend, (float) EP::AtmosSend);
    EXPECT_FLOAT_EQ (ctx.layers.doubleMix, (float) EP::DoubleMix);
    EXPECT_FLOAT_EQ (ctx.layers.choirVox, (float) EP::ChoirVox);
    EXPECT_EQ (ctx.layers.key, 4);
    EXPECT_EQ (ctx.layers.scale, 2);
    EXPECT_EQ (ctx.modes, modes);
    EXPECT_FLOAT_EQ (ctx.voiceActivity, 0.6f);

    // Solo has to be worked out afresh on each fill; a flag that was only ever set would stay true
    // here.
    buses[3].solo = false;
    fillFrame (ctx, s, modes, 4, 2, 97.0, buses, 0.6f);
    EXPECT_FALSE (ctx.anySolo);
    EXPECT_EQ (ctx.revision, 2);
}

TEST (JvRackContext, WithoutAHostClockUnitsSeeOnlyTheTempo)
{
    const auto t = unitTransport (133.0);
    EXPECT_EQ (t.bpm, 133.0);
    EXPECT_EQ (t.ppqPosition, -1.0);
    EXPECT_FALSE (t.isPlaying || t.bpmValid || t.ppqValid);
}

TEST (JvRackContext, UnitsHearTheHostsPositionWhereTheirAudioWasPlayed)
{
    // 90 BPM: a beat is 32000 samples at 48 kHz.
    struct Case { bool playing, ppqValid; double samplesLate, ppq; };
    // Lateness moves the position by samplesLate / 32000 beats, so 16000 gives 4 + 0.5 and -8000
    // gives 4 - 0.25. A stopped host or an invalid position leaves it at 4.0.
    for (auto c : { Case { true, true, 0.0, 4.0 }, { true, true, 16000.0, 4.5 }, { true, true, -8000.0, 3.75 },
                    { false, true, 16000.0, 4.0 }, { true, false, 16000.0, 4.0 } })
    {
        brannoc::host::TransportSnapshot host;
        host.bpm = 90.0;
        host.bpmValid = true;
        host.ppqPosition = 4.0;
        host.ppqValid = c.ppqValid;
        host.isPlaying = c.playing;
        const auto t = unitTransport (host, c.samplesLate, 48000.0);
        EXPECT_DOUBLE_EQ (t.ppqPosition, c.ppq) << c.samplesLate << " samples late, playing " << c.playing;
        EXPECT_EQ (t.bpm, 90.0);
        EXPECT_TRUE (t.bpmValid);
        EXPECT_EQ (t.isPlaying, c.playing);
        EXPECT_EQ (t.ppqValid, c.ppqValid);
    }
}
