/*
 * Drives a processor as a host would: it writes the type parameter of one rack slot, runs the
 * message thread's work by hand and reads what the slot then holds. A type that comes alone must
 * give the new module its defaults as one undo step, while a type sent with settings must keep
 * them. Most tests start from staleEq(), which fills the slot with recognisable old values, so
 * old, sent and default settings can be told apart afterwards. Nothing is answered until tick()
 * runs, so where the ticks fall between writes is part of each test. The last test calls the
 * parameter callback directly from a second thread.
 */
#include "JvRackParams.h"
#include "support/EditRig.h"
#include "support/RtGuard.h"

#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using jv::rack::controlId;
using jv::rack::slotId;

// A slot whose module a host changes by its type parameter, as automation, a generic editor or a
// parameter-value preset does.
namespace
{
// The slot under test and two module types: eq is what staleEq() leaves in the slot, deEss is what
// the host then chooses.
constexpr int slot = 6, deEss = 9, eq = 10;
// Both targets build on slot 6's base of 48, giving 53 and 51. They differ so that a test can tell
// a target the host sent from the one left behind; 0 is what the tests expect once a target has
// been cleared.
constexpr int storedTarget = slot * 8 + 4 + 1, staleTarget = slot * 8 + 2 + 1;

// Normalised values that stay within 0 to 1 for controls 0 to 31: stale runs from 0.30 up to 0.61,
// stored from 0.71 down to about 0.37. The two lines cross between controls 19 and 20, so no
// control gets the same value from both; the closest pair, at 19, is 0.49 against about 0.499, far
// outside the 1e-6 tolerance.
float stale (int c) { return 0.3f + (float) c / 100.0f; }
float stored (int c) { return 0.71f - (float) c / 90.0f; }

class HostChoice : public jv::testing::JuceTest
{
protected:
    // Owns the processor, while p is a plain alias into it. Whatever replaces owned must also
    // reset p, as fresh() does, or p would point at a destroyed processor.
    std::unique_ptr<JovrinProcessor> owned = std::make_unique<JovrinProcessor>();
    JovrinProcessor* p = owned.get();

    void fresh()
    {
        owned = std::make_unique<JovrinProcessor>();
        p = owned.get();
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *p->getParameterTree().getParameter (id); }
    float value (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    float control (int c) { return param (controlId (slot, c)).getValue(); }
    // Gives the normalised default of a control for a module type. A control the module does not
    // have counts as 0, so loops over numControls can also check the unused ones.
    float defaultOf (int type, int c)
    {
        const auto& info = p->controlInfo (type, c);
        return info.valid ? info.defaultValue : 0.0f;
    }

    /** A host's own change: no gesture and not one of the processor's edits. */
    void hostSet (const juce::String& id, float real) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (real)); }
    void hostSetNormalised (const juce::String& id, float v) { param (id).setValueNotifyingHost (v); }

    /** One pass of the message thread: a posted update, then a timer tick. */
    void tick()
    {
        // Runs an update only if one is pending, then calls the timer callback directly, so the
        // tests depend on no real timer or message loop.
        p->handleUpdateNowIfNeeded();
        p->timerCallback();
    }

    // Counting has a side effect: a gesture edit still waiting is flushed first, so it is in the
    // count and cannot turn up later as an extra step. The flush comes before the lock is taken.
    int undoSteps()
    {
        p->flushPendingGestureUndo();
        const std::lock_guard<JovrinProcessor::Mutex> lock (p->getStateMutex());
        return (int) jv::testing::ProcessorInternals::history (*p).undo.size();
    }

    /** The slot as the last module left it: EQ bypassed, off its defaults, with a macro mapped into it. */
    void staleEq()
    {
        // The module is picked first because picking brings settings of its own, which the writes
        // below must replace.
        p->selectModule (slot, eq);
        {
            // Groups the writes into one undo step, which ends with this block and so before the
            // ticks.
            const JovrinProcessor::OneUndoStep step (*p);
            p->set (slotId (slot, "bypass"), 1.0f);
            for (int c = 0; c < jv::rack::numControls; ++c)
                p->set (controlId (slot, c), stale (c));
            p->setMappingTarget (0, 0, staleTarget);
        }
        // Two ticks make these writes old. Settings written up to one tick before a type change
        // count as sent with it, so without the ticks the stale values would pass for the new
        // module's settings.
        tick();
        tick();
    }

