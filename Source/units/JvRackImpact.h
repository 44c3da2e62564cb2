#pragma once

#include "JvRack.h"

// Dynamics of the lead vocal: soft-knee compressor with make-up, parallel 12:1 compressor, transient lift.
namespace jv
{
class ImpactProcessor
{
public:
    enum Mode { smooth = 0, punch = 1, aggressive = 2 };

    struct Settings
    {
        float thresholdDb = -12.0f;
        float ratio = 3.0f;
        float parallel = 0.0f;
        float transient = 0.0f;
        float speed = 1.0f;     // divides the main detector's times
        int mode = punch;       // any value other than smooth or aggressive acts as punch
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void apply (const Settings& s) noexcept;
    void process (float* x, int n) noexcept;

    /** Tests and benches only: the per-sample loop, one sample's envelopes and gains at a time. */
    static inline bool baselineLoops = false;

private:
    double sampleRate = 48000.0;
    float mainAttack = 0.0f, mainRelease = 0.0f, mainEnv = 0.0f;
    float parallelAttack = 0.0f, parallelRelease = 0.0f, parallelEnv = 0.0f;
    float fastAttack = 0.0f, fastRelease = 0.0f, fastEnv = 0.0f;
    float slowAttack = 0.0f, slowRelease = 0.0f, slowEnv = 0.0f;
    int cachedMode = -1;
    float cachedSpeed = 1.0f;
    float thresholdDb = -12.0f;
    float ratio = 3.0f;
    float parallelAmount = 0.0f;
    float transientAmount = 0.0f;
    float transientScale = 1.0f;
    float kneeFloor = 0.0f;       // main envelope surely under the knee
    float parallelFloor = 0.0f;   // parallel envelope surely under -38 dBFS
    float parallelBelow = 1.0f;   // the parallel gain there

    void setMainTimes (int mode, float speed) noexcept;
    void processInOrder (float* x, int n) noexcept;
    void processRun (float* x, int n) noexcept;   // n at most maxRun

    static constexpr int maxRun = 64;
};
} // namespace jv

namespace jv::rack
{
/** The Impact stage in a rack slot: the engine on the mid signal, driven by the stage context. */
class ImpactUnit final : public MidStageUnit<ImpactProcessor>
{
public:
    using MidStageUnit::MidStageUnit;

private:
    ImpactProcessor::Settings settingsFrom (const StageContext& context) const override;
};
} // namespace jv::rack
