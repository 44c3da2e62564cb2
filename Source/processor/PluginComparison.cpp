#include "PluginProcessor.h"

#include <mutex>

// The two comparison sides: one is always live, the other holds the version the user compares against.

void JovrinProcessor::selectAB (int side)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    if ((side == 0 || side == 1) && side != currentAB)
    {
        captureUndo();
        comparisons[currentAB] = snapshot();
        currentAB = side;
        const auto stored = comparisons[side];
        restore (stored, (int) stored.getProperty ("preset", 0));
    }
    // Republished in every case, so the loudness match always measures the side that plays.
    abSide.store (currentAB);
}

int JovrinProcessor::currentSide()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    return currentAB;
}

juce::ValueTree JovrinProcessor::comparisonSnapshot (int side)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    const auto index = side > 0 ? 1 : 0;
    // The live side's stored copy is as old as the last switch.
    if (index == currentAB)
        return snapshot();
    return comparisons[index].createCopy();
}

void JovrinProcessor::setComparison (int side, const juce::ValueTree& tree)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    if ((side != 0 && side != 1) || side == currentAB || ! tree.isValid())
        return;

    LoadLog discarded;
    const auto repaired = repairSnapshot (tree, Schema::current, validPreset (tree["preset"], Schema::current), discarded);
    if (! repaired.isValid())
        return;

    captureUndo();
    comparisons[side] = repaired;
    const std::lock_guard<Mutex> rack (rackMutex);
    prepareTypesIn (repaired);
}
