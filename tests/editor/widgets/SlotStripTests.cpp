/*
 * Exercises the eight SlotStrip components against a real processor, mostly through their child
 * controls as a user would. A pick or press goes from the child through the strip into the
 * processor's slot parameters, and the tests then read back the chain, the undo count and the
 * version counters. Changes made elsewhere reach the type list and the toggle only at a refresh,
 * so tests call refresh before reading those. The remaining tests render a strip or compare
 * bounds, titles and descriptions.
 */
#include "EditorLook.h"
#include "EditorPalette.h"
#include "JvRack.h"
#include "JvRackParams.h"
#include "SlotStrip.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <array>
#include <memory>

using jv::testing::itemTexts;
using jv::testing::pick;
using jv::testing::pressReturn;
using jv::testing::titled;
using jv::ui::SlotStrip;

namespace
{
using Chain = std::array<int, 8>;
using jv::testing::defaultRack;

/** The eight strips on a real processor, sized as the Rack page sizes them and refreshed as its timer does. */
class Strips : public jv::testing::EditRig
{
protected:
    jv::ui::Look look;
    // Declared after the look, so the strips are destroyed first. The look must outlive the
    // components that were given it.
    std::array<std::unique_ptr<SlotStrip>, 8> strips;

    Strips()
    {
        for (int s = 0; s < 8; ++s)
        {
            strips[(size_t) s] = std::make_unique<SlotStrip> (p, s);
            strips[(size_t) s]->setLookAndFeel (&look);
            strips[(size_t) s]->setBounds (0, 0, 149, 78);
        }
        refresh (0);
    }

    ~Strips() override
    {
        for (auto& s : strips)
            s.reset();
    }

    void refresh (int collection)
    {
        // Stands in for one timer tick. The argument is the collection that filters the type
        // lists; 0 offers the full list.
        for (auto& s : strips)
            s->refresh (collection);
    }

    SlotStrip& strip (int s) { return *strips[(size_t) s]; }
    static juce::String n (int s) { return juce::String (s + 1); }
    // The children are found by title, with slots counted from 1 in the text and from 0 in the
    // code. Changing a title in SlotStrip breaks these lookups before any behaviour is tested.
    juce::ComboBox& typeBox (int s) { return titled<juce::ComboBox> (strip (s), "Slot " + n (s) + " module"); }
    juce::ToggleButton& onToggle (int s) { return titled<juce::ToggleButton> (strip (s), "Slot " + n (s) + " on"); }
    juce::Button& left (int s) { return titled<juce::Button> (strip (s), "Move slot " + n (s) + " left"); }
    juce::Button& right (int s) { return titled<juce::Button> (strip (s), "Move slot " + n (s) + " right"); }
    juce::Button& edit (int s) { return titled<juce::Button> (strip (s), "Edit slot " + n (s)); }

};

// Builds the expected list texts in the order given, since the order of the items is part of what
// is compared.
juce::StringArray names (std::initializer_list<int> types)
{
    juce::StringArray out;
    for (auto t : types)
        out.add (jv::rack::typeName (t));
    return out;
}
} // namespace

TEST_F (Strips, EndSlotsCannotMoveOffTheRack)
{
    for (int s = 0; s < 8; ++s)
    {
        EXPECT_EQ (left (s).isEnabled(), s > 0) << "slot " << s + 1;
        EXPECT_EQ (right (s).isEnabled(), s < 7) << "slot " << s + 1;
    }
    const auto steps = undoSteps();
    // Both buttons are disabled here, so Return must neither change the chain nor add an undo
    // step.
    pressReturn (left (0));
    pressReturn (right (7));
    EXPECT_EQ (slotTypes(), defaultRack);
    EXPECT_EQ (undoSteps(), steps);

    // A move swaps two neighbours: 2, 3 at the front become 3, 2 and the other six slots stay. The
    // move back is an edit of its own, which is why it adds a second undo step rather than
    // removing the first.
    pressReturn (right (0));
    EXPECT_EQ (slotTypes(), (Chain { 3, 2, 4, 1, 5, 6, 0, 0 })) << "Presence moved one slot right";
    EXPECT_EQ (undoSteps(), steps + 1);
    pressReturn (left (1));
    EXPECT_EQ (slotTypes(), defaultRack);
    EXPECT_EQ (undoSteps(), steps + 2);
}

