/*
 * Renders squares, onsets, level steps and mixed signals through a jv::ImpactProcessor and
 * measures the gain that comes out. Most tests fill a Settings, pass it to a helper that prepares,
 * configures and runs a new processor, and compare the result with figures worked out from the
 * compressor's curve. Time-dependent behaviour is read sample by sample after an onset or step.
 * The last test instead renders one signal with each of two loop implementations, chosen by a
 * static switch, and compares their bits.
 */
#include "JvRackImpact.h"

#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/StageHarness.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace jv::testing;
using Settings = jv::ImpactProcessor::Settings;

namespace
{
// A new processor for each call starts from cleared detectors, so two renders differ only through
// their settings and input. The sample rate must be set by prepare before apply and any
// processing.
std::vector<float> renderImpact (const Settings& s, const std::vector<float>& x, double rate = 48000.0)
{
    jv::ImpactProcessor impact;
    impact.prepare (rate);
    impact.apply (s);
    return renderChunks (impact, x);
}

/** Gain in dB once the detectors have settled on a steady level. */
double settledGainDb (const Settings& s, double levelDb)
{
    // A square keeps one magnitude throughout, so the envelopes come to rest and the ratio of
    // peaks is the gain itself.
    const auto in = square (dbToGain (levelDb), 1.0);
    const auto out = renderImpact (s, in);
    return gainToDb (peak (steadyPart (out, 0.8)) / peak (steadyPart (in, 0.8)));
}
} // namespace

// The expected gain is make-up minus reduction. Make-up is -threshold x (1 - 1/ratio) x 0.4, kept
// within 0 to 12 dB. The knee reaches 3 dB either side of the threshold, where reduction is slope
// x (over + 3)^2 / 12: at the threshold with 3:1 that is 2/3 x 9/12 = 0.5 dB. At -20 dB and 4:1, a
// 0 dB input loses 20 x 3/4 = 15 dB and regains 6.
TEST (ImpactProcessor, StaticCurveWithSoftKneeAndCappedMakeUp)
{
    struct Case { float thresholdDb, ratio, levelDb; double expectedDb; };
    for (auto c : { Case { -12.0f, 3.0f, -60.0f, 3.2 },      // make-up alone: 12 dB x 2/3 x 0.4
                    Case { -40.0f, 20.0f, -80.0f, 12.0 },    // 15.2 dB make-up stops at 12
                    Case { 6.0f, 3.0f, -60.0f, 0.0 },        // a threshold above 0 dB gives no make-up
                    Case { -12.0f, 3.0f, -6.0f, 3.2 - 4.0 }, // 6 dB over at 3:1
                    Case { -12.0f, 3.0f, -12.0f, 3.2 - 0.5 },// knee centre: slope x 9 / 12
                    Case { -12.0f, 3.0f, -16.0f, 3.2 },      // below the knee
                    Case { -20.0f, 4.0f, 0.0f, 6.0 - 15.0 },
                    Case { -12.0f, 1.0f, -3.0f, 0.0 } })     // ratio 1 neither reduces nor makes up
    {
        Settings s;
        s.thresholdDb = c.thresholdDb;
        s.ratio = c.ratio;
        EXPECT_NEAR (settledGainDb (s, c.levelDb), c.expectedDb, 0.01)
            << c.thresholdDb << " dB at " << c.ratio << ":1, input " << c.levelDb << " dB";
    }
}

TEST (ImpactProcessor, ParallelCompressorIsTwelveToOneAboveMinus38WithFixedMakeUp)
{
    for (auto amount : { 1.0f, 0.5f })
        for (auto levelDb : { -60.0, -38.0, -26.0, -6.0 })
        {
            // Ratio 1 holds the main compressor at unity, so the dry path counts as exactly 1 in
            // the sum below.
            Settings s;
            s.ratio = 1.0f;
            s.parallel = amount;
            // The parallel branch alone: unity below -38 dBFS plus 19.16 dB, 1 dB per 12 above it.
            const auto branchDb = 19.158335 - std::max (levelDb + 38.0, 0.0) * 11.0 / 12.0;
            // The branch is added to the dry signal and the sum divided by 1 + amount / 2. At -26
            // dB and full amount the branch is 12 dB over, loses 11 and stands at 8.16 dB, a
            // factor of 2.558; (1 + 2.558) / 1.5 is about 7.5 dB.
            const auto expected = gainToDb ((1.0 + amount * std::pow (10.0, branchDb / 20.0)) / (1.0 + 0.5 * amount));
            EXPECT_NEAR (settledGainDb (s, levelDb), expected, 0.01) << "amount " << amount << " at " << levelDb << " dB";
        }
}

