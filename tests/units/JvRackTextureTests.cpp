/*
 * Measures TextureProcessor and its Crusher from outside: delay, drive, crushing, level matching
 * and the Warmth tilt are read off rendered signals. renderTexture makes a new processor, prepares
 * it for the rate, applies the settings and renders, so no state passes between its calls. The
 * last two tests compare two variants of the processing loops bit for bit, chosen by the static
 * flag baselineLoops. Instances share that flag, so it has to go back to false after a baseline
 * render.
 */
#include "JvRackTexture.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/StageHarness.h"
#include "support/ToneResponse.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

using namespace jv::testing;
using Settings = jv::TextureProcessor::Settings;

namespace
{
Settings textureSettings (int mode, float driveDb, float mix, float loFi = 0.0f, float warmthDb = 0.0f)
{
    Settings s;
    s.mode = mode;
    s.driveDb = driveDb;
    s.mix = mix;
    s.loFi = loFi;
    s.warmthDb = warmthDb;
    return s;
}

std::vector<float> renderTexture (const Settings& s, const std::vector<float>& in, double rate = 48000.0, int* latency = nullptr)
{
    jv::TextureProcessor texture;
    texture.prepare (rate);
    texture.apply (s);
    if (latency != nullptr)
        *latency = texture.latency();
    return renderChunks (texture, in);
}
} // namespace

TEST (TextureProcessor, MixZeroGivesTheInputDelayedByTheLatencyInEveryMode)
{
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
        for (int mode = 0; mode < 4; ++mode)
        {
            const auto in = noise (0.2, rate);
            int latency = -1;
            // Drive 40 and Lo-Fi 1 would plainly change the samples if the wet path leaked in at
            // mix 0.
            const auto out = renderTexture (textureSettings (mode, 40.0f, 0.0f, 1.0f), in, rate, &latency);
            ASSERT_GT (latency, 0);
            ASSERT_LT (latency, 64);
            bool delayedExactly = true;
            // The delay starts out empty: with a latency of 20, outputs 0 to 19 are 0 and output
            // 20 is input 0.
            for (size_t i = 0; i < out.size(); ++i)
                delayedExactly &= out[i] == (i < (size_t) latency ? 0.0f : in[i - (size_t) latency]);
            EXPECT_TRUE (delayedExactly) << "mode " << mode << " at " << rate;
        }
}

TEST (TextureProcessor, WetPathArrivesWithTheDelayedDryPath)
{
    // A gentle drive keeps the curve nearly linear, so in the voice band the wet signal is the input
    // moved by the reported latency.
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
        for (auto hz : { 2000.0, 4000.0 })
        {
            const auto in = sine (hz, 0.2, rate, 0.01f);
            int latency = -1;
            const auto wet = renderTexture (textureSettings (0, 0.0f, 1.0f), in, rate, &latency);
            // A tenth of a sample is tight: at 48 kHz a 4 kHz period is 12 samples, so it equals 3
            // degrees of phase.
            EXPECT_NEAR (tonePhaseDelaySamples (in, wet, hz, rate), latency, 0.1) << hz << " Hz at " << rate;
        }
}

TEST (TextureProcessor, CleanModeDrivesAtMostSixDb)
{
    const auto in = sine (220.0, 0.3, 48000.0, 0.3f);
    // Mode 0 limits the drive, so 20 dB and 6 dB give the same samples. The next two checks show
    // that drive below the limit still counts and that mode 1 is not held to 6 dB.
    EXPECT_EQ (renderTexture (textureSettings (0, 20.0f, 1.0f), in), renderTexture (textureSettings (0, 6.0f, 1.0f), in));
    EXPECT_NE (renderTexture (textureSettings (0, 3.0f, 1.0f), in), renderTexture (textureSettings (0, 6.0f, 1.0f), in));
    EXPECT_NE (renderTexture (textureSettings (1, 20.0f, 1.0f), in), renderTexture (textureSettings (1, 6.0f, 1.0f), in));

    // Harder drive means more harmonics of the 220 Hz tone.
    auto thirdHarmonicDb = [&] (float driveDb) {
        const auto out = renderTexture (textureSettings (0, driveDb, 1.0f), in);
        // Dividing by the 220 Hz level takes the overall gain out of the figure. 4800 samples hold
        // 22 whole cycles of 220 Hz and 66 of 660 Hz, so neither tone spills into the other's
        // reading.
        return gainToDb (toneAmplitude (out, 660.0, 48000.0, 4800, 9600) / toneAmplitude (out, 220.0, 48000.0, 4800, 9600));
    };
    EXPECT_GT (thirdHarmonicDb (6.0f), thirdHarmonicDb (0.0f) + 6.0);
}

