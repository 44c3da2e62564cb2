/*
 * Turns knob positions, modes and detail trims into the settings the engine runs on. A preset
 * carries base settings and, for each knob, a map of target rows and red rows; compileArch copies
 * these into bounded lists. computeSettings applies them directly: targets, then red rows, knob by
 * knob, then detail trims, then limits and pins. SettingsPlan follows the same rules for repeated
 * calls: build sorts out for one set of modes which rows still matter, and evaluate reuses that
 * plan and the last answer. The map functions supply the default rows that make puts into a new
 * preset.
 */
#include "Presets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <limits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
#endif

namespace jv
{
namespace
{
// NaN fails x > 0 and so gives 0.
constexpr float clamp01 (float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

constexpr bool isSetting (int setting) noexcept { return setting >= 0 && setting < numEngineSettings; }

// Every byte alike, eight at a time: the arrays are whole words.
template <typename T, size_t n>
bool sameBits (const std::array<T, n>& a, const std::array<T, n>& b) noexcept
{
    static_assert (sizeof (a) % 8 == 0);
    std::uint64_t differ = 0;
    for (size_t i = 0; i < sizeof (a); i += 8)
    {
        std::uint64_t x, y;
        std::memcpy (&x, reinterpret_cast<const char*> (a.data()) + i, 8);
        std::memcpy (&y, reinterpret_cast<const char*> (b.data()) + i, 8);
        differ |= x ^ y;
    }
    return differ == 0;
}

// modeBit is 1 << mode, so a mask of 8 acts in mode 3 and a mask of 2 in mode 1.
constexpr bool acts (int modeMask, std::uint32_t modeBit) noexcept { return ((std::uint32_t) modeMask & modeBit) != 0; }

constexpr float redZoneStart = 0.85f;

// As an unsigned mask, -1 has all 32 bits set, which covers each mode from 0 to 31.
constexpr int all = -1;

// Mode masks of single modes, by knob.
constexpr int chorus = 1, flanger = 2, phaser = 4, tremolo = 8, filter = 16;
constexpr int layersDouble = 2, layersWide = 4, layersHarmony = 8, layersChoir = 16;
constexpr int spaceEcho = 4, spaceAtmosphere = 8;

// Each row is knob, detail, setting, amount and multiplicative. The amount is the trim at either
// end of the detail's travel: added or taken away, or used as a power of two when multiplicative,
// so 1.5 there scales by 2.83 at 1 and by 0.354 at 0. One detail may have several rows, and two
// details may trim one setting, as with PresenceDb.
constexpr std::array<DetailTarget, 41> detailTable { {
    { 0, 0, EP::TransientAmt, 0.4f, false },
    { 0, 1, EP::ParallelMix, 0.4f, false },
    { 0, 2, EP::CompThreshDb, -12.0f, false },
    { 0, 2, EP::CompRatio, 2.0f, false },
    { 0, 3, EP::ImpactSpeed, 1.5f, true },
    { 1, 0, EP::MotionRate, 1.5f, true },
    { 1, 1, EP::MotionDepth, 0.4f, false },
    { 1, 2, EP::MotionFeedback, 0.35f, false },
    { 1, 3, EP::MotionMix, 0.5f, false },
    { 2, 0, EP::Warmth, 6.0f, false },
    { 2, 1, EP::Drive, 10.0f, false },
    { 2, 2, EP::LoFi, 0.5f, false },
    { 2, 3, EP::SatMix, 0.5f, false },
    { 3, 0, EP::BodyDb, 5.0f, false },
    { 3, 1, EP::MudDb, -5.0f, false },
    { 3, 1, EP::PresenceDb, 2.0f, false },
    { 3, 2, EP::PresenceDb, 5.0f, false },
    { 3, 2, EP::Deess, 0.3f, false },
    { 3, 3, EP::AirDb, 6.0f, false },
    { 4, 0, EP::DoubleCount, 1.5f, false },
    { 4, 0, EP::HarmonyVoices, 1.5f, false },
    { 4, 0, EP::ChoirSize, 1.0f, false },
    { 4, 1, EP::DoubleWidth, 0.4f, false },
    { 4, 1, EP::WideDetune, 6.0f, false },
    { 4, 1, EP::WideDelayMs, 5.0f, false },
    { 4, 1, EP::HarmonySpread, 0.4f, false },
    { 4, 1, EP::ChoirSpread, 0.4f, false },
    { 4, 2, EP::DoubleDetune, 6.0f, false },
    { 4, 2, EP::HarmonyHumanize, 0.4f, false },
    { 4, 2, EP::ChoirHumanize, 0.4f, false },
    { 4, 3, EP::DoubleMix, 1.0f, true },
    { 4, 3, EP::WideMix, 1.0f, true },
    { 4, 3, EP::HarmonyMix, 1.0f, true },
    { 4, 3, EP::ChoirMix, 1.0f, true },
    { 5, 0, EP::Distance, 0.5f, false },
    { 5, 1, EP::ReverbWidth, 0.5f, false },
    { 5, 2, EP::DelaySend, 0.3f, false },
    { 5, 2, EP::DelayFeedback, 0.2f, false },
    { 5, 2, EP::ThrowAmount, 0.4f, false },
    { 5, 3, EP::ReverbSize, 0.3f, false },
    { 5, 3, EP::PreDelayMs, 20.0f, false },
} };

// The ranges as two plain arrays, so the limits run over whole vectors.
template <bool upper>
constexpr EngineSettings rangeEnds() noexcept
{
    EngineSettings ends {};
    for (size_t i = 0; i < ends.size(); ++i)
        ends[i] = upper ? epTable[i].maximum : epTable[i].minimum;
    return ends;
}
constexpr EngineSettings minima = rangeEnds<false>(), maxima = rangeEnds<true>();

// The settings before any knob acts. They show through wherever no row acts in the current mode,
// and a red row without a target starts from them: LoFi rises from the 0 given here. Settings not
// named stay 0 until the limits are applied.
EngineSettings genericBase() noexcept
{
    EngineSettings b {};
    b[EP::CompThreshDb] = -12.0f;  b[EP::CompRatio] = 3.0f;       b[EP::ParallelMix] = 0.0f;     b[EP::TransientAmt] = 0.0f;
    b[EP::RetuneMs] = 50.0f;       b[EP::Correction] = 0.5f;      b[EP::Humanize] = 0.5f;        b[EP::Drive] = 0.0f;
    b[EP::SatMix] = 0.0f;          b[EP::LoFi] = 0.0f;            b[EP::HpfHz] = 80.0f;          b[EP::BodyDb] = 0.0f;
    b[EP::MudDb] = 0.0f;           b[EP::PresenceDb] = 0.0f;      b[EP::AirDb] = 0.0f;           b[EP::Deess] = 0.3f;
    b[EP::DoubleMix] = 0.0f;       b[EP::DoubleWidth] = 0.7f;     b[EP::DoubleDetune] = 6.0f;    b[EP::DoubleDelayMs] = 15.0f;
    b[EP::ReverbSend] = 0.0f;      b[EP::ReverbSize] = 0.5f;      b[EP::ReverbDamp] = 0.5f;      b[EP::PreDelayMs] = 20.0f;
    b[EP::DelaySend] = 0.0f;       b[EP::DelayFeedback] = 0.3f;   b[EP::ReverbDuck] = 0.5f;      b[EP::DelayDuck] = 0.7f;
    b[EP::ImpactSpeed] = 1.0f;     b[EP::VoxBlend] = 0.0f;        b[EP::LockGlide] = 0.0f;       b[EP::Warmth] = 0.0f;
    b[EP::DoubleCount] = 2.0f;     b[EP::WideMix] = 0.0f;         b[EP::WideDetune] = 9.0f;      b[EP::WideDelayMs] = 9.0f;
    b[EP::HarmonyMix] = 0.0f;      b[EP::HarmonyVoices] = 2.0f;   b[EP::HarmonySpread] = 0.6f;   b[EP::HarmonyHumanize] = 0.4f;
    b[EP::ChoirMix] = 0.0f;        b[EP::ChoirSize] = 2.0f;       b[EP::ChoirSpread] = 0.8f;     b[EP::ChoirHumanize] = 0.5f;
    b[EP::ChoirDistance] = 0.35f;  b[EP::ChoirVox] = 0.35f;       b[EP::ReverbWidth] = 0.85f;    b[EP::Distance] = 0.0f;
    b[EP::ThrowAmount] = 0.0f;     b[EP::AtmosSend] = 0.0f;       b[EP::MotionRate] = 0.8f;      b[EP::MotionDepth] = 0.5f;
    b[EP::MotionFeedback] = 0.1f;  b[EP::MotionMix] = 0.0f;
    return b;
}

// At knob 0.5 CompRatio is 1.5 + 4.5 * 0.5 = 3.75, and CompThreshDb has fallen to -18, as a row
// may run downwards. Past 0.85 the red rows pull further, so at 1 the ratio is 20 and not 6.
KnobMap impactMap()
{
    KnobMap m;
    setTarget (m, EP::CompThreshDb, -6.0f, -30.0f, 1.0f, all);
    setTarget (m, EP::CompRatio, 1.5f, 6.0f, 1.0f, all);
    setTarget (m, EP::ParallelMix, 0.0f, 0.5f, 1.5f, all);
    setTarget (m, EP::TransientAmt, 0.0f, 0.4f, 1.0f, all);
    setRedTarget (m, EP::CompRatio, 20.0f, all);
    setRedTarget (m, EP::ParallelMix, 0.9f, all);
    setRedTarget (m, EP::TransientAmt, 0.8f, all);
    return m;
}

// The curves are exponents: at knob 0.5 SatMix is already at 0.5^0.6 = 0.66, while Drive is at 24
// * 0.5^1.3 = 9.7. LoFi has a red row alone and stays at its base up to 0.85.
KnobMap textureMap()
{
    KnobMap m;
    setTarget (m, EP::Drive, 0.0f, 24.0f, 1.3f, all);
    setTarget (m, EP::SatMix, 0.0f, 1.0f, 0.6f, all);
    setRedTarget (m, EP::Drive, 36.0f, all);
    setRedTarget (m, EP::LoFi, 0.5f, all);
    return m;
}

KnobMap presenceMap()
{
    KnobMap m;
    setTarget (m, EP::PresenceDb, -3.0f, 6.0f, 1.0f, all);
    setTarget (m, EP::AirDb, -2.0f, 6.0f, 1.0f, all);
    setTarget (m, EP::MudDb, 0.0f, -6.0f, 1.0f, all);
    setTarget (m, EP::BodyDb, 1.5f, -1.0f, 1.0f, all);
    setTarget (m, EP::Deess, 0.2f, 0.7f, 1.0f, all);
    setTarget (m, EP::HpfHz, 60.0f, 110.0f, 1.0f, all);
    setRedTarget (m, EP::PresenceDb, 12.0f, all);
    setRedTarget (m, EP::BodyDb, -8.0f, all);
    setRedTarget (m, EP::HpfHz, 400.0f, all);
    return m;
}

// Each row acts in a single mode, so only the chosen mode's mix leaves its base of 0; in mode 0 no
// row acts and all four mixes stay there. The counts are not whole numbers along the way:
// DoubleCount is 2 at knob 0.5 and 2.5 at 0.75.
KnobMap layersMap()
{
    KnobMap m;
    setTarget (m, EP::DoubleMix, 0.0f, 0.8f, 1.0f, layersDouble);
    setTarget (m, EP::DoubleWidth, 0.3f, 1.0f, 1.0f, layersDouble);
    setTarget (m, EP::DoubleDetune, 2.0f, 12.0f, 1.0f, layersDouble);
    setTarget (m, EP::DoubleDelayMs, 8.0f, 25.0f, 1.0f, layersDouble);
    setTarget (m, EP::DoubleCount, 1.0f, 3.0f, 1.0f, layersDouble);
    setTarget (m, EP::WideMix, 0.0f, 0.85f, 1.0f, layersWide);
    setTarget (m, EP::WideDetune, 5.0f, 14.0f, 1.0f, layersWide);
    setTarget (m, EP::WideDelayMs, 5.0f, 14.0f, 1.0f, layersWide);
    setTarget (m, EP::HarmonyMix, 0.0f, 0.75f, 1.0f, layersHarmony);
    setTarget (m, EP::HarmonyVoices, 1.0f, 3.0f, 1.0f, layersHarmony);
    setTarget (m, EP::HarmonySpread, 0.3f, 0.9f, 1.0f, layersHarmony);
    setTarget (m, EP::ChoirMix, 0.0f, 0.85f, 1.0f, layersChoir);
    setTarget (m, EP::ChoirSize, 1.0f, 2.6f, 1.0f, layersChoir);
    setTarget (m, EP::ChoirSpread, 0.5f, 1.0f, 1.0f, layersChoir);
    setTarget (m, EP::ChoirDistance, 0.2f, 0.55f, 1.0f, layersChoir);
    setRedTarget (m, EP::DoubleMix, 1.2f, layersDouble);
    setRedTarget (m, EP::DoubleDetune, 30.0f, layersDouble);
    setRedTarget (m, EP::DoubleCount, 4.0f, layersDouble);
    setRedTarget (m, EP::WideMix, 1.2f, layersWide);
    setRedTarget (m, EP::WideDetune, 24.0f, layersWide);
    setRedTarget (m, EP::HarmonyVoices, 4.0f, layersHarmony);
    setRedTarget (m, EP::HarmonyMix, 1.1f, layersHarmony);
    setRedTarget (m, EP::ChoirSize, 3.0f, layersChoir);
    setRedTarget (m, EP::ChoirMix, 1.2f, layersChoir);
    return m;
}

// ThrowAmount acts in mode 2 and AtmosSend in mode 3; elsewhere both stay at their base of 0. The
// curve of 2 holds DelaySend back: 0.35 * 0.25 = 0.0875 at knob 0.5.
KnobMap spaceMap()
{
    KnobMap m;
    setTarget (m, EP::ReverbSend, 0.0f, 0.6f, 1.5f, all);
    setTarget (m, EP::ReverbSize, 0.3f, 0.85f, 1.0f, all);
    setTarget (m, EP::DelaySend, 0.0f, 0.35f, 2.0f, all);
    setTarget (m, EP::DelayFeedback, 0.2f, 0.45f, 1.0f, all);
    setTarget (m, EP::PreDelayMs, 0.0f, 40.0f, 1.0f, all);
    setTarget (m, EP::ReverbDamp, 0.7f, 0.4f, 1.0f, all);
    setTarget (m, EP::Distance, 0.0f, 0.25f, 1.0f, all);
    setTarget (m, EP::ThrowAmount, 0.0f, 0.75f, 1.0f, spaceEcho);
    setTarget (m, EP::AtmosSend, 0.0f, 0.6f, 1.0f, spaceAtmosphere);
    setRedTarget (m, EP::ReverbSize, 0.98f, all);
    setRedTarget (m, EP::ReverbSend, 1.0f, all);
    setRedTarget (m, EP::DelayFeedback, 0.85f, all);
    return m;
}

// A row with the same setting and the same mask is updated in its place; any other is appended.
// Position matters, since of two targets that act on one setting in the same mode the later one
// wins. A row for all modes and one for a single mode count as different.
template <typename Row>
void findOrAppend (std::vector<Row>& rows, const Row& row, void (*update) (Row&, const Row&))
{
    for (auto& r : rows)
        if (r.setting == row.setting && r.modeMask == row.modeMask)
            return update (r, row);
    rows.push_back (row);
}
} // namespace

//==============================================================================
CompiledArch compileArch (const Preset& preset)
{
    CompiledArch arch;
    arch.base = preset.base;
    arch.overrides = preset.overrides;
    arch.corners = preset.corners;

    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        const auto& map = preset.maps[k];
        auto& knob = arch.knobs[k];

        // A row naming no setting would index past the settings on the audio thread: drop it.
        for (const auto& t : map.targets)
            if (knob.targetCount < CompiledArch::maxTargets && isSetting (t.setting))
                knob.targets[(size_t) knob.targetCount++] = t;

        for (const auto& r : map.red)
            if (knob.redCount < CompiledArch::maxRed && isSetting (r.setting))
                knob.red[(size_t) knob.redCount++] = r;
    }
    return arch;
}

const std::array<DetailTarget, 41>& detailTargets() noexcept
{
    return detailTable;
}

// Targets overwrite, so where two knobs drive one setting the higher-numbered knob decides, while
// a red row blends from whatever the rows before it left. Limits come last, so values may leave
// their range on the way. SettingsPlan::build relies on these rules of order and has to change
// with them.
EngineSettings computeSettings (const CompiledArch& arch,
                                const std::array<float, numKnobs>& knobs,
                                const std::array<int, numKnobs>& modes,
                                const std::array<float, numDetails>& details) noexcept
{
    EngineSettings out = arch.base;

    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        const auto& knob = arch.knobs[k];
        const float v = clamp01 (knobs[k]);
        // Shifting a 32-bit value by 32 or more, or by a negative number, is undefined, so the
        // mode is held to 0..31.
        const int mode = modes[k] < 0 ? 0 : (modes[k] > 31 ? 31 : modes[k]);
        const auto modeBit = std::uint32_t (1) << mode;

        const int targetCount = juce::jlimit (0, CompiledArch::maxTargets, knob.targetCount);
        for (int i = 0; i < targetCount; ++i)
        {
            const auto& t = knob.targets[(size_t) i];
            // Most rows are linear: powf (v, 1) is v for every v in [0, 1] (a denormal it flushes
            // to 0 multiplies as 0 anyway), so the call is skipped.
            if (acts (t.modeMask, modeBit))
                out[(size_t) t.setting] = t.from + (t.to - t.from) * (t.curve == 1.0f ? v : std::pow (v, t.curve));
        }

        if (v > redZoneStart)
        {
            // The divisor is taken in float so that a knob at 1 reaches every red value exactly.
            const float t = (v - redZoneStart) / (1.0f - redZoneStart);
            const int redCount = juce::jlimit (0, CompiledArch::maxRed, knob.redCount);
            for (int i = 0; i < redCount; ++i)
            {
                const auto& r = knob.red[(size_t) i];
                if (acts (r.modeMask, modeBit))
                {
                    auto& s = out[(size_t) r.setting];
                    // Impact at 0.925 gives t = 0.5: CompRatio's target is 1.5 + 4.5 * 0.925 =
                    // 5.66, and the red row moves it halfway to 20, to 12.83.
                    s = s + t * (r.value - s);
                }
            }
        }
    }

