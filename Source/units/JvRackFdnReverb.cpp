#include "JvRackFdnReverb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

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
    const auto lineSize = nextPowerOfTwo ((int) (0.16 * sampleRate) + 16);
    lineMask = lineSize - 1;
    lineStride = lineSize + 4;
    lineStore.assign ((size_t) (numLines * lineStride), 0.0f);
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
    std::fill (lineStore.begin(), lineStore.end(), 0.0f);
    lineWrite = 0;
    for (auto& d : diffusers)
        d.reset();
    earlyLine.reset();
    for (auto& b : lowCut)
        b.clear();
    dampingStates.fill (0.0f);
    phases = startPhases;
    lengthsInitialised = false;
    quiet = true;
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
        for (size_t i = 0; i < (size_t) numLines; ++i)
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
    for (int start = 0; start < numSamples; start += pass)
        processPass (inLeft + start, inRight + start, outLeft + start, outRight + start, std::min (pass, numSamples - start));
}

void FdnReverb::readLines (const LineFrame& delay, int ahead, LineFrame& o) noexcept
{
#if defined(__SSE2__)
    // Four lines at a time: each line's four neighbours load as one vector, and a transpose turns
    // them into x3, x2, x1, x0 across the lines, so the interpolation and damping run side by side.
    for (size_t first = 0; first < numLines; first += 4)
    {
        const auto d = _mm_loadu_ps (delay.data() + first);
        const auto n = _mm_cvttps_epi32 (d);
        const auto f = _mm_sub_ps (d, _mm_cvtepi32_ps (n));
        alignas (16) int start[4];
        _mm_store_si128 ((__m128i*) start,
                         _mm_and_si128 (_mm_sub_epi32 (_mm_set1_epi32 (lineWrite + ahead - 3), n), _mm_set1_epi32 (lineMask)));
        auto r0 = _mm_loadu_ps (line (first) + start[0]);
        auto r1 = _mm_loadu_ps (line (first + 1) + start[1]);
        auto r2 = _mm_loadu_ps (line (first + 2) + start[2]);
        auto r3 = _mm_loadu_ps (line (first + 3) + start[3]);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        const auto x3 = r0, x2 = r1, x1 = r2, x0 = r3;
        const auto half = _mm_set1_ps (0.5f);
        const auto c1 = _mm_mul_ps (half, _mm_sub_ps (x2, x0));
        const auto c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (x0, _mm_mul_ps (_mm_set1_ps (2.5f), x1)), _mm_mul_ps (_mm_set1_ps (2.0f), x2)),
                                    _mm_mul_ps (half, x3));
        const auto c3 = _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (x3, x0)), _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (x1, x2)));
        const auto y = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, f), c2), f), c1), f), x1);
        const auto state = _mm_loadu_ps (dampingStates.data() + first);
        const auto damped = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (state, y), _mm_set1_ps (dampingCoeff)), y);
        _mm_storeu_ps (dampingStates.data() + first, damped);
        _mm_storeu_ps (o.data() + first, _mm_mul_ps (damped, _mm_loadu_ps (gains.data() + first)));
    }
#else
    for (size_t i = 0; i < numLines; ++i)
    {
        const auto n = (int) delay[i];
        const auto* x = line (i) + ((lineWrite + ahead - n - 3) & lineMask);   // ages n + 3 down to n
        const auto y = DelayLine::catmullRom (x[3], x[2], x[1], x[0], delay[i] - (float) n);
        dampingStates[i] = (dampingStates[i] - y) * dampingCoeff + y;
        o[i] = dampingStates[i] * gains[i];
    }
#endif
}

void FdnReverb::writeLines (const LineFrame& o, float reflection, float dL, float dR, int ahead) noexcept
{
    const auto at = (lineWrite + ahead) & lineMask;
    for (size_t i = 0; i < numLines; ++i)
    {
        auto* l = line (i);
        l[at] = o[i] - reflection + (i < 4 ? dL : dR);
        if (at < 3)
            l[lineMask + 1 + at] = l[at];
    }
}

