/*
 * Measures a stretch of the dry and output signals and picks where the drawn picture starts.
 * beginCapture works out the sample counts and sizes both frame vectors; they must be filled,
 * oldest sample first, before finishCapture takes levels, pitches and the trigger point from them.
 * Both signals go through the one reader in turn, each overwriting its detector's ring, so two
 * threads must not share a reader at once.
 */
#include "ScopeCapture.h"

#include <algorithm>
#include <cmath>

namespace jv::scope
{
namespace
{
constexpr float minConfidence = 0.3f;

struct Levels
{
    float peak = 0.0f, rms = 0.0f;
};

// Measures the last stats samples of x. stats must not exceed x.size(), or the unsigned start
// index wraps; beginCapture ensures it by making copy at least stats.
Levels levelsOf (const std::vector<float>& x, int stats) noexcept
{
    Levels l;
    if (stats <= 0)
        return l;
    double squares = 0.0;
    for (auto i = x.size() - (size_t) stats; i < x.size(); ++i)
    {
        l.peak = std::max (l.peak, std::abs (x[i]));
        squares += (double) x[i] * (double) x[i];
    }
    l.rms = (float) std::sqrt (squares / (double) stats);
    return l;
}

/** Too quiet to measure a pitch on or to trigger from. */
bool belowSixtyDb (float rms) noexcept
{
    // The negated comparisons make NaN count as too quiet. An rms of 0.0005 is about -66 dB and is
    // too quiet as well.
    return ! (rms > 1e-9f) || ! (20.0f * std::log10 (rms) > -60.0f);
}

Pitch pitchOf (const std::vector<float>& x, float rms, PitchReader& reader) noexcept
{
    const int window = reader.detector.windowSize;
    if (belowSixtyDb (rms) || window < 1 || (int) x.size() < window)
        return {};
    const auto r = analyseWindow (reader, x.data() + (x.size() - (size_t) window));
    if (! r.voiced || ! (r.hz > 0.0f))
        return {};
    Pitch p;
    p.hz = r.hz;
    p.midi = midiNote (r.hz, reader.referenceHz);
    // A midi value of 69.4 gives note 69 and 40 cents; the clamp keeps the note within 0 to 127.
    p.note = std::clamp ((int) std::lround (p.midi), 0, 127);
    p.cents = (p.midi - (float) p.note) * 100.0f;
    return p;
}

/** The newest rising crossing at or before s0 whose negative half reaches a quarter of the peak, or a
    negative number. The quarter-peak rule keeps noise riding on a tone from moving the picture. */
double risingCrossing (const std::vector<float>& x, int s0, float peak) noexcept
{
    const float threshold = -0.25f * peak;
    for (int i = s0; i >= 1; --i)
    {
        if (! (x[(size_t) i - 1] < 0.0f && x[(size_t) i] >= 0.0f))
            continue;
        for (int j = i - 1; j >= 0 && x[(size_t) j] < 0.0f; --j)
            if (x[(size_t) j] <= threshold)
            {
                const double before = x[(size_t) i - 1], after = x[(size_t) i];
                // Interpolates between the two samples: from -0.1 to 0.3 the crossing lies a
                // quarter of a sample after i - 1.
                return (double) (i - 1) - before / (after - before);
            }
    }
    return -1.0;
}
} // namespace

juce::String noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (note < 0)
        return "-";
    // Note 60 gives C and 60 / 12 - 1 = 4, so C4.
    return juce::String (names[note % 12]) + juce::String (note / 12 - 1);
}

void prepareReader (PitchReader& reader, double sampleRate)
{
    if (std::abs (sampleRate - reader.sampleRate) < 0.5)
        return;
    reader.sampleRate = sampleRate;
    reader.detector.useFft = true;
    reader.detector.prepare (sampleRate, 60.0f, 1200.0f);
}

brannoc::dsp::PitchDetector::Result analyseWindow (PitchReader& reader, const float* samples) noexcept
{
    auto& d = reader.detector;
    std::copy (samples, samples + d.windowSize, d.ring.begin());
    // The window was copied oldest sample first, so the ring's next write position is its start.
    d.writePos = 0;
    return d.analyse (minConfidence);
}

float midiNote (float hz, double referenceHz) noexcept
{
    // Each octave adds 12: 880 Hz against a reference of 440 gives 81.
    return 12.0f * std::log2 (hz / (float) referenceHz) + 69.0f;
}

namespace detail
{
CaptureLengths beginCapture (double sampleRate, double msPerDiv, PitchReader& reader, Frame& frame)
{
    CaptureLengths l;
    if (! (sampleRate > 0.0))
        return l;
    prepareReader (reader, sampleRate);
    // The span is ten divisions: 2 ms each at 48000 Hz make 960 samples.
    frame.span = msPerDiv * sampleRate / 1000.0 * 10.0;
    l.stats = (int) (0.3 * sampleRate);
    l.lookBack = (int) std::ceil (sampleRate / 60.0);
    // At 48000 Hz lookBack is 800, one period of 60 Hz, so a 960-sample span needs 960 + 1600 + 2
    // = 2562.
    const auto display = (int) std::ceil (frame.span) + 2 * l.lookBack + 2;
    const auto copy = std::max ({ l.stats, display, reader.detector.windowSize });
    if (copy > maxCopy)
        return l;
    l.copy = copy;
    frame.dry.resize ((size_t) copy);
    frame.out.resize ((size_t) copy);
    return l;
}

void finishCapture (const CaptureLengths& lengths, TriggerSource trigger, PitchReader& reader, Frame& frame)
{
    const auto dry = levelsOf (frame.dry, lengths.stats);
    const auto out = levelsOf (frame.out, lengths.stats);
    frame.dryPeak = dry.peak;
    frame.dryRms = dry.rms;
    frame.outPeak = out.peak;
    frame.outRms = out.rms;
    frame.dryPitch = pitchOf (frame.dry, dry.rms, reader);
    frame.outPitch = pitchOf (frame.out, out.rms, reader);

    // The latest start that leaves a whole span after it: with copy at 14400 and a span of 960, s0
    // is 13439.
    const int s0 = lengths.copy - (int) std::ceil (frame.span) - 1;
    frame.start = s0;
    frame.triggered = false;
    if (trigger == TriggerSource::freeRun)
        return;
    const bool onDry = trigger == TriggerSource::risingDry;
    const auto& level = onDry ? dry : out;
    if (belowSixtyDb (level.rms))
        return;
    const auto c = risingCrossing (onDry ? frame.dry : frame.out, s0, level.peak);
    // Crossings further back than the look-back room are refused, and the frame then stays
    // untriggered at s0.
    if (c >= 0.0 && c >= (double) (s0 - (2 * lengths.lookBack + 2)))
    {
        frame.start = c;
        frame.triggered = true;
    }
}
} // namespace detail
} // namespace jv::scope
