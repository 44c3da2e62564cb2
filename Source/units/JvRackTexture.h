#pragma once

#include "JvRack.h"

#include "JvRackFilters.h"

#include "dsp/HeatOversampler.h"

#include <vector>

// Harmonic colour: crusher, 2x oversampled saturation, level match to the dry signal, blend and Warmth tilt.
namespace jv
{
/** Sample-and-hold quantiser of the Lo-Fi setting. */
struct Crusher
{
    int counter = 0;
    float held = 0.0f;

    void reset() noexcept { counter = 0; held = 0.0f; }

    /** amount above 0.001 quantises to 2^(15 - 12 amount) steps per unit and holds each value
        for trunc(7 amount) extra samples; below it passes the signal. */
    void process (float* x, int n, float amount) noexcept;
};

class TextureProcessor
{
public:
    enum Mode { clean = 0, analog = 1, grit = 2, digital = 3 };

    struct Settings
    {
        float driveDb = 0.0f;
        float mix = 0.0f;
        float loFi = 0.0f;
        float warmthDb = 0.0f;
        int mode = clean;
    };

    static constexpr int maxBlock = 64;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void apply (const Settings& s) noexcept;
    void process (float* x, int n) noexcept;   // n at most maxBlock
    int latency() const noexcept { return latencySamples; }

    /** Tests and benches only: one loop over the oversampled block with the filters' states in place. */
    static inline bool baselineLoops = false;

private:
    double sampleRate = 48000.0;
    brannoc::dsp::HalfBandOversampler<1> oversampler;
    int latencySamples = 0;
    std::vector<float> dryRing;
    int dryMask = 0, dryWrite = 0;
    CookbookBiquad preEmphasis, deEmphasis, dcBlocker, warmthLow, warmthHigh;
    float cachedWarmth = 0.0f;
    bool warmthPasses = false;   // both shelves flat: at rest they pass normal samples unchanged
    float dryAttack = 0.0f, dryRelease = 0.0f, dryEnv = 0.0f;
    float wetAttack = 0.0f, wetRelease = 0.0f, wetEnv = 0.0f;
    int mode = clean;
    Crusher crusher;
    float driveGain = 1.0f;
    float satMix = 0.0f;
    float loFi = 0.0f;

    void designWarmth() noexcept;
    static bool restsAtZero (const CookbookBiquad& f) noexcept;
    void processInOrder (float* s, int upCount, const float* dry, float* p, int n) noexcept;
};
} // namespace jv

namespace jv::rack
{
/** The Texture stage in a rack slot: the engine on the mid signal, driven by the stage context. */
class TextureUnit final : public MidStageUnit<TextureProcessor>
{
public:
    using MidStageUnit::MidStageUnit;
    int unitLatency() const override { return engine.latency(); }

private:
    TextureProcessor::Settings settingsFrom (const StageContext& context) const override;
};
} // namespace jv::rack
