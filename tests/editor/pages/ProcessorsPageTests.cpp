/*
 * Tests the page that lists the engine settings as rows, each with a live value label, a slider
 * and a Pin button. The fixture publishes made-up telemetry and calls refreshRows by hand, after
 * which the tests read the rows. Edits run the other way: clicks, mouse events and keys sent to
 * the controls change the processor's working preset, and the tests check the pins and count the
 * undo steps. Two tests set an edit against something else happening at the same time: a slider
 * held during a refresh, and a state load on another thread.
 */
#include "ProcessorsPage.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using jv::ui::ProcessorsPage;
using Row = jv::ui::ProcessorsPage::Row;

namespace
{
using Telemetry = JovrinProcessor::Telemetry;
const auto notANumber = std::numeric_limits<float>::quiet_NaN();

class Processors : public jv::testing::EditRig
{
public:   // the case tables' steps reach into the fixture
    // The time in milliseconds that the pins see. It moves only when a test adds to it, so the
    // gaps between gestures are exact and need no sleeping.
    double now = 100000.0;
    ProcessorsPage page { p };

    void SetUp() override
    {
        // The lambda reads now through the fixture at each call, so a later change to now counts
        // at once.
        p.setPinClock ([this] { return now; });
        page.setSize (1268, 574);   // the tab's content in the window
    }

    Row& row (int ep)
    {
        // Searched by setting number, because the rows are sorted by stage and an index into rows
        // is not a setting number.
        for (auto& r : page.rows)
            if (r->ep == ep)
                return *r;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and the first row stands in to keep the reference valid. This needs at least one row.
        ADD_FAILURE() << "no row for " << ep;
        return *page.rows.front();
    }

    /** What the audio thread would publish: every setting at its own value, a fraction f of its range. */
    void publishSettings (float f)
    {
        auto w = Telemetry::initial();
        for (int e = 0; e < jv::numEngineSettings; ++e)
        {
            const auto& info = jv::epInfo (e);
            // The 0.013 step gives neighbouring settings different shares, so a row that reads
            // another setting's word is likely to show it. fmod wraps the share back into the
            // range: f = 0.7 with e = 30 gives 1.09, hence 0.09.
            const auto share = std::fmod (f + 0.013f * (float) e, 1.0f);
            w[(size_t) e] = Telemetry::fromFloat (info.minimum + share * (info.maximum - info.minimum));
        }
        p.telemetry.publish (w);
    }

    static void click (juce::Button& b)
    {
        // triggerClick only posts a message, so the click has no effect until the posted messages
        // run.
        b.triggerClick();
        jv::testing::runPostedMessages();
    }

    /** A press, moves and release on a slider through its own mouse handlers, at fractions of its track. */
    void mouse (juce::Slider& s, int kind, float at)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // The text box takes up the right end of the slider, so it is cut off first. A fraction of
        // 0.5 is then the middle of the track, not of the whole component.
        const auto track = s.getLocalBounds().toFloat().withTrimmedRight ((float) s.getTextBoxWidth());
        const juce::Point<float> position { track.getX() + at * track.getWidth(), track.getCentreY() };
        // Kind 0 is a press, 1 a drag and 2 a release. The left button counts as down for the
        // first two and as up for the release.
        const auto mods = kind == 2 ? juce::ModifierKeys() : juce::ModifierKeys::leftButtonModifier;
        const auto time = juce::Time::getCurrentTime();
        const juce::MouseEvent e (source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &s, &s, time, position, time, 1, kind == 1);
        if (kind == 0)
            s.mouseDown (e);
        else if (kind == 1)
            s.mouseDrag (e);
        else
            s.mouseUp (e);
    }
    void press (juce::Slider& s, float at) { mouse (s, 0, at); }
    void dragTo (juce::Slider& s, float at) { mouse (s, 1, at); }
    void release (juce::Slider& s, float at) { mouse (s, 2, at); }
};
} // namespace

