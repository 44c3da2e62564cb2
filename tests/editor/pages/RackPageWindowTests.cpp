/*
 * Tests the rack page with a real window, message loop and keyboard events. The fixture nests the
 * page in a panel in a desktop window; tests then act on the page and serve messages until the
 * result appears. Some tests stop the page's timer and call timerCallback themselves, to tell what
 * the page's tick does from what the pop-up's own tick does. Pop-ups and menus are found by
 * searching the desktop, since they are not children of the page. The last test saves pictures and
 * checks a few pixels.
 */
#include "EditorLook.h"
#include "EditorPalette.h"
#include "JvRack.h"
#include "JvRackParams.h"
#include "RackPage.h"
#include "SlotControls.h"
#include "support/EditRig.h"
#include "support/UiRig.h"
#include "support/XDisplay.h"

#include <memory>

// The Rack page in a window on a real display (the test script starts Xvfb when there is none): the timer
// runs only while the page shows, and the controls pop-up and the mapping menu open as windows of their own.
using jv::testing::itemTexts;
using jv::testing::pick;
using jv::testing::pressReturn;
using jv::testing::serveMessages;
using jv::testing::serveMessagesUntil;
using jv::testing::titled;
using jv::ui::RackPage;

namespace
{
/** The window's own backdrop, as the editor paints it behind its pages. */
struct Backdrop : juce::Component
{
    // Covers the whole area, which the window promises when it is set opaque.
    void paint (juce::Graphics& g) override { g.fillAll (jv::ui::background); }
};

// The page sits in a panel and not directly in the window, so that a test can hide either the page
// itself or the parent around it.
class RackWindow : public jv::testing::OnScreen<jv::testing::EditRig>
{
protected:
    jv::ui::Look look;
    // The window, the panel that shows the page as one of its tabs, and the page.
    std::unique_ptr<juce::Component> window, panel;
    std::unique_ptr<RackPage> page;

    void SetUp() override
    {
        OnScreen::SetUp();
        // When the base has skipped the test, nothing is built and the pointers stay null.
        // TearDown still runs then, and resetting null pointers does nothing.
        if (IsSkipped())
            return;
        window = std::make_unique<Backdrop>();
        // Set on the window alone; the panel and the page inherit it from their parent.
        window->setLookAndFeel (&look);
        window->setOpaque (true);
        window->setBounds (0, 0, 1264, 560);
        panel = std::make_unique<juce::Component>();
        window->addAndMakeVisible (*panel);
        panel->setBounds (window->getLocalBounds());
        page = std::make_unique<RackPage> (p);
        panel->addAndMakeVisible (*page);
        page->setBounds (panel->getLocalBounds());
        window->addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        window->setVisible (true);
        settle (*window);
        serveMessages (200);
    }

    void TearDown() override
    {
        // Children go before their parents, and all of them before the look and the processor they
        // use.
        page.reset();
        panel.reset();
        window.reset();
        // Messages posted by the destruction still get served before the base class tears down.
        serveMessages (50);
        OnScreen::TearDown();
    }

    // Titles count from 1 and indices from 0: index 6 gives "7".
    static juce::String n (int i) { return juce::String (i + 1); }
    juce::ComboBox& typeBox (int s) { return titled<juce::ComboBox> (*page, "Slot " + n (s) + " module"); }
    juce::Button& editButton (int s) { return titled<juce::Button> (*page, "Edit slot " + n (s)); }
    juce::Button& target (int m) { return titled<juce::Button> (*page, "Macro " + n (m) + " target"); }

    /** The call-out boxes on the desktop. */
    static std::vector<juce::CallOutBox*> callouts()
    {
        // Hidden boxes are listed too. A box that was dismissed but not destroyed still counts, so
        // tests look at isVisible separately.
        std::vector<juce::CallOutBox*> out;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                out.push_back (box);
        return out;
    }

    static jv::ui::SlotControls* controlsIn (juce::CallOutBox& box)
    {
        // Looks at direct children only and returns null when the box holds something else.
        for (auto* child : box.getChildren())
            if (auto* c = dynamic_cast<jv::ui::SlotControls*> (child))
                return c;
        return nullptr;
    }

    /** The top-level window of an open pop-up menu, or null. */
    juce::Component* openMenu() const
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* c = desktop.getComponent (i);
            // A menu is recognised by elimination: visible, and neither the test's window, a
            // call-out nor a tooltip. Another kind of top-level window would be taken for a menu
            // and must be excluded here.
            if (c != window.get() && c->isVisible() && dynamic_cast<juce::CallOutBox*> (c) == nullptr
                && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
                return c;
        }
        return nullptr;
    }

