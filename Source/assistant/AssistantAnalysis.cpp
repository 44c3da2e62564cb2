/*
 * Reduces a mono recording to loudness, dynamics, reverb, band balance, pitch and key figures.
 * analyseCapture trims the recording, gathers peak and energy, and passes both to analyseMono,
 * which works through block levels, spectrum, pitch and key in that order. The order matters: the
 * 95th percentile level gates the spectrum frames, and the chroma built from pitch feeds the key
 * search. An early return leaves the later fields at their defaults.
 */
#include "AssistantAnalysis.h"

#include "dsp/LivePitchTracker.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace jv::assistant
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

// Krumhansl-Kessler key profiles, scale degrees 0..11 above the tonic.
constexpr std::array<double, 12> majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr std::array<double, 12> minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

constexpr int fftOrder = 11, frameSize = 1 << fftOrder, frameHop = frameSize / 2;
// cancelEvery must stay a multiple of pitchChunk: the pitch loop tests chunk starts against it, so
// here it polls once every 256 chunks.
constexpr int pitchChunk = 256, cancelEvery = 65536;
// 41 voiced chunks are 10496 samples, about 0.22 s at 48 kHz.
constexpr int minPitchValues = 41;

// A range is half open, so a bin on the edge shared by two neighbours counts once; includesTop
// closes the upper end. The member pointer names the feature that receives the band's share.
struct Band
{
    float lo, hi;
    bool includesTop;
    float AudioFeatures::* field;
};

// The shares need not add up to 1: 500 to 2000 Hz belongs to no band, and a bin at 9 kHz counts in
// both of the last two.
constexpr std::array<Band, 5> bands { {
    { 60.0f, 250.0f, false, &AudioFeatures::lowRatio },
    { 250.0f, 500.0f, false, &AudioFeatures::mudRatio },
    { 2000.0f, 5000.0f, false, &AudioFeatures::presenceRatio },
    { 5000.0f, 10000.0f, false, &AudioFeatures::sibilanceRatio },
    { 8000.0f, 16000.0f, true, &AudioFeatures::airRatio },
} };

// The small offset makes silence read -120 dB instead of minus infinity.
float dbOfMeanSquare (double meanSquare) { return (float) (10.0 * std::log10 (meanSquare + 1e-12)); }

double meanSquare (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return sum / n;
}

// Removing the mean once here lets keyScore subtract only the chroma's mean.
std::array<double, 12> centred (const std::array<double, 12>& profile)
{
    double mean = 0.0;
    for (auto w : profile)
        mean += w / 12.0;
    auto c = profile;
    for (auto& w : c)
        w -= mean;
    return c;
}

/** Pearson correlation of the chroma rotated to tonic r against a centred profile; 0 for a flat chroma. */
double keyScore (const std::array<float, 12>& chroma, double chromaMean, int r, const std::array<double, 12>& profile)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        // With r = 9 and k = 3 this reads chroma[0]: C is the minor third above A.
        const auto x = (double) chroma[(size_t) ((r + k) % 12)] - chromaMean;
        const auto y = profile[(size_t) k];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

/** Reverb from how far the level falls after note endings: a 60 dB dip reads dry, 15 dB fully wet. */
float reverbFrom (const std::vector<float>& levels, float p95)
{
    const auto count = (int) levels.size();
    // Eleven levels give the loop one candidate, j = 1, and keep every look-ahead inside the
    // vector.
    if (count < 11)
        return 0.0f;
    std::vector<float> dips;
    for (int j = 1; j <= count - 10; ++j)
    {
        // A note ending is a block within 12 dB of the loud level, not more than 3 dB above the
        // one before, and followed by a drop of at least 3 dB.
        const auto l = levels[(size_t) j];
        if (l < p95 - 12.0f || levels[(size_t) j + 1] > l - 3.0f || levels[(size_t) j - 1] < l - 3.0f)
            continue;
        // Looks at blocks j + 4 to j + 8, roughly 40 to 80 ms later. A fall under 6 dB is not
        // taken as an ending.
        const auto quietest = *std::min_element (levels.begin() + j + 4, levels.begin() + j + 9);
        if (quietest <= l - 6.0f)
            dips.push_back (quietest - l);
    }
    if (dips.empty())
        return 0.0f;
    // A median dip of -30 dB gives (-30 + 60) / 45, about 0.67.
    const auto r = (percentile (std::move (dips), 0.5f) + 60.0f) / 45.0f;
    return r < 0.0f ? 0.0f : std::min (1.0f, r);
}

