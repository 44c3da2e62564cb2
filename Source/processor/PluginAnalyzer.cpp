#include "PluginAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
float clamp01 (double v) noexcept { return (float) std::clamp (v, 0.0, 1.0); }

/** One-pole step towards target by the decay exp(-dt / tau) of its time constant. */
float follow (float current, double target, double decay) noexcept
{
    return (float) (target + ((double) current - target) * decay);
}

// The time constants of the frame analysis, in the order of PerformanceAnalyzer::decays.
constexpr double taus[] = { 0.02, 0.025, 0.06, 0.08, 0.15, 0.2, 0.25, 0.4 };
enum Tau { t20ms, t25ms, t60ms, t80ms, t150ms, t200ms, t250ms, t400ms };
} // namespace

void PerformanceAnalyzer::prepare (double rate, int frame)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    frameLength = std::max (1, frame);

    const double f = std::min (0.45 * sampleRate, 3000.0);
    const double w = 2.0 * 3.14159265358979323846 * f / sampleRate;
    const double alpha = std::sin (w) / 1.4142;
    const double cw = std::cos (w);
    const double a0 = 1.0 + alpha;
    brightnessFilter.b0 = (float) ((1.0 + cw) / 2.0 / a0);
    brightnessFilter.b1 = (float) (-(1.0 + cw) / a0);
    brightnessFilter.b2 = brightnessFilter.b0;
    brightnessFilter.a1 = (float) (-2.0 * cw / a0);
    brightnessFilter.a2 = (float) ((1.0 - alpha) / a0);

    frameSeconds = (double) frameLength / sampleRate;
    decaySummed = -1;
    jitterPeriod = std::max (1, (int) std::lround (sampleRate * 0.00533 / frameLength));
    tracker.prepare (sampleRate, 70.0, 1100.0, 256);
    reset();
}

void PerformanceAnalyzer::reset() noexcept
{
    tracker.clear();
    previousMidi = -1.0;
    note = -1;
    jitterCounter = 0;
    valid = false;
    noteHeldTime = 0.0f;
    jitter = 0.0f;
    stagingCount = 0;
    brightnessFilter.clear();
    sumSquares = brightSquares = 0.0;
    summed = 0;
    activityLevel = 0.0f;
    slowLevel = -60.0f;
    slowBrightness = 0.0f;
    voicedShareValue = 0.0f;
    heldX = heldY = rawX = rawY = smoothX = smoothY = padPosX = padPosY = 0.5f;
    onsetValue = heldValue = whisperValue = 0.0f;
    onsetEnvelope = -90.0f;
    onsetHoldOff = 0;
}

void PerformanceAnalyzer::pushToTracker (const float* x, int n) noexcept
{
    if (tracker.isPrepared())
        tracker.push (x, n);
}

