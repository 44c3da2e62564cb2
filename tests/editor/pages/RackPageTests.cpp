/*
 * Tests the rack page without a window: its texts, its layout and its Reset chain button. The
 * tests find controls by title, press them and compare the processor's slots, bypasses, mappings
 * and undo steps with what they were. The last test resets and undoes the chain over and over
 * while a second thread reads the slot types, to prove that a reader who respects rackVersion sees
 * a whole chain or none.
 */
#include "EditorLook.h"
#include "JvRackParams.h"
#include "RackPage.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <array>
#include <atomic>
#include <thread>

using jv::testing::itemTexts;
using jv::testing::pressReturn;
using jv::testing::titled;
using jv::ui::RackPage;

namespace
{
using Chain = std::array<int, 8>;
using jv::testing::defaultRack;

class Page : public jv::testing::EditRig
{
protected:
    // Declared before the page, which uses it, so it is destroyed after the page. JUCE expects no
    // component to be using a LookAndFeel when that is deleted.
    jv::ui::Look look;
    std::unique_ptr<RackPage> page = std::make_unique<RackPage> (p);

    Page()
    {
        page->setLookAndFeel (&look);
        page->setBounds (0, 0, 1264, 560);
    }

    ~Page() override { page.reset(); }


    std::array<bool, 8> bypassed()
    {
        std::array<bool, 8> b {};
        for (int s = 0; s < 8; ++s)
            b[(size_t) s] = p.slotBypassed (s);
        return b;
    }

    juce::Button& reset() { return titled<juce::Button> (*page, "Reset chain"); }
};
} // namespace