    std::vector<float> slotValues()
    {
        // Type, bypass, the controls and then the macro target, in a fixed order, so two snapshots
        // can be compared exactly with one EXPECT_EQ.
        std::vector<float> v { param (slotId (slot, "type")).getValue(), param (slotId (slot, "bypass")).getValue() };
        for (int c = 0; c < jv::rack::numControls; ++c)
            v.push_back (control (c));
        v.push_back ((float) p->mappingTarget (0, 0));
        return v;
    }
};
} // namespace

// Each case sends the type and perhaps settings in some order, with ticks between them, and then
// checks the whole slot.
TEST_F (HostChoice, AModuleTheHostChoosesAloneStartsAtItsDefaultsAndOneSentWithItsSettingsKeepsThem)
{
    struct Case
    {
        const char* what;
        std::set<int> controls;   // the controls the host sends with the type
        bool bypass, target;      // and the slot's bypass, a macro target into it
        bool settingsFirst;
        // Decides whether settings sent first still belong to the type: after one tick they do,
        // after two they belong to the module before.
        int ticksBetween;
        bool offThread;
        bool withSettings;        // what the host sent rides with the type
    };
    const std::set<int> all = [] { std::set<int> s; for (int c = 0; c < 32; ++c) s.insert (c); return s; }();
    const Case cases[] = {
        { "the type alone", {}, false, false, false, 0, false, false },
        { "the type alone, told on the audio thread", {}, false, false, false, 0, true, false },
        { "the type with a macro target into the slot", {}, false, true, false, 0, false, false },
        { "type, then every setting of the slot", all, true, true, false, 0, false, true },
        { "every setting, a tick, then the type", all, true, true, true, 1, false, true },
        { "every setting then the type, on the audio thread", all, true, true, true, 0, true, true },
        { "the type with two controls, the rest unchanged", { 1, 3 }, false, false, false, 0, false, true },
        { "the type with the bypass", {}, true, false, false, 0, false, true },
        { "settings two ticks before the type belong to the module before", all, true, true, true, 2, false, false },
    };

    for (const auto& c : cases)
    {
        fresh();
        staleEq();
        // Taken after staleEq(), so only steps made by the host's choice count below.
        const auto steps = undoSteps();

        const std::function<void()> sendSettings = [&] {
            for (int k : c.controls)
                hostSetNormalised (controlId (slot, k), stored (k));
            if (c.bypass)
                hostSet (slotId (slot, "bypass"), 1.0f);
            if (c.target)
                hostSet (jv::rack::macroId (0, "target1"), (float) storedTarget);
        };
        const std::function<void()> sendType = [&] { hostSet (slotId (slot, "type"), (float) deEss); };
        // The second thread is joined at once, so the calls never overlap; only the calling thread
        // differs from the other cases.
        auto host = [&] (const std::function<void()>& f) {
            if (! c.offThread)
                return f();
            std::thread t (f);
            t.join();
        };

        host (c.settingsFirst ? sendSettings : sendType);
        for (int t = 0; t < c.ticksBetween; ++t)
            tick();
        host (c.settingsFirst ? sendType : sendSettings);
        tick();
        tick();

        EXPECT_EQ (p->slotType (slot), deEss) << c.what;
        for (int k = 0; k < jv::rack::numControls; ++k)
        {
            // Three outcomes. Without settings each control takes the new module's default. With
            // them, a sent control holds what was sent and the others stay as they were: in the
            // case that sends controls 1 and 3, control 1 ends near 0.699 and control 2 stays at
            // 0.32.
            const auto expected = ! c.withSettings ? defaultOf (deEss, k) : c.controls.count (k) != 0 ? stored (k) : stale (k);
            EXPECT_NEAR (control (k), expected, 1e-6f) << c.what << ", control " << k;
        }
        // Defaults switch the bypass off. With settings it stays on even where the host did not
        // send it, because staleEq() left it on.
        EXPECT_EQ (p->slotBypassed (slot), c.withSettings) << c.what;
        // A target sent next to the type survives even when the controls go to their defaults,
        // giving 53. If it came two ticks earlier it is cleared to 0 with the rest. If the host
        // sent settings but no target, the old 51 remains.
        const bool targetKept = c.target && (c.withSettings || c.ticksBetween < 2);
        EXPECT_EQ (p->mappingTarget (0, 0), targetKept ? storedTarget : c.withSettings ? staleTarget : 0) << c.what;
        // The version must rest on an even number once the choice has been answered.
        EXPECT_EQ (p->rackVersion.load() % 2, 0) << c.what;
        // Taking the defaults adds one undo step; keeping the host's settings adds none.
        EXPECT_EQ (undoSteps(), steps + (c.withSettings ? 0 : 1)) << c.what;
    }
}

