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

/** sin (2 pi phase) for a phase in 0..1, within 4e-6: the eight line LFOs are the reverb's only
    per-sample transcendentals, and this branch-free form lets the compiler run them side by side. */
inline float sinOfPhase (float phase) noexcept
{
    // Fold onto -0.25..0.25 turns, where sin (2 pi t) = sin (pi (1 - 2 phase)) keeps its sign.
    auto t = 0.5f - phase;                                      // -0.5..0.5, sin (2 pi t) = sin (2 pi phase)
    t = t > 0.25f ? 0.5f - t : (t < -0.25f ? -0.5f - t : t);    // -0.25..0.25
    const auto x = 6.2831853f * t;
    const auto x2 = x * x;
    return x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f + x2 * 2.7557319e-6f))));
}

constexpr std::array<double, FdnReverb::numLines> lineSeconds { 0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0599, 0.0677, 0.0731 };
constexpr std::array<double, 4> diffuserSeconds { 0.0047, 0.0113, 0.0059, 0.0131 };
constexpr std::array<float, 6> earlyMultiples { 1.0f, 1.9f, 2.6f, 3.7f, 4.4f, 5.3f };
constexpr std::array<float, 6> earlyGains { 0.55f, 0.45f, 0.38f, 0.30f, 0.24f, 0.18f };
constexpr float diffusion = 0.62f;
} // namespace

void DelayLine::prepare (int minimumLength)
{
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

void FdnReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& line : lines)
        line.prepare ((int) (0.16 * sampleRate) + 16);
    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        diffusers[i].prepare ((int) (0.02 * sampleRate) + 8);
        diffuserDelays[i] = (int) (diffuserSeconds[i] * sampleRate);
    }
    earlyLine.prepare ((int) (0.12 * sampleRate) + 8);
    lengthSmoothing = onePoleCoefficient (0.25, sampleRate);
    lowCutDesigned = designedSize = designedDecay = designedDamping = -1.0f;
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
        b.clear();
    dampingStates.fill (0.0f);
    phases = startPhases;
    lengthsInitialised = false;
}

void FdnReverb::set (const Settings& newSettings) noexcept
{
    settings = newSettings;
    const auto size = clamp01 (settings.size);
    const auto decay = std::isfinite (settings.decay) ? std::clamp (settings.decay, 0.1f, 20.0f) : 2.0f;
    // The owner sets every control frame; the lengths, gains and damping only follow real moves.
    if (size != designedSize || decay != designedDecay)
    {
        designedSize = size;
        designedDecay = decay;
        const auto scale = 0.45 + 1.15 * (double) size;
        const auto t60Samples = (double) decay * sampleRate;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            targetLengths[i] = (float) (lineSeconds[i] * sampleRate * scale);
            gains[i] = (float) std::pow (10.0, -3.0 * (double) targetLengths[i] / t60Samples);
        }
    }
    if (! lengthsInitialised)
        currentLengths = targetLengths;
    lengthsInitialised = true;

    const auto damping = clamp01 (settings.damping);
    if (damping != designedDamping)
    {
        designedDamping = damping;
        dampingCoeff = (float) std::exp (-2.0 * pi * 16000.0 * std::pow (0.1125, (double) damping) / sampleRate);
    }
    modulationDepth = (float) ((double) clamp01 (settings.modulation) * 0.0012 * sampleRate);

    const auto cut = finiteOrZero (settings.lowCut);
    if (std::abs (cut - lowCutDesigned) > 0.5f)
    {
        lowCutDesigned = cut;
        for (auto& b : lowCut)
            designHighPass (b, cut, sampleRate);
    }

    earlySpacing = (float) ((4.0 + 9.0 * (double) size) * sampleRate / 1000.0);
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
        const auto xL = lowCut[0].processSample (finiteOrZero (inLeft[s]));
        const auto xR = lowCut[1].processSample (finiteOrZero (inRight[s]));

        earlyLine.push ((xL + xR) * 0.5f);
        std::array<float, 6> t {};
        for (size_t k = 0; k < t.size() && early > 0.0f; ++k)
            t[k] = earlyLine.read (earlyAges[k] + 1) * earlyGains[k] * early;   // age 0 is the sample just pushed

        auto diffuse = [] (DelayLine& line, int delay, float x) noexcept
        {
            const auto r = line.read (delay + 1);
            const auto v = x + diffusion * r;
            line.push (v);
            return r - diffusion * v;
        };
        const auto dL = 0.6f * diffuse (diffusers[1], diffuserDelays[1], diffuse (diffusers[0], diffuserDelays[0], xL));
        const auto dR = 0.6f * diffuse (diffusers[3], diffuserDelays[3], diffuse (diffusers[2], diffuserDelays[2], xR));

        // Three passes over the lines, so that all but the ring reads run eight lines side by side.
        std::array<float, numLines> delay {}, o {};
        for (size_t i = 0; i < numLines; ++i)
        {
            currentLengths[i] = (currentLengths[i] - targetLengths[i]) * c + targetLengths[i];
            phases[i] += rates[i];
            phases[i] -= phases[i] >= 1.0f ? 1.0f : 0.0f;
            delay[i] = std::max (currentLengths[i] + modulationDepth * sinOfPhase (phases[i]), 2.0f);
        }
        std::array<float, numLines> frac {}, x0 {}, x1 {}, x2 {}, x3 {};
        for (size_t i = 0; i < numLines; ++i)
        {
            const auto n = (int) delay[i];
            frac[i] = delay[i] - (float) n;
            x0[i] = lines[i].read (n);
            x1[i] = lines[i].read (n + 1);
            x2[i] = lines[i].read (n + 2);
            x3[i] = lines[i].read (n + 3);
        }
        float sum = 0.0f;
        for (size_t i = 0; i < numLines; ++i)
        {
            const auto y = DelayLine::catmullRom (x0[i], x1[i], x2[i], x3[i], frac[i]);
            dampingStates[i] = (dampingStates[i] - y) * dampingCoeff + y;
            o[i] = dampingStates[i] * gains[i];
            sum += o[i];
        }

        const auto reflection = 0.25f * sum;   // Householder: I - (2/8) * ones
        for (size_t i = 0; i < lines.size(); ++i)
            lines[i].push (o[i] - reflection + (i < 4 ? dL : dR));

        const auto wetL = 0.35f * (o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7]);
        const auto wetR = 0.35f * (o[0] + o[1] - o[2] + o[3] + o[4] - o[5] - o[6] + o[7]);
        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * width;
        outLeft[s] = mid + side + t[0] + 0.35f * t[1] + t[2] + 0.35f * t[3] + t[4] + 0.35f * t[5];
        outRight[s] = mid - side + 0.35f * t[0] + t[1] + 0.35f * t[2] + t[3] + 0.35f * t[4] + t[5];
    }
}
} // namespace jv
