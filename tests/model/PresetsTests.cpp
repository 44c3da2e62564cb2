/*
 * Checks the way from a preset to engine settings. compileArch turns the rows of a preset into
 * counted arrays, and computeSettings evaluates them: it starts from the base, applies each knob's
 * targets and then its red rows in knob order, adds the detail trims, and last applies range and
 * pins. Many tests build a preset with bare() or generic() and call evaluate(), which compiles
 * afresh each time. A SettingsPlan keeps work between frames, so its tests take computeSettings as
 * the reference and compare bits. The later tests hold the factory presets against tables written
 * out in full.
 */
#include "Presets.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#if defined (__SSE2__)
 #include <xmmintrin.h>
#endif

using jv::EP;

namespace
{
using Knobs = std::array<float, jv::numKnobs>;
using Modes = std::array<int, jv::numKnobs>;
using Details = std::array<float, jv::numDetails>;

// At 0.5 a detail trims nothing; 0 and 1 are a full turn down and up. An adding trim grows evenly
// in between, so 0.75 adds half of its full amount.
Details neutralDetails()
{
    Details d;
    d.fill (0.5f);
    return d;
}

// Details lie in one flat array, knob after knob. One is turned and all others stay neutral, so a
// change in the result belongs to that detail.
Details withDetail (int knob, int detail, float value)
{
    auto d = neutralDetails();
    d[(size_t) (knob * jv::detailsPerKnob + detail)] = value;
    return d;
}

jv::EngineSettings evaluate (const jv::Preset& p, Knobs knobs, Modes modes, Details details = neutralDetails())
{
    return jv::computeSettings (jv::compileArch (p), knobs, modes, details);
}

// make gives the same base and maps whatever its arguments are, so this is the common design that
// the factory presets are compared with.
jv::Preset generic()
{
    return jv::make ("Generic", "Test", {}, {}, 0.5f);
}

/** A preset whose base sits at each setting's minimum and whose maps are only the given rows. */
jv::Preset bare()
{
    jv::Preset p;
    // A base at its minimum passes the final range clamp unchanged, so a setting that ends
    // elsewhere was moved by a row, a trim or a pin.
    for (int i = 0; i < jv::numEngineSettings; ++i)
        p.base[(size_t) i] = jv::epInfo (i).minimum;
    return p;
}

bool sameTarget (const jv::Target& a, const jv::Target& b)
{
    return a.setting == b.setting && a.from == b.from && a.to == b.to && a.curve == b.curve && a.modeMask == b.modeMask;
}

// Rows are compared by position and not as a set, because a later row replaces an earlier one on
// the same setting. Their order is therefore part of the sound.
bool sameMaps (const jv::KnobMap& a, const jv::KnobMap& b)
{
    if (a.targets.size() != b.targets.size() || a.red.size() != b.red.size())
        return false;
    for (size_t i = 0; i < a.targets.size(); ++i)
        if (! sameTarget (a.targets[i], b.targets[i]))
            return false;
    for (size_t i = 0; i < a.red.size(); ++i)
        if (a.red[i].setting != b.red[i].setting || a.red[i].value != b.red[i].value || a.red[i].modeMask != b.red[i].modeMask)
            return false;
    return true;
}
} // namespace

//==============================================================================
TEST (PresetRecord, DefaultPinsNothingAndMovesNothing)
{
    const jv::Preset p;
    EXPECT_EQ (p.expression, 0.5f);
    // NaN means that a setting is not pinned, whereas 0 would pin it at zero. isnan is needed
    // because NaN equals nothing, itself included.
    for (float o : p.overrides)
        EXPECT_TRUE (std::isnan (o));
    for (const auto& m : p.maps)
        EXPECT_TRUE (m.targets.empty() && m.red.empty());
    for (const auto& c : p.corners)
    {
        for (float k : c.knob)
            EXPECT_EQ (k, 0.0f);
        EXPECT_EQ (c.reverbDuck + c.delayDuck + c.delaySend, 0.0f);
    }
}

TEST (PresetRecord, CopyOwnsItsRows)
{
    const auto original = generic();
    auto copy = original;
    // Changing a row and clearing a list in the copy must leave the original with its end value of
    // 24 and its two red rows. Other tests edit copies of shared presets and depend on this.
    copy.maps[2].targets[0].to = 1.0f;
    copy.maps[2].red.clear();
    EXPECT_EQ (original.maps[2].targets[0].to, 24.0f);
    EXPECT_EQ (original.maps[2].red.size(), 2u);
}

//==============================================================================
TEST (ComputeSettings, TextureAtNinetyPercentEntersTheRedZone)
{
    const Knobs knobs { 0, 0, 0.9f, 0, 0, 0 };
    const auto s = evaluate (generic(), knobs, {});
    // The target row gives 24 * 0.9^1.3, about 20.93. The red zone runs from 0.85 to 1, so 0.9 is
    // a third of the way in and draws the value a third of the way to 36: 20.93 + 5.02 = 25.95.
    // LoFi goes a third of the way from 0 to 0.5 in the same manner.
    EXPECT_NEAR (s[EP::Drive], 25.952f, 1e-3f);
    EXPECT_NEAR (s[EP::SatMix], 0.9387f, 1e-4f);
    EXPECT_NEAR (s[EP::LoFi], 0.16667f, 1e-4f);

    // 0.75 is half a turn up, so the Drive trim of 10 dB adds 5 dB to the 25.952 above.
    const auto gritty = evaluate (generic(), knobs, {}, withDetail (2, 1, 0.75f));
    EXPECT_NEAR (gritty[EP::Drive], 30.952f, 1e-3f);
}

TEST (ComputeSettings, RedZoneStartsStrictlyAboveEightyFivePercentAndCompletesAtTheTop)
{
    const auto atEdge = evaluate (generic(), { 0, 0, 0.85f, 0, 0, 0 }, {});
    // At exactly 0.85 only the target's curve acts. If the red zone already had a share here, LoFi
    // would be above 0.
    EXPECT_FLOAT_EQ (atEdge[EP::Drive], 24.0f * std::pow (0.85f, 1.3f));
    EXPECT_EQ (atEdge[EP::LoFi], 0.0f);

    const auto justAbove = evaluate (generic(), { 0, 0, 0.851f, 0, 0, 0 }, {});
    EXPECT_GT (justAbove[EP::LoFi], 0.0f);

    const auto top = evaluate (generic(), { 0, 0, 1, 0, 0, 0 }, {});
    // At the top the red row has full weight, so Drive arrives at the red value of 36 and no
    // longer at the target's end of 24.
    EXPECT_FLOAT_EQ (top[EP::Drive], 36.0f);
    EXPECT_FLOAT_EQ (top[EP::LoFi], 0.5f);
}

TEST (ComputeSettings, ModeMasksSelectRows)
{
    struct Case { int mask; int mode; bool acts; };
    // The mode is held within 0 to 31, and a row acts when that bit is set in its mask. Mode -3
    // thus tests bit 0, and mode 40 tests bit 31, the one bit set in INT_MIN. 22 is 2 + 4 + 16, so
    // it takes modes 1, 2 and 4 but not 3. A mask of -1 takes every mode and 0 takes none.
    for (auto c : { Case { 0, 0, false }, Case { -1, 7, true }, Case { 1, -3, true }, Case { 2, -3, false },
                    Case { 1 << 7, 7, true }, Case { 1 << 2, 7, false }, Case { INT_MIN, 40, true },
                    Case { 22, 2, true }, Case { 22, 3, false } })
    {
        auto p = bare();
        // Both ends of the row are 0.7, so the result does not depend on the knob's position, only
        // on whether the row acts at all.
        p.maps[0].targets.push_back ({ EP::ParallelMix, 0.7f, 0.7f, 1.0f, c.mask });
        const auto s = evaluate (p, { 0.5f, 0, 0, 0, 0, 0 }, { c.mode, 0, 0, 0, 0, 0 });
        EXPECT_EQ (s[EP::ParallelMix], c.acts ? 0.7f : 0.0f) << "mask " << c.mask << " mode " << c.mode;
    }
}

