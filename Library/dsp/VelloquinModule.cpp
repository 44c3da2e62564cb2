/*
 * Turns a mono sum of the input into a lead, a detuned ensemble with harmonies, and a reverb
 * layer, and mixes the three back into the buffer. process splits long buffers, and processBlock
 * runs the chain in a fixed order: sum, bypass delay, pitch tracking, key, voices, effect stages,
 * final mix. The voices share mono, the scratch buffers, the tracked pitch and one hop budget,
 * which must be set before they render. prepare derives a single latency from the slowest shifter,
 * and the lead, the bypassed signal and the Studio voices are delayed to it.
 */
#include "dsp/VelloquinModule.h"

#include "dsp/ModuleParameters.h"
#include "xplugin/KeyReader.h"

#include <cmath>

namespace brannoc::dsp
{
namespace
{
// One fixed seed per voice: the voices drift apart from each other, yet a newly built module
// starts with the same drift.
constexpr juce::int64 kEnsembleSeeds[VelloquinModule::numEnsembleVoices] {
    1369791488, 1081909087, 3129599282, 144933609, 2611375924, 1346720003, 3615900294, 735557677
};

// Quiet or silent peaks give -100 dB and never reach log10, which has no finite value at 0.
float toDb (float peak) noexcept
{
    return peak <= 1.0e-6f ? -100.0f : juce::jmax (-100.0f, 20.0f * std::log10 (peak));
}

/** A curve through A at 0, B at 0.5 and C at 1, linear in between. */
float curve (float x, float a, float b, float c) noexcept
{
    // At x = 0.25 with A = 2 and B = 4 this gives 3; both branches meet at B.
    return x < 0.5f ? a + (b - a) * 2.0f * x : b + (c - b) * 2.0f * (x - 0.5f);
}

// NaN is tested first because its comparisons are false, so jlimit would hand it through.
float clampOrZero (float v, float upper) noexcept
{
    return std::isnan (v) ? 0.0f : juce::jlimit (0.0f, upper, v);
}

// Choice parameters arrive as floats; a value that is not finite becomes index 0, as lround has no
// defined result for it.
int nearest (float v) noexcept
{
    return std::isfinite (v) ? (int) std::lround (v) : 0;
}
} // namespace

VelloquinModule::VelloquinModule()
{
    for (int i = 0; i < numEnsembleVoices; ++i)
        ensemble[(size_t) i].random.setSeed (kEnsembleSeeds[i]);
}

// Gives the session poller back only if prepare acquired it, so acquire and release stay paired.
VelloquinModule::~VelloquinModule()
{
    if (sessionAcquired)
    {
        brannoc::xplugin::detail::SharedSessionPoller::release();
        sessionAcquired = false;
    }
    tempo.stop();
}

// The ids are the strings that the processing code later looks up, and the order of each choice
// list is the meaning of its index, so neither can change on its own here.
void VelloquinModule::addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& p)
{
    using namespace module;
    const auto level = [&] (const juce::String& id, const juce::String& name, float def) {
        addFloat (out, p + id, name, -24.0f, 12.0f, 0.1f, 1.0f, def);
    };
    const auto amount = [&] (const char* id, const char* name, float def) {
        addFloat (out, p + id, name, 0.0f, 1.0f, 0.001f, 1.0f, def);
    };

    level ("input", "Input", 0.0f);
    level ("output", "Output", 0.0f);
    addChoice (out, p + "mode", "Mode", { "Studio", "Choir", "Glass" }, 0);
    amount ("character", "Character", 0.35f);
    addSwitch (out, p + "bypass", "Bypass", false);
    addChoice (out, p + "voiceCount", "Voices", { "2", "4", "8" }, 1);
    addFloat (out, p + "detuneSpread", "Detune Spread", 0.0f, 50.0f, 0.1f, 1.0f, 12.0f);
    addFloat (out, p + "timing", "Timing", 0.0f, 45.0f, 0.1f, 1.0f, 16.0f);
    amount ("humanize", "Humanize", 0.35f);
    addFloat (out, p + "formantSpread", "Formant Spread", 0.0f, 12.0f, 0.01f, 1.0f, 2.0f);
    level ("ensembleLevel", "Ensemble Level", -3.0f);
    // The processing code takes index 1 as the stretcher engine and other values as PSOLA.
    addChoice (out, p + "engineQuality", "Engine", { "Live (PSOLA)", "Studio (RB)" }, 1);
    addSwitch (out, p + "alignOn", "Align", true);
    amount ("alignAmount", "Align Amount", 0.7f);
    addFloat (out, p + "alignSearchMs", "Align Search", 10.0f, 150.0f, 1.0f, 1.0f, 60.0f);
    amount ("pitchTighten", "Pitch Tighten", 0.6f);
    addSwitch (out, p + "harmonyOn", "Harmony", false);
    amount ("harmonyMix", "Harmony Mix", 0.5f);
    addSwitch (out, p + "followKey", "Follow Song Key", true);
    // Twelve note names without an octave, so the index of a choice is the pitch class that
    // harmonyTarget takes as root, with C as 0.
    juce::StringArray roots;
    for (int pc = 0; pc < 12; ++pc)
        roots.add (juce::MidiMessage::getMidiNoteName (pc, true, false, 3));
    addChoice (out, p + "root", "Root", roots, 0);
    addChoice (out, p + "scale", "Scale", { "Major", "Minor", "Dorian", "Mixolydian", "Harm Minor", "Maj Pent", "Min Pent" }, 0);

    // The order has to match the table in intervalDegrees.
    const juce::StringArray intervals { "Octave Below", "6th Below", "5th Below", "4th Below", "3rd Below", "Unison",
                                        "3rd Above", "4th Above", "5th Above", "6th Above", "Octave Above" };
    // Indices into the list above: Octave Below, 5th Above, 4th Above and 5th Below.
    constexpr int intervalDefaults[numHarmonyVoices] { 0, 8, 7, 2 };
    constexpr bool onDefaults[numHarmonyVoices] { true, true, false, false };
    for (int v = 0; v < numHarmonyVoices; ++v)
    {
        const auto n = juce::String (v + 1);
        addChoice (out, p + kHarmonyIntervalIds[v], "Voice " + n + " Interval", intervals, intervalDefaults[v]);
        addSwitch (out, p + kHarmonyOnIds[v], "Voice " + n + " On", onDefaults[v]);
        level (kHarmonyLevelIds[v], "Voice " + n + " Level", -4.0f);
    }

    addSwitch (out, p + "destroyOn", "Destroy", false);
    amount ("destroyMix", "Destroy Mix", 0.0f);
    amount ("drive", "Drive", 0.35f);
    amount ("crush", "Crush", 0.2f);
    amount ("vowelAmt", "Vowel", 0.3f);
    amount ("ringAmt", "Ring", 0.15f);
    amount ("reverbMix", "Reverb Mix", 0.3f);
    amount ("reverbSize", "Reverb Size", 0.6f);
    amount ("reverbDamp", "Reverb Damp", 0.5f);
    amount ("duckAmount", "Duck Amount", 0.6f);
    addFloat (out, p + "duckAttackMs", "Duck Attack", 1.0f, 50.0f, 0.1f, 1.0f, 8.0f);
    addFloat (out, p + "duckReleaseMs", "Duck Release", 20.0f, 500.0f, 1.0f, 1.0f, 180.0f);
    addFloat (out, p + "width", "Width", 0.0f, 2.0f, 0.01f, 1.0f, 1.2f);
    addSwitch (out, p + "lowMono", "Low Mono", true);
    addFloat (out, p + "lowMonoFreq", "Low Mono Freq", 40.0f, 400.0f, 1.0f, 0.4f, 120.0f);
    addSwitch (out, p + "monoAudition", "Mono Audition", false);
    level ("leadLevel", "Lead Level", 0.0f);
    level ("choirLevel", "Choir Level", 0.0f);
    level ("atmosLevel", "Atmos Level", 0.0f);
    addSwitch (out, p + "trailsOn", "Trails", false);
    amount ("trailsMix", "Trails Mix", 0.0f);
    amount ("trailReverse", "Trail Reverse", 0.5f);
    addFloat (out, p + "trailSizeMs", "Trail Size", 20.0f, 400.0f, 1.0f, 1.0f, 120.0f);
}

