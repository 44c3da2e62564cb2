#pragma once

#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/JuceTest.h"

#include <array>
#include <mutex>

namespace jv::testing
{
/** A real processor that a test edits the way the pages and the host do. */
class EditRig : public JuceTest
{
protected:
    JovrinProcessor p;

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* q = p.getParameterTree().getParameter (id);
        if (q == nullptr)
            ADD_FAILURE() << "no parameter " << id;
        return *q;
    }

    float value (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }

    /** A gesture that begins on one call and ends on another, possibly on another thread. */
    void begin (const juce::String& id) { param (id).beginChangeGesture(); }
    void move (const juce::String& id, float real) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (real)); }
    void end (const juce::String& id) { param (id).endChangeGesture(); }

    int undoSteps()
    {
        p.flushPendingGestureUndo();
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        return (int) jv::testing::ProcessorInternals::history (p).undo.size();
    }

    int redoSteps()
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        return (int) jv::testing::ProcessorInternals::history (p).redo.size();
    }

    jv::Preset working() { return p.workingArch(); }

    /** The unit type of every slot, in slot order. */
    std::array<int, 8> slotTypes()
    {
        std::array<int, 8> types {};
        for (int s = 0; s < 8; ++s)
            types[(size_t) s] = p.slotType (s);
        return types;
    }
};

/** The six stages in their default order and the two free slots empty. */
constexpr std::array<int, 8> defaultRack { 2, 3, 4, 1, 5, 6, 0, 0 };

/** Counts what the processor tells its host. */
struct HostLog : juce::AudioProcessorListener
{
    int parameterChanges = 0;
    int programChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        programChanges += d.programChanged ? 1 : 0;
    }
};
} // namespace jv::testing
