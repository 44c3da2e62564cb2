/*
 * Shapes the level of one signal in place. Two compressors each turn the input into a scaled copy,
 * the copies are summed, and a transient lift and a trim scale the sum. Four one-pole envelopes of
 * the absolute input drive the gains and are the audio state carried between blocks. prepare must
 * come first, because it sets the coefficients and level floors for the sample rate; apply then
 * loads the settings that process reads. process either cuts the block into short runs for the
 * SSE2 path or hands it whole to the per-sample loop, and both use the same formulas.
 */
#include "JvRackImpact.h"

#include "JvRackFilters.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace jv
{
namespace
{
// Detector times at speed 1, plus a factor that apply multiplies into the transient setting, so
// the mode changes the lift as well as the compressor.
struct ImpactModeTimes { float attackMs, releaseMs, transientScale; };

ImpactModeTimes timesOf (int mode) noexcept
{
    if (mode == ImpactProcessor::aggressive) return { 0.8f, 45.0f, 1.2f };
    if (mode == ImpactProcessor::smooth)     return { 15.0f, 200.0f, 0.3f };
    return { 6.0f, 90.0f, 1.0f };
}

// The coefficient is the share of the old distance that remains, so 0 jumps straight to the input.
// From env 0 with input 1 and attack 0.9, the result is (0 - 1) * 0.9 + 1 = 0.1.
inline float follow (float env, float a, float attack, float release) noexcept
{
    return (env - a) * (a > env ? attack : release) + a;
}

// The floor keeps silence finite: an input of 0 reads as -180 dB rather than minus infinity.
inline float toDb (float x) noexcept { return 20.0f * std::log10 (std::max (x, 1.0e-9f)); }
inline float fromDb (float dB) noexcept { return std::pow (10.0f, dB * 0.05f); }

// Where an envelope stands sure of a result, the result is taken without log10 or pow: below
// the knee the main gain is the make-up alone, below -38 dBFS the parallel gain is its make-up,
// and a fast envelope under the slow one lifts nothing.
inline bool surelyNoLift (float fast, float slow, float amount) noexcept
{
    // std::max passes a NaN first argument through, and the 1e30 limits then fail for NaN and
    // infinity, so such envelopes take the full logarithm path. The 0.9999 margin leaves nearly
    // equal envelopes to the logarithms too, where rounding could decide the sign of the
    // difference.
    const auto f = std::max (fast, 1.0e-9f), s = std::max (slow, 1.0e-9f);
    return s <= 1.0e30f && f <= 1.0e30f && (f == s || f < s * 0.9999f || amount == 0.0f);
}
} // namespace

void ImpactProcessor::prepare (double newSampleRate) noexcept
{
    // The rate is stored first because setMainTimes reads the member. Zero, negative and NaN rates
    // fail the comparison and become 48000.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    parallelAttack = onePoleCoefficientMs (1.0, sampleRate);
    parallelRelease = onePoleCoefficientMs (60.0, sampleRate);
    fastAttack = onePoleCoefficientMs (1.0, sampleRate);
    fastRelease = onePoleCoefficientMs (20.0, sampleRate);
    slowAttack = onePoleCoefficientMs (15.0, sampleRate);
    slowRelease = onePoleCoefficientMs (150.0, sampleRate);
    // Punch at speed 1 until the next settings pick the real mode for the new rate.
    setMainTimes (punch, 1.0f);
    // The knee opens 3 dB under the threshold, so at -12 dB the floor sits just below -15 dB, a
    // level of about 0.178. It is computed here as well because apply refreshes it only when the
    // threshold changes.
    kneeFloor = levelSurelyUnderDb (thresholdDb - 3.0f);
    parallelFloor = levelSurelyUnderDb (-38.0f);
    parallelBelow = fromDb (19.158335f);
    reset();
}

void ImpactProcessor::reset() noexcept
{
    mainEnv = parallelEnv = fastEnv = slowEnv = 0.0f;
}

void ImpactProcessor::setMainTimes (int mode, float speed) noexcept
{
    // Speed divides both times: aggressive at speed 2 attacks in 0.4 ms and releases in 22.5 ms.
    // The speed must not be zero; apply clamps it before calling.
    const auto t = timesOf (mode);
    cachedMode = mode;
    cachedSpeed = speed;
    mainAttack = onePoleCoefficientMs (t.attackMs / speed, sampleRate);
    mainRelease = onePoleCoefficientMs (t.releaseMs / speed, sampleRate);
    transientScale = t.transientScale;
}

void ImpactProcessor::apply (const Settings& s) noexcept
{
    const auto speed = std::clamp (s.speed, 0.25f, 4.0f);
    // Retiming costs two exponentials, so speed changes under 0.001 are skipped. cachedSpeed stays
    // put meanwhile, so a slow drift still adds up and triggers an update. The negated test also
    // counts NaN as a change.
    if (s.mode != cachedMode || ! (std::abs (speed - cachedSpeed) < 0.001f))
        setMainTimes (s.mode, speed);

    if (! (s.thresholdDb == thresholdDb))
        kneeFloor = levelSurelyUnderDb (s.thresholdDb - 3.0f);
    thresholdDb = s.thresholdDb;
    // A ratio of at least 1 keeps the slope between 0 and 1, so the compressor cannot expand and
    // the division by ratio is never by zero.
    ratio = std::max (s.ratio, 1.0f);
    parallelAmount = std::max (s.parallel, 0.0f);
    // This must follow setMainTimes, which may just have replaced transientScale.
    transientAmount = std::max (s.transient, 0.0f) * transientScale;
}

void ImpactProcessor::process (float* x, int n) noexcept
{
    if (n < 1)
        return;
#if defined(__SSE2__)
    if (! baselineLoops)
    {
        // The envelopes continue from run to run, so the cuts do not restart the detectors: 150
        // samples go as 64, 64 and 22.
        for (int done = 0; done < n; done += maxRun)
            processRun (x + done, std::min (maxRun, n - done));
        return;
    }
#endif
    processInOrder (x, n);
}

#if defined(__SSE2__)
// The four envelopes never hear the gains, so a run's envelopes step side by side in one register,
// beside the main logarithms' calls, which their recursion overlaps; then each gain takes its
// logarithms and powers for the whole run, with the same arguments as the per-sample loop.
void ImpactProcessor::processRun (float* x, int n) noexcept
{
    // Needs n from 1 to maxRun: the scratch arrays hold maxRun entries and the last envelope row
    // is read at n - 1.
    const auto knee = kneeFloor, pFloor = parallelFloor, pBelow = parallelBelow;
    alignas (16) float envs[maxRun][4];
    float mainLog[maxRun], parallelLog[maxRun], fastLog[maxRun], slowLog[maxRun];
    {
        // The lane order main, parallel, fast, slow fixes the column meaning of envs for all the
        // loops below.
        auto env = _mm_setr_ps (mainEnv, parallelEnv, fastEnv, slowEnv);
        const auto attack = _mm_setr_ps (mainAttack, parallelAttack, fastAttack, slowAttack);
        const auto release = _mm_setr_ps (mainRelease, parallelRelease, fastRelease, slowRelease);
        // Clearing the sign bit gives the absolute value.
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        for (int i = 0; i < n; ++i)
        {
            const auto a = _mm_and_ps (_mm_set1_ps (x[i]), magnitude);
            const auto rising = _mm_cmpgt_ps (a, env);
            // The compare mask selects attack where the input exceeds the envelope and release
            // elsewhere, lane by lane, as follow does.
            const auto c = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
            env = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (env, a), c), a);
            _mm_store_ps (envs[i], env);
            const auto main = _mm_cvtss_f32 (env);
            // mainLog is filled only where this test holds. The gain loop repeats the same test
            // before reading it, so the two conditions must stay identical or it would read unset
            // entries.
            if (! (main < knee))
                mainLog[i] = toDb (main);
        }
        mainEnv = envs[n - 1][0];
        parallelEnv = envs[n - 1][1];
        fastEnv = envs[n - 1][2];
        slowEnv = envs[n - 1][3];
    }

    const auto slope = 1.0f - 1.0f / ratio;
    // At threshold -12 dB and ratio 3 the slope is 0.667 and the make-up 3.2 dB. A threshold above
    // 0 dB would give a negative value, which the clamp turns into 0.
    const auto makeupDb = std::clamp (thresholdDb * slope * -0.4f, 0.0f, 12.0f);
    const auto trim = 1.0f / (1.0f + 0.5f * parallelAmount);
    const auto gBelowKnee = fromDb (makeupDb - 0.0f);
    const auto thr = thresholdDb, pAmount = parallelAmount, tAmount = transientAmount;

    // The other logarithms, each loop nothing but independent calls, then the powers.
    alignas (16) float g[maxRun], pg[maxRun], h[maxRun];
    bool lifts[maxRun];
    for (int i = 0; i < n; ++i)
        if (! (envs[i][1] < pFloor))
            parallelLog[i] = toDb (envs[i][1]);
    for (int i = 0; i < n; ++i)
    {
        // The decision is kept because fastLog and slowLog stay unset where it is false.
        lifts[i] = ! surelyNoLift (envs[i][2], envs[i][3], tAmount);
        if (lifts[i])
        {
            fastLog[i] = toDb (envs[i][2]);
            slowLog[i] = toDb (envs[i][3]);
        }
    }
    for (int i = 0; i < n; ++i)
    {
        g[i] = gBelowKnee;
        if (! (envs[i][0] < knee))
        {
            const auto over = mainLog[i] - thr;
            auto reductionDb = 0.0f;
            // The quadratic knee meets both straight parts. With slope 0.667 it takes off 0 dB at
            // over = -3, 0.5 dB at 0 and 2 dB at 3, where over * slope is also 2.
            if (over >= 3.0f)
                reductionDb = over * slope;
            else if (over > -3.0f)
                reductionDb = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
            g[i] = fromDb (makeupDb - reductionDb);
        }
    }
    for (int i = 0; i < n; ++i)
    {
        pg[i] = pBelow;
        if (! (envs[i][1] < pFloor))
        {
            const auto pOver = parallelLog[i] + 38.0f;
            // 0.9166667 is 1 - 1/12. At 0 dBFS pOver is 38, so the gain is 19.16 - 34.83, about
            // -15.7 dB.
            pg[i] = fromDb (pOver > 0.0f ? 19.158335f - 0.9166667f * pOver : 19.158335f);
        }
    }
    for (int i = 0; i < n; ++i)
        h[i] = lifts[i] ? fromDb (std::min (std::max (fastLog[i] - slowLog[i], 0.0f) * tAmount * 0.8f, 9.0f)) : 1.0f;

    const auto pAmountV = _mm_set1_ps (pAmount), trimV = _mm_set1_ps (trim);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // x may have any alignment, hence the unaligned access, while the gain arrays are aligned
        // and i moves in fours. The factors are grouped as in the scalar tail, which handles the
        // last n % 4 samples.
        const auto in = _mm_loadu_ps (x + i);
        const auto mixed = _mm_add_ps (_mm_mul_ps (in, _mm_load_ps (g + i)), _mm_mul_ps (_mm_mul_ps (in, _mm_load_ps (pg + i)), pAmountV));
        _mm_storeu_ps (x + i, _mm_mul_ps (_mm_mul_ps (mixed, _mm_load_ps (h + i)), trimV));
    }
    for (; i < n; ++i)
        x[i] = (x[i] * g[i] + x[i] * pg[i] * pAmount) * h[i] * trim;
}
#endif