    // Trims of the Motion and Space knobs fade in over the first 5 % of their travel, so a knob
    // at rest stays silent whatever its details say.
    const float fadeMotion = clamp01 (knobs[knob::motion] / 0.05f);
    // At knob 0.02 the fade is 0.4, so a Distance detail at 1 adds 0.5 * 0.4 = 0.2; from 0.05 on
    // it adds the full 0.5.
    const float fadeSpace = clamp01 (knobs[knob::space] / 0.05f);

    // A detail at its neutral 0.5 trims nothing, and most often all are.
    int trimmed = 0;
    for (auto d : details)
        trimmed |= d != 0.5f ? 1 : 0;

    if (trimmed != 0)
        for (const auto& row : detailTable)
        {
            float e = (clamp01 (details[(size_t) (row.knob * detailsPerKnob + row.detail)]) - 0.5f) * 2.0f;
            // A factor cannot lift a setting off 0, so multiplicative rows need no fade.
            if (! row.multiplicative)
            {
                if (row.knob == knob::motion)
                    e *= fadeMotion;
                else if (row.knob == knob::space)
                    e *= fadeSpace;
            }
            if (e == 0.0f)
                continue;

            auto& s = out[(size_t) row.setting];
            // MotionRate with its detail at 0.75 has e = 0.5 and is multiplied by 2^(0.5 * 1.5) =
            // 1.68.
            if (row.multiplicative)
                s *= std::exp2 (e * row.amount);
            else
                s += e * row.amount;
        }