    /** Clean in slot 7, shown by the page's tick, and a press of its Edit button. */
    void openPopUp()
    {
        p.selectModule (6, 7);
        // Edit is pressed only once the strip shows the new type, because the strip learns of it
        // from the page's timer and not from selectModule directly.
        serveMessagesUntil ([this] { return typeBox (6).getText() == jv::rack::typeName (7); });
        pressReturn (editButton (6));
        // The wait reports nothing back, so callers check the number of boxes themselves.
        serveMessagesUntil ([] { return callouts().size() == 1 && callouts()[0]->isVisible(); });
    }

    void placeModules()
    {
        // Playing, so the pop-up's texts are the values the audio thread uses.
        p.prepareToPlay (48000.0, 256);
        p.selectModule (6, 11);
        p.selectModule (7, 7);
        p.setSlotBypassed (3, true);
        // Targets are slot * 8 + control + 1, so these two are 49 and 57: the first controls of
        // slots 7 and 8.
        p.setMappingTarget (0, 0, 6 * 8 + 0 + 1);
        p.setMappingTarget (1, 0, 7 * 8 + 0 + 1);
        // The low end lies above the high end, so the second macro is pictured with a reversed
        // range.
        p.set (jv::rack::macroId (1, "low1"), 0.8f);
        p.set (jv::rack::macroId (1, "high1"), 0.1f);
        p.set (jv::rack::macroId (0, "value"), 0.35f);
        p.set (jv::rack::controlId (6, 0), 0.4f);
        // Called directly, so the pending update is done before the first block and need not wait
        // for the message loop.
        p.handleAsyncUpdate();
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 20; ++i)
        {
            // processBlock works in place, so the buffer is emptied each time to keep the input
            // silent. Twenty blocks of 256 samples are about 107 ms at 48 kHz.
            b.clear();
            p.processBlock (b, midi);
        }
    }

    void save (const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::File (JOVRIN_TEST_OUTPUT_DIR);
        folder.createDirectory();
        auto file = folder.getChildFile (name);
        // A JUCE FileOutputStream appends to an existing file, so an old picture has to go first.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream)) << name;
    }
};
} // namespace

TEST_F (RackWindow, ChoosingVocalListsTheSharedModulesInEverySlotWithinATick)
{
    ASSERT_TRUE (page->isShowing());
    pick (titled<juce::ComboBox> (*page, "Module collection"), "Vocal");

    juce::StringArray modules;
    // The shared modules have the type numbers from 7 upwards.
    for (int t = 7; t < jv::rack::numTypes; ++t)
        modules.add (jv::rack::typeName (t));
    auto expectedIn = [&] (int s)
    {
        auto expected = modules;
        expected.insert (0, "Empty");
        // The first six slots also list their own default stage, after the modules, though it is
        // not in the chosen collection. The two free slots have no such entry.
        if (s < 6)
            expected.add (jv::rack::typeName (jv::rack::defaultChain[(size_t) s]));
        return expected;
    };
    serveMessagesUntil ([&] {
        for (int s = 0; s < 8; ++s)
            if (itemTexts (typeBox (s)) != expectedIn (s))
                return false;
        return true;
    });
    // Compared again after the wait, so that a failure names the slot and shows both lists.
    for (int s = 0; s < 8; ++s)
    {
        EXPECT_EQ (itemTexts (typeBox (s)), expectedIn (s)) << "slot " << s + 1;
        EXPECT_EQ (typeBox (s).getText(), s == 0 ? "Presence" : typeBox (s).getText());
    }
    EXPECT_EQ (typeBox (0).getText(), "Presence");
    EXPECT_EQ (typeBox (6).getText(), "Empty");
}