TEST (ComputeSettings, LaterRowsReplaceEarlierOnes)
{
    auto p = bare();
    p.maps[0].targets.push_back ({ EP::ParallelMix, 0.2f, 0.2f, 1.0f, 1 });
    p.maps[0].targets.push_back ({ EP::ParallelMix, 0.4f, 0.4f, 1.0f, -1 });
    // A later knob's target replaces an earlier knob's red zone on the same setting.
    p.maps[0].red.push_back ({ EP::TransientAmt, 1.0f, -1 });
    // Knob 0 stands at 1, so its red row has already brought TransientAmt to 1 when this target
    // sets it to 0.3. Knobs are applied in order, and a target does not blend with what came
    // before.
    p.maps[1].targets.push_back ({ EP::TransientAmt, 0.3f, 0.3f, 1.0f, -1 });
    // A red row pulls from the value its own knob's target reached.
    p.maps[2].targets.push_back ({ EP::SatMix, 0.0f, 0.5f, 1.0f, -1 });
    p.maps[2].red.push_back ({ EP::SatMix, 1.0f, -1 });

    // Half of the way through the red zone, at 0.925.
    const float v = 0.85f + 0.15f * 0.5f;
    const auto s = evaluate (p, { 1, 0.5f, v, 0, 0, 0 }, {});
    EXPECT_EQ (s[EP::ParallelMix], 0.4f);
    EXPECT_EQ (s[EP::TransientAmt], 0.3f);
    // The target reaches 0.5 * 0.925 = 0.4625, and half of the remaining way to 1 gives 0.73125.
    // Had the red row started from the base of 0, the result would be 0.5.
    EXPECT_NEAR (s[EP::SatMix], 0.5f * v + 0.5f * (1.0f - 0.5f * v), 1e-5f);
}

TEST (ComputeSettings, KnobAtZeroGivesEveryTargetItsFromValue)
{
    const auto p = generic();
    const auto s = evaluate (p, {}, { 2, 3, 3, 3, 1, 2 });
    for (size_t k = 0; k < (size_t) jv::numKnobs; ++k)
        for (const auto& t : p.maps[k].targets)
        {
            // Rows for single modes are left out, since they may be inactive here. The expected
            // value is clamped because a row may start outside its setting's range.
            if (t.modeMask == -1)
            {
                const auto& info = jv::epInfo (t.setting);
                EXPECT_FLOAT_EQ (s[(size_t) t.setting], juce::jlimit (info.minimum, info.maximum, t.from)) << info.id;
            }
        }
}