TEST (TextureProcessor, CrusherQuantisesAndHoldsByTheLoFiAmount)
{
    struct Case { float amount; double stepsPerUnit; int run; };
    // The rows fit 16 - 12 x amount bits and a hold of 1 + 7 x amount samples with the fraction
    // dropped: 0.5 gives 10 bits, so 2^10 / 2 = 512 steps per unit, and 4.5 becomes 4 samples.
    for (auto c : { Case { 1.0f, 8.0, 8 }, Case { 0.3f, std::exp2 (12.4) * 0.5, 3 }, Case { 0.5f, std::exp2 (10.0) * 0.5, 4 } })
    {
        // A new Crusher for each row starts its hold at sample 0, which the computation of k
        // relies on.
        jv::Crusher crusher;
        auto x = sine (97.0, 0.05, 48000.0, 0.8f);
        const auto in = x;
        crusher.process (x.data(), (int) x.size(), c.amount);
        std::set<float> levels;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto k = i - i % (size_t) c.run;                      // each value holds for `run` samples
            // Sample 13 with a run of 8 repeats input 8. At 8 steps per unit an input of 0.8
            // becomes round (6.4) / 8 = 0.75.
            EXPECT_NEAR (x[i], std::round (in[k] * c.stepsPerUnit) / c.stepsPerUnit, 1.0e-6) << c.amount << " at " << i;
            levels.insert (x[i]);
        }
        if (c.amount == 1.0f)
        {
            EXPECT_EQ (levels.size(), 13u);                               // -6/8 .. +6/8 for a 0.8 sine
        }
    }

    jv::Crusher crusher;
    auto x = noise (0.01);
    const auto in = x;
    // So small an amount has to leave the samples alone, as even rounding to nearly 16 bits would
    // alter noise.
    crusher.process (x.data(), (int) x.size(), 0.001f);
    EXPECT_EQ (x, in);
}

TEST (TextureProcessor, DigitalCrushesAtLeastAsLoFiPoint3)
{
    const auto in = sine (330.0, 0.2, 48000.0, 0.4f);
    // Mode 3 raises Lo-Fi to at least 0.3, so 0 renders like 0.3 while 0.6 still differs. Mode 0
    // has no such floor.
    EXPECT_EQ (renderTexture (textureSettings (3, 6.0f, 1.0f, 0.0f), in), renderTexture (textureSettings (3, 6.0f, 1.0f, 0.3f), in));
    EXPECT_NE (renderTexture (textureSettings (3, 6.0f, 1.0f, 0.6f), in), renderTexture (textureSettings (3, 6.0f, 1.0f, 0.3f), in));
    EXPECT_NE (renderTexture (textureSettings (0, 6.0f, 1.0f, 0.0f), in), renderTexture (textureSettings (0, 6.0f, 1.0f, 0.3f), in));
}

TEST (TextureProcessor, SilenceInGivesSilenceOutInEveryMode)
{
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_LT (peak (renderTexture (textureSettings (mode, 40.0f, 1.0f, 1.0f, 8.0f), silence (0.5))), 1.0e-6) << "mode " << mode;
}

