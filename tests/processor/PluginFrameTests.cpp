/*
 * Checks how computeFrame turns a sound, a morph list, smoothed knobs, controls and a delivery
 * into one frame of settings, modes and effective knobs. FrameFixture holds those inputs; a test
 * changes a few of them, calls run with one or more deliveries and compares the answers, often as
 * a difference from the centred delivery so that the sound's own values drop out. The last test
 * puts the same inputs to a FrameEvaluator that lives across frames and requires the same bits as
 * a fresh computeFrame.
 */
#include "PluginFrame.h"
#include "support/RtGuard.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace jv;

namespace
{
/** A plain factory-style sound with every corner pushing the Space knob and delay send up at the sung
    and projected corner. */
struct FrameFixture
{
    CompiledArch arch;
    std::vector<MorphEntry> morphList;
    // The knob positions before the corners act on them; a result's effective array holds these
    // plus the corner offsets.
    std::array<float, numKnobs> smoothed { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    FrameControls controls;
    // Left at its defaults, which the tests use as the neutral delivery: pad in the middle,
    // nothing for the expression terms to add.
    Delivery centre;

    FrameFixture()
    {
        auto p = make ("Frame", "Test", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f }, { 0, 0, 0, 0, 0, 0 }, 0.5f);
        // Corner 3 is the one at x = y = 1. The tests that expect an offset of 0.3 there need the
        // other three corners to stay at zero, so that the mean is 0.4 / 4 = 0.1.
        p.corners[3].knob[5] = 0.4f;
        p.corners[3].delaySend = 0.4f;
        p.corners[3].reverbDuck = 0.4f;
        p.corners[3].delayDuck = 0.4f;
        arch = compileArch (p);
        controls.details.fill (0.5f);
    }

    FrameResult run (const Delivery& d) const { return computeFrame (arch, morphList, smoothed, controls, d); }
};

// Pad at x = y = 1 with onset, held and whisper at zero, so only the corners can move a setting,
// whatever the expression amount.
constexpr Delivery sungProjected { 1.0f, 1.0f, 0.0f, 0.0f, 0.0f };
} // namespace

TEST (PluginFrame, CentredPadAndNoExpressionChangeNothing)
{
    FrameFixture f;
    // With expression at zero the three full signals in the delivery below must count for nothing.
    // The centred pad cancels the corners as well: each weighs 0.25, which gives their mean, and
    // the mean is then taken off.
    f.controls.expression = 0.0f;
    const auto plain = computeSettings (f.arch, f.smoothed, f.controls.modes, f.controls.details);
    const auto r = f.run ({ 0.5f, 0.5f, 1.0f, 1.0f, 1.0f });
    // The plain settings are clamped before the comparison because a frame's settings come out
    // limited to their ranges.
    for (int i = 0; i < numEngineSettings; ++i)
        EXPECT_NEAR (r.settings[(size_t) i], std::clamp (plain[(size_t) i], epInfo (i).minimum, epInfo (i).maximum), 1e-5f)
            << epInfo (i).id;
    EXPECT_EQ (r.effective, f.smoothed);
}

TEST (PluginFrame, ExpressionTermsFollowTheDeliveryUnlessTheKnobIsLocked)
{
    FrameFixture f;
    f.controls.expression = 1.0f;
    const auto base = f.run (f.centre).settings;
    const auto moved = f.run ({ 0.5f, 0.5f, 1.0f, 1.0f, 1.0f }).settings;

    auto expectShift = [] (float from, float to, float by, int setting)
    {
        // The sum is capped because the frame limits a setting after the expression term is added.
        // The shifts passed in are positive, so the minimum needs no such care.
        EXPECT_NEAR (to, std::min (from + by, epInfo (setting).maximum), 1e-5f) << epInfo (setting).id;
    };
    expectShift (base[EP::TransientAmt], moved[EP::TransientAmt], 0.35f, EP::TransientAmt);
    expectShift (base[EP::PresenceDb], moved[EP::PresenceDb], 2.5f, EP::PresenceDb);
    expectShift (base[EP::DelaySend], moved[EP::DelaySend], 0.25f, EP::DelaySend);

    // Locks 0, 3 and 5 together hold all three terms. The comparison below is exact, since a
    // locked term must add nothing at all, not merely little.
    f.controls.mapLocks = { true, false, false, true, false, true };
    const auto locked = f.run ({ 0.5f, 0.5f, 1.0f, 1.0f, 1.0f }).settings;
    EXPECT_EQ (locked[EP::TransientAmt], base[EP::TransientAmt]);
    EXPECT_EQ (locked[EP::PresenceDb], base[EP::PresenceDb]);
    EXPECT_EQ (locked[EP::DelaySend], base[EP::DelaySend]);
}