TEST_F (Strips, PickingATypeIsOneUndoStepWrittenBetweenOddAndEvenRackVersions)
{
    struct Case { int slot; const char* item; int type; };
    // The cases run on one processor in order, so the last one replaces the Comp that the first
    // put in slot 7, while the middle one empties a slot that held a stage.
    for (auto c : { Case { 6, "Comp", 11 }, Case { 0, "Empty", 0 }, Case { 6, "Space", 6 } })
    {
        const auto steps = undoSteps();
        // Read afresh for each case. A pick advances rackVersion by two, so its parity is the same
        // before and after, say 4 to 6, while stateRevision moves by one for the whole edit.
        const auto version = p.rackVersion.load(), revision = p.stateRevision.load();
        pick (typeBox (c.slot), c.item);
        EXPECT_EQ (p.slotType (c.slot), c.type) << c.item;
        EXPECT_EQ (undoSteps(), steps + 1) << c.item;
        EXPECT_EQ (p.rackVersion.load(), version + 2) << c.item;
        EXPECT_EQ (p.stateRevision.load(), revision + 1) << c.item;

        refresh (0);
        EXPECT_EQ (typeBox (c.slot).getText(), c.item);
    }
}

TEST_F (Strips, PickingTheTypeTheSlotHoldsChangesNothing)
{
    p.selectModule (6, 7);
    refresh (0);
    // Counted after the setup, so that a step made by selectModule itself is not charged to the
    // picks.
    const auto steps = undoSteps();
    const auto version = p.rackVersion.load();
    pick (typeBox (6), "Clean");

    // The host put another module in the slot since the last refresh; the user picks that one.
    p.getParameterTree().getParameter (jv::rack::slotId (6, "type"))->setValueNotifyingHost (12.0f / 16.0f);
    // The list still shows Clean, as no refresh has run since the host's write of 12 / 16, which
    // is type 12. The pick therefore changes the list's selection but not the slot, so the strip
    // must compare with the slot's current type and not with the item shown before.
    pick (typeBox (6), "Heat");
    EXPECT_EQ (p.slotType (6), 12);
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_EQ (p.rackVersion.load(), version);
}

TEST_F (Strips, EditIsOnlyForSharedModules)
{
    for (int type = 0; type < jv::rack::numTypes; ++type)
    {
        p.selectModule (7, type);
        refresh (0);
        // Types 0 to 6 are Empty and the six stages, which offer nothing to edit here; types 7 to
        // 16 are the shared modules.
        EXPECT_EQ (edit (7).isEnabled(), type >= 7) << jv::rack::typeName (type);
    }
}

TEST_F (Strips, TypeListFollowsTheCollectionAndAlwaysHoldsTheSlotsType)
{
    const auto modules = names ({ 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    // Gives slot 7 a module that collection 1 does not list, so that the appended entry can be
    // seen.
    p.selectModule (6, 7);
    struct Case { int collection; int slot; juce::StringArray items; const char* selected; };
    // Collection 2 lists Empty and the shared modules, collection 1 Empty and the stages in chain
    // order, and both 0 and -1 list all types by number. A held type outside the collection is
    // added at the end: slot 1 holds Presence, so under collection 2 its list ends in type 2,
    // while the empty slot 8 gets no extra item.
    const Case cases[] = {
        { 2, 0, names ({ 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2 }), "Presence" },
        { 2, 7, names ({ 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }), "Empty" },
        { 1, 6, names ({ 0, 2, 3, 4, 1, 5, 6, 7 }), "Clean" },
        { 1, 2, names ({ 0, 2, 3, 4, 1, 5, 6 }), "Texture" },
        { 0, 3, names ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }), "Motion" },
        { -1, 3, names ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }), "Motion" },
    };
    for (const auto& c : cases)
    {
        refresh (c.collection);
        EXPECT_EQ (itemTexts (typeBox (c.slot)), c.items) << "collection " << c.collection << ", slot " << c.slot + 1;
        EXPECT_EQ (typeBox (c.slot).getText(), c.selected) << "collection " << c.collection << ", slot " << c.slot + 1;
    }
}