namespace
{
// An octave below, with the half semitone a harmony voice corrects a sharp singer by and a little of
// its drift: every formant shifter of the module holds its latency down to here, so that all of its
// Studio voices sound at the module's one latency.
const double lowestStudioPitch = std::pow (2.0, -13.0 / 12.0);
} // namespace

// Allocates everything that depends on the sample rate or the block size and clears the running
// state. The shifters have to be prepared first, because their latencies decide the length of the
// delay lines further down. It may run again with new settings.
void VelloquinModule::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maxBlock = juce::jmax (1, maxBlockSize);

    // A direct analysis over this window and lag range costs several chunks' worth of time inside the one
    // chunk that runs it; the FFT path finds the same lag in a fraction of that.
    detector.useFft = true;
    detector.prepare (sampleRate, 60.0f, 1000.0f);
    // The pitch is analysed about every 20 ms, which is 960 samples at 48000 Hz.
    hop = juce::jmax (1, (int) (0.02 * sampleRate));
    samplesSinceAnalysis = 0;
    detected = -1;
    voiced = false;
    trackedPitch = 0.0;
    // Without a pitch the PSOLA shifters work with the period of 150 Hz, 320 samples at 48000 Hz;
    // trackPitch falls back to the same value.
    period = sampleRate / 150.0;

    // The longest read is 1.28 times 45 ms of timing plus 6 ms of drift, 63.6 ms in all, so 90 ms
    // hold it with room to spare.
    ensembleLength = (int) std::ceil (0.09 * sampleRate) + 64;
    int longest = 0;
    for (auto& h : harmony)
    {
        h.psola.prepare (sampleRate, 60.0, 1000.0);
        h.formant.prepare (sampleRate, maxBlock, lowestStudioPitch, studioShifter);
        h.smoothedRatio = 1.0;
        h.smoothedDetune = h.targetDetune = 0.0;
        longest = juce::jmax (longest, h.psola.latencySamples(), h.formant.latencySamples());
    }
    for (auto& v : ensemble)
    {
        v.psola.prepare (sampleRate, 60.0, 1000.0);
        // The address difference is the voice's index. Voices past the limit keep an unprepared
        // stretcher, which reports a latency of 0 and so leaves the maximum below alone.
        if (&v - ensemble.data() < studioEnsembleVoices)
            v.formant.prepare (sampleRate, maxBlock, lowestStudioPitch, studioShifter);
        v.ring.assign ((size_t) ensembleLength, 0.0f);
        v.write = 0;
        v.smoothed = v.target = 0.0;
        v.hold = 0;
        longest = juce::jmax (longest, v.psola.latencySamples(), v.formant.latencySamples());
    }

    reverb.setSampleRate (sampleRate);
    reverb.reset();
    stages.prepare (sampleRate);

    // The size of mono is also the longest piece that process hands to processBlock, so the other
    // block buffers must be at least as long.
    mono.assign ((size_t) maxBlock, 0.0f);
    shifted.assign ((size_t) maxBlock, 0.0f);
    shiftedOther.assign ((size_t) maxBlock, 0.0f);
    for (auto* bus : { &ensembleBus, &reverbBus, &destroyBus })
    {
        bus->setSize (2, maxBlock);
        bus->clear();
    }

    // Taken over every shifter, whichever engine is chosen, so switching the engine leaves the
    // latency as it is.
    latency = juce::jmax (0, longest);
    for (auto& v : ensemble)
    {
        // Only voices from this index on can run on PSOLA while others use the stretcher, as
        // studioEnsembleVoicesNow does not go below that number. They make up the difference
        // between the two latencies.
        const auto late = &v - ensemble.data() >= fewestStudioEnsembleVoices ? latency - v.psola.latencySamples() : 0;
        // The extra slot is needed because shiftOnPsola writes one slot and reads the next, which
        // delays by the size less one. An empty ring means no wait.
        v.wait.assign (late > 0 ? (size_t) late + 1 : 0, 0.0f);
        v.waitWrite = 0;
        v.chosen = false;
    }
    // One slot more than the latency, for the same write-then-read-the-next scheme in
    // processBlock.
    leadDelay.assign ((size_t) latency + 1, 0.0f);
    // renderHarmony looks back by a shifter's latency plus the present block, so the ring has to
    // hold both.
    singing.assign ((size_t) (latency + maxBlock + 1), 0);
    singingWrite = 0;
    leadWrite = 0;
    bypassDelay.setSize (juce::jmax (2, numChannels), latency + 1);
    bypassDelay.clear();
    bypassWrite = 0;

    // prepare may be called repeatedly, but the poller is acquired once and released once in the
    // destructor.
    if (! sessionAcquired)
    {
        brannoc::xplugin::detail::SharedSessionPoller::acquire();
        sessionAcquired = true;
    }
    tempo.start (300);
}

