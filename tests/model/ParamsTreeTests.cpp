/*
 * Compares jv::ParameterTree with JUCE's AudioProcessorValueTreeState, which serves as the
 * reference. BothTrees gives each tree its own host and its own copy of the parameters, move sends
 * the same host change to both, and the saved states must then match as XML text. Further tests
 * cover order and lookup by id, and what a host move costs in locks and allocations compared with
 * a parameter that has no tree.
 */
#include "ParamsLayout.h"
#include "ParamsTree.h"
#include "support/JuceTest.h"
#include "support/RtGuard.h"
#include "support/StateHost.h"

#include <functional>

namespace
{
using ParamsTree = jv::testing::JuceTest;
using Kind = std::function<bool (const juce::AudioProcessorParameter&)>;

// The check is a dynamic_cast, so classes derived from T match as well.
template <typename T>
Kind kind() { return [] (const juce::AudioProcessorParameter& p) { return dynamic_cast<const T*> (&p) != nullptr; }; }

// Ours and the framework's tree over two copies of the same parameters, each on its own processor.
struct BothTrees
{
    // make runs twice because each parameter has a single owner and the two trees cannot share
    // one. Both trees get the same name, or their saved states would differ from the start.
    explicit BothTrees (std::function<jv::ParameterList()> make = jv::createLayout)
        : ours (oursHost, "Jovrin", make()), theirs (theirsHost, nullptr, "Jovrin", frameworkLayout (make()))
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout frameworkLayout (jv::ParameterList list)
    {
        return { std::make_move_iterator (list.begin()), std::make_move_iterator (list.end()) };
    }

    // The hosts must be declared before the trees: members are built in this order and each tree's
    // constructor takes its host. They are destroyed in reverse, so the trees go first.
    jv::testing::StateHost oursHost, theirsHost;
    jv::ParameterTree ours;
    juce::AudioProcessorValueTreeState theirs;

    int count() const { return oursHost.getParameters().size(); }

    // A host move, on both: the index is the host's.
    void move (int index, float normalised)
    {
        oursHost.getParameters()[index]->setValueNotifyingHost (normalised);
        theirsHost.getParameters()[index]->setValueNotifyingHost (normalised);
    }

