/*
 * Runs the doubles, wide, harmony and choir layers from the mono lead into four stereo bus pairs.
 * process cuts a block at control boundaries: controlStep turns layers on or off and sets pitch
 * targets, then chunk feeds the trackers, renders the active layers and fades them to their mix
 * levels. What the trackers hear in one chunk steers the next control step. prepare must come
 * before process because it allocates the rings and designs the filters, and it ends with reset.
 * setSettings can follow at any block and rebuilds the synths' pitch table when key or scale
 * changes.
 */
#include "JvRackLayersEngine.h"

#include "Params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jv
{
namespace
{
// Pan of each harmony voice from -1 (left) to 1 (right), scaled by the spread in renderHarmony.
constexpr float voicePans[4] { -0.7f, 0.7f, -0.35f, 0.35f };

// The semitone steps of a scale within one octave, ascending; entries past count are unused.
struct Intervals
{
    int count;
    int steps[7];
};

// Semitones above the key of the library's scales, by scale id.
constexpr Intervals scaleIntervals[8] {
    { 0, {} },
    { 7, { 0, 2, 4, 5, 7, 9, 11 } },   // major
    { 7, { 0, 2, 3, 5, 7, 8, 10 } },   // minor
    { 5, { 0, 2, 4, 7, 9 } },          // major pentatonic
    { 5, { 0, 3, 5, 7, 10 } },         // minor pentatonic
    { 7, { 0, 2, 3, 5, 7, 9, 10 } },   // dorian
    { 7, { 0, 2, 4, 5, 7, 9, 10 } },   // mixolydian
    { 7, { 0, 2, 3, 5, 7, 8, 11 } },   // harmonic minor
};

// Division that rounds down, where C++ rounds towards zero: -1 / 7 is 0 but floorDiv gives -1.
// Degrees below the key need this to land in the octave beneath. b must not be zero.
int floorDiv (int a, int b) noexcept
{
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A second-order filter with Q near 0.7071, the value that gives a flat pass band without a peak
// at the corner.
LayersEngine::Biquad design (CookbookBiquad::Kind kind, double sampleRate, double hz) noexcept
{
    LayersEngine::Biquad b;
    b.design (kind, sampleRate, hz, 1.0 / 1.4142);
    return b;
}
} // namespace

// Rounds the length up to a power of two, so that & mask wraps a position, negative ones included.
// A quarter of a second at 48 kHz needs 12008 samples and gets 16384, with mask 16383.
void LayersEngine::Ring::allocate (double seconds, double rate)
{
    const auto wanted = (int) std::floor (seconds * rate) + 8;
    int size = 1;
    while (size < wanted)
        size <<= 1;
    data.assign ((size_t) size, 0.0f);
    mask = size - 1;
    writePos = 0;
}

void LayersEngine::Ring::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    writePos = 0;
}

LayersEngine::Biquad LayersEngine::lowPass (double sampleRate, double hz) noexcept { return design (CookbookBiquad::Kind::lowPass, sampleRate, hz); }
LayersEngine::Biquad LayersEngine::highPass (double sampleRate, double hz) noexcept { return design (CookbookBiquad::Kind::highPass, sampleRate, hz); }

// Sizes and tunes the whole engine for a sample rate; a rate that is zero, negative or NaN becomes
// 48000. It allocates the rings, so it does not belong in the audio callback.
void LayersEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    tracker.prepare (sampleRate, 128);
    analyser.prepare (sampleRate);

    for (auto* group : { &harmonyShifters, &choirShifters })
        for (auto& s : *group)
            s.prepare (sampleRate, maxBlock);
    for (auto& s : wideShifters)
        s.prepare (sampleRate, maxBlock);
    for (auto& s : harmonyShifters)
        s.setFormantPreservation (true);
    for (auto* group : { &harmonyShifters, &choirShifters })
        for (auto& s : *group)
            s.similaritySearch = true;
    for (auto& s : wideShifters)
        s.similaritySearch = true;

    for (auto& s : synths)
    {
        s.waveform1 = s.waveform2 = 1;
        s.octaveShift2 = 0;
        s.detuneCents2 = 9.0f;
        s.oscMix = 0.5f;
        s.glideMs = 25.0f;
        s.baseCutoffHz = 500.0f;
        s.cutoffTracking = 1.0f;
        s.resonance = 0.1f;
        s.quantiseStrength = 1.0f;
        s.referenceHz = 440.0f;
        s.outputLevel = 0.6f;
        s.pitchTable = brannoc::dsp::SynthPitchTable {};
        s.prepare (sampleRate);
    }
    // The tables are chromatic again, so the next settings must rebuild them for the key.
    lastKey = lastScale = -1;

    for (auto& v : vocoders)
        v.prepare (sampleRate, 16, 120.0, 8000.0);

    history.allocate (0.25, sampleRate);
    // The harmony voices are read at most 21 ms back, well within 0.1 s.
    for (auto& r : harmonyRings)
        r.allocate (0.1, sampleRate);
    for (auto& r : choirRings)
        r.allocate (0.2, sampleRate);
    // The longest wide read is 30 ms x 1.27 = 38.1 ms plus one sample, which 0.06 s holds.
    for (auto& r : wideRings)
        r.allocate (0.06, sampleRate);

    for (auto& f : wideFilters)
        f = highPass (sampleRate, 140.0);
    const double tapHz[4] { 7000.0, 7000.0, 8200.0, 5600.0 };
    for (int k = 0; k < 4; ++k)
        doubleTaps[(size_t) k].filter = lowPass (sampleRate, tapHz[k]);
    const double copyHz[12] { 9000.0, 6500.0, 5000.0, 7500.0, 5800.0, 8200.0, 4600.0, 6900.0, 8800.0, 5400.0, 7200.0, 6100.0 };
    for (int m = 0; m < 12; ++m)
        choirCopies[(size_t) m].filter = lowPass (sampleRate, copyHz[m]);

    slowCoef = onePoleCoefficient (0.25, sampleRate);
    levelCoef = onePoleCoefficient (0.03, sampleRate);
    // Glide share per control step, scaled so that the period settles in the same time at
    // different rates: 0.45 at 24 kHz and 0.258 at 48 kHz, where steps come twice as often.
    periodGlide = 1.0 - std::pow (0.55, 24000.0 / sampleRate);
    // Comes last because the starting period in reset depends on sampleRate.
    reset();
}