TEST_F (Processors, SettingsTheKnobsDriveStandUnderTheirStagesInTwoColumns)
{
    ASSERT_EQ (page.rows.size(), 49u);
    const char* const groups[] = { "Impact", "Motion", "Texture", "Presence", "Layers", "Space" };
    for (int k = 0; k < 6; ++k)
    {
        // The index k is the stage number, so this fixes the names and the order of the stages as
        // well as the column: stages 0 to 3 on the left, 4 and 5 in the right half.
        EXPECT_EQ (page.headings[(size_t) k].getText(), groups[k]);
        EXPECT_EQ (page.headings[(size_t) k].getX(), k < 4 ? 0 : page.content.getWidth() / 2);
    }

    // In group order, and inside a group by setting number; each row under its own heading.
    int previousStage = 0, previousEp = -1, leftRows = 0;
    for (auto& r : page.rows)
    {
        const auto stage = jv::epInfo (r->ep).stage;
        ASSERT_GE (stage, previousStage) << r->ep;
        // Setting numbers must rise only within one stage. A new stage may start again from a
        // lower number.
        if (stage == previousStage)
        {
            EXPECT_GT (r->ep, previousEp);
        }
        EXPECT_EQ (r->getX(), page.headings[(size_t) stage].getX());
        EXPECT_GT (r->getY(), page.headings[(size_t) stage].getY());
        EXPECT_EQ (r->getTitle(), jv::epInfo (r->ep).name);
        leftRows += r->getX() == 0 ? 1 : 0;
        previousStage = stage;
        previousEp = r->ep;
    }
    // With 49 rows in all, 19 on the left leave 30 for the right column.
    EXPECT_EQ (leftRows, 19);
    // Headings and rows are 26 high and each group ends with a gap of 8, so Motion's heading
    // stands at 164 and its first row at 190.
    EXPECT_EQ (row (jv::EP::MotionRate).getY(), 26 + 5 * 26 + 8 + 26) << "Motion heading and row follow Impact and its five rows";
    // Right column: 52 + 780 + 16 = 848. Left column: four headings, 19 rows and four gaps make
    // only 630.
    EXPECT_EQ (page.content.getHeight(), 2 * 26 + 30 * 26 + 2 * 8) << "the right column is the taller";
    EXPECT_EQ (page.viewport.getViewedComponent(), &page.content);
    EXPECT_FALSE (page.viewport.isHorizontalScrollBarShown());
}

TEST_F (Processors, ValuesReadInTheirUnitsInTheLabelAndTheSliderBox)
{
    // The label and the slider box round differently, so each has its own expected text. Warmth at
    // -3.25 lies halfway between two label values, which fixes the result of that tie as -3.2,
    // while the box shows both decimals.
    struct Case { int ep; float value; const char* label; const char* box; };
    for (auto c : { Case { jv::EP::CompThreshDb, -12.5f, "now -12.5 dB", "-12.50 dB" },
                    Case { jv::EP::CompRatio, 4.0f, "now 4.00:1", "4.00 :1" },
                    Case { jv::EP::HpfHz, 250.0f, "now 250 Hz", "250 Hz" },
                    Case { jv::EP::ParallelMix, 0.35f, "now 0.35", "0.35" },
                    Case { jv::EP::Drive, 12.4f, "now 12 dB", "12 dB" },
                    Case { jv::EP::Warmth, -3.25f, "now -3.2 dB", "-3.25 dB" },
                    Case { jv::EP::ImpactSpeed, 1.5f, "now 1.50 x", "1.50 x" },
                    Case { jv::EP::DoubleDelayMs, 17.6f, "now 18 ms", "18 ms" },
                    Case { jv::EP::MotionRate, 0.5f, "now 0.50 Hz", "0.50 Hz" } })
    {
        EXPECT_EQ (Row::valueText (c.ep, c.value), c.label) << jv::epInfo (c.ep).name;
        EXPECT_EQ (row (c.ep).slider.getTextFromValue (c.value), c.box) << jv::epInfo (c.ep).name;
    }
}

