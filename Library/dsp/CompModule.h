/*
 * Measures one peak level per sample from the first two detector channels, turns it into a gain
 * reduction in dB and applies that to up to two channels with make-up and mix. The level passes
 * through the optional high-pass, the dB conversion, the gain curve and the attack and release
 * smoothing; the filter memory and the smoothed reduction carry over between blocks. Settings are
 * looked up by name once per block, which needs link, and process does nothing until storeLink has
 * run. Transport and sidechain must be handed in before process, which uses the latest ones.
 */
#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleParameters.h"
#include "xplugin/TempoReader.h"

#include <cmath>

namespace brannoc::dsp
{
/** Feed-forward soft-knee compressor with a detector high-pass and listen switch, automatic make-up,
    dry/wet mix, and a release that can lengthen itself or follow a note value of the song tempo. */
class CompModule : public BrannocModule
{
public:
    // prepare starts the reader, so it is stopped here before the module's members are destroyed.
    ~CompModule() override { tempo.stop(); }

    const char* moduleId() const override { return "comp"; }
    const char* displayName() const override { return "Comp"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        addFloat (out, p + "threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, "dB");
        addFloat (out, p + "ratio", "Ratio", 1.0f, 20.0f, 0.01f, 1.0f, 4.0f, ":1");
        addFloat (out, p + "knee", "Knee", 0.0f, 24.0f, 0.1f, 1.0f, 6.0f, "dB");
        addFloat (out, p + "attack", "Attack", 0.1f, 120.0f, 0.1f, 1.0f, 8.0f, "ms");
        addFloat (out, p + "release", "Release", 20.0f, 1500.0f, 1.0f, 1.0f, 140.0f, "ms");
        addSwitch (out, p + "autoRelease", "Auto Release");
        addFloat (out, p + "makeup", "Makeup", -12.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB");
        addSwitch (out, p + "autoGain", "Auto Gain");
        addFloat (out, p + "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%");
        addFloat (out, p + "scHpf", "SC HPF", 20.0f, 400.0f, 1.0f, 1.0f, 20.0f, "Hz");
        addSwitch (out, p + "scListen", "SC Listen");
        addSwitch (out, p + "tempoRelease", "Tempo Release");
        addChoice (out, p + "releaseDiv", "Release Div", { "1/16", "1/8T", "1/8", "1/8 dot", "1/4", "1/4 dot", "1/2" }, 2);
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        storeLink (state, idPrefix);
    }

    void prepare (double newSampleRate, int, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        reset();
        tempo.start (300);
    }

    void reset() override
    {
        gainReduction = 0.0f;
        hpPrevIn = hpPrevOut = 0.0f;
    }

    void setTransport (const brannoc::host::TransportSnapshot& t) override
    {
        hostTempo = t.bpm;
        hostTempoValid = t.bpmValid;
    }

    // Keeps just the pointer, so the buffer has to stay alive until process has run; null selects
    // the module's own input as the detector source.
    void setSidechain (const juce::AudioBuffer<float>* buffer) override { sidechain = buffer; }

    /** Release note value in quarter notes of a "Release Div" index. */
    static double releaseBeats (int index) noexcept
    {
        // The entries follow the order of the "Release Div" choices, so both lists must change
        // together. An index outside the table gives 0.5, an eighth, which is also the parameter's
        // default.
        constexpr double beats[] = { 0.25, 1.0 / 3.0, 0.5, 0.75, 1.0, 1.5, 2.0 };
        return index >= 0 && index < 7 ? beats[index] : 0.5;
    }

    /** Release time in ms the next process call will use. */
    double releaseMs() const noexcept
    {
        double r = cachedParameterValue ("release");
        if (cachedParameterValue ("tempoRelease") > 0.5f)
        {
            const auto bus = tempo.current();
            const auto bpm = module::chooseTempo (hostTempoValid, hostTempo, bus.valid, bus.bpm);
            // At 120 bpm a quarter note lasts 500 ms, so 1/8 gives 250 ms, and Auto Release below
            // stretches that to 450 ms. Slow tempos with long notes stop at 3000 ms.
            r = juce::jlimit (20.0, 3000.0, 60000.0 / bpm * releaseBeats ((int) cachedParameterValue ("releaseDiv")));
        }
        if (cachedParameterValue ("autoRelease") > 0.5f)
            r = juce::jlimit (20.0, 3000.0, r * 1.8);
        return r;
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int numSamples = buffer.getNumSamples();
        const int n = juce::jmin (buffer.getNumChannels(), 2);
        if (! isLinked() || n <= 0 || numSamples <= 0)
            return;

        const float threshold = cachedParameterValue ("threshold");
        const float attackCoeff = module::onePole (cachedParameterValue ("attack") * 0.001, sampleRate);
        const float releaseCoeff = module::onePole (releaseMs() * 0.001, sampleRate);
        const float slope = 1.0f - 1.0f / juce::jmax (cachedParameterValue ("ratio"), 1.0f);
        // Auto Gain adds back half the reduction a 0 dBFS peak would settle at: a threshold of -18
        // dB at ratio 4 has slope 0.75, hence 13.5 dB of reduction and 6.75 dB of make-up.
        const float makeupDb = cachedParameterValue ("makeup")
                               + (cachedParameterValue ("autoGain") > 0.5f ? -threshold * slope * 0.5f : 0.0f);
        const float makeup = module::dbToGain (makeupDb, -120.0f);
        const float wet = juce::jlimit (0.0f, 1.0f, cachedParameterValue ("mix") * 0.01f);
        const float knee = juce::jmax (cachedParameterValue ("knee"), 0.0f);
        const float half = knee / 2.0f;
        const bool listen = cachedParameterValue ("scListen") > 0.5f;

        const float scHpf = cachedParameterValue ("scHpf");
        // The parameter's minimum of 20 Hz counts as off.
        const bool hpOn = scHpf > 20.5f;
        const double hpRc = 1.0 / (juce::MathConstants<double>::twoPi * juce::jlimit (20.0, 400.0, (double) scHpf));
        const float hpCoeff = (float) (hpRc / (hpRc + 1.0 / sampleRate));

        // A sidechain shorter than the block would be read past its end, so the module then
        // detects on its own input.
        const bool useSidechain = sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() >= numSamples;
        const auto& source = useSidechain ? *sidechain : buffer;
        const float* det0 = source.getReadPointer (0);
        const float* det1 = source.getNumChannels() > 1 ? source.getReadPointer (1) : nullptr;

        float* data[2] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };

        for (int i = 0; i < numSamples; ++i)
        {
            // Without a sidechain the detector reads the same buffer that is overwritten below, so
            // sample i has to be measured before it is written.
            const float s = det1 != nullptr ? juce::jmax (std::abs (det0[i]), std::abs (det1[i])) : std::abs (det0[i]);
            const float u = hpOn ? hpCoeff * (hpPrevOut + s - hpPrevIn) : s;
            hpPrevIn = s;
            hpPrevOut = u;

            const float a = std::abs (u) + 1.0e-9f;
            const float levelDb = a > 0.0f ? juce::jmax (20.0f * std::log10 (a), -120.0f) : -120.0f;
            const float over = levelDb - threshold;

            float target;
            // The curve meets the straight lines at both ends: with knee 6 and slope 0.75, an
            // overshoot of 3 dB gives 0.75 * 36 / 12 = 2.25 dB, the same as 0.75 * 3. A knee near
            // zero skips this branch, which would divide by it.
            if (knee > 1.0e-4f && over > -half && over < half)
                target = -slope * (over + half) * (over + half) / (2.0f * knee);
            else if (over <= -half)
                target = 0.0f;
            else
                target = -slope * over;

            // The reduction is zero or negative dB, so a lower target means more compression and
            // takes the attack time. The coefficient is the share of the old distance to the
            // target that remains after one sample.
            gainReduction = target + (gainReduction - target) * (target < gainReduction ? attackCoeff : releaseCoeff);
            const float g = module::dbToGain (gainReduction, -120.0f);

            if (listen)
            {
                for (int c = 0; c < n; ++c)
                    data[c][i] = juce::jlimit (-1.5f, 1.5f, u);
            }
            else
            {
                for (int c = 0; c < n; ++c)
                {
                    const float x = data[c][i];
                    // Make-up belongs to the wet part alone, so at Mix 0 the input passes
                    // unchanged within the limit of 4, about +12 dB.
                    data[c][i] = juce::jlimit (-4.0f, 4.0f, x * (1.0f - wet) + x * g * makeup * wet);
                }
            }
        }
    }

private:
    float gainReduction = 0.0f;
    float hpPrevIn = 0.0f, hpPrevOut = 0.0f;
    const juce::AudioBuffer<float>* sidechain = nullptr;
    double hostTempo = 120.0;
    bool hostTempoValid = false;
    brannoc::xplugin::TempoReader tempo;
};
} // namespace brannoc::dsp
