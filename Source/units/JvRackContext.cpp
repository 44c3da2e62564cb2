/*
 * Turns one frame's engine settings into the blocks the stages read, and estimates how long the
 * effects ring on. fillFrame ties this together: it copies the settings and modes, adjusts the
 * space values for the mode chosen under the space knob, builds the layers block and bumps the
 * revision last, so a changed number tells a stage that the other fields are complete. No state is
 * kept outside the context passed in.
 */
#include "JvRackContext.h"

#include "JvRackSpace.h"

#include <algorithm>
#include <cmath>

namespace jv::rack
{
SpaceBlock makeSpaceBlock (const EngineSettings& s, int spaceMode, double tempo) noexcept
{
    SpaceBlock b;
    b.mode = spaceMode;
    auto rs = s[EP::ReverbSend];
    auto size = s[EP::ReverbSize];
    auto damp = s[EP::ReverbDamp];
    auto pre = s[EP::PreDelayMs];
    auto ds = std::max (s[EP::DelaySend], 0.0f);
    auto fb = s[EP::DelayFeedback];

    switch (spaceMode)
    {
        case 0: size *= 0.55f; pre *= 0.5f; break;                             // Room
        case 1: size = size * 0.5f + 0.5f; break;                              // Hall
        // Echo's delay send is raised to at least the reduced reverb send: a reverb send of 0.5
        // becomes 0.2, so a delay send of 0.05 gives max (0.2, 0.11) = 0.2. rs must be scaled
        // first, since ds is compared with the scaled value.
        case 2: rs *= 0.4f; ds = std::max (rs, ds * 2.2f); fb += 0.1f; break;  // Echo
        case 3: size = size * 0.3f + 0.7f; damp += 0.2f; pre += 30.0f; break;  // Atmosphere
        default: break;
    }

    b.reverbSend = rs;
    b.reverbSize = size;
    b.reverbDamp = damp;
    b.preDelayMs = pre;
    b.delaySend = ds;
    b.delayFeedback = fb;
    b.reverbDuck = s[EP::ReverbDuck];
    b.delayDuck = s[EP::DelayDuck];
    b.reverbWidth = s[EP::ReverbWidth];
    b.distance = s[EP::Distance];
    b.throwAmount = s[EP::ThrowAmount];
    b.atmosSend = s[EP::AtmosSend];
    b.tempo = tempo;
    return b;
}

LayersBlock makeLayersBlock (const EngineSettings& s, int key, int scale) noexcept
{
    LayersBlock b;
    b.doubleMix = s[EP::DoubleMix];
    b.doubleWidth = s[EP::DoubleWidth];
    b.doubleDetune = s[EP::DoubleDetune];
    b.doubleDelayMs = s[EP::DoubleDelayMs];
    b.doubleCount = s[EP::DoubleCount];
    b.wideMix = s[EP::WideMix];
    b.wideDetune = s[EP::WideDetune];
    b.wideDelayMs = s[EP::WideDelayMs];
    b.harmonyMix = s[EP::HarmonyMix];
    b.harmonyVoices = s[EP::HarmonyVoices];
    b.harmonySpread = s[EP::HarmonySpread];
    b.harmonyHumanize = s[EP::HarmonyHumanize];
    b.choirMix = s[EP::ChoirMix];
    b.choirSize = s[EP::ChoirSize];
    b.choirSpread = s[EP::ChoirSpread];
    b.choirHumanize = s[EP::ChoirHumanize];
    b.choirDistance = s[EP::ChoirDistance];
    b.choirVox = s[EP::ChoirVox];
    b.key = key;
    b.scale = scale;
    return b;
}

float tailEstimate (const SpaceBlock& b) noexcept
{
    // An unknown (non-finite) tempo counts as slow, as the Space stage plays it.
    const double delay = std::min (2.5, SpaceProcessor::echoBeats (b.mode) * SpaceProcessor::secondsPerBeat (b.tempo));
    // The clamp keeps log (f) below zero, so the division further down stays finite and positive
    // even for a feedback of 1.05. With f = 0.5 and a delay of 0.5 s the repeats take about 9.97
    // passes to fall by 60 dB, which gives 0.5 * 10.97 + 1, about 6.5 s.
    const double f = std::clamp ((double) b.delayFeedback, 0.0, 0.95);

    double delayTail = 0.0;
    if (b.delaySend > 0.0f || b.throwAmount > 0.001f)
        // One echo plus the repeats until it has fallen by 60 dB.
        delayTail = f > 0.001 ? delay * (1.0 + std::log (0.001) / std::log (f)) + 1.0 : delay + 1.0;

    const double size = std::clamp ((double) b.reverbSize, 0.0, 1.0);
    const double reverbTail = b.reverbSend > 0.0f ? 0.55 + 6.5 * std::pow (size, 1.6) : 0.0;
    const double atmosTail = b.atmosSend > 0.0f ? 5.1 + 4.0 * size : 0.0;
    return (float) std::max ({ atmosTail, reverbTail, delayTail });
}

void fillFrame (StageContext& ctx, const EngineSettings& settings, const std::array<int, numKnobs>& modes,
                int key, int scale, double tempo, const std::array<BusSettings, numBuses>& buses,
                float voiceActivity, bool busesMoved) noexcept
{
    ctx.settings = settings;
    ctx.modes = modes;
    ctx.space = makeSpaceBlock (settings, modes[knob::space], tempo);
    ctx.layers = makeLayersBlock (settings, key, scale);
    // anySolo is derived from the buses, so it too keeps its last value when they did not move.
    if (busesMoved)
    {
        ctx.buses = buses;
        ctx.anySolo = false;
        for (const auto& bus : buses)
            ctx.anySolo = ctx.anySolo || bus.solo;
    }
    ctx.voiceActivity = voiceActivity;
    // Wraps rather than overflowing: stages compare for inequality only.
    ctx.revision = (int) ((unsigned) ctx.revision + 1u);
}
} // namespace jv::rack