TEST (PluginFrame, PinnedSettingHoldsAgainstExpressionAndCorners)
{
    FrameFixture f;
    f.arch.overrides[EP::DelaySend] = 0.3f;
    f.arch.overrides[EP::ReverbDuck] = 7.0f;   // beyond the range: held at its maximum
    f.controls.expression = 1.0f;
    // Three deliveries in rising order of pull: neither corners nor expression, the corner alone,
    // then the corner with full expression. The pins must read the same in all of them.
    for (const auto& d : { f.centre, sungProjected, Delivery { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f } })
    {
        const auto r = f.run (d);
        EXPECT_EQ (r.settings[EP::DelaySend], 0.3f);
        EXPECT_EQ (r.settings[EP::ReverbDuck], epInfo (EP::ReverbDuck).maximum);
    }
}

TEST (PluginFrame, SpaceKnobAtZeroMutesItsOffsetsButNotTheDucks)
{
    FrameFixture f;
    f.controls.expression = 0.0f;
    struct Case { float space; float strength; };
    // The corner's pull on the Space knob fades in near zero. At 0.025 it has half strength, so
    // the knob moves by 0.5 * 0.3 = 0.15 to 0.175; at 0.2 it has full strength and reaches 0.5.
    // Both stay inside the knob's travel, so no clamp distorts the difference.
    for (auto c : { Case { 0.0f, 0.0f }, { 0.025f, 0.5f }, { 0.2f, 1.0f } })
    {
        f.smoothed[5] = c.space;
        const auto centre = f.run (f.centre);
        const auto corner = f.run (sungProjected);
        // At the sung and projected corner a field's offset is its value there minus the corners' mean.
        const auto offset = 0.4f - 0.1f;
        EXPECT_NEAR (corner.effective[5] - centre.effective[5], c.strength * offset, 1e-5f) << c.space;
        EXPECT_NEAR (corner.settings[EP::ReverbDuck] - centre.settings[EP::ReverbDuck], offset, 1e-5f) << c.space;
        // The centre value may already lie less than 0.3 below the top, so the expected rise is
        // cut at 1.
        EXPECT_NEAR (corner.settings[EP::DelayDuck] - centre.settings[EP::DelayDuck],
                     std::min (centre.settings[EP::DelayDuck] + offset, 1.0f) - centre.settings[EP::DelayDuck], 1e-5f);
    }

    // The delay send sees both the knob's own offset (through its map) and the corner term; at Space 0
    // neither moves it.
    f.smoothed[5] = 0.0f;
    EXPECT_EQ (f.run (sungProjected).settings[EP::DelaySend], f.run (f.centre).settings[EP::DelaySend]);
}

TEST (PluginFrame, CornersBlendByTheirDistanceAcrossThePad)
{
    // Four different corners: the offset at (x, y) weighs rap and whisper by (1 - x)(1 - y), sung and
    // whisper by x (1 - y), rap and projected by (1 - x) y, sung and projected by x y, less their mean.
    auto p = make ("Corners", "Test", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f }, { 0, 0, 0, 0, 0, 0 }, 0.5f);
    // Values are in corner order (0, 0), (1, 0), (0, 1), (1, 1). The mean is 0.1625, so from 0.5
    // the knob travels between 0.1375 and 0.7875 and never meets a limit that would hide a wrong
    // blend.
    const float motion[4] { 0.1f, -0.2f, 0.3f, 0.45f };
    const float duck[4] { 0.05f, 0.4f, -0.1f, 0.2f };
    for (size_t c = 0; c < 4; ++c)
    {
        p.corners[c].knob[1] = motion[c];
        p.corners[c].reverbDuck = duck[c];
    }
    FrameFixture f;
    f.arch = compileArch (p);
    f.controls.expression = 0.0f;
    const auto centre = f.run (f.centre);
    struct Where { float x, y; };
    for (auto at : { Where { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, { 0.25f, 0.75f }, { 0.9f, 0.2f } })
    {
        // At (0.25, 0.75) the weights are 0.1875, 0.0625, 0.5625 and 0.1875. For motion they give
        // 0.259375, and less the mean of 0.1625 the knob should move by 0.096875. The weights sum
        // to 1, so a value shared by all four corners cancels out.
        const float w[4] { (1 - at.x) * (1 - at.y), at.x * (1 - at.y), (1 - at.x) * at.y, at.x * at.y };
        const auto blended = [&] (const float (&v)[4]) { return v[0] * w[0] + v[1] * w[1] + v[2] * w[2] + v[3] * w[3] - (v[0] + v[1] + v[2] + v[3]) / 4; };
        const auto r = f.run ({ at.x, at.y, 0.0f, 0.0f, 0.0f });
        EXPECT_NEAR (r.effective[1] - f.smoothed[1], blended (motion), 1e-5f) << at.x << ", " << at.y;
        EXPECT_NEAR (r.settings[EP::ReverbDuck] - centre.settings[EP::ReverbDuck], blended (duck), 1e-5f) << at.x << ", " << at.y;
    }
}