TEST (ImpactProcessor, TransientBoosterLiftsOnsetsOnlyAndNeverMoreThanNineDb)
{
    // The leading silence leaves both envelopes at rest, so the square's first samples are a full
    // onset.
    const auto onset = concat (silence (0.2), square (dbToGain (-20.0), 1.0));
    const auto onsetStart = (size_t) (0.2 * 48000.0);
    struct Case { int mode; float amount; double minLiftDb, maxLiftDb; };
    // Modes 0, 1 and 2 are smooth, punch and aggressive. The row with amount 0 allows no lift at
    // all.
    for (auto c : { Case { 1, 1.0f, 6.0, 9.0 }, Case { 2, 1.0f, 8.0, 9.0 }, Case { 0, 1.0f, 4.0, 6.0 },
                    Case { 1, 0.0f, 0.0, 0.0 } })
    {
        Settings s;
        s.ratio = 1.0f;
        s.transient = c.amount;
        s.mode = c.mode;
        const auto out = renderImpact (s, onset);
        double lift = 0.0;
        // The boost is sought in the first 50 ms. Dividing sample by sample works because the
        // square never passes through zero.
        for (size_t i = onsetStart; i < onsetStart + 2400; ++i)
            lift = std::max (lift, gainToDb (std::abs (out[i]) / std::abs (onset[i])));
        EXPECT_GE (lift, c.minLiftDb - 1.0e-4) << "mode " << c.mode << " amount " << c.amount;
        EXPECT_LE (lift, c.maxLiftDb + 1.0e-4) << "mode " << c.mode << " amount " << c.amount;

        // A steady level settles to equal fast and slow envelopes: no boost.
        const auto tail = std::vector<float> (out.end() - 4800, out.end());
        EXPECT_NEAR (gainToDb (peak (tail) / dbToGain (-20.0)), 0.0, 0.01) << "mode " << c.mode;
    }
}

TEST (ImpactProcessor, ModeAndSpeedSetTheAttackAndOutOfRangeValuesAreClamped)
{
    // The quiet part lies 30 dB under the threshold, so no reduction is in place when the step
    // arrives; the loud part is 24 dB over and settles 21.6 dB down at 10:1.
    const auto step = concat (square (dbToGain (-60.0), 0.1), square (dbToGain (-6.0), 0.4));
    auto render = [&] (int mode, float speed) {
        Settings s;
        s.thresholdDb = -30.0f;
        s.ratio = 10.0f;
        s.mode = mode;
        s.speed = speed;
        return renderImpact (s, step);
    };
    // Samples after the step until the gain has come down halfway to where it settles.
    auto halfwayAfterStep = [&] (const std::vector<float>& out) {
        // Input magnitude is constant from here on, so the output's magnitude follows the gain.
        // Halfway is taken in linear amplitude, not in dB.
        const auto start = (size_t) (0.1 * 48000.0);
        const auto settled = std::abs (out.back()), first = std::abs (out[start]);
        for (size_t i = start; i < out.size(); ++i)
            if (std::abs (out[i]) < 0.5f * (settled + first))
                return (int) (i - start);
        // A gain that never gets halfway counts as the whole length, longer than any real result.
        return (int) out.size();
    };

    const auto aggressive = halfwayAfterStep (render (2, 1.0f));
    const auto punch = halfwayAfterStep (render (1, 1.0f));
    const auto smooth = halfwayAfterStep (render (0, 1.0f));
    EXPECT_LT (aggressive, punch);
    EXPECT_LT (punch, smooth);
    EXPECT_LT (halfwayAfterStep (render (1, 4.0f)), punch);

    // Whole renders are compared sample for sample. Speed stops at 0.25 and 4, but a mode outside
    // 0 to 2 falls back to punch instead of the nearest end: 3 does not become aggressive, nor -1
    // smooth.
    EXPECT_EQ (render (1, 10.0f), render (1, 4.0f));
    EXPECT_EQ (render (1, 0.0f), render (1, 0.25f));
    EXPECT_EQ (render (3, 1.0f), render (1, 1.0f));
    EXPECT_EQ (render (-1, 1.0f), render (1, 1.0f));
}

