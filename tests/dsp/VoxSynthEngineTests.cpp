/*
 * Drives VoxSynthEngine through its public fields and checks what it renders against a computed
 * figure, a second voice or the standard library. Tests commonly build a voice with openVoice,
 * change a few fields, then render and measure pitch, level or spectrum. Running state stays in
 * the voice, so successive renderFor calls continue one sound. Checks of accuracy allow a
 * tolerance, while checks that two ways of rendering agree compare samples or bits exactly. The
 * switches baselineLoops and widestLoops are shared by all voices, so the test that sets them
 * restores them after each case.
 */
#include "dsp/VoxSynthEngine.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

using brannoc::dsp::VoxSynthEngine;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

/** A voice already at its pitch, level and an open filter, so only the oscillators shape the sound. */
VoxSynthEngine openVoice (float hz, int waveform)
{
    VoxSynthEngine v;
    v.prepare (rate);
    v.waveform1 = v.waveform2 = waveform;
    // Target and current values are set in pairs here and below, so nothing glides until a test
    // moves one of the two.
    v.targetPitchHz = v.currentPitchHz = hz;
    v.gate = true;
    v.targetLevel = v.currentLevel = 1.0f;
    // 30 kHz lies above 0.49 of the rate, 23520 Hz, where OutOfRangeSettingsSoundLikeTheirLimits
    // expects the cutoff to be held.
    v.targetCutoffHz = v.currentCutoffHz = 30000.0f;
    v.resonance = 0.0f;
    v.outputLevel = 1.0f;
    return v;
}

/** Renders in control chunks of 32 samples, as the owner does. */
std::vector<float> renderFor (VoxSynthEngine& v, double seconds)
{
    // Rounded, not cut: seconds times rate can land a hair under a whole number, and a plain cast
    // would then lose a sample.
    std::vector<float> out ((size_t) std::lround (seconds * rate));
    // The last chunk takes only what is left, so a length that is no multiple of 32 stays inside
    // the buffer. 0.2 s is 9600 samples, 300 full chunks.
    for (size_t i = 0; i < out.size(); i += 32)
        v.render (out.data() + i, (int) std::min<size_t> (32, out.size() - i));
    return out;
}

/** Peak level over one period of a 1 kHz tone centred on sample i. */
double levelAt (const std::vector<float>& x, size_t i)
{
    double p = 0.0;
    // At 48 kHz a 1 kHz period is 48 samples, 24 to each side. The caller must keep i at 24 or
    // more, since the unsigned subtraction would wrap, and no nearer than 24 to the end.
    for (size_t j = i - 24; j < i + 24; ++j)
        p = std::max (p, (double) std::abs (x[j]));
    return p;
}
} // namespace

TEST (VoxSynthEngine, SoundsAtItsPitchWithSecondOscillatorDetunedAndShifted)
{
    struct Case { float mix; float detuneCents; int octave; double expectedHz; };
    // The mix picks one oscillator alone, 0 for the first and 1 for the second. Seven cents up
    // from 220 Hz is 220.89 Hz; an octave up and 50 cents down gives 427.47 Hz.
    const Case cases[] = {
        { 0.0f, 7.0f, 1, 220.0 },                                   // oscillator 1 ignores detune and octave
        { 1.0f, 7.0f, 0, 220.0 * std::pow (2.0, 7.0 / 1200.0) },
        { 1.0f, -50.0f, 1, 440.0 * std::pow (2.0, -50.0 / 1200.0) },
        { 1.0f, 0.0f, -1, 110.0 },
    };
    for (const auto& c : cases)
    {
        auto v = openVoice (220.0f, 0);
        v.oscMix = c.mix;
        v.detuneCents2 = c.detuneCents;
        v.octaveShift2 = c.octave;
        const auto out = steadyPart (renderFor (v, 1.1), 0.1);
        // 0.2 cents is about 0.025 Hz at 220 Hz, so a detune of 7 cents that was dropped or
        // applied to the wrong oscillator fails clearly.
        EXPECT_NEAR (centsBetween (zeroCrossingHz (out, rate), c.expectedHz), 0.0, 0.2)
            << "mix " << c.mix << " detune " << c.detuneCents << " octave " << c.octave;
    }
}