// Tries all 24 tonic and scale pairs. The strict comparison keeps the earlier pair on a tie, so
// major wins over minor on the same tonic.
void measureKey (AudioFeatures& f)
{
    static const auto major = centred (majorProfile), minor = centred (minorProfile);
    double mean = 0.0;
    for (auto c : f.chroma)
        mean += (double) c / 12.0;

    double best = -2.0;
    for (int r = 0; r < 12; ++r)
        for (int s = 1; s <= 2; ++s)
            if (const auto score = keyScore (f.chroma, mean, r, s == 1 ? major : minor); score > best)
            {
                best = score;
                f.key = r;
                f.scale = s;
            }
    f.keyConfidence = (float) std::clamp (best, 0.0, 1.0);
    // Only the key is withdrawn on a weak match; scale and confidence still describe the best
    // candidate, so test key first.
    if (best < 0.55)
        f.key = -1;
}
} // namespace

// Takes its values by copy because nth_element reorders them. It picks the nearest rank without
// interpolating: 21 values at q = 0.95 give index 19, the second largest.
float percentile (std::vector<float> values, float q)
{
    if (values.empty())
        return 0.0f;
    const auto last = (int) values.size() - 1;
    const auto index = std::clamp ((int) std::round ((float) last * q), 0, last);
    std::nth_element (values.begin(), values.begin() + index, values.end());
    return values[(size_t) index];
}