// Returns the engine to silence but keeps the settings, filters and pitch tables. The generators
// get fixed seeds, so the same input after a reset meets the same wander.
void LayersEngine::reset() noexcept
{
    tracker.clear();
    analyser.reset();
    trackerOn = analyserOn = false;

    for (auto* group : { &harmonyShifters, &choirShifters })
        for (auto& s : *group)
            s.reset();
    for (auto& s : wideShifters)
        s.reset();
    for (auto& s : synths)
        s.reset();
    for (auto& v : vocoders)
        v.reset();

    history.clear();
    for (auto* group : { &harmonyRings, &choirRings })
        for (auto& r : *group)
            r.clear();
    for (auto& r : wideRings)
        r.clear();
    for (auto& f : wideFilters)
        f.clear();

    const juce::int64 tapSeeds[4] { 1000, 1077, 1154, 1231 };
    for (int k = 0; k < 4; ++k)
    {
        auto& t = doubleTaps[(size_t) k];
        t.rng.setSeed (tapSeeds[k]);
        t.drift = t.target = 0.0f;
        // A countdown of zero makes the tap draw its first target on the next sample.
        t.countdown = 0;
        t.filter.clear();
    }
    for (int m = 0; m < 12; ++m)
    {
        auto& c = choirCopies[(size_t) m];
        // A different seed per copy, 5000 to 6441, keeps their wanders apart.
        c.rng.setSeed (5000 + 131 * m);
        c.delayDrift = c.delayTarget = c.gainDrift = c.gainTarget = 0.0f;
        c.countdown = 0;
        c.filter.clear();
    }
    driftRng.setSeed (777);
    drift.fill (0.0f);
    driftTarget.fill (0.0f);

    harmonyNotes.fill (-1);
    choirNotes.fill (-1);
    phase = 0;
    detectedNote = -1;
    trackedVoiced = analyserVoiced = false;
    trackedPeriod = sampleRate / 180.0;
    trackedHz = analyserLevel = analyserCentroid = 0.0f;
    // Levels at zero let the layers fade in, and inactive flags make controlStep call startLayer
    // when they first turn on.
    levels.fill (0.0f);
    active.fill (false);
}