TEST (ComputeSettings, DetailTrimsActAfterTheKnobsAndAreClamped)
{
    const auto p = generic();
    const Knobs knobs { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    // Layers is in mode 1 so that the rows for doubles act and DoubleMix is above 0. Its trim
    // multiplies and would leave a level of 0 unchanged.
    const Modes modes { 0, 0, 0, 0, 1, 0 };
    const auto neutral = evaluate (p, knobs, modes);

    // Below 0 acts like 0, above 1 like 1.
    EXPECT_EQ (evaluate (p, knobs, modes, withDetail (3, 0, -3.0f)), evaluate (p, knobs, modes, withDetail (3, 0, 0.0f)));
    EXPECT_EQ (evaluate (p, knobs, modes, withDetail (3, 0, 7.0f)), evaluate (p, knobs, modes, withDetail (3, 0, 1.0f)));
    EXPECT_FLOAT_EQ (evaluate (p, knobs, modes, withDetail (3, 0, 1.0f))[EP::BodyDb], neutral[EP::BodyDb] + 5.0f);

    // Layers Blend halves and doubles the layer levels.
    EXPECT_FLOAT_EQ (evaluate (p, knobs, modes, withDetail (4, 3, 0.0f))[EP::DoubleMix], neutral[EP::DoubleMix] * 0.5f);
    EXPECT_FLOAT_EQ (evaluate (p, knobs, modes, withDetail (4, 3, 1.0f))[EP::DoubleMix], neutral[EP::DoubleMix] * 2.0f);
    // ... and the doubled red-zone level meets the setting's ceiling.
    EXPECT_EQ (evaluate (p, { 0, 0, 0, 0, 1, 0 }, modes, withDetail (4, 3, 1.0f))[EP::DoubleMix], 1.5f);

    // A full turn up multiplies by 2^1.5, about 2.828, so this also says that the speed is 1 when
    // the detail is neutral.
    EXPECT_NEAR (evaluate (p, knobs, modes, withDetail (0, 3, 1.0f))[EP::ImpactSpeed], 2.828f, 1e-3f);
    // Control past a fully turned Impact knob meets the threshold's floor and the ratio's ceiling.
    const auto squeezed = evaluate (p, { 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f }, modes, withDetail (0, 2, 1.0f));
    EXPECT_EQ (squeezed[EP::CompThreshDb], -40.0f);
    EXPECT_EQ (squeezed[EP::CompRatio], 20.0f);
}

TEST (ComputeSettings, EveryDetailTrimMovesItsSettingsByItsAmounts)
{
    // The detail table as the sound design lays it out: knob, detail, setting, amount, and whether the
    // amount counts in doublings. Each detail turned fully up and fully down moves exactly its rows'
    // settings, from values in the middle of their ranges, and nothing else.
    struct Row { int knob, detail, setting; float amount; bool times; };
    const Row rows[] {
        { 0, 0, EP::TransientAmt, 0.4f, false },    { 0, 1, EP::ParallelMix, 0.4f, false },
        { 0, 2, EP::CompThreshDb, -12.0f, false },  { 0, 2, EP::CompRatio, 2.0f, false },
        { 0, 3, EP::ImpactSpeed, 1.5f, true },      { 1, 0, EP::MotionRate, 1.5f, true },
        { 1, 1, EP::MotionDepth, 0.4f, false },     { 1, 2, EP::MotionFeedback, 0.35f, false },
        { 1, 3, EP::MotionMix, 0.5f, false },       { 2, 0, EP::Warmth, 6.0f, false },
        { 2, 1, EP::Drive, 10.0f, false },          { 2, 2, EP::LoFi, 0.5f, false },
        { 2, 3, EP::SatMix, 0.5f, false },          { 3, 0, EP::BodyDb, 5.0f, false },
        { 3, 1, EP::MudDb, -5.0f, false },          { 3, 1, EP::PresenceDb, 2.0f, false },
        { 3, 2, EP::PresenceDb, 5.0f, false },      { 3, 2, EP::Deess, 0.3f, false },
        { 3, 3, EP::AirDb, 6.0f, false },           { 4, 0, EP::DoubleCount, 1.5f, false },
        { 4, 0, EP::HarmonyVoices, 1.5f, false },   { 4, 0, EP::ChoirSize, 1.0f, false },
        { 4, 1, EP::DoubleWidth, 0.4f, false },     { 4, 1, EP::WideDetune, 6.0f, false },
        { 4, 1, EP::WideDelayMs, 5.0f, false },     { 4, 1, EP::HarmonySpread, 0.4f, false },
        { 4, 1, EP::ChoirSpread, 0.4f, false },     { 4, 2, EP::DoubleDetune, 6.0f, false },
        { 4, 2, EP::HarmonyHumanize, 0.4f, false }, { 4, 2, EP::ChoirHumanize, 0.4f, false },
        { 4, 3, EP::DoubleMix, 1.0f, true },        { 4, 3, EP::WideMix, 1.0f, true },
        { 4, 3, EP::HarmonyMix, 1.0f, true },       { 4, 3, EP::ChoirMix, 1.0f, true },
        { 5, 0, EP::Distance, 0.5f, false },        { 5, 1, EP::ReverbWidth, 0.5f, false },
        { 5, 2, EP::DelaySend, 0.3f, false },       { 5, 2, EP::DelayFeedback, 0.2f, false },
        { 5, 2, EP::ThrowAmount, 0.4f, false },     { 5, 3, EP::ReverbSize, 0.3f, false },
        { 5, 3, EP::PreDelayMs, 20.0f, false },
    };
    ASSERT_EQ (std::size (rows), 41u);

    // A trimmed setting starts where both of its trims stay in range: a doubling row a little under its
    // maximum divided by its doublings, an adding row midway.
    auto p = bare();
    for (const auto& r : rows)
    {
        const auto& info = jv::epInfo (r.setting);
        // A full turn must not reach a limit, or the clamp would hide the amount. With 1.5
        // doublings the base is the maximum divided by 2^1.6, so a full turn up ends at 2^-0.1,
        // about 0.93, of the maximum.
        p.base[(size_t) r.setting] = r.times ? info.maximum / std::exp2 (r.amount + 0.1f) : 0.5f * (info.minimum + info.maximum);
    }
    // The Motion and Space trims fade in with their knobs and have full strength from 0.05 on, so
    // 0.5 shows the whole amount. The preset has no rows, so the knobs change nothing else.
    const Knobs knobs { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    const auto neutral = evaluate (p, knobs, {});

    for (int knob = 0; knob < jv::numKnobs; ++knob)
        for (int detail = 0; detail < jv::detailsPerKnob; ++detail)
            for (float turned : { 1.0f, 0.0f })
            {
                // A full turn up counts as +1 and a full turn down as -1. A doubling row thus
                // multiplies by 2^amount or divides by it, and an adding row adds or subtracts its
                // amount.
                const auto e = turned > 0.5f ? 1.0f : -1.0f;
                auto expected = neutral;
                // One detail may own several rows, and their effects are collected before the
                // comparison. Settings without a matching row keep their neutral value, so a trim
                // that strays to another setting fails too.
                for (const auto& r : rows)
                    if (r.knob == knob && r.detail == detail)
                        expected[(size_t) r.setting] = r.times ? expected[(size_t) r.setting] * std::exp2 (e * r.amount)
                                                               : expected[(size_t) r.setting] + e * r.amount;
                const auto got = evaluate (p, knobs, {}, withDetail (knob, detail, turned));
                for (int i = 0; i < jv::numEngineSettings; ++i)
                {
                    // These two checks guard the test itself: an expected value outside the range
                    // would be compared with a clamped one, and the failure would point at the
                    // trim instead of the chosen base.
                    ASSERT_GE (expected[(size_t) i], jv::epInfo (i).minimum) << jv::epInfo (i).id;
                    ASSERT_LE (expected[(size_t) i], jv::epInfo (i).maximum) << jv::epInfo (i).id;
                    // The tolerance grows with the value, since settings differ widely in size,
                    // but it does not fall below 1e-4 for values near 0.
                    EXPECT_NEAR (got[(size_t) i], expected[(size_t) i], 1e-4f * std::max (1.0f, std::abs (expected[(size_t) i])))
                        << "knob " << knob << " detail " << detail + 1 << " at " << turned << ": " << jv::epInfo (i).id;
                }
            }
}

TEST (ComputeSettings, MotionAndSpaceTrimsFadeInWithTheirKnob)
{
    const auto p = generic();
    // The strength is the knob divided by 0.05 and stops at 1: at 0.025 half of the trim acts, at
    // 0.05 and beyond all of it.
    struct Case { float knob; float strength; };
    for (auto c : { Case { 0.0f, 0.0f }, Case { 0.025f, 0.5f }, Case { 0.05f, 1.0f }, Case { 0.6f, 1.0f } })
    {
        // Motion and Space stand at the position under test and the other knobs in the middle, so
        // one evaluation serves the checks of both fades.
        const Knobs knobs { 0.5f, c.knob, 0.5f, 0.5f, 0.5f, c.knob };
        const auto neutral = evaluate (p, knobs, {});
        EXPECT_NEAR (evaluate (p, knobs, {}, withDetail (5, 0, 1.0f))[EP::Distance] - neutral[EP::Distance], 0.5f * c.strength, 1e-5f)
            << c.knob;
        EXPECT_NEAR (evaluate (p, knobs, {}, withDetail (1, 1, 1.0f))[EP::MotionDepth] - neutral[EP::MotionDepth], 0.4f * c.strength, 1e-5f)
            << c.knob;
        // The Rate trim multiplies and is never faded.
        EXPECT_NEAR (evaluate (p, knobs, {}, withDetail (1, 0, 1.0f))[EP::MotionRate], neutral[EP::MotionRate] * std::exp2 (1.5f), 1e-5f)
            << c.knob;
    }
}

TEST (ComputeSettings, RangeAndPinsHaveTheLastWord)
{
    auto p = bare();
    // A base that is not finite falls to the setting's minimum. That holds for positive infinity
    // as well, which is not clamped to the maximum.
    p.base[EP::Drive] = std::numeric_limits<float>::quiet_NaN();
    p.base[EP::SatMix] = std::numeric_limits<float>::infinity();
    p.base[EP::HpfHz] = 5000.0f;
    // A pin is held to the range like any other value, so 50 ends at the ratio's ceiling of 20.
    // The pin of -3 on the next line lies in range and wins over the row that sets BodyDb to 12.
    p.overrides[EP::CompRatio] = 50.0f;
    p.overrides[EP::BodyDb] = -3.0f;
    // An infinite pin counts as no pin, so AirDb keeps the 4 that its row gives.
    p.overrides[EP::AirDb] = std::numeric_limits<float>::infinity();
    p.maps[3].targets.push_back ({ EP::BodyDb, 12.0f, 12.0f, 1.0f, -1 });
    p.maps[3].targets.push_back ({ EP::AirDb, 4.0f, 4.0f, 1.0f, -1 });

    const auto s = evaluate (p, { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f }, {});
    EXPECT_EQ (s[EP::Drive], 0.0f);
    EXPECT_EQ (s[EP::SatMix], 0.0f);
    EXPECT_EQ (s[EP::HpfHz], 600.0f);
    EXPECT_EQ (s[EP::CompRatio], 20.0f);
    EXPECT_EQ (s[EP::BodyDb], -3.0f);
    EXPECT_EQ (s[EP::AirDb], 4.0f);
}

TEST (ComputeSettings, UncompiledArchPinsEverySettingAtZero)
{
    // The overrides of a default arch are zeros and not NaN, so each setting is pinned at 0 and
    // then held to its range. CompRatio, whose minimum is 1, comes out as 1. The full knobs have
    // no say, as there are no rows.
    const auto s = jv::computeSettings (jv::CompiledArch {}, { 1, 1, 1, 1, 1, 1 }, {}, neutralDetails());
    for (int i = 0; i < jv::numEngineSettings; ++i)
        EXPECT_EQ (s[(size_t) i], juce::jlimit (jv::epInfo (i).minimum, jv::epInfo (i).maximum, 0.0f)) << jv::epInfo (i).id;
}

//==============================================================================
TEST (CompileArch, DropsRowsNamingNoSetting)
{
    // Rows that can act stand between rows that cannot, so the test also shows that the kept ones
    // close up without gaps and stay in order.
    auto p = bare();
    auto& targets = p.maps[2].targets;
    targets.push_back ({ -1, 9.0f, 9.0f, 1.0f, -1 });
    targets.push_back ({ EP::Drive, 5.0f, 5.0f, 1.0f, -1 });
    targets.push_back ({ jv::numEngineSettings, 9.0f, 9.0f, 1.0f, -1 });
    targets.push_back ({ EP::SatMix, 0.5f, 0.5f, 1.0f, -1 });
    targets.push_back ({ 100000, 9.0f, 9.0f, 1.0f, -1 });
    p.maps[2].red.push_back ({ INT_MIN, 9.0f, -1 });
    p.maps[2].red.push_back ({ EP::LoFi, 0.25f, -1 });
    // Indices run from 0 to 53, so 54 is the first one that names no setting.
    p.maps[2].red.push_back ({ 54, 9.0f, -1 });

    const auto arch = jv::compileArch (p);
    const auto& knob = arch.knobs[2];
    ASSERT_EQ (knob.targetCount, 2);
    EXPECT_EQ (knob.targets[0].setting, (int) EP::Drive);
    EXPECT_EQ (knob.targets[1].setting, (int) EP::SatMix);
    ASSERT_EQ (knob.redCount, 1);
    EXPECT_EQ (knob.red[0].setting, (int) EP::LoFi);

    // Declared ahead of the guarded statement so that the result can still be read after the
    // macro's own scope has ended.
    jv::EngineSettings s {};
    EXPECT_REALTIME_SAFE (s = jv::computeSettings (arch, { 0, 0, 1, 0, 0, 0 }, {}, neutralDetails()));
    EXPECT_EQ (s[EP::Drive], 5.0f);
    EXPECT_EQ (s[EP::SatMix], 0.5f);
    EXPECT_EQ (s[EP::LoFi], 0.25f);
}

TEST (CompileArch, KeepsThirtyTwoTargetsAndSixteenRedRowsPerKnob)
{
    auto p = bare();
    p.maps[0].targets.push_back ({ -5, 0.0f, 0.0f, 1.0f, -1 });   // takes no place
    // Row i sets 0.01 * i, and the last row kept decides. An end value of 0.31 therefore shows
    // that all thirty-two rows were kept and that the thirty-third, which would set 0.9, was not.
    for (int i = 0; i < 32; ++i)
        p.maps[0].targets.push_back ({ EP::ParallelMix, 0.01f * (float) i, 0.01f * (float) i, 1.0f, -1 });
    p.maps[0].targets.push_back ({ EP::ParallelMix, 0.9f, 0.9f, 1.0f, -1 });
    // The red rows work in the same way: the sixteenth leaves 0.30, while the seventeenth would
    // have brought the value back to 0. The eighteenth is on another setting, and CompRatio
    // staying at its base of 1 shows that it was dropped too.
    for (int i = 0; i < 16; ++i)
        p.maps[0].red.push_back ({ EP::TransientAmt, 0.02f * (float) i, -1 });
    p.maps[0].red.push_back ({ EP::TransientAmt, 0.0f, -1 });
    p.maps[0].red.push_back ({ EP::CompRatio, 10.0f, -1 });

    const auto arch = jv::compileArch (p);
    EXPECT_EQ (arch.knobs[0].targetCount, 32);
    EXPECT_EQ (arch.knobs[0].redCount, 16);

    const auto s = jv::computeSettings (arch, { 1, 0, 0, 0, 0, 0 }, {}, neutralDetails());
    EXPECT_FLOAT_EQ (s[EP::ParallelMix], 0.31f);
    EXPECT_FLOAT_EQ (s[EP::TransientAmt], 0.30f);
    EXPECT_EQ (s[EP::CompRatio], 1.0f);
}

//==============================================================================
TEST (GenericDesign, AllZeroEvaluationDiffersFromBaseOnlyWhereTheMapsStartElsewhere)
{
    const auto p = generic();
    const auto s = evaluate (p, {}, {});
    // With all knobs at 0 each active row gives its from value. These are the settings for which
    // that value differs from the base; CompThreshDb, for example, has a base of -12 but starts
    // its travel at -6. All others must come out as their base.
    const std::map<int, float> moved {
        { EP::CompThreshDb, -6.0f }, { EP::CompRatio, 1.5f },     { EP::HpfHz, 60.0f },       { EP::BodyDb, 1.5f },
        { EP::PresenceDb, -3.0f },   { EP::AirDb, -2.0f },        { EP::Deess, 0.2f },        { EP::ReverbSize, 0.3f },
        { EP::ReverbDamp, 0.7f },    { EP::PreDelayMs, 0.0f },    { EP::DelayFeedback, 0.2f }, { EP::MotionRate, 0.35f },
        { EP::MotionDepth, 0.25f },  { EP::MotionFeedback, 0.0f },
    };
    for (int i = 0; i < jv::numEngineSettings; ++i)
    {
        const auto it = moved.find (i);
        EXPECT_FLOAT_EQ (s[(size_t) i], it != moved.end() ? it->second : p.base[(size_t) i]) << jv::epInfo (i).id;
    }
    EXPECT_EQ (p.base[EP::CompThreshDb], -12.0f);
    EXPECT_EQ (p.base[EP::DelayDuck], 0.7f);
    EXPECT_EQ (p.base[EP::RetuneMs], 50.0f);
    EXPECT_EQ (p.base[EP::DoubleDelayMs], 15.0f);
    EXPECT_EQ (p.base[EP::ChoirVox], 0.35f);
}

TEST (GenericDesign, MakeIgnoresItsArgumentsForBaseAndMaps)
{
    const auto a = jv::make ("A", "X", { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f }, { 2, 4, 3, 3, 4, 3 }, 0.9f);
    // A null name is accepted and gives an empty one. The arguments differ from the first call in
    // every place, so equal bases and maps show that none of them reaches the design.
    const auto b = jv::make (nullptr, "", {}, {}, 0.0f);
    EXPECT_EQ (a.base, b.base);
    for (size_t k = 0; k < (size_t) jv::numKnobs; ++k)
        EXPECT_TRUE (sameMaps (a.maps[k], b.maps[k])) << k;
    EXPECT_TRUE (sameMaps (a.maps[1], jv::defaultMotionMap()));
    EXPECT_EQ (a.name, "A");
    EXPECT_EQ (a.modes[1], 4);
    EXPECT_EQ (a.expression, 0.9f);
    EXPECT_TRUE (b.name.isEmpty());
    for (float o : a.overrides)
        EXPECT_TRUE (std::isnan (o));

    // These are the row counts for the knobs in order. The largest, 15 targets and 9 red rows,
    // stay within the 32 and 16 that compileArch keeps, so no row of the design is cut there.
    const size_t targets[] { 4, 11, 2, 6, 15, 9 }, red[] { 3, 3, 2, 3, 9, 3 };
    for (size_t k = 0; k < (size_t) jv::numKnobs; ++k)
    {
        EXPECT_EQ (a.maps[k].targets.size(), targets[k]) << k;
        EXPECT_EQ (a.maps[k].red.size(), red[k]) << k;
    }
}

TEST (GenericDesign, SetTargetReplacesOnSettingAndMaskOrAppends)
{
    auto m = jv::defaultMotionMap();
    // The default map already has a MotionRate row with mask 2 in fifth place. It is replaced
    // there, so the count stays at 11 and the order, which decides between rows on one setting,
    // does not change.
    jv::setTarget (m, EP::MotionRate, 1.0f, 2.0f, 0.5f, 2);
    ASSERT_EQ (m.targets.size(), 11u);
    EXPECT_TRUE (sameTarget (m.targets[4], { EP::MotionRate, 1.0f, 2.0f, 0.5f, 2 }));

    // No MotionRate row carries mask 32, so this one is appended. Setting and mask together make
    // the key, and a shared setting alone does not cause a replacement.
    jv::setTarget (m, EP::MotionRate, 3.0f, 4.0f, 1.0f, 32);
    ASSERT_EQ (m.targets.size(), 12u);
    EXPECT_TRUE (sameTarget (m.targets.back(), { EP::MotionRate, 3.0f, 4.0f, 1.0f, 32 }));

    jv::setRedTarget (m, EP::MotionDepth, 0.5f, -1);
    ASSERT_EQ (m.red.size(), 3u);
    EXPECT_EQ (m.red[0].value, 0.5f);
    jv::setRedTarget (m, EP::MotionDepth, 0.9f, 1);
    EXPECT_EQ (m.red.size(), 4u);

    // The default map is made afresh on each call, so the edits to m above do not reach later
    // callers.
    EXPECT_EQ (jv::defaultMotionMap().targets.size(), 11u);
    EXPECT_EQ (jv::defaultMotionMap().red.size(), 3u);
}

TEST (GenericDesign, ModesWithoutRowsLeaveTheirSettingsAtBase)
{
    const auto p = generic();
    // Layers Off moves no layer level, even through the red zone.
    const auto off = evaluate (p, { 0, 0, 0, 0, 1, 0 }, {});
    for (auto level : { EP::DoubleMix, EP::WideMix, EP::HarmonyMix, EP::ChoirMix })
        EXPECT_EQ (off[level], 0.0f);
    // The count keeps its base value as well: with Layers off, the knob moves no setting of the
    // doubles tested here.
    EXPECT_EQ (off[EP::DoubleCount], 2.0f);

    // Tremolo drives no feedback, and its red zone takes the rate to 10 Hz.
    const auto tremolo = evaluate (p, { 0, 1, 0, 0, 0, 0 }, { 0, 3, 0, 0, 0, 0 });
    EXPECT_FLOAT_EQ (tremolo[EP::MotionFeedback], 0.1f);
    EXPECT_FLOAT_EQ (tremolo[EP::MotionRate], 10.0f);
    EXPECT_FLOAT_EQ (tremolo[EP::MotionDepth], 1.0f);

    const auto flanger = evaluate (p, { 0, 1, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0, 0 });
    EXPECT_FLOAT_EQ (flanger[EP::MotionFeedback], 0.85f);
    EXPECT_FLOAT_EQ (flanger[EP::MotionRate], 0.45f);
}

//==============================================================================
TEST (FactoryPresets, EighteenInLibraryOrder)
{
    struct Row { const char* name; const char* category; Knobs knobs; Modes modes; float expression; };
    const Row rows[] {
        { "Aggressive Underground", "Rap", { 0.7f, 0, 0.55f, 0.65f, 0.2f, 0.25f }, { 2, 0, 2, 1, 1, 0 }, 0.5f },
        { "Melodic Trap", "Melodic", { 0.5f, 0.15f, 0.3f, 0.6f, 0.55f, 0.5f }, { 1, 0, 1, 1, 1, 1 }, 0.5f },
        { "Clean Rap", "Rap", { 0.55f, 0, 0.15f, 0.6f, 0.15f, 0.15f }, { 1, 0, 0, 0, 1, 0 }, 0.4f },
        { "Atmospheric", "Atmosphere", { 0.4f, 0.3f, 0.3f, 0.45f, 0.5f, 0.75f }, { 0, 0, 1, 3, 1, 3 }, 0.6f },
        { "Vintage Double", "Vintage", { 0.5f, 0.2f, 0.4f, 0.5f, 0.7f, 0.35f }, { 1, 1, 1, 0, 1, 2 }, 0.4f },
        { "Intimate", "Clean", { 0.3f, 0, 0.15f, 0.5f, 0.1f, 0.2f }, { 0, 0, 0, 0, 0, 0 }, 0.35f },
        { "Drill", "Rap", { 0.72f, 0, 0.35f, 0.7f, 0.3f, 0.3f }, { 2, 0, 1, 1, 2, 2 }, 0.45f },
        { "Radio Hip-Hop", "Rap", { 0.62f, 0, 0.2f, 0.72f, 0.35f, 0.25f }, { 1, 0, 1, 1, 1, 0 }, 0.4f },
        { "Raw Street", "Rap", { 0.6f, 0, 0.45f, 0.55f, 0, 0.1f }, { 2, 0, 2, 0, 0, 0 }, 0.3f },
        { "Drowned Ad-Libs", "Atmosphere", { 0.35f, 0.35f, 0.4f, 0.3f, 0.55f, 0.85f }, { 0, 2, 1, 3, 2, 3 }, 0.6f },
        { "Stereo Melodic", "Melodic", { 0.5f, 0.2f, 0.25f, 0.62f, 0.6f, 0.45f }, { 1, 0, 1, 1, 2, 1 }, 0.5f },
        { "Choir Backing", "Backing", { 0.4f, 0.15f, 0.2f, 0.5f, 0.65f, 0.55f }, { 0, 0, 0, 0, 4, 1 }, 0.45f },
        { "Harmonic Backing", "Backing", { 0.45f, 0.1f, 0.2f, 0.55f, 0.6f, 0.4f }, { 1, 0, 0, 0, 3, 1 }, 0.45f },
        { "Dark Vocals", "Dark", { 0.5f, 0.1f, 0.4f, 0.35f, 0.4f, 0.6f }, { 1, 0, 1, 3, 1, 1 }, 0.5f },
        { "Distorted", "Experimental", { 0.55f, 0.25f, 0.75f, 0.6f, 0.25f, 0.3f }, { 1, 4, 2, 2, 1, 0 }, 0.5f },
        { "Experimental Vox", "Experimental", { 0.5f, 0.55f, 0.5f, 0.55f, 0.5f, 0.5f }, { 1, 1, 3, 1, 4, 2 }, 0.7f },
        { "Clean Pop", "Clean", { 0.5f, 0.1f, 0.15f, 0.65f, 0.45f, 0.4f }, { 1, 0, 0, 1, 1, 1 }, 0.4f },
        { "Psychedelic", "Alternative", { 0.45f, 0.5f, 0.45f, 0.45f, 0.65f, 0.7f }, { 0, 2, 1, 3, 1, 2 }, 0.6f },
    };

    const auto& lib = jv::factoryPresets();
    ASSERT_EQ (lib.size(), 18u);
    // Both calls give the same object, so the library is built once and a reference into it stays
    // usable. Other tests keep such references.
    EXPECT_EQ (&lib, &jv::factoryPresets());
    const auto names = jv::factoryPresetNames();
    ASSERT_EQ (names.size(), 18);

    for (size_t i = 0; i < 18; ++i)
    {
        const auto& p = lib[i];
        EXPECT_EQ (p.name, rows[i].name) << i;
        EXPECT_EQ (names[(int) i], rows[i].name) << i;
        EXPECT_EQ (p.category, rows[i].category) << i;
        EXPECT_EQ (p.knobs, rows[i].knobs) << p.name;
        EXPECT_EQ (p.modes, rows[i].modes) << p.name;
        EXPECT_EQ (p.expression, rows[i].expression) << p.name;
        // The highest allowed mode differs by knob, so each one is checked against its own list of
        // choices.
        for (int k = 0; k < jv::numKnobs; ++k)
            EXPECT_LT (p.modes[(size_t) k], jv::modeChoices (k).size()) << p.name;
        for (float o : p.overrides)
            EXPECT_TRUE (std::isnan (o)) << p.name;
    }
}

TEST (FactoryPresets, DifferFromTheGenericDesignOnlyByTheirEdits)
{
    struct BaseEdit { int setting; float value; };
    // The row is the position in the knob's target list and not a key. An edit replaces the whole
    // target there, its mask included.
    struct RowEdit { int knob; size_t row; jv::Target target; };
    struct Edits { std::vector<BaseEdit> base; std::vector<RowEdit> rows; };

    // The entries follow the library order, and an empty one means that the preset is the generic
    // design with other knobs, modes and corners.
    const Edits edits[18] {
        { {}, { { 0, 0, { EP::CompThreshDb, -10.0f, -34.0f, 1.0f, -1 } }, { 2, 0, { EP::Drive, 3.0f, 28.0f, 1.2f, -1 } } } },
        {},
        {},
        { {}, { { 5, 1, { EP::ReverbSize, 0.5f, 0.92f, 1.0f, -1 } } } },
        { {}, { { 4, 1, { EP::DoubleWidth, 0.2f, 0.6f, 1.0f, 2 } }, { 4, 2, { EP::DoubleDetune, 3.0f, 10.0f, 1.0f, 2 } },
                { 4, 3, { EP::DoubleDelayMs, 20.0f, 45.0f, 1.0f, 2 } }, { 4, 4, { EP::DoubleCount, 1.0f, 1.0f, 1.0f, 2 } } } },
        {},
        { { { EP::ReverbDuck, 0.8f } }, { { 0, 3, { EP::TransientAmt, 0.1f, 0.6f, 1.0f, -1 } } } },
        { { { EP::Deess, 0.45f } }, { { 3, 1, { EP::AirDb, 0.0f, 7.0f, 1.0f, -1 } } } },
        { { { EP::HpfHz, 90.0f } }, {} },
        { { { EP::Distance, 0.45f } }, { { 5, 6, { EP::Distance, 0.3f, 0.8f, 1.0f, -1 } }, { 5, 8, { EP::AtmosSend, 0.0f, 0.9f, 1.0f, 8 } } } },
        { { { EP::DoubleMix, 0.25f } }, {} },
        {},
        {},
        { { { EP::Warmth, 3.0f } }, { { 5, 5, { EP::ReverbDamp, 0.85f, 0.65f, 1.0f, -1 } } } },
        { {}, { { 0, 1, { EP::CompRatio, 1.2f, 3.0f, 1.0f, -1 } } } },
        { { { EP::ChoirVox, 0.75f } }, {} },
        { {}, { { 3, 1, { EP::AirDb, 0.0f, 8.0f, 1.0f, -1 } } } },
        { { { EP::WideMix, 0.3f } }, { { 5, 9, { EP::AtmosSend, 0.0f, 0.45f, 1.0f, -1 } } } },
    };

    for (size_t i = 0; i < 18; ++i)
    {
        const auto& p = jv::factoryPresets()[i];
        auto expected = generic();
        for (const auto& e : edits[i].base)
            expected.base[(size_t) e.setting] = e.value;
        for (const auto& e : edits[i].rows)
        {
            auto& targets = expected.maps[(size_t) e.knob].targets;
            // A position equal to the list's length adds a row. Psychedelic edits row 9 of a knob
            // that has nine rows, numbered 0 to 8, so its row goes to the end, where it overrides
            // the earlier ones. A position further out makes at throw.
            if (e.row == targets.size())
                targets.push_back (e.target);
            else
                targets.at (e.row) = e.target;
        }
        EXPECT_EQ (p.base, expected.base) << p.name;
        for (size_t k = 0; k < (size_t) jv::numKnobs; ++k)
            EXPECT_TRUE (sameMaps (p.maps[k], expected.maps[k])) << p.name << " knob " << k;
    }
}

TEST (FactoryPresets, CornersFollowTheDeliveryTable)
{
    using K = std::array<float, jv::numKnobs>;
    // The delay duck has no parameter because every corner of the library leaves it at 0, which
    // the loop below checks.
    const auto c = [] (K knob, float reverbDuck = 0.0f, float delaySend = 0.0f)
    {
        jv::MapCorner m;
        m.knob = knob;
        m.reverbDuck = reverbDuck;
        m.delaySend = delaySend;
        return m;
    };
    using Set = std::array<jv::MapCorner, jv::numCorners>;
    // Only the first six presets have corners of their own; the twelve after them use this set.
    const Set shared { c ({ -0.05f, 0, 0, 0.1f, 0, -0.05f }), c ({ 0, 0, 0, 0, 0.1f, 0.15f }),
                       c ({ 0.1f, 0, 0.05f, 0, 0, -0.1f }, 0, 0.05f), c ({ 0, 0, 0, 0, 0.1f, 0.1f }, 0.1f) };
    const Set own[6] {
        { c ({ -0.1f, 0, -0.15f, 0.1f, 0, -0.1f }), c ({ 0, 0, 0, 0, 0.15f, 0.25f }),
          c ({ 0.15f, 0, 0.15f, 0, 0, -0.1f }, 0, 0.1f), c ({ 0, 0, 0, 0, 0.2f, 0.1f }) },
        { c ({ -0.1f, 0, 0, 0, 0, -0.1f }), c ({ 0, 0, 0, 0, 0.25f, 0.3f }),
          c ({ 0.15f, 0, 0, 0, 0, -0.15f }, 0, 0.15f), c ({ 0, 0, 0, 0, 0.2f, 0.15f }, 0.2f) },
        { c ({ -0.05f, 0, 0, 0.1f, 0, -0.05f }), c ({ 0, 0, 0, 0, 0.05f, 0.1f }),
          c ({ 0.1f, 0, 0.05f, 0, 0, -0.05f }, 0, 0.05f), c ({ 0, 0, 0, 0, 0.1f, 0.05f }) },
        { c ({ 0, 0, 0, 0, 0, 0.1f }), c ({ 0, 0, 0, -0.1f, 0.2f, 0.2f }),
          c ({ 0.1f, 0, 0.1f, 0.1f, 0, -0.15f }, 0.2f, 0.1f), c ({ 0, 0, 0, 0, 0.15f, 0 }, 0.25f) },
        { c ({ 0, 0, -0.1f, 0, -0.1f, 0 }), c ({ 0, 0, 0, 0, 0.1f, 0.15f }),
          c ({ 0.1f, 0, 0.1f, 0, 0, 0 }, 0, 0.1f), c ({ 0, 0, 0, 0, 0.1f, 0.1f }) },
        { c ({ -0.05f, 0, 0, 0.1f, 0, -0.1f }), c ({ 0, 0, 0, 0.05f, 0, 0.05f }),
          c ({ 0.1f, 0, 0, 0, 0, 0 }), c ({ 0.05f, 0, 0, 0, 0, 0.1f }) },
    };

    for (size_t i = 0; i < 18; ++i)
    {
        const auto& p = jv::factoryPresets()[i];
        const auto& expected = i < 6 ? own[i] : shared;
        for (size_t n = 0; n < (size_t) jv::numCorners; ++n)
        {
            EXPECT_EQ (p.corners[n].knob, expected[n].knob) << p.name << " corner " << n;
            EXPECT_EQ (p.corners[n].reverbDuck, expected[n].reverbDuck) << p.name << " corner " << n;
            EXPECT_EQ (p.corners[n].delayDuck, 0.0f) << p.name << " corner " << n;
            EXPECT_EQ (p.corners[n].delaySend, expected[n].delaySend) << p.name << " corner " << n;
        }
    }
}

TEST (FactoryPresets, EditedRowsShapeTheSoundAsDesigned)
{
    const auto& lib = jv::factoryPresets();
    // Works on a copy of the modes, so the shared library entry stays as it is.
    const auto modesWith = [] (const jv::Preset& p, int knob, int mode) { auto m = p.modes; m[(size_t) knob] = mode; return m; };

    // Psychedelic's all-modes Atmosphere send follows its Atmosphere-only row, so it decides in both modes.
    const auto& psychedelic = lib[17];
    const Knobs spaceFull { 0, 0, 0, 0, 0, 1 };
    const Knobs spaceHalf { 0, 0, 0, 0, 0, 0.5f };
    // The row runs from 0 to 0.45 in a straight line, so half of the travel gives 0.225.
    EXPECT_FLOAT_EQ (evaluate (psychedelic, spaceHalf, psychedelic.modes)[EP::AtmosSend], 0.225f);
    EXPECT_FLOAT_EQ (evaluate (psychedelic, spaceFull, modesWith (psychedelic, 5, 3))[EP::AtmosSend], 0.45f);
    // Its raised wide level holds while Layers drives the doubles.
    EXPECT_FLOAT_EQ (evaluate (psychedelic, psychedelic.knobs, psychedelic.modes)[EP::WideMix], 0.3f);

    // Vintage Double's count stays at one over the travel, and its red row still draws it toward four.
    const auto& vintage = lib[4];
    EXPECT_FLOAT_EQ (evaluate (vintage, { 0, 0, 0, 0, 0.85f, 0 }, vintage.modes)[EP::DoubleCount], 1.0f);
    // 0.925 is half of the way through the red zone, and half of the way from 1 to 4 is 2.5. The
    // target before it stands still at 1, so the red row makes the whole change.
    EXPECT_NEAR (evaluate (vintage, { 0, 0, 0, 0, 0.925f, 0 }, vintage.modes)[EP::DoubleCount], 2.5f, 1e-5f);
    EXPECT_FLOAT_EQ (evaluate (vintage, { 0, 0, 0, 0, 1, 0 }, vintage.modes)[EP::DoubleCount], 4.0f);

    // Stereo Melodic's double level holds while Layers is in Wide.
    const auto& stereo = lib[10];
    EXPECT_FLOAT_EQ (evaluate (stereo, stereo.knobs, stereo.modes)[EP::DoubleMix], 0.25f);
    // In mode 1 a row drives the level up to 0.8 in a straight line, so the preset's Layers
    // position of 0.6 gives 0.48. The base of 0.25 is overwritten as soon as the row acts.
    EXPECT_FLOAT_EQ (evaluate (stereo, stereo.knobs, modesWith (stereo, 4, 1))[EP::DoubleMix], 0.8f * 0.6f);

    // Intimate and Raw Street keep Layers off: their Layers knob moves nothing.
    for (size_t i : { 5u, 8u })
    {
        const auto& p = lib[i];
        auto knobs = p.knobs;
        const auto at = evaluate (p, knobs, p.modes);
        // The full turn takes in the red zone too, and the whole array is compared exactly, so not
        // one setting may react.
        knobs[4] = 1.0f;
        EXPECT_EQ (evaluate (p, knobs, p.modes), at) << p.name;
    }

    // Aggressive Underground's Texture drive starts at 3 dB.
    const auto& aggressive = lib[0];
    EXPECT_FLOAT_EQ (evaluate (aggressive, {}, aggressive.modes)[EP::Drive], 3.0f);
    EXPECT_FLOAT_EQ (evaluate (aggressive, {}, aggressive.modes)[EP::CompThreshDb], -10.0f);
}

TEST (FactoryPresets, EvaluateWithoutAllocatingInEveryModeAndTheRedZone)
{
    // The archs are compiled before the guarded block, because filling the vector allocates.
    std::vector<jv::CompiledArch> archs;
    for (const auto& p : jv::factoryPresets())
        archs.push_back (jv::compileArch (p));
    const Knobs red { 0.95f, 0.95f, 0.95f, 0.95f, 0.95f, 0.95f };
    Details details;
    // The details cycle through 0, 0.5 and 1, so full turns both ways and neutral positions occur
    // together.
    for (size_t i = 0; i < details.size(); ++i)
        details[i] = (float) (i % 3) * 0.5f;

    // The results are gathered in one flag and tested after the block, which keeps the work of the
    // test framework out of the guarded code.
    bool allFinite = true;
    EXPECT_REALTIME_SAFE (
        for (const auto& arch : archs)
            for (int mode = 0; mode < 5; ++mode)
            {
                const auto s = jv::computeSettings (arch, red, { mode, mode, mode, mode, mode, mode }, details);
                for (float v : s)
                    allFinite = allFinite && std::isfinite (v);
            });
    EXPECT_TRUE (allFinite);
}

// All settings at once hold each as the one-setting form does: non-finite values and pins, values and
// pins beyond either end of the range, signed zeros and values inside it, in every position.
TEST (Presets, LimitAndPinHoldsEverySettingAsItsOneSettingFormDoes)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = { nan, inf, -inf, -1.0e9f, 1.0e9f, -0.0f, 0.0f, 0.5f, 3.0f, -3.0f, 1.0e-40f };
    // NaN comes three times so that a third of the positions are not pinned and show the range
    // limit alone.
    const float pins[] = { nan, nan, nan, inf, -inf, 7.0e8f, -7.0e8f, -0.0f, 0.25f };
    constexpr int numValues = (int) std::size (values), numPins = (int) std::size (pins);
    // A shift is a + 11 * b, with a from 0 to 10 choosing the value and b from 0 to 8 choosing the
    // pin. Over all 99 shifts each setting therefore meets each pair of value and pin once, and
    // neighbouring settings meet different pairs at the same time.
    for (int shift = 0; shift < numValues * numPins; ++shift)
    {
        jv::EngineSettings all {}, overrides {};
        for (int i = 0; i < jv::numEngineSettings; ++i)
        {
            all[(size_t) i] = values[(i + shift) % numValues];
            overrides[(size_t) i] = pins[(i + shift / numValues) % numPins];
        }
        // All three forms start from the same input. One is worked on setting by setting, and the
        // untouched copy on the next line shows which settings the delivery form must leave alone.
        auto one = all, delivered = all;
        const auto before = all;
        jv::limitAndPin (all, overrides);
        jv::limitAndPinDelivered (delivered, overrides);
        for (int i = 0; i < jv::numEngineSettings; ++i)
        {
            jv::limitAndPin (one, overrides, i);
            // The bytes are compared because == would not do: it takes -0 and 0 as equal, and it
            // takes NaN as different from itself.
            EXPECT_EQ (std::memcmp (&all[(size_t) i], &one[(size_t) i], sizeof (float)), 0)
                << jv::epInfo (i).id << " " << one[(size_t) i] << " " << all[(size_t) i] << " shift " << shift;
            // The delivery's five are held as the one-setting form holds them; the rest are left as they were.
            const auto moved = i == EP::TransientAmt || i == EP::PresenceDb || i == EP::DelaySend || i == EP::ReverbDuck
                            || i == EP::DelayDuck;
            EXPECT_EQ (std::memcmp (&delivered[(size_t) i], moved ? &one[(size_t) i] : &before[(size_t) i], sizeof (float)), 0)
                << jv::epInfo (i).id << " delivered, shift " << shift;
        }
    }
}


// A plan answers as computeSettings does, to the bit, whatever it dropped or kept from the frame before:
// every factory sound in its own modes and in others, knobs walking through the red zone and beyond
// both ends, one knob standing while the others move, trimmed details, pins, and rows that overwrite or
// draw on one another across knobs. Both on its wide loops and on its plain ones.
TEST (SettingsPlan, AnswersEveryFrameAsComputeSettingsDoes)
{
    auto crossing = bare();
    crossing.base[EP::DoubleMix] = 5.0f;   // beyond its range, drawn on by a red row before any target
    jv::setRedTarget (crossing.maps[0], EP::DoubleMix, 0.5f, -1);
    jv::setTarget (crossing.maps[0], EP::ReverbSend, 0.1f, 0.9f, 1.0f, -1);
    // Because this row starts from what knob 0 reached, a result kept for knob 2 is out of date as
    // soon as knob 0 moves, even when knob 2 itself stands still.
    jv::setRedTarget (crossing.maps[2], EP::ReverbSend, 0.2f, -1);        // draws on knob 0's row
    jv::setTarget (crossing.maps[2], EP::Drive, 1.0f, 20.0f, 2.5f, -1);
    jv::setTarget (crossing.maps[2], EP::Drive, 2.0f, 30.0f, 1.0f, 1);     // overwrites it in mode 0
    jv::setTarget (crossing.maps[4], EP::Drive, 4.0f, 8.0f, 0.7f, 2);      // and this in mode 1
    jv::setRedTarget (crossing.maps[4], EP::Drive, 25.0f, -1);
    jv::setTarget (crossing.maps[5], EP::DoubleMix, 0.0f, 2.0f, 1.0f, 4);  // overwrites knob 0's red row in mode 2
    jv::setTarget (crossing.maps[5], EP::SatMix, -1.0f, 3.0f, 1.0f, -1);   // leaves the range at both ends
    jv::setTarget (crossing.maps[3], EP::MotionMix, -3.0e38f, 3.0e38f, 1.0f, -1);   // wider than a float: infinite, NaN at 0
    auto pinned = crossing;
    pinned.overrides[EP::Drive] = 12.0f;
    pinned.overrides[EP::ReverbSend] = 9.0f;   // beyond the range
    pinned.overrides[EP::CompRatio] = -3.0f;   // no row: below the range

    std::vector<std::pair<std::string, jv::Preset>> sounds { { "crossing", crossing }, { "pinned", pinned } };
    for (const auto& p : jv::factoryPresets())
        sounds.push_back ({ p.name.toStdString(), p });

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Knob 1 stands on its first value while the others walk.
    const std::vector<Knobs> walk {
        { 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f },   { 0.2f, 0.3f, 0.5f, 0.7f, 0.1f, 0.9f },
        { 0.2f, 0.3f, 0.5f, 0.7f, 0.1f, 0.9f },   { 0.85f, 0.3f, 0.851f, 0.9f, 0.97f, 1.0f },
        { 1.0f, 0.3f, 1.0f, 1.0f, 1.0f, 1.0f },   { 1.0f, 0.3f, 1.0f, 1.0f, 1.0f, 1.0f },
        { 1.5f, 0.3f, -0.2f, nan, -0.0f, 2.0f },
        { 0.86f, 0.3f, 0.99f, 0.5f, 0.9f, 0.04f } };
    // Each step to another set changes which rows act, so the plan must not carry on with rows it
    // had chosen for the modes before.
    const std::vector<Modes> modeSets { { 0, 0, 0, 0, 0, 0 }, { 1, 1, 1, 1, 1, 1 }, { 2, 3, 2, 2, 2, 2 },
                                        { 3, 4, 3, 3, 4, 3 }, { 1, 2, 0, 3, 4, 1 } };
    const Details trimmed = withDetail (1, 0, 0.8f), trimmedSpace = withDetail (5, 2, 0.1f);

    // The two switches belong to the class and not to a plan, so they would carry over into later
    // tests. The first is saved here and put back at the end, and the second is returned to false.
    const auto wasPlain = jv::SettingsPlan::plainLoops;
    // The wide pass, the rows one by one, and the wide pass calling pow for every power.
    for (const auto& [plain, powOnly] : { std::pair { false, false }, std::pair { true, false }, std::pair { false, true } })
    {
        jv::SettingsPlan::powOnly = powOnly;
        for (const auto& [name, preset] : sounds)
        {
            jv::SettingsPlan::plainLoops = plain;
            const auto arch = jv::compileArch (preset);
            auto allModes = modeSets;
            // The sound's own modes come last, after the fixed sets, so the plan also meets the
            // combination that the preset is heard with.
            allModes.push_back (preset.modes);
            // One plan serves all modes and both rounds of a sound. Each answer is thus given with
            // whatever the plan holds from the frame before, which a plan made anew for each step
            // would not test.
            jv::SettingsPlan plan;
            for (const auto& modes : allModes)
                for (int round = 0; round < 2; ++round)   // the second round starts from the plan's last frame
                    for (size_t i = 0; i < walk.size(); ++i)
                    {
                        // Step 5 asks step 4's knobs with other details.
                        const auto& details = i == 4 ? trimmed : (i == 6 && round == 1 ? trimmedSpace : neutralDetails());
                        const auto want = jv::computeSettings (arch, walk[i], modes, details);
                        const auto& got = plan.evaluate (arch, walk[i], modes, details);
                        // Bytes are compared so that NaN and signed zeros count as equal only when
                        // their bits agree. Even the last bit of a rounded result may not differ.
                        for (int s = 0; s < jv::numEngineSettings; ++s)
                            ASSERT_EQ (std::memcmp (&want[(size_t) s], &got[(size_t) s], sizeof (float)), 0)
                                << (plain ? "plain " : "") << name << " " << jv::epInfo (s).id << " step " << i << " round " << round
                                << " modes " << modes[0] << modes[1] << modes[5] << ": " << want[(size_t) s] << " vs " << got[(size_t) s];
                    }
        }
    }
    jv::SettingsPlan::plainLoops = wasPlain;
    jv::SettingsPlan::powOnly = false;
}

// Beside a sweep of every knob position, the powers pow rounds away from the float nearest the power
// in double (almost on a midpoint, or exactly), and the tiny and out-of-range positions left to pow.
TEST (CurvePower, GivesPowsBitsForEveryKnobPosition)
{
    // Copies the bits instead of converting the number, so the value 1 becomes the smallest
    // denormal and not 1.0.
    auto fromBits = [] (std::uint32_t b) { float v; std::memcpy (&v, &b, sizeof v); return v; };
    std::vector<float> positions { 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 0x1.cp-73f, 0x1.001p-63f,
                                   std::nextafter (0x1p-40f, 0.0f), 0x1p-40f, 0x1.001p-40f, 0x1.496d08p-7f, 0x1.3f5p-1f,
                                   0x1.001p-1f, 0x1.d3588cp-6f, 0x1.00361cp-1f, 0x1.1ebc8ap-1f, 0x1.3d537p-1f, 0.5f, 1.0f,
                                   std::nextafter (1.0f, 2.0f), 3.7f, -0.25f, std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN() };
    // 0x3f800000 holds the bits of 1.0f, and for positive floats a larger bit pattern is a larger
    // value. Steps of 997 thus walk from 0 to 1 through about a million values, with as many in
    // each power of two, so tiny positions are covered as densely as those near 1.
    for (std::uint32_t b = 0; b <= 0x3f800000u; b += 997)
        positions.push_back (fromBits (b));

    // Without SSE2 the switch has no effect and both passes run in the same mode.
    for (const auto flushed : { false, true })   // the audio thread flushes denormals
    {
       #if defined (__SSE2__)
        // Holds the processor's floating-point mode for one pass. The destructor puts the old mode
        // back even when a failed ASSERT leaves the test early, so later tests do not run with
        // denormals flushed.
        struct Flush
        {
            const unsigned saved = _mm_getcsr();
            explicit Flush (bool on) { if (on) _mm_setcsr (saved | 0x8040u); }   // flush to zero, denormals are zero
            ~Flush() { _mm_setcsr (saved); }
        } flush (flushed);
       #endif
        for (const auto curve : { 2.0f, 1.5f, 0.8f, 1.3f, 1.0f })
            for (const auto v : positions)
            {
                // Both powers are taken under the same mode, because flushing changes what pow
                // itself gives for a denormal input or result.
                const auto want = std::pow (v, curve), got = jv::curvePower (v, curve);
                ASSERT_EQ (std::memcmp (&want, &got, sizeof want), 0)
                    << "curve " << curve << " at " << v << (flushed ? " flushed" : "") << ": " << want << " vs " << got;
            }
    }
}

// The plan belongs to the arch it was built for: changed in place, it answers anew once cleared.
TEST (SettingsPlan, AnArchChangedInPlaceIsPlannedAgainOnceCleared)
{
    auto arch = jv::compileArch (jv::factoryPresets()[0]);
    const auto modes = jv::factoryPresets()[0].modes;
    const Knobs knobs { 0.4f, 0.1f, 0.6f, 0.5f, 0.3f, 0.7f };
    // The evaluation that follows fills the plan from the first arch, so that there is something
    // out of date to clear.
    jv::SettingsPlan plan;
    (void) plan.evaluate (arch, knobs, modes, neutralDetails());

    // The new content goes into the same object, so the arch's address stays the same and cannot
    // tell the plan that anything changed. clear has to come before the next evaluate.
    arch = jv::compileArch (jv::factoryPresets()[3]);
    plan.clear();
    const auto want = jv::computeSettings (arch, knobs, modes, neutralDetails());
    const auto& got = plan.evaluate (arch, knobs, modes, neutralDetails());
    // want is the settings array itself, so its size covers all the values and they are compared
    // at once.
    EXPECT_EQ (std::memcmp (want.data(), got.data(), sizeof (want)), 0);
}

TEST (SettingsPlan, EvaluatesWithoutAllocating)
{
    // Compiling comes before the guarded block; only the evaluations must do without allocation.
    const auto arch = jv::compileArch (jv::factoryPresets()[1]);
    jv::SettingsPlan plan;
    // Summing one setting of each frame uses the results inside the block, and one check
    // afterwards is enough, since a NaN or an infinity would stay in the sum.
    float sum = 0.0f;
    EXPECT_REALTIME_SAFE (
        for (int i = 0; i < 64; ++i)
        {
            // Runs from 0 to exactly 1 in 64 frames, so the moving knobs pass through the red zone
            // as well.
            const auto v = (float) i / 63.0f;
            // The first and last knob change their mode from frame to frame while the second
            // stands still. The plan therefore both keeps and drops earlier work under the guard,
            // and the very first frame, which finds it empty, is guarded too.
            const auto& s = plan.evaluate (arch, { v, 0.2f, v, 1.0f - v, v, v }, { i % 5, 0, 1, 2, 3, i % 4 }, neutralDetails());
            sum += s[EP::Drive];
        });
    EXPECT_TRUE (std::isfinite (sum));
}