    // This follows the trims, so that a pinned setting keeps its pin whatever the details say.
    limitAndPin (out, arch.overrides);
    return out;
}

namespace
{
inline float limitedAt (float v, size_t i) noexcept
{
    const auto lo = minima[i], hi = maxima[i];
    // Either infinity, like NaN, gives the minimum, so a non-finite value ends at the low end and
    // never at the high one.
    return std::isfinite (v) ? (v < lo ? lo : (hi < v ? hi : v)) : lo;
}

inline void limitAndPinAt (EngineSettings& settings, const EngineSettings& overrides, size_t i) noexcept
{
    // A non-finite override means the setting is not pinned. A pin is held to the range like any
    // other value.
    const auto pin = overrides[i];
    settings[i] = std::isfinite (pin) ? limitedAt (pin, i) : limitedAt (settings[i], i);
}


#if defined (__SSE2__)
// Four settings a step, each lane limitAndPinAt's choices: max then min in the operand order that
// keeps the comparisons' results for equal values.
struct LimitLanes
{
    __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    // Clearing the sign bit leaves the absolute value; infinity is above the largest float and NaN
    // fails the comparison, so both come out as an all-zero mask.
    __m128 finite (__m128 v) const noexcept { return _mm_cmple_ps (_mm_and_ps (v, magnitude), largest); }
    static __m128 pick (__m128 mask, __m128 yes, __m128 no) noexcept { return _mm_or_ps (_mm_and_ps (mask, yes), _mm_andnot_ps (mask, no)); }
    __m128 limit (__m128 v, size_t i) const noexcept
    {
        const auto lo = _mm_loadu_ps (minima.data() + i), hi = _mm_loadu_ps (maxima.data() + i);
        return pick (finite (v), _mm_min_ps (hi, _mm_max_ps (lo, v)), lo);
    }
};
#endif

#if defined (__x86_64__) || defined (__i386__)
// limitWithin eight settings a step, each lane LimitLanes' choices; the last eight overlap the ones
// before, which are limited already.
// Limits settings in place and leaves the same values in copy too (which may be settings itself).
__attribute__ ((target ("avx"))) void limitWithinAvx (float* settings, float* copy) noexcept
{
    const auto largest = _mm256_set1_ps (std::numeric_limits<float>::max());
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    // The final step is pulled back to end on the last setting: with 50 settings the starts would
    // be 0, 8 and so on to 40, then 42. Limiting the overlapped ones again leaves them as they
    // are, as a value within its range passes through.
    constexpr size_t last = (size_t) numEngineSettings - 8;
    static_assert (numEngineSettings >= 8);
    for (size_t step = 0; step < (size_t) numEngineSettings; step += 8)
    {
        const auto i = std::min (step, last);
        const auto v = _mm256_loadu_ps (settings + i);
        const auto lo = _mm256_loadu_ps (minima.data() + i), hi = _mm256_loadu_ps (maxima.data() + i);
        const auto finite = _mm256_cmp_ps (_mm256_and_ps (v, magnitude), largest, _CMP_LE_OQ);
        // A blend of a constant would be taken apart lane by lane; masks keep it whole.
        const auto limited = _mm256_min_ps (hi, _mm256_max_ps (lo, v));
        const auto held = _mm256_or_ps (_mm256_and_ps (finite, limited), _mm256_andnot_ps (finite, lo));
        _mm256_storeu_ps (settings + i, held);
        _mm256_storeu_ps (copy + i, held);
    }
}

// Holds the knobs within 0..1 as clamp01 does (NaN to 0) and sets every setting's straight row in
// lanes, each lane the row's own product and sum; a setting without one keeps its start. The last
// eight overlap the ones before with the same values. Gives the knobs past the red zone's start as bits.
__attribute__ ((target ("avx2")))
int straightRowsAvx2 (float* knobs, const float* from, const float* delta, const std::int32_t* knob,
                      const std::int32_t* mask, float* out) noexcept
{
    // The load needs eight floats on a 32-byte boundary. With the knobs as the first operand, max
    // returns its second, 0, for NaN.
    const auto values = _mm256_min_ps (_mm256_max_ps (_mm256_load_ps (knobs), _mm256_setzero_ps()), _mm256_set1_ps (1.0f));
    _mm256_store_ps (knobs, values);
    constexpr size_t last = (size_t) numEngineSettings - 8;
    for (size_t step = 0; step < (size_t) numEngineSettings; step += 8)
    {
        const auto i = std::min (step, last);
        const auto v = _mm256_permutevar8x32_ps (values, _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (knob + i)));
        const auto f = _mm256_loadu_ps (from + i);
        // Product and sum stay two roundings; a fused multiply-add would round once and could give
        // other bits.
        const auto row = _mm256_add_ps (f, _mm256_mul_ps (_mm256_loadu_ps (delta + i), v));
        const auto m = _mm256_castsi256_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (mask + i)));
        _mm256_storeu_ps (out + i, _mm256_or_ps (_mm256_and_ps (m, row), _mm256_andnot_ps (m, f)));
    }
    // Knob k is bit k. The caller fills lanes past the last knob with 0, so they set no bit.
    return _mm256_movemask_ps (_mm256_cmp_ps (values, _mm256_set1_ps (redZoneStart), _CMP_GT_OQ));
}
#endif

