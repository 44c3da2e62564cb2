#pragma once

#include "PluginInputExpander.h"
#include "dsp/Biquad.h"

#include <limits>

namespace jv
{
/** Running loudness of a stereo signal, K-weighted with a 3 s average; silence is not counted. */
struct KMeter
{
    using Biquad = brannoc::dsp::TransposedBiquad<float>;

    Biquad shelfLeft, shelfRight, highPassLeft, highPassRight;
    double meanSquare = 0.0;
    double coefficient = 0.0;
    double validTime = 0.0;

    void prepare (double sampleRate) noexcept;
    void push (const float* left, const float* right, int n, double secondsPerSample) noexcept;
    void push (float left, float right, double secondsPerSample) noexcept { push (&left, &right, 1, secondsPerSample); }
    /** A filter of another signal run in the same pass, with the running sums of its input's squares
        and of its output's (each sample's input square added first), and, if given, an expander's
        envelope following the same input: the meters' pass has room for them beside its own filters. */
    struct Beside
    {
        Biquad& filter;
        const float* in;
        double& inSquares;
        double& outSquares;
        InputExpander::Follower* envelope = nullptr;
    };
    /** Three meters, each pushed its own n samples: the same as three push calls, in one pass; and the
        beside filter stepped over its n samples, if there is one. */
    static void pushThree (KMeter& a, const float* aLeft, const float* aRight, KMeter& b, const float* bLeft,
                           const float* bRight, KMeter& c, const float* cLeft, const float* cRight, int n,
                           double secondsPerSample, const Beside* beside = nullptr) noexcept;
    /** Tests set this to run pushThree's plain loops where the machine has wider registers. */
    static inline bool baselineLoops = false;
    /** Tests set this to run the beside filter of a pass that shares a's filters in a register of its own. */
    static inline bool besideInOwnRegister = false;
    /** Tests clear this to run a sharing pass's a in two lanes when its two channels are one signal. */
    static inline bool oneSignalInOneLane = true;
    /** Tests set this to take every reading through the library's logarithm. */
    static inline bool libraryReadings = false;
    /** LUFS once 0.75 s of signal was measured, else -100. */
    float loudness() const noexcept
    {
        if (validTime < 0.75)
            return -100.0f;
        return meanSquare == loudnessOf ? lastLoudness : readAgain();
    }
    /** The same, taken from twin's last reading when the two hold the very same sums. */
    float loudness (const KMeter& twin) const noexcept
    {
        // The twin's reading is of the mean square it keeps beside it: when that is this meter's, so is the reading.
        if (twin.loudnessOf == meanSquare)
        {
            loudnessOf = twin.loudnessOf;
            lastLoudness = twin.lastLoudness;
        }
        return loudness();
    }

private:
    float readAgain() const noexcept;

    // A meter that heard nothing new since it was last read keeps its reading: no logarithm.
    mutable double loudnessOf = std::numeric_limits<double>::quiet_NaN();
    mutable float lastLoudness = -100.0f;
};
} // namespace jv
