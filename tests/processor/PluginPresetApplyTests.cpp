/*
 * Applies presets to a processor and checks which values come from the preset, which are held by
 * the smart locks and how the change is recorded and told to a host. Most tests set values that
 * differ from the incoming preset, call applyPresetWithSmartLock() and then compare both the
 * parameters and the working preset, since the sound is held in both. The last test changes the
 * program from a second thread, lets something happen in between, and runs the message thread's
 * update by hand to see what a listener there hears.
 */
#include "Params.h"
#include "support/EditRig.h"
#include "support/PresetCompare.h"

#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using jv::testing::samePreset;

namespace
{
class PresetApply : public jv::testing::EditRig
{
protected:
    float defaultOf (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getDefaultValue()); }

    // As the tests use them, the indices below numKnobs lock one stage each, 6 locks the mixer and
    // 7 locks key and scale.
    void lock (int index, bool on) { p.set (jv::smartLockId (index), on ? 1.0f : 0.0f); }

    /** A preset whose corners differ from every factory corner, so kept offsets show. */
    static jv::Preset nextPreset (int factoryIndex)
    {
        // A copy, so changing the name and corners leaves the factory table as it is.
        auto next = jv::factoryPresets()[(size_t) factoryIndex];
        next.name = "Next";
        for (auto& c : next.corners)
        {
            c.knob.fill (-0.5f);
            c.reverbDuck = c.delayDuck = c.delaySend = -0.5f;
        }
        return next;
    }
};
} // namespace

TEST_F (PresetApply, WithAllLocksOffAFactoryPresetAppliesExactlyAsOneStep)
{
    const auto& target = jv::factoryPresets()[3];
    // Moves a detail, a bus value and the expression away from what the preset should leave, so
    // the checks below prove they were reset. Key and scale are moved too, but must stay.
    p.set ("impact_d2", 0.9f);
    p.set (jv::busId (0, 0), -6.0f);
    p.set ("key", 2.0f);
    p.set ("scale", 3.0f);
    p.set ("expression", 0.1f);

    const auto steps = undoSteps();
    const auto revision = p.stateRevision.load();
    const auto rack = p.rackVersion.load();
    const auto published = p.publishedArchVersion();
    p.applyPresetWithSmartLock (target, nullptr, 3);

    for (int k = 0; k < jv::numKnobs; ++k)
    {
        EXPECT_NEAR (value (jv::knobIds[(size_t) k]), target.knobs[(size_t) k], 1e-3f) << k;
        EXPECT_EQ ((int) value (jv::modeIds[(size_t) k]), target.modes[(size_t) k]) << k;
        for (int d = 0; d < jv::detailsPerKnob; ++d)
            EXPECT_EQ (value (jv::detailId (k, d)), defaultOf (jv::detailId (k, d))) << jv::detailId (k, d);
    }
    for (int b = 0; b < jv::numBuses; ++b)
        for (int q = 0; q < jv::numBusProps; ++q)
        {
            const auto id = jv::busId (b, q);
            // Not every pair of bus and property has a parameter, so missing ones are skipped
            // before value() would dereference null.
            if (p.getParameterTree().getParameter (id) == nullptr)
                continue;
            EXPECT_EQ (value (id), defaultOf (id)) << id;
        }
    EXPECT_NEAR (value ("expression"), target.expression, 1e-3f);
    // Key and scale keep the user's values although no lock is on, because a factory preset does
    // not carry them.
    EXPECT_EQ (value ("key"), 2.0f);
    EXPECT_EQ (value ("scale"), 3.0f);
    EXPECT_TRUE (samePreset (working(), target));

    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (p.stateRevision.load(), revision + 1);
    // One application raises the rack version by exactly 2, which keeps it even, and publishes the
    // architecture once.
    EXPECT_EQ (p.rackVersion.load(), rack + 2);
    EXPECT_EQ (p.publishedArchVersion(), published + 1);
}

