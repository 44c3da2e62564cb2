/*
 * Checks the last step of planning and the state it starts from. A planner records its intentions
 * in a Builder made from a Context; finish() resolves them against the current values and returns
 * a Suggestion with ordered edits, values held to their range and readable labels. The first two
 * tests cover that step and what is left in the Builder. The fixture's tests check that
 * contextFrom gathers the processor's parameters and the last published telemetry frame, and that
 * it takes no half-written frame while another thread publishes.
 */
#include "AssistantPlan.h"
#include "PlanRig.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using jv::Edit;
using jv::assistant::Builder;
using jv::assistant::Context;
using jv::assistant::Suggestion;
using jv::testing::middle;

namespace
{
struct Expected
{
    int kind;
    const char* id;
    float value;
    const char* label;
};

// Compares by position, so the plan's order is tested too. The loop stops at the shorter list,
// since a failed size check doesn't end the function.
void expectEdits (const Suggestion& s, const std::vector<Expected>& want, const std::string& what)
{
    EXPECT_EQ (s.edits.size(), want.size()) << what;
    for (size_t i = 0; i < std::min (s.edits.size(), want.size()); ++i)
    {
        const auto& e = s.edits[i];
        EXPECT_EQ (e.kind, want[i].kind) << what << " #" << i;
        EXPECT_EQ (e.id, juce::String (want[i].id)) << what << " #" << i;
        EXPECT_NEAR (e.value, want[i].value, 1.0e-5f) << what << " #" << i;
        EXPECT_EQ (e.label, juce::String (want[i].label)) << what << " #" << i;
    }
}
} // namespace