// limitAndPin without pins: every setting within its range, a non-finite one at its minimum.
void limitWithin (EngineSettings& settings) noexcept
{
    size_t i = 0;
   #if defined (__SSE2__)
    const LimitLanes lanes;
    for (; i + 4 <= (size_t) numEngineSettings; i += 4)
        _mm_storeu_ps (settings.data() + i, lanes.limit (_mm_loadu_ps (settings.data() + i), i));
   #endif
    for (; i < (size_t) numEngineSettings; ++i)
        settings[i] = limitedAt (settings[i], i);
}
} // namespace

void limitAndPin (EngineSettings& settings, const EngineSettings& overrides) noexcept
{
    size_t i = 0;
   #if defined (__SSE2__)
    const LimitLanes lanes;
    for (; i + 4 <= (size_t) numEngineSettings; i += 4)
    {
        const auto v = _mm_loadu_ps (settings.data() + i), pin = _mm_loadu_ps (overrides.data() + i);
        _mm_storeu_ps (settings.data() + i, LimitLanes::pick (lanes.finite (pin), lanes.limit (pin, i), lanes.limit (v, i)));
    }
   #endif
    for (; i < (size_t) numEngineSettings; ++i)
        limitAndPinAt (settings, overrides, i);
}

void limitAndPin (EngineSettings& settings, const EngineSettings& overrides, int setting) noexcept
{
    if (setting >= 0 && setting < numEngineSettings)
        limitAndPinAt (settings, overrides, (size_t) setting);
}