TEST (VoxSynthEngine, GlidesToANewPitch)
{
    auto v = openVoice (220.0f, 0);
    v.oscMix = 0.0f;
    v.glideMs = 12.0f;
    // The voice first sounds at 220 Hz. Its state is kept, so moving the target alone makes the
    // next render start the glide from there.
    renderFor (v, 0.1);
    v.targetPitchHz = 330.0f;
    const auto out = renderFor (v, 0.3);
    // 12 ms time constant: well past the glide after 0.1 s, but still moving in the first 5 ms.
    EXPECT_NEAR (centsBetween (zeroCrossingHz (steadyPart (out, 0.1), rate), 330.0), 0.0, 0.5);
    // 480 samples are the first 10 ms. An exponential approach from 220 to 330 Hz with a 12 ms
    // time constant averages about 255 Hz over them; a pitch that jumped would read 330.
    EXPECT_LT (zeroCrossingHz (std::vector<float> (out.begin(), out.begin() + 480), rate), 300.0);
}

TEST (VoxSynthEngine, SettingsWrittenBetweenRendersTakeEffectAtTheNextRender)
{
    // The glide and oscillator constants are kept between renders; a voice that never rendered,
    // holding the same settings and running state, shows what the next render must give.
    auto neverRendered = [] (const VoxSynthEngine& v)
    {
        // Fields are copied one by one because a plain copy of v would bring its kept constants
        // along and hide a stale one. A setting or running-state field added to the engine must be
        // added here too, or the reference starts from its default.
        VoxSynthEngine w;
        w.sampleRate = v.sampleRate;
        w.waveform1 = v.waveform1; w.waveform2 = v.waveform2;
        w.octaveShift2 = v.octaveShift2; w.detuneCents2 = v.detuneCents2; w.oscMix = v.oscMix; w.glideMs = v.glideMs;
        w.baseCutoffHz = v.baseCutoffHz; w.cutoffTracking = v.cutoffTracking; w.resonance = v.resonance;
        w.outputLevel = v.outputLevel;
        w.phase1 = v.phase1; w.phase2 = v.phase2; w.integrator1 = v.integrator1; w.integrator2 = v.integrator2;
        w.currentPitchHz = v.currentPitchHz; w.targetPitchHz = v.targetPitchHz;
        w.currentLevel = v.currentLevel; w.targetLevel = v.targetLevel;
        w.currentCutoffHz = v.currentCutoffHz; w.targetCutoffHz = v.targetCutoffHz;
        w.filterState1 = v.filterState1; w.filterState2 = v.filterState2; w.gate = v.gate;
        w.tangentArg = v.tangentArg; w.tangentK = v.tangentK; w.tangent = v.tangent; w.tangentGain = v.tangentGain;
        return w;
    };
    // The changes are plain function pointers, so the lambdas below cannot capture; each works
    // only on the voice it is given.
    struct Case { const char* name; void (*change) (VoxSynthEngine&); };
    const Case cases[] { { "glide", [] (VoxSynthEngine& v) { v.glideMs = 60.0f; } },
                         { "gate", [] (VoxSynthEngine& v) { v.gate = false; v.targetLevel = 0.0f; } },
                         { "detune", [] (VoxSynthEngine& v) { v.detuneCents2 = -20.0f; } },
                         { "octave", [] (VoxSynthEngine& v) { v.octaveShift2 = 1; } },
                         { "sample rate", [] (VoxSynthEngine& v) { v.sampleRate = 44100.0; } } };
    for (const auto& c : cases)
    {
        for (const bool four : { false, true })
        {
            // Pitch, level and cutoff are all still on their way to their targets when the change
            // comes, so a stale constant for any of them shows in the samples.
            auto v = openVoice (220.0f, 1);
            v.glideMs = 25.0f;
            v.targetPitchHz = 330.0f;
            v.targetLevel = 0.8f;
            v.currentCutoffHz = 800.0f;
            v.targetCutoffHz = 2000.0f;
            v.resonance = 0.1f;
            std::vector<VoxSynthEngine> voices (4, v), references;
            std::array<std::vector<float>, 4> got, expected;
            // The first pass renders with the old settings and so fills the kept constants. The
            // second changes the setting and renders again; assign overwrites the first pass, so
            // only the second is compared.
            for (int pass = 0; pass < 2; ++pass)
            {
                for (size_t k = 0; k < 4; ++k)
                {
                    got[k].assign (128, 0.0f);
                    if (pass == 1)
                    {
                        c.change (voices[k]);
                        // The reference is taken after the change but before the render, which
                        // would move phases, levels and filter state on.
                        references.push_back (neverRendered (voices[k]));
                    }
                }
                float* outputs[4] { got[0].data(), got[1].data(), got[2].data(), got[3].data() };
                if (four)
                    VoxSynthEngine::renderFour (voices.data(), outputs, 128);
                else
                    for (size_t k = 0; k < 4; ++k)
                        voices[k].render (outputs[k], 128);
            }
            for (size_t k = 0; k < 4; ++k)
            {
                expected[k].assign (128, 0.0f);
                // References render alone even when the voices rendered together, so that case
                // also checks renderFour against render.
                references[k].render (expected[k].data(), 128);
                EXPECT_EQ (got[k], expected[k]) << c.name << (four ? ", four together" : ", alone") << ", voice " << k;
            }
        }
    }
}

