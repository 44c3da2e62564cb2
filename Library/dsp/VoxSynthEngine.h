#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace brannoc::dsp
{
/** The pitch classes a synth voice may be quantised to, in cents within one period. */
struct SynthPitchTable
{
    int32_t cents[12] { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100 };
    int32_t count = 12;
    int32_t root = 0;      // semitones
    float period = 1200.0f; // cents per octave
};

/** One monophonic voice: two polyBLEP oscillators with glide, a gated level envelope and a
    resonant state-variable low-pass. The owner writes the voice parameters, the targets and the
    gate directly between render calls; quantising and cutoff tracking are the owner's job and the
    values for them only travel with the voice. */
class VoxSynthEngine
{
public:
    double sampleRate = 48000.0;
    int waveform1 = 1, waveform2 = 1;   // 0 sine, 1 saw, 2 square, 3 integrated square
    int octaveShift2 = 0;
    float detuneCents2 = 7.0f;
    float oscMix = 0.5f;                // portion of oscillator 2
    float glideMs = 12.0f;
    float baseCutoffHz = 300.0f;
    float cutoffTracking = 1.0f;
    float resonance = 0.2f;
    float quantiseStrength = 0.0f;
    float referenceHz = 440.0f;
    float outputLevel = 0.9f;
    SynthPitchTable pitchTable;

    float phase1 = 0.0f, phase2 = 0.0f;             // cycles 0..1
    float integrator1 = 0.0f, integrator2 = 0.0f;   // state of waveform 3
    float currentPitchHz = 0.0f, targetPitchHz = 0.0f;
    float currentLevel = 0.0f, targetLevel = 0.0f;
    float currentCutoffHz = 300.0f, targetCutoffHz = 300.0f;
    float filterState1 = 0.0f, filterState2 = 0.0f;
    bool gate = false;

    // The cutoff glide settles on a fixed value, so the tangent mostly repeats across blocks too.
    float tangentArg = std::numeric_limits<float>::quiet_NaN(), tangentK = 0.0f;
    float tangent = 0.0f, tangentGain = 0.0f;

    void prepare (double rate) noexcept
    {
        sampleRate = rate > 0.0 ? rate : 48000.0;
        reset();
    }

    /** Clears the running voice. The leaky integrators are cleared too, so that a voice restarted
        with the same targets renders the same samples. */
    void reset() noexcept
    {
        phase1 = phase2 = 0.0f;
        integrator1 = integrator2 = 0.0f;
        currentPitchHz = targetPitchHz = 0.0f;
        currentLevel = targetLevel = 0.0f;
        filterState1 = filterState2 = 0.0f;
        gate = false;
        currentCutoffHz = targetCutoffHz = baseCutoffHz;
    }

    static float polyBlep (float t, float dt) noexcept
    {
        if (t < dt)
        {
            const auto u = t / dt;
            return 2.0f * u - u * u - 1.0f;
        }
        if (t > 1.0f - dt)
        {
            const auto u = (t - 1.0f) / dt;
            return u * u + 2.0f * u + 1.0f;
        }
        return 0.0f;
    }

    static float osc (int waveform, float phase, float increment, float& integrator) noexcept
    {
        switch (waveform)
        {
            case 1: return 2.0f * phase - 1.0f - polyBlep (phase, increment);
            case 2: return square (phase, increment);
            case 3:
                integrator = 0.999f * integrator + 4.0f * increment * square (phase, increment);
                return integrator;
            default: return (float) std::sin (2.0 * 3.14159265358979323846 * (double) phase);
        }
    }

    /** Overwrites numSamples samples; returns the last one written (0 when none). */
    float render (float* output, int numSamples) noexcept
    {
        if (output == nullptr || numSamples < 1)
            return 0.0f;

        const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
        const auto g = (float) std::exp (-1.0 / ((double) std::max (glideMs, 0.1f) * 0.001 * rate));
        const auto l = (float) std::exp (-1.0 / ((gate ? 0.004 : 0.030) * rate));
        const auto c = (float) std::exp (-1.0 / (0.008 * rate));
        const auto r = std::clamp (resonance, 0.0f, 0.98f);
        const auto k = 2.0f - 2.0f * r;
        const auto detune = (float) std::pow (2.0, (double) detuneCents2 / 1200.0);
        const auto octave = (float) std::pow (2.0, (double) octaveShift2);
        const auto invRate = (float) (1.0 / rate);

        float y = 0.0f;
        if (k != tangentK)
        {
            tangentK = k;
            tangentArg = std::numeric_limits<float>::quiet_NaN();
        }
        auto lastArg = tangentArg, gf = tangent, a = tangentGain;
        for (int i = 0; i < numSamples; ++i)
        {
            currentPitchHz += (targetPitchHz - currentPitchHz) * (1.0f - g);
            currentLevel += (targetLevel - currentLevel) * (1.0f - l);
            currentCutoffHz += (targetCutoffHz - currentCutoffHz) * (1.0f - c);

            const auto inc1 = std::max (currentPitchHz, 1.0f) * invRate;
            const auto inc2 = std::max (detune * octave * currentPitchHz, 1.0f) * invRate;
            const auto o1 = osc (waveform1, phase1, inc1, integrator1);
            const auto o2 = osc (waveform2, phase2, inc2, integrator2);
            phase1 = advance (phase1, inc1);
            phase2 = advance (phase2, inc2);

            const auto x = (1.0f - oscMix) * o1 + oscMix * o2;

            const auto cutoffArg = std::min (currentCutoffHz * invRate, 0.49f);
            if (cutoffArg != lastArg)
            {
                lastArg = cutoffArg;
                gf = cutoffTangent (cutoffArg);
                a = 1.0f / (1.0f + gf * (gf + k));
            }
            const auto band = a * filterState1 + gf * a * (x - filterState2);
            const auto low = filterState2 + gf * band;
            filterState1 = 2.0f * band - filterState1;
            filterState2 = 2.0f * low - filterState2;

            y = low * currentLevel * outputLevel;
            output[i] = y;
        }
        tangentArg = lastArg;
        tangent = gf;
        tangentGain = a;
        return y;
    }

    /** (float) std::tan (pi * arg) for every float arg. On 0..0.49 a series over a hundred times
        finer than the band below settles the float itself; only a value within the band of a
        float rounding edge asks std::tan. */
    static float cutoffTangent (float arg) noexcept
    {
        const auto x = 3.14159265358979323846 * (double) arg;
        if (! (arg >= 0.0f && arg <= 0.49f))
            return (float) std::tan (x);

        // Half the angle keeps both series short; tan x = 2 sin h cos h / (cos^2 h - sin^2 h).
        const auto h = 0.5 * x, q = h * h;
        const auto sinh = h * (1.0 + q * (-1.0 / 6.0 + q * (1.0 / 120.0 + q * (-1.0 / 5040.0 + q * (1.0 / 362880.0
                            + q * (-1.0 / 39916800.0 + q * (1.0 / 6227020800.0 + q * (-1.0 / 1307674368000.0
                            + q * (1.0 / 355687428096000.0)))))))));
        const auto cosh = 1.0 + q * (-0.5 + q * (1.0 / 24.0 + q * (-1.0 / 720.0 + q * (1.0 / 40320.0
                            + q * (-1.0 / 3628800.0 + q * (1.0 / 479001600.0 + q * (-1.0 / 87178291200.0
                            + q * (1.0 / 20922789888000.0))))))));
        const auto t = 2.0 * sinh * cosh / ((cosh - sinh) * (cosh + sinh));
        const auto below = (float) (t * (1.0 - 1.0e-12)), above = (float) (t * (1.0 + 1.0e-12));
        return below == above ? below : (float) std::tan (x);
    }

private:
    static float square (float phase, float increment) noexcept
    {
        auto shifted = phase + 0.5f;
        shifted -= std::floor (shifted);
        return (phase < 0.5f ? 1.0f : -1.0f) + polyBlep (phase, increment) - polyBlep (shifted, increment);
    }

    static float advance (float phase, float increment) noexcept
    {
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;
        return phase;
    }
};
} // namespace brannoc::dsp