void limitAndPin (EngineSettings& settings, const EngineSettings& overrides, std::initializer_list<int> some) noexcept
{
    for (const auto setting : some)
        if (setting >= 0 && setting < numEngineSettings)
            limitAndPinAt (settings, overrides, (size_t) setting);
}

// Limits and pins five settings and leaves the others untouched, so it fits where those alone have
// changed since the last full limitAndPin.
void limitAndPinDelivered (EngineSettings& settings, const EngineSettings& overrides) noexcept
{
    // Known here, the five ranges are constants and the loop unrolls.
    for (const auto setting : { EP::TransientAmt, EP::PresenceDb, EP::DelaySend, EP::ReverbDuck, EP::DelayDuck })
        limitAndPinAt (settings, overrides, (size_t) setting);
}

//==============================================================================
void SettingsPlan::build (const CompiledArch& arch, const std::array<int, numKnobs>& modes) noexcept
{
    built = &arch;
    builtModes = modes;
    // The stored answer belongs to the old plan and must not be handed out again.
    remembered = false;

    auto modeBitOf = [&modes] (size_t k)
    {
        // The same hold to 0..31 as in computeSettings; the two must agree for both to pick the
        // same rows.
        const int mode = modes[k] < 0 ? 0 : (modes[k] > 31 ? 31 : modes[k]);
        return std::uint32_t (1) << mode;
    };
    // A pin decides its setting whatever the rows say, and a target row whatever came before it.
    std::array<std::pair<int, int>, numEngineSettings> lastTarget {};   // knob, row
    lastTarget.fill ({ -1, -1 });
    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        const auto& knob = arch.knobs[k];
        for (int i = 0; i < juce::jlimit (0, CompiledArch::maxTargets, knob.targetCount); ++i)
            if (const auto& t = knob.targets[(size_t) i]; acts (t.modeMask, modeBitOf (k)))
                lastTarget[(size_t) t.setting] = { (int) k, i };
    }
    // A target is dropped if the setting is pinned, if a higher knob has a target for it, or if a
    // later row of the same knob does. So row 2 of knob 1 gives way to row 5 of knob 1 and to any
    // target of knob 3 for that setting. A red row of knob 1 gives way to knob 3 but not to its
    // own knob's targets, which run before it.
    auto overwritten = [&] (int setting, int k, int row)   // row -1: a red row, after every target
    {
        const auto [lastK, lastRow] = lastTarget[(size_t) setting];
        return std::isfinite (arch.overrides[(size_t) setting]) || lastK > k || (lastK == k && row >= 0 && lastRow > row);
    };

    std::array<bool, numEngineSettings> written {};
    int l = 0, c = 0, r = 0;
    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        const auto& knob = arch.knobs[k];
        for (int i = 0; i < juce::jlimit (0, CompiledArch::maxTargets, knob.targetCount); ++i)
        {
            const auto& t = knob.targets[(size_t) i];
            if (! acts (t.modeMask, modeBitOf (k)) || overwritten (t.setting, (int) k, i))
                continue;
            written[(size_t) t.setting] = true;
            // Straight rows keep no knob, as their place between the ends tells it. A curved row
            // stores its knob, because evaluate can run the curved rows of all knobs in a single
            // loop.
            if (t.curve == 1.0f)
                linear[(size_t) l++] = { t.setting, t.from, t.to - t.from };
            else
                curved[(size_t) c++] = { t.setting, (int) k, t.from, t.to - t.from, t.curve, -1.0f, 0.0f, powerShape (t.curve) };
        }
        for (int i = 0; i < juce::jlimit (0, CompiledArch::maxRed, knob.redCount); ++i)
        {
            const auto& row = knob.red[(size_t) i];
            if (! acts (row.modeMask, modeBitOf (k)) || overwritten (row.setting, (int) k, -1))
                continue;
            written[(size_t) row.setting] = true;
            red[(size_t) r++] = { row.setting, row.value };
        }
        // Knob k's rows lie from end[k] up to but not including end[k + 1], so a knob without rows
        // has equal ends. Element 0 is not written here and has to be 0.
        linearEnd[k + 1] = l;
        curvedEnd[k + 1] = c;
        redEnd[k + 1] = r;
    }

    auto fixed = arch.base;
    limitAndPin (fixed, arch.overrides);
    // A setting that no row writes gets its final value here, pin and limits included, and
    // evaluate has no pins left to apply. A written one keeps its unlimited base, since a red row
    // without a target blends from that.
    for (size_t i = 0; i < (size_t) numEngineSettings; ++i)
        start[i] = written[i] ? arch.base[i] : fixed[i];

    // The straight rows once more, now indexed by setting. At most one target per setting
    // survives, so one from, delta and knob each is enough; without a row the mask stays 0 and
    // from holds the start value.
    straightFrom = start;
    straightDelta.fill (0.0f);
    straightKnob.fill (0);
    straightMask.fill (0);
    for (size_t k = 0; k < (size_t) numKnobs; ++k)
        for (int i = linearEnd[k]; i < linearEnd[k + 1]; ++i)
        {
            const auto& row = linear[(size_t) i];
            straightFrom[(size_t) row.setting] = row.from;
            straightDelta[(size_t) row.setting] = row.delta;
            straightKnob[(size_t) row.setting] = (std::int32_t) k;
            straightMask[(size_t) row.setting] = -1;
        }
}