TEST_F (HostChoice, TheDefaultsAreOneUndoStepTheHostAndTheEditorHearOf)
{
    staleEq();
    bool someDefaultDiffers = false;
    for (int c = 0; c < jv::rack::numControls; ++c)
        someDefaultDiffers |= std::abs (defaultOf (deEss, c) - stale (c)) > 0.01f;
    // Without a visible difference, the checks below would pass even if no default were applied.
    ASSERT_TRUE (someDefaultDiffers) << "the fixture cannot tell defaults from the old settings";

    const auto steps = undoSteps();
    const auto revision = p->stateRevision.load();
    jv::testing::HostLog told;
    p->addListener (&told);
    hostSet (slotId (slot, "type"), (float) deEss);
    // Read after the host's own write, so the notification for the type itself is not counted.
    const auto toldBefore = told.parameterChanges;
    tick();
    p->removeListener (&told);

    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (p->stateRevision.load(), revision + 1);
    EXPECT_GE (told.parameterChanges - toldBefore, 2) << "bypass and the controls that moved are told";

    // The undo takes back the host's type change together with the defaults, so the slot returns
    // to the bypassed EQ with its old controls and target.
    p->undo();
    EXPECT_EQ (p->slotType (slot), eq);
    EXPECT_TRUE (p->slotBypassed (slot));
    for (int c = 0; c < jv::rack::numControls; ++c)
        EXPECT_NEAR (control (c), stale (c), 1e-6f) << c;
    EXPECT_EQ (p->mappingTarget (0, 0), staleTarget);
}

TEST_F (HostChoice, AutomationAfterTheChoiceStandsAndBackAgainBeforeATickDoesNothing)
{
    staleEq();
    hostSet (slotId (slot, "type"), (float) deEss);
    tick();
    const auto steps = undoSteps();
    // The choice was answered by the tick above, so this write is ordinary automation and later
    // ticks must not reset it.
    hostSetNormalised (controlId (slot, 3), 0.9f);
    for (int t = 0; t < 3; ++t)
        tick();
    EXPECT_NEAR (control (3), 0.9f, 1e-6f);
    EXPECT_EQ (undoSteps(), steps);

    // A host that leaves the type where it was before the tick has chosen nothing.
    const auto before = slotValues();
    // Both writes fall before one tick, so the type seen there is the one already answered.
    hostSet (slotId (slot, "type"), (float) eq);
    hostSet (slotId (slot, "type"), (float) deEss);
    tick();
    tick();
    EXPECT_EQ (slotValues(), before);
    EXPECT_EQ (undoSteps(), steps);
}

TEST_F (HostChoice, AProgramChangeBeforeTheChoiceIsAnsweredLeavesItToTakeItsDefaults)
{
    // A program carries no rack, so the module the host chose still needs its own settings.
    staleEq();
    hostSet (slotId (slot, "type"), (float) deEss);
    // Changes the program while the choice is still waiting for its tick.
    p->setCurrentProgram (3);
    tick();
    EXPECT_EQ (p->getCurrentProgram(), 3);
    EXPECT_EQ (p->slotType (slot), deEss);
    EXPECT_FALSE (p->slotBypassed (slot));
    for (int c = 0; c < jv::rack::numControls; ++c)
        EXPECT_NEAR (control (c), defaultOf (deEss, c), 1e-6f) << c;
}