// Locks one stage at a time, fills it with marker values, applies a preset and checks that just
// this stage kept its markers.
TEST_F (PresetApply, EachStageLockKeepsItsKnobMapSettingsAndCornerOffsets)
{
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        lock (k, true);
        p.set (jv::knobIds[(size_t) k], 0.37f);
        p.set (jv::modeIds[(size_t) k], 1.0f);
        for (int d = 0; d < jv::detailsPerKnob; ++d)
            p.set (jv::detailId (k, d), 0.8f);
        {
            // The working preset is changed in place, so the state mutex is held for the whole
            // block and released before the processor is called again.
            const std::lock_guard<JovrinProcessor::Mutex> hold (p.getStateMutex());
            auto& w = p.getWorkingPreset();
            // An empty map marks the kept one; the assertion on next below makes sure the incoming
            // map is not empty as well.
            w.maps[(size_t) k] = {};
            for (int j = 0; j < jv::numEngineSettings; ++j)
            {
                const auto& row = jv::epInfo (j);
                // Rows of stage -1 belong to no knob. They get the same markers as the locked
                // stage, to show that a lock does not keep them.
                if (row.stage == k || row.stage == -1)
                {
                    w.base[(size_t) j] = row.minimum;
                    w.overrides[(size_t) j] = row.maximum;
                }
            }
            for (auto& c : w.corners)
            {
                // Kept corners read 0.25 and replaced ones -0.5, the value nextPreset() fills in.
                c.knob[(size_t) k] = 0.25f;
                c.reverbDuck = c.delayDuck = c.delaySend = 0.25f;
            }
        }
        const auto before = working();
        // Stage 0 takes factory preset 2, stage 1 takes 3 and so on; the remainder keeps the index
        // below 18.
        const auto next = nextPreset ((k + 2) % 18);
        ASSERT_FALSE (next.maps[(size_t) k].targets.empty());

        p.applyPresetWithSmartLock (next, nullptr, -1);
        const auto w = working();

        EXPECT_NEAR (value (jv::knobIds[(size_t) k]), 0.37f, 1e-3f) << k;
        EXPECT_EQ (value (jv::modeIds[(size_t) k]), 1.0f) << k;
        EXPECT_NEAR (value (jv::detailId (k, 3)), 0.8f, 1e-3f) << k;
        // The held knob must also be in the working preset, not just in the parameter.
        EXPECT_NEAR (w.knobs[(size_t) k], 0.37f, 1e-3f) << k;
        EXPECT_EQ (w.modes[(size_t) k], 1) << k;
        EXPECT_TRUE (w.maps[(size_t) k].targets.empty()) << k;
        for (int j = 0; j < jv::numKnobs; ++j)
            if (j != k)
            {
                EXPECT_NEAR (value (jv::knobIds[(size_t) j]), next.knobs[(size_t) j], 1e-3f) << k << " " << j;
                EXPECT_EQ (w.maps[(size_t) j].targets.size(), next.maps[(size_t) j].targets.size()) << k << " " << j;
            }
        for (int j = 0; j < jv::numEngineSettings; ++j)
        {
            const auto stage = jv::epInfo (j).stage;
            const auto& from = stage == k ? before : next;   // tuning settings always come from the preset
            EXPECT_EQ (w.base[(size_t) j], from.base[(size_t) j]) << k << " " << jv::epInfo (j).id;
            // Free overrides are NaN, which is unequal to itself, so a plain EXPECT_EQ would fail
            // on two free settings.
            EXPECT_TRUE (jv::testing::detail::sameFloat (w.overrides[(size_t) j], from.overrides[(size_t) j]))
                << k << " " << jv::epInfo (j).id;
        }
        for (const auto& c : w.corners)
        {
            for (int j = 0; j < jv::numKnobs; ++j)
                EXPECT_EQ (c.knob[(size_t) j], j == k ? 0.25f : -0.5f) << k << " " << j;
            // The two ducks and the delay send go with stage 5: its lock keeps 0.25, and under any
            // other lock they become -0.5.
            const auto duck = k == 5 ? 0.25f : -0.5f;
            EXPECT_EQ (c.reverbDuck, duck) << k;
            EXPECT_EQ (c.delayDuck, duck) << k;
            EXPECT_EQ (c.delaySend, duck) << k;
        }
        // Released again, so the next pass runs with a single lock on.
        lock (k, false);
    }
}