TEST (ImpactProcessor, SilenceStaysSilentAndProcessingIsRealtimeSafe)
{
    // Make-up at its cap, full parallel and full boost would raise any residue the processor added
    // to the zeros.
    Settings s;
    s.thresholdDb = -40.0f;
    s.ratio = 20.0f;
    s.parallel = 1.0f;
    s.transient = 1.0f;
    jv::ImpactProcessor impact;
    impact.prepare (44100.0);
    auto buffer = silence (0.1, 44100.0);
    // Only apply and process run under the guard; prepare has already been called outside it.
    EXPECT_REALTIME_SAFE (impact.apply (s); for (size_t i = 0; i + 32 <= buffer.size(); i += 32) impact.process (buffer.data() + i, 32));
    EXPECT_EQ (peak (buffer), 0.0);
}

// The run-at-a-time loops take a run's envelopes first and then each gain over the run: through
// every mode, thresholds on both sides of the signal, silence, tiny and overloaded samples, settings
// moved between chunks and chunks of any length, they give the per-sample loop's bits.
TEST (ImpactProcessor, RunAtATimeLoopsGiveThePerSampleLoopsBits)
{
    auto in = concat (concat (concat (concat (syllables (220.0, 0.8, 48000.0), silence (0.05)), noise (0.2, 48000.0, 1.0e-30f)),
                              noise (0.2, 48000.0, 4.0f)), vowel (330.0, 0.3, 48000.0, 0.05f));
    in[1000] = -0.0f;
    // Placed late, so whatever the infinity leaves in the detectors can reach only the last 200
    // samples and the rest is still compared on finite values.
    in[in.size() - 200] = std::numeric_limits<float>::infinity();
    auto settings = [] (float threshold, float ratio, float parallel, float transient, float speed, int mode) {
        Settings s;
        s.thresholdDb = threshold; s.ratio = ratio; s.parallel = parallel; s.transient = transient; s.speed = speed; s.mode = mode;
        return s;
    };
    // Includes a ratio below 1 and an unknown mode, so both loops must also treat out-of-range
    // settings alike.
    const std::vector<Settings> walk {
        settings (-12.0f, 3.0f, 0.4f, 0.6f, 1.0f, jv::ImpactProcessor::punch),
        settings (-40.0f, 20.0f, 1.0f, 1.0f, 4.0f, jv::ImpactProcessor::aggressive),
        settings (-6.0f, 0.5f, 0.0f, 0.0f, 0.25f, jv::ImpactProcessor::smooth),
        settings (-200.0f, 2.0f, 0.7f, 0.3f, 1.0f, 9),
        settings (0.0f, 1.0f, 0.2f, 1.0f, 2.0f, jv::ImpactProcessor::punch),
    };
    // Single samples leave nothing to batch, 32 is an even block, and the mixed lengths leave odd
    // remainders and exceed 32.
    for (auto chunks : std::vector<std::vector<int>> { { 1 }, { 32 }, { 7, 64, 200, 3 } })
    {
        auto render = [&] (bool baseline) {
            // The switch is static and shared by every processor, so it is put back before
            // returning; otherwise later renders would stay on the per-sample loop.
            jv::ImpactProcessor::baselineLoops = baseline;
            jv::ImpactProcessor impact;
            impact.prepare (48000.0);
            auto x = in;
            for (size_t i = 0, k = 0; i < x.size(); ++k)
            {
                // Settings change every 40 chunks while the envelopes carry on. With single-sample
                // chunks that is every 40 samples, with the mixed lengths every 10 x 274 = 2740.
                if (k % 40 == 0)
                    impact.apply (walk[(k / 40) % walk.size()]);
                const auto n = std::min ((size_t) chunks[k % chunks.size()], x.size() - i);
                impact.process (x.data() + i, (int) n);
                i += n;
            }
            jv::ImpactProcessor::baselineLoops = false;
            return x;
        };
        const auto wide = render (false), plain = render (true);
        size_t differing = 0;
        // Bytes are compared because == would accept -0 for +0 and reject two identical NaNs.
        // Counting gives one failure per chunk pattern instead of one per sample.
        for (size_t i = 0; i < wide.size(); ++i)
            differing += std::memcmp (&wide[i], &plain[i], sizeof (float)) != 0;
        EXPECT_EQ (differing, 0u) << "chunks of " << chunks.front();
    }
}