TEST_F (RackWindow, AHiddenPageCountsNoTicks)
{
    page->stopTimer();   // the test ticks by hand
    struct Case { const char* what; juce::Component* hidden; };
    // Hiding the panel leaves the page's own visible flag set. The page must therefore ask
    // isShowing, which looks at the parents as well.
    for (auto c : { Case { "the page hidden", page.get() }, Case { "its panel hidden", panel.get() } })
    {
        // Find the tick on which the macros refresh: the next one comes three showing ticks later.
        p.resetChain();
        // The reset brings both cases back to the same chain, so the second one again starts with
        // slot 8 empty.
        p.selectModule (6, 7);
        p.setMappingTarget (0, 0, 6 * 8 + 1);
        // At most three ticks are needed, whatever the count stands at. The loop stops right after
        // a macro refresh, which gives the steps below a known starting point.
        for (int i = 0; i < 3 && target (0).getButtonText() != "7 Amount"; ++i)
            page->timerCallback();
        ASSERT_EQ (target (0).getButtonText(), "7 Amount") << c.what;

        p.setMappingTarget (0, 0, 0);
        // The first of the three showing ticks up to the next macro refresh.
        page->timerCallback();
        c.hidden->setVisible (false);
        ASSERT_FALSE (page->isShowing());
        p.selectModule (7, 11);
        // Ten is a telling number: if hidden ticks counted, the next showing tick would be the
        // twelfth since the refresh, a multiple of three, and the macro would already read "M1"
        // there.
        for (int i = 0; i < 10; ++i)
            page->timerCallback();
        EXPECT_EQ (typeBox (7).getText(), "Empty") << c.what << ": nothing refreshed while hidden";

        c.hidden->setVisible (true);
        page->timerCallback();
        EXPECT_EQ (typeBox (7).getText(), "Comp") << c.what << ": strips refresh on every showing tick";
        EXPECT_EQ (target (0).getButtonText(), "7 Amount") << c.what << ": the hidden ticks were not counted";
        page->timerCallback();
        EXPECT_EQ (target (0).getButtonText(), "M1") << c.what << ": the third showing tick";
    }
}