// Clears the audio and the tracking state but keeps every buffer size and the latency, so it needs
// an earlier prepare to be of use. The random generators run on from where they were.
void VelloquinModule::reset()
{
    // The voices' shifters hold audio too: a bad burst must not outlive the reset.
    for (auto& v : ensemble)
    {
        std::fill (v.ring.begin(), v.ring.end(), 0.0f);
        v.write = 0;
        std::fill (v.wait.begin(), v.wait.end(), 0.0f);
        v.waitWrite = 0;
        v.smoothed = v.target = 0.0;
        v.hold = 0;
        v.psola.reset();
        v.formant.reset();
        // Makes renderEnsemble pick the voice's shifter afresh, without a fade from the one used
        // before.
        v.chosen = false;
    }
    for (auto& h : harmony)
    {
        h.smoothedRatio = 1.0;
        h.smoothedDetune = h.targetDetune = 0.0;
        h.psola.reset();
        h.formant.reset();
    }
    reverb.reset();
    stages.reset();
    std::fill (leadDelay.begin(), leadDelay.end(), 0.0f);
    std::fill (singing.begin(), singing.end(), (uint8_t) 0);
    singingWrite = 0;
    leadWrite = 0;
    bypassDelay.clear();
    bypassWrite = 0;
    samplesSinceAnalysis = 0;
    detected = -1;
    voiced = false;
    trackedPitch = 0.0;
    for (auto* bus : { &ensembleBus, &reverbBus, &destroyBus })
        bus->clear();
}