// A null pointer keeps the earlier settings but still takes the key and scale; otherwise it must
// point to numSettings values. The table is rebuilt only when key or scale, after clamping, has
// changed.
void LayersEngine::setSettings (const float* layerSettings, int newKey, int newScale) noexcept
{
    if (layerSettings != nullptr)
        std::copy (layerSettings, layerSettings + numSettings, settings.begin());
    key = std::clamp (newKey, 0, 11);
    scale = std::clamp (newScale, 0, 6);

    if (key == lastKey && scale == lastScale)
        return;
    lastKey = key;
    lastScale = scale;

    const auto mask = scaleMask (scale);
    // Turns the scale from steps above the key into pitch classes counted from C. A major mask
    // with key 2 marks 1, 2, 4, 6, 7, 9 and 11.
    std::array<bool, 12> absolute {};
    for (int i = 0; i < 12; ++i)
        absolute[(size_t) ((key + i) % 12)] = mask[(size_t) i];

    brannoc::dsp::SynthPitchTable table;
    table.count = 0;
    for (int pc = 0; pc < 12; ++pc)
        if (absolute[(size_t) pc])
            table.cents[table.count++] = pc * 100;
    // The key is already in the entries, so a root other than zero would shift the scale twice.
    table.root = 0;
    table.period = 1200.0f;
    for (auto& s : synths)
        s.pitchTable = table;
}

// Reads a setting held to its range. NaN and infinities give low, since clamp would let a NaN
// through.
float LayersEngine::setting (int index, float low, float high) const noexcept
{
    const auto v = settings[(size_t) index];
    return std::isfinite (v) ? std::clamp (v, low, high) : low;
}

// Writes up to maxBlock samples of the layers into the buses; a null lead leaves the buses as they
// were. phase lives on between calls, so control steps fall at the same distance whatever the
// block size.
void LayersEngine::process (const float* mid, int n, BusBuffers& buses) noexcept
{
    if (mid == nullptr)
        return;
    n = std::min (n, maxBlock);
    for (int pos = 0; pos < n;)
    {
        // Stops at the next control boundary. If the interval were 32 and phase 10, a block of 50
        // would run as 22 and 28 samples with a controlStep between them. The renderers' local
        // arrays rely on len staying within controlInterval.
        const auto len = std::min (controlInterval - phase, n - pos);
        if (phase == 0)
            controlStep();
        chunk (mid, pos, len, buses);
        phase = (phase + len) % controlInterval;
        pos += len;
    }
}

// Clears what a layer left behind when it was last switched off, so old audio does not sound as it
// returns.
void LayersEngine::startLayer (int layer) noexcept
{
    switch (layer)
    {
        case wide:
            for (auto& s : wideShifters)
                s.reset();
            for (auto& r : wideRings)
                r.clear();
            for (auto& f : wideFilters)
                f.clear();
            break;
        case harmony:
            for (auto& s : harmonyShifters)
                s.reset();
            for (auto& r : harmonyRings)
                r.clear();
            break;
        case choir:
            for (auto& s : choirShifters)
                s.reset();
            for (auto& r : choirRings)
                r.clear();
            for (auto& s : synths)
                s.reset();
            for (auto& v : vocoders)
                v.reset();
            break;
        // The doubles end up here: their taps read history, which chunk fills whether they are on
        // or not.
        default:
            break;
    }
}

