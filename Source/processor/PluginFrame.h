#pragma once

#include "Presets.h"

#include <array>
#include <vector>

namespace jv
{
/** The host values one control frame reads, already converted (modes truncated, locks as flags). */
struct FrameControls
{
    std::array<float, numKnobs> knobs { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    std::array<int, numKnobs> modes {};
    std::array<bool, numKnobs> mapLocks {};
    std::array<float, numDetails> details {};
    float expression = 0.5f;
    float morphAmount = 0.0f;
    float morphTarget = 0.0f;
};

/** What the performance analyzer says about the delivery at the frame start. */
struct Delivery
{
    float x = 0.5f;        // rap 0 .. sung 1
    float y = 0.5f;        // whisper 0 .. projected 1
    float onset = 0.0f;
    float held = 0.0f;
    float whisper = 0.0f;
};

/** The frame's result: final settings and modes, and the knob positions after the map offsets. */
struct FrameResult
{
    EngineSettings settings {};
    std::array<int, numKnobs> modes {};
    std::array<float, numKnobs> effective {};
};

/** A factory preset as the morph needs it: compiled, with its own modes. */
struct MorphEntry
{
    CompiledArch arch;
    std::array<int, numKnobs> modes {};
};

/** Below this the morph does nothing at all, so a knob parked near 0 costs no second evaluation. */
constexpr float morphThreshold = 0.0005f;

/** Steps the six smoothed knobs toward their targets; coefficient 0 snaps. */
inline void smoothKnobs (std::array<float, numKnobs>& smoothed, const std::array<float, numKnobs>& targets,
                         float coefficient) noexcept
{
    for (int k = 0; k < numKnobs; ++k)
        smoothed[(size_t) k] = (smoothed[(size_t) k] - targets[(size_t) k]) * coefficient + targets[(size_t) k];
}

/** The settings of a frame from the smoothed knobs: map offsets, settings, morph, Expression and the
    Space corners, limits, then pins, which win over everything. Audio thread: no allocation. */
FrameResult computeFrame (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                          const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                          const Delivery& delivery) noexcept;

/** computeFrame with each arch's settings planned once for its modes, a frame that asks the knobs of the
    one before answered again, and a frame asked exactly the last frame's question given its result. The
    arch it was given changed in place: call archChanged. */
class FrameEvaluator
{
public:
    void archChanged() noexcept
    {
        plan.clear();
        morphPlan.clear();
        corners.of = nullptr;
        asked = false;
    }

    const FrameResult& compute (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                                const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                                const Delivery& delivery) noexcept;

private:
    bool sameQuestion (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                       const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                       const Delivery& delivery) const noexcept;

    SettingsPlan plan, morphPlan;
    FrameResult result;

    /** The arch's corner fields lane by lane, and the mean each field's blend subtracts. */
    struct CornerTable
    {
        static constexpr int width = 12;
        alignas (16) std::array<std::array<float, width>, numCorners> fields {};
        alignas (16) std::array<float, width> means {};
        const CompiledArch* of = nullptr;

        void build (const CompiledArch& arch) noexcept;
        void offsets (float w0, float w1, float w2, float w3, float* out) const noexcept;   // out: 16-byte aligned, width floats
    };
    CornerTable corners;
    alignas (16) std::array<float, CornerTable::width> cornerResult {};

    bool asked = false;
    const CompiledArch* lastArch = nullptr;
    const std::vector<MorphEntry>* lastMorphList = nullptr;
    std::array<float, numKnobs> lastSmoothed {};
    FrameControls lastControls;
    Delivery lastDelivery;
};
} // namespace jv
