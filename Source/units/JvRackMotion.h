#pragma once

#include "JvRack.h"

#include <array>
#include <vector>

// Modulation of the lead vocal: Chorus, Flanger, Phaser, Tremolo and an envelope Filter on one LFO and
// one delay ring, crossfading through silence of the effect when the mode changes.
namespace jv
{
class MotionProcessor
{
public:
    enum Mode { chorus = 0, flanger = 1, phaser = 2, tremolo = 3, filter = 4 };

    struct Settings
    {
        float rateHz = 1.0f;
        float depth = 0.5f;
        float feedback = 0.0f;
        float mix = 0.0f;
        int mode = chorus;      // clamped to chorus..filter
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void apply (const Settings& s) noexcept;
    void process (float* x, int n) noexcept;

    int ringSize() const noexcept { return size; }

    /** Tests and benches only: every run takes the per-sample forms. */
    static inline bool baselineLoops = false;

private:
    enum Control { rate, depth, feedback, mix, numControls };

    double sampleRate = 48000.0;
    double phase = 0.0;
    std::vector<float> ring;
    int size = 1, write = 0;
    std::array<float, 6> phaserState {};
    float lowPassState = 0.0f, bandPassState = 0.0f;
    float feedbackSample = 0.0f;
    float envAttack = 0.0f, envRelease = 0.0f, env = 0.0f;
    int currentMode = chorus, targetMode = chorus;
    float fadeGain = 1.0f, fadeStep = 0.001f, smoothing = 0.01f;
    std::array<float, numControls> smoothed { 1.0f, 0.5f, 0.0f, 0.0f };
    std::array<float, numControls> target { 1.0f, 0.5f, 0.0f, 0.0f };

    static constexpr int maxRun = 64;

    struct Tap
    {
        int whole;
        float frac;
        bool operator!= (const Tap& o) const noexcept { return whole != o.whole || ! (frac == o.frac); }
    };

    void clearEffectState() noexcept;
    void run (float* x, int n) noexcept;   // n at most maxRun
    void glide (float* depths, float* feedbacks, float* mixes, double* firstAngles, double* secondAngles, int n) noexcept;
    void chorusRun (float* x, int n, const float* depths, const float* feedbacks, const float* mixes, const float* sines,
                    const double* secondAngles, const double* secondNear) noexcept;
    void flangerRun (float* x, int n, const float* depths, const float* feedbacks, const float* mixes, const float* sines) noexcept;
    template <typename ReadWet>
    void settledRun (float* x, int n, const float* feedbacks, float feedbackScale, const float* mixes, ReadWet readWet) noexcept;
    int flangerTapsAvx (int n, const float* depths, const float* sines, int* whole, float* frac) const noexcept;
    int chorusTapsAvx (int n, const float* depths, const float* sines, const double* secondAngles, const double* secondNear,
                       int* firstWhole, float* firstFrac, int* secondWhole, float* secondFrac) const noexcept;
    Tap tapAt (double delaySamples) const noexcept;
    float read (Tap t) const noexcept;
    float tap (double delaySamples) const noexcept;
};
} // namespace jv

namespace jv::rack
{
/** The Motion stage in a rack slot: the engine on the mid signal, driven by the stage context. */
class MotionUnit final : public MidStageUnit<MotionProcessor>
{
public:
    using MidStageUnit::MidStageUnit;

private:
    MotionProcessor::Settings settingsFrom (const StageContext& context) const override;
};
} // namespace jv::rack