TEST_F (RackWindow, EditOpensTheControlsInACallOutThatATypeChangeFirstStillsThenCloses)
{
    // With the page's timer stopped, only the pop-up's own timer can react to the type change, and
    // the closing waits for the tick made by hand below.
    page->stopTimer();
    p.selectModule (6, 11);
    // Brings the new type into the strip before its Edit button is pressed.
    page->timerCallback();
    pressReturn (editButton (6));
    serveMessagesUntil ([] { return callouts().size() == 1 && callouts()[0]->isVisible(); });

    auto boxes = callouts();
    ASSERT_EQ (boxes.size(), 1u);
    auto* controls = controlsIn (*boxes[0]);
    ASSERT_NE (controls, nullptr);
    EXPECT_EQ (controls->getTitle(), "Slot 7 controls");
    EXPECT_TRUE (boxes[0]->isVisible());
    EXPECT_TRUE (boxes[0]->isCurrentlyModal());
    EXPECT_TRUE (boxes[0]->getBounds().intersects (editButton (6).getScreenBounds().expanded (40))
                 || boxes[0]->getBounds().intersects (typeBox (6).getParentComponent()->getScreenBounds().expanded (40)))
        << "the box points at its strip";
    EXPECT_TRUE (controls->isTimerRunning());

    // The pop-up's own tick stills it; the page's next tick closes it.
    p.selectModule (6, 7);
    // The controls pointer is good for as long as the box exists, which is until the page's next
    // tick. It must not be used after that tick.
    serveMessagesUntil ([controls] { return ! controls->isTimerRunning(); });
    ASSERT_EQ (callouts().size(), 1u);
    EXPECT_FALSE (controls->isTimerRunning());
    // Stilled means more than a stopped timer: the sliders must not take input either while the
    // box is still open.
    for (auto* child : controls->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
        {
            EXPECT_FALSE (slider->isEnabled());
        }
    page->timerCallback();
    EXPECT_TRUE (callouts().empty());
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (RackWindow, APopUpDismissedStaysHiddenUntilTheNextOpening)
{
    openPopUp();
    ASSERT_EQ (callouts().size(), 1u);
    // Escape hides the box and ends its modal state but does not destroy it, so the list still
    // holds one box afterwards.
    callouts()[0]->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    serveMessagesUntil ([] { return callouts().size() == 1 && ! callouts()[0]->isVisible()
                                    && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    ASSERT_EQ (callouts().size(), 1u);
    EXPECT_FALSE (callouts()[0]->isVisible());
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // The new opening must replace the hidden box. A second box beside it would make the count two
    // and let the wait run out.
    pressReturn (editButton (6));
    serveMessagesUntil ([] { return callouts().size() == 1 && callouts()[0]->isVisible(); });
    ASSERT_EQ (callouts().size(), 1u) << "the old box went with the new opening";
    EXPECT_TRUE (callouts()[0]->isVisible());
}

TEST_F (RackWindow, DestroyingThePageWithItsPopUpOpenLeavesNothingBehind)
{
    openPopUp();
    ASSERT_EQ (callouts().size(), 1u);
    page.reset();
    // The box may go only through a later message, so the loop is served until both the window and
    // its modal state are gone.
    serveMessagesUntil ([] { return callouts().empty() && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    EXPECT_TRUE (callouts().empty());
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (RackWindow, TheMappingMenuOpensOnItsButtonAndActsOnTheKeyboardsChoice)
{
    // Two different values away from the ends, so a swap is plain to see and cannot be confused
    // with a reset.
    p.set (jv::rack::macroId (0, "low1"), 0.2f);
    p.set (jv::rack::macroId (0, "high1"), 0.9f);
    const auto steps = undoSteps();
    pressReturn (target (0));
    // The menu opens through the message loop and is not there yet when the key press returns.
    serveMessagesUntil ([this] { return openMenu() != nullptr; });
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_LE (std::abs (menu->getY() - target (0).getScreenBounds().getBottom()), 30) << "under its button";

    // Down skips the disabled hint and the separator: "Reverse range".
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The choice comes back after the menu has closed, so the wait covers both the closing and the
    // new undo step. Swapping two parameters must add just one step.
    serveMessagesUntil ([&] { return openMenu() == nullptr && undoSteps() == steps + 1; });
    EXPECT_EQ (openMenu(), nullptr);
    EXPECT_FLOAT_EQ (value (jv::rack::macroId (0, "low1")), 0.9f);
    EXPECT_FLOAT_EQ (value (jv::rack::macroId (0, "high1")), 0.2f);
    EXPECT_EQ (undoSteps(), steps + 1);
}

TEST_F (RackWindow, AMenuLeftOpenWhileItsPageGoesDoesNothing)
{
    pressReturn (target (2));
    serveMessagesUntil ([this] { return openMenu() != nullptr; });
    ASSERT_NE (openMenu(), nullptr);
    const auto steps = undoSteps();
    // The page goes first and the menu is dismissed after it, so the menu's answer arrives when
    // its page no longer exists. It must then change nothing, which the step count shows.
    page.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    serveMessages (100);
    EXPECT_EQ (undoSteps(), steps);
}

TEST_F (RackWindow, ScreenshotsOfThePageWithModulesPlacedAndItsPopUps)
{
    placeModules();
    // Lets the page's ticks and the repaint happen before the screen is read.
    serveMessages (300);
    const auto area = window->getScreenBounds();
    const auto plain = jv::testing::screenImage (area);
    ASSERT_TRUE (plain.isValid());
    save (plain, "rack-page.png");

    // The status bars as the user sees them: a stage, a bypassed stage, a module, an empty slot.
    auto bar = [&] (int slot) { return juce::Colour (plain.getPixelAt (typeBox (slot).getParentComponent()->getBounds().getCentreX(), 47)); };
    // The bar is sampled at y = 47, one pixel below the strip's top edge at 46. Page and picture
    // share their origin, as the page fills the window. The alphas are of 255: 230 is about 90 %
    // for a running stage, 76 about 30 % for a bypassed one and 178 about 70 % for a module. A
    // distance of 3 leaves room for rounding in the blend.
    EXPECT_LE (jv::testing::colourDistance (bar (0), jv::testing::over (jv::ui::panel, jv::ui::withAlphaByte (jv::ui::accent, 230))), 3);
    EXPECT_LE (jv::testing::colourDistance (bar (3), jv::testing::over (jv::ui::panel, jv::ui::withAlphaByte (jv::ui::accent, 76))), 3);
    EXPECT_LE (jv::testing::colourDistance (bar (6), jv::testing::over (jv::ui::panel, jv::ui::withAlphaByte (jv::ui::quietText, 178))), 3);

    pressReturn (editButton (6));
    serveMessages (300);
    ASSERT_EQ (callouts().size(), 1u);
    // The box may reach beyond the window, so the picture covers both areas.
    save (jv::testing::screenImage (area.getUnion (callouts()[0]->getScreenBounds())), "rack-page-slot-controls.png");
    callouts()[0]->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    serveMessages (100);

    pressReturn (target (0));
    serveMessages (300);
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    // Down goes to the first item that can be chosen and right opens its submenu, if it has one,
    // as a further window.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    serveMessages (300);
    juce::Rectangle<int> shown = area;
    auto& desktop = juce::Desktop::getInstance();
    // Only visible windows widen the picture. The dismissed controls box may still be on the
    // desktop, but hidden.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent (i)->isVisible())
            shown = shown.getUnion (desktop.getComponent (i)->getScreenBounds());
    save (jv::testing::screenImage (shown), "rack-page-macro-menu.png");
    // Closed before the fixture destroys the page, so that no menu outlives the test.
    juce::PopupMenu::dismissAllActiveMenus();
    serveMessages (100);
}

