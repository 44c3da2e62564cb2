#include "JvRackPresence.h"

#include <algorithm>
#include <cmath>

namespace jv
{
namespace
{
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
        default:                         return { 3500.0, 0.0, 350.0, 0.0, 0.0, 9000.0, false };
    }
}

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
    for (auto& s : sections)
        s.clear();
    env = 0.0f;
}

void PresenceProcessor::apply (const Settings& s) noexcept
{
    deessAmount = std::clamp (s.deess, 0.0f, 1.0f);

    const std::array<float, 6> inputs { s.highPassHz, s.bodyDb, s.mudDb, s.presenceDb, s.airDb, (float) s.mode };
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
        sections[modeLowPass].design (K::lowPass, sampleRate, shape.lowPassHz, 0.7071);
    }

    const auto hp = std::max ({ (double) inputs[0], shape.highPassFloorHz, 10.0 });
    sections[highPass].design (K::highPass, sampleRate, hp, 0.7071);
    sections[body].design (K::peaking, sampleRate, 200.0, 0.8, inputs[1]);
    sections[mud].design (K::peaking, sampleRate, shape.mudHz, 1.2, inputs[2]);
    sections[presence].design (K::peaking, sampleRate, shape.presenceHz, 0.9, inputs[3] + shape.presenceOffsetDb);
    sections[air].design (K::highShelf, sampleRate, 10000.0, 1.0, inputs[4] + shape.airOffsetDb);
}

void PresenceProcessor::process (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        auto e = x[i];
        for (int s = highPass; s <= air; ++s)
            e = sections[(size_t) s].processSample (e);
        const auto lp = sections[modeLowPass].processSample (e);
        if (lowPassOn)
            e = lp;

        const auto d = std::abs (sections[deessDetector].processSample (e));
        env = (env - d) * (env < d ? envAttack : envRelease) + d;
        const auto high = sections[deessSplit].processSample (e);

        // -32 dBFS threshold at 4:1, at most 18 dB off the band above 5 kHz. Under the threshold,
        // or at no amount, nothing is cut, and that needs no log10 or pow.
        auto cut = 0.0f;
        if (! (env < deessFloor || (deessAmount == 0.0f && env <= 1.0e30f)))
        {
            const auto over = std::max (20.0f * std::log10 (std::max (env, 1.0e-9f)) + 32.0f, 0.0f) * 0.75f;
            const auto reductionDb = std::min (over, 12.0f) * deessAmount * 1.5f;
            cut = 1.0f - std::pow (10.0f, -reductionDb * 0.05f);
        }
        x[i] = e - cut * high;
    }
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
    v.mode = context.modes[knob::presence];
    return v;
}
} // namespace jv::rack
