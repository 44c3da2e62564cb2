/*
 * Works out which note each harmony voice sings and adds the voices to the ensemble bus. The
 * detected note goes through harmonyTarget, which counts in scale degrees, then harmonyRatio,
 * which turns the target into a pitch ratio; renderHarmony smooths that ratio, has shift render it
 * and pans the result. It relies on processBlock having filled mono, run trackPitch, cleared the
 * bus and refilled the hop budget for the same block.
 */
#include "dsp/VelloquinModule.h"

#include "dsp/ModuleParameters.h"

#include <cmath>

namespace brannoc::dsp
{
namespace
{
// Semitones above the root, rising from 0; harmonyTarget uses the position in a table as the scale
// degree.
constexpr int kMajor[] { 0, 2, 4, 5, 7, 9, 11 };
constexpr int kMinor[] { 0, 2, 3, 5, 7, 8, 10 };
constexpr int kMajorPentatonic[] { 0, 2, 4, 7, 9 };
constexpr int kMinorPentatonic[] { 0, 3, 5, 7, 10 };
constexpr int kDorian[] { 0, 2, 3, 5, 7, 9, 10 };
constexpr int kMixolydian[] { 0, 2, 4, 5, 7, 9, 10 };
constexpr int kHarmonicMinor[] { 0, 2, 3, 5, 7, 8, 11 };

// Rounds down where C++ rounds towards zero, so notes under the root fall in the octave below:
// floorDiv (-1, 12) is -1 and floorMod (-1, 12) is 11.
int floorDiv (int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int floorMod (int a, int b) noexcept
{
    return a - b * floorDiv (a, b);
}
} // namespace

const int* scaleIntervals (ScaleId scale, int& count) noexcept
{
    switch (scale)
    {
        case ScaleId::major: count = 7; return kMajor;
        case ScaleId::minor: count = 7; return kMinor;
        case ScaleId::majorPentatonic: count = 5; return kMajorPentatonic;
        case ScaleId::minorPentatonic: count = 5; return kMinorPentatonic;
        case ScaleId::dorian: count = 7; return kDorian;
        case ScaleId::mixolydian: count = 7; return kMixolydian;
        case ScaleId::harmonicMinor: count = 7; return kHarmonicMinor;
        case ScaleId::none: break;
    }
    count = 0;
    return nullptr;
}

// The index follows the interval list in addParameters. A third is two degrees away, so index 6,
// "3rd Above", gives 2.
int VelloquinModule::intervalDegrees (int index) noexcept
{
    constexpr int degrees[] { -7, -5, -4, -3, -2, 0, 2, 3, 4, 5, 7 };
    return index >= 0 && index <= 10 ? degrees[index] : 0;
}

// The order is that of the "Scale" choices in addParameters, not that of the switch in
// scaleIntervals.
ScaleId VelloquinModule::scaleOfParameter (int index) noexcept
{
    constexpr ScaleId scales[] { ScaleId::major, ScaleId::minor, ScaleId::dorian, ScaleId::mixolydian,
                                 ScaleId::harmonicMinor, ScaleId::majorPentatonic, ScaleId::minorPentatonic };
    return index >= 0 && index <= 6 ? scales[index] : ScaleId::major;
}

ScaleId VelloquinModule::scaleOfSession (int word) noexcept
{
    return word == 0 ? ScaleId::major : (word == 1 ? ScaleId::minor : ScaleId::none);
}

// Snaps the note to the scale and then moves it by degrees. Note 61 in C major with degrees 2 lies
// between 60 and 62; the tie goes down to 60, and two degrees up is 64. Without a scale the
// degrees count as semitones.
int VelloquinModule::harmonyTarget (int note, int root, ScaleId scale, int degrees) noexcept
{
    int count = 0;
    const int* steps = scaleIntervals (scale, count);
    if (steps == nullptr || count == 0)
        return juce::jlimit (0, 127, note + degrees);

    int snapped = note;
    if (note <= 127)
    {
        const int rel = floorMod (note - root, 12);
        int best = 128;
        for (int k = 0; k < count; ++k)
        {
            // Wrapping the distance into -6..6 lets a note snap across the octave: 11 semitones
            // above the root in major pentatonic is 1 below the next root, nearer than step 9 at 2
            // below.
            int e = steps[k] - rel;
            if (e >= 7)
                e -= 12;
            if (e < -6)
                e += 12;
            if (std::abs (e) < std::abs (best) || (std::abs (e) == std::abs (best) && e < best))
                best = e;
        }
        snapped = juce::jlimit (0, 127, note + best);
    }

    const int octave = floorDiv (snapped - root, 12);
    const int inOctave = snapped - root - 12 * octave;
    int index = 0;
    for (int k = 0; k < count; ++k)
        if (steps[k] == inOctave)
            index = k;
    // Degrees and octaves become one running count, so a move past either end of the scale carries
    // into the next octave: for 60 in C major this is 0 + 2 + 5 * 7 = 37, which is degree 2 of
    // octave 5.
    const int t = index + degrees + octave * count;
    const int target = steps[floorMod (t, count)] + root + 12 * floorDiv (t, count);
    return juce::jlimit (0, 127, target);
}

// Blends two ratios geometrically: at tighten 0 the voice keeps the singer's deviation from the
// note, at 1 it lands on the tempered target. For note 69 sung at 445 Hz and target 72 they are
// about 1.189 and 1.176. trackedHz must be above 0.
double VelloquinModule::harmonyRatio (int note, int target, double trackedHz, float tighten) noexcept
{
    const double asSung = std::pow (2.0, (target - note) / 12.0);
    const double exact = 440.0 * std::pow (2.0, (target - 69) / 12.0) / trackedHz;
    return std::pow (asSung, 1.0 - tighten) * std::pow (exact, (double) tighten);
}

void VelloquinModule::shift (HarmonyVoice& voice, int n, int engine) noexcept
{
    if (engine == 1)
        voice.formant.process (mono.data(), shifted.data(), n, voice.smoothedRatio, 1.0, &hops);
    else
        voice.psola.process (mono.data(), shifted.data(), n, voice.smoothedRatio, period);
}

void VelloquinModule::renderHarmony (int n, const Character& ch, int engine, int root, ScaleId scale) noexcept
{
    // Whether the lead sings is decided on the input, but a voice's audio comes out its shifter's
    // latency later: the decision waits as long, so a phrase's harmony ends with the phrase.
    const bool sings = voiced && detected >= 0 && trackedPitch > 0.0;
    const auto ringSize = (int) singing.size();
    // Written before the early return below, so the flags are up to date when harmony is switched
    // on.
    for (int j = 0; j < n && ringSize > 0; ++j)
    {
        singing[(size_t) singingWrite] = sings ? 1 : 0;
        singingWrite = singingWrite + 1 == ringSize ? 0 : singingWrite + 1;
    }

    if (cachedParameterValue ("harmonyOn") <= 0.5f || ch.harmonyMix <= 0.0001f || ringSize == 0)
        return;

    float* left = ensembleBus.getWritePointer (0);
    float* right = ensembleBus.getWritePointer (1);
    const bool analysed = samplesSinceAnalysis == 0;

    for (int k = 0; k < numHarmonyVoices; ++k)
    {
        if (cachedParameterValue (kHarmonyOnIds[k]) <= 0.5f)
            continue;
        auto& voice = harmony[(size_t) k];
        // A voice hears the lead even while it is silent (at the ratio it holds), or it would start the
        // next phrase with what its shifter kept from the end of the last one.
        if (sings)
        {
            const int degrees = intervalDegrees ((int) std::lround (cachedParameterValue (kHarmonyIntervalIds[k])));
            const int target = harmonyTarget (detected, root, scale, degrees);
            const double ratio = harmonyRatio (detected, target, trackedPitch, ch.pitchTighten);

            // The random detune spans 22 cents either way at full humanize, so 11 cents at 0.5.
            if (k == 0 || analysed)
                voice.targetDetune = (2.0 * harmonyRandom.nextFloat() - 1.0) * 22.0 * ch.humanize;
            voice.smoothedDetune += (voice.targetDetune - voice.smoothedDetune) * 0.05;
            // Moves a fifth of the way per call, so a new interval glides in: from 1.0 towards 1.5
            // the first step reaches 1.1.
            voice.smoothedRatio += (ratio * std::pow (2.0, voice.smoothedDetune / 1200.0) - voice.smoothedRatio) * 0.2;
        }
        shift (voice, n, engine);

        const float gain = module::dbToGain (cachedParameterValue (kHarmonyLevelIds[k]), -100.0f) * ch.harmonyMix;
        // Equal-power panning from -0.7 to 0.7 across the voices; the first one gets about 0.97 on
        // the left and 0.23 on the right.
        const double angle = juce::jlimit (0.0, 1.0, ((-0.7 + 1.4 * k / 3.0) + 1.0) / 2.0) * juce::MathConstants<double>::halfPi;
        const auto wl = (float) std::cos (angle) * gain, wr = (float) std::sin (angle) * gain;
        const int delay = engine == 1 ? voice.formant.latencySamples() : voice.psola.latencySamples();
        // Steps back to the flag of this block's first sample, then by the shifter's latency. The
        // second modulo handles a negative position: 100 - 64 - 400 in a ring of 1000 gives 636.
        int read = ((singingWrite - n - delay) % ringSize + ringSize) % ringSize;
        for (int j = 0; j < n; ++j)
        {
            if (singing[(size_t) read] != 0)
            {
                left[j] += shifted[(size_t) j] * wl;
                right[j] += shifted[(size_t) j] * wr;
            }
            read = read + 1 == ringSize ? 0 : read + 1;
        }
    }
}
} // namespace brannoc::dsp