TEST (PluginFrame, MorphStartsAboveItsThresholdAndTakesTheTargetModesFromHalfway)
{
    FrameFixture f;
    auto other = make ("Other", "Test", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f }, { 2, 3, 1, 2, 4, 3 }, 0.5f);
    // The target gets its own Drive and loses its map targets, so its knobs have no rows that
    // could pull Drive back towards the first sound.
    other.base[EP::Drive] = 30.0f;
    for (auto& map : other.maps)
        map.targets.clear();
    f.morphList.push_back ({ compileArch (other), other.modes });
    f.controls.modes = { 1, 1, 1, 1, 1, 1 };

    f.controls.morphAmount = 0.0f;
    const auto none = f.run (f.centre);
    f.controls.morphAmount = 1.0f;
    const auto full = f.run (f.centre);
    // If both ends had the same Drive, any blend would pass the checks below.
    ASSERT_NE (none.settings[EP::Drive], full.settings[EP::Drive]);

    struct Case { float amount; float blend; bool targetModes; };
    // The amounts sit on either side of both switches. 0.0005 still counts as no morph, while
    // 0.0006 blends by the whole 0.0006 and not by the distance past the threshold. The modes
    // change over at exactly 0.5.
    for (auto c : { Case { 0.0005f, 0.0f, false }, { 0.0006f, 0.0006f, false }, { 0.4999f, 0.4999f, false },
                    { 0.5f, 0.5f, true } })
    {
        f.controls.morphAmount = c.amount;
        f.controls.morphTarget = 40.0f;   // beyond the list: the last entry
        const auto r = f.run (f.centre);
        const auto a = none.settings[EP::Drive];
        // The target is evaluated with its own modes at every amount, even below halfway where the
        // frame still reports the first sound's modes. It also takes the knobs after the corners
        // have moved them.
        const auto b = computeSettings (f.morphList[0].arch, r.effective, other.modes, f.controls.details)[EP::Drive];
        EXPECT_NEAR (r.settings[EP::Drive], a + (b - a) * c.blend, 1e-4f) << c.amount;
        EXPECT_EQ (r.modes, c.targetModes ? other.modes : f.controls.modes) << c.amount;
    }
}

TEST (PluginFrame, NonFiniteSettingsFallToTheirMinimum)
{
    FrameFixture f;
    // Comparisons with NaN are false, so a plain std::clamp would hand it through unchanged; the
    // limit has to treat it separately.
    f.arch.base[EP::Drive] = std::numeric_limits<float>::quiet_NaN();
    // Without map rows no knob can write over the NaN before it reaches the limit.
    for (auto& k : f.arch.knobs)
        k.targetCount = 0;
    EXPECT_EQ (f.run (f.centre).settings[EP::Drive], epInfo (EP::Drive).minimum);
}

TEST (PluginFrame, FrameIsRealtimeSafe)
{
    FrameFixture f;
    // An amount of 0.7 with an entry in the list takes the frame through the morph path too. The
    // list is filled and the result constructed before the guarded call, so only the frame and its
    // assignment are measured.
    f.morphList.push_back ({ f.arch, {} });
    f.controls.morphAmount = 0.7f;
    FrameResult r;
    EXPECT_REALTIME_SAFE (r = f.run (sungProjected));
    EXPECT_GE (r.effective[5], 0.0f);
}

