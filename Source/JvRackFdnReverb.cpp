/*
 * Produces a stereo reverb from early reflections plus eight modulated delay lines that feed back
 * into each other. prepare sizes the buffers for a sample rate, set turns the settings into
 * lengths, gains and filter values, and process runs the samples through low cut, diffusers and
 * the feedback loop. Call them in that order: set needs the sample rate and the early line's mask,
 * and process needs the lengths from set.
 */
#include "JvRackFdnReverb.h"

#include <algorithm>

namespace jv
{
namespace
{
constexpr double pi = 3.14159265358979323846;

int nextPowerOfTwo (int n) noexcept
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

float clamp01 (float x) noexcept { return std::clamp (finiteOrZero (x), 0.0f, 1.0f); }

constexpr std::array<double, FdnReverb::numLines> lineSeconds { 0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0599, 0.0677, 0.0731 };
constexpr std::array<double, 4> diffuserSeconds { 0.0047, 0.0113, 0.0059, 0.0131 };
constexpr std::array<float, 6> earlyMultiples { 1.0f, 1.9f, 2.6f, 3.7f, 4.4f, 5.3f };
constexpr std::array<float, 6> earlyGains { 0.55f, 0.45f, 0.38f, 0.30f, 0.24f, 0.18f };
constexpr float diffusion = 0.62f;
} // namespace

void DelayLine::prepare (int minimumLength)
{
    // With a power-of-two size, size - 1 has all its low bits set, so an index can wrap with a
    // bitwise AND.
    const auto size = nextPowerOfTwo (std::max (minimumLength, 1));
    buffer.assign ((size_t) size, 0.0f);
    mask = size - 1;
    write = 0;
}

void DelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    write = 0;
}

// Second-order low-pass or high-pass with a Q of about 0.707, which gives the flattest pass band.
// All coefficients are divided by a0, so the filter needs no division while running. The frequency
// is held between 10 Hz and 0.45 of the sample rate, short of Nyquist.
void Biquad::design (double hz, double sampleRate, bool highPass) noexcept
{
    const auto f = std::min (std::max (hz, 10.0), 0.45 * sampleRate);
    const auto w = 2.0 * pi * f / sampleRate;
    const auto cosw = std::cos (w);
    const auto alpha = std::sin (w) / 1.4142;
    const auto a0 = 1.0 + alpha;
    const auto edge = (highPass ? 1.0 + cosw : 1.0 - cosw) / 2.0 / a0;
    b0 = (float) edge;
    b1 = (float) (highPass ? -(1.0 + cosw) / a0 : (1.0 - cosw) / a0);
    b2 = (float) edge;
    a1 = (float) (-2.0 * cosw / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}

void FdnReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // 0.16 s leaves room for the longest case: 0.0731 s at the largest scale of 1.6 is 0.117 s,
    // plus 0.0012 s of modulation.
    for (auto& line : lines)
        line.prepare ((int) (0.16 * sampleRate) + 16);
    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        diffusers[i].prepare ((int) (0.02 * sampleRate) + 8);
        diffuserDelays[i] = (int) (diffuserSeconds[i] * sampleRate);
    }
    earlyLine.prepare ((int) (0.12 * sampleRate) + 8);
    // One-pole coefficient with a time constant of 0.25 s, used to glide the line lengths.
    lengthSmoothing = (float) std::exp (-1.0 / (0.25 * sampleRate));
    // No cut-off from 0 up lies within 0.5 of -1, so the next set designs the filters for the new
    // rate.
    lowCutDesigned = -1.0f;
    reset();
}

void FdnReverb::reset() noexcept
{
    for (auto& line : lines)
        line.reset();
    for (auto& d : diffusers)
        d.reset();
    earlyLine.reset();
    for (auto& b : lowCut)
        b.reset();
    dampingStates.fill (0.0f);
    phases = startPhases;
    // Makes the next set jump to its lengths instead of gliding from the old ones.
    lengthsInitialised = false;
}