TEST_F (PresetApply, UserValuesSetDetailsMixerAndKeyUnlessTheirLocksHoldThem)
{
    juce::NamedValueSet values;
    values.set ("key", 4);
    values.set ("scale", 2);
    values.set (jv::detailId (0, 0), 0.7);
    values.set (jv::busId (1, 0), -12.0);
    values.set ("in_gain", 9.0);   // not a preset's to set

    p.set (jv::busId (1, 0), -3.0f);
    // With the mixer locked the bus stays at -3 instead of taking the preset's -12, while the
    // detail, key and scale still come through.
    lock (6, true);
    p.applyPresetWithSmartLock (nextPreset (1), &values, 7);
    EXPECT_EQ (value (jv::busId (1, 0)), -3.0f);
    EXPECT_NEAR (value (jv::detailId (0, 0)), 0.7f, 1e-3f);
    EXPECT_EQ (value ("key"), 4.0f);
    EXPECT_EQ (value ("scale"), 2.0f);
    EXPECT_EQ (value ("in_gain"), 0.0f);

    lock (6, false);
    lock (7, true);
    // A new key makes the lock visible: 4 stays although the values now ask for 6. The mixer is
    // free by now, so the bus takes its -12.
    values.set ("key", 6);
    p.applyPresetWithSmartLock (nextPreset (1), &values, 7);
    EXPECT_EQ (value (jv::busId (1, 0)), -12.0f);
    EXPECT_EQ (value ("key"), 4.0f);

    lock (7, false);
    p.applyPresetWithSmartLock (jv::factoryPresets()[2], nullptr, 2);
    EXPECT_EQ (value ("key"), 4.0f) << "a factory preset never changes the key";
    // Without user values an unlocked bus returns to its default and does not keep the -12 of the
    // preset before.
    EXPECT_EQ (value (jv::busId (1, 0)), defaultOf (jv::busId (1, 0)));
}

