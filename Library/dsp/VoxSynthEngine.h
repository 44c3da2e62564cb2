#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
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

        const auto b = blockConstants();
        float y = 0.0f;
        auto lastArg = tangentArg, gf = tangent, a = tangentGain;
        for (int i = 0; i < numSamples; ++i)
        {
            currentPitchHz += (targetPitchHz - currentPitchHz) * (1.0f - b.g);
            currentLevel += (targetLevel - currentLevel) * (1.0f - b.l);
            currentCutoffHz += (targetCutoffHz - currentCutoffHz) * (1.0f - b.c);

            const auto inc1 = std::max (currentPitchHz, 1.0f) * b.invRate;
            const auto inc2 = std::max (b.detune * b.octave * currentPitchHz, 1.0f) * b.invRate;
            const auto o1 = osc (waveform1, phase1, inc1, integrator1);
            const auto o2 = osc (waveform2, phase2, inc2, integrator2);
            phase1 = advance (phase1, inc1);
            phase2 = advance (phase2, inc2);

            const auto x = (1.0f - oscMix) * o1 + oscMix * o2;

            const auto cutoffArg = std::min (currentCutoffHz * b.invRate, 0.49f);
            if (cutoffArg != lastArg)
            {
                lastArg = cutoffArg;
                gf = cutoffTangent (cutoffArg);
                a = 1.0f / (1.0f + gf * (gf + b.k));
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

    /** Renders four voices over the same count, voice v into outputs[v], each with the bits its own
        render gives. Saw voices run side by side, one to a lane, every lane doing its voice's own
        arithmetic; otherwise each voice renders alone. */
    static void renderFour (VoxSynthEngine* voices, float* const* outputs, int numSamples) noexcept
    {
        auto together = numSamples > 0;
        for (int v = 0; v < 4; ++v)
            together = together && outputs[v] != nullptr && voices[v].waveform1 == 1 && voices[v].waveform2 == 1;
        if (! together)
        {
            for (int v = 0; v < 4; ++v)
                voices[v].render (outputs[v], numSamples);
            return;
        }
        if (! baselineLoops && widestLoops && __builtin_cpu_supports ("avx512f"))
            renderFourWidest (voices, outputs, numSamples);
        else if (! baselineLoops && __builtin_cpu_supports ("avx"))
            renderFourWide (voices, outputs, numSamples);
        else
            renderFourBaseline (voices, outputs, numSamples);
    }

    /** Tests only: run the four voices as on a processor without AVX. */
    static inline bool baselineLoops = false;
    /** Tests only: false keeps the tangents to 256-bit registers on a processor with AVX-512. */
    static inline bool widestLoops = true;

private:
    // A fused multiply-add would round the series and the filter differently.
    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) static void renderFourWidest (VoxSynthEngine* voices,
        float* const* outputs, int numSamples) noexcept
    {
        renderFourOf<2> (voices, outputs, numSamples);
    }
    __attribute__ ((target ("avx"))) static void renderFourWide (VoxSynthEngine* voices, float* const* outputs, int numSamples) noexcept
    {
        renderFourOf<1> (voices, outputs, numSamples);
    }
    static void renderFourBaseline (VoxSynthEngine* voices, float* const* outputs, int numSamples) noexcept
    {
        renderFourOf<0> (voices, outputs, numSamples);
    }

    static constexpr int tangentRun = 32;

    /** The four lanes' loop. The cutoffs glide on their own, so a run's tangents are taken ahead of
        it, all at once: two lanes to a register at width 0, four at 1, eight (two samples) at 2. */
    template <int width>
    [[gnu::always_inline]] static inline void renderFourOf (VoxSynthEngine* voices, float* const* outputs, int numSamples) noexcept
    {
        Floats4 g, l, c, k, detuneOctave, invRate, mix, outLevel;
        Floats4 pitch, pitchTarget, level, levelTarget, cutoff, cutoffTarget, p1, p2, s1, s2, lastArg, gf, a;
        for (int v = 0; v < 4; ++v)
        {
            auto& voice = voices[v];
            const auto b = voice.blockConstants();
            g[v] = b.g; l[v] = b.l; c[v] = b.c; k[v] = b.k;
            detuneOctave[v] = b.detune * b.octave;
            invRate[v] = b.invRate;
            mix[v] = voice.oscMix;
            outLevel[v] = voice.outputLevel;
            pitch[v] = voice.currentPitchHz; pitchTarget[v] = voice.targetPitchHz;
            level[v] = voice.currentLevel; levelTarget[v] = voice.targetLevel;
            cutoff[v] = voice.currentCutoffHz; cutoffTarget[v] = voice.targetCutoffHz;
            p1[v] = voice.phase1; p2[v] = voice.phase2;
            s1[v] = voice.filterState1; s2[v] = voice.filterState2;
            lastArg[v] = voice.tangentArg; gf[v] = voice.tangent; a[v] = voice.tangentGain;
        }

        const Floats4 one = { 1.0f, 1.0f, 1.0f, 1.0f }, two = one + one, highest = one * 0.49f;
        const auto pitchStep = one - g, levelStep = one - l, cutoffStep = one - c, dry = one - mix;
        for (int run = 0; run < numSamples; run += tangentRun)
        {
          const auto runLength = std::min (tangentRun, numSamples - run);
          // The run's arguments, and where any lane moves, every tangent and gain of the run.
          Floats4 args[tangentRun], tangents[tangentRun], gains[tangentRun];
          bool anyMoved = false;
          {
              auto previous = lastArg;
              for (int i = 0; i < runLength; ++i)
              {
                  cutoff += (cutoffTarget - cutoff) * cutoffStep;
                  const auto scaled = cutoff * invRate;
                  args[i] = highest < scaled ? highest : scaled;
                  const auto moved = args[i] != previous;
                  anyMoved = anyMoved || (moved[0] | moved[1] | moved[2] | moved[3]);
                  previous = args[i];
              }
          }
          if (anyMoved)
          {
              if constexpr (width == 2)
              {
                  int i = 0;
                  for (; i + 2 <= runLength; i += 2)
                  {
                      Floats8 two8;
                      std::memcpy (&two8, args + i, sizeof (two8));
                      Floats8 t8;
                      cutoffTangentsWide<Floats8, Doubles8> (two8, t8);
                      std::memcpy (tangents + i, &t8, sizeof (t8));
                  }
                  if (i < runLength)
                      cutoffTangentsWide<Floats4, Doubles4> (args[i], tangents[i]);
              }
              else
              {
                  for (int i = 0; i < runLength; ++i)
                  {
                      if constexpr (width == 1)
                          cutoffTangentsWide<Floats4, Doubles4> (args[i], tangents[i]);
                      else
                          tangents[i] = cutoffTangents (args[i]);
                  }
              }
              for (int i = 0; i < runLength; ++i)
                  gains[i] = one / (one + tangents[i] * (tangents[i] + k));
          }

          for (int r = 0; r < runLength; ++r)
          {
            const auto i = run + r;
            pitch += (pitchTarget - pitch) * pitchStep;
            level += (levelTarget - level) * levelStep;

            const auto pitchFloor = pitch < one ? one : pitch;
            const auto inc1 = pitchFloor * invRate;
            const auto shifted = detuneOctave * pitch;
            const auto inc2 = (shifted < one ? one : shifted) * invRate;
            const auto o1 = two * p1 - one - polyBlep (p1, inc1, one, two);
            const auto o2 = two * p2 - one - polyBlep (p2, inc2, one, two);
            p1 += inc1;
            p1 = p1 >= one ? p1 - one : p1;
            p2 += inc2;
            p2 = p2 >= one ? p2 - one : p2;

            const auto x = dry * o1 + mix * o2;

            // A lane whose argument stands keeps its tangent and gain; every other lane takes the
            // run's, the same bits as worked out here.
            const auto moved = args[r] != lastArg;
            lastArg = moved ? args[r] : lastArg;
            gf = moved ? tangents[r] : gf;
            a = moved ? gains[r] : a;
            const auto band = a * s1 + gf * a * (x - s2);
            const auto low = s2 + gf * band;
            s1 = two * band - s1;
            s2 = two * low - s2;

            const auto y = low * level * outLevel;
            for (int v = 0; v < 4; ++v)
                outputs[v][i] = y[v];
          }
        }

        for (int v = 0; v < 4; ++v)
        {
            auto& voice = voices[v];
            voice.currentPitchHz = pitch[v];
            voice.currentLevel = level[v];
            voice.currentCutoffHz = cutoff[v];
            voice.phase1 = p1[v]; voice.phase2 = p2[v];
            voice.filterState1 = s1[v]; voice.filterState2 = s2[v];
            voice.tangentArg = lastArg[v]; voice.tangent = gf[v]; voice.tangentGain = a[v];
        }
    }

public:
    /** (float) std::tan (pi * arg) for every float arg. On 0..0.49 a series over a hundred times
        finer than the band below settles the float itself; only a value within the band of a
        float rounding edge asks std::tan. */
    static float cutoffTangent (float arg) noexcept
    {
        const auto x = 3.14159265358979323846 * (double) arg;
        if (! (arg >= 0.0f && arg <= 0.49f))
            return (float) std::tan (x);
        double t;
        tangentSeries (x, t);
        const auto below = (float) (t * (1.0 - 1.0e-12)), above = (float) (t * (1.0 + 1.0e-12));
        return below == above ? below : (float) std::tan (x);
    }

private:
    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef double Doubles2 __attribute__ ((vector_size (16)));

    /** tan x on 0..0.49 pi for a double or lane by lane; half the angle keeps both series short:
        tan x = 2 sin h cos h / (cos^2 h - sin^2 h). */
    template <typename T>
    [[gnu::always_inline]] static inline void tangentSeries (const T& x, T& result) noexcept
    {
        const auto h = 0.5 * x, q = h * h;
        const auto sinh = h * (1.0 + q * (-1.0 / 6.0 + q * (1.0 / 120.0 + q * (-1.0 / 5040.0 + q * (1.0 / 362880.0
                            + q * (-1.0 / 39916800.0 + q * (1.0 / 6227020800.0 + q * (-1.0 / 1307674368000.0
                            + q * (1.0 / 355687428096000.0)))))))));
        const auto cosh = 1.0 + q * (-0.5 + q * (1.0 / 24.0 + q * (-1.0 / 720.0 + q * (1.0 / 40320.0
                            + q * (-1.0 / 3628800.0 + q * (1.0 / 479001600.0 + q * (-1.0 / 87178291200.0
                            + q * (1.0 / 20922789888000.0))))))));
        result = 2.0 * sinh * cosh / ((cosh - sinh) * (cosh + sinh));
    }

    typedef double Doubles4 __attribute__ ((vector_size (32)));

    typedef float Floats8 __attribute__ ((vector_size (32)));
    typedef double Doubles8 __attribute__ ((vector_size (64)));

    /** cutoffTangents four or eight lanes to a register (inlined into the AVX and AVX-512 loops);
        the same arithmetic per lane. */
    template <typename F, typename D>
    [[gnu::always_inline]] static inline void cutoffTangentsWide (const F& arg, F& result) noexcept
    {
        constexpr int lanes = (int) (sizeof (F) / sizeof (float));
        const auto x = 3.14159265358979323846 * __builtin_convertvector (arg, D);
        D t;
        tangentSeries (x, t);
        const auto below = __builtin_convertvector (t * (1.0 - 1.0e-12), F);
        const auto above = __builtin_convertvector (t * (1.0 + 1.0e-12), F);
        const auto settled = (below == above) & (arg >= 0.0f) & (arg <= 0.49f);
        result = below;
        bool all = true;
        for (int l = 0; l < lanes; ++l)
            all = all && settled[l] != 0;
        if (! all)
            for (int l = 0; l < lanes; ++l)
                if (! settled[l])
                    result[l] = (float) std::tan (x[l]);
    }

    /** cutoffTangent of the four lanes. */
    static Floats4 cutoffTangents (Floats4 arg) noexcept
    {
        Floats4 result;
        for (int pair = 0; pair < 4; pair += 2)
        {
            const auto x = 3.14159265358979323846 * Doubles2 { (double) arg[pair], (double) arg[pair + 1] };
            Doubles2 t;
            tangentSeries (x, t);
            const auto below = t * (1.0 - 1.0e-12), above = t * (1.0 + 1.0e-12);
            for (int l = 0; l < 2; ++l)
            {
                const auto a = arg[pair + l];
                const auto low = (float) below[l], high = (float) above[l];
                result[pair + l] = a >= 0.0f && a <= 0.49f && low == high ? low : (float) std::tan (x[l]);
            }
        }
        return result;
    }

    struct BlockConstants
    {
        float g, l, c, k, detune, octave, invRate;
    };

    struct CachedConstants
    {
        bool valid = false;
        double rate = 0.0;
        float glideMs = 0.0f;
        bool gate = false;
        float detuneCents = 0.0f;
        int octaveShift = 0;
        BlockConstants constants {};
    };
    CachedConstants cached;

    /** The block's glide coefficients; a new resonance also forgets the cached tangent. */
    BlockConstants blockConstants() noexcept
    {
        const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
        // The coefficients only move with the settings behind them, so they are worked out again
        // only when one of those changed (bit for bit).
        const auto same = [] (auto x, auto y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
        if (! (cached.valid && same (rate, cached.rate) && same (glideMs, cached.glideMs) && gate == cached.gate
               && same (detuneCents2, cached.detuneCents) && octaveShift2 == cached.octaveShift))
        {
            auto& b = cached.constants;
            b.g = (float) std::exp (-1.0 / ((double) std::max (glideMs, 0.1f) * 0.001 * rate));
            b.l = (float) std::exp (-1.0 / ((gate ? 0.004 : 0.030) * rate));
            b.c = (float) std::exp (-1.0 / (0.008 * rate));
            b.detune = (float) std::pow (2.0, (double) detuneCents2 / 1200.0);
            b.octave = (float) std::pow (2.0, (double) octaveShift2);
            b.invRate = (float) (1.0 / rate);
            cached = { true, rate, glideMs, gate, detuneCents2, octaveShift2, b };
        }
        auto b = cached.constants;
        const auto r = std::clamp (resonance, 0.0f, 0.98f);
        b.k = 2.0f - 2.0f * r;
        if (b.k != tangentK)
        {
            tangentK = b.k;
            tangentArg = std::numeric_limits<float>::quiet_NaN();
        }
        return b;
    }

    /** polyBlep lane by lane: both corrections are computed and each lane keeps its own. */
    static Floats4 polyBlep (Floats4 t, Floats4 dt, Floats4 one, Floats4 two) noexcept
    {
        const auto u = t / dt, w = (t - one) / dt;
        const auto rising = two * u - u * u - one, falling = w * w + two * w + one;
        const Floats4 zero {};
        return t < dt ? rising : (t > one - dt ? falling : zero);
    }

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
