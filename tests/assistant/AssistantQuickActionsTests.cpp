/*
 * Checks that a quick action, picked by its index in the built-in list, turns the current sound
 * into the right edits. The first test starts from the context that middle() returns, changes a
 * few of its values and compares the resulting plan edit by edit, in order. The second walks the
 * list itself: its length, its two ends, the text that opens a plan, and indexes outside it. The
 * recipe table names actions by label and indexOf looks up the index, so reordering the list does
 * not break those cases.
 */
#include "AssistantQuickActions.h"
#include "PlanRig.h"

#include <functional>
#include <gtest/gtest.h>

using jv::Edit;
using jv::assistant::Context;
using jv::assistant::fromQuickAction;
using jv::testing::middle;

namespace
{
struct Expected
{
    int kind;
    const char* id;
    float value;
};

// A label that is not found gives -1, which fromQuickAction answers with an empty plan. A case
// that expects no edits would then still match, so the failure has to be raised here.
int indexOf (const char* label)
{
    const auto& actions = jv::assistant::builtInActions();
    for (size_t i = 0; i < actions.size(); ++i)
        if (actions[i].label == label)
            return (int) i;
    // ADD_FAILURE rather than an ASSERT, because googletest's fatal assertions can only be used in
    // functions that return void.
    ADD_FAILURE() << "no quick action " << label;
    return -1;
}
} // namespace

TEST (QuickActions, RecipesGiveWhatTheSoundStillNeeds)
{
    using P = jv::EP;
    struct Case
    {
        const char* what;
        const char* action;
        std::function<void (Context&)> context;
        std::vector<Expected> edits;
    };

    // Values that depend on the current sound are worked out from it: De-Ess 0.3 becomes 0.68, a
    // rise of 0.38, and from 0.9 the same rise would give 1.28, so it stops at 1.0. Mud at -1 dB
    // goes to -3 dB. Details sit four to a knob, so details[9] is 2 * 4 + 1, the second detail of
    // Texture.
    const Case cases[] {
        { "harmonies already up and in Harmony: only the voices", "Add Harmonies",
          [] (Context& c) { c.knobs[4] = 0.6f; c.modes[4] = 3; }, { { Edit::param, "layers_d1", 0.6f } } },
        { "harmonies from Off at 0.2: the mode, the floor and the voices", "Add Harmonies",
          [] (Context& c) { c.knobs[4] = 0.2f; }, { { Edit::param, "layers_mode", 3.0f }, { Edit::param, "layers", 0.5f },
                                                    { Edit::param, "layers_d1", 0.6f } } },
        { "wider in Harmony keeps the mode", "Wider", [] (Context& c) { c.knobs[4] = 0.1f; c.modes[4] = 3; },
          { { Edit::param, "layers", 0.35f }, { Edit::param, "layers_d2", 0.75f }, { Edit::param, "space_d2", 0.7f } } },
        { "wider on Double goes Wide", "Wider", [] (Context& c) { c.modes[4] = 1; },
          { { Edit::param, "layers_mode", 2.0f }, { Edit::param, "layers", 0.7f }, { Edit::param, "layers_d2", 0.75f },
            { Edit::param, "space_d2", 0.7f } } },
        { "less harsh from De-Ess 0.3 pins 0.68", "Less Harsh", [] (Context& c) { c.settings[P::Deess] = 0.3f; },
          { { Edit::param, "presence_d3", 0.32f }, { Edit::pin, "Deess", 0.68f } } },
        { "less harsh from De-Ess 0.9 stops at the top", "Less Harsh", [] (Context& c) { c.settings[P::Deess] = 0.9f; },
          { { Edit::param, "presence_d3", 0.32f }, { Edit::pin, "Deess", 1.0f } } },
        { "reset with every detail neutral changes nothing", "Reset Details", {}, {} },
        { "reset with one detail at 0.2 moves that one", "Reset Details", [] (Context& c) { c.details[9] = 0.2f; },
          { { Edit::param, "texture_d2", 0.5f } } },
        { "warmer on Clean goes Analog", "Warmer", {},
          { { Edit::param, "texture_mode", 1.0f }, { Edit::param, "texture", 0.58f }, { Edit::param, "texture_d1", 0.75f },
            { Edit::param, "presence_d3", 0.42f } } },
        { "warmer on Grit keeps Grit", "Warmer", [] (Context& c) { c.modes[2] = 2; },
          { { Edit::param, "texture", 0.58f }, { Edit::param, "texture_d1", 0.75f }, { Edit::param, "presence_d3", 0.42f } } },
        { "clearer takes Mud 2 dB below its live value", "Clearer", [] (Context& c) { c.modes[3] = 2; c.settings[P::MudDb] = -1.0f; },
          { { Edit::param, "presence", 0.65f }, { Edit::param, "presence_d1", 0.42f }, { Edit::param, "presence_d2", 0.75f },
            { Edit::pin, "MudDb", -3.0f } } },
        { "throws pin at a fixed amount", "Delay Throws", [] (Context& c) { c.settings[P::ThrowAmount] = 0.9f; c.modes[5] = 2; },
          { { Edit::param, "space_d3", 0.7f }, { Edit::pin, "ThrowAmount", 0.5f } } },
        { "atmosphere pins at a fixed send", "Atmosphere", [] (Context& c) { c.settings[P::AtmosSend] = 0.1f; c.knobs[5] = 0.2f; },
          { { Edit::param, "space_mode", 3.0f }, { Edit::param, "space", 0.5f }, { Edit::pin, "AtmosSend", 0.45f } } },
    };

    for (const auto& c : cases)
    {
        auto ctx = middle();
        // Cases written with {} hold an empty std::function, and calling one throws.
        if (c.context)
            c.context (ctx);
        const auto s = fromQuickAction (indexOf (c.action), ctx);
        // Fatal, since the loop below indexes s.edits by the expected count and would run past the
        // end of a shorter plan.
        ASSERT_EQ (s.edits.size(), c.edits.size()) << c.what;
        for (size_t i = 0; i < c.edits.size(); ++i)
        {
            EXPECT_EQ (s.edits[i].kind, c.edits[i].kind) << c.what << " #" << i;
            EXPECT_EQ (s.edits[i].id, juce::String (c.edits[i].id)) << c.what << " #" << i;
            EXPECT_NEAR (s.edits[i].value, c.edits[i].value, 1.0e-5f) << c.what << " #" << i;
        }
    }
}

TEST (QuickActions, EveryPlanOpensWithItsDescriptionAndOnlyTwentyExist)
{
    const auto& actions = jv::assistant::builtInActions();
    ASSERT_EQ (actions.size(), 20u);
    EXPECT_EQ (actions.front().label, "More Aggressive");
    EXPECT_EQ (actions.back().label, "Reset Details");

    const auto ctx = middle();
    for (int i = 0; i < (int) actions.size(); ++i)
    {
        const auto s = fromQuickAction (i, ctx);
        ASSERT_FALSE (s.lines.isEmpty()) << i;
        EXPECT_EQ (s.lines[0], actions[(size_t) i].description) << i;
        EXPECT_EQ (s.presetIndex, -1) << i;
        EXPECT_TRUE (s.notUnderstood.isEmpty()) << i;
    }

    // With 20 actions the last valid index is 19, so 20 is the first one past the end. The plan
    // must come back empty instead of reading outside the list.
    for (int outside : { 20, -1, 1000 })
    {
        const auto s = fromQuickAction (outside, ctx);
        EXPECT_TRUE (s.edits.empty()) << outside;
        EXPECT_TRUE (s.lines.isEmpty()) << outside;
    }
}
