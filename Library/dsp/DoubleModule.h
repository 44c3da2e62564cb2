/*
 * Mixes the input to mono, tracks its pitch period and feeds both to two shifters, whose outputs
 * go through delay rings and are added to copies of the dry channels. Work runs in chunks no
 * longer than the buffers sized in prepare, so prepare has to come first. Within a chunk the order
 * is fixed: mono mix, tracking, dry copies, voices, then the write back to the buffer. The two
 * voices share the mono signal, the period and the settings, but each has its own ring, drift and
 * random generator. process does nothing until storeLink has run.
 */
#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleParameters.h"
#include "dsp/PitchDetector.h"
#include "dsp/PsolaShifter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brannoc::dsp
{
/** Double-tracker: two PSOLA-shifted takes of the pitch-tracked voice, a few cents up and down,
    each behind a slowly wandering delay and panned to opposite sides; the dry voice stays centred.
    Fixed seeds make every new module drift the same way. */
class DoubleModule : public BrannocModule
{
public:
    DoubleModule()
    {
        voices[0].random.setSeed (0x1234abcd);
        voices[1].random.setSeed (0x7f3e2a11);
    }

    const char* moduleId() const override { return "double"; }
    const char* displayName() const override { return "Double"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        addFloat (out, p + "detune", "Detune", 0.0f, 30.0f, 0.1f, 1.0f, 12.0f);
        addFloat (out, p + "timing", "Timing", 3.0f, 45.0f, 0.1f, 1.0f, 18.0f);
        addFloat (out, p + "drift", "Drift", 0.0f, 1.0f, 0.01f, 1.0f, 0.4f);
        addFloat (out, p + "width", "Width", 0.0f, 1.0f, 0.01f, 1.0f, 0.85f);
        addFloat (out, p + "level", "Doubles", 0.0f, 1.0f, 0.01f, 1.0f, 0.7f);
        addFloat (out, p + "output", "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        storeLink (state, idPrefix);
    }

    void prepare (double newSampleRate, int maxBlockSize, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        detector.useFft = true;
        detector.prepare (sampleRate, 60.0f, 1000.0f, 0.0f);
        const auto length = (size_t) std::max (1, maxBlockSize);
        for (auto* v : { &mono, &left, &right, &shifted })
            v->assign (length, 0.0f);
        // 90 ms is enough for the longest delay: 45 ms of Timing times 1.28 for the second voice,
        // plus 6 ms of drift, is 63.6 ms.
        ringLength = (int) std::ceil (0.09 * sampleRate) + 64;
        analysisHop = std::max (1, (int) std::lround (sampleRate * 0.02));
        // Raises a take's gain from 0 to 1 within 10 ms, which is 480 steps at 48 kHz.
        entryStep = (float) (1.0 / (0.01 * sampleRate));
        for (auto& v : voices)
        {
            v.shifter.prepare (sampleRate, 60.0, 1000.0);
            v.ring.assign ((size_t) ringLength, 0.0f);
        }
        clearVoices();
        clearTracking();
    }

    /** Clears the delays and drift, and the shifters' and the pitch tracker's audio too, so a
        non-finite burst is gone once the rack resets the module. The generators run on. */
    void reset() override
    {
        clearVoices();
        for (auto& v : voices)
            v.shifter.reset();
        clearTracking();
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (! isLinked() || buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1 || mono.empty())
            return;
        const auto limit = (int) mono.size();
        // A block longer than the one announced in prepare is cut into pieces, so nothing has to
        // be allocated on the audio thread. The buffers hold at least one sample, which keeps the
        // step above zero.
        for (int start = 0; start < buffer.getNumSamples(); start += limit)
            processBlock (buffer, start, std::min (limit, buffer.getNumSamples() - start));
    }

private:
    struct Voice
    {
        PsolaShifter shifter;
        std::vector<float> ring;
        int write = 0;
        double drift = 0.0;
        double target = 0.0;
        int hold = 0;
        float entry = 0.0f;   // the take's gain after a reset: rises from its first sound on
        juce::Random random;
    };

    void clearVoices() noexcept
    {
        for (auto& v : voices)
        {
            std::fill (v.ring.begin(), v.ring.end(), 0.0f);
            v.write = 0;
            v.entry = 0.0f;
            v.drift = v.target = 0.0;
            // Zero makes the first processed sample draw a new drift target.
            v.hold = 0;
        }
    }

    void clearTracking() noexcept
    {
        std::fill (detector.ring.begin(), detector.ring.end(), 0.0f);
        detector.writePos = 0;
        sinceAnalysis = 0;
        // Until a pitch is found, the period of a 150 Hz voice stands in, 320 samples at 48 kHz.
        period = sampleRate / 150.0;
    }

    void track (int n) noexcept
    {
        if (detector.windowSize > 0)
            for (int i = 0; i < n; ++i)
            {
                // The samples go straight into the detector's ring, which is filled on each call
                // although the analysis runs less often. The window size is checked first because
                // it is the divisor of the wrap.
                detector.ring[(size_t) detector.writePos] = mono[(size_t) i];
                detector.writePos = (detector.writePos + 1) % detector.windowSize;
            }
        // A full analysis every 32-sample chunk would cost many times the whole module; the
        // voice's period hardly moves within 20 ms.
        sinceAnalysis += n;
        if (sinceAnalysis < analysisHop)
            return;
        sinceAnalysis = 0;
        const auto r = detector.analyse (0.25f);
        // The period is in samples: 200 Hz at 48 kHz gives 240. An unvoiced result returns to the
        // 150 Hz period instead of keeping the last one.
        period = r.voiced && r.hz > 0.0f ? std::clamp (sampleRate / (double) r.hz, 40.0, 800.0) : sampleRate / 150.0;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
    {
        const auto numChannels = buffer.getNumChannels();
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                sum += buffer.getSample (c, start + i);
            mono[(size_t) i] = sum / (float) numChannels;
        }
        track (n);

        const auto detune = (double) cachedParameterValue ("detune");
        const auto delay = (double) cachedParameterValue ("timing") * 0.001 * sampleRate;
        // Full Drift lets the delay wander by up to 6 ms either way.
        const auto depth = (double) cachedParameterValue ("drift") * 0.006 * sampleRate;
        const auto width = (double) cachedParameterValue ("width");
        const auto level = cachedParameterValue ("level");
        const auto gain = module::dbToGain (cachedParameterValue ("output"), -100.0f);
        constexpr double halfPi = 1.5707963267948966;
        // Equal-power panning between 0 (left) and a quarter turn (right). Width 0 puts both
        // voices at 45 degrees with 0.707 per side; width 1 sends the first fully left and the
        // second fully right.
        const double angles[2] = { std::clamp ((1.0 - width) / 2.0, 0.0, 1.0) * halfPi, std::clamp ((1.0 + width) / 2.0, 0.0, 1.0) * halfPi };

        const auto* in0 = buffer.getReadPointer (0, start);
        const auto* in1 = buffer.getReadPointer (std::min (1, numChannels - 1), start);
        // The dry signal is copied before anything is written back. A mono buffer supplies its one
        // channel to both sides.
        std::copy (in0, in0 + n, left.begin());
        std::copy (in1, in1 + n, right.begin());

        for (int k = 0; k < 2; ++k)
        {
            auto& v = voices[(size_t) k];
            // 1200 cents make an octave, so 12 cents up is a ratio of about 1.007; the second
            // voice goes down by the same interval.
            const auto ratio = std::pow (2.0, (k == 0 ? detune : -detune) / 1200.0);
            // The second voice is 28% later, 23 ms against 18 ms at the default, so the two takes
            // do not coincide.
            const auto voiceDelay = k == 0 ? delay : delay * 1.28;
            const auto toLeft = level * (float) std::cos (angles[k]);
            const auto toRight = level * (float) std::sin (angles[k]);
            v.shifter.process (mono.data(), shifted.data(), n, ratio, period);
            for (int i = 0; i < n; ++i)
            {
                if (v.hold > 1)
                    --v.hold;
                else
                {
                    // Each target holds for 0.18 to 0.30 seconds. Both numbers are drawn in a
                    // fixed order, which the repeatable drift depends on.
                    const auto u1 = v.random.nextDouble();
                    const auto u2 = v.random.nextDouble();
                    v.target = (u1 * 2.0 - 1.0) * depth;
                    v.hold = (int) ((u2 * 0.12 + 0.18) * sampleRate);
                }
                // Glides to the target with a time constant of about 1670 samples, 35 ms at 48
                // kHz, since a jump in the delay would click.
                v.drift += (v.target - v.drift) * 0.0006;
                v.ring[(size_t) v.write] = shifted[(size_t) i];

                // The read position trails the write position and is wrapped into the ring. It is
                // fractional, so two neighbouring samples are interpolated below, with the last
                // one followed by index 0.
                auto readPos = (double) v.write - (voiceDelay + v.drift);
                while (readPos < 0.0)
                    readPos += ringLength;
                while (readPos >= ringLength)
                    readPos -= ringLength;
                const auto i0 = std::clamp ((int) readPos, 0, ringLength - 1);
                const auto frac = (float) (readPos - i0);
                const auto a = v.ring[(size_t) i0], b = v.ring[(size_t) ((i0 + 1) % ringLength)];
                auto sample = a + (b - a) * frac;
                // A take comes out its shifter's latency and its delay after a reset, long after the
                // rack's crossfade; it fades in from its first sound instead of starting mid-wave.
                if (v.entry < 1.0f)
                {
                    if (v.entry > 0.0f || sample != 0.0f)
                        v.entry = std::min (1.0f, v.entry + entryStep);
                    sample *= v.entry;
                }

                left[(size_t) i] += toLeft * sample;
                right[(size_t) i] += toRight * sample;
                v.write = (v.write + 1) % ringLength;
            }
        }

        auto* out0 = buffer.getWritePointer (0, start);
        for (int i = 0; i < n; ++i)
            out0[i] = left[(size_t) i] * gain;
        // Channels beyond the second contribute to the mono mix but are left as they came in. For
        // a mono buffer just the left mix is written.
        if (numChannels >= 2)
        {
            auto* out1 = buffer.getWritePointer (1, start);
            for (int i = 0; i < n; ++i)
                out1[i] = right[(size_t) i] * gain;
        }
    }

    PitchDetector detector;
    std::array<Voice, 2> voices;
    std::vector<float> mono, left, right, shifted;
    int ringLength = 0;
    int analysisHop = 1;
    float entryStep = 1.0f;
    int sinceAnalysis = 0;
    double period = 44100.0 / 150.0;
};
} // namespace brannoc::dsp
