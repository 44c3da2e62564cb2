// Every unit type a rack slot can hold, hit by bad samples: once the rack has reset it, it plays exactly
// as a unit of its type that never saw them.
#include "JvRack.h"
#include "Params.h"

#include "support/JuceTest.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/StageHarness.h"
#include "support/TempoBusFolder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace jv::testing;
using jv::EP;

namespace
{
/** A frame with every stage at work, made the way the processor makes it. */
jv::rack::StageContext livelyFrame()
{
    jv::EngineSettings s {};
    for (int e = 0; e < jv::numEngineSettings; ++e)
        s[(size_t) e] = 0.5f * (jv::epInfo (e).minimum + jv::epInfo (e).maximum);
    s[EP::CompThreshDb] = -24.0f; s[EP::CompRatio] = 4.0f; s[EP::Drive] = 18.0f; s[EP::Deess] = 0.7f;
    s[EP::MotionMix] = 0.8f; s[EP::DoubleMix] = 1.0f; s[EP::HarmonyMix] = 0.8f; s[EP::ChoirMix] = 0.8f;
    s[EP::ReverbSend] = 0.5f; s[EP::DelaySend] = 0.4f; s[EP::AtmosSend] = 0.3f;
    jv::rack::StageContext ctx;
    std::array<jv::BusSettings, jv::numBuses> buses {};
    jv::rack::fillFrame (ctx, s, { 1, 2, 2, 1, 0, 2 }, 9, 1, 120.0, buses, 1.0f);
    return ctx;
}

/** The slot controls at their defaults, with the named ones set to real values. */
jv::rack::Controls controlsOf (const jv::rack::Unit& unit, const std::map<juce::String, float>& real)
{
    jv::rack::Controls c {};
    for (int i = 0; i < jv::rack::numControls; ++i)
    {
        const auto& info = unit.info (i);
        c[(size_t) i] = info.defaultValue;
        if (const auto it = real.find (info.paramId); info.valid && it != real.end())
            c[(size_t) i] = info.range.convertTo0to1 (it->second);
    }
    return c;
}

Stereo render (jv::rack::Unit& unit, const jv::rack::Controls& controls, Stereo in)
{
    unit.apply (controls);
    return renderUnit (unit, std::move (in));
}

bool allFinite (const Stereo& s)
{
    for (const auto* c : { &s.left, &s.right })
        for (auto v : *c)
            if (! std::isfinite (v))
                return false;
    return true;
}

/** Every type a slot can hold, with what makes it do more than pass the voice (the stages take theirs
    from the frame). Face shifts through Rubber Band, whose reset keeps some of its analysis, so a reset
    Face is held to a fresh one's level rather than to its samples. */
struct Row
{
    int type;
    std::map<juce::String, float> controls {};
    bool exact = true;
};
const Row rows[] {
    { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 }, { 7 }, { 8 }, { 9 }, { 10 }, { 11 }, { 12 },
    { 13, { { "mix", 0.8f } } },
    { 14, { { "mix", 0.5f }, { "pitch", 3.0f } }, false },
    { 15 }, { 16 },
};

class UnitRecovery : public JuceTest
{
protected:
    TempoBusFolder bus;   // the modules that read the session bus find none
};
} // namespace

TEST_F (UnitRecovery, BadSamplesThenAResetLeaveEveryTypePlayingAsAFreshOne)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Burst { const char* what; std::function<void (Stereo&)> spoil; };
    const Burst bursts[] = {
        { "a NaN and an infinity each way", [=] (Stereo& s) { s.left[1000] = nan; s.right[1001] = inf; s.left[1002] = -inf; } },
        { "64 NaN on both sides", [=] (Stereo& s) {
              std::fill (s.left.begin() + 5000, s.left.begin() + 5064, nan);
              std::fill (s.right.begin() + 5000, s.right.begin() + 5064, nan); } },
    };
    const Stereo voice { vowel (210.0, 0.2, 48000.0, 0.4f), noise (0.2, 48000.0, 0.1f, 7) };

    ASSERT_EQ ((int) std::size (rows), jv::rack::numTypes - 1);
    for (const auto& row : rows)
        for (const auto& burst : bursts)
        {
            const auto type = row.type;
            auto ctx = livelyFrame();
            auto hit = jv::rack::makeUnit (type, ctx), clean = jv::rack::makeUnit (type, ctx);
            ASSERT_NE (hit, nullptr) << type;
            hit->prepareUnit (48000.0, 512, 2);
            clean->prepareUnit (48000.0, 512, 2);
            const auto controls = controlsOf (*hit, row.controls);

            render (*clean, controls, voice);
            auto spoiled = voice;
            burst.spoil (spoiled);
            render (*hit, controls, spoiled);

            EXPECT_REALTIME_SAFE (hit->resetUnit());
            clean->resetUnit();
            const auto after = render (*hit, controls, voice);
            const auto fresh = render (*clean, controls, voice);
            const auto what = juce::String (jv::rack::typeName (type)) + " after " + burst.what;
            EXPECT_TRUE (allFinite (after)) << what;
            EXPECT_GT (rms (after.left), 0.01) << what;
            if (row.exact)
                EXPECT_TRUE (after == fresh) << what;
            else
                EXPECT_NEAR (gainToDb (rms (after.left)), gainToDb (rms (fresh.left)), 1.0) << what;
        }
}