// Decides which layers run, updates the note and drifts, and only then sets the layers' pitch
// targets, which depend on both.
void LayersEngine::controlStep() noexcept
{
    // Same order as the layer indices, since k also addresses levels and active.
    const int mixes[numLayers] { doubleMix, wideMix, harmonyMix, choirMix };
    for (int k = 0; k < numLayers; ++k)
    {
        // A layer whose mix was turned to zero stays on until its level has faded below 0.0001, so
        // it does not stop abruptly.
        const auto on = levels[(size_t) k] > 0.0001f || setting (mixes[k], 0.0f, 1.5f) > 0.0005f;
        if (on && ! active[(size_t) k])
            startLayer (k);
        active[(size_t) k] = on;
    }

    if (active[wide] || active[harmony] || active[choir])
    {
        // The tracker rests while no layer needs a pitch; clearing it on return keeps samples from
        // before the gap out of the estimate.
        if (! trackerOn)
            tracker.clear();
        trackerOn = true;
        trackNote (tracker.voiced, tracker.hz, tracker.period);
    }
    else
    {
        trackerOn = false;
        trackedVoiced = false;
        detectedNote = -1;
    }

    if (active[choir] && ! analyserOn)
    {
        // The same for the analyser, whose last results are dropped too, so the synths wait for a
        // new voiced frame.
        analyser.reset();
        analyserVoiced = false;
        analyserLevel = analyserCentroid = 0.0f;
    }
    analyserOn = active[choir];

    // The chance per step that gives 1.5 new targets a second on average, whatever the interval
    // and rate.
    const auto redrawChance = 1.5f * (float) controlInterval / (float) sampleRate;
    const auto follow = (float) std::min (1.0, 64.0 / sampleRate);
    for (size_t k = 0; k < 4; ++k)
    {
        if (driftRng.nextFloat() < redrawChance)
            driftTarget[k] = 2.0f * driftRng.nextFloat() - 1.0f;
        // follow is at most 1, so a drift moves towards its target without passing it and stays
        // between -1 and 1.
        drift[k] += (driftTarget[k] - drift[k]) * follow;
    }

    if (active[harmony])
        harmonyStep();
    if (active[choir])
        choirStep();
    if (active[wide])
    {
        // One shifter goes up and the other down by the same amount, so the pair stays centred on
        // the lead.
        const auto cents = (double) setting (wideDetune, 0.0f, 30.0f);
        setShift (wideShifters[0], cents, 0.0);
        setShift (wideShifters[1], -cents, 0.0);
    }
}

// Takes over the tracker's result. Without a voice the note is dropped, but trackedHz and
// trackedPeriod keep their last values.
void LayersEngine::trackNote (bool voiced, double hz, double periodSamples) noexcept
{
    if (! (voiced && hz > 0.0))
    {
        trackedVoiced = false;
        detectedNote = -1;
        return;
    }
    trackedVoiced = true;
    trackedPeriod = periodSamples > 0.0 ? periodSamples : sampleRate / hz;
    trackedHz = (float) hz;
    const auto m = 12.0 * std::log2 (hz / 440.0) + 69.0;
    // Holds a note until the pitch is more than 0.62 semitones away, so vibrato near a boundary
    // does not flip it. From note 69, 69.6 stays at 69 and 69.7 moves to 70; a fall back to 69.4
    // still stays at 70.
    if (! (detectedNote >= 0 && std::abs (m - detectedNote) <= 0.62))
        detectedNote = (int) std::lround (m);
}

// Maps a scale setting to its row in scaleIntervals, whose order differs: setting 3 is row 7,
// harmonic minor.
int LayersEngine::scaleId (int productScale) noexcept
{
    static constexpr int ids[7] { 0, 1, 2, 7, 3, 4, 5 };
    return ids[std::clamp (productScale, 0, 6)];
}

// Moves a note by scale degrees: it is snapped to the scale, counted in scale steps from the key,
// moved and turned back into semitones. In C major, 61 and two degrees: 61 snaps to 60, step 35
// becomes 37, and the result is 64. Zero degrees returns the note unsnapped.
int LayersEngine::shiftByDegrees (int note, int degrees) const noexcept
{
    if (degrees == 0)
        return note;

    // Without a scale the degrees follow the major steps from the note itself: 2 degrees add 4
    // semitones, and -1 gives 11 - 12 = -1.
    if (scale == 0)
    {
        static constexpr int major[7] { 0, 2, 4, 5, 7, 9, 11 };
        const auto o = floorDiv (degrees, 7);
        return std::clamp (note + 12 * o + major[degrees - 7 * o], 0, 127);
    }

    const auto& scaleSteps = scaleIntervals[scaleId (scale)];
    const auto* intervals = scaleSteps.steps;
    const auto c = scaleSteps.count;

    auto snapped = note;
    if (note <= 127)
    {
        const auto r = ((note - key) % 12 + 12) % 12;
        int best = 128;
        for (int i = 0; i < c; ++i)
        {
            const auto step = intervals[i];
            // Distance to the step the short way round the octave, between -6 and 6: from r = 0,
            // step 11 is 11 away and becomes -1.
            auto d = step - r;
            if (d >= 7)
                d -= 12;
            if (d < -6)
                d += 12;
            // On equal distances the lower step wins, which is why 61 above goes to 60 and not 62.
            if (std::abs (d) < std::abs (best) || (std::abs (d) == std::abs (best) && d < best))
                best = d;
        }
        snapped = std::clamp (note + best, 0, 127);
    }

    // The note can lie below the key: note 0 with key 5 gives q = -1 and p = 7.
    const auto q = floorDiv (snapped - key, 12);
    const auto p = (snapped - key) - 12 * q;
    // Stays 0 if the clamp to 0 to 127 has moved the note off the scale.
    int j = 0;
    for (int i = 0; i < c; ++i)
        if (intervals[i] == p)
        {
            j = i;
            break;
        }
    const auto t = q * c + j + degrees;
    const auto octave = floorDiv (t, c);
    const auto index = t - octave * c;
    return std::clamp (key + intervals[index] + 12 * octave, 0, 127);
}