// Without into, the returned reference is to result, which the next call may overwrite; with it
// the caller gets a copy, and result still keeps the answer for a repeated question.
const EngineSettings& SettingsPlan::evaluate (const CompiledArch& arch,
                                              const std::array<float, numKnobs>& knobs,
                                              const std::array<int, numKnobs>& modes,
                                              const std::array<float, numDetails>& details,
                                              EngineSettings* into) noexcept
{
    auto answer = [this, into] () -> const EngineSettings&
    {
        if (into == nullptr)
            return result;
        *into = result;
        return *into;
    };
    // The arch is recognised by its address, so new contents at the same address need a call to
    // build.
    if (built != &arch || ! sameBits (modes, builtModes))
        build (arch, modes);
    // Bitwise: a knob at -0 or NaN is a new question even where it gives the old answer.
    const auto sameDetails = remembered && sameBits (details, lastDetails);
    if (sameDetails && sameBits (knobs, lastKnobs))
        return answer();
    lastKnobs = knobs;
    remembered = true;
    // The details hardly ever move while the knobs do.
    if (! sameDetails)
    {
        lastDetails = details;
        int trimmed = 0;
        for (auto d : details)
            trimmed |= d != 0.5f ? 1 : 0;
        lastTrimmed = trimmed != 0;
    }
    // Trims belong between the rows and the limits, while the plan has already limited the
    // settings no row writes. Any moved detail therefore goes the direct way through
    // computeSettings.
    if (lastTrimmed)
    {
        result = computeSettings (arch, knobs, modes, details);
        return answer();
    }

    auto& out = result;
   #if defined (__x86_64__) || defined (__i386__)
    if (! plainLoops && __builtin_cpu_supports ("avx2"))
    {
        // Aligned and padded to eight with zeros, as straightRowsAvx2 loads a full aligned vector.
        alignas (32) float v[8] {};
        static_assert (numKnobs <= 8);
        std::memcpy (v, knobs.data(), sizeof (knobs));
        // The target rows of all knobs first: every setting keeps at most one, and a red row draws on
        // no row after it.
        auto inRed = straightRowsAvx2 (v, straightFrom.data(), straightDelta.data(), straightKnob.data(),
                                       straightMask.data(), out.data());
        for (int i = 0; i < curvedEnd[numKnobs]; ++i)
            curvedRow (out, curved[(size_t) i], v[curved[(size_t) i].knob]);
        // Each turn takes the lowest set bit and clears it, so bits 2 and 5 run knob 2 and then
        // knob 5. The ascending order matters where two red rows blend one setting.
        for (; inRed != 0; inRed &= inRed - 1)
        {
            const auto k = (size_t) __builtin_ctz ((unsigned) inRed);
            redRows (out, k, v[k]);
        }
        // Writes result as well as into, because the next call with the same input answers from
        // result.
        limitWithinAvx (out.data(), into != nullptr ? into->data() : out.data());
        return into != nullptr ? *into : out;
    }
   #endif
    // The rows write only some settings, and red rows blend from what stands there, so each
    // evaluation begins from start and not from the last answer.
    out = start;
    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        const float v = clamp01 (knobs[k]);
        for (int i = linearEnd[k]; i < linearEnd[k + 1]; ++i)
        {
            const auto& row = linear[(size_t) i];
            out[(size_t) row.setting] = row.from + row.delta * v;
        }
        curvedAndRedRows (out, k, v);
    }
    // The settings no row wrote are within their ranges already, and limiting twice changes nothing.
    limitWithin (out);
    return answer();
}