TEST (TextureProcessor, SaturatedLevelIsMatchedToTheDryLevelByAtMost12Db)
{
    const auto in = sine (200.0, 1.5, 48000.0, 0.1f);
    struct Case { int mode; float driveDb; double lowDb, highDb; };
    // 0 dB means the wet level equals the dry one. The first three rows stay within reach of the
    // 12 dB correction and land within 0.5 dB; the last two keep about 22 - 12 = 10 dB.
    for (auto c : { Case { 0, 6.0f, -0.5, 0.5 }, Case { 1, 12.0f, -0.5, 0.5 }, Case { 2, 12.0f, -0.5, 0.5 },
                    // Driven 30 dB the curve runs near +-1, some 22 dB above the dry level: 12 dB come off.
                    Case { 1, 30.0f, 9.5, 11.0 }, Case { 3, 30.0f, 9.5, 11.0 } })
    {
        const auto out = renderTexture (textureSettings (c.mode, c.driveDb, 1.0f), in);
        const auto levelDb = gainToDb (rms (steadyPart (out, 1.0)) / rms (steadyPart (in, 1.0)));
        EXPECT_GE (levelDb, c.lowDb) << "mode " << c.mode << " drive " << c.driveDb;
        EXPECT_LE (levelDb, c.highDb) << "mode " << c.mode << " drive " << c.driveDb;
    }
}

TEST (TextureProcessor, WarmthTiltsWithTwoShelves)
{
    for (auto warmth : { 8.0f, -5.0f })
        for (auto hz : { 80.0, 250.0, 1000.0, 4500.0, 12000.0 })
        {
            Settings s = textureSettings (1, 10.0f, 0.0f, 0.0f, warmth);
            jv::TextureProcessor texture;
            texture.prepare (48000.0);
            // A flat frame goes first, so the shelves must follow a later change and not only the
            // first apply.
            texture.apply (textureSettings (1, 10.0f, 0.0f));
            texture.apply (s);
            const auto in = sine (hz, 0.5, 48000.0, 0.1f);
            // Warmth 8 means a low shelf of +4.8 dB and a high shelf of -8 dB; -5 means -3 and +5.
            // A shelf reaches half its dB gain at its corner, so 250 Hz reads about +2.4 dB for 8.
            const auto expected = rbjMagnitudeDb (Rbj::lowShelf, 48000.0, 250.0, 1.0, 0.6 * warmth, hz)
                                + rbjMagnitudeDb (Rbj::highShelf, 48000.0, 4500.0, 1.0, -warmth, hz);
            EXPECT_NEAR (toneGainDb (in, renderChunks (texture, in), hz, 48000.0), expected, 0.03) << warmth << " dB at " << hz;
        }
}

TEST (TextureProcessor, ProcessingIsRealtimeSafe)
{
    jv::TextureProcessor texture;
    texture.prepare (48000.0);
    auto buffer = noise (0.05);
    EXPECT_REALTIME_SAFE (texture.apply (textureSettings (2, 30.0f, 0.7f, 0.5f, 3.0f));
                          for (size_t i = 0; i + 64 <= buffer.size(); i += 64) texture.process (buffer.data() + i, 64));
}

// The filters run on copies of their states: through every mode, Grit taken up after another mode,
// drive, blend, Lo-Fi and Warmth moves and chunks of any length up to the engine's block, the loops
// give the in-place loops' bits.
TEST (TextureProcessor, FiltersOnCopiesGiveTheInPlaceLoopsBits)
{
    const auto in = concat (concat (syllables (180.0, 0.6), noise (0.2, 48000.0, 1.2f)), silence (0.05));
    // The last entry's mode 7 lies outside the 0 to 3 used elsewhere, so the loops must also agree
    // on an out-of-range mode.
    const std::vector<Settings> walk {
        textureSettings (0, 6.0f, 0.7f),
        textureSettings (2, 24.0f, 1.0f, 0.0f, 4.0f),
        textureSettings (1, 12.0f, 0.5f, 0.2f, -3.0f),
        textureSettings (3, 40.0f, 1.0f, 0.6f, 8.0f),
        textureSettings (2, 3.0f, 0.3f),
        textureSettings (7, 18.0f, 0.9f, 0.0f, 1.0f),
    };
    for (auto chunks : std::vector<std::vector<int>> { { 1 }, { 32 }, { 7, 64, 13, 3 } })
    {
        auto render = [&] (bool baseline) {
            jv::TextureProcessor::baselineLoops = baseline;
            jv::TextureProcessor texture;
            texture.prepare (48000.0);
            auto x = in;
            for (size_t i = 0, k = 0; i < x.size(); ++k)
            {
                // Settings change every 50 chunks whatever their length: after 50 samples for
                // chunks of 1, after 1600 for chunks of 32.
                if (k % 50 == 0)
                    texture.apply (walk[(k / 50) % walk.size()]);
                const auto n = std::min ((size_t) chunks[k % chunks.size()], x.size() - i);
                texture.process (x.data() + i, (int) n);
                i += n;
            }
            jv::TextureProcessor::baselineLoops = false;
            return x;
        };
        const auto copies = render (false), inPlace = render (true);
        size_t differing = 0;
        // memcmp compares bits, where == would let -0 pass for +0 and would call two identical
        // NaNs different.
        for (size_t i = 0; i < copies.size(); ++i)
            differing += std::memcmp (&copies[i], &inPlace[i], sizeof (float)) != 0;
        EXPECT_EQ (differing, 0u) << "chunks of " << chunks.front();
    }
}

