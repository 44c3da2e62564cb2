/*
 * Tests a stereo feedback delay network reverb, mostly by what it renders. Helpers build a
 * prepared reverb, feed it in chunks and measure the decay or the first sound of the output. Some
 * tests hold the result against theory, such as the RT60 and the feedback gains; others render one
 * input along two routes and want equal or nearly equal samples, so that a shortcut can't alter
 * the sound. The reverb keeps its tail, glide and modulation between calls, so such a comparison
 * has to start both sides from the same state.
 */
#include "JvRackFdnReverb.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using jv::FdnReverb;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

// The sample rate has to be known before the settings, because the line lengths in samples and the
// feedback gains depend on both.
FdnReverb makeReverb (FdnReverb::Settings settings, double sampleRate = rate)
{
    FdnReverb reverb;
    reverb.prepare (sampleRate);
    reverb.set (settings);
    return reverb;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Feeds 32 samples at a time, with a shorter last chunk if the length is no multiple of 32. The
// reverb's state carries over, so a second call goes on where the first stopped. inRight must be
// at least as long as inLeft, whose size sets the loop.
Stereo render (FdnReverb& reverb, const std::vector<float>& inLeft, const std::vector<float>& inRight)
{
    Stereo out { std::vector<float> (inLeft.size()), std::vector<float> (inLeft.size()) };
    for (size_t i = 0; i < inLeft.size(); i += 32)
    {
        const auto n = (int) std::min<size_t> (32, inLeft.size() - i);
        reverb.process (inLeft.data() + i, inRight.data() + i, out.left.data() + i, out.right.data() + i, n);
    }
    return out;
}

std::vector<float> impulse (double seconds, float height = 1.0f)
{
    auto x = silence (seconds);
    x[0] = height;
    return x;
}

/** The 1 kHz octave of a signal: reverb times are quoted at mid frequencies, since even at damping 0
    the 16 kHz line damping shortens the decay of the top octaves. */
std::vector<float> midOctave (std::vector<float> x)
{
    // Two filters at each edge, 707 and 1414 Hz, leave an octave centred on 1 kHz. They are
    // designed for the 48 kHz of rate, so x must have been rendered at that rate.
    jv::CookbookBiquad stages[4];
    jv::designHighPass (stages[0], 707.0, rate);
    jv::designHighPass (stages[1], 707.0, rate);
    jv::designLowPass (stages[2], 1414.0, rate);
    jv::designLowPass (stages[3], 1414.0, rate);
    for (auto& v : x)
        for (auto& b : stages)
            v = b.processSample (v);
    return x;
}

/** Mid-frequency RT60 from the Schroeder backward integral of the response energy, fitted between
    -5 and -35 dB. */
double schroederRt60 (const Stereo& response)
{
    const auto left = midOctave (response.left), right = midOctave (response.right);
    // integral[i] is the energy from sample i to the end, so it never rises with i and a level is
    // crossed just once. The extra last element is the zero the sum starts from.
    std::vector<double> integral (left.size() + 1, 0.0);
    for (size_t i = left.size(); i-- > 0;)
        integral[i] = integral[i + 1] + (double) left[i] * left[i] + (double) right[i] * right[i];
    auto timeAt = [&] (double db)
    {
        const auto level = integral[0] * std::pow (10.0, db / 10.0);
        size_t i = 0;
        while (i < integral.size() && integral[i] > level)
            ++i;
        return (double) i / rate;
    };
    // The fit covers 30 dB, hence the doubling: -5 dB at 0.2 s and -35 dB at 1.2 s give an RT60 of
    // 2 s.
    return 2.0 * (timeAt (-35.0) - timeAt (-5.0));
}

// Returns x.size() when the signal is all zero.
size_t firstNonZero (const std::vector<float>& x)
{
    size_t i = 0;
    while (i < x.size() && x[i] == 0.0f)
        ++i;
    return i;
}
} // namespace