void SettingsPlan::curvedAndRedRows (EngineSettings& out, size_t k, float v) noexcept
{
    for (int i = curvedEnd[k]; i < curvedEnd[k + 1]; ++i)
        curvedRow (out, curved[(size_t) i], v);
    if (v > redZoneStart)
        redRows (out, k, v);
}

// Expects v above redZoneStart, which the callers check; below it t would be negative and push
// settings away from the red value. The formula is the one in computeSettings and has to stay the
// same.
void SettingsPlan::redRows (EngineSettings& out, size_t k, float v) const noexcept
{
    const float t = (v - redZoneStart) / (1.0f - redZoneStart);
    for (int i = redEnd[k]; i < redEnd[k + 1]; ++i)
    {
        auto& s = out[(size_t) red[(size_t) i].setting];
        s = s + t * (red[(size_t) i].value - s);
    }
}

//==============================================================================
void setTarget (KnobMap& map, int setting, float from, float to, float curve, int modeMask)
{
    findOrAppend<Target> (map.targets, { setting, from, to, curve, modeMask },
                          [] (Target& r, const Target& n) { r.from = n.from; r.to = n.to; r.curve = n.curve; });
}

void setRedTarget (KnobMap& map, int setting, float value, int modeMask)
{
    findOrAppend<RedTarget> (map.red, { setting, value, modeMask },
                             [] (RedTarget& r, const RedTarget& n) { r.value = n.value; });
}

