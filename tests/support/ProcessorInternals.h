/*
 * Hands tests direct access to state held inside a processor, mostly as references into the object
 * passed in. A write through a non-const reference changes that live processor, and no reference
 * may outlive it. The loudness and trim readers return plain values instead.
 */
#pragma once

#include "PluginProcessor.h"

// The processor's guarded banks, for tests that plant states no editing call would make. Caller holds
// the state mutex.
namespace jv::testing
{
struct ProcessorInternals
{
    // auto& binds to the member itself, so EditRig::undoSteps counts the live undo list, not a
    // copy.
    static auto& history (JovrinProcessor& p) noexcept { return p.history; }
    static auto& scenes (JovrinProcessor& p) noexcept { return p.scenes; }
    static auto& comparisons (JovrinProcessor& p) noexcept { return p.comparisons; }
    static bool& skipRestingSlots (JovrinProcessor& p) noexcept { return p.skipRestingSlots; }
    static bool& reuseFrames (JovrinProcessor& p) noexcept { return p.reuseFrames; }
    static bool& listenBesideMeters (JovrinProcessor& p) noexcept { return p.listenBesideMeters; }
    static bool& envelopeBesideMeters (JovrinProcessor& p) noexcept { return p.envelopeBesideMeters; }
    static auto& stageContext (JovrinProcessor& p) noexcept { return p.stageContext; }
    static const auto& analyzer (const JovrinProcessor& p) noexcept { return p.analyzer; }
    static float loudness (const JovrinProcessor& p, bool sideB) noexcept
    {
        return p.meters[sideB ? JovrinProcessor::sideB : JovrinProcessor::sideA].loudness();
    }
    static float abTrimDb (const JovrinProcessor& p) noexcept { return p.abTrimDb; }
    static bool& restingPaths (JovrinProcessor& p) noexcept { return p.restingPaths; }
};
} // namespace jv::testing