TEST_F (Page, BuildsItsRowsWithTheirTexts)
{
    EXPECT_EQ (page->getTitle(), "Rack");
    auto& collection = titled<juce::ComboBox> (*page, "Module collection");
    EXPECT_EQ (itemTexts (collection), (juce::StringArray { "All", "Jovrin", "Vocal" }));
    EXPECT_EQ (collection.getSelectedItemIndex(), 0);
    EXPECT_EQ (collection.getTooltip(), "Which Brannoc modules the slot menus list");
    EXPECT_EQ (reset().getButtonText(), "Reset chain");
    EXPECT_EQ (reset().getTooltip(), "Put the six stages back in their default order and empty the free slots");

    juce::StringArray labels;
    // Only direct children that are labels are collected, in child order, so the expected list
    // also fixes the order of the two labels.
    for (auto* child : page->getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            labels.add (l->getText());
    EXPECT_EQ (labels, (juce::StringArray { "Rack: the six stages in any order, plus Brannoc modules in the free slots", "Macros" }));

    // Built and refreshed before the first tick.
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ (titled<juce::ComboBox> (*page, "Slot " + juce::String (s + 1) + " module").getText(),
                   jv::rack::typeName (defaultRack[(size_t) s]));
    for (int m = 0; m < 8; ++m)
        EXPECT_EQ (titled<juce::Button> (*page, "Macro " + juce::String (m + 1) + " target").getButtonText(),
                   "M" + juce::String (m + 1));
    EXPECT_TRUE (page->isTimerRunning());
    EXPECT_EQ (page->getTimerInterval(), 66);
}

TEST_F (Page, LayoutPutsStripsAndMacrosInEightColumns)
{
    // The page is 1264 wide with margins of 12, so the button starts at 1264 - 12 - 110 = 1142.
    // The collection box ends 8 before it: 1142 - 8 - 180 = 954.
    EXPECT_EQ (reset().getBounds(), juce::Rectangle<int> (1142, 12, 110, 26));
    EXPECT_EQ (titled<juce::ComboBox> (*page, "Module collection").getBounds(), juce::Rectangle<int> (954, 12, 180, 26));
    for (int i = 0; i < 8; ++i)
    {
        const auto n = juce::String (i + 1);
        auto* strip = titled<juce::ComboBox> (*page, "Slot " + n + " module").getParentComponent();
        // The 1240 between the margins make eight columns of 155. A strip is inset by 3 on each
        // side (149 wide) and a macro by 8 (139 wide). Slot 8 therefore starts at 12 + 1085 + 3 =
        // 1100.
        EXPECT_EQ (strip->getBounds(), juce::Rectangle<int> (12 + 155 * i + 3, 46, 149, 78)) << "slot " << n;
        auto* macro = titled<juce::Button> (*page, "Macro " + n + " target").getParentComponent();
        EXPECT_EQ (macro->getBounds(), juce::Rectangle<int> (12 + 155 * i + 8, 160, 139, 120)) << "macro " << n;
    }
    // Found by child index, so the order in which the page adds its children matters here. The
    // heading ends at 160, where the macros begin.
    auto* heading = page->getChildComponent (1);
    EXPECT_EQ (heading->getBounds(), juce::Rectangle<int> (12, 140, 1240, 20));

    // Narrower than the two margins of 12 together, so nothing is left for the children.
    page->setSize (20, 300);
    for (auto* child : page->getChildren())
        EXPECT_EQ (child->getWidth(), 0);
    // The picture is not examined; the page only has to get through painting at this size.
    jv::testing::render (*page);
}

TEST_F (Page, ResetChainIsOneStepEvenOnTheDefaultChainAndOneUndoBringsBackAnyChain)
{
    // The chain is already the default here, and the press must still add its one step.
    auto steps = undoSteps();
    pressReturn (reset());
    EXPECT_EQ (slotTypes(), defaultRack);
    EXPECT_EQ (undoSteps(), steps + 1);

    p.selectModule (6, 11);
    p.selectModule (7, 7);
    p.moveModule (0, +1);
    p.setSlotBypassed (3, true);
    // A target is slot * 8 + control + 1, with 0 for none. Slot index 7 and control 0 give 57, the
    // number expected again after the undo.
    p.setMappingTarget (2, 0, 7 * 8 + 1);
    const auto before = slotTypes();
    const auto beforeBypass = bypassed();
    steps = undoSteps();

    pressReturn (reset());
    EXPECT_EQ (slotTypes(), defaultRack);
    EXPECT_EQ (bypassed(), (std::array<bool, 8> {}));
    EXPECT_EQ (p.mappingTarget (2, 0), 0);
    EXPECT_EQ (undoSteps(), steps + 1);

    // One undo must bring back slot types, bypasses and the mapping together, so the reset has to
    // record them all as a single step.
    p.undo();
    EXPECT_EQ (slotTypes(), before);
    EXPECT_EQ (bypassed(), beforeBypass);
    EXPECT_EQ (p.mappingTarget (2, 0), 57);
}

TEST_F (Page, AReaderOfEvenRackVersionsNeverSeesAHalfResetChain)
{
    // A chain that differs from the default in every slot the reset writes.
    p.selectModule (0, 11);
    p.selectModule (2, 9);
    p.selectModule (5, 12);
    p.selectModule (6, 7);
    p.selectModule (7, 8);
    p.moveModule (3, -1);
    const auto other = slotTypes();

    std::array<std::atomic<float>*, 8> types {};
    // The parameters are looked up once, before the thread starts, so its loop does nothing but
    // atomic loads.
    for (int s = 0; s < 8; ++s)
        types[(size_t) s] = p.getParameterTree().getRawParameterValue (jv::rack::slotId (s, "type"));

    std::atomic<bool> stop { false };
    std::atomic<int> consistent { 0 }, torn { 0 };
    std::thread reader ([&]
    {
        while (! stop.load())
        {
            const auto v = p.rackVersion.load (std::memory_order_acquire);
            // An odd version means that a change is being written, so this frame is given up.
            if ((v & 1) != 0)
                continue;
            Chain seen {};
            for (int s = 0; s < 8; ++s)
                seen[(size_t) s] = (int) types[(size_t) s]->load();
            // The version moved while the slots were being read, so the values may be mixed and
            // are dropped. Only a frame with the same even version before and after counts.
            if (p.rackVersion.load (std::memory_order_acquire) != v)
                continue;
            consistent.fetch_add (1);
            // Just two whole chains exist during the loop. Anything else in a consistent frame is
            // a mixture of both.
            if (seen != defaultRack && seen != other)
                torn.fetch_add (1);
        }
    });

    // Each round changes the chain twice, once by the reset and once by the undo, and ends on the
    // other chain again.
    for (int round = 0; round < 40; ++round)
    {
        pressReturn (reset());
        p.undo();
    }
    stop.store (true);
    reader.join();
    EXPECT_EQ (slotTypes(), other);
    // Without this check the test would also pass if the reader had never got a usable frame.
    EXPECT_GT (consistent.load(), 0);
    EXPECT_EQ (torn.load(), 0) << "of " << consistent.load() << " frames read";
}