// Flat Warmth shelves at rest are skipped only where they would hand the samples back unchanged:
// signed zeros, denormals under DAZ, non-finite and huge samples, and shelves leaving a tilt, must
// still give the filters' bits.
TEST (TextureProcessor, FlatWarmthSkippedOnlyWhereTheShelvesPassTheSamples)
{
    auto withSpecials = [] (float special, int every) {
        auto x = concat (syllables (200.0, 0.25), silence (0.02));
        // Plants 5 special samples at a time. 97 is 3 x 32 + 1, so each run of -0 starts one
        // sample later within its 32-sample chunk than the run before.
        for (size_t i = 0; i < x.size(); i += (size_t) every)
            for (size_t k = i; k < std::min (x.size(), i + 5); ++k)
                x[k] = special;
        return x;
    };
    struct Case { const char* name; float special; int every; bool daz; float mix; };
    // Under DAZ arithmetic reads a denormal as 0, whereas a plain skip would hand it on unchanged
    // and show up as different bits.
    const Case cases[] = {
        { "-0 at mix 0", -0.0f, 97, false, 0.0f },
        { "-0 at mix 0.7", -0.0f, 97, false, 0.7f },
        { "denormals under DAZ", 1.0e-40f, 61, true, 0.0f },
        { "denormals", 1.0e-40f, 61, false, 0.0f },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 4000, false, 0.5f },
        { "inf", std::numeric_limits<float>::infinity(), 4000, false, 0.0f },
        { "huge", 1.0e36f, 3000, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto in = withSpecials (c.special, c.every);
        auto render = [&] (bool baseline) {
            std::unique_ptr<juce::ScopedNoDenormals> daz;
            if (c.daz)
                daz = std::make_unique<juce::ScopedNoDenormals>();
            jv::TextureProcessor::baselineLoops = baseline;
            jv::TextureProcessor texture;
            texture.prepare (48000.0);
            auto x = in;
            // k / 100 picks the phase: chunks 100 to 199 are tilted by 2 dB, and 200 to 399 are
            // flat again.
            for (size_t i = 0, k = 0; i < x.size(); ++k)
            {
                // Flat, then tilted, then flat again: the shelves come back to rest on their own.
                texture.apply (textureSettings (0, 6.0f, c.mix, 0.0f, (k / 100) % 3 == 1 ? 2.0f : 0.0f));
                const auto n = std::min ((size_t) 32, x.size() - i);
                texture.process (x.data() + i, (int) n);
                i += n;
            }
            jv::TextureProcessor::baselineLoops = false;
            return x;
        };
        const auto skipped = render (false), filtered = render (true);
        size_t differing = 0;
        for (size_t i = 0; i < skipped.size(); ++i)
            differing += std::memcmp (&skipped[i], &filtered[i], sizeof (float)) != 0;
        EXPECT_EQ (differing, 0u) << c.name;
    }
}