// Gives a shifter its ratio, limited to an octave either way, and the lead's period. Without a
// voice the ratio is still set, but the shift flag and the period are withdrawn.
void LayersEngine::setShift (brannoc::dsp::ExtremePitchShifter& shifter, double cents, double semitones) noexcept
{
    const auto ratio = std::clamp (std::pow (2.0, (cents / 100.0 + semitones) / 12.0), 0.5, 2.0);
    shifter.pitchRatio = ratio;

    if (! trackedVoiced)
    {
        shifter.shiftFlag = 0.0;
        shifter.periodValid = shifter.markFlag = false;
        return;
    }

    // A shift of 0.1 cents or less counts as none.
    shifter.shiftFlag = std::abs (1200.0 * std::log2 (std::max (ratio, 1.0e-12))) > 0.1 ? 1.0 : 0.0;
    // Accepts periods from 24 samples to 25 ms, which at 48 kHz means 2000 Hz down to 40 Hz.
    if (trackedPeriod < 24.0 || trackedPeriod > 0.025 * shifter.getSampleRate())
    {
        shifter.periodValid = shifter.markFlag = false;
        return;
    }
    if (shifter.periodValid)
        shifter.pitchPeriod *= std::pow (std::clamp (trackedPeriod / shifter.pitchPeriod, 0.8, 1.25), periodGlide);
    else
        shifter.pitchPeriod = trackedPeriod;
    shifter.periodValid = true;
}

// The shift in semitones that takes the held note to its harmony. The snap to the scale is part of
// it: in C major, 61 with two degrees goes to 64, a shift of 3. The octave limit matches the ratio
// range in setShift.
double LayersEngine::voiceShift (int degrees, int& note) const noexcept
{
    if (detectedNote < 0)
    {
        note = -1;
        return 0.0;
    }
    note = shiftByDegrees (detectedNote, degrees);
    return std::clamp (note - detectedNote, -12, 12);
}

void LayersEngine::harmonyStep() noexcept
{
    const auto humanize = (double) setting (harmonyHumanize, 0.0f, 1.0f);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto semitones = voiceShift (harmonyDegrees[i], harmonyNotes[i]);
        // The drift adds up to 9 cents either way at full humanize.
        setShift (harmonyShifters[i], drift[i] * 9.0 * humanize, semitones);
    }
}