TEST (AssistantFinish, IntentionsBecomeTheEditsAndLabelsOfThePlan)
{
    using P = jv::EP;
    struct Case
    {
        const char* what;
        std::function<void (Context&)> context;
        std::function<void (Builder&)> intend;
        std::vector<Expected> edits;
    };

    // A set value replaces the current one before the delta is added: 0.2 set to 0.6 with a delta
    // of 0.1 gives 0.7. Floors and ceilings bound the result and the ceiling wins, so 0.35 against
    // 0 gives 0. A knob that ends where it began gives no edit, but a pin is kept even at the live
    // value. Relative pins add up: 0.2 + 0.2 + 0.18 = 0.58. Labels round halves to even, so 12.5%
    // reads 12% and 37.5% reads 38%.
    const Case cases[] {
        { "nothing asked", {}, {}, {} },
        { "a push past the top stops at 100%", [] (Context& c) { c.knobs[0] = 0.95f; },
          [] (Builder& b) { b.knobDelta[0] = 0.2f; }, { { Edit::param, "impact", 1.0f, "Impact 95% -> 100%" } } },
        { "a push at the top is no change", [] (Context& c) { c.knobs[0] = 1.0f; }, [] (Builder& b) { b.knobDelta[0] = 0.2f; }, {} },
        { "percentages round halves to even", [] (Context& c) { c.knobs[0] = 0.125f; },
          [] (Builder& b) { b.knobDelta[0] = 0.25f; }, { { Edit::param, "impact", 0.375f, "Impact 12% -> 38%" } } },
        { "a floor lifts the knob", [] (Context& c) { c.knobs[5] = 0.3f; }, [] (Builder& b) { b.knobFloor[5] = 0.45f; },
          { { Edit::param, "space", 0.45f, "Space 30% -> 45%" } } },
        { "a ceiling below a floor wins", {}, [] (Builder& b) { b.knobFloor[1] = 0.35f; b.knobCeiling[1] = 0.0f; },
          { { Edit::param, "lock", 0.0f, "Motion 50% -> 0%" } } },
        { "a set value replaces the current one before the delta", [] (Context& c) { c.knobs[4] = 0.2f; },
          [] (Builder& b) { b.knobSet[4] = 0.6f; b.knobDelta[4] = 0.1f; }, { { Edit::param, "layers", 0.7f, "Layers 20% -> 70%" } } },
        { "a tiny detail delta is dropped beside large ones", {},
          [] (Builder& b) { b.detailDelta[14] = 0.004f; b.detailDelta[15] = 0.2f; b.knobDelta[3] = 0.3f; },
          { { Edit::param, "presence", 0.8f, "Presence 50% -> 80%" },
            { Edit::param, "presence_d4", 0.7f, "Presence > Air 50% -> 70%" } } },
        { "a detail stops at 100%", [] (Context& c) { c.details[14] = 0.9f; }, [] (Builder& b) { b.detailDelta[14] = 0.3f; },
          { { Edit::param, "presence_d3", 1.0f, "Presence > Brightness 90% -> 100%" } } },
        { "relative pins add up from the live value", [] (Context& c) { c.settings[P::Deess] = 0.2f; },
          [] (Builder& b) { b.pinBy (P::Deess, 0.2f); b.pinBy (P::Deess, 0.18f); },
          { { Edit::pin, "Deess", 0.58f, "Studio: De-Ess pinned at 58%" } } },
        { "relative pins start from an already planned pin", [] (Context& c) { c.settings[P::Deess] = 0.2f; },
          [] (Builder& b) { b.pins[P::Deess] = 0.7f; b.pinBy (P::Deess, 0.1f); },
          { { Edit::pin, "Deess", 0.8f, "Studio: De-Ess pinned at 80%" } } },
        { "pins keep to their range and speak their unit", {},
          [] (Builder& b)
          {
              // Assigned first but expected last, because pins come out in a fixed order and not
              // that of assignment. The label rounds to 2 Hz while the edit keeps 2.4.
              b.pins[P::MotionRate] = 2.4f;
              b.pins[P::CompRatio] = 4.0f;
              // Beyond the setting's range, so it is held at -12 dB; AtmosSend below is held at 1
              // in the same way.
              b.pins[P::MudDb] = -20.0f;
              b.pins[P::BodyDb] = 2.5f;
              b.pins[P::DoubleDetune] = 20.0f;
              b.pins[P::PreDelayMs] = 12.5f;
              b.pins[P::ImpactSpeed] = 1.5f;
              b.pins[P::AtmosSend] = 1.4f;
          },
          { { Edit::pin, "CompRatio", 4.0f, "Studio: Comp Ratio pinned at 4.00" },
            { Edit::pin, "BodyDb", 2.5f, "Studio: Body pinned at +2.5 dB" },
            { Edit::pin, "MudDb", -12.0f, "Studio: Mud pinned at -12.0 dB" },
            { Edit::pin, "DoubleDetune", 20.0f, "Studio: Double Detune pinned at 20 cents" },
            { Edit::pin, "PreDelayMs", 12.5f, "Studio: Pre-Delay pinned at 12.5 ms" },
            { Edit::pin, "ImpactSpeed", 1.5f, "Studio: Comp Speed pinned at 1.50x" },
            { Edit::pin, "AtmosSend", 1.0f, "Studio: Atmosphere pinned at 100%" },
            { Edit::pin, "MotionRate", 2.4f, "Studio: Motion Rate pinned at 2 Hz" } } },
        { "a pin at the live value is still an edit", [] (Context& c) { c.settings[P::ThrowAmount] = 0.0f; },
          [] (Builder& b) { b.pins[P::ThrowAmount] = 0.0f; }, { { Edit::pin, "ThrowAmount", 0.0f, "Studio: Delay Throws pinned at 0%" } } },
        { "Expression moves", {}, [] (Builder& b) { b.expressionDelta = 0.25f; },
          { { Edit::param, "expression", 0.75f, "Expression 50% -> 75%" } } },
        { "Expression at its end is no change", [] (Context& c) { c.expression = 1.0f; }, [] (Builder& b) { b.expressionDelta = 0.25f; }, {} },
        { "the key and scale already set", [] (Context& c) { c.scale = 2; }, [] (Builder& b) { b.key = 9; b.scale = 2; }, {} },
        { "a new scale brings the key along", [] (Context& c) { c.scale = 1; }, [] (Builder& b) { b.key = 9; b.scale = 2; },
          { { Edit::param, "key", 9.0f, "Key: A" }, { Edit::param, "scale", 2.0f, "Scale: Minor" } } },
        { "a key alone proposes Chromatic", [] (Context& c) { c.scale = 2; }, [] (Builder& b) { b.key = 1; },
          { { Edit::param, "key", 1.0f, "Key: C#" }, { Edit::param, "scale", 0.0f, "Scale: Chromatic" } } },
        { "a mode already selected is no change", [] (Context& c) { c.modes[1] = 4; }, [] (Builder& b) { b.mode[1] = 4; }, {} },
        { "names out of range are empty, the edits stay", {}, [] (Builder& b) { b.mode[0] = 7; b.key = 12; b.scale = 9; },
          { { Edit::param, "impact_mode", 7.0f, "Impact mode: " }, { Edit::param, "key", 12.0f, "Key: " },
            { Edit::param, "scale", 9.0f, "Scale: " } } },
        { "modes, knobs, details, pins, Expression, then key", {},
          [] (Builder& b)
          {
              // Recorded nearly back to front, so the expected order has to come from finish().
              b.key = 4;
              b.scale = 1;
              b.expressionDelta = -0.2f;
              b.pins[P::Deess] = 0.4f;
              // Details are numbered four to a knob: 4 is 1 * 4 + 0, the first detail of knob 1,
              // hence the id lock_d1.
              b.detailDelta[4] = 0.1f;
              b.knobDelta[5] = -0.2f;
              b.mode[1] = 4;
          },
          { { Edit::param, "lock_mode", 4.0f, "Motion mode: Filter" },
            { Edit::param, "space", 0.3f, "Space 50% -> 30%" },
            { Edit::param, "lock_d1", 0.6f, "Motion > Rate 50% -> 60%" },
            { Edit::pin, "Deess", 0.4f, "Studio: De-Ess pinned at 40%" },
            { Edit::param, "expression", 0.3f, "Expression 50% -> 30%" },
            { Edit::param, "key", 4.0f, "Key: E" },
            { Edit::param, "scale", 1.0f, "Scale: Major" } } },
    };

    for (const auto& c : cases)
    {
        auto ctx = middle();
        if (c.context)
            c.context (ctx);
        Builder b (ctx);
        // Added before finish() so that the check below shows the note passing through with
        // nothing added to it, even in the rows without edits.
        b.suggestion.lines.add ("a planner's note");
        if (c.intend)
            c.intend (b);
        const auto s = b.finish();
        expectEdits (s, c.edits, c.what);
        EXPECT_EQ (s.lines, juce::StringArray ("a planner's note")) << c.what;
        EXPECT_EQ (s.presetIndex, -1) << c.what;
    }
}

