/*
 * Adds generated layers to a stereo or mono buffer. The cleaned input is averaged to a mid signal
 * that feeds the engine, which fills eight bus buffers, one stereo pair per layer. The lead and
 * the four pairs then pass through one strip each, the strip taps are mixed into three stereo
 * sends in the shared context, and everything is summed back into the buffer. Long blocks are
 * handled in pieces of at most maxChunk samples, and the detected notes and status flags are
 * published in the context after the last piece.
 */
#include "JvRackLayers.h"

#include <algorithm>
#include <cmath>

namespace jv::rack
{
namespace
{
// The engine gets these as a bare pointer, so position is the only link between a value and its
// meaning. Leaving one out would still compile, shift those after it and leave a zero at the end.
std::array<float, LayersEngine::numSettings> settingsOf (const LayersBlock& b) noexcept
{
    return { b.doubleMix, b.doubleWidth, b.doubleDetune, b.doubleDelayMs, b.doubleCount,
             b.wideMix, b.wideDetune, b.wideDelayMs,
             b.harmonyMix, b.harmonyVoices, b.harmonySpread, b.harmonyHumanize,
             b.choirMix, b.choirSize, b.choirSpread, b.choirHumanize, b.choirDistance, b.choirVox };
}

float finiteOrSilence (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

// The order matters: index k also picks ctx->buses[k] and, for k of 1 or more, the engine's buffer
// pair 2k - 2 and 2k - 1.
LayersUnit::LayersUnit (StageContext& context) noexcept
    : StageUnit (context), strips { &leadStrip, &doubleStrip, &wideStrip, &harmonyStrip, &choirStrip }
{
}

void LayersUnit::prepareUnit (double sampleRate, int, int)
{
    // The engine goes first because the strips take the rate it holds afterwards.
    engine.prepare (sampleRate);
    for (auto* s : strips)
        s->prepare (engine.sampleRate);
}

void LayersUnit::resetStage()
{
    engine.reset();
    for (auto* s : strips)
        s->reset();
}

void LayersUnit::applySettings()
{
    const auto& block = ctx->layers;
    const auto values = settingsOf (block);
    engine.setSettings (values.data(), block.key, block.scale);
    // With no solo anywhere each strip is told true; once one bus is soloed, only soloed buses
    // are.
    for (size_t k = 0; k < strips.size(); ++k)
        strips[k]->set (ctx->buses[k], ctx->anySolo ? ctx->buses[k].solo : true);
}

void LayersUnit::processStage (juce::AudioBuffer<float>& buffer)
{
    const auto total = buffer.getNumSamples();
    if (total > 0 && buffer.getNumChannels() > 0)
    {
        buffer.setNotClear();
        // The sends hold one chunk of the rack; past it they carry the last piece only.
        for (int offset = 0; offset < total; offset += maxChunk)
            processPiece (buffer, offset, std::min (maxChunk, total - offset));
    }
    else
    {
        for (auto* s : strips)
            s->process (leadLeft.data(), leadRight.data(), total, tapLeft.data(), tapRight.data());
    }

    // Also reached for an empty buffer, so the flags are set and the notes copied on each call.
    ctx->sendsPublished = true;
    ctx->layersRan = true;
    ctx->detectedNote = engine.detectedNote;
    std::copy (engine.harmonyNotes.begin(), engine.harmonyNotes.end(), ctx->voiceNotes.begin());
    std::copy (engine.choirNotes.begin(), engine.choirNotes.end(), ctx->voiceNotes.begin() + 4);
}

void LayersUnit::processPiece (juce::AudioBuffer<float>& buffer, int offset, int n) noexcept
{
    const auto channels = buffer.getNumChannels();

    const auto* l = buffer.getReadPointer (0, offset);
    // A mono buffer serves as both sides, which makes mid equal to the input.
    const auto* r = channels > 1 ? buffer.getReadPointer (1, offset) : l;
    auto* mid = work.data();
    for (int i = 0; i < n; ++i)
    {
        // A non-finite sample would live on in every ring and filter; it is silence here.
        leadLeft[(size_t) i] = finiteOrSilence (l[i]);
        leadRight[(size_t) i] = finiteOrSilence (r[i]);
        mid[i] = (leadLeft[(size_t) i] + leadRight[(size_t) i]) * 0.5f;
    }

    engine.process (mid, n, busBuffers);

    for (auto& send : ctx->sends)
        std::fill_n (send.begin(), n, 0.0f);

    for (size_t k = 0; k < strips.size(); ++k)
    {
        auto* left = k == 0 ? leadLeft.data() : busBuffers[2 * k - 2].data();
        auto* right = k == 0 ? leadRight.data() : busBuffers[2 * k - 1].data();
        // The tap buffers are shared by all strips, so their content must reach the sends before
        // the next strip runs.
        strips[k]->process (left, right, n, tapLeft.data(), tapRight.data());

        const auto& bus = strips[k]->getSettings();
        const float amounts[3] { bus.rsend, bus.dsend, bus.asend };
        for (int s = 0; s < 3; ++s)
        {
            // Send s owns channels 2s and 2s + 1, so dsend feeds 2 and 3.
            auto* sendLeft = ctx->sends[(size_t) (2 * s)].data();
            auto* sendRight = ctx->sends[(size_t) (2 * s + 1)].data();
            for (int i = 0; i < n; ++i)
            {
                sendLeft[i] += amounts[s] * tapLeft[(size_t) i];
                sendRight[i] += amounts[s] * tapRight[(size_t) i];
            }
        }
    }

    auto* outLeft = buffer.getWritePointer (0, offset);
    auto* outRight = channels > 1 ? buffer.getWritePointer (1, offset) : nullptr;
    for (int i = 0; i < n; ++i)
    {
        // The output is overwritten, not added to, because the lead arrays already carry the
        // input. They are read here after the strips have run.
        auto left = leadLeft[(size_t) i], right = leadRight[(size_t) i];
        for (size_t b = 0; b < 8; b += 2)
        {
            left += busBuffers[b][(size_t) i];
            right += busBuffers[b + 1][(size_t) i];
        }
        if (outRight != nullptr)
        {
            outLeft[i] = left;
            outRight[i] = right;
        }
        else
        {
            // One channel gets the average of both sides: 0.5 and 0.3 give 0.4.
            outLeft[i] = (left + right) * 0.5f;
        }
    }
}
} // namespace jv::rack