    int firstOf (const Kind& isKind, int nth = 0) const
    {
        // nth counts down only on a match, because && skips the decrement otherwise. With nth = 1
        // the first match compares 1 with 0 and moves on, and the second returns its index. Too
        // few matches give -1.
        for (int i = 0; i < count(); ++i)
            if (isKind (*oursHost.getParameters()[i]) && nth-- == 0)
                return i;
        return -1;
    }
};

TEST_F (ParamsTree, SavesTheStateTheFrameworkTreeSavesForTheSameValues)
{
    struct Move { Kind of; int nth; float normalised; };
    struct Case { const char* what; std::vector<Move> moves; };
    const auto floats = kind<juce::AudioParameterFloat>(), bools = kind<juce::AudioParameterBool>(),
               choices = kind<juce::AudioParameterChoice>(), ints = kind<juce::AudioParameterInt>();
    const Case cases[] = {
        { "defaults", {} },
        { "floats off their steps and at both ends", { { floats, 0, 0.3137f }, { floats, 1, 0.0f }, { floats, 2, 1.0f },
                                                       { floats, 40, 0.77777f } } },
        { "bools from either side of the middle", { { bools, 0, 0.7f }, { bools, 1, 0.2f }, { bools, 2, 1.0f } } },
        { "choices between their steps", { { choices, 0, 0.42f }, { choices, 3, 1.0f }, { choices, 7, 0.013f } } },
        { "ints between their steps", { { ints, 0, 0.55f }, { ints, 1, 1.0f }, { ints, 2, 0.001f } } },
        { "moved and moved back",
          { { floats, 3, 0.9f }, { floats, 3, 0.5f }, { bools, 3, 1.0f }, { bools, 3, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        // Fresh trees for each case, so no move carries over into the next.
        BothTrees both;
        for (const auto& m : c.moves)
        {
            const int index = both.firstOf (m.of, m.nth);
            ASSERT_GE (index, 0) << c.what;
            both.move (index, m.normalised);
        }
        // Comparing the XML text also covers the order of the entries and how numbers are written,
        // not just their values.
        EXPECT_EQ (both.ours.copyState().toXmlString(), both.theirs.copyState().toXmlString()) << c.what;
    }
}

TEST_F (ParamsTree, SavesTheFrameworkTreesStateWithEveryParameterMoved)
{
    BothTrees both;
    // Spreads the values over 0.00 to 1.00 in hundredths: 0, 0.37, 0.74, then 111 % 101 = 10 gives
    // 0.10. As 101 is prime, neighbouring parameters never get the same value, so a mix-up between
    // them shows.
    for (int i = 0; i < both.count(); ++i)
        both.move (i, (float) ((i * 37) % 101) / 100.0f);

    EXPECT_EQ (both.ours.copyState().toXmlString(), both.theirs.copyState().toXmlString());
    for (auto* p : both.oursHost.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->paramID;
        EXPECT_EQ (both.ours.getRawParameterValue (id)->load(), both.theirs.getRawParameterValue (id)->load()) << id;
    }
}

// Every default of the layout comes back from 0..1 on its step; a skewed range's need not.
TEST_F (ParamsTree, StartsFromTheDefaultOnItsStepAsTheFrameworkTreeDoes)
{
    const float defaults[] = { 77.0f, 123.0f, 440.0f, 1000.0f, 5000.0f, 12345.0f };
    BothTrees both ([&defaults] {
        jv::ParameterList list;
        for (float d : defaults)
            list.push_back (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { "hz" + juce::String ((int) d), 1 }, "Hz",
                juce::NormalisableRange<float> { 20.0f, 20000.0f, 1.0f, 0.25f }, d));
        return list;
    });

    EXPECT_EQ (both.ours.copyState().toXmlString(), both.theirs.copyState().toXmlString());
    // Sends each parameter the value it already has. The states must still agree afterwards,
    // whether or not a tree treats that as a change.
    for (int i = 0; i < both.count(); ++i)
        both.move (i, both.oursHost.getParameters()[i]->getValue());
    EXPECT_EQ (both.ours.copyState().toXmlString(), both.theirs.copyState().toXmlString());
}

TEST_F (ParamsTree, HandsTheHostEveryParameterInOrderAndFindsEachById)
{
    BothTrees both;
    ASSERT_EQ (both.count(), both.theirsHost.getParameters().size());
    for (int i = 0; i < both.count(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (both.oursHost.getParameters()[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, dynamic_cast<juce::RangedAudioParameter*> (both.theirsHost.getParameters()[i])->paramID);
        EXPECT_EQ (p->getParameterIndex(), i);
        // It must be the very object the host holds, not an equal copy.
        EXPECT_EQ (both.ours.getParameter (p->paramID), p);
    }

    // Near misses of a real id: empty, one letter short, one too many and another case, followed
    // by two that sort after and before all real ids.
    for (const char* unknown : { "", "bypas", "bypass_", "Bypass", "zzz", "aaa" })
    {
        EXPECT_EQ (both.ours.getParameter (unknown), nullptr) << unknown;
        EXPECT_EQ (both.ours.getRawParameterValue (unknown), nullptr) << unknown;
    }
}

// The framework's own listener lock is the host's to take; the tree must add nothing to it.
TEST_F (ParamsTree, AHostMoveTakesNoLockOrAllocationOfItsOwn)
{
    auto cost = [] (juce::AudioProcessorParameter& p, float to) {
        jv::testing::RtViolations v;
        {
            jv::testing::RealtimeGuard guard;
            p.setValueNotifyingHost (to);
            // The counts are copied out while the guard is active, and describe runs only after it
            // has gone, so building the message is not counted.
            v = guard.violations();
        }
        return v;
    };

    jv::testing::StateHost bareHost;
    auto bareList = jv::createLayout();
    // The reference stays good after release, since only ownership passes to the host. This
    // parameter, the same first one as in both trees, has no tree listening and so gives the cost
    // of the framework alone.
    auto& bare = *bareList.front();
    bareHost.addParameter (bareList.front().release());

    BothTrees both;
    auto& ours = *both.oursHost.getParameters()[0];
    auto& theirs = *both.theirsHost.getParameters()[0];

    for (float to : { 0.25f, 0.75f })
    {
        const auto alone = cost (bare, to), withOurs = cost (ours, to), withTheirs = cost (theirs, to);
        EXPECT_EQ (withOurs.allocations, 0) << withOurs.describe();
        EXPECT_EQ (withOurs.deallocations, 0) << withOurs.describe();
        // Compared with the bare parameter and not with zero, because the framework's own lock is
        // taken in either case.
        EXPECT_EQ (withOurs.blockingCalls, alone.blockingCalls) << withOurs.describe();
        // The fixture sees the fault it guards against.
        EXPECT_GT (withTheirs.blockingCalls, alone.blockingCalls);
    }
}
} // namespace