// Renders one stretch between control boundaries, at most controlInterval samples, from pos on in
// the lead and the buses.
void LayersEngine::chunk (const float* mid, int pos, int len, BusBuffers& buses) noexcept
{
    const auto* x = mid + pos;
    if (trackerOn)
        tracker.push (x, len);
    if (analyserOn)
    {
        const auto frames = analyser.process (x, len);
        if (frames > 0)
        {
            // Of several finished frames the newest counts; with none, the earlier values stay.
            const auto& f = analyser.frames[(size_t) frames - 1];
            analyserVoiced = f.voiced;
            analyserLevel = f.level;
            analyserCentroid = f.centroidHz;
        }
    }

    // The doubles, harmony and choir add to their buses, and an inactive layer must leave silence,
    // so the buses are cleared first.
    for (auto& b : buses)
        std::fill (b.begin() + pos, b.begin() + pos + len, 0.0f);
    // Taken before the chunk is pushed, so that sample i of the doubles lies at start + i.
    const auto start = history.writePos;
    for (int i = 0; i < len; ++i)
        history.push (x[i]);

    if (active[doubles])
        renderDoubles (start, pos, len, buses);
    if (active[wide])
        renderWide (mid, pos, len, buses);
    if (active[harmony])
        renderHarmony (mid, pos, len, buses);
    if (active[choir])
        renderChoir (mid, pos, len, buses);

    const float targets[numLayers] { setting (doubleMix, 0.0f, 1.5f), setting (wideMix, 0.0f, 1.5f),
                                     setting (harmonyMix, 0.0f, 1.5f), setting (choirMix, 0.0f, 1.5f) };
    for (size_t k = 0; k < numLayers; ++k)
    {
        auto level = levels[k];
        auto* left = buses[2 * k].data() + pos;
        auto* right = buses[2 * k + 1].data() + pos;
        // A layer that did not render leaves zeros that any level keeps, and its fade from zero to
        // zero stays at zero; a level where a step leaves it is one gain for the chunk.
        if (! active[k] && level == 0.0f && targets[k] == 0.0f)
        {
            levels[k] = 0.0f;
            continue;
        }
        const auto next = targets[k] + (level - targets[k]) * levelCoef;
        // Once a step no longer changes the level's bits, later ones will not either, so the rest
        // of the fade is one constant gain.
        if (std::memcmp (&next, &level, sizeof level) == 0)
        {
            // An inactive layer's buses hold zeros, so there is nothing to scale.
            if (active[k])
                for (int i = 0; i < len; ++i)
                {
                    left[i] *= level;
                    right[i] *= level;
                }
            continue;
        }
        for (int i = 0; i < len; ++i)
        {
            level = targets[k] + (level - targets[k]) * levelCoef;
            left[i] *= level;
            right[i] *= level;
        }
        levels[k] = level;
    }
}

// Adds up to four delayed and slowly wandering copies of the lead, read from history, to buses 0
// and 1.
void LayersEngine::renderDoubles (int start, int pos, int len, BusBuffers& buses) noexcept
{
    const auto c = setting (doubleCount, 1.0f, 4.0f);
    const auto w = setting (doubleWidth, 0.0f, 1.0f);
    const auto c1 = std::clamp (c - 1.0f, 0.0f, 1.0f);
    const auto base = (double) setting (doubleDelayMs, 1.0f, 60.0f) * 0.001 * sampleRate;
    // Turns the detune setting into wander depth in samples: 12 cents at 48 kHz gives 75.6.
    const auto depth = (double) setting (doubleDetune, 0.0f, 40.0f) / 1200.0 * 0.693 * sampleRate / 4.3982296;

    float gains[4], lefts[4], rights[4];
    gains[0] = std::min (1.0f, c);
    // A count of 2.5 gives gains of 1, 1, 0.5 and 0, so voices fade in as the count rises.
    for (int k = 1; k < 4; ++k)
        gains[k] = std::clamp (c - (float) k, 0.0f, 1.0f);
    // A single double sits in the centre because c1 is 0; it moves left as the second one, on the
    // right, fades in. At full width a count of 1.5 leans it by 0.25, for 0.75 left and 0.25
    // right.
    const float leans[4] { 0.5f * c1 * w, -0.5f * w, 0.3f * w, -0.3f * w };
    for (int k = 0; k < 4; ++k)
    {
        lefts[k] = 0.5f + leans[k];
        rights[k] = 0.5f - leans[k];
    }

    auto* left = buses[0].data() + pos;
    auto* right = buses[1].data() + pos;
    for (int i = 0; i < len; ++i)
    {
        const auto index = (start + i) & history.mask;
        for (int k = 0; k < 4; ++k)
        {
            auto& tap = doubleTaps[(size_t) k];
            if (tap.countdown < 2)
            {
                tap.countdown = (int) std::floor ((0.35 + 0.2 * k) * sampleRate);
                tap.target = bipolar (tap.rng);
            }
            else
            {
                --tap.countdown;
            }
            tap.drift = tap.target + (tap.drift - tap.target) * slowCoef;
            // Checked after the countdown and drift, so a silent tap keeps wandering and its
            // random sequence does not depend on the count.
            if (gains[k] <= 0.0f)
                continue;

            // The + 1 and + 2 keep the delay at two samples or more for drifts from -1 to 1, which
            // leaves room for the interpolation's newer neighbour.
            const auto d = doubleSpacing[k] * base + (tap.drift + 1.0) * depth + 2.0;
            const auto y = tap.filter.processSample (history.interpolated (index, d)) * 0.9f * gains[k];
            left[i] += y * lefts[k];
            right[i] += y * rights[k];
        }
    }
}

