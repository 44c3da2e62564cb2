#include "JvRackMotion.h"

#include "JvRackFilters.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

void MotionProcessor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const auto needed = (int) std::ceil (0.04 * sampleRate) + 8;
    size = 1;
    while (size < needed)
        size <<= 1;
    ring.assign ((size_t) size, 0.0f);

    smoothing = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    fadeStep = (float) (1.0 / (0.01 * sampleRate));
    envAttack = onePoleCoefficient (0.004, sampleRate);
    envRelease = onePoleCoefficient (0.12, sampleRate);
    reset();
}

void MotionProcessor::clearEffectState() noexcept
{
    env = 0.0f;
    phaserState.fill (0.0f);
    lowPassState = bandPassState = 0.0f;
    feedbackSample = 0.0f;
}

void MotionProcessor::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    phase = 0.0;
    write = 0;
    clearEffectState();
    currentMode = targetMode;
    fadeGain = 1.0f;
    smoothed = target;
}

void MotionProcessor::apply (const Settings& s) noexcept
{
    targetMode = std::clamp (s.mode, (int) chorus, (int) filter);
    target[rate] = std::clamp (finiteOr (s.rateHz, 1.0f), 0.05f, 12.0f);
    target[depth] = std::clamp (finiteOr (s.depth, 0.0f), 0.0f, 1.0f);
    target[feedback] = std::clamp (finiteOr (s.feedback, 0.0f), 0.0f, 0.9f);
    target[mix] = std::clamp (finiteOr (s.mix, 0.0f), 0.0f, 1.0f);
}

float MotionProcessor::tap (double delaySamples) const noexcept
{
    const auto d = std::clamp (delaySamples, 1.0, (double) (size - 4));
    const auto whole = (int) d;
    const auto frac = (float) (d - whole);
    const auto mask = size - 1;
    const auto newest = write - 1;
    const auto a = ring[(size_t) ((newest - whole) & mask)];
    const auto b = ring[(size_t) ((newest - whole - 1) & mask)];
    return a + (b - a) * frac;
}

void MotionProcessor::process (float* x, int n) noexcept
{
    if (size < 8 || (int) ring.size() != size || n < 1)
        return;

    const auto fs = sampleRate;
    const auto mask = size - 1;
    const auto wanted = targetMode;

    for (int i = 0; i < n; ++i)
    {
        const auto in = x[i];
        for (int c = 0; c < numControls; ++c)
            smoothed[(size_t) c] += smoothing * (target[(size_t) c] - smoothed[(size_t) c]);
        const auto r = smoothed[rate], dp = smoothed[depth], fb = smoothed[feedback], mx = smoothed[mix];

        if (wanted == currentMode)
        {
            fadeGain = std::min (fadeGain + fadeStep, 1.0f);
        }
        else
        {
            fadeGain -= fadeStep;
            if (fadeGain <= 0.0f)
            {
                fadeGain = 0.0f;
                currentMode = wanted;
                clearEffectState();
            }
        }

        phase += (double) r / fs;
        if (phase >= 1.0)
            phase -= 1.0;
        const auto s1 = (float) std::sin (twoPi * phase);
        const auto u1 = 0.5f + 0.5f * s1;

        auto writeSample = [&] (float v) { ring[(size_t) write] = v; write = (write + 1) & mask; };
        float wet = in, w = mx;

        switch (currentMode)
        {
            case chorus:
            {
                writeSample (in + 0.25f * fb * feedbackSample);
                const auto span = (0.002 + 0.006 * dp) * fs;
                const auto u2 = 0.5 + 0.5 * std::sin (twoPi * (phase + 0.25));
                wet = (tap (0.012 * fs + span * u1) + tap (0.0168 * fs + span * u2)) * 0.5f;
                feedbackSample = wet;
                w = mx * 0.5f;
                break;
            }
            case flanger:
                writeSample (in + fb * feedbackSample);
                wet = tap ((0.0003 + u1 * (0.0007 + 0.004 * dp)) * fs);
                feedbackSample = wet;
                w = mx * 0.5f;
                break;
            case phaser:
            {
                writeSample (in);
                const auto sweepHz = 200.0 * std::pow (((0.3 + 0.7 * dp) * 2800.0 + 200.0) / 200.0, (double) u1);
                const auto t = std::tan (3.141592653589793 * std::min (sweepHz, 0.45 * fs) / fs);
                const auto a = (float) ((t - 1.0) / (t + 1.0));
                auto v = in + 0.7f * fb * feedbackSample;
                for (auto& s : phaserState)
                {
                    const auto y = a * v + s;
                    s = v - a * y;
                    v = y;
                }
                wet = v;
                feedbackSample = wet;
                w = mx * 0.5f;
                break;
            }
            case tremolo:
                writeSample (in);
                wet = (1.0f - u1 * dp) * in;
                break;
            default:
            {
                writeSample (in);
                const auto level = std::abs (in);
                env = (env - level) * (level > env ? envAttack : envRelease) + level;
                auto cutoff = 350.0 * std::exp2 (4.0 * dp * std::clamp (8.0 * env, 0.0, 1.0) + 0.6 * dp * s1);
                cutoff = std::min (std::max (cutoff, 60.0), 0.4 * fs);
                const auto g = (float) std::tan (3.141592653589793 * cutoff / fs);
                const auto k = 2.0f - 1.7f * fb;
                const auto hp = (in - (g + k) * bandPassState - lowPassState) / (1.0f + g * (g + k));
                const auto bp = bandPassState + g * hp;
                const auto lp = lowPassState + g * bp;
                bandPassState = bp + g * hp;
                lowPassState = lp + g * bp;
                wet = 1.6f * bp + 0.4f * lp;
                break;
            }
        }

        if (! std::isfinite (wet))
        {
            std::fill (ring.begin(), ring.end(), 0.0f);
            clearEffectState();
            wet = in;
        }
        if (std::abs (feedbackSample) < 1.0e-15f)
            feedbackSample = 0.0f;

        x[i] = in + (wet - in) * w * fadeGain;
    }
}
} // namespace jv

namespace jv::rack
{
MotionProcessor::Settings MotionUnit::settingsFrom (const StageContext& context) const
{
    const auto& s = context.settings;
    MotionProcessor::Settings v;
    v.rateHz = s[EP::MotionRate];
    v.depth = s[EP::MotionDepth];
    v.feedback = s[EP::MotionFeedback];
    v.mix = s[EP::MotionMix];
    v.mode = context.modes[knob::motion];
    return v;
}
} // namespace jv::rack
