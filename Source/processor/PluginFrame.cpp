/*
 * Works out the effective knobs and engine settings of one control frame. frameInto holds the
 * sequence: blend the map corners at the pad position, offset the knobs, compute settings from
 * them, morph towards another entry, add the delivery's pushes and limit the result. computeFrame
 * runs it in plain scalar steps and keeps nothing between calls. FrameEvaluator::compute runs it
 * with wide registers, plans and a corner table that persist, and returns its stored result when
 * the inputs are bitwise those of the last call. The wide steps keep the scalar order of
 * arithmetic, so a change to one form belongs in the other too.
 */
#include "PluginFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace jv
{
namespace
{
// Weights of the four pad corners in the order (0,0), (1,0), (0,1), (1,1). With fields 0, 0.4, 0,
// 0 the offset is 0.4 - 0.1 = 0.3 at the second corner, and 0.1 - 0.1 = 0 at the centre.
struct CornerBlend
{
    float w0, w1, w2, w3;

    // The blend of a field over the pad minus its mean, so the centre of the pad offsets nothing.
    float offset (float f0, float f1, float f2, float f3) const noexcept
    {
        return f0 * w0 + f1 * w1 + f2 * w2 + f3 * w3 - (f0 + f1 + f2 + f3) * 0.25f;
    }
};

// The knobs come first, so a knob's index is also its field index; the other fields follow on from
// numKnobs.
enum CornerField : int { reverbDuckField = numKnobs, delayDuckField, delaySendField, numCornerFields };
// Wide enough for whole registers; the lanes past the fields are 0.
using CornerOffsets = std::array<float, 12>;
static_assert (numCornerFields <= std::tuple_size_v<CornerOffsets>);

// Every index past the two ducking fields reads as the delay send, so callers stay below
// numCornerFields.
float fieldOf (const MapCorner& m, int field) noexcept
{
    if (field < numKnobs)
        return m.knob[(size_t) field];
    return field == reverbDuckField ? m.reverbDuck : (field == delayDuckField ? m.delayDuck : m.delaySend);
}

#if defined (__SSE2__)
// The knobs after the map offsets in two registers, each lane the plain loop's choices: a locked knob's
// offset 0, Space's faded (the others times 1, which is exact), then held within 0..1 as std::clamp holds.
void effectiveKnobs (std::array<float, numKnobs>& effective, const std::array<float, numKnobs>& smoothed,
                     const CornerOffsets& corner, const std::array<bool, numKnobs>& locks, float spaceFade) noexcept
{
    // The code below relies on this layout: one byte per lock, four knobs in the first register,
    // and Space in the second lane of the other.
    static_assert (numKnobs == 6 && knob::space == 5 && sizeof (bool) == 1);
    const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    auto unlocked = [] (std::uint32_t lockBytes)
    {
        const auto bytes = _mm_cvtsi32_si128 ((int) lockBytes), none = _mm_setzero_si128();
        // Widens each lock byte to a 32-bit lane and compares it with 0. An unlocked lane becomes
        // all ones and keeps its offset in the and; a locked one becomes 0 and clears it.
        return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (bytes, none), none), none));
    };
    auto knobs = [&] (__m128 held, __m128 offsets, std::uint32_t lockBytes, __m128 scale)
    {
        const auto v = _mm_add_ps (held, _mm_mul_ps (_mm_and_ps (unlocked (lockBytes), offsets), scale));
        // The value is the second operand on purpose: SSE returns that one for NaN and for two
        // zeros, so NaN and -0 come through as they do from std::clamp.
        return _mm_min_ps (one, _mm_max_ps (zero, v));
    };
    std::uint32_t first = 0;
    std::uint16_t last = 0;
    std::memcpy (&first, locks.data(), 4);
    // Two bytes, because a second read of four would run past the six locks.
    std::memcpy (&last, locks.data() + 4, 2);
    _mm_storeu_ps (effective.data(), knobs (_mm_loadu_ps (smoothed.data()), _mm_loadu_ps (corner.data()), first, one));
    // The last two knobs as one 8-byte word: the floats are not aligned for a double, so through memcpy.
    auto lastTwo = [] (const float* p)
    {
        double pair;
        std::memcpy (&pair, p, sizeof pair);
        return _mm_castpd_ps (_mm_set_sd (pair));
    };
    const auto tail = knobs (lastTwo (smoothed.data() + 4), lastTwo (corner.data() + 4), last, _mm_setr_ps (1.0f, spaceFade, 1.0f, 1.0f));
    const auto pair = _mm_cvtsd_f64 (_mm_castps_pd (tail));
    // Stores just the two low lanes; a whole register would write two floats past the end of
    // effective.
    std::memcpy (effective.data() + 4, &pair, sizeof pair);
}
#endif

CornerOffsets cornerOffsets (const CornerBlend& blend, const std::array<MapCorner, numCorners>& c) noexcept
{
    CornerOffsets o {};
    for (int i = 0; i < numCornerFields; ++i)
        o[(size_t) i] = blend.offset (fieldOf (c[0], i), fieldOf (c[1], i), fieldOf (c[2], i), fieldOf (c[3], i));
    return o;
}