TEST (VoxSynthEngine, GateOpensInFourAndClosesInThirtyMilliseconds)
{
    auto v = openVoice (1000.0f, 0);
    v.oscMix = 0.0f;
    v.targetLevel = v.currentLevel = 0.0f;
    v.gate = false;
    // The gate is closed and the level at 0, so the attack that follows starts from silence.
    renderFor (v, 0.05);

    v.gate = true;
    v.targetLevel = 1.0f;
    const auto attack = renderFor (v, 0.2);
    // Measured at the end of 0.2 s, 50 attack time constants in. Dividing by it takes the
    // waveform's own peak out of the ratios below.
    const auto held = levelAt (attack, attack.size() - 48);
    // Sample 192 is 4 ms, one time constant, where the level should be 0.632 of its end value. The
    // window reaches 0.5 ms further, where it is 0.675, and the tolerance covers that.
    EXPECT_NEAR (levelAt (attack, 192) / held, 1.0 - std::exp (-1.0), 0.05);

    v.gate = false;
    v.targetLevel = 0.0f;
    const auto release = renderFor (v, 0.2);
    EXPECT_NEAR (levelAt (release, 1440) / held, std::exp (-1.0), 0.03);     // 30 ms
    // Five time constants leave exp (-5), or 0.0067, about -43 dB, which clears the limit by some
    // 3 dB.
    EXPECT_LT (gainToDb (levelAt (release, 7200) / held), -40.0);           // 150 ms, five time constants
}

TEST (VoxSynthEngine, PolyBlepSawAliasesFarLessThanANaiveSaw)
{
    // Only eight partials fit below 24 kHz. The 14th, at 39113.2 Hz, folds to 8886.8 Hz, between
    // the third and fourth harmonics and below the 10 kHz limit used for the comparison.
    const double f0 = 2793.8;   // high enough that a naive saw folds many partials back
    auto v = openVoice ((float) f0, 1);
    v.oscMix = 0.0f;
    const auto blep = steadyPart (renderFor (v, 1.5), 0.05);
    const auto naive = steadyPart (sawtooth (f0, 1.5, rate), 0.05);

    // Counted below 10 kHz: a two-sample correction leaves some folding close to Nyquist.
    const auto blepDb = inharmonicToHarmonicDb (blep, f0, rate, 10000.0);
    const auto naiveDb = inharmonicToHarmonicDb (naive, f0, rate, 10000.0);
    // The naive saw, measured the same way, is the yardstick, so the test rests on a 20 dB gap and
    // not on an absolute figure.
    EXPECT_LT (blepDb, naiveDb - 20.0) << blepDb << " dB against " << naiveDb << " dB";
}

TEST (VoxSynthEngine, OutOfRangeSettingsSoundLikeTheirLimits)
{
    struct Case { const char* name; void (*set) (VoxSynthEngine&, bool atLimit); };
    // 23520 Hz is 0.49 of 48000. The glide case also moves the target pitch to 500 Hz, because
    // without a glide in progress its time would change nothing in the sound.
    const Case cases[] = {
        { "resonance 1 is held at 0.98", [] (VoxSynthEngine& v, bool l) { v.resonance = l ? 0.98f : 1.0f; } },
        { "cutoff above 0.49 of the rate", [] (VoxSynthEngine& v, bool l) { v.targetCutoffHz = v.currentCutoffHz = l ? 23520.0f : 40000.0f; } },
        { "glide 0 is 0.1 ms", [] (VoxSynthEngine& v, bool l) { v.glideMs = l ? 0.1f : 0.0f; v.targetPitchHz = 500.0f; } },
    };
    for (const auto& c : cases)
    {
        auto limit = openVoice (220.0f, 1);
        auto beyond = openVoice (220.0f, 1);
        c.set (limit, true);
        c.set (beyond, false);
        const auto a = renderFor (limit, 0.1);
        const auto b = renderFor (beyond, 0.1);
        // Both voices start alike and differ only in the one setting, so exact equality is a fair
        // demand.
        EXPECT_EQ (a, b) << c.name;
        // Equality alone would also pass if both voices ran away together.
        EXPECT_LT (peak (a), 4.0) << c.name;
    }
}

