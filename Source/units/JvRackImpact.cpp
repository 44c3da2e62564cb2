#include "JvRackImpact.h"

#include "JvRackFilters.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
struct ImpactModeTimes { float attackMs, releaseMs, transientScale; };

ImpactModeTimes timesOf (int mode) noexcept
{
    if (mode == ImpactProcessor::aggressive) return { 0.8f, 45.0f, 1.2f };
    if (mode == ImpactProcessor::smooth)     return { 15.0f, 200.0f, 0.3f };
    return { 6.0f, 90.0f, 1.0f };
}

inline float follow (float env, float a, float attack, float release) noexcept
{
    return (env - a) * (a > env ? attack : release) + a;
}

inline float toDb (float x) noexcept { return 20.0f * std::log10 (std::max (x, 1.0e-9f)); }
inline float fromDb (float dB) noexcept { return std::pow (10.0f, dB * 0.05f); }

// Where an envelope stands sure of a result, the result is taken without log10 or pow: below
// the knee the main gain is the make-up alone, below -38 dBFS the parallel gain is its make-up,
// and a fast envelope under the slow one lifts nothing.
inline bool surelyNoLift (float fast, float slow, float amount) noexcept
{
    const auto f = std::max (fast, 1.0e-9f), s = std::max (slow, 1.0e-9f);
    return s <= 1.0e30f && f <= 1.0e30f && (f == s || f < s * 0.9999f || amount == 0.0f);
}
} // namespace

void ImpactProcessor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    parallelAttack = onePoleCoefficientMs (1.0, sampleRate);
    parallelRelease = onePoleCoefficientMs (60.0, sampleRate);
    fastAttack = onePoleCoefficientMs (1.0, sampleRate);
    fastRelease = onePoleCoefficientMs (20.0, sampleRate);
    slowAttack = onePoleCoefficientMs (15.0, sampleRate);
    slowRelease = onePoleCoefficientMs (150.0, sampleRate);
    // Punch at speed 1 until the next settings pick the real mode for the new rate.
    setMainTimes (punch, 1.0f);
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
    if (s.mode != cachedMode || ! (std::abs (speed - cachedSpeed) < 0.001f))
        setMainTimes (s.mode, speed);

    if (! (s.thresholdDb == thresholdDb))
        kneeFloor = levelSurelyUnderDb (s.thresholdDb - 3.0f);
    thresholdDb = s.thresholdDb;
    ratio = std::max (s.ratio, 1.0f);
    parallelAmount = std::max (s.parallel, 0.0f);
    transientAmount = std::max (s.transient, 0.0f) * transientScale;
}

void ImpactProcessor::process (float* x, int n) noexcept
{
    if (n < 1)
        return;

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