TEST_F (Strips, UntickingOnBypassesTheSlotAsOneGestureAndOneStep)
{
    auto& bypass = param (jv::rack::slotId (2, "bypass"));
    jv::testing::GestureLog log (bypass);
    const auto steps = undoSteps();
    const auto version = p.rackVersion.load();

    // The toggle shows "on", the inverse of the bypass parameter, so unticking it writes a bypass
    // of true.
    pressReturn (onToggle (2));
    EXPECT_TRUE (p.slotBypassed (2));
    EXPECT_EQ (log.starts, 1);
    EXPECT_EQ (log.ends, 1);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (p.rackVersion.load(), version) << "one parameter cannot be half written";

    refresh (0);
    EXPECT_FALSE (onToggle (2).getToggleState());
    pressReturn (onToggle (2));
    EXPECT_FALSE (p.slotBypassed (2));
    EXPECT_EQ (undoSteps(), steps + 2);

    // A bypass from the host shows at the next refresh.
    bypass.setValueNotifyingHost (1.0f);
    refresh (0);
    EXPECT_FALSE (onToggle (2).getToggleState());
}

TEST_F (Strips, StatusBarShowsWhatTheSlotHolds)
{
    const auto backdrop = juce::Colours::black;
    const auto body = jv::testing::over (backdrop, jv::ui::panel);
    struct Case { int type; bool bypassed; juce::Colour colour; int alpha; };
    // A stage's bar dims from 230 to 76 when bypassed, whereas a shared module's stays at 178
    // either way. An empty slot has the faintest bar.
    const Case cases[] = {
        { 2, false, jv::ui::accent, 230 },  { 2, true, jv::ui::accent, 76 },      { 0, false, jv::ui::quietText, 51 },
        { 11, false, jv::ui::quietText, 178 }, { 11, true, jv::ui::quietText, 178 },
    };
    for (const auto& c : cases)
    {
        // No refresh comes between these edits and the render, so the bar has to follow the
        // processor's state when it is painted.
        p.selectModule (0, c.type);
        p.setSlotBypassed (0, c.bypassed);
        const auto image = jv::testing::render (strip (0), backdrop);
        // Both colours are translucent or may be, so the expected pixel is blended in paint order:
        // panel over the backdrop, then bar over that. The tolerance of 2 in the checks absorbs
        // rounding in the blend.
        const auto bar = jv::testing::over (body, c.colour.withAlpha ((juce::uint8) c.alpha));
        // x = 74 is the middle of the 149 wide strip. The other two points lie just outside the
        // bar, one to its left and one below it.
        EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (74, 1), bar), 2) << c.type << " " << c.bypassed;
        EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (4, 1), body), 2) << "the bar stops 6 short of each side";
        EXPECT_LE (jv::testing::colourDistance (image.getPixelAt (74, 4), body), 2) << "the bar is 3 high";
    }
}