// finish() gives the Builder's notes away: afterwards its own suggestion is empty and the preset
// is back at -1, so the returned plan is the one to keep.
TEST (AssistantFinish, HandsOverThePlannersNotesAndLeavesTheBuilderSpent)
{
    const auto ctx = middle();
    Builder b (ctx);
    b.suggestion.notUnderstood.add ("zorp");
    b.suggestion.presetIndex = 6;
    b.knobDelta[0] = 0.1f;

    const auto s = b.finish();
    EXPECT_EQ (s.notUnderstood, juce::StringArray ("zorp"));
    EXPECT_EQ (s.presetIndex, 6);
    EXPECT_EQ (s.edits.size(), 1u);
    EXPECT_TRUE (b.suggestion.edits.empty());
    EXPECT_TRUE (b.suggestion.notUnderstood.isEmpty());
    EXPECT_EQ (b.suggestion.presetIndex, -1);
}

//==============================================================================
class AssistantContext : public jv::testing::JuceTest
{
protected:
    // googletest makes a new fixture, and with it a new processor, for each test, so no frame
    // published by one test is seen by the next.
    JovrinProcessor p;

    // Gives all engine settings the same value, so a frame mixed from two writes shows up as
    // settings that differ.
    static JovrinProcessor::Telemetry::Words frameOf (float setting)
    {
        JovrinProcessor::Telemetry::Words w {};
        for (int s = 0; s < jv::numEngineSettings; ++s)
            w[(size_t) s] = JovrinProcessor::Telemetry::fromFloat (setting);
        return w;
    }
};

TEST_F (AssistantContext, ReadsTheParametersAndTheLastPublishedSettings)
{
    // Has to be read before the publish below, which replaces the zeros.
    const auto fresh = jv::assistant::contextFrom (p);
    for (const auto s : fresh.settings)
        ASSERT_EQ (s, 0.0f) << "before any frame the settings are the constructor's zeros";

    // The ids land in indexed fields: lock is knob 1, presence_d3 is detail 3 * 4 + 2 = 14 and
    // space_d4 is 5 * 4 + 3 = 23.
    p.set ("lock", 0.3f);
    p.set ("lock_mode", 4.0f);
    p.set ("presence_d3", 0.7f);
    p.set ("space_d4", 0.2f);
    p.set ("expression", 0.8f);
    p.set ("key", 2.0f);
    p.set ("scale", 5.0f);
    auto words = frameOf (0.0f);
    words[jv::EP::Deess] = JovrinProcessor::Telemetry::fromFloat (0.35f);
    words[jv::EP::MotionMix] = JovrinProcessor::Telemetry::fromFloat (0.9f);
    p.telemetry.publish (words);

    const auto c = jv::assistant::contextFrom (p);
    EXPECT_NEAR (c.knobs[1], 0.3f, 1.0e-6f);
    EXPECT_EQ (c.modes[1], 4);
    EXPECT_NEAR (c.details[14], 0.7f, 1.0e-6f);
    EXPECT_NEAR (c.details[23], 0.2f, 1.0e-6f);
    EXPECT_NEAR (c.expression, 0.8f, 1.0e-6f);
    EXPECT_EQ (c.key, 2);
    EXPECT_EQ (c.scale, 5);
    // Compared exactly, unlike the knobs: a setting must survive the trip into a telemetry word
    // and back unchanged.
    EXPECT_EQ (c.settings[jv::EP::Deess], 0.35f);
    EXPECT_EQ (c.settings[jv::EP::MotionMix], 0.9f);
}

TEST_F (AssistantContext, TakesOnlyWholeFramesWhileTheAudioThreadWrites)
{
    std::atomic<bool> stop { false };
    std::thread writer ([this, &stop]
    {
        // Neighbouring frames differ, and whole numbers up to 999 are exact as floats, so a mix of
        // two successive writes can't pass as equal.
        for (int k = 1; ! stop.load(); ++k)
            p.telemetry.publish (frameOf ((float) (k % 1000)));
    });

    int torn = 0;
    for (int n = 0; n < 3000; ++n)
    {
        const auto c = jv::assistant::contextFrom (p);
        // The zeros before the first write are uniform too, so a reader that gets ahead of the
        // writer counts nothing as torn.
        for (const auto s : c.settings)
            torn += s != c.settings[0] ? 1 : 0;
    }
    // The writer runs until it sees the flag, so join() would wait forever without this. The join
    // must come before the thread object goes out of scope, as destroying a joinable std::thread
    // ends the program; the loop above therefore counts, where an ASSERT would return early.
    stop = true;
    writer.join();
    EXPECT_EQ (torn, 0);
}