float VelloquinModule::gainOf (const char* id) const noexcept
{
    return module::dbToGain (cachedParameterValue (id), -100.0f);
}

// Reads the settings for one block with the character macro as a ceiling on them: a setting below
// its ceiling stays as the user left it, a higher one is pulled down. The mode then shifts some of
// the results, and the clamps come last so that they also cover what the mode added.
VelloquinModule::Character VelloquinModule::readCharacter() noexcept
{
    const float raw = cachedParameterValue ("character");
    const float x = std::isnan (raw) ? 0.0f : juce::jlimit (0.0f, 1.0f, raw);
    const int m = juce::jlimit (0, 2, nearest (cachedParameterValue ("mode")));
    // A detune spread of 12 is cut to 6 at character 0, where the curve gives 6, and stays 12 at
    // character 0.5, where it gives 18.
    const auto capped = [&] (const char* id, float a, float b, float c) {
        return juce::jmin (cachedParameterValue (id), curve (x, a, b, c));
    };

    Character ch;
    ch.voiceCurve = curve (x, 2.0f, 4.0f, 8.0f);
    ch.detune = capped ("detuneSpread", 6.0f, 18.0f, 40.0f);
    ch.timing = capped ("timing", 8.0f, 22.0f, 40.0f);
    ch.humanize = capped ("humanize", 0.15f, 0.45f, 0.85f);
    ch.formantSpread = capped ("formantSpread", 0.5f, 3.0f, 9.0f);
    ch.harmonyMix = capped ("harmonyMix", 0.15f, 0.5f, 0.8f);
    // This ceiling and the one for pitch tighten fall as character rises, so the voices get
    // looser.
    ch.alignAmount = capped ("alignAmount", 0.9f, 0.6f, 0.25f);
    ch.pitchTighten = capped ("pitchTighten", 0.85f, 0.5f, 0.1f);
    ch.destroyMix = capped ("destroyMix", 0.0f, 0.15f, 0.85f);
    ch.drive = capped ("drive", 0.1f, 0.35f, 0.9f);
    ch.crush = capped ("crush", 0.0f, 0.15f, 0.8f);
    ch.ring = capped ("ringAmt", 0.0f, 0.1f, 0.6f);
    ch.trailsMix = capped ("trailsMix", 0.0f, 0.2f, 0.7f);
    ch.trailBlend = curve (x, 0.2f, 0.5f, 0.9f);
    ch.reverbMix = capped ("reverbMix", 0.15f, 0.35f, 0.6f);
    ch.duckAmount = capped ("duckAmount", 0.7f, 0.6f, 0.4f);
    ch.width = capped ("width", 1.0f, 1.3f, 1.7f);

    // At character 0.35 the curve gives 2 + 2 * 0.7 = 3.4, so the macro allows 4 voices; with the
    // choice "8" the result is still 4. The count is 2, 4 or 8, and renderEnsemble, which divides
    // by the count less one, needs at least 2.
    const int macroCount = ch.voiceCurve <= 3.0f ? 2 : (ch.voiceCurve <= 6.0f ? 4 : 8);
    const int choice = nearest (cachedParameterValue ("voiceCount"));
    const int choiceCount = choice == 0 ? 2 : (choice == 1 ? 4 : 8);
    ch.voices = juce::jlimit (2, 8, juce::jmin (choiceCount, macroCount));

    if (m == 0)
    {
        ch.destroyMix *= 0.4f;
        ch.crush *= 0.4f;
        ch.ring *= 0.4f;
    }
    else if (m == 1)
    {
        ch.harmonyMix = juce::jmin (1.0f, ch.harmonyMix + 0.15f);
        ch.destroyMix *= 0.7f;
    }
    else
    {
        // The offset comes after the ceilings, so in this mode a mix of 0 becomes 0.15 rather than
        // staying off.
        ch.destroyMix = juce::jmin (1.0f, ch.destroyMix + 0.15f);
        ch.trailsMix = juce::jmin (1.0f, ch.trailsMix + 0.15f);
    }

    // Besides the range, this turns NaN into 0 before the values reach filters and delay lines,
    // where it would stay.
    for (auto* v : { &ch.humanize, &ch.harmonyMix, &ch.alignAmount, &ch.pitchTighten, &ch.destroyMix, &ch.drive,
                     &ch.crush, &ch.ring, &ch.trailsMix, &ch.trailBlend, &ch.reverbMix, &ch.duckAmount })
        *v = clampOrZero (*v, 1.0f);
    ch.detune = clampOrZero (ch.detune, 50.0f);
    ch.timing = clampOrZero (ch.timing, 45.0f);
    ch.formantSpread = clampOrZero (ch.formantSpread, 12.0f);
    ch.width = clampOrZero (ch.width, 2.0f);

    characterMeter.store (raw);
    return ch;
}