void FdnReverb::processPass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    const auto early = clamp01 (settings.early);
    const auto width = clamp01 (settings.width);
    const auto c = lengthSmoothing;
    std::array<float, numLines> rates {};
    for (size_t i = 0; i < rates.size(); ++i)
        rates[i] = (float) (lfoRates[i] / sampleRate);

    // The input side: low cut, early taps and diffusion, which the lines never feed back into.
    std::array<std::array<float, 6>, pass> taps {};
    std::array<float, pass> diffusedL {}, diffusedR {};
    auto diffuse = [] (DelayLine& line, int delay, float x) noexcept
    {
        const auto r = line.read (delay + 1);
        const auto v = x + diffusion * r;
        line.push (v);
        return r - diffusion * v;
    };
    std::array<float, pass> cutL, cutR;
    std::uint32_t anyBits = 0;
    for (int s = 0; s < numSamples; ++s)
    {
        cutL[(size_t) s] = lowCut[0].processSample (finiteOrZero (inLeft[s]));
        cutR[(size_t) s] = lowCut[1].processSample (finiteOrZero (inRight[s]));
        anyBits |= bitsOf (cutL[(size_t) s]) | bitsOf (cutR[(size_t) s]);
    }

    // Silence into silence: every ring and state holds +0, which +0 in keeps and which renders +0
    // out, so only the LFOs and the length glides move (the rings' write positions do not matter
    // while they hold nothing).
    if (quiet && anyBits == 0)
    {
        for (int s = 0; s < numSamples; ++s)
            for (size_t i = 0; i < numLines; ++i)
            {
                currentLengths[i] = (currentLengths[i] - targetLengths[i]) * c + targetLengths[i];
                phases[i] += rates[i];
                phases[i] -= phases[i] >= 1.0f ? 1.0f : 0.0f;
            }
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);
        return;
    }
    quiet = false;

    for (int s = 0; s < numSamples; ++s)
    {
        const auto xL = cutL[(size_t) s];
        const auto xR = cutR[(size_t) s];

        earlyLine.push ((xL + xR) * 0.5f);
        auto& t = taps[(size_t) s];
        for (size_t k = 0; k < t.size() && early > 0.0f; ++k)
            t[k] = earlyLine.read (earlyAges[k] + 1) * earlyGains[k] * early;   // age 0 is the sample just pushed

        diffusedL[(size_t) s] = 0.6f * diffuse (diffusers[1], diffuserDelays[1], diffuse (diffusers[0], diffuserDelays[0], xL));
        diffusedR[(size_t) s] = 0.6f * diffuse (diffusers[3], diffuserDelays[3], diffuse (diffusers[2], diffuserDelays[2], xR));
    }

    // The modulated read positions of the whole pass.
    std::array<LineFrame, pass> delays;
    LineFrame shortest, longest;
    shortest.fill ((float) lineMask);
    longest.fill (0.0f);
    for (int s = 0; s < numSamples; ++s)
    {
        auto& delay = delays[(size_t) s];
        for (size_t i = 0; i < numLines; ++i)
        {
            currentLengths[i] = (currentLengths[i] - targetLengths[i]) * c + targetLengths[i];
            phases[i] += rates[i];
            phases[i] -= phases[i] >= 1.0f ? 1.0f : 0.0f;
            delay[i] = std::max (currentLengths[i] + modulationDepth * sinOfPhase (phases[i]), 2.0f);
        }
        for (size_t i = 0; i < numLines; ++i)
        {
            shortest[i] = std::min (shortest[i], delay[i]);
            longest[i] = std::max (longest[i], delay[i]);
        }
    }

    // Read the whole pass first when no read reaches a sample this pass writes; else sample by sample.
    const auto nearest = (int) *std::min_element (shortest.begin(), shortest.end());
    const auto furthest = (int) *std::max_element (longest.begin(), longest.end());
    const auto readsFirst = nearest >= numSamples && furthest + 3 <= lineMask + 1 - numSamples;
    std::array<LineFrame, pass> outs;
    std::array<float, pass> reflections {};
    for (int s = 0; s < numSamples; ++s)
    {
        auto& o = outs[(size_t) s];
        readLines (delays[(size_t) s], s, o);
        float sum = 0.0f;
        for (auto v : o)
            sum += v;
        reflections[(size_t) s] = 0.25f * sum;   // Householder: I - (2/8) * ones
        if (! readsFirst)
            writeLines (o, reflections[(size_t) s], diffusedL[(size_t) s], diffusedR[(size_t) s], s);
    }
    if (readsFirst)
        for (int s = 0; s < numSamples; ++s)
            writeLines (outs[(size_t) s], reflections[(size_t) s], diffusedL[(size_t) s], diffusedR[(size_t) s], s);
    lineWrite = (lineWrite + numSamples) & lineMask;

    for (int s = 0; s < numSamples; ++s)
    {
        const auto& o = outs[(size_t) s];
        const auto& t = taps[(size_t) s];
        const auto wetL = 0.35f * (o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7]);
        const auto wetR = 0.35f * (o[0] + o[1] - o[2] + o[3] + o[4] - o[5] - o[6] + o[7]);
        const auto mid = (wetL + wetR) * 0.5f;
        const auto side = (wetL - wetR) * 0.5f * width;
        outLeft[s] = mid + side + t[0] + 0.35f * t[1] + t[2] + 0.35f * t[3] + t[4] + 0.35f * t[5];
        outRight[s] = mid - side + 0.35f * t[0] + t[1] + 0.35f * t[2] + t[3] + 0.35f * t[4] + t[5];
    }
}
} // namespace jv