TEST_F (HostChoice, TheProcessorsOwnTypeChangesKeepTheSettingsTheyBring)
{
    struct Case
    {
        const char* what;
        std::function<void()> edit;
    };
    juce::MemoryBlock session;
    // Puts deEss in the slot with values off its defaults, so a wrongly applied default would
    // show.
    auto storedDeEss = [&] {
        p->selectModule (slot, deEss);
        const JovrinProcessor::OneUndoStep step (*p);
        for (int c = 0; c < jv::rack::numControls; ++c)
            p->set (controlId (slot, c), stored (c));
    };
    // The lambdas reach p through the fixture when they run, so each edits the processor fresh()
    // has just built, not the one alive when this table was filled.
    const Case cases[] = {
        { "the module picker", [&] { p->selectModule (slot, deEss); } },
        { "undo between two stages, which differ in type alone", [&] {
              p->selectModule (slot, 2);
              p->selectModule (slot, 3);
              tick();
              tick();
              p->undo();
          } },
        { "undo to a stage that differs in type alone, right after a host's choice", [&] {
              p->selectModule (slot, 2);
              p->selectModule (slot, 3);
              tick();
              tick();
              hostSet (slotId (slot, "type"), 4.0f);
              p->undo();
          } },
        { "undo back to a module off its defaults", [&] { storedDeEss(); p->selectModule (slot, eq); p->undo(); } },
        { "a scene holding another module", [&] { storedDeEss(); p->recallScene (1); p->recallScene (0); } },
        { "a session load", [&] {
              storedDeEss();
              p->getStateInformation (session);
              p->selectModule (slot, eq);
              p->setStateInformation (session.getData(), (int) session.getSize());
          } },
        { "a scene with the host's new module recalled before the host's choice was answered", [&] {
              storedDeEss();
              p->recallScene (1);
              hostSet (slotId (slot, "type"), (float) deEss);
              p->recallScene (0);
          } },
        { "a session saved and loaded before the host's choice was answered", [&] {
              p->selectModule (slot, 0);
              hostSet (slotId (slot, "type"), (float) deEss);
              p->getStateInformation (session);
              p->setStateInformation (session.getData(), (int) session.getSize());
          } },
        { "a session load right after a host's choice", [&] {
              storedDeEss();
              p->getStateInformation (session);
              p->selectModule (slot, 0);
              hostSet (slotId (slot, "type"), (float) deEss);
              p->setStateInformation (session.getData(), (int) session.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        fresh();
        staleEq();
        c.edit();
        // Taken straight after the edit, before a tick. The two ticks that follow must leave both
        // the slot and the undo count alone, or the edit was mistaken for a host's choice.
        const auto after = slotValues();
        const auto steps = undoSteps();
        tick();
        tick();
        EXPECT_EQ (slotValues(), after) << c.what;
        EXPECT_EQ (undoSteps(), steps) << c.what;
    }
}

TEST_F (HostChoice, NoticingAChoiceOnTheAudioThreadTakesNoLockAndAllocatesNothing)
{
    // Looked up before the thread starts, because building the parameter ids allocates and would
    // spoil the measurement.
    const auto typeIndex = param (slotId (slot, "type")).getParameterIndex();
    const auto controlIndex = param (controlId (slot, 5)).getParameterIndex();
    const auto targetIndex = param (jv::rack::macroId (3, "target2")).getParameterIndex();
    const auto deEssValue = param (slotId (slot, "type")).convertTo0to1 ((float) deEss);
    ::testing::AssertionResult clean = ::testing::AssertionFailure();
    std::thread audio ([&] {
        clean = jv::testing::runsRealtimeSafe ([&] {
            // A control and a target come before the type, then another parameter after it, so
            // notices on both sides of the choice are measured.
            p->parameterValueChanged (controlIndex, 0.4f);
            p->parameterValueChanged (targetIndex, 0.5f);
            p->parameterValueChanged (typeIndex, deEssValue);
            p->parameterValueChanged (0, 0.2f);
        });
    });
    audio.join();
    EXPECT_TRUE (clean);
}
