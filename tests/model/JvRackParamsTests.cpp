/*
 * Pins down the parameters that jv::rack::addParameters appends: their order, ids, names, ranges
 * and defaults, and how they read back once set. The tests that need no processor build a bare
 * list of their own, look entries up by id with find and turn defaults into real units with
 * realDefault. The final test goes through a whole processor instead, so that a bypass is also
 * read from the parameter tree.
 */
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
using ParamList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

ParamList rackParameters()
{
    ParamList out;
    jv::rack::addParameters (out);
    return out;
}

// The pointer still belongs to the list, so it is valid only while the list lives. An unknown id
// gives nullptr, and calls that dereference the result at once rely on the id being there.
juce::RangedAudioParameter* find (const ParamList& list, const juce::String& id)
{
    for (const auto& p : list)
        if (p->getParameterID() == id)
            return p.get();
    return nullptr;
}

// The parameter reports its default as 0..1. Converting through its own range gives real units and
// snaps to a legal step, so a whole-numbered default survives the cast to int.
float realDefault (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getDefaultValue());
}

class RackParamsInTree : public jv::testing::JuceTest
{
protected:
    JovrinProcessor processor;
};
} // namespace

TEST (RackParams, AppendsSlotsThenMacrosInHostOrder)
{
    ParamList list;
    list.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "before", 1 }, "Before", false));
    jv::rack::addParameters (list);
    // Eight slots of 34 (type, bypass, 32 controls) make 272 and eight macros of 7 make 56, so 328
    // follow the one already there.
    ASSERT_EQ (list.size(), 1u + 328u);
    EXPECT_EQ (list[0]->getParameterID(), "before");   // appends, never clears

    struct Case { size_t index; const char* id; const char* name; };
    // Counting from zero, control c of slot s sits at 1 + 34s + 2 + c, and macro m starts at 273 +
    // 7m. The last control is 1 + 238 + 2 + 31 = 272.
    for (auto c : { Case { 1, "slot1.type", "Slot 1 Module" }, { 2, "slot1.bypass", "Slot 1 Bypass" },
                    { 3, "slot1.control1", "Slot 1 Control 1" }, { 34, "slot1.control32", "Slot 1 Control 32" },
                    { 35, "slot2.type", "Slot 2 Module" }, { 272, "slot8.control32", "Slot 8 Control 32" },
                    { 273, "macro1.value", "Macro 1" }, { 274, "macro1.target1", "Macro 1 Target 1" },
                    { 275, "macro1.low1", "Macro 1 Low 1" }, { 276, "macro1.high1", "Macro 1 High 1" },
                    { 277, "macro1.target2", "Macro 1 Target 2" }, { 278, "macro1.low2", "Macro 1 Low 2" },
                    { 279, "macro1.high2", "Macro 1 High 2" }, { 280, "macro2.value", "Macro 2" },
                    { 328, "macro8.high2", "Macro 8 High 2" } })
    {
        EXPECT_EQ (list[c.index]->getParameterID(), c.id) << c.index;
        EXPECT_EQ (list[c.index]->getName (100), c.name) << c.index;
    }

    for (size_t i = 1; i < list.size(); ++i)
    {
        EXPECT_EQ (list[i]->getVersionHint(), 1) << list[i]->getParameterID();
        EXPECT_TRUE (list[i]->isAutomatable()) << list[i]->getParameterID();
        EXPECT_EQ (list[i]->getLabel(), "") << list[i]->getParameterID();
    }
}

TEST (RackParams, DefaultChainFillsSlotsOneToSixAndLeavesTwoEmpty)
{
    const auto list = rackParameters();
    const int expected[] = { 2, 3, 4, 1, 5, 6, 0, 0 };
    for (int s = 0; s < 8; ++s)
    {
        auto* type = dynamic_cast<juce::AudioParameterInt*> (find (list, jv::rack::slotId (s, "type")));
        ASSERT_NE (type, nullptr) << s;
        EXPECT_EQ (type->getRange().getStart(), 0);
        EXPECT_EQ (type->getRange().getEnd(), 16);
        EXPECT_EQ ((int) realDefault (*type), expected[s]) << "slot " << s + 1;
        EXPECT_EQ (realDefault (*find (list, jv::rack::slotId (s, "bypass"))), 0.0f);
        for (int c = 0; c < 32; ++c)
            EXPECT_EQ (realDefault (*find (list, jv::rack::controlId (s, c))), 0.0f);
    }
}

TEST (RackParams, MacrosDefaultToNoTargetOverTheFullRange)
{
    const auto list = rackParameters();
    struct Case { const char* suffix; float value; };
    for (int m = 0; m < 8; ++m)
        for (auto c : { Case { "value", 0.0f }, { "target1", 0.0f }, { "low1", 0.0f }, { "high1", 1.0f },
                        { "target2", 0.0f }, { "low2", 0.0f }, { "high2", 1.0f } })
            EXPECT_EQ (realDefault (*find (list, jv::rack::macroId (m, c.suffix))), c.value) << m << c.suffix;

    auto* target = dynamic_cast<juce::AudioParameterInt*> (find (list, "macro5.target2"));
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->getRange().getStart(), 0);
    // Target 0 is none, and 1 to 64 cover eight controls in each of eight slots, so controls 9 to
    // 32 are out of a macro's reach.
    EXPECT_EQ (target->getRange().getEnd(), 64);
}

TEST (RackParams, ControlsAndMacroValuesAreContinuous)
{
    const auto list = rackParameters();
    for (auto* id : { "slot3.control17", "macro2.value", "macro8.low2", "macro1.high1" })
    {
        auto* p = find (list, id);
        ASSERT_NE (p, nullptr) << id;
        // The value must come back bit for bit. A range with a step of 0.001 would snap it to
        // 0.123.
        p->setValue (0.1234567f);
        EXPECT_EQ (p->getValue(), 0.1234567f) << id;
    }
}

TEST (RackParams, BypassReadsExactlyZeroOrOne)
{
    const auto list = rackParameters();
    auto* bypass = find (list, "slot3.bypass");
    ASSERT_NE (bypass, nullptr);
    struct Case { float stored; float reads; };
    // The switch point is 0.5 and belongs to the on side: 0.49 reads 0, 0.5 reads 1.
    for (auto c : { Case { 0.7f, 1.0f }, { 0.3f, 0.0f }, { 0.49f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 1.0f }, { 0.0f, 0.0f } })
    {
        bypass->setValue (c.stored);
        EXPECT_EQ (bypass->getValue(), c.reads) << c.stored;
    }
}

TEST_F (RackParamsInTree, BypassRawValueInTheTreeIsZeroOrOne)
{
    auto& tree = processor.getParameterTree();
    auto* bypass = tree.getParameter ("slot3.bypass");
    ASSERT_NE (bypass, nullptr);
    for (auto stored : { 0.7f, 0.3f })
    {
        // The raw value and the parameter are read by separate routes, and both must turn 0.7 into
        // 1 and 0.3 into 0.
        bypass->setValueNotifyingHost (stored);
        EXPECT_EQ (tree.getRawParameterValue ("slot3.bypass")->load(), stored >= 0.5f ? 1.0f : 0.0f) << stored;
        EXPECT_EQ (bypass->getValue(), stored >= 0.5f ? 1.0f : 0.0f);
    }
}