AudioFeatures analyseMono (const std::vector<float>& samples, double sampleRate, const StereoStats& stereo,
                           const std::atomic<bool>* cancel)
{
    // A null flag means run to the end. A cancelled run returns the partly filled features with no
    // mark, so the caller has to consult its own flag.
    const auto stop = [cancel] { return cancel != nullptr && cancel->load(); };

    AudioFeatures f;
    const auto n = (int) std::min (samples.size(), (size_t) std::numeric_limits<int>::max());
    // Written as a negated comparison so that a NaN rate is refused too.
    if (! (sampleRate > 0.0) || n < 1024)
        return f;

    f.seconds = (float) (n / sampleRate);
    f.width = stereo.midEnergy > 1e-12 ? (float) std::sqrt (stereo.sideEnergy / stereo.midEnergy) : 0.0f;

    // Levels of 10 ms blocks: what the gate, loudness, dynamics and reverb all read.
    const auto blockLength = std::max (64, (int) (sampleRate / 100.0));
    const auto blockCount = n / blockLength;
    // Possible at high rates: at 192 kHz a block is 1920 samples, longer than the 1024 accepted
    // above.
    if (blockCount == 0)
        return f;
    std::vector<float> levels ((size_t) blockCount);
    for (int b = 0; b < blockCount; ++b)
        levels[(size_t) b] = dbOfMeanSquare (meanSquare (samples.data() + (size_t) b * (size_t) blockLength, blockLength));

    const auto p95 = percentile (levels, 0.95f);
    // The gate is relative and absolute at once, so pauses do not pull down the loudness or widen
    // the dynamic range.
    std::vector<float> active;
    for (auto l : levels)
        if (l > p95 - 30.0f && l > -60.0f)
            active.push_back (l);
    f.activeSeconds = (float) blockLength * (float) active.size() / (float) sampleRate;
    if (active.empty())
        return f;

    // Averages power, not decibels: -10 and -20 dB average to about -12.6 dB, not -15.
    double power = 0.0;
    for (auto l : active)
        power += std::pow (10.0, (double) l / 10.0);
    const auto activeRms = std::sqrt (power / (double) active.size());
    f.lufs = (float) (20.0 * std::log10 (activeRms + 1e-12) - 0.7);
    f.crestDb = (float) (20.0 * std::log10 (std::max ((double) stereo.peak, 1e-6) / std::max (activeRms, 1e-9)));
    f.dynamicRangeDb = percentile (active, 0.95f) - percentile (active, 0.1f);

    if (stop())
        return f;

    f.reverb = reverbFrom (levels, p95);

    // Spectrum: Hann frames at 50 % overlap, only where the level is near the loud part.
    if (n >= frameSize)
    {
        // JUCE's frequency-only transform needs twice the frame size as working space.
        std::vector<float> window ((size_t) frameSize), buffer ((size_t) (2 * frameSize));
        double windowSum = 0.0;
        for (int i = 0; i < frameSize; ++i)
        {
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / (frameSize - 1)));
            windowSum += window[(size_t) i];
        }
        // Scales the window to a mean of 1. The factor cancels in the band ratios.
        juce::FloatVectorOperations::multiply (window.data(), (float) (frameSize / windowSum), frameSize);

        const juce::dsp::FFT fft (fftOrder);
        std::array<double, bands.size()> energy {};
        double total = 0.0;
        for (int start = 0; start + frameSize <= n; start += frameHop)
        {
            if (stop())
                return f;
            const auto* frame = samples.data() + start;
            if (dbOfMeanSquare (meanSquare (frame, frameSize)) < p95 - 25.0f)
                continue;
            // The transform works in place, so the previous frame's results must be cleared.
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            juce::FloatVectorOperations::multiply (buffer.data(), frame, window.data(), frameSize);
            fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
            for (int k = 1; k < frameSize / 2; ++k)
            {
                const auto hz = (float) (k * sampleRate / frameSize);
                if (hz < 60.0f || hz > 16000.0f)
                    continue;
                const auto e = (double) buffer[(size_t) k] * buffer[(size_t) k];
                total += e;
                for (size_t b = 0; b < bands.size(); ++b)
                    if (hz >= bands[b].lo && (hz < bands[b].hi || (bands[b].includesTop && hz <= bands[b].hi)))
                        energy[b] += e;
            }
        }
        // If every frame was gated out, the ratios keep their defaults and no division by zero
        // occurs.
        if (total > 0.0)
            for (size_t b = 0; b < bands.size(); ++b)
                f.*bands[b].field = (float) (energy[b] / total);
    }

    // Pitch: the live tracker read once per 256-sample chunk.
    brannoc::dsp::LivePitchTracker tracker;
    tracker.prepare (sampleRate, 70.0, 1100.0, pitchChunk);
    std::vector<float> pitches, cents;
    const auto chunks = n / pitchChunk;
    int voicedChunks = 0;
    for (int c = 0; c < chunks; ++c)
    {
        const auto first = c * pitchChunk;
        if (first % cancelEvery == 0 && stop())
            return f;
        for (int i = first; i < first + pitchChunk; ++i)
            tracker.push (samples[(size_t) i]);
        if (! tracker.voiced || tracker.confidence < 0.6f || ! (tracker.hz > 0.0))
            continue;
        ++voicedChunks;
        // Converts to MIDI note numbers: 450 Hz gives 69.39, so the nearest note is 69, the offset
        // 39 cents and the pitch class 9.
        const auto m = 69.0 + 12.0 * std::log2 (tracker.hz / 440.0);
        const auto nearest = std::round (m);
        const auto d = m - nearest;
        pitches.push_back ((float) tracker.hz);
        cents.push_back ((float) (100.0 * d));
        const auto pitchClass = (((int) nearest % 12) + 12) % 12;
        // In-tune notes weigh most: 39 cents off adds 0.22, and a quarter tone adds nothing.
        f.chroma[(size_t) pitchClass] += (float) std::max (0.0, 1.0 - 2.0 * std::abs (d));
    }
    f.voicedFraction = chunks > 0 ? (float) voicedChunks / (float) chunks : 0.0f;

    if ((int) pitches.size() < minPitchValues)
        return f;
    f.medianHz = percentile (pitches, 0.5f);
    // The outer 8 % at each end is ignored, so a few tracking errors do not stretch the range.
    f.lowHz = percentile (pitches, 0.08f);
    f.highHz = percentile (pitches, 0.92f);

    // The tuning centre on the circle, so +45 and -45 cents lie 10 cents apart, not 90.
    double sines = 0.0, cosines = 0.0;
    for (auto c : cents)
    {
        sines += std::sin (twoPi * c / 100.0);
        cosines += std::cos (twoPi * c / 100.0);
    }
    const auto centre = std::atan2 (sines, cosines) / twoPi * 100.0;
    std::vector<float> deviations;
    deviations.reserve (cents.size());
    for (auto c : cents)
    {
        // Wraps to the shorter way round: a value of -47 against a centre of 48 gives -95, which
        // becomes 5.
        auto off = (double) c - centre;
        while (off > 50.0)
            off -= 100.0;
        while (off < -50.0)
            off += 100.0;
        deviations.push_back ((float) std::abs (off));
    }
    // 1.4826 times the median absolute deviation estimates a standard deviation for normally
    // distributed data, with little pull from outliers.
    f.pitchSpreadCents = 1.4826f * percentile (std::move (deviations), 0.5f);

    measureKey (f);
    return f;
}

AudioFeatures analyseCapture (const std::vector<float>& capture, double sampleRate, const std::atomic<bool>* cancel)
{
    if (! (sampleRate > 0.0) || capture.size() <= 1023)
        return {};
    // Only the first 90 seconds count, 4,320,000 samples at 48 kHz, which bounds the work.
    const auto n = std::min (capture.size(), (size_t) (90.0 * sampleRate));
    StereoStats stats;
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = capture[i];
        stats.peak = std::max (stats.peak, std::abs (x));
        // All energy of a mono capture is mid energy; the side energy is left at its initial
        // value.
        stats.midEnergy += (double) x * x;
    }
    // Avoids copying the capture when nothing was trimmed.
    if (n == capture.size())
        return analyseMono (capture, sampleRate, stats, cancel);
    return analyseMono (std::vector<float> (capture.begin(), capture.begin() + (long) n), sampleRate, stats, cancel);
}
} // namespace jv::assistant
