/*
 * Turns audio down while its level, or a beat clock, says the gate is shut. For each sample,
 * process takes one detector value from the sidechain or the input, filters it, and derives a
 * target gain from level and hysteresis or from the tempo phase. It smooths that gain and
 * multiplies it onto audio read back from a delay ring. Filters, hold counter, phase and ring
 * position carry over between blocks, so prepare must have sized the ring first, and reset starts
 * them all afresh.
 */
#pragma once

#include "dsp/BrannocModule.h"
#include "dsp/ModuleParameters.h"
#include "xplugin/TempoReader.h"

#include <cmath>

namespace brannoc::dsp
{
/** Noise gate with hysteresis, hold, optional expander, look-ahead (reported as latency), a filtered
    detector with listen switch, and a tempo gate that opens and closes on note values of the song tempo. */
class GateModule : public BrannocModule
{
public:
    // Ends the tempo reader that prepare started.
    ~GateModule() override { tempo.stop(); }

    const char* moduleId() const override { return "gate"; }
    const char* displayName() const override { return "Gate"; }

    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p) override
    {
        using namespace module;
        // The suffixes are looked up again by the same text in process and latencySamples, so a
        // renamed id must change there too.
        addFloat (out, p + "threshold", "Threshold", -80.0f, 0.0f, 0.1f, 1.0f, -40.0f, "dB");
        addFloat (out, p + "range", "Range", 0.0f, 90.0f, 0.1f, 1.0f, 60.0f, "dB");
        addFloat (out, p + "ratio", "Ratio", 1.0f, 20.0f, 0.01f, 1.0f, 2.0f, ":1");
        addFloat (out, p + "attack", "Attack", 0.05f, 100.0f, 0.05f, 1.0f, 1.0f, "ms");
        addFloat (out, p + "hold", "Hold", 0.0f, 500.0f, 1.0f, 1.0f, 40.0f, "ms");
        addFloat (out, p + "release", "Release", 5.0f, 2000.0f, 1.0f, 1.0f, 120.0f, "ms");
        addFloat (out, p + "lookahead", "Lookahead", 0.0f, 10.0f, 0.1f, 1.0f, 2.0f, "ms");
        addFloat (out, p + "hysteresis", "Hysteresis", 0.0f, 24.0f, 0.1f, 1.0f, 4.0f, "dB");
        addFloat (out, p + "scHpf", "SC HPF", 20.0f, 2000.0f, 1.0f, 1.0f, 20.0f, "Hz");
        addFloat (out, p + "scLpf", "SC LPF", 500.0f, 20000.0f, 1.0f, 1.0f, 20000.0f, "Hz");
        addSwitch (out, p + "scListen", "SC Listen");
        addChoice (out, p + "detMode", "Detector", { "Peak", "RMS" }, 0);
        addSwitch (out, p + "expander", "Expander");
        addSwitch (out, p + "tempoGate", "Tempo Gate");
        // The position of a text is the index handed to stepBeats, so its table must keep this
        // order.
        addChoice (out, p + "tempoDiv", "Rate", { "1/1", "1/2", "1/4", "1/8", "1/8T", "1/16" }, 3);
        addFloat (out, p + "tempoDuty", "Duty", 5.0f, 95.0f, 1.0f, 1.0f, 50.0f, "%");
    }

    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override
    {
        storeLink (state, idPrefix);
    }

    void prepare (double newSampleRate, int, int) override
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        peak.setTimes (0.0005, 0.005, sampleRate);

