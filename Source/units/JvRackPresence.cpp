/*
 * Shapes a mono signal in place with a high-pass, three peaking bands, a high shelf and a
 * mode-dependent low-pass, then de-esses it by subtracting part of its high band. prepare() must
 * come first, since it sets the sample rate that every later filter design uses; apply() then
 * designs the tone sections, and process() runs them. With SSE2, process() steps all eight filters
 * together in two registers, otherwise it runs them one after another. Both paths carry filter
 * state and the de-esser's envelope from block to block. At the end, the rack unit turns its stage
 * context into the Settings that apply() takes.
 */
#include "JvRackPresence.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace jv
{
namespace
{
// What a mode fixes: the frequencies are used as they stand, the dB offsets are added to the
// user's gains, and highPassFloorHz is a lower bound on the user's high-pass.
struct PresenceModeShape
{
    double presenceHz, presenceOffsetDb, mudHz, airOffsetDb, highPassFloorHz, lowPassHz;
    bool lowPass;
};

PresenceModeShape shapeOf (int mode) noexcept
{
    switch (mode)
    {
        case PresenceProcessor::forward: return { 4000.0, 2.0, 350.0, 0.0, 0.0, 0.0, false };
        case PresenceProcessor::radio:   return { 2000.0, 4.0, 350.0, 0.0, 320.0, 5500.0, true };
        case PresenceProcessor::dark:    return { 2500.0, -2.0, 300.0, -4.0, 0.0, 9000.0, true };
        // Any mode number without its own case lands here, so an out-of-range mode still gets a
        // usable shape.
        default:                         return { 3500.0, 0.0, 350.0, 0.0, 0.0, 9000.0, false };
    }
}

// Lies far from any normal setting, so the first apply() after prepare() finds a difference and
// designs the sections at the new rate.
constexpr float neverSet = -12345.0f;
} // namespace

void PresenceProcessor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    sections[deessDetector].design (CookbookBiquad::Kind::bandPass, sampleRate, 6500.0, 1.5);
    sections[deessSplit].design (CookbookBiquad::Kind::highPass, sampleRate, 5000.0, 0.7071);
    cached.fill (neverSet);
    envAttack = onePoleCoefficientMs (1.0, sampleRate);
    envRelease = onePoleCoefficientMs (60.0, sampleRate);
    deessFloor = levelSurelyUnderDb (-32.0f);
    reset();
}

void PresenceProcessor::reset() noexcept
{
    // Clears only the running state; the coefficients stay, so no new apply() is needed after a
    // reset.
    for (auto& s : sections)
        s.clear();
    env = 0.0f;
}

void PresenceProcessor::apply (const Settings& s) noexcept
{
    // Kept out of the comparison below because no filter depends on it; a change takes effect
    // without a redesign.
    deessAmount = std::clamp (s.deess, 0.0f, 1.0f);

    const std::array<float, 6> inputs { s.highPassHz, s.bodyDb, s.mudDb, s.presenceDb, s.airDb, (float) s.mode };
    // Inputs are compared with the last designed values, not the last received ones, so a slow
    // drift adds up until it passes 0.01. The negated test also makes a NaN input count as
    // changed. Modes are whole numbers, so any mode change passes the limit.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (! (std::abs (inputs[i] - cached[i]) <= 0.01f))
            return redesign (inputs, s.mode);
}

void PresenceProcessor::redesign (const std::array<float, 6>& inputs, int mode) noexcept
{
    using K = CookbookBiquad::Kind;
    cached = inputs;
    lowPassOn = false;

    const auto shape = shapeOf (mode);
    if (shape.lowPass)
    {
        lowPassOn = true;
        sections[modeLowPass].design (K::lowPass, sampleRate, shape.lowPassHz, 0.7071);
    }
    else if (mode != forward)
    {
        // The low-pass section is stepped even when its output is dropped, so it is designed here
        // too. Forward is left out because its shape has no corner frequency (0 Hz); the section
        // then keeps its earlier coefficients.
        sections[modeLowPass].design (K::lowPass, sampleRate, shape.lowPassHz, 0.7071);
    }

    // The highest of the three wins: a setting of 80 Hz gives 320 Hz in radio and 80 Hz in
    // forward, while 0 Hz in forward gives 10 Hz.
    const auto hp = std::max ({ (double) inputs[0], shape.highPassFloorHz, 10.0 });
    sections[highPass].design (K::highPass, sampleRate, hp, 0.7071);
    sections[body].design (K::peaking, sampleRate, 200.0, 0.8, inputs[1]);
    sections[mud].design (K::peaking, sampleRate, shape.mudHz, 1.2, inputs[2]);
    sections[presence].design (K::peaking, sampleRate, shape.presenceHz, 0.9, inputs[3] + shape.presenceOffsetDb);
    sections[air].design (K::highShelf, sampleRate, 10000.0, 1.0, inputs[4] + shape.airOffsetDb);
}