// settingsOf (arch, modes, morphed) gives computeSettings' result for the frame's effective knobs;
// offsetsOf (blend, arch) the corner fields' offsets. Wide, the knobs move four at a time.
template <bool wide, typename SettingsOf, typename OffsetsOf>
void frameInto (FrameResult& r, const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                const Delivery& delivery, SettingsOf&& settingsOf, OffsetsOf&& offsetsOf) noexcept
{
    const auto x = delivery.x, y = delivery.y;
    // The weights add up to 1: x = 0.25, y = 0.5 gives 0.375, 0.125, 0.375, 0.125.
    const CornerBlend blend { (1.0f - x) * (1.0f - y), x * (1.0f - y), (1.0f - x) * y, x * y };
    // A reference into the caller's storage, which has to stay unchanged until the delay and
    // ducking fields are read near the end.
    const CornerOffsets& corner = offsetsOf (blend, arch);

    constexpr int spaceKnob = knob::space;
    // Below 0.05 the map's hold on Space fades out: at 0.02 it has 0.4 of its offset, and at 0
    // none, so the pad cannot open a Space knob that is fully down.
    const auto spaceFade = std::clamp (smoothed[spaceKnob] / 0.05f, 0.0f, 1.0f);
   #if defined (__SSE2__)
    if constexpr (wide)
        effectiveKnobs (r.effective, smoothed, corner, controls.mapLocks, spaceFade);
    else
   #endif
    for (int k = 0; k < numKnobs; ++k)
    {
        auto offset = controls.mapLocks[(size_t) k] ? 0.0f : corner[(size_t) k];
        if (k == spaceKnob)
            offset *= spaceFade;
        r.effective[(size_t) k] = std::clamp (smoothed[(size_t) k] + offset, 0.0f, 1.0f);
    }

    // r.effective has to be complete by now, since settingsOf reads the knobs from there.
    r.modes = controls.modes;
    // The plan may write the frame's settings itself.
    if (const auto& planned = settingsOf (arch, r.modes, false); &planned != &r.settings)
        r.settings = planned;

    const auto m = std::clamp (controls.morphAmount, 0.0f, 1.0f);
    // A NaN amount gets through the clamp but fails this comparison, so it means no morph.
    const auto morphed = m > morphThreshold && ! morphList.empty();
    if (morphed)
    {
        // With three entries, 7.2 rounds to 7 and is held to index 2, while -1 gives 0. A target
        // that is not finite picks the first entry.
        const auto t = std::isfinite (controls.morphTarget) ? std::nearbyint (controls.morphTarget) : 0.0f;
        const auto index = t < 0.0f ? 0 : (int) std::min (t, (float) (morphList.size() - 1));
        const auto& entry = morphList[(size_t) index];
        // Computed from the same effective knobs as the frame's own settings, so the morph changes
        // the sound but not the knob positions.
        const auto& target = settingsOf (entry.arch, entry.modes, true);
        for (size_t i = 0; i < r.settings.size(); ++i)
            r.settings[i] += (target[i] - r.settings[i]) * m;
        // Settings blend in proportion, 4 towards 8 at 0.25 giving 5, but modes are whole choices
        // and switch over at the halfway point.
        if (m >= 0.5f)
            r.modes = entry.modes;
    }

    // The delivery is added after the morph, so its pushes keep their full size at any morph
    // amount. Locking a knob also shuts out the push that belongs to it.
    auto& s = r.settings;
    const auto e = controls.expression;
    if (! controls.mapLocks[0])
        s[EP::TransientAmt] += e * 0.35f * delivery.onset;
    if (! controls.mapLocks[3])
        s[EP::PresenceDb] += e * 2.5f * delivery.whisper;
    if (! controls.mapLocks[spaceKnob])
    {
        // With full expression, a held note and Space at 0.02, this adds 0.4 * (0.25 + the
        // corner's offset).
        s[EP::DelaySend] += spaceFade * (e * 0.25f * delivery.held + corner[delaySendField]);
        // Ducking follows the delivery even with the Space knob down.
        s[EP::ReverbDuck] += corner[reverbDuckField];
        s[EP::DelayDuck] += corner[delayDuckField];
    }

    // Unmorphed, computeSettings left every setting limited and pinned already: only the ones the
    // delivery moved can have left their range.
    if (morphed)
        limitAndPin (s, arch.overrides);
    else
        limitAndPinDelivered (s, arch.overrides);
}
} // namespace

FrameResult computeFrame (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                          const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                          const Delivery& delivery) noexcept
{
    FrameResult r;
    CornerOffsets offsets;
    frameInto<false> (r, arch, morphList, smoothed, controls, delivery,
               [&r, &controls] (const CompiledArch& a, const std::array<int, numKnobs>& modes, bool)
               { return computeSettings (a, r.effective, modes, controls.details); },
               [&offsets] (const CornerBlend& blend, const CompiledArch& a) -> const CornerOffsets&
               { return offsets = cornerOffsets (blend, a.corners); });
    return r;
}

