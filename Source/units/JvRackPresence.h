#pragma once

#include "JvRack.h"

#include "JvRackFilters.h"

#include <array>

// Tone of the lead vocal: high-pass, Body, Mud and Presence bands, Air shelf, mode low-pass, split de-esser.
namespace jv
{
class PresenceProcessor
{
public:
    enum Mode { natural = 0, forward = 1, radio = 2, dark = 3 };

    struct Settings
    {
        float highPassHz = 20.0f;
        float bodyDb = 0.0f;
        float mudDb = 0.0f;
        float presenceDb = 0.0f;
        float airDb = 0.0f;
        float deess = 0.3f;
        int mode = natural;     // any value other than forward, radio or dark acts as natural
    };

    enum Section { highPass, body, mud, presence, air, modeLowPass, deessDetector, deessSplit, numSections };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void apply (const Settings& s) noexcept;
    void process (float* x, int n) noexcept;
    /** The same samples as process, one section after another. */
    void processInSeries (float* x, int n) noexcept;

private:
    double sampleRate = 48000.0;
    std::array<CookbookBiquad, numSections> sections {};
    float envAttack = 0.0f, envRelease = 0.0f, env = 0.0f;
    bool lowPassOn = false;
    float deessAmount = 0.3f;
    float deessFloor = 0.0f;   // detector surely under the threshold
    std::array<float, 6> cached {};   // high-pass Hz, Body, Mud, Presence, Air dB, mode

    void redesign (const std::array<float, 6>& inputs, int mode) noexcept;
    inline float deEss (float e, float detected, float high) noexcept;
    [[gnu::noinline]] float cutOver (float level) const noexcept;
    float cutAtLog (float log10Level) const noexcept;
    bool cutsNothing (float level) const noexcept;
    template <bool withLowPass> void processWavefront (float* x, int n) noexcept;
};
} // namespace jv

namespace jv::rack
{
/** The Presence stage in a rack slot: the engine on the mid signal, driven by the stage context. */
class PresenceUnit final : public MidStageUnit<PresenceProcessor>
{
public:
    using MidStageUnit::MidStageUnit;

private:
    PresenceProcessor::Settings settingsFrom (const StageContext& context) const override;
};
} // namespace jv::rack
