#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <mutex>

// Studio pins: the working preset's overrides, edited with few undo steps.

namespace
{
bool validSetting (int ep) noexcept { return ep >= 0 && ep < jv::numEngineSettings; }
} // namespace

void JovrinProcessor::setPinned (int ep, float value)
{
    if (! validSetting (ep))
        return;

    const std::lock_guard<Mutex> lock (stateMutex);
    // A gesture that ended before this edit is its own step and must not be joined into the pin's.
    flushPendingGestureUndo();
    const auto now = pinClock();
    const auto finite = std::isfinite (value);
    const auto wasPinned = std::isfinite (workingPreset.overrides[(size_t) ep]);
    const auto joined = pinUndo.joins (ep, finite, wasPinned, now);
    if (! joined)
        captureUndo();
    pinUndo.pinned (ep, finite, wasPinned, joined, now);

    const auto& row = jv::epInfo (ep);
    workingPreset.overrides[(size_t) ep] = finite ? juce::jlimit (row.minimum, row.maximum, value)
                                                  : std::numeric_limits<float>::quiet_NaN();
    publishArch();
    stateRevision.fetch_add (1);
}

void JovrinProcessor::beginPinDrag (int ep)
{
    if (! validSetting (ep))
        return;

    const std::lock_guard<Mutex> lock (stateMutex);
    flushPendingGestureUndo();
    const auto now = pinClock();
    if (! pinUndo.dragJoins (ep, now))
        captureUndo();
    pinUndo.dragStarted (ep, now);
}

void JovrinProcessor::endPinDrag()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    pinUndo.dragEnded (pinClock());
}

void JovrinProcessor::unpinAll()
{
    // Copy and install under one hold, so a load or program change from another thread in between
    // is not overwritten by a stale copy.
    const std::lock_guard<Mutex> lock (stateMutex);
    auto next = workingPreset;
    next.overrides = jv::unpinnedOverrides();
    captureUndo();
    workingPreset = next;
    publishArch();
    stateRevision.fetch_add (1);
}

jv::Preset JovrinProcessor::workingArch()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    return workingPreset;
}