// The fields are loaded one by one, so a reading taken while a block is finishing can hold values
// of two blocks.
VelloquinModule::Meters VelloquinModule::meters() const noexcept
{
    Meters m;
    m.keyFollowed = keyFollowedMeter.load();
    m.root = rootMeter.load();
    m.scale = scaleMeter.load();
    m.leadPeakDb = leadPeakMeter.load();
    m.choirPeakDb = choirPeakMeter.load();
    m.atmosPeakDb = atmosPeakMeter.load();
    m.duckGain = duckGainMeter.load();
    m.character = characterMeter.load();
    return m;
}

void VelloquinModule::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (n <= 0 || ! isLinked())
        return;

    // The capacity is 0 until prepare has run; the buffer is then left as it is.
    const int capacity = (int) mono.size();
    if (n <= capacity)
    {
        processBlock (buffer, n);
        return;
    }
    if (capacity == 0)
        return;
    // With a capacity of 512, a buffer of 1200 samples runs as 512, 512 and 176.
    for (int start = 0; start < n; start += capacity)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (capacity, n - start));
        processBlock (piece, piece.getNumSamples());
    }
}

void VelloquinModule::processBlock (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const float inputGain = gainOf ("input");
    const float outputGain = gainOf ("output");
    const bool bypass = cachedParameterValue ("bypass") > 0.5f;
    const int engine = nearest (cachedParameterValue ("engineQuality"));

    const int channels = buffer.getNumChannels();
    // Must come before the bypass loop, which may overwrite the buffer. Averaging keeps the level
    // of a signal that is the same in every channel.
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += buffer.getReadPointer (c)[i];
        mono[(size_t) i] = channels > 0 ? sum / (float) channels * inputGain : 0.0f;
    }

    // The input is always kept, so switching bypass on plays it at the latency the rack compensates.
    const int channelsKept = juce::jmin (channels, bypassDelay.getNumChannels());
    const int bypassRing = bypassDelay.getNumSamples();
    int write = bypassWrite;
    for (int i = 0; i < n && bypassRing > 0; ++i)
    {
        // In a ring of latency + 1 slots the slot after the one being written is the oldest,
        // exactly latency samples back. At latency 0 both are the same slot, and the sample just
        // written is read.
        const int read = write + 1 == bypassRing ? 0 : write + 1;
        for (int c = 0; c < channelsKept; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            bypassDelay.setSample (c, write, x[i]);
            if (bypass)
                x[i] = bypassDelay.getSample (c, read);
        }
        write = read;
    }
    bypassWrite = write;

    // Bypass ends the block before tracking and rendering, so the voices' state stands still
    // meanwhile. The meters go to rest, with a duck gain of 1 for no ducking.
    if (bypass)
    {
        leadPeakMeter.store (-100.0f);
        choirPeakMeter.store (-100.0f);
        atmosPeakMeter.store (-100.0f);
        duckGainMeter.store (1.0f);
        characterMeter.store (0.0f);
        return;
    }

    // Needs mono filled, and comes before the voices because they use the period, the detected
    // note and the analysis mark it sets.
    trackPitch (n);
    const auto ch = readCharacter();

    // Key and scale: the song key when followed and published, else the module's own.
    int root = 0;
    ScaleId scale = ScaleId::major;
    bool followed = false;
    int scaleMeterValue = 0;
    if (cachedParameterValue ("followKey") > 0.5f)
    {
        // One snapshot supplies both root and scale, so the pair belongs together.
        const auto session = brannoc::xplugin::detail::SharedSessionPoller::snapshot();
        if (session.valid)
        {
            root = juce::jlimit (0, 11, session.root);
            scale = scaleOfSession (session.scale);
            followed = true;
            scaleMeterValue = session.scale == 1 ? 1 : 0;
        }
    }
    // Also taken when following is on but the session has no valid key.
    if (! followed)
    {
        root = nearest (cachedParameterValue ("root"));
        const int scaleIndex = nearest (cachedParameterValue ("scale"));
        scale = scaleOfParameter (scaleIndex);
        scaleMeterValue = scaleIndex;
    }
    keyFollowedMeter.store (followed);
    rootMeter.store (root);
    scaleMeter.store (scaleMeterValue);

    // Both renderers add to this bus, so it has to start the block empty.
    ensembleBus.clear();
    hops.refillForBlock (n);   // one budget for all the shifters, whoever runs first
    // The pitch analysis and a hop in one block would take most of its time; the hop waits instead.
    if (samplesSinceAnalysis == 0)
        hops.take();
    renderEnsemble (n, ch, engine);
    renderHarmony (n, ch, engine, root, scale);

    // One set of values for the whole block, passed to each of the stages below.
    VelloquinStages::Settings s;
    s.destroyOn = cachedParameterValue ("destroyOn") > 0.5f;
    s.destroyMix = ch.destroyMix;
    s.drive = ch.drive;
    s.crush = ch.crush;
    s.ring = ch.ring;
    s.vowelAmount = cachedParameterValue ("vowelAmt");
    s.trailsOn = cachedParameterValue ("trailsOn") > 0.5f;
    s.trailsMix = ch.trailsMix;
    s.trailBlend = ch.trailBlend;
    s.trailSizeMs = cachedParameterValue ("trailSizeMs");
    s.reverbSize = juce::jlimit (0.0f, 1.0f, cachedParameterValue ("reverbSize"));
    s.reverbDamp = juce::jlimit (0.0f, 1.0f, cachedParameterValue ("reverbDamp"));
    s.duckAmount = ch.duckAmount;
    s.duckAttackMs = cachedParameterValue ("duckAttackMs");
    s.duckReleaseMs = cachedParameterValue ("duckReleaseMs");
    s.width = ch.width;
    s.lowMonoHz = cachedParameterValue ("lowMonoFreq");
    s.lowMono = cachedParameterValue ("lowMono") > 0.5f;
    s.monoAudition = cachedParameterValue ("monoAudition") > 0.5f;

    // Destroy and trails run before the copy for the reverb, so the reverb hears the choir with
    // those effects in it.
    stages.destroy (ensembleBus, destroyBus, n, s);
    stages.trails (ensembleBus, n, s);

    // The reverb works in place; on a copy it leaves the choir untouched for the final mix.
    for (int c = 0; c < 2; ++c)
        reverbBus.copyFrom (c, 0, ensembleBus, c, 0, n);
    juce::Reverb::Parameters rp;
    rp.roomSize = s.reverbSize;
    rp.damping = s.reverbDamp;
    // JUCE scales the wet level by 3, so this is unity gain. With the dry level at 0 the bus holds
    // only reverb.
    rp.wetLevel = 1.0f / 3.0f;
    rp.dryLevel = 0.0f;
    rp.width = 1.0f;
    rp.freezeMode = 0.0f;
    reverb.setParameters (rp);
    reverb.processStereo (reverbBus.getWritePointer (0), reverbBus.getWritePointer (1), n);
    // Works on the reverb bus alone, with the input passed in beside it; the choir is not ducked.
    duckGainMeter.store (stages.duck (reverbBus, mono.data(), n, s));

    stages.setUpWidth (s);
    stages.width (ensembleBus, n, 0, s);
    stages.width (reverbBus, n, 1, s);

    const float leadGain = gainOf ("leadLevel");
    const float choirGain = gainOf ("choirLevel");
    const float atmosGain = gainOf ("atmosLevel");
    const auto* eL = ensembleBus.getReadPointer (0);
    const auto* eR = ensembleBus.getReadPointer (1);
    const auto* rL = reverbBus.getReadPointer (0);
    const auto* rR = reverbBus.getReadPointer (1);
    const int ringSize = latency + 1;
    float leadPeak = 0.0f, choirPeak = 0.0f, atmosPeak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        // The same write-then-read-the-next delay as in bypass: the lead comes out latency samples
        // late, level with the Studio voices.
        leadDelay[(size_t) leadWrite] = mono[(size_t) i];
        const int read = leadWrite + 1 == ringSize ? 0 : leadWrite + 1;
        const float lead = leadGain * leadDelay[(size_t) read];
        leadWrite = read;

        const float choirL = choirGain * eL[i], choirR = choirGain * eR[i];
        const float atmosL = atmosGain * rL[i], atmosR = atmosGain * rR[i];
        // The meters show each layer after its own level but before the output gain and the
        // limiting.
        leadPeak = juce::jmax (leadPeak, std::abs (lead));
        choirPeak = juce::jmax (choirPeak, std::abs (choirL), std::abs (choirR));
        atmosPeak = juce::jmax (atmosPeak, std::abs (atmosL), std::abs (atmosR));

        if (channels > 0)
        {
            // Samples up to 1.2 pass unchanged and louder ones go through tanh, so the output
            // stays within 1.2 either way.
            auto soft = [] (float v) { return std::abs (v) > 1.2f ? std::tanh (v) : v; };
            const float left = soft ((lead + choirL + atmosL) * outputGain);
            const float right = soft ((lead + choirR + atmosR) * outputGain);
            buffer.getWritePointer (0)[i] = left;
            // Channels from the second on all get the right mix.
            for (int c = 1; c < channels; ++c)
                buffer.getWritePointer (c)[i] = right;
        }
    }

    leadPeakMeter.store (toDb (leadPeak));
    choirPeakMeter.store (toDb (choirPeak));
    atmosPeakMeter.store (toDb (atmosPeak));
}