// Runs when SSE2 is absent or baselineLoops is set. A change to a formula or constant here must be
// made in processRun too, or the two paths drift apart.
void ImpactProcessor::processInOrder (float* x, int n) noexcept
{

    const auto slope = 1.0f - 1.0f / ratio;
    const auto makeupDb = std::clamp (thresholdDb * slope * -0.4f, 0.0f, 12.0f);
    const auto trim = 1.0f / (1.0f + 0.5f * parallelAmount);
    const auto gBelowKnee = fromDb (makeupDb - 0.0f);

    // The envelopes live in registers through the block; stores to x could alias the members.
    auto me = mainEnv, pe = parallelEnv, fe = fastEnv, se = slowEnv;
    const auto mA = mainAttack, mR = mainRelease, pA = parallelAttack, pR = parallelRelease;
    const auto fA = fastAttack, fR = fastRelease, sA = slowAttack, sR = slowRelease;
    const auto knee = kneeFloor, pFloor = parallelFloor, pBelow = parallelBelow;
    const auto thr = thresholdDb, pAmount = parallelAmount, tAmount = transientAmount;

    for (int i = 0; i < n; ++i)
    {
        const auto in = x[i];
        const auto a = std::abs (in);

        me = follow (me, a, mA, mR);
        auto g = gBelowKnee;
        // Written as a negation so that a NaN envelope goes through the logarithm and shows in the
        // output instead of passing for a quiet signal.
        if (! (me < knee))
        {
            const auto over = toDb (me) - thr;
            auto reductionDb = 0.0f;
            if (over >= 3.0f)
                reductionDb = over * slope;
            else if (over > -3.0f)
                reductionDb = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
            g = fromDb (makeupDb - reductionDb);
        }

        // Fixed 12:1 above -38 dBFS with its own make-up.
        pe = follow (pe, a, pA, pR);
        auto pg = pBelow;
        if (! (pe < pFloor))
        {
            const auto pOver = toDb (pe) + 38.0f;
            pg = fromDb (pOver > 0.0f ? 19.158335f - 0.9166667f * pOver : 19.158335f);
        }

        fe = follow (fe, a, fA, fR);
        se = follow (se, a, sA, sR);
        auto h = 1.0f;
        if (! surelyNoLift (fe, se, tAmount))
        {
            const auto boostDb = std::min (std::max (toDb (fe) - toDb (se), 0.0f) * tAmount * 0.8f, 9.0f);
            h = fromDb (boostDb);
        }

        // The trim offsets the added parallel path: at amount 1 the sum is scaled by 1 / 1.5.
        x[i] = (in * g + in * pg * pAmount) * h * trim;
    }
    mainEnv = me;
    parallelEnv = pe;
    fastEnv = fe;
    slowEnv = se;
}
} // namespace jv

namespace jv::rack
{
// Values are copied unlimited; apply bounds speed, ratio, parallel and transient, while the
// threshold is used as it comes.
ImpactProcessor::Settings ImpactUnit::settingsFrom (const StageContext& context) const
{
    const auto& s = context.settings;
    ImpactProcessor::Settings v;
    v.thresholdDb = s[EP::CompThreshDb];
    v.ratio = s[EP::CompRatio];
    v.parallel = s[EP::ParallelMix];
    v.transient = s[EP::TransientAmt];
    v.speed = s[EP::ImpactSpeed];
    v.mode = context.modes[knob::impact];
    return v;
}
} // namespace jv::rack