TEST_F (Processors, EveryRowShowsItsLiveSettingAfterOneRefresh)
{
    // Two rounds with different values, so a row that was filled once and never updated fails in
    // the second.
    for (float f : { 0.2f, 0.7f })
    {
        publishSettings (f);
        page.refreshRows();
        const auto words = p.telemetry.read();
        for (auto& r : page.rows)
        {
            const auto live = Telemetry::toFloat (words[(size_t) r->ep]);
            EXPECT_EQ (r->valueLabel.getText(), Row::valueText (r->ep, live)) << r->getTitle();
            EXPECT_FLOAT_EQ ((float) r->slider.getValue(), live) << "an unpinned slider follows the live value";
            EXPECT_FALSE (r->slider.isEnabled());
            EXPECT_FALSE (r->pinToggle.getToggleState());
        }
    }

    p.setPinned (jv::EP::AirDb, 3.0f);
    page.refreshRows();
    auto& air = row (jv::EP::AirDb);
    EXPECT_TRUE (air.pinToggle.getToggleState());
    EXPECT_TRUE (air.slider.isEnabled());
    EXPECT_FLOAT_EQ ((float) air.slider.getValue(), 3.0f) << "a pinned slider shows its pin";
    EXPECT_EQ (air.valueLabel.getText(), Row::valueText (jv::EP::AirDb, Telemetry::toFloat (p.telemetry.read()[jv::EP::AirDb])))
        << "while the label still tells the live value";
}