// Feeds the detector each block, but analyses only when a hop's worth of samples has come in.
// Between analyses voiced, trackedPitch and detected keep their values. In an unvoiced stretch the
// last pitch is kept too, so only voiced tells whether someone sings now.
void VelloquinModule::trackPitch (int n) noexcept
{
    const int window = detector.windowSize;
    if (window <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        detector.ring[(size_t) detector.writePos] = mono[(size_t) i];
        detector.writePos = (detector.writePos + 1) % window;
    }

    samplesSinceAnalysis += n;
    if (samplesSinceAnalysis >= hop)
    {
        // Left at 0 for the rest of this block, which is how processBlock and renderHarmony see
        // that an analysis has just run.
        samplesSinceAnalysis = 0;
        const auto r = detector.analyse (0.3f);
        voiced = r.voiced;
        double f = r.hz;
        if (r.voiced && f > 0.0 && std::isfinite (f))
        {
            if (trackedPitch > 0.0)
            {
                // Folds octave jumps of the detector back towards the tracked pitch: with 200 Hz
                // tracked, a reading of 400 is above 320 and becomes 200, and one of 100 is below
                // 125 and becomes 200 as well.
                while (f > 1.6 * trackedPitch)
                    f *= 0.5;
                while (f < 0.625 * trackedPitch)
                    f *= 2.0;
                // Goes half the way to the new reading, so 210 Hz after 200 gives 205.
                trackedPitch += (f - trackedPitch) * 0.5;
            }
            else
            {
                trackedPitch = f;
            }
        }
        // MIDI note number with A at 440 Hz as 69; 445 Hz gives about 69.2 and so 69. -1 means
        // that no pitch has been found yet.
        detected = trackedPitch > 0.0 ? (int) std::lround (12.0 * std::log2 (trackedPitch / 440.0) + 69.0) : -1;
    }

    // Worked out every block in samples, so 220 Hz at 48000 Hz gives about 218.
    period = voiced && trackedPitch > 0.0 ? juce::jlimit (40.0, 800.0, sampleRate / trackedPitch) : sampleRate / 150.0;
}