float PresenceProcessor::deEss (float e, float detected, float high) noexcept
{
    const auto d = std::abs (detected);
    // One-pole follower on the rectified detector: the coefficient is the share of the old
    // distance that remains. From env 0 with d 1, a coefficient of 0.9 gives (0 - 1) * 0.9 + 1 =
    // 0.1.
    env = (env - d) * (env < d ? envAttack : envRelease) + d;

    // Subtracting 0 * high instead of returning e keeps the arithmetic of a zero cut, so a NaN or
    // infinity in the high band still shows in the output, as it does in finishCuts.
    if (cutsNothing (env))
        return e - 0.0f * high;
    return e - cutOver (env) * high;
}

// -32 dBFS threshold at 4:1, at most 18 dB off the band above 5 kHz. Under the threshold, or at no
// amount, nothing is cut, and that needs no log10 or pow.
bool PresenceProcessor::cutsNothing (float level) const noexcept
{
    // An infinite or NaN level fails both tests and takes the full calculation, even at zero
    // amount.
    return level < deessFloor || (deessAmount == 0.0f && level <= 1.0e30f);
}

float PresenceProcessor::cutOver (float level) const noexcept
{
    return cutAtLog (std::log10 (std::max (level, 1.0e-9f)));
}

float PresenceProcessor::cutAtLog (float log10Level) const noexcept
{
    // Worked example: a level of -12 dB is 20 dB over, times 0.75 is 15, capped at 12; at amount
    // 0.5 the reduction is 12 * 0.5 * 1.5 = 9 dB. The result is the fraction of the high band to
    // subtract, here 1 - 10^-0.45, about 0.65.
    const auto over = std::max (20.0f * log10Level + 32.0f, 0.0f) * 0.75f;
    const auto reductionDb = std::min (over, 12.0f) * deessAmount * 1.5f;
    return 1.0f - std::pow (10.0f, -reductionDb * 0.05f);
}

void PresenceProcessor::processInSeries (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        auto e = x[i];
        for (int s = highPass; s <= air; ++s)
            e = sections[(size_t) s].processSample (e);
        // Stepped whether or not it is heard, so its state follows the signal and switching it on
        // does not start from old history.
        const auto lp = sections[modeLowPass].processSample (e);
        if (lowPassOn)
            e = lp;

        const auto detected = sections[deessDetector].processSample (e);
        x[i] = deEss (e, detected, sections[deessSplit].processSample (e));
    }
}

#if defined(__SSE2__)
namespace
{
template <int i> float lane (__m128 v) noexcept
{
    return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i)));
}
} // namespace