TEST (FdnReverb, SchroederDecayMatchesTheDecaySettingWithinTenPercent)
{
    for (auto decay : { 0.5f, 2.0f, 5.0f })
    {
        FdnReverb::Settings s;
        s.decay = decay;
        s.damping = 0.0f;
        s.modulation = 0.0f;
        auto reverb = makeReverb (s);
        // The response runs for more than 1.6 decay times, some 96 dB down, so cutting it off
        // there hardly touches the integral at -35 dB. A decay of 2 s gets 3.7 s.
        const auto in = impulse (1.6 * decay + 0.5);
        const auto rt60 = schroederRt60 (render (reverb, in, in));
        EXPECT_NEAR (rt60, decay, 0.1 * decay) << "decay " << decay << " s";
    }
}

TEST (FdnReverb, ResetSilencesTheTailAndRestartsTheModulation)
{
    FdnReverb::Settings s;
    // Full modulation, so that a phase left over from the first burst would shift the read
    // positions and show up against a fresh reverb.
    s.modulation = 1.0f;
    auto used = makeReverb (s);
    const auto burst = noise (0.7);
    render (used, burst, burst);
    used.reset();
    used.set (s);

    const auto quiet = silence (0.5);
    const auto afterReset = render (used, quiet, quiet);
    EXPECT_EQ (peak (afterReset.left), 0.0);
    EXPECT_EQ (peak (afterReset.right), 0.0);

    // The half second of silence moved the modulation on, so it takes a second reset to bring this
    // reverb level with the fresh one.
    used.reset();
    used.set (s);
    auto fresh = makeReverb (s);
    const auto a = render (used, burst, burst), b = render (fresh, burst, burst);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (FdnReverb, EarlyTapsLeadTheTailAtTheSpacingOfTheSize)
{
    struct Case { float size, early; size_t firstSample; };
    // At 48 kHz the first tap comes after 4 ms at size 0 (192 samples) and after 13 ms at size 1
    // (624).
    for (auto c : { Case { 0.0f, 1.0f, 192 }, Case { 1.0f, 1.0f, 624 }, Case { 0.0f, 0.0f, 600 } })
    {
        FdnReverb::Settings s;
        s.size = c.size;
        s.early = c.early;
        auto reverb = makeReverb (s);
        const auto in = impulse (0.2);
        const auto out = render (reverb, in, in);
        if (c.early > 0.0f)
            EXPECT_EQ (firstNonZero (out.left), c.firstSample) << "size " << c.size;
        else
            EXPECT_GT (firstNonZero (out.left), c.firstSample) << "no early taps, the lines come later";
    }
}

TEST (FdnReverb, WidthZeroGivesAMonoWetSignal)
{
    FdnReverb::Settings s;
    s.early = 0.0f;
    s.width = 0.0f;
    auto narrow = makeReverb (s);
    // Two different noises, so equal outputs can't come from equal inputs.
    const auto left = noise (0.3, rate, 0.5f, 3), right = noise (0.3, rate, 0.5f, 4);
    const auto mono = render (narrow, left, right);
    EXPECT_EQ (mono.left, mono.right);

    s.width = 1.0f;
    auto wide = makeReverb (s);
    const auto stereo = render (wide, left, right);
    EXPECT_NE (stereo.left, stereo.right);
}

TEST (FdnReverb, OutOfRangeAndNegligibleChangesRenderLikeTheirLimits)
{
    struct Case { const char* what; FdnReverb::Settings first, second, reference; };
    FdnReverb::Settings base;
    auto with = [base] (auto change) { auto s = base; change (s); return s; };
    const Case cases[] = {
        { "decay below 0.1 s", with ([] (auto& s) { s.decay = 0.02f; }), with ([] (auto& s) { s.decay = 0.02f; }), with ([] (auto& s) { s.decay = 0.1f; }) },
        { "decay above 20 s", with ([] (auto& s) { s.decay = 60.0f; }), with ([] (auto& s) { s.decay = 60.0f; }), with ([] (auto& s) { s.decay = 20.0f; }) },
        { "low cut moved by 0.5 Hz", base, with ([] (auto& s) { s.lowCut = 120.5f; }), base },
    };
    const auto in = noise (0.4);
    for (const auto& c : cases)
    {
        auto changed = makeReverb (c.first);
        // In the decay cases this repeats the first settings; in the low-cut case it is the small
        // move that must leave the sound as it was.
        changed.set (c.second);
        auto reference = makeReverb (c.reference);
        EXPECT_EQ (render (changed, in, in).left, render (reference, in, in).left) << c.what;
    }
}

TEST (FdnReverb, FeedbackGainsAreTheFloatsOfTheirPowerOfTen)
{
    // Sizes and decays on a fine grid and at their ends, as the Performance Map moves them.
    std::uint32_t seed = 12345u;
    // The seed wraps at 32 bits. Dropping its low 8 leaves 24, which a float holds exactly, so the
    // result runs from 0 to just below 1.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) (seed >> 8) / 16777216.0f; };
    for (auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        FdnReverb reverb;
        reverb.prepare (sampleRate);
        for (int k = 0; k < 3000; ++k)
        {
            FdnReverb::Settings s;
            s.size = k < 2 ? (float) k : next();
            // The first four rounds take the ends of the decay range, and the first two of them
            // the ends of the size as well. After that the product of two random numbers favours
            // short decays.
            s.decay = k < 4 ? (k % 2 == 0 ? 0.1f : 20.0f) : 0.1f + 19.9f * next() * next();
            reverb.set (s);
            for (int i = 0; i < FdnReverb::numLines; ++i)
            {
                // A line of L samples loses 60 dB * L / (decay * rate) on each pass: 4800 samples
                // at 48 kHz and a decay of 1 s give 10^-0.3, about 0.5, and ten passes add up to
                // the full 60 dB. The power is taken in double and rounded to float once.
                const auto expected = (float) std::pow (10.0, -3.0 * (double) reverb.targetLength (i) / ((double) s.decay * sampleRate));
                ASSERT_EQ (reverb.feedbackGain (i), expected) << "size " << s.size << ", decay " << s.decay << ", line " << i << ", " << sampleRate;
            }
        }
    }
}

TEST (FdnReverb, LongestModulatedReadStaysInsideItsRingAtEveryRate)
{
    FdnReverb::Settings s;
    s.size = 1.0f;
    s.modulation = 1.0f;
    for (auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto reverb = makeReverb (s, sampleRate);
        EXPECT_NEAR (reverb.targetLength (7) / sampleRate, 0.0731 * 1.6, 1.0e-6);
        // Leaves room for 1.2 ms of modulation and 4 more samples: 5614.08 + 57.6 + 4 = 5675.68 at
        // 48 kHz. A read further back than the capacity would land on newer samples of the ring.
        EXPECT_LT (reverb.targetLength (7) + 0.0012 * sampleRate + 4.0, reverb.lineCapacity()) << sampleRate;
    }
}

TEST (FdnReverb, NonFiniteInputIsSilenceAndDenormalsStayFinite)
{
    FdnReverb::Settings s;
    auto spoiled = makeReverb (s), clean = makeReverb (s);
    auto bad = noise (0.2);
    auto zeroed = bad;
    for (size_t i = 0; i < bad.size(); i += 7)
    {
        // Every seventh sample becomes NaN, +infinity and -infinity in turn, and exact zero in the
        // reference. A NaN let into the feedback would go round the lines for good.
        bad[i] = (i / 7) % 3 == 0 ? std::nanf ("") : ((i / 7) % 3 == 1 ? INFINITY : -INFINITY);
        zeroed[i] = 0.0f;
    }
    // 1.0e-41 is below the smallest normal float, about 1.2e-38. The sine that follows shows that
    // the reverb still answers ordinary sound.
    auto tiny = std::vector<float> (9600, 1.0e-41f);
    bad.insert (bad.end(), tiny.begin(), tiny.end());
    zeroed.insert (zeroed.end(), tiny.begin(), tiny.end());
    const auto tone = sine (440.0, 0.3);
    bad.insert (bad.end(), tone.begin(), tone.end());
    zeroed.insert (zeroed.end(), tone.begin(), tone.end());

    const auto a = render (spoiled, bad, bad), b = render (clean, zeroed, zeroed);
    for (auto v : a.left)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (FdnReverb, RendersTheSameInChunksOfAnyLengthAsSampleBySample)
{
    // At 2 kHz the shortest line is shorter than a chunk, so a chunk reads samples it writes itself.
    FdnReverb::Settings s;
    s.size = 0.0f;
    s.modulation = 1.0f;
    for (auto sampleRate : { 48000.0, 2000.0 })
    {
        auto whole = makeReverb (s, sampleRate), single = makeReverb (s, sampleRate), odd = makeReverb (s, sampleRate);
        const auto in = noise (0.25);
        const auto a = render (whole, in, in);
        Stereo b { std::vector<float> (in.size()), std::vector<float> (in.size()) }, c = b;
        for (size_t i = 0; i < in.size(); ++i)
            single.process (in.data() + i, in.data() + i, b.left.data() + i, b.right.data() + i, 1);
        // 7 does not divide 32, so most of these chunks end at other places than those of the
        // whole render.
        for (size_t i = 0; i < in.size(); i += 7)
        {
            const auto n = (int) std::min<size_t> (7, in.size() - i);
            odd.process (in.data() + i, in.data() + i, c.left.data() + i, c.right.data() + i, n);
        }
        EXPECT_EQ (a.left, b.left) << sampleRate;
        EXPECT_EQ (a.right, b.right) << sampleRate;
        EXPECT_EQ (a.left, c.left) << sampleRate;
    }
}

TEST (FdnReverb, SilenceBeforeTheFirstSoundKeepsTheModulationAndTheGlideMoving)
{
    // One reverb hears exact silence, the other a constant far below hearing that it must render;
    // both then take a size change and a burst, and must answer alike.
    FdnReverb::Settings s;
    s.modulation = 1.0f;
    s.size = 0.2f;
    auto silent = makeReverb (s), faint = makeReverb (s);
    const auto zero = silence (0.9);
    const auto hum = std::vector<float> (zero.size(), 1.0e-20f);
    render (silent, zero, zero);
    render (faint, hum, hum);
    // If silence had frozen the modulation, the two would now read their lines at different places
    // and the burst would come out differently.
    s.size = 0.9f;
    silent.set (s);
    faint.set (s);
    const auto burst = noise (0.3);
    const auto a = render (silent, burst, burst), b = render (faint, burst, burst);
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        // The hum may still ring in the second reverb, so the two must come close but need not be
        // equal.
        ASSERT_NEAR (a.left[i], b.left[i], 1.0e-12f) << i;
        ASSERT_NEAR (a.right[i], b.right[i], 1.0e-12f) << i;
    }
}

TEST (FdnReverb, ProcessesAndChangesSettingsWithoutAllocatingOrLocking)
{
    FdnReverb::Settings s;
    auto reverb = makeReverb (s);
    const auto in = noise (0.1);
    // Allocated out here because the guarded part may not allocate.
    std::vector<float> outL (in.size()), outR (in.size());
    EXPECT_REALTIME_SAFE (
        for (size_t i = 0; i + 32 <= in.size(); i += 32) {
            // All three move on every chunk, so the guard also covers the working out of new
            // values and not just a call with unchanged settings.
            s.size = (float) i / (float) in.size();
            s.decay = 0.5f + s.size * 4.0f;
            s.lowCut = 80.0f + 200.0f * s.size;
            reverb.set (s);
            reverb.process (in.data() + i, in.data() + i, outL.data() + i, outR.data() + i, 32);
        }
        reverb.reset());
}

TEST (FdnReverb, WideLoopsRenderTheSameAsTheBaselineLoops)
{
    // The size moves mid-way, so the lines glide and their read positions cross whole samples inside
    // passes; odd chunks leave passes that end inside a register.
    struct Case
    {
        double sampleRate;
        float modulation;
        int chunk;
    };
    for (const auto c : { Case { 48000.0, 1.0f, 32 }, Case { 48000.0, 0.4f, 7 }, Case { 24000.0, 1.0f, 13 }, Case { 96000.0, 0.8f, 1 },
                          Case { 44100.0, 0.0f, 30 } })
    {
        FdnReverb::Settings s;
        s.size = 0.1f;
        s.modulation = c.modulation;
        s.decay = 3.0f;
        // The blocks checked one by one are the wide loops' own plain form.
        auto render = [&] (bool baseline, bool blockChecks)
        {
            auto reverb = makeReverb (s, c.sampleRate);
            const auto in = noise (0.6, c.sampleRate);
            Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
            for (size_t i = 0; i < in.size(); i += (size_t) c.chunk)
            {
                // True for one chunk only, the first to start at or after a third of the way: with
                // 28800 samples and chunks of 7 that is sample 9604.
                if (i >= in.size() / 3 && i < in.size() / 3 + (size_t) c.chunk)
                {
                    auto moved = s;
                    moved.size = 0.9f;
                    reverb.set (moved);
                }
                const auto n = (int) std::min<size_t> ((size_t) c.chunk, in.size() - i);
                // The flags belong to the class and not to one reverb, so they are set just around
                // process and cleared at once. The set call above and later tests then run with
                // both off.
                FdnReverb::baselineLoops = baseline;
                FdnReverb::blockChecks = blockChecks;
                reverb.process (in.data() + i, in.data() + i, out.left.data() + i, out.right.data() + i, n);
                FdnReverb::baselineLoops = FdnReverb::blockChecks = false;
            }
            return out;
        };
        const auto wide = render (false, false), baseline = render (true, false), checked = render (false, true);
        EXPECT_EQ (wide.left, baseline.left) << c.sampleRate << " Hz, chunks of " << c.chunk;
        EXPECT_EQ (wide.right, baseline.right) << c.sampleRate << " Hz, chunks of " << c.chunk;
        EXPECT_EQ (wide.left, checked.left) << c.sampleRate << " Hz, chunks of " << c.chunk << ", blocks checked";
        EXPECT_EQ (wide.right, checked.right) << c.sampleRate << " Hz, chunks of " << c.chunk << ", blocks checked";
    }
}

TEST (FdnReverb, SettingsMovingOneAtATimeRenderAsIfAllWereWorkedOutAgain)
{
    // Every chunk moves one field (or all of them) well past the design step and back, so anything
    // left out of what a move works out again is heard.
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so a plain function pointer can hold them. up is 1 or 0 and
        // picks one of two values: the low cut goes between 400 and 100 Hz.
        void (*move) (FdnReverb::Settings&, float up);
    };
    const Case cases[] = {
        { "decay", [] (auto& s, float up) { s.decay = 1.0f + 2.0f * up; } },
        { "size", [] (auto& s, float up) { s.size = 0.3f + 0.4f * up; } },
        { "damping", [] (auto& s, float up) { s.damping = 0.2f + 0.6f * up; } },
        { "width", [] (auto& s, float up) { s.width = 0.2f + 0.7f * up; } },
        { "early", [] (auto& s, float up) { s.early = 0.1f + 0.8f * up; } },
        { "modulation", [] (auto& s, float up) { s.modulation = 0.1f + 0.9f * up; } },
        { "low cut", [] (auto& s, float up) { s.lowCut = 100.0f + 300.0f * up; } },
        { "all", [] (auto& s, float up) {
              s.decay = 1.0f + 2.0f * up;
              s.size = 0.3f + 0.4f * up;
              s.damping = 0.2f + 0.6f * up;
              s.width = 0.2f + 0.7f * up;
              s.early = 0.1f + 0.8f * up;
              s.modulation = 0.1f + 0.9f * up;
              s.lowCut = 100.0f + 300.0f * up;
          } },
    };
    const auto in = noise (0.3);
    for (const auto& c : cases)
    {
        auto render = [&] (bool baseline)
        {
            FdnReverb::Settings s;
            auto reverb = makeReverb (s);
            Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
            for (size_t i = 0; i + 32 <= in.size(); i += 32)
            {
                // Up for three chunks in every seven, then down again: each value is met anew after others.
                c.move (s, (i / 32) % 7 < 3 ? 1.0f : 0.0f);
                // Only set differs between the two renders. process runs the same way in both, so
                // a difference in sound must come from what set worked out.
                FdnReverb::baselineLoops = baseline;
                reverb.set (s);
                FdnReverb::baselineLoops = false;
                reverb.process (in.data() + i, in.data() + i, out.left.data() + i, out.right.data() + i, 32);
            }
            return out;
        };
        const auto quick = render (false), full = render (true);
        EXPECT_EQ (quick.left, full.left) << c.what;
        EXPECT_EQ (quick.right, full.right) << c.what;
    }
}
