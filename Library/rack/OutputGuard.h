#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace brannoc::rack
{
/** The last step of the output: continues the previous waveform across abrupt changes, fades out
    and in around a non-finite chunk, and ramps the output down and up for changes that need silence. */
class OutputGuard
{
public:
    static constexpr int maxChannels = 2;

    void prepare (double sampleRate) noexcept
    {
        fadeLength = std::max (1, (int) std::lround (0.004 * sampleRate));
        slopeDecay = std::exp (-1.0f / (float) std::max (1.0, 0.0005 * sampleRate));
        reset();
    }

    void reset() noexcept
    {
        lastOutput = {};
        lastSlope = {};
        gain = gainTarget = fadeInGain = continuationMix = 1.0f;
        fadingIn = false;
        primed = false;
    }

    /** Starts a 4 ms crossfade from the extrapolated last waveform to whatever comes next. */
    void startContinuation() noexcept
    {
        if (! primed || fadingIn)
            return;
        continuationValue = lastOutput;
        continuationSlope = lastSlope;
        continuationMix = 0.0f;
    }

    void setTarget (float target) noexcept { gainTarget = target; }
    float target() const noexcept { return gainTarget; }
    float currentGain() const noexcept { return gain; }
    bool isPrimed() const noexcept { return primed; }
    bool isFadingIn() const noexcept { return fadingIn; }
    /** True once the gain ramp has reached silence and is held there. */
    bool isSilent() const noexcept { return gainTarget <= 0.0f && gain <= 0.0f; }

    /** Guards n samples of one or two output channels. Returns false when it silenced them all. */
    bool process (float* const* channels, int numChannels, int n, bool allFinite) noexcept
    {
        numChannels = std::clamp (numChannels, 0, maxChannels);
        const auto step = 1.0f / (float) fadeLength;

        if (! allFinite)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto v = lastOutput[(size_t) ch];
                auto s = lastSlope[(size_t) ch];
                auto g = fadingIn ? 0.0f : fadeInGain;
                // The next chunk fades in from silence, so this one must reach it by its end, however
                // short the chunk: a chunk is at most 32 samples, far shorter than the 4 ms fade.
                const auto down = std::max (step, g / (float) std::max (1, n));
                for (int i = 0; i < n; ++i)
                {
                    s *= slopeDecay;
                    v += s;
                    g = i == n - 1 ? 0.0f : std::max (0.0f, g - down);
                    channels[ch][i] = g * v;
                }
            }
            fadingIn = true;
            fadeInGain = 0.0f;
            continuationMix = 1.0f;
            lastOutput = {};
            lastSlope = {};
            return true;
        }

        if (fadingIn)
        {
            for (int i = 0; i < n; ++i)
            {
                fadeInGain = towards (fadeInGain, 1.0f, step);
                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] *= fadeInGain;
            }
            fadingIn = fadeInGain < 1.0f;
        }
        else if (continuationMix < 1.0f)
        {
            for (int i = 0; i < n; ++i)
            {
                continuationMix = towards (continuationMix, 1.0f, step);
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    auto& v = continuationValue[(size_t) ch];
                    auto& s = continuationSlope[(size_t) ch];
                    s *= slopeDecay;
                    v += s;
                    channels[ch][i] = v + (channels[ch][i] - v) * continuationMix;
                }
            }
        }

        bool audible = true;
        if (gain != gainTarget)
        {
            for (int i = 0; i < n; ++i)
            {
                gain = towards (gain, gainTarget, step);
                const auto g = 0.5f - 0.5f * std::cos (3.14159265358979f * gain);
                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] *= g;
            }
        }
        else if (gain <= 0.0f)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                std::fill (channels[ch], channels[ch] + n, 0.0f);
            audible = false;
        }

        if (n > 0)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto finite = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
                const auto previous = n == 1 ? lastOutput[(size_t) ch] : finite (channels[ch][n - 2]);
                const auto current = finite (channels[ch][n - 1]);
                lastOutput[(size_t) ch] = current;
                const auto slope = current - previous;
                lastSlope[(size_t) ch] = std::isfinite (slope) ? slope : 0.0f;
            }
            primed = true;
        }
        return audible;
    }

private:
    /** One linear step from `from` towards `end`. It lands exactly on the end after fadeLength steps,
        whatever the rounding of 1 / fadeLength, and never passes it. */
    static float towards (float from, float end, float step) noexcept
    {
        const auto next = from < end ? from + step : from - step;
        const auto passed = from < end ? next >= end : next <= end;
        return passed || std::abs (end - next) < 0.5f * step ? end : next;
    }

    std::array<float, maxChannels> lastOutput {}, lastSlope {}, continuationValue {}, continuationSlope {};
    int fadeLength = 192;
    float slopeDecay = 0.96f;
    float gain = 1.0f, gainTarget = 1.0f, fadeInGain = 1.0f, continuationMix = 1.0f;
    bool fadingIn = false;
    bool primed = false;
};
} // namespace brannoc::rack