// Shares a fixed number of stretchers between harmony and ensemble: each harmony voice that is on
// takes one away from the ensemble, within the two limits. The first test matches the one by which
// renderHarmony returns early, since unused harmonies cost nothing.
int VelloquinModule::studioEnsembleVoicesNow (const Character& ch) const noexcept
{
    if (cachedParameterValue ("harmonyOn") <= 0.5f || ch.harmonyMix <= 0.0001f)
        return studioEnsembleVoices;
    int harmonies = 0;
    for (const char* id : kHarmonyOnIds)
        harmonies += cachedParameterValue (id) > 0.5f ? 1 : 0;
    return juce::jlimit (fewestStudioEnsembleVoices, studioEnsembleVoices, studioStretchers - harmonies);
}

void VelloquinModule::shiftOnPsola (DoubleVoice& voice, int n, double ratio, float* out, int engine) noexcept
{
    voice.psola.process (mono.data(), out, n, ratio, period);
    // Beside the Studio voices a PSOLA voice would sound its shifter latency ahead of them.
    const auto size = (int) voice.wait.size();
    // The ring is written under either engine, so it already holds this voice's audio when the
    // engine switches to Studio; only then is the delayed sample used.
    for (int j = 0; j < n && size > 0; ++j)
    {
        voice.wait[(size_t) voice.waitWrite] = out[j];
        voice.waitWrite = voice.waitWrite + 1 == size ? 0 : voice.waitWrite + 1;
        if (engine == 1)
            out[j] = voice.wait[(size_t) voice.waitWrite];
    }
}

