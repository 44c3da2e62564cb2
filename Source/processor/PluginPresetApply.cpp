/*
 * Merges an incoming preset with the locked parts of the working one, sets the parameters to the
 * result, then installs it and puts a compiled copy where the audio side picks it up. The change
 * runs under stateMutex, with undo captured before anything is altered and the revision raised at
 * the end. Off the message thread, the values set are noted for tellHostUntoldValues to pass on
 * later.
 */
#include "PluginProcessor.h"

#include "Params.h"

#include <cmath>
#include <mutex>

// Preset application with the smart locks, and the one way a changed working preset reaches the
// audio thread.

void JovrinProcessor::publishArch()
{
    // Compiled before archLock is taken, so the spin lock is held just for the copy.
    const auto compiled = jv::compileArch (workingPreset);
    {
        const juce::SpinLock::ScopedLockType lock (archLock);
        publishedArch = compiled;
    }
    // Raised after the copy, so a reader that acquires the new number finds this preset or a later
    // one.
    publishedVersion.fetch_add (1, std::memory_order_release);
}

void JovrinProcessor::applyPresetWithSmartLock (const jv::Preset& preset, const juce::NamedValueSet* values, int index)
{
    // The host hears what is set here only from the message thread (see UntoldParameterValues).
    const bool hostHears = juce::MessageManager::existsAndIsCurrentThread();
    {
        const std::lock_guard<Mutex> lock (stateMutex);
        // Values still owed from an earlier application go out first: the revision raised below
        // would make a later call drop them.
        if (hostHears)
            tellHostUntoldValues();
        captureUndo();
        const InternalEdit edit (*this);
        bumpRackVersion();

        std::array<bool, jv::numSmartLocks> locked {};
        for (int i = 0; i < jv::numSmartLocks; ++i)
        {
            const auto v = read (parameterTree.getRawParameterValue (jv::smartLockId (i)));
            locked[(size_t) i] = std::isfinite (v) && v > 0.5f;
        }

        auto next = preset;
        for (int k = 0; k < jv::numKnobs; ++k)
        {
            if (! locked[(size_t) k])
                continue;
            auto finiteOr0 = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
            next.maps[(size_t) k] = workingPreset.maps[(size_t) k];
            next.knobs[(size_t) k] = finiteOr0 (read (raw.knobs[(size_t) k]));
            // Rounded because a plain cast would turn 1.9999 into mode 1.
            next.modes[(size_t) k] = (int) std::round (finiteOr0 (read (raw.modes[(size_t) k])));
            // Base and override move together, so a pin in a locked stage survives while pins
            // elsewhere give way to the preset's.
            for (int j = 0; j < jv::numEngineSettings; ++j)
                if (jv::epInfo (j).stage == k)
                {
                    next.base[(size_t) j] = workingPreset.base[(size_t) j];
                    next.overrides[(size_t) j] = workingPreset.overrides[(size_t) j];
                }
            for (int c = 0; c < jv::numCorners; ++c)
            {
                auto& to = next.corners[(size_t) c];
                const auto& from = workingPreset.corners[(size_t) c];
                to.knob[(size_t) k] = from.knob[(size_t) k];
                if (k == jv::knob::space)
                {
                    to.reverbDuck = from.reverbDuck;
                    to.delayDuck = from.delayDuck;
                    to.delaySend = from.delaySend;
                }
            }
        }

        presetIndex.store (index < 0 ? -1 : index);

        auto keepUntold = [&] (const juce::String& id, auto&& setIt)
        {
            auto* p = parameterTree.getParameter (id);
            const auto before = p != nullptr ? p->getValue() : 0.0f;
            setIt();
            if (! hostHears && p != nullptr)
                hostUntold.keep (p->getParameterIndex(), before, p->getValue());
        };
        auto set = [&] (const juce::String& id, float v) { keepUntold (id, [&] { setParameterAsGesture (id, v); }); };
        // Without values, as from setCurrentProgram, each unlocked detail and bus setting goes to
        // its default instead of keeping what the last preset left.
        auto setOrReset = [&] (const juce::String& id)
        {
            if (values != nullptr && values->contains (id))
                set (id, (float) (*values)[id]);
            else
                keepUntold (id, [&] { resetParameterAsGesture (id); });
        };

        for (int k = 0; k < jv::numKnobs; ++k)
        {
            if (locked[(size_t) k])
                continue;
            set (jv::knobIds[(size_t) k], next.knobs[(size_t) k]);
            set (jv::modeIds[(size_t) k], (float) next.modes[(size_t) k]);
            for (int d = 0; d < jv::detailsPerKnob; ++d)
                setOrReset (jv::detailId (k, d));
        }
        set ("expression", next.expression);

        if (! locked[6])
            for (int b = 0; b < jv::numBuses; ++b)
                for (int p = 0; p < jv::numBusProps; ++p)
                    if (b < jv::numSendBuses || p < 9)
                        setOrReset (jv::busId (b, p));

        // Unlike the details, an absent key or scale keeps its present value.
        if (values != nullptr && ! locked[7])
            for (auto* id : { "key", "scale" })
                if (values->contains (id))
                    set (id, (float) (*values)[id]);

        workingPreset = next;
        publishArch();
        clickGuardRequest.store (true);

        bumpRackVersion();
        stateRevision.fetch_add (1);
        // Read after the increment: if this stores 42, a later pin edit makes 43 and
        // tellHostUntoldValues clears the list.
        if (! hostHears)
            hostUntoldRevision = stateRevision.load();
    }
    // Outside the block, so updateHostDisplay runs without this function's hold on stateMutex.
    notifyProgramChanged();
}