TEST (VoxSynthEngine, TargetPitchZeroKeepsOscillatorsTurningAtOneHertz)
{
    // Target and current pitch are both 0, so a voice that took them literally would leave its
    // phase where it started.
    auto v = openVoice (0.0f, 1);
    v.oscMix = 0.0f;
    renderFor (v, 0.25);
    // A saw at 1 Hz moves its phase by a quarter cycle in 0.25 s.
    EXPECT_NEAR (v.phase1, 0.25f, 0.001f);
}

TEST (VoxSynthEngine, RestartedVoiceRendersTheSameSamples)
{
    for (int waveform : { 0, 1, 2, 3 })
    {
        VoxSynthEngine v;
        v.prepare (rate);
        v.waveform1 = v.waveform2 = waveform;
        // Both plays use the same object, so the second begins with whatever the first left behind
        // and reset must clear it. The cutoff is given only a target here; its starting value has
        // to come out the same after each reset.
        auto play = [&v]
        {
            v.reset();
            v.gate = true;
            v.targetLevel = 0.8f;
            v.targetPitchHz = v.currentPitchHz = 196.0f;
            v.targetCutoffHz = 2500.0f;
            return renderFor (v, 0.2);
        };
        const auto first = play();
        // Two silent renders would be equal as well, so the first must be audible.
        EXPECT_GT (rms (first), 0.01) << "waveform " << waveform;
        EXPECT_EQ (first, play()) << "waveform " << waveform;
    }
}

TEST (VoxSynthEngine, RendersWithoutAllocatingOrLocking)
{
    auto v = openVoice (330.0f, 3);
    // The buffer is allocated before the guarded statement, which then holds nothing but render
    // calls.
    std::vector<float> out (32);
    float last = 0.0f;
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 100; ++i) last = v.render (out.data(), 32));
    // render returns the last sample it wrote, and 0 when asked for no samples.
    EXPECT_EQ (last, out.back());
    EXPECT_EQ (v.render (out.data(), 0), 0.0f);
}