        // At 48 kHz this gives 480 samples and a ring of 481. The extra slot lets the longest
        // delay coexist with the sample just written.
        maxLookahead = (int) std::ceil (sampleRate * 0.01);
        ringLength = maxLookahead + 1;
        if (ring.getNumChannels() != 2 || ring.getNumSamples() != ringLength)
            ring.setSize (2, ringLength);
        reset();
        tempo.start (300);
    }

    void reset() override
    {
        peak.envelope = 0.0f;
        hpPrevIn = hpPrevOut = lpState = 0.0f;
        tempoPhase = 0.0;
        meanSquare = 0.0f;
        // From zero, the first opening fades in at the attack rate instead of jumping.
        gain = 0.0f;
        holdCounter = 0;
        open = false;
        ring.clear();
        writePos = 0;
    }

    int latencySamples() const override
    {
        // An unlinked module leaves the audio untouched in process, so it adds no delay to report.
        return isLinked() ? lookaheadSamples (cachedParameterValue ("lookahead")) : 0;
    }

    void setTransport (const brannoc::host::TransportSnapshot& t) override { transport = t; }
    // Only the pointer is kept, so the buffer must stay alive until process has run or another
    // pointer is set.
    void setSidechain (const juce::AudioBuffer<float>* buffer) override { sidechain = buffer; }

    /** Step length in quarter notes of a "Rate" index. */
    static double stepBeats (int index) noexcept
    {
        // Three triplet eighths fill one quarter note, hence 1/3. An index outside the table falls
        // back to 0.5, the 1/8 step.
        constexpr double beats[] = { 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25 };
        return index >= 0 && index < 6 ? beats[index] : 0.5;
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int numSamples = buffer.getNumSamples();
        const int n = juce::jmin (buffer.getNumChannels(), 2);
        // Channels beyond the second are never touched. The ring test catches a call before
        // prepare.
        if (! isLinked() || n <= 0 || numSamples <= 0 || ring.getNumChannels() < 2)
            return;

        const auto rate = sampleRate;
        const float threshold = cachedParameterValue ("threshold");
        const float range = juce::jmax (cachedParameterValue ("range"), 0.0f);
        const float ratio = juce::jmax (cachedParameterValue ("ratio"), 1.0f);
        // The coefficient is the share of the distance to the target that survives one sample, so
        // a value nearer 1 moves more slowly.
        const float gainAttack = module::onePole (cachedParameterValue ("attack") * 0.001, rate);
        const float gainRelease = module::onePole (cachedParameterValue ("release") * 0.001, rate);
        const int holdSamples = (int) std::lround (juce::jmax ((double) cachedParameterValue ("hold"), 0.0) * 0.001 * rate);
        // Uses the same helper as latencySamples, so the applied delay matches the reported one.
        const int delay = lookaheadSamples (cachedParameterValue ("lookahead"));
        const float hysteresis = juce::jmax (cachedParameterValue ("hysteresis"), 0.0f);
        const float scHpf = cachedParameterValue ("scHpf");
        const float scLpf = cachedParameterValue ("scLpf");
        const bool listen = cachedParameterValue ("scListen") > 0.5f;
        const bool rmsMode = (int) cachedParameterValue ("detMode") == 1;
        const bool expander = cachedParameterValue ("expander") > 0.5f;
        const bool tempoGate = cachedParameterValue ("tempoGate") > 0.5f;
        const float duty = juce::jlimit (0.05f, 0.95f, cachedParameterValue ("tempoDuty") * 0.01f);

        // A range of 60 dB gives 10^-3, so a shut gate still passes a thousandth of the signal.
        const float closedGain = range >= 120.0f ? 0.0f : std::pow (10.0f, -range / 20.0f);
        const float rmsCoeff = module::onePole (0.005, rate);

        // The lowest setting, 20 Hz, counts as off.
        const bool hpOn = scHpf > 20.5f;
        const double hpRc = 1.0 / (juce::MathConstants<double>::twoPi * juce::jlimit (20.0, 2000.0, (double) scHpf));
        const float hpCoeff = (float) (hpRc / (hpRc + 1.0 / rate));

        const bool lpOn = scLpf < 0.95 * rate / 2.0;
        const double lpHz = scLpf < 100.0f ? 100.0 : juce::jmin ((double) scLpf, 0.98 * rate / 2.0);
        const double lpRc = 1.0 / (juce::MathConstants<double>::twoPi * lpHz);
        const float lpCoeff = (float) ((1.0 / rate) / (lpRc + 1.0 / rate));

        // A sidechain shorter than the block would be read past its end, so the module's own input
        // is used instead.
        const bool useSidechain = sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() >= numSamples;
        const auto& source = useSidechain ? *sidechain : buffer;
        const float* det0 = source.getReadPointer (0);
        const float* det1 = source.getNumChannels() > 1 ? source.getReadPointer (1) : nullptr;

        double phaseIncrement = 0.0;
        if (tempoGate)
        {
            const auto bus = tempo.current();
            const auto beats = stepBeats ((int) cachedParameterValue ("tempoDiv"));
            // At a step of two samples or less the phase would no longer wrap back below 1.
            const auto bpm = juce::jmin (module::chooseTempo (transport.bpmValid, transport.bpm, bus.valid, bus.bpm),
                                         30.0 * rate * beats);
            // While the song plays, the phase is taken afresh from its position for every block,
            // so it cannot drift. With 1/8 steps, position 3.75 gives 7.5 steps and thus phase
            // 0.5. When stopped, it runs on from where it was.
            if (transport.isPlaying && transport.ppqValid)
                tempoPhase = std::fmod (transport.ppqPosition / beats, 1.0);
            if (! std::isfinite (tempoPhase))
                tempoPhase = 0.0;
            // fmod keeps the sign of its input, so a position before the song start gives a
            // negative phase; -0.2 becomes 0.8.
            if (tempoPhase < 0.0)
                tempoPhase += 1.0;
            // At 120 bpm, 48 kHz and 1/8 steps this is 1/12000, so one step lasts 12000 samples.
            phaseIncrement = (bpm / 60.0) / rate / beats;
        }

        float* out[2] = { buffer.getWritePointer (0), n > 1 ? buffer.getWritePointer (1) : nullptr };
        float* ringData[2] = { ring.getWritePointer (0), ring.getWritePointer (1) };

        for (int i = 0; i < numSamples; ++i)
        {
            // One value from the louder channel drives both, so they get the same gain and the
            // stereo image does not shift. Without a sidechain these pointers alias the output, so
            // the sample must be read before the loop below overwrites it.
            const float s = det1 != nullptr ? juce::jmax (std::abs (det0[i]), std::abs (det1[i])) : std::abs (det0[i]);

            float u = hpOn ? hpCoeff * (hpPrevOut + s - hpPrevIn) : s;
            hpPrevIn = s;
            hpPrevOut = u;

            if (lpOn)
            {
                lpState += (u - lpState) * lpCoeff;
                u = lpState;
            }
            else
            {
                // Follows the signal while the filter is off, so switching it on starts from the
                // current value rather than a stale one.
                lpState = u;
            }

            float level;
            if (rmsMode)
            {
                meanSquare = u * u + (meanSquare - u * u) * rmsCoeff;
                level = std::sqrt (juce::jmax (meanSquare, 0.0f));
            }
            else
            {
                level = peak.follow (std::abs (u));
            }
            // The small offset keeps log10 away from zero, and silence ends up at the -120 dB
            // floor.
            const float levelDb = level + 1.0e-9f > 0.0f ? juce::jmax (20.0f * std::log10 (level + 1.0e-9f), -120.0f) : -120.0f;

            float target;
            if (! tempoGate)
            {
                // With threshold -40 and hysteresis 4, the gate opens at -40 dB and each sample at
                // or above -44 dB refills the hold. Below that, the counter runs down to zero
                // before the gate shuts; 40 ms at 48 kHz is 1920 samples.
                if (open)
                {
                    if (levelDb >= threshold - hysteresis)
                        holdCounter = holdSamples;
                    else if (holdCounter <= 0)
                        open = false;
                    else
                        --holdCounter;
                }
                else if (levelDb >= threshold)
                {
                    open = true;
                    holdCounter = holdSamples;
                }

                if (open)
                    target = 1.0f;
                else if (expander)
                {
                    // Each dB below the threshold costs ratio - 1 dB more. At -50 dB with
                    // threshold -40 and ratio 2 the reduction is 10 dB, a gain of about 0.32, and
                    // it never exceeds the range.
                    const float reduction = juce::jmin (juce::jmax (threshold - levelDb, 0.0f) * (ratio - 1.0f), range);
                    target = reduction >= 120.0f ? 0.0f : std::pow (10.0f, -reduction / 20.0f);
                }
                else
                    target = closedGain;
            }
            else
            {
                // The gate is open for the first part of each step; a duty of 50 % opens it for
                // phases 0 up to 0.5.
                open = duty > (float) tempoPhase;
                target = open ? 1.0f : closedGain;
                tempoPhase += phaseIncrement;
                if (tempoPhase >= 1.0)
                    tempoPhase -= 1.0;
            }

            // A rising gain uses the attack coefficient, a falling one the release coefficient.
            gain = target + (gain - target) * (gain < target ? gainAttack : gainRelease);
            gain = juce::jlimit (0.0f, 1.0f, gain);

            // Adding ringLength keeps the value from going negative before the modulo. With a
            // length of 481, writePos 10 and delay 96 this reads slot 395.
            const int readPos = (writePos + ringLength - delay) % ringLength;
            for (int c = 0; c < n; ++c)
            {
                // Stored before the read, so a delay of zero returns the current sample.
                ringData[c][writePos] = out[c][i];
                const float y = listen ? u : ringData[c][readPos] * gain;
                out[c][i] = juce::jlimit (-1.5f, 1.5f, y);
            }
            if (++writePos >= ringLength)
                writePos = 0;
        }
    }

private:
    int lookaheadSamples (float ms) const noexcept
    {
        return juce::jlimit (0, maxLookahead, (int) std::lround (ms * 0.001 * sampleRate));
    }

    module::EnvelopeFollower peak;
    float meanSquare = 0.0f;
    float gain = 0.0f;
    int holdCounter = 0;
    // Shared by the level and tempo modes, so a switch between them starts from the state the
    // other one left.
    bool open = false;
    float hpPrevIn = 0.0f, hpPrevOut = 0.0f, lpState = 0.0f;
    juce::AudioBuffer<float> ring;
    int writePos = 0, ringLength = 1, maxLookahead = 0;
    double tempoPhase = 0.0;
    const juce::AudioBuffer<float>* sidechain = nullptr;
    brannoc::host::TransportSnapshot transport { 120.0, -1.0, false, false, false };
    brannoc::xplugin::TempoReader tempo;
};
} // namespace brannoc::dsp
