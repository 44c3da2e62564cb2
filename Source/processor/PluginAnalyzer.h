#pragma once

#include "dsp/Biquad.h"
#include "dsp/LivePitchTracker.h"

#include <algorithm>
#include <array>
#include <limits>

namespace jv
{
/** Listens to the singer on the audio thread and turns the delivery into slow control values:
    voice activity, the Expression features (onsets, held notes, whisper) and the position on the
    Performance Map, x from rap (0) to sung (1) and y from whisper (0) to projected (1).

    Feed every mono input sample, then call analyseFrame at the end of each control frame in which
    something was fed. Everything after prepare is allocation- and lock-free. */
class PerformanceAnalyzer
{
public:
    /** Designs the brightness filter, prepares the pitch tracker and resets. Allocates. */
    void prepare (double sampleRate, int frameLength = 32);

    /** Restores the starting values and clears the tracker. */
    void reset() noexcept;

    void feed (float mono) noexcept
    {
        const float h = brightnessFilter.processSample (mono);

        sumSquares += (double) mono * mono;
        brightSquares += (double) h * h;
        ++summed;

        staging[stagingCount++] = mono;
        if (stagingCount == stagingSize)
            flushStaging();
    }

    /** The same as feeding each of the n samples in turn, with the filter and the sums in registers. */
    void feed (const float* mono, int n) noexcept
    {
        feed (mono, n, [] (int) {});
    }

    /** feed, calling along (i) beside each sample's filter step: a caller's own recursion over the same
        samples then runs in the filter's shadow instead of after it. */
    template <typename Along>
    void feed (const float* mono, int n, Along&& along) noexcept
    {
        auto filter = brightnessFilter;
        auto squares = sumSquares, bright = brightSquares;
        for (int i = 0; i < n; ++i)
        {
            const float h = filter.processSample (mono[i]);
            squares += (double) mono[i] * mono[i];
            bright += (double) h * h;
            along (i);
        }
        brightnessFilter = filter;
        sumSquares = squares;
        brightSquares = bright;
        stage (mono, n);
    }

    /** feed in two halves, for a caller that runs the per-sample filter step in a pass of its own: it
        steps listening()'s filter over the samples and adds their squares and the filter's as feed does
        (input first, in order), and hands the same samples to stage, before or after. */
    struct Listening
    {
        brannoc::dsp::TransposedBiquad<float>& filter;
        double& squares;
        double& filtered;
    };
    Listening listening() noexcept { return { brightnessFilter, sumSquares, brightSquares }; }

    void stage (const float* mono, int n) noexcept
    {
        summed += n;
        // With nothing waiting the samples go to the tracker as they are: it takes them in the same order.
        if (stagingCount == 0 && quickPaths)
            return pushToTracker (mono, n);
        for (int i = 0; i < n;)
        {
            const int take = std::min (n - i, stagingSize - stagingCount);
            std::copy (mono + i, mono + i + take, staging + stagingCount);
            stagingCount += take;
            i += take;
            if (stagingCount == stagingSize)
                flushStaging();
        }
    }

    /** Turns what was fed since the last call into the control values; expression is 0..1. */
    void analyseFrame (float expression) noexcept;

    int samplesSinceAnalysis() const noexcept { return summed; }

    float padX() const noexcept { return padPosX; }
    float padY() const noexcept { return padPosY; }
    float activity() const noexcept { return activityLevel; }
    float onset() const noexcept { return onsetValue; }
    float held() const noexcept { return heldValue; }
    float whisper() const noexcept { return whisperValue; }
    float rawTargetX() const noexcept { return rawX; }
    float rawTargetY() const noexcept { return rawY; }
    float heldTargetX() const noexcept { return heldX; }
    float heldTargetY() const noexcept { return heldY; }
    bool pitchValid() const noexcept { return valid; }
    int currentNote() const noexcept { return note; }
    float noteHeldSeconds() const noexcept { return noteHeldTime; }
    float jitterSemitones() const noexcept { return jitter; }
    float voicedShare() const noexcept { return voicedShareValue; }

    const brannoc::dsp::LivePitchTracker& pitchTracker() const noexcept { return tracker; }

    /** Tests clear this to work the note out from the tracker's pitch at every frame. */
    static inline bool rememberPitch = true;

    /** Tests clear this to hold every sample in the staging buffer and work each frame's time and mean
        square and level out afresh. */
    static inline bool quickPaths = true;

private:
    static constexpr int stagingSize = 64;

    void flushStaging() noexcept
    {
        if (stagingCount > 0)
            pushToTracker (staging, stagingCount);
        stagingCount = 0;
    }
    void pushToTracker (const float* x, int n) noexcept;

    double sampleRate = 48000.0;
    brannoc::dsp::LivePitchTracker tracker;
    double previousMidi = -1.0;
    int frameLength = 32;
    int jitterPeriod = 8;   // frames between jitter samples: 5.3 ms at the rate and frame length above
    int note = -1;
    int jitterCounter = 0;
    bool valid = false;
    float noteHeldTime = 0.0f;
    float jitter = 0.0f;

    float staging[stagingSize] {};
    int stagingCount = 0;

    brannoc::dsp::TransposedBiquad<float> brightnessFilter;

    double sumSquares = 0.0, brightSquares = 0.0;
    int summed = 0;

    float activityLevel = 0.0f;
    float slowLevel = -60.0f, slowBrightness = 0.0f;
    float voicedShareValue = 0.0f;
    float heldX = 0.5f, heldY = 0.5f;
    float rawX = 0.5f, rawY = 0.5f;
    float smoothX = 0.5f, smoothY = 0.5f;
    float padPosX = 0.5f, padPosY = 0.5f;
    float onsetValue = 0.0f, heldValue = 0.0f, whisperValue = 0.0f;
    float onsetEnvelope = -90.0f;
    int onsetHoldOff = 0;

    double pitchOf = std::numeric_limits<double>::quiet_NaN();   // the tracker pitch the two below are of
    double pitchMidi = -1.0;
    int pitchNote = -1;

    double frameSeconds = 32.0 / 48000.0;
    int decaySummed = -1;               // the samples a frame covered when the values below were worked out
    double decayDt = -1.0;              // the frame time the decays below were worked out for
    std::array<double, 8> decays {};    // exp(-dt / tau) for each time constant of the analysis
    double smoothingDecay = 0.0;
    double meanScale = 0.0;             // 1 / decaySummed where that is exact, else 0
    double levelOf = std::numeric_limits<double>::quiet_NaN();   // the mean square frameLevel is of
    double frameLevel = 0.0;
};
} // namespace jv