// Renders each voice in three steps: shift the mono input in pitch, delay it by a slowly drifting
// time, and add it panned to the bus. In the Studio engine a voice may change between stretcher
// and PSOLA when harmonies are switched, and the two are then crossfaded.
void VelloquinModule::renderEnsemble (int n, const Character& ch, int engine) noexcept
{
    const int v = ch.voices;
    const int stretcherVoices = studioEnsembleVoicesNow (ch);
    const int fade = juce::jmax (1, (int) (0.01 * sampleRate));   // a switch of shifter fades over 10 ms
    const float gain = gainOf ("ensembleLevel");
    // The drift reaches 6 ms either way at full humanize.
    const double depth = 0.006 * sampleRate * ch.humanize;
    float* left = ensembleBus.getWritePointer (0);
    float* right = ensembleBus.getWritePointer (1);

    for (int i = 0; i < v; ++i)
    {
        auto& voice = ensemble[(size_t) i];
        // Runs from 0 for the first voice to 1 for the last and spreads detune, pan, delay and
        // formants over the voices.
        const double q = (double) i / (double) (v - 1);
        const double s = (i % 2 == 0) ? 1.0 : -1.0;
        // Neighbouring voices go opposite ways and later ones further out: a detune of 12 with
        // four voices gives 4.8, -7.2, 9.6 and -12 cents.
        const double ratio = std::pow (2.0, ch.detune * s * (0.4 + 0.6 * q) / 1200.0);
        // Equal-power panning from -0.9 to 0.9, so no voice sits fully on one side.
        const double angle = juce::jlimit (0.0, 1.0, ((-0.9 + 1.8 * q) + 1.0) / 2.0) * juce::MathConstants<double>::halfPi;
        const auto wl = (float) std::cos (angle), wr = (float) std::sin (angle);
        // Later voices trail further behind: a timing of 16 ms gives 16 ms for the first and 20.48
        // ms for the last.
        const double baseDelay = (1.0 + 0.28 * q) * ch.timing * 0.001 * sampleRate;

        if (engine == 1 && i < studioEnsembleVoices)
        {
            const bool want = i < stretcherVoices;
            // In the first block after prepare or reset there is nothing to fade from, so the
            // voice starts fully on its shifter. heard is the stretcher's share, 1 for stretcher
            // only and 0 for PSOLA only.
            if (! voice.chosen)
            {
                voice.chosen = true;
                voice.onStretcher = want;
                voice.heard = want ? 1.0f : 0.0f;
            }
            else if (want != voice.onStretcher)
            {
                voice.onStretcher = want;
                // A shifter that was not heard has not been fed either: what it kept is stale.
                if (want && voice.heard <= 0.0f)
                    voice.formant.reset();
                // PSOLA has not been running while the stretcher was heard alone, so it starts
                // empty. Its own audio is out after its latency and the wait ring, latency samples
                // together, and warming counts these down.
                if (! want && voice.heard >= 1.0f)
                {
                    voice.psola.reset();
                    std::fill (voice.wait.begin(), voice.wait.end(), 0.0f);
                    voice.waitWrite = 0;
                    voice.warming = latency;
                }
            }

            // Both shifters run while a fade is under way or about to start; otherwise just one
            // does.
            const bool stretcher = voice.onStretcher || voice.heard > 0.0f;
            const bool psola = ! voice.onStretcher || voice.heard < 1.0f;
            // Read before process, so a stretcher that gets primed within this block starts its
            // fade in the next one.
            const bool primed = voice.formant.isPrimed();
            if (stretcher)
                voice.formant.process (mono.data(), shifted.data(), n, ratio,
                                       std::pow (2.0, s * ch.formantSpread * (0.3 + 0.7 * q) / 12.0), &hops);
            // When both run, shifted already holds the stretcher's output, so PSOLA goes to the
            // second buffer for the blend.
            if (psola)
                shiftOnPsola (voice, n, ratio, stretcher ? shiftedOther.data() : shifted.data(), engine);
            if (stretcher && psola)
            {
                // The fade starts once the shifter faded to gives the voice's own audio.
                const int from = voice.onStretcher ? (primed ? 0 : n) : voice.warming;
                const float step = voice.onStretcher ? 1.0f / (float) fade : -1.0f / (float) fade;
                for (int j = 0; j < n; ++j)
                {
                    if (j >= from)
                        voice.heard = juce::jlimit (0.0f, 1.0f, voice.heard + step);
                    shifted[(size_t) j] = shiftedOther[(size_t) j] + (shifted[(size_t) j] - shiftedOther[(size_t) j]) * voice.heard;
                }
            }
            voice.warming = juce::jmax (0, voice.warming - n);
        }
        else
        {
            shiftOnPsola (voice, n, ratio, shifted.data(), engine);
        }

        const int length = ensembleLength;
        for (int j = 0; j < n; ++j)
        {
            // Picks a new drift target every 0.18 to 0.3 seconds. Each voice draws from its own
            // generator, so the voices wander independently.
            if (voice.hold <= 1)
            {
                const double u1 = voice.random.nextDouble();
                const double u2 = voice.random.nextDouble();
                voice.target = (2.0 * u1 - 1.0) * depth;
                voice.hold = (int) ((0.18 + 0.12 * u2) * sampleRate);
            }
            else
            {
                --voice.hold;
            }
            // Glides to the target with a time constant of about 1700 samples, some 35 ms at 48000
            // Hz, because a jump in the delay would click.
            voice.smoothed += (voice.target - voice.smoothed) * 0.0006;

            // Written before the read below, so a delay of 0 gives the present sample.
            voice.ring[(size_t) voice.write] = shifted[(size_t) j];
            // A humanised offset may pull a zero timing below the present; it then reads the present.
            const double delay = juce::jlimit (0.0, (double) length - 2.0, baseDelay + voice.smoothed);
            // With write at 10, a delay of 12.25 and a length of 1000, r is -2.25 and wraps to
            // 997.75: a quarter of slot 997 and three quarters of slot 998. The limit on the delay
            // keeps one wrap sufficient.
            double r = (double) voice.write - delay;
            if (r < 0.0)
                r += length;
            const auto k = (int) r;
            const auto f = (float) (r - k);
            const int next = k + 1 == length ? 0 : k + 1;
            const float y = (1.0f - f) * voice.ring[(size_t) k] + f * voice.ring[(size_t) next];
            left[j] += y * gain * wl;
            right[j] += y * gain * wr;

            if (++voice.write == length)
                voice.write = 0;
        }
    }
}
} // namespace brannoc::dsp