TEST_F (Strips, LayoutStacksTheTypeListOverTheButtonRow)
{
    auto& s = strip (0);
    // The list fills the width between margins of 6, and the buttons start 4 below its end at 42.
    // Along that row, left spans 6 to 28, the toggle 28 to 85, edit 87 to 119 and right 121 to
    // 143.
    EXPECT_EQ (typeBox (0).getBounds(), juce::Rectangle<int> (6, 18, 137, 24));
    EXPECT_EQ (left (0).getBounds(), juce::Rectangle<int> (6, 46, 22, 22));
    EXPECT_EQ (right (0).getBounds(), juce::Rectangle<int> (121, 46, 22, 22));
    EXPECT_EQ (edit (0).getBounds(), juce::Rectangle<int> (87, 46, 32, 22));
    EXPECT_EQ (onToggle (0).getBounds(), juce::Rectangle<int> (28, 46, 57, 22));

    // These sizes are smaller than the fixed margins and buttons: at a width of 5, taking 6 from
    // each side would give -7. The layout has to stop at zero, and painting has to cope with an
    // empty area.
    for (auto size : { juce::Point<int> (30, 40), juce::Point<int> (5, 5), juce::Point<int> (0, 0) })
    {
        s.setSize (size.x, size.y);
        for (auto* child : s.getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << size.x << "x" << size.y;
        jv::testing::render (s);
    }
}

TEST_F (Strips, ChildrenAreDescribedInTheirOrder)
{
    auto& s = strip (3);
    const std::pair<const char*, const char*> expected[] = {
        { "Slot 4 module", "Module in slot 4" },
        { "Slot 4 on", "Untick to bypass this slot (latency stays the same)" },
        { "Move slot 4 left", "Move left" },
        { "Move slot 4 right", "Move right" },
        { "Edit slot 4", "Show this module's controls" },
    };
    ASSERT_EQ (s.getNumChildComponents(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto* child = s.getChildComponent (i);
        EXPECT_EQ (child->getTitle(), expected[i].first);
        EXPECT_EQ (child->getDescription(), expected[i].second);
        // A child that is not a tooltip client would make this cast null, so any child added to
        // the strip needs a settable tooltip as well as a description.
        EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient*> (child)->getTooltip(), expected[i].second);
    }
    EXPECT_EQ (onToggle (3).getButtonText(), "On");
    EXPECT_EQ (left (3).getButtonText(), "<");
    EXPECT_EQ (right (3).getButtonText(), ">");
    EXPECT_EQ (edit (3).getButtonText(), "Edit");
}

TEST_F (Strips, OutOfRangeSlotTypesShowClampedAndNeverIndexPastTheList)
{
    // A host writes normalised values; a value that skipped the parameter's range reaches the raw value only.
    auto* raw = p.getParameterTree().getRawParameterValue (jv::rack::slotId (7, "type"));
    auto& type = param (jv::rack::slotId (7, "type"));
    struct Case { float value; const char* shown; };
    // Dividing by 16 turns a type into the host's normalised value, so -1 becomes -0.0625 and 65
    // becomes 4.0625, both outside 0 to 1. They must end as type 0 and type 16, the two ends of
    // the range.
    for (auto c : { Case { -1.0f, "Empty" }, Case { 65.0f, "Halvet FX" }, Case { 1000.0f, "Halvet FX" } })
    {
        type.setValueNotifyingHost (c.value / 16.0f);
        refresh (0);
        EXPECT_EQ (typeBox (7).getText(), c.shown) << "host " << c.value;

        // Starts the raw check from a valid module that the strip has already shown, so the
        // following refresh has a real change to handle. Collection 2 gives this slot 11 items, so
        // using type 16 directly as a list position would run past the end.
        p.selectModule (7, 7);
        refresh (2);
        // Storing into the atomic bypasses the parameter's range and its listeners, so 1000
        // reaches the strip unclamped and only the refresh can notice it.
        raw->store (c.value);
        refresh (2);
        EXPECT_EQ (typeBox (7).getText(), c.shown) << "raw " << c.value;
        // -1 is treated as Empty, which has nothing to edit; the larger values are treated as type
        // 16, a shared module.
        EXPECT_EQ (edit (7).isEnabled(), c.value > 0.0f);
        jv::testing::render (strip (7));
    }
}