// Mix and depth act in all modes, while rate and feedback are set mode by mode. Tremolo has no
// feedback row and keeps the base of 0.1. The red feedback row's mask is 2 + 4 + 16 = 22, which
// leaves chorus and tremolo out of it.
KnobMap defaultMotionMap()
{
    KnobMap m;
    setTarget (m, EP::MotionMix, 0.0f, 1.0f, 0.8f, all);
    setTarget (m, EP::MotionDepth, 0.25f, 0.8f, 1.0f, all);
    setTarget (m, EP::MotionRate, 0.35f, 1.2f, 1.0f, chorus);
    setTarget (m, EP::MotionFeedback, 0.0f, 0.15f, 1.0f, chorus);
    setTarget (m, EP::MotionRate, 0.12f, 0.45f, 1.0f, flanger);
    setTarget (m, EP::MotionFeedback, 0.3f, 0.7f, 1.0f, flanger);
    setTarget (m, EP::MotionRate, 0.2f, 0.9f, 1.0f, phaser);
    setTarget (m, EP::MotionFeedback, 0.2f, 0.6f, 1.0f, phaser);
    setTarget (m, EP::MotionRate, 2.5f, 7.0f, 1.0f, tremolo);
    setTarget (m, EP::MotionRate, 0.3f, 1.5f, 1.0f, filter);
    setTarget (m, EP::MotionFeedback, 0.35f, 0.7f, 1.0f, filter);
    setRedTarget (m, EP::MotionDepth, 1.0f, all);
    setRedTarget (m, EP::MotionFeedback, 0.85f, flanger | phaser | filter);
    setRedTarget (m, EP::MotionRate, 10.0f, tremolo);
    return m;
}

Preset make (const char* name, const char* category,
             std::array<float, numKnobs> knobs, std::array<int, numKnobs> modes, float expression)
{
    Preset p;
    // A null name becomes an empty string. The UTF-8 pointer is needed for names beyond ASCII,
    // which juce::String's plain char constructor does not take.
    p.name = juce::String (juce::CharPointer_UTF8 (name != nullptr ? name : ""));
    p.category = juce::String (juce::CharPointer_UTF8 (category != nullptr ? category : ""));
    p.knobs = knobs;
    p.modes = modes;
    p.expression = expression;
    p.base = genericBase();
    // The position is the knob's index: the same 0 to 5 that the knob column of detailTable and
    // the arrays of knobs and modes use.
    p.maps = { impactMap(), defaultMotionMap(), textureMap(), presenceMap(), layersMap(), spaceMap() };
    return p;
}
} // namespace jv