TEST_F (PresetApply, UndoReturnsToTheSoundBeforeTheApplication)
{
    p.set ("impact", 0.2f);
    p.set ("lock_d3", 0.9f);
    const auto before = working();
    const auto steps = undoSteps();

    p.applyPresetWithSmartLock (jv::factoryPresets()[4], nullptr, -9);
    // An index that names no program, here -9, is reported as -1.
    EXPECT_EQ (p.getCurrentProgram(), -1);
    EXPECT_EQ (undoSteps(), steps + 1);

    p.undo();
    EXPECT_NEAR (value ("impact"), 0.2f, 1e-3f);
    EXPECT_NEAR (value ("lock_d3"), 0.9f, 1e-3f);
    EXPECT_TRUE (samePreset (working(), before));
    // The program number is part of what undo restores, together with the knobs and details.
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

namespace
{
/** What a VST3 host hears through JUCE's wrapper: only the parameter changes made on the message thread,
    and whether each came inside a gesture. */
struct MessageThreadHost : juce::AudioProcessorListener
{
    // The last value heard for each parameter index; earlier ones are overwritten, so a late stale
    // value would show up as a mismatch.
    std::map<int, float> heard;
    int open = 0, outsideGestures = 0;

    static bool onMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Changes made on other threads are dropped here, so a value missing from heard was not
        // told on the message thread.
        if (! onMessageThread())
            return;
        heard[index] = value;
        outsideGestures += open == 0 ? 1 : 0;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begins and ends are both counted on the message thread only, so open returns to 0 when each
    // gesture is closed.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { open += onMessageThread() ? 1 : 0; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { open -= onMessageThread() ? 1 : 0; }
};

// Joins before returning, so the steps of a case run strictly one after another and only the
// thread identity changes.
void onAnotherThread (const std::function<void()>& f)
{
    std::thread t (f);
    t.join();
}
} // namespace

TEST_F (PresetApply, AProgramAHostSetsFromItsOwnThreadReachesTheHostFromTheMessageThreadUnlessReplacedSince)
{
    // Program 3 moves Impact from the first program's 0.7 to 0.4.
    const auto& programs = jv::factoryPresets();
    // If both programs held the same Impact, the cases could not tell which one won.
    ASSERT_NE (programs[0].knobs[0], programs[3].knobs[0]);
    juce::MemoryBlock firstProgramSession;
    // Saved from the fixture's untouched processor, which is on its first program, and loaded
    // later into another processor.
    p.getStateInformation (firstProgramSession);

    struct Case
    {
        const char* between;
        std::function<void (JovrinProcessor&, juce::RangedAudioParameter& impact)> act;
        float impact;   // what the processor holds after the message thread's turn
        bool heard;     // whether the host hears every value the processor holds
    };
    auto setReal = [] (juce::RangedAudioParameter& q, float v) { q.setValueNotifyingHost (q.convertTo0to1 (v)); };
    const Case cases[] = {
        { "nothing", [] (JovrinProcessor&, juce::RangedAudioParameter&) {}, programs[3].knobs[0], true },
        // The host's audio block carries back the value it held, before it was told the new one.
        { "the host sends back what it held",
          [&] (JovrinProcessor&, juce::RangedAudioParameter& impact) { onAnotherThread ([&] { setReal (impact, programs[0].knobs[0]); }); },
          programs[3].knobs[0], true },
        { "an edit on the message thread",
          [&] (JovrinProcessor&, juce::RangedAudioParameter& impact) {
              impact.beginChangeGesture();
              setReal (impact, 0.9f);
              impact.endChangeGesture();
          },
          0.9f, true },
        // A session that holds the first program's own values, loaded by the host from its thread.
        { "a session loaded by the host",
          [&] (JovrinProcessor& q, juce::RangedAudioParameter&) {
              onAnotherThread ([&] { q.setStateInformation (firstProgramSession.getData(), (int) firstProgramSession.getSize()); });
          },
          programs[0].knobs[0], false },
    };

    for (const auto& c : cases)
    {
        JovrinProcessor q;
        auto& impact = *q.getParameterTree().getParameter ("impact");
        MessageThreadHost host;
        q.addListener (&host);
        // Normalised values before the program change; a parameter counts as moved if it differs
        // from these at the end.
        std::vector<float> first;
        for (auto* r : q.getParameters())
            first.push_back (r->getValue());

        onAnotherThread ([&] { q.setCurrentProgram (3); });
        // The program was set on another thread, so nothing may have been told on the message
        // thread before its turn comes.
        EXPECT_TRUE (host.heard.empty()) << c.between;
        c.act (q, impact);
        // Stands for the message thread's turn. It must pass on the program's values, restoring
        // 0.4 if the host wrote back its old 0.7, yet leave the 0.9 of a newer edit or a loaded
        // session in place.
        q.handleAsyncUpdate();
        q.removeListener (&host);

        EXPECT_NEAR (impact.convertFrom0to1 (impact.getValue()), c.impact, 1e-4f) << c.between;
        if (! c.heard)
            continue;
        int moved = 0;
        for (int i = 0; i < q.getParameters().size(); ++i)
        {
            const auto now = q.getParameters()[i]->getValue();
            if (now == first[(size_t) i])
                continue;
            ++moved;
            // Stops the test before heard[i] would insert a zero for an index that was not heard.
            ASSERT_EQ (host.heard.count (i), 1u) << c.between << ": " << q.getParameters()[i]->getName (64);
            EXPECT_EQ (host.heard[i], now) << c.between << ": " << q.getParameters()[i]->getName (64);
        }
        // Guards against an empty pass: if the program moved almost nothing, the loop above would
        // have checked almost nothing.
        EXPECT_GT (moved, 5) << c.between;
        EXPECT_EQ (host.outsideGestures, 0) << c.between;
        EXPECT_EQ (host.open, 0) << c.between;
    }
}