// Plays the lead detuned up on the left and down on the right, with a different short delay for
// each side.
void LayersEngine::renderWide (const float* mid, int pos, int len, BusBuffers& buses) noexcept
{
    float shiftedL[controlInterval], shiftedR[controlInterval];
    wideShifters[0].render (mid + pos, shiftedL, len);
    wideShifters[1].render (mid + pos, shiftedR, len);

    const auto t = (double) setting (wideDelayMs, 0.0f, 30.0f);
    const auto dL = (int) std::floor (t * 0.001 * sampleRate);
    // The right side lies further back so that the two do not coincide: 20 ms gives 960 samples
    // left and 1219 right at 48 kHz, plus the one added below.
    const auto dR = (int) std::floor (t * 1.27 * 0.001 * sampleRate);

    auto* left = buses[2].data() + pos;
    auto* right = buses[3].data() + pos;
    for (int i = 0; i < len; ++i)
    {
        const auto l = wideRings[0].behind (wideRings[0].push (shiftedL[i]), dL);
        const auto r = wideRings[1].behind (wideRings[1].push (shiftedR[i]), dR + 1);
        // Two high-passes in series on each side thin out the lows. This assigns where the other
        // layers add, as nothing else writes buses 2 and 3.
        left[i] = wideFilters[1].processSample (wideFilters[0].processSample (l)) * 0.8f;
        right[i] = wideFilters[3].processSample (wideFilters[2].processSample (r)) * 0.8f;
    }
}

// Adds the four shifted voices to buses 4 and 5, each with its own gain, pan and delay.
void LayersEngine::renderHarmony (const float* mid, int pos, int len, BusBuffers& buses) noexcept
{
    const auto v = setting (harmonyVoices, 1.0f, 4.0f);
    const auto s = setting (harmonySpread, 0.0f, 1.0f);
    const auto humanize = (double) setting (harmonyHumanize, 0.0f, 1.0f);
    // Delays at full humanize; at zero the four voices sound together.
    static constexpr double offsetsMs[4] { 9.0, 15.0, 21.0, 12.0 };

    auto* left = buses[4].data() + pos;
    auto* right = buses[5].data() + pos;
    // The voices hear the same lead, so the later ones take over the first one's formant analysis.
    float shifted[4][controlInterval];
    float* outputs[4] { shifted[0], shifted[1], shifted[2], shifted[3] };
    brannoc::dsp::ExtremePitchShifter::renderTogether (harmonyShifters.data(), 4, mid + pos, outputs, len);
    for (size_t i = 0; i < 4; ++i)
    {
        // With 2.4 voices the gains are 0.8, 0.8, 0.32 and 0.
        const auto gain = (i == 0 ? std::min (1.0f, v) : std::clamp (v - (float) i, 0.0f, 1.0f)) * 0.8f;
        const auto p = s * voicePans[i];
        // Equal-power pan: the squares of the two gains add up to the square of gain, so spread
        // does not change a voice's loudness.
        const auto gl = std::sqrt ((1.0f - p) * 0.5f) * gain, gr = std::sqrt ((1.0f + p) * 0.5f) * gain;
        const auto d = (int) std::floor (humanize * offsetsMs[i] * 0.001 * sampleRate);
        auto& ring = harmonyRings[i];
        for (int n = 0; n < len; ++n)
        {
            // A voice with zero gain still fills its ring, so it has its delayed audio ready when
            // it fades in.
            const auto y = ring.behind (ring.push (shifted[i][n]), d);
            left[n] += y * gl;
            right[n] += y * gr;
        }
    }
}
} // namespace jv