TEST_F (Processors, PinClicksDragsAndKeyStepsMakeAsFewUndoStepsAsTheyShould)
{
    // All the cases act on the same setting, whose row is handed to each of them.
    constexpr int ep = jv::EP::PresenceDb;
    struct Case
    {
        const char* what;
        bool pinnedBefore;
        std::function<void (Processors&, Row&)> act;
        int steps;
    };
    const Case cases[] = {
        { "one Pin click", false, [] (Processors&, Row& r) { click (r.pinToggle); }, 1 },
        { "Pin then an immediate drag", false,
          [] (Processors& t, Row& r)
          {
              click (r.pinToggle);
              // Only 50 ms after the click, yet the drag must be a step of its own: two steps in
              // all, not one merged step.
              t.now += 50.0;
              t.press (r.slider, 0.5f);
              t.dragTo (r.slider, 0.6f);
              t.release (r.slider, 0.6f);
          },
          2 },
        { "a drag of ten seconds", true,
          [] (Processors& t, Row& r)
          {
              t.press (r.slider, 0.2f);
              for (int i = 1; i <= 100; ++i)
              {
                  // 100 moves of 100 ms make ten seconds, and the track fraction goes from 0.2 to
                  // 0.8. However long the slider is held, the gesture is one step.
                  t.now += 100.0;
                  t.dragTo (r.slider, 0.2f + 0.006f * (float) i);
              }
              t.release (r.slider, 0.8f);
          },
          1 },
        { "five arrow presses under 500 ms apart", true,
          [] (Processors& t, Row& r)
          {
              // The first and the last press are 1800 ms apart, so presses join by the gap to the
              // one before, here 450 ms, and not by the time since the first.
              for (int i = 0; i < 5; ++i, t.now += 450.0)
                  EXPECT_TRUE (r.slider.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
          },
          1 },
        { "Unpin all with nothing pinned", false, [] (Processors& t, Row&) { click (t.page.unpinAllButton); }, 1 },
    };
    for (const auto& c : cases)
    {
        p.unpinAll();
        if (c.pinnedBefore)
            p.setPinned (ep, 0.0f);
        page.refreshRows();
        // The value depends on the step count, so it changes as steps are added and the edit is
        // not a repeat of the last one.
        p.set ("impact", 0.3f + 0.01f * (float) undoSteps());   // any other step, so the case starts afresh
        now += 60000.0;
        // Counted after all the preparation, so that only the steps of the action itself are in
        // the difference.
        const auto before = undoSteps();
        const auto pinBefore = working().overrides[ep];
        c.act (*this, row (ep));
        EXPECT_EQ (undoSteps() - before, c.steps) << c.what;
        // Left out for the unpinned cases: an unpinned override is NaN, which is unequal even to
        // itself, so the check would pass whatever happened.
        if (c.pinnedBefore)
        {
            EXPECT_NE (working().overrides[ep], pinBefore) << c.what << " moved the pin";
        }
    }
}

TEST_F (Processors, PinHoldsTheLiveValueOfTheLastRefreshAndUnpinFreesIt)
{
    constexpr int ep = jv::EP::ReverbSize;
    publishSettings (0.4f);
    page.refreshRows();
    // A move too small for the slider to show still is what Pin holds.
    auto w = p.telemetry.read();
    // Pin must take the value kept from the refresh. Had it taken the slider's value, the small
    // addition would be lost.
    const auto live = Telemetry::toFloat (w[ep]) + 1.0e-5f;
    w[ep] = Telemetry::fromFloat (live);
    p.telemetry.publish (w);
    page.refreshRows();

    auto& r = row (ep);
    click (r.pinToggle);
    EXPECT_FLOAT_EQ (working().overrides[ep], live);
    EXPECT_TRUE (r.slider.isEnabled());

    click (r.pinToggle);
    // NaN in overrides marks a setting as not pinned, so the second click must write NaN and not
    // zero.
    EXPECT_TRUE (std::isnan (working().overrides[ep]));
    EXPECT_FALSE (r.slider.isEnabled());
}

TEST_F (Processors, TheTimerLeavesAHeldSliderAlone)
{
    auto& r = row (jv::EP::DelaySend);
    p.setPinned (jv::EP::DelaySend, 0.1f);
    page.refreshRows();
    press (r.slider, 0.5f);
    const auto held = r.slider.getValue();
    p.setPinned (jv::EP::DelaySend, 0.9f);   // the pin changes elsewhere meanwhile
    publishSettings (0.9f);
    page.refreshRows();
    EXPECT_EQ (r.slider.getValue(), held);

    release (r.slider, 0.5f);
    // Pinned once more after the release, so the expected 0.9 does not depend on what the gesture
    // itself wrote to the pin.
    p.setPinned (jv::EP::DelaySend, 0.9f);
    page.refreshRows();
    EXPECT_FLOAT_EQ ((float) r.slider.getValue(), 0.9f) << "let go, it follows again";
}

TEST_F (Processors, AnEditWaitingOnAHostLoadNeverPutsBackThePresetFromBeforeIt)
{
    // The session the host loads: factory preset 5, nothing pinned.
    p.applyPresetWithSmartLock (jv::factoryPresets()[5], nullptr, 5);
    juce::MemoryBlock session;
    p.getStateInformation (session);
    const auto loaded = working().name;

    struct Case { const char* what; std::function<void (Processors&)> act; };
    const Case cases[] = {
        { "Unpin all", [] (Processors& t) { click (t.page.unpinAllButton); } },
        { "a Pin click", [] (Processors& t) { click (t.row (jv::EP::BodyDb).pinToggle); } },
    };
    for (const auto& c : cases)
    {
        // Each case starts from another preset than the saved one, with a pin set so that Unpin
        // all has something to clear.
        p.applyPresetWithSmartLock (jv::factoryPresets()[0], nullptr, 0);
        p.setPinned (jv::EP::Drive, 10.0f);
        page.refreshRows();

        // The host's thread holds the state while the page's edit starts, lets go (the mutex passes to the
        // waiting edit), takes it straight back and loads. An edit that copied the working preset in its
        // first hold and installed it in a second would install the preset from before the load.
        std::atomic<bool> holding { false };
        std::thread host ([&]
        {
            std::unique_lock<JovrinProcessor::Mutex> lock (p.getStateMutex());
            // Set only once the lock is held. The main thread waits for it, so the edit surely
            // starts while the state is locked.
            holding = true;
            // Gives the edit time to reach the mutex and wait there before the lock is let go.
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            lock.unlock();
            lock.lock();
            p.setStateInformation (session.getData(), (int) session.getSize());
        });
        while (! holding)
            std::this_thread::yield();
        c.act (*this);
        host.join();
        // The loaded name must stand whichever side wins the lock: an edit before the load is
        // overwritten by it, and an edit after the load works on the loaded preset.
        EXPECT_EQ (working().name, loaded) << c.what;
    }
}

TEST_F (Processors, ATinyPageGivesEveryChildNoWidth)
{
    page.setSize (15, 300);
    // The page's own children, the content's children and a slider inside a row are checked
    // separately, because getChildren goes down one level only.
    for (auto* child : page.getChildren())
        EXPECT_EQ (child->getWidth(), 0) << child->getTitle();
    for (auto* child : page.content.getChildren())
        EXPECT_EQ (child->getWidth(), 0) << child->getTitle();
    EXPECT_EQ (row (0).slider.getWidth(), 0);
}