// Lays the corners out by field, so that offsets can load four neighbouring fields at once. The
// unused lanes are 0 in every corner and therefore give 0.
void FrameEvaluator::CornerTable::build (const CompiledArch& arch) noexcept
{
    static_assert (numCornerFields <= width && width % 4 == 0);
    for (int i = 0; i < width; ++i)
    {
        const auto used = i < numCornerFields;
        for (int c = 0; c < numCorners; ++c)
            fields[(size_t) c][(size_t) i] = used ? fieldOf (arch.corners[(size_t) c], i) : 0.0f;
        const auto& f = fields;
        // The same sum blend.offset subtracts: it does not move with the pad.
        means[(size_t) i] = (f[0][(size_t) i] + f[1][(size_t) i] + f[2][(size_t) i] + f[3][(size_t) i]) * 0.25f;
    }
    // The table is tied to the address of arch, so the corners must not change in place while it
    // is in use.
    of = &arch;
}

// out needs room for width floats and, like fields and means, 16-byte alignment, because the SSE
// loads and stores here are the aligned kind.
void FrameEvaluator::CornerTable::offsets (float w0, float w1, float w2, float w3, float* out) const noexcept
{
    // Shared by both loops: with SSE2 the first covers the whole width, a multiple of four, and
    // leaves the second nothing to do.
    int i = 0;
   #if defined (__SSE2__)
    // Each lane the scalar blend's products and sums in its order.
    for (; i + 4 <= width; i += 4)
    {
        const auto sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_load_ps (fields[0].data() + i), _mm_set1_ps (w0)),
                                                             _mm_mul_ps (_mm_load_ps (fields[1].data() + i), _mm_set1_ps (w1))),
                                                  _mm_mul_ps (_mm_load_ps (fields[2].data() + i), _mm_set1_ps (w2))),
                                       _mm_mul_ps (_mm_load_ps (fields[3].data() + i), _mm_set1_ps (w3)));
        _mm_store_ps (out + i, _mm_sub_ps (sum, _mm_load_ps (means.data() + i)));
    }
   #endif
    for (; i < width; ++i)
        out[i] = fields[0][(size_t) i] * w0 + fields[1][(size_t) i] * w1 + fields[2][(size_t) i] * w2
               + fields[3][(size_t) i] * w3 - means[(size_t) i];
}

// Whatever frameInto reads has to be compared here, or a change to it would return the old result.
// Comparing bits lets a NaN match itself; 0 and -0 differ, which merely costs a new computation.
// The controls are compared field by field, so padding between them plays no part. arch and
// morphList are compared by address, not by content.
bool FrameEvaluator::sameQuestion (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                                   const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                                   const Delivery& delivery) const noexcept
{
    // Bitwise, the delivery first: while a voice sings the pad moves at every frame.
    auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    const auto& c = lastControls;
    return asked && same (delivery.x, lastDelivery.x) && same (delivery.y, lastDelivery.y)
        && same (delivery.onset, lastDelivery.onset) && same (delivery.held, lastDelivery.held)
        && same (delivery.whisper, lastDelivery.whisper) && same (smoothed, lastSmoothed)
        && same (controls.knobs, c.knobs) && controls.modes == c.modes && controls.mapLocks == c.mapLocks
        && same (controls.details, c.details) && same (controls.expression, c.expression)
        && same (controls.morphAmount, c.morphAmount) && same (controls.morphTarget, c.morphTarget)
        && &arch == lastArch && &morphList == lastMorphList;
}

// The returned reference is to the stored result, which a later call may overwrite; copy it to
// keep a frame.
const FrameResult& FrameEvaluator::compute (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                                            const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                                            const Delivery& delivery) noexcept
{
    if (sameQuestion (arch, morphList, smoothed, controls, delivery))
        return result;
    asked = true;
    lastArch = &arch;
    lastMorphList = &morphList;
    lastSmoothed = smoothed;
    lastControls = controls;
    lastDelivery = delivery;

    auto& r = result;
    frameInto<true> (r, arch, morphList, smoothed, controls, delivery,
               [this, &r, &controls] (const CompiledArch& a, const std::array<int, numKnobs>& modes, bool morphed)
                   -> const EngineSettings&
               {
                   // A plan of its own, without an output pointer: the frame's settings are still
                   // in r.settings as the start of the blend and must not be overwritten.
                   if (morphed)
                       return morphPlan.evaluate (a, r.effective, modes, controls.details);
                   // Handed r.settings to write into directly; when the plan does so, frameInto
                   // sees the same address and skips the copy.
                   return plan.evaluate (a, r.effective, modes, controls.details, &r.settings);
               },
               [this] (const CornerBlend& blend, const CompiledArch& a) -> const CornerOffsets&
               {
                   // frameInto asks for the offsets of the frame's own arch, not of a morph entry,
                   // so morphing does not cause a rebuild.
                   if (corners.of != &a)
                       corners.build (a);
                   static_assert (std::is_same_v<CornerOffsets, decltype (cornerResult)>);
                   corners.offsets (blend.w0, blend.w1, blend.w2, blend.w3, cornerResult.data());
                   return cornerResult;
               });
    return r;
}
} // namespace jv