// Each section works one sample behind the one feeding it: high-pass, Body, Mud and Presence in the
// first register, Air, the mode low-pass and the de-esser's two filters (both fed the same sample)
// in the second. Step t feeds sample t to the high-pass and hands sample t - 6 to the de-esser.
template <bool withLowPass>
void PresenceProcessor::processWavefront (float* x, int n) noexcept
{
    // The two registers are loaded from consecutive sections, so the enum order is part of the
    // algorithm.
    static_assert (highPass == 0 && air == 4 && modeLowPass == 5 && deessDetector == 6 && deessSplit == 7);
    constexpr int depth = 6;
    // Lanes outside the run keep their state, so the wavefront fills and drains inside one block.
    auto lanesFrom = [this] (int first) noexcept
    {
        return std::array<CookbookBiquad*, 4> { &sections[(size_t) first], &sections[(size_t) first + 1],
                                                &sections[(size_t) first + 2], &sections[(size_t) first + 3] };
    };
    BiquadLanes front (lanesFrom (highPass)), back (lanesFrom (air));
    // How many samples each lane lags behind step t; both de-esser lanes share lag 6.
    const auto depthFront = _mm_setr_epi32 (0, 1, 2, 3), depthBack = _mm_setr_epi32 (4, 5, 6, 6);
    const auto count = _mm_set1_epi32 (n), none = _mm_set1_epi32 (-1);
    auto y0 = _mm_setzero_ps(), y1 = _mm_setzero_ps();
    auto airBefore = _mm_setzero_ps();   // Air's output one step before y1's

    constexpr int pending = 64;
    float levels[pending], bands[pending], highs[pending];
    auto level = env;   // in a register: stores to x could alias the member
    const auto attack = envAttack, release = envRelease;
    auto finishCuts = [&] (int first, int count) noexcept
    {
        // The logarithms first, a loop of calls alone, then the powers.
        float logs[pending];
        bool cuts[pending];
        for (int k = 0; k < count; ++k)
            if ((cuts[k] = ! cutsNothing (levels[k])))
                logs[k] = std::log10 (std::max (levels[k], 1.0e-9f));
        for (int k = 0; k < count; ++k)
            x[first + k] = bands[k] - (cuts[k] ? cutAtLog (logs[k]) : 0.0f) * highs[k];
    };

    auto run = [&] (auto masked, int from, int to) noexcept
    {
        for (int t = from; t < to; ++t)
        {
            // Shifts each output one lane up, so every section receives its predecessor's previous
            // output, and puts the new sample in lane 0. Past the end of the block a zero goes in,
            // and the mask keeps it out of the filter state.
            const auto in0 = _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (y0), 4)),
                                          _mm_set_ss (t < n ? x[t] : 0.0f));
            const auto presenceAndAir = _mm_shuffle_ps (y0, y1, _MM_SHUFFLE (0, 0, 3, 3));
            // Both choices are sample t - 6: the low-pass output of the previous step, or Air's
            // output from two steps back, which makes up for the skipped stage's delay.
            const auto e = withLowPass ? _mm_shuffle_ps (y1, y1, _MM_SHUFFLE (1, 1, 1, 1)) : airBefore;
            const auto in1 = _mm_shuffle_ps (presenceAndAir, e, _MM_SHUFFLE (0, 0, 2, 0));

            __m128 live0 {}, live1 {};
            if constexpr (decltype (masked)::value)
            {
                const auto tv = _mm_set1_epi32 (t);
                const auto k0 = _mm_sub_epi32 (tv, depthFront), k1 = _mm_sub_epi32 (tv, depthBack);
                live0 = _mm_castsi128_ps (_mm_and_si128 (_mm_cmpgt_epi32 (k0, none), _mm_cmpgt_epi32 (count, k0)));
                live1 = _mm_castsi128_ps (_mm_and_si128 (_mm_cmpgt_epi32 (k1, none), _mm_cmpgt_epi32 (count, k1)));
            }
            // Must be taken before y1 is overwritten below, or the path without low-pass would run
            // one sample early.
            airBefore = _mm_shuffle_ps (y1, y1, _MM_SHUFFLE (0, 0, 0, 0));
            if constexpr (decltype (masked)::value)
            {
                y0 = front.stepWhere (in0, live0);
                y1 = back.stepWhere (in1, live1);
            }
            else
            {
                y0 = front.step (in0);
                y1 = back.step (in1);
            }

            if (const auto s = t - depth; s >= 0 && s < n)
            {
                // The de-esser's level follows here; its cuts, which only reach the output, are
                // taken a run at a time after it, so the library calls stay out of this loop.
                const auto d = std::abs (lane<2> (y1));
                level = (level - d) * (level < d ? attack : release) + d;
                // A mask works as the remainder because pending is a power of two. For n = 100 the
                // cuts are finished at s = 63 (64 samples from 0) and at s = 99 (36 samples from
                // 64). Writing x in place is fine, since input is read six samples ahead of s.
                const auto k = s & (pending - 1);
                levels[k] = level;
                bands[k] = _mm_cvtss_f32 (e);
                highs[k] = lane<3> (y1);
                if (k == pending - 1 || s == n - 1)
                    finishCuts (s - k, k + 1);
            }
        }
    };
    // Only the first and last six steps have lanes outside the block and need masks. With n = 3
    // the middle run is empty and the last covers steps 6 to 8, so it is always n + 6 steps in
    // total.
    run (std::true_type {}, 0, depth);
    run (std::false_type {}, depth, n);
    run (std::true_type {}, std::max (depth, n), n + depth);
    env = level;

    front.store();
    back.store();
}
#endif

void PresenceProcessor::process (float* x, int n) noexcept
{
    // An empty block leaves the state untouched.
    if (n < 1)
        return;
#if defined(__SSE2__)
    if (lowPassOn)
        processWavefront<true> (x, n);
    else
        processWavefront<false> (x, n);
#else
    processInSeries (x, n);
#endif
}
} // namespace jv

namespace jv::rack
{
PresenceProcessor::Settings PresenceUnit::settingsFrom (const StageContext& context) const
{
    const auto& s = context.settings;
    PresenceProcessor::Settings v;
    v.highPassHz = s[EP::HpfHz];
    v.bodyDb = s[EP::BodyDb];
    v.mudDb = s[EP::MudDb];
    v.presenceDb = s[EP::PresenceDb];
    v.airDb = s[EP::AirDb];
    v.deess = s[EP::Deess];
    // The mode comes from the context's separate mode list, not from the settings array.
    v.mode = context.modes[knob::presence];
    return v;
}
} // namespace jv::rack
