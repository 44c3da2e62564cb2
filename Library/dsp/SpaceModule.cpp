/*
 * Runs a feedback delay and then a reverb over up to two channels, in place. process cuts a long
 * buffer into pieces no longer than the work buffer that prepare sized, and processPiece reads the
 * parameters once per piece. The ring, the write position and the filter states carry the repeats
 * from one piece to the next. Until prepare has run, the audio passes through unchanged.
 */
#include "dsp/SpaceModule.h"

#include "dsp/ModuleParameters.h"

#include <cmath>

namespace brannoc::dsp
{
SpaceModule::~SpaceModule()
{
    tempo.stop();
}

void SpaceModule::addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p)
{
    using namespace module;
    addFloat (out, p + "size", "Size", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f);
    addFloat (out, p + "damp", "Damping", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f);
    addFloat (out, p + "revmix", "Reverb Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.3f);
    // The order of the choices is the index order of the table in divisionBeats; the default index
    // 3 is 1/8.
    addChoice (out, p + "div", "Delay Time", { "Off", "1/4", "1/4 dot", "1/8", "1/8 dot", "1/8 trip", "1/16" }, 3);
    // The limit below 1 lets the repeats die away, since the low-pass in the loop adds no gain.
    addFloat (out, p + "feedback", "Feedback", 0.0f, 0.95f, 0.01f, 1.0f, 0.35f);
    addFloat (out, p + "delaymix", "Delay Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.25f);
    addFloat (out, p + "width", "Width", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
    addFloat (out, p + "output", "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f);
}

double SpaceModule::divisionBeats (int index) noexcept
{
    constexpr double beats[] = { 0.0, 1.0, 1.5, 0.5, 0.75, 1.0 / 3.0, 0.25 };
    return index >= 1 && index <= 6 ? beats[index] : 0.0;
}

double SpaceModule::delaySamples (double bpm, int divisionIndex) const noexcept
{
    // At 120 BPM an eighth lasts 60 / 120 * 0.5 = 0.25 seconds, which is 11025 samples at 44100
    // Hz.
    return 60.0 / bpm * divisionBeats (divisionIndex) * sampleRate;
}

void SpaceModule::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reverb.setSampleRate (sampleRate);

    const int blockSize = juce::jmax (1, maxBlockSize);
    if (work.getNumChannels() != 2 || work.getNumSamples() != blockSize)
        work.setSize (2, blockSize);

    tempo.start (300);

    // The longest division, 1.5 beats, takes 4.5 seconds at 20 BPM and still fits; processPiece
    // clamps what slower tempos ask for.
    ringSize = (int) std::ceil (sampleRate * 4.6) + 8;
    for (auto& r : ring)
        r.assign ((size_t) ringSize, 0.0f);
    reset();
}

void SpaceModule::reset()
{
    reverb.reset();
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    writePos = 0;
    filterState[0] = filterState[1] = 0.0f;
    work.clear();
}

void SpaceModule::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    if (! isLinked() || buffer.getNumChannels() <= 0 || numSamples <= 0)
        return;

    const int capacity = work.getNumSamples();
    if (numSamples <= capacity)
    {
        processPiece (buffer);
        return;
    }
    if (capacity == 0)
        return;

    for (int start = 0; start < numSamples; start += capacity)
    {
        // The piece refers to the caller's channel memory, so processPiece writes straight into
        // the buffer.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (capacity, numSamples - start));
        processPiece (piece);
    }
}

void SpaceModule::processPiece (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int n = juce::jmin (buffer.getNumChannels(), 2);

    const auto bus = tempo.current();
    const double bpm = module::chooseTempo (transport.bpmValid, transport.bpm, bus.valid, bus.bpm);
    const int division = (int) std::lround (cachedParameterValue ("div"));
    const double beats = divisionBeats (division);
    const float feedback = cachedParameterValue ("feedback");
    const float delayMix = cachedParameterValue ("delaymix");
    const float revMix = cachedParameterValue ("revmix");
    const float outputGain = std::pow (10.0f, cachedParameterValue ("output") / 20.0f);

    if (beats > 0.0 && ringSize > 4)
    {
        // A delay of at least one sample keeps the read behind the slot that is about to be
        // written.
        const double delay = juce::jlimit (1.0, (double) (ringSize - 4), delaySamples (bpm, division));
        float* channel[2] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };

        for (int s = 0; s < numSamples; ++s)
        {
            const double p = (double) writePos - delay;
            // floor, not a plain cast, because p may be negative: -150.25 gives i = -151 and frac
            // = 0.75, so the weights stay within 0..1. One added ringSize is enough, as the delay
            // is shorter than the ring.
            auto i = (int) std::floor (p);
            const auto frac = (float) (p - (double) i);
            if (i < 0)
                i += ringSize;
            const int j = i + 1 == ringSize ? 0 : i + 1;

            for (int c = 0; c < n; ++c)
            {
                auto& r = ring[c];
                const float delayed = r[(size_t) i] * (1.0f - frac) + r[(size_t) j] * frac;
                const float x = channel[c][s];
                // The filter sits only in the feedback path: the first repeat comes out as bright
                // as the input, and later ones have passed the filter once more each time round.
                filterState[c] += (delayed - filterState[c]) * 0.35f;
                r[(size_t) writePos] = filterState[c] * feedback + x;
                channel[c][s] = x + delayMix * delayed;
            }

            if (++writePos == ringSize)
                writePos = 0;
        }
    }

    // The reverb overwrites the buffer, so the delayed signal is kept here as the dry side of the
    // mix below.
    for (int c = 0; c < n; ++c)
        work.copyFrom (c, 0, buffer, c, 0, numSamples);

    juce::Reverb::Parameters params;
    params.roomSize = cachedParameterValue ("size");
    params.damping = cachedParameterValue ("damp");
    // JUCE multiplies the wet level by 3, so a third is unity gain; the dry level is 0 because the
    // mix is done by hand.
    params.wetLevel = 1.0f / 3.0f;
    params.dryLevel = 0.0f;
    params.width = cachedParameterValue ("width");
    params.freezeMode = 0.0f;
    reverb.setParameters (params);
    if (n > 1)
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    else
        reverb.processMono (buffer.getWritePointer (0), numSamples);

    for (int c = 0; c < n; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        const auto* dry = work.getReadPointer (c);
        for (int s = 0; s < numSamples; ++s)
            out[s] = (out[s] * revMix + dry[s] * (1.0f - revMix)) * outputGain;
    }
}
} // namespace brannoc::dsp