TEST (VoxSynthEngine, CutoffTangentIsTheFloatOfTheLibraryTangent)
{
    // Comparing bits tells -0 from 0 and shows a difference in the last place, which a float
    // comparison with a tolerance would let through.
    auto bitsOf = [] (float f) { uint32_t u; std::memcpy (&u, &f, sizeof u); return u; };
    auto fromBits = [] (uint32_t u) { float f; std::memcpy (&f, &u, sizeof f); return f; };
    auto expectLibrary = [&] (float arg)
    {
        // The tangent is taken in double and rounded to float once, at the end; that rounded value
        // is the reference.
        const auto expected = (float) std::tan (3.14159265358979323846 * (double) arg);
        EXPECT_EQ (bitsOf (VoxSynthEngine::cutoffTangent (arg)), bitsOf (expected)) << "arg " << arg;
        return bitsOf (VoxSynthEngine::cutoffTangent (arg)) == bitsOf (expected);
    };

    // A spread over every binade of the series' range, then its ends and what lies outside it.
    size_t differing = 0;
    // Positive floats sort in the order of their bit patterns, so stepping the integer walks the
    // range upwards. A binade holds 8388608 patterns, which gives about 2046 probes in each.
    for (auto u = bitsOf (1.0e-30f); u <= bitsOf (0.49f); u += 4099)
        differing += ! expectLibrary (fromBits (u));
    EXPECT_EQ (differing, 0u);
    // The step above need not land on 0.49 itself, so it is listed here with its next float up. A
    // NaN argument is checked only for giving a NaN, since its bits are not fixed.
    for (auto arg : { 0.0f, -0.0f, 1.0e-45f, 0.49f, std::nextafter (0.49f, 1.0f), 0.5f, -0.2f, 2.3f,
                      std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        if (std::isnan (arg))
            EXPECT_TRUE (std::isnan (VoxSynthEngine::cutoffTangent (arg)));
        else
            expectLibrary (arg);
}

TEST (VoxSynthEngine, FourVoicesRenderedTogetherGiveEachVoicesOwnBits)
{
    // Voices apart in every setting a lane holds, their cutoffs gliding, one voice's gate closing
    // and its resonance moving mid-run; the last case has a voice the lanes cannot take.
    // Blocks of 64 take their tangents in two runs; odd blocks leave one sample past the pairs of
    // the widest registers.
    struct Case { const char* name; int otherWaveform; int blockLength; bool baseline; bool widest; };
    const Case cases[] { { "saws, control chunks", 1, 32, false, true }, { "saws, odd blocks", 1, 7, false, true },
                         { "saws, single samples", 1, 1, false, true }, { "saws, blocks of 64", 1, 64, false, true },
                         { "saws on 256-bit registers", 1, 32, false, false }, { "saws on 256-bit registers, odd blocks", 1, 7, false, false },
                         { "saws without AVX", 1, 32, true, false }, { "saws without AVX, odd blocks", 1, 7, true, false },
                         { "a square voice among them", 2, 32, false, true } };
    for (const auto& c : cases)
    {
        VoxSynthEngine::baselineLoops = c.baseline;
        VoxSynthEngine::widestLoops = c.widest;
        VoxSynthEngine together[4], alone[4];
        for (int v = 0; v < 4; ++v)
        {
            auto& voice = together[v];
            voice.prepare (rate);
            voice.waveform1 = voice.waveform2 = 1;
            voice.detuneCents2 = 9.0f + 3.0f * (float) v;
            voice.octaveShift2 = v == 2 ? 1 : 0;
            voice.oscMix = 0.3f + 0.1f * (float) v;
            voice.glideMs = 10.0f + 15.0f * (float) v;
            voice.resonance = 0.1f * (float) v;
            voice.outputLevel = 0.6f;
            voice.gate = true;
            voice.targetLevel = 0.8f;
            voice.targetPitchHz = voice.currentPitchHz = 110.0f * (float) (v + 1);
            voice.targetCutoffHz = 900.0f + 1700.0f * (float) v;
        }
        // The voice under test for mixing is the last one: 1 leaves it a saw like the others, 2
        // gives its second oscillator another waveform.
        together[3].waveform2 = c.otherWaveform;
        // Copied once the voices are fully set up, so both groups start from the same state.
        std::copy (std::begin (together), std::end (together), std::begin (alone));

        std::vector<float> four[4], each[4];
        // The last block may run past 9600: blocks of 7 make 1372 renders and 9604 samples, the
        // same for both groups.
        for (int done = 0; done < 9600; done += c.blockLength)
        {
            // True for exactly one block, the first at or after sample 4800. With blocks of 7 that
            // is the one starting at 4802. Both groups get the same changes.
            if (done >= 4800 && done < 4800 + c.blockLength)
                for (auto* group : { together, alone })
                {
                    group[1].gate = false;
                    group[1].targetLevel = 0.0f;
                    group[2].resonance = 0.7f;
                    group[0].targetPitchHz = 330.0f;
                    // 25000 Hz over the 48000 Hz rate is 0.52, above 0.49.
                    group[3].targetCutoffHz = 25000.0f;   // past the tangent's range
                }
            // Holds the longest block among the cases, 64; a longer one needs a larger buffer
            // here.
            float out[4][64];
            float* const outs[4] { out[0], out[1], out[2], out[3] };
            VoxSynthEngine::renderFour (together, outs, c.blockLength);
            for (int v = 0; v < 4; ++v)
            {
                // Saved before the line below, because the lone voice renders into the same
                // buffer.
                four[v].insert (four[v].end(), out[v], out[v] + c.blockLength);
                alone[v].render (out[v], c.blockLength);
                each[v].insert (each[v].end(), out[v], out[v] + c.blockLength);
            }
        }
        for (int v = 0; v < 4; ++v)
        {
            EXPECT_GT (rms (each[v]), 0.01) << c.name << ", voice " << v;
            EXPECT_EQ (std::memcmp (four[v].data(), each[v].data(), sizeof (float) * four[v].size()), 0) << c.name << ", voice " << v;
            // Reads two floats starting at filterState1, so filterState2 must directly follow it
            // in the class.
            EXPECT_EQ (std::memcmp (&together[v].filterState1, &alone[v].filterState1, sizeof (float) * 2), 0) << c.name;
        }
        // The expectations above do not leave the loop when they fail, so this restore is reached;
        // an ASSERT in their place could skip it and pass the switches on to later tests.
        VoxSynthEngine::baselineLoops = false;
        VoxSynthEngine::widestLoops = true;
    }
}

TEST (VoxSynthEngine, FourVoicesRenderWithoutAllocatingOrLocking)
{
    // All four are saws, the kind the previous test renders in lanes, and are prepared before the
    // guarded statement begins.
    VoxSynthEngine voices[4] { openVoice (110.0f, 1), openVoice (220.0f, 1), openVoice (330.0f, 1), openVoice (440.0f, 1) };
    float out[4][32];
    float* const outs[4] { out[0], out[1], out[2], out[3] };
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 100; ++i) VoxSynthEngine::renderFour (voices, outs, 32));
}