void PerformanceAnalyzer::analyseFrame (float expression) noexcept
{
    if (summed < 1)
        return;

    // A frame almost always covers the same time, so its decays are worked out once.
    if (summed != decaySummed || ! quickPaths)
    {
        decaySummed = summed;
        const double time = (double) summed / sampleRate;
        // Dividing by a power of two is multiplying by its exact reciprocal: the same bits.
        meanScale = (summed & (summed - 1)) == 0 ? 1.0 / (double) summed : 0.0;
        if (! (time == decayDt))
        {
            decayDt = time;
            for (size_t i = 0; i < decays.size(); ++i)
                decays[i] = std::exp (-time / taus[i]);
            smoothingDecay = std::exp (-4.0 * time);
        }
    }
    const double dt = decayDt;
    const double frame = quickPaths ? frameSeconds : (double) frameLength / sampleRate;

    flushStaging();

    // Pitch and how long the same note has been held.
    valid = tracker.hz > 0.0 && tracker.voiced;
    double midi = -1.0;
    if (valid)
    {
        // The tracker's pitch moves once a hop at most: its note is worked out again only then.
        if (! (tracker.hz == pitchOf) || ! rememberPitch)
        {
            pitchOf = tracker.hz;
            pitchMidi = 12.0 * std::log2 (tracker.hz / 440.0) + 69.0;
            pitchNote = (int) std::lround (pitchMidi);
        }
        midi = pitchMidi;
        const int n = pitchNote;
        noteHeldTime = n == note ? noteHeldTime + (float) frame : 0.0f;
        note = n;
    }
    else
    {
        note = -1;
        noteHeldTime = 0.0f;
    }

    // Jitter is sampled about every 5.3 ms, close to one tracker hop.
    if (++jitterCounter >= jitterPeriod)
    {
        jitterCounter = 0;
        if (valid)
        {
            const double d = previousMidi > 0.0 ? std::min (std::abs (midi - previousMidi), 2.0) : 0.0;
            jitter += (float) ((d - jitter) * 0.1);
            previousMidi = midi;
        }
        else
        {
            previousMidi = -1.0;
        }
    }

    const double meanSquare = quickPaths && meanScale > 0.0 ? sumSquares * meanScale : sumSquares / summed;
    // Silence gives the same level frame after frame.
    if (! (meanSquare == levelOf) || ! quickPaths)
    {
        levelOf = meanSquare;
        frameLevel = 20.0 * std::log10 (std::max (1.0e-9, std::sqrt (meanSquare)));
    }
    const double level = frameLevel;
    const double brightness = sumSquares > 1.0e-12 ? brightSquares / sumSquares : 0.0;
    sumSquares = brightSquares = 0.0;
    summed = 0;

    // Onsets: a jump of more than 9 dB over the recent level, at most one per 60 ms.
    if (onsetHoldOff > 0)
        --onsetHoldOff;
    float fired = onsetValue;
    if (level > -45.0 && level - onsetEnvelope > 9.0 && onsetHoldOff == 0)
    {
        fired = 1.0f;
        onsetHoldOff = (int) (0.06 / dt);
    }
    const auto decay = [this] (Tau t) { return decays[(size_t) t]; };

    onsetEnvelope = follow (onsetEnvelope, level, decay (level > onsetEnvelope ? t25ms : t60ms));
    onsetValue = (float) (fired * decay (t80ms));

    const double p = std::clamp ((level + 50.0) / 14.0, 0.0, 1.0);
    activityLevel = follow (activityLevel, p, decay (p > activityLevel ? t20ms : t250ms));

    if (activityLevel > 0.35f)
    {
        slowLevel = follow (slowLevel, level, decay (level > slowLevel ? t60ms : t400ms));
        slowBrightness = follow (slowBrightness, brightness, decay (t150ms));
        voicedShareValue = follow (voicedShareValue, valid ? 1.0 : 0.0, decay (t400ms));

        const double loud = std::clamp ((slowLevel + 42.0) / 30.0, 0.0, 1.0);
        const double bright = std::max (0.0, std::min (1.0, slowBrightness * 4.0) * 0.2);
        const double y = 0.8 * loud + bright - 0.1 * (1.0 - voicedShareValue);

        const double steady = 0.45 * (1.0 - std::min (1.0, jitter / 0.6));
        const double sustain = std::clamp (noteHeldTime / 0.45, 0.0, 1.0);
        const double x = voicedShareValue * (0.55 * sustain + steady);

        const double heldTarget = std::clamp ((noteHeldTime - 0.35) * 2.0, 0.0, 1.0);
        const double whisperTarget = std::max (0.0, (1.0 - voicedShareValue) * std::min (1.0, slowBrightness * 6.0));
        heldValue = follow (heldValue, heldTarget, decay (t60ms));
        whisperValue = follow (whisperValue, whisperTarget, decay (t200ms));

        rawX = clamp01 (x);
        rawY = clamp01 (y);
        // Small wander of the raw targets must not make the pad creep.
        if (std::abs (rawX - heldX) > 0.05f)
            heldX = rawX;
        if (std::abs (rawY - heldY) > 0.05f)
            heldY = rawY;
    }
    else
    {
        heldValue = (float) (heldValue * decay (t60ms));
    }

    const double smoothing = smoothingDecay;
    smoothX = (float) (heldX + (smoothX - heldX) * smoothing);
    smoothY = (float) (heldY + (smoothY - heldY) * smoothing);

    // Expression limits how far from the centre the pad may go.
    const double radius = 0.7072 * std::clamp ((double) expression, 0.0, 1.0);
    double dx = smoothX - 0.5, dy = smoothY - 0.5;
    const double r = std::sqrt (dx * dx + dy * dy);
    if (r > radius)
    {
        const double scale = r <= 1.0e-9 ? 0.0 : radius / r;
        dx *= scale;
        dy *= scale;
    }
    padPosX = clamp01 (0.5 + dx);
    padPosY = clamp01 (0.5 + dy);
}
} // namespace jv
