#pragma once

#include "JvRackContext.h"

#include <array>
#include <limits>

namespace jv
{
/** Channel strip of one mixer bus: 24 dB/oct low and high cuts, a one-knob compressor, a one-knob
    drive, width, level, constant-power pan and the solo gate. Every setting change is smoothed.
    The send taps are taken after level and pan but before the solo gate, so a solo elsewhere
    silences this bus without starving the effects it feeds. */
class BusStrip
{
public:
    BusStrip() noexcept { highCut.glide = 20000.0f; }

    /** Message thread, from the owning stage's prepare. */
    void prepare (double sampleRate) noexcept;
    /** Clears the audio state; the next `set` takes every level and cut at once. */
    void reset() noexcept;
    /** audible: this bus's solo when any bus is soloed, else true. */
    void set (const BusSettings& settings, bool audible) noexcept;
    /** In place. When sendLeft is given, sendRight must be too, and both receive the taps. */
    void process (float* left, float* right, int numSamples, float* sendLeft = nullptr, float* sendRight = nullptr) noexcept;

    /** Tests and benches only: a settled strip takes the sample-by-sample loop, and every `set` works
        its settings through. */
    static inline bool baselineLoops = false;

    /** The settings last given to `set`; owners read the send amounts here. */
    const BusSettings& getSettings() const noexcept { return settings; }

private:
    /** Trapezoidal state-variable section; two in series make one 24 dB/oct cut. */
    struct Section
    {
        float g = 0.0f, k = 1.4142135f, a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
        float ic1eq = 0.0f, ic2eq = 0.0f;

        /** Returns the low-pass output; `band` receives the band-pass. */
        float run (float x, float& band) noexcept
        {
            const auto d = x - ic2eq;
            band = a1 * ic1eq + a2 * d;
            const auto low = ic2eq + a2 * ic1eq + a3 * d;
            ic1eq = 2.0f * band - ic1eq;
            ic2eq = 2.0f * low - ic2eq;
            return low;
        }
        float highPass (float x) noexcept
        {
            float band;
            const auto low = run (x, band);
            return x - k * band - low;
        }
        float lowPass (float x) noexcept
        {
            float band;
            return run (x, band);
        }
    };

    struct Cut
    {
        std::array<Section, 4> sections;   // left 1, left 2, right 1, right 2
        float designed = -1.0f;
        float mix = 0.0f;
        float glide = 20.0f;
        bool on = false;
        bool resting = false;
    };

    void glideAndDesign (Cut& cut, float hz, bool engaged) noexcept;
    void clearStates() noexcept;
    static bool wake (Cut& cut) noexcept;

    double sampleRate = 48000.0;
    BusSettings settings;
    Cut lowCut, highCut;
    float attack = 0.0f, release = 0.0f;
    float envelope = 0.0f;
    float smoothing = 0.0f;
    float gainCurrent = 1.0f, gainTarget = 1.0f;
    float audibleCurrent = 1.0f, audibleTarget = 1.0f;
    std::array<float, 2> panCurrent { 1.0f, 1.0f };
    float widthCurrent = 1.0f, driveCurrent = 0.0f, compCurrent = 0.0f;
    float rampStep = 0.002f;
    float panFor = std::numeric_limits<float>::quiet_NaN();   // the pan the targets below are for
    std::array<float, 2> panTarget { 1.0f, 1.0f };
    float gainFor = std::numeric_limits<float>::quiet_NaN(), levelGain = 1.0f;   // the level levelGain is for
    bool initialised = false;
    BusSettings lastGiven;   // as `set` received them
    bool lastAudible = true;
    bool settledRun = false;   // the last chunk found the strip settled; set and reset forget it
};
} // namespace jv