// Whatever the delivery and the corners add, every setting leaves the frame within its range, pinned
// where the sound pins it: one more limiting pass changes nothing, with and without a morph.
TEST (PluginFrame, EverySettingLeavesWithinItsRangeAndPinned)
{
    FrameFixture f;
    for (auto& corner : f.arch.corners)
    {
        corner.delaySend = corner.reverbDuck = corner.delayDuck = -5.0f;
        corner.knob.fill (-2.0f);
    }
    // The corners are made extreme on both sides. For the knobs the mean is (3 * -2 + 8) / 4 =
    // 0.5, so at x = y = 1 the offset is 7.5, far past a knob's travel.
    f.arch.corners[3].delaySend = f.arch.corners[3].reverbDuck = f.arch.corners[3].delayDuck = 20.0f;
    f.arch.corners[3].knob.fill (8.0f);
    // Both pins lie outside their ranges, one above and one below, so pinning and limiting have to
    // agree on the order in which they apply.
    f.arch.overrides[EP::Drive] = 1.0e6f;
    f.arch.overrides[EP::DelayDuck] = -1.0e6f;
    f.controls.expression = 1.0f;
    struct Case { float knobs; Delivery delivery; float morph; };
    for (const auto c : { Case { 1.0f, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 0.0f }, { 0.0f, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f },
                          { 0.97f, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 0.0f }, { 0.03f, { 0.0f, 1.0f, 1.0f, 0.0f, 1.0f }, 0.0f },
                          { 1.0f, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 0.6f }, { 0.0f, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.6f } })
    {
        f.smoothed.fill (c.knobs);
        f.controls.morphAmount = c.morph;
        // The entry is rebuilt for each case from the current sound, pins and extreme corners
        // included. In the cases with morph 0 it is present but must not be used.
        f.morphList.assign (1, { f.arch, f.controls.modes });
        // An out-of-range base in the target makes the blend itself a source of values that need
        // limiting.
        f.morphList[0].arch.base.fill (1.0e6f);
        const auto r = f.run (c.delivery);
        auto again = r.settings;
        // A setting out of range or off its pin would be changed by this second pass. A NaN would
        // fail as well, because it does not compare equal to itself.
        limitAndPin (again, f.arch.overrides);
        for (int s = 0; s < numEngineSettings; ++s)
            EXPECT_EQ (r.settings[(size_t) s], again[(size_t) s]) << epInfo (s).id << " knobs " << c.knobs << " morph " << c.morph;
    }
}