void FdnReverb::set (const Settings& newSettings) noexcept
{
    settings = newSettings;
    const auto size = clamp01 (settings.size);
    const auto scale = 0.45 + 1.15 * (double) size;
    for (size_t i = 0; i < lines.size(); ++i)
        targetLengths[i] = (float) (lineSeconds[i] * sampleRate * scale);
    if (! lengthsInitialised)
        currentLengths = targetLengths;
    lengthsInitialised = true;

    const auto decay = std::isfinite (settings.decay) ? std::clamp (settings.decay, 0.1f, 20.0f) : 2.0f;
    const auto t60Samples = (double) decay * sampleRate;
    for (size_t i = 0; i < lines.size(); ++i)
        gains[i] = (float) std::pow (10.0, -3.0 * (double) targetLengths[i] / t60Samples);

    // The damping cut-off falls from 16000 Hz at 0 to 1800 Hz at 1, in equal ratios.
    dampingCoeff = (float) std::exp (-2.0 * pi * 16000.0 * std::pow (0.1125, (double) clamp01 (settings.damping)) / sampleRate);
    modulationDepth = (float) ((double) clamp01 (settings.modulation) * 0.0012 * sampleRate);

    const auto cut = finiteOrZero (settings.lowCut);
    if (std::abs (cut - lowCutDesigned) > 0.5f)
    {
        lowCutDesigned = cut;
        for (auto& b : lowCut)
            b.designHighPass (cut, sampleRate);
    }

    earlySpacing = (float) ((4.0 + 9.0 * (double) size) * sampleRate / 1000.0);
    // process reads at age + 1, so the largest age is one below the mask.
    const auto longest = earlyLine.getMask() - 1;
    for (size_t k = 0; k < earlyAges.size(); ++k)
        earlyAges[k] = std::min ((int) (earlyMultiples[k] * earlySpacing), longest);
}

void FdnReverb::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    const auto early = clamp01 (settings.early);
    const auto width = clamp01 (settings.width);
    const auto c = lengthSmoothing;
    std::array<float, numLines> rates {};
    for (size_t i = 0; i < rates.size(); ++i)
        rates[i] = (float) (lfoRates[i] / sampleRate);

    for (int s = 0; s < numSamples; ++s)
    {
        const auto xL = lowCut[0].process (finiteOrZero (inLeft[s]));
        const auto xR = lowCut[1].process (finiteOrZero (inRight[s]));

        earlyLine.push ((xL + xR) * 0.5f);
        std::array<float, 6> t {};
        for (size_t k = 0; k < t.size(); ++k)
            t[k] = earlyLine.read (earlyAges[k] + 1) * earlyGains[k] * early;   // age 0 is the sample just pushed

        // All-pass section: it smears a click in time but leaves the level of each frequency
        // alone. The old sample must be read before the new one is pushed.
        auto diffuse = [] (DelayLine& line, int delay, float x) noexcept
        {
            const auto r = line.read (delay + 1);
            const auto v = x + diffusion * r;
            line.push (v);
            return r - diffusion * v;
        };
        const auto dL = 0.6f * diffuse (diffusers[1], diffuserDelays[1], diffuse (diffusers[0], diffuserDelays[0], xL));
        const auto dR = 0.6f * diffuse (diffusers[3], diffuserDelays[3], diffuse (diffusers[2], diffuserDelays[2], xR));

        std::array<float, numLines> o {};
        float sum = 0.0f;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            currentLengths[i] = (currentLengths[i] - targetLengths[i]) * c + targetLengths[i];
            phases[i] += rates[i];
            if (phases[i] >= 1.0f)
                phases[i] -= 1.0f;
            const auto wobble = modulationDepth > 0.0f ? modulationDepth * std::sin (6.2831853f * phases[i]) : 0.0f;
            const auto y = lines[i].readInterpolated (std::max (currentLengths[i] + wobble, 2.0f));
            // A one-pole low-pass inside the loop, so highs fade faster with every pass.
            dampingStates[i] = (dampingStates[i] - y) * dampingCoeff + y;
            o[i] = dampingStates[i] * gains[i];
            sum += o[i];
        }

        const auto reflection = 0.25f * sum;   // Householder: I - (2/8) * ones
        // The mixing matrix keeps the energy unchanged, so the decay comes from gains and damping
        // alone. Left input enters the first four lines, right input the last four.
        for (size_t i = 0; i < lines.size(); ++i)
            lines[i].push (o[i] - reflection + (i < 4 ? dL : dR));

        // Two different sign patterns over the same eight outputs make the channels differ.
        const auto wetL = 0.35f * (o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7]);
        const auto wetR = 0.35f * (o[0] + o[1] - o[2] + o[3] + o[4] - o[5] - o[6] + o[7]);
        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * width;
        // Width scales only the late reverb; the early taps lean left and right in turn, at 1
        // against 0.35.
        outLeft[s] = mid + side + t[0] + 0.35f * t[1] + t[2] + 0.35f * t[3] + t[4] + 0.35f * t[5];
        outRight[s] = mid - side + 0.35f * t[0] + t[1] + 0.35f * t[2] + t[3] + 0.35f * t[4] + t[5];
    }
}
} // namespace jv
