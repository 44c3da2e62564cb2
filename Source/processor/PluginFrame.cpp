#include "PluginFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jv
{
namespace
{
struct CornerBlend
{
    float w0, w1, w2, w3;

    // The blend of a field over the pad minus its mean, so the centre of the pad offsets nothing.
    float offset (float f0, float f1, float f2, float f3) const noexcept
    {
        return f0 * w0 + f1 * w1 + f2 * w2 + f3 * w3 - (f0 + f1 + f2 + f3) * 0.25f;
    }
};

// settingsOf (arch, modes, morphed) gives computeSettings' result for the frame's effective knobs.
template <typename SettingsOf>
void frameInto (FrameResult& r, const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                const Delivery& delivery, SettingsOf&& settingsOf) noexcept
{
    const auto x = delivery.x, y = delivery.y;
    const CornerBlend blend { (1.0f - x) * (1.0f - y), x * (1.0f - y), (1.0f - x) * y, x * y };
    const auto& c = arch.corners;
    auto cornerField = [&] (auto field)
    {
        return blend.offset (field (c[0]), field (c[1]), field (c[2]), field (c[3]));
    };

    constexpr int spaceKnob = knob::space;
    const auto spaceFade = std::clamp (smoothed[spaceKnob] / 0.05f, 0.0f, 1.0f);
    for (int k = 0; k < numKnobs; ++k)
    {
        auto offset = controls.mapLocks[(size_t) k] ? 0.0f
                                                    : cornerField ([k] (const MapCorner& m) { return m.knob[(size_t) k]; });
        if (k == spaceKnob)
            offset *= spaceFade;
        r.effective[(size_t) k] = std::clamp (smoothed[(size_t) k] + offset, 0.0f, 1.0f);
    }

    r.modes = controls.modes;
    r.settings = settingsOf (arch, r.modes, false);

    const auto m = std::clamp (controls.morphAmount, 0.0f, 1.0f);
    const auto morphed = m > morphThreshold && ! morphList.empty();
    if (morphed)
    {
        const auto t = std::isfinite (controls.morphTarget) ? std::nearbyint (controls.morphTarget) : 0.0f;
        const auto index = t < 0.0f ? 0 : (int) std::min (t, (float) (morphList.size() - 1));
        const auto& entry = morphList[(size_t) index];
        const auto& target = settingsOf (entry.arch, entry.modes, true);
        for (size_t i = 0; i < r.settings.size(); ++i)
            r.settings[i] += (target[i] - r.settings[i]) * m;
        if (m >= 0.5f)
            r.modes = entry.modes;
    }

    auto& s = r.settings;
    const auto e = controls.expression;
    if (! controls.mapLocks[0])
        s[EP::TransientAmt] += e * 0.35f * delivery.onset;
    if (! controls.mapLocks[3])
        s[EP::PresenceDb] += e * 2.5f * delivery.whisper;
    if (! controls.mapLocks[spaceKnob])
    {
        s[EP::DelaySend] += spaceFade * (e * 0.25f * delivery.held + cornerField ([] (const MapCorner& m) { return m.delaySend; }));
        // Ducking follows the delivery even with the Space knob down.
        s[EP::ReverbDuck] += cornerField ([] (const MapCorner& m) { return m.reverbDuck; });
        s[EP::DelayDuck] += cornerField ([] (const MapCorner& m) { return m.delayDuck; });
    }

    // Unmorphed, computeSettings left every setting limited and pinned already: only the ones the
    // delivery moved can have left their range.
    if (morphed)
        limitAndPin (s, arch.overrides);
    else
        limitAndPin (s, arch.overrides, { EP::TransientAmt, EP::PresenceDb, EP::DelaySend, EP::ReverbDuck, EP::DelayDuck });
}
} // namespace

FrameResult computeFrame (const CompiledArch& arch, const std::vector<MorphEntry>& morphList,
                          const std::array<float, numKnobs>& smoothed, const FrameControls& controls,
                          const Delivery& delivery) noexcept
{
    FrameResult r;
    frameInto (r, arch, morphList, smoothed, controls, delivery,
               [&r, &controls] (const CompiledArch& a, const std::array<int, numKnobs>& modes, bool)
               { return computeSettings (a, r.effective, modes, controls.details); });
    return r;
}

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
    frameInto (r, arch, morphList, smoothed, controls, delivery,
               [this, &r, &controls] (const CompiledArch& a, const std::array<int, numKnobs>& modes, bool morphed)
                   -> const EngineSettings&
               { return (morphed ? morphPlan : plan).evaluate (a, r.effective, modes, controls.details); });
    return r;
}
} // namespace jv