// The evaluator answers every frame as computeFrame does, to the bit, whether it reuses the last frame
// whole, its settings, or nothing: each frame is asked twice, then with one input moved.
TEST (PluginFrame, TheEvaluatorAnswersEveryFrameAsComputeFrameDoes)
{
    FrameFixture f;
    auto other = make ("Other", "Test", { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f }, { 1, 2, 1, 2, 1, 2 }, 0.5f);
    jv::setTarget (other.maps[2], EP::Drive, 5.0f, 9.0f, 1.0f, -1);
    f.morphList.push_back ({ compileArch (other), other.modes });
    f.morphList.push_back ({ f.arch, { 3, 3, 3, 3, 3, 3 } });
    f.controls.expression = 0.7f;
    Delivery d { 0.3f, 0.6f, 0.2f, 0.1f, 0.4f };

    using Move = std::function<void (FrameFixture&, Delivery&)>;
    // The moves add up: none is undone unless a later one does it, so their order matters. The
    // morph target has to change while the morph is on, and the detail can only go back after it
    // has moved.
    const std::vector<std::pair<const char*, Move>> moves {
        { "pad x", [] (FrameFixture&, Delivery& v) { v.x = 0.9f; } },
        { "pad y", [] (FrameFixture&, Delivery& v) { v.y = 0.1f; } },
        { "onset", [] (FrameFixture&, Delivery& v) { v.onset = 0.8f; } },
        { "held", [] (FrameFixture&, Delivery& v) { v.held = 0.9f; } },
        { "whisper", [] (FrameFixture&, Delivery& v) { v.whisper = 0.0f; } },
        { "a knob", [] (FrameFixture& x, Delivery&) { x.smoothed[2] = 0.95f; } },
        { "a knob to -0", [] (FrameFixture& x, Delivery&) { x.smoothed[5] = -0.0f; } },
        { "a mode", [] (FrameFixture& x, Delivery&) { x.controls.modes[4] = 2; } },
        { "a map lock", [] (FrameFixture& x, Delivery&) { x.controls.mapLocks[5] = true; } },
        { "a detail", [] (FrameFixture& x, Delivery&) { x.controls.details[9] = 0.8f; } },
        { "the detail back", [] (FrameFixture& x, Delivery&) { x.controls.details[9] = 0.5f; } },
        { "expression", [] (FrameFixture& x, Delivery&) { x.controls.expression = 1.0f; } },
        { "morph amount", [] (FrameFixture& x, Delivery&) { x.controls.morphAmount = 0.3f; } },
        { "morph past half", [] (FrameFixture& x, Delivery&) { x.controls.morphAmount = 0.6f; } },
        { "morph target", [] (FrameFixture& x, Delivery&) { x.controls.morphTarget = 1.0f; } },
        { "morph off", [] (FrameFixture& x, Delivery&) { x.controls.morphAmount = 0.0f; } },
        { "the sound in place", [] (FrameFixture& x, Delivery&) { x.arch.base[EP::Warmth] = 4.0f; } },
        { "a pin in place", [] (FrameFixture& x, Delivery&) { x.arch.overrides[EP::Drive] = 7.0f; } },
        { "the corners in place", [] (FrameFixture& x, Delivery& v)
          {
              // Fields whose four corners sum to other bits in another order, their offsets not
              // lost in a larger knob.
              v.y = 0.9f;
              x.smoothed[2] = 0.0f;
              const float awkward[] = { 0.1f, 0.2f, 0.3f, 0.7f };
              for (int c = 0; c < 4; ++c)
              {
                  x.arch.corners[(size_t) c].knob[2] = awkward[c];
                  x.arch.corners[(size_t) c].delaySend = -awkward[3 - c];
              }
              x.arch.corners[0].knob[1] = -0.3f;
              x.arch.corners[2].delayDuck = 0.6f;
          } },
        { "pad beyond the corners", [] (FrameFixture&, Delivery& v) { v.x = 1.5f; v.y = -0.25f; } },
        { "a knob past its end", [] (FrameFixture& x, Delivery&) { x.smoothed[4] = 1.25f; } },
        { "a knob to NaN", [] (FrameFixture& x, Delivery&) { x.smoothed[1] = std::numeric_limits<float>::quiet_NaN(); } },
        // A row that leaves its setting's range: the plan's limit must reach the frame's own settings.
        { "a row past its range in place", [] (FrameFixture& x, Delivery&) { x.arch.knobs[2].targets[1].from = -1.0e6f; } },
    };

    // One evaluator serves all the moves, so whatever it keeps from earlier frames is put to the
    // test by each later one.
    FrameEvaluator evaluator;
    auto expectSame = [&] (const char* what)
    {
        const auto want = computeFrame (f.arch, f.morphList, f.smoothed, f.controls, d);
        const auto& got = evaluator.compute (f.arch, f.morphList, f.smoothed, f.controls, d);
        // Bytes are compared because == would take -0 for 0 and would reject two identical NaNs,
        // and the moves below produce both kinds of input.
        EXPECT_EQ (std::memcmp (want.settings.data(), got.settings.data(), sizeof (want.settings)), 0) << what;
        EXPECT_EQ (want.modes, got.modes) << what;
        EXPECT_EQ (std::memcmp (want.effective.data(), got.effective.data(), sizeof (want.effective)), 0) << what;
    };
    expectSame ("first frame");
    for (const auto& [what, move] : moves)
    {
        // This repeats the state left by the previous move but carries the name of the coming one,
        // so a failure under a name can belong to either of the two calls.
        expectSame (what);   // the same question again
        move (f, d);
        // The name decides whether the evaluator is told of the edit. A move that writes into
        // f.arch needs "in place" in its name; moves of the knobs, controls or delivery must be
        // noticed without any call.
        if (std::string (what).find ("in place") != std::string::npos)
            evaluator.archChanged();
        expectSame (what);
    }
}
