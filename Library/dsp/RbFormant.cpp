#include "dsp/RbFormant.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brannoc::dsp
{
namespace
{
// The stretcher's resampler rebuilds a phase table for every new ratio, one entry per unit of the
// ratio's numerator as a fraction: up to about 96000 entries (1.5 MB, grown on the audio thread, and
// a long rebuild) for a scale that is no simple fraction. Pitch scales of the form grid / m keep the
// numerator below 4 x grid; a step of the grid is under 1.5 cents at the top of the range.
constexpr double pitchGrid = 4800.0;

double onPitchGrid (double scale) noexcept { return pitchGrid / std::round (pitchGrid / scale); }

// The stretcher holds a signal back by about a sixteenth more than its start delay, counted in the
// stretched domain, where a pitch scale p lasts 1/p as long (measured with sung vowels from 44.1 to
// 96 kHz, within a millisecond over two octaves each way).
constexpr double heldPerStartDelay = 17.0 / 16.0;
// The single short window holds back less: 9/10 of its start delay above a pitch scale of 1, 15/16
// below, and a sixteenth of it more as soon as the scale drops below 1 at all (measured the same way
// at 48 kHz, a semitone apart). That step is taken over the first two semitones down, so a voice that
// sways about 1 doesn't swing its delay.
constexpr double heldUpPerStartDelayShort = 9.0 / 10.0;
constexpr double heldDownPerStartDelayShort = 15.0 / 16.0;
constexpr double stepDownPerStartDelayShort = 1.0 / 16.0;
const double stepDownOver = std::pow (2.0, 2.0 / 12.0) - 1.0;
// Resampling the stretched output ourselves holds it back by a tenth of the start delay less on the
// short window (measured at 48 kHz from an octave down to an octave up). On the long window it is the
// same 128 samples of the stretched domain at every rate (measured at 44.1, 48 and 96 kHz): the
// library resampler's filter does not grow with the window.
constexpr double ownResamplerSavesPerStartDelayShort = 1.0 / 10.0;
constexpr double ownResamplerSavesLong = 128.0;

// The delay that holds the latency glides to a new pitch's amount at this many samples per sample,
// so a pitch change bends the wet signal by two semitones at most instead of clicking.
constexpr double padGlidePerSample = 1.0 / 8.0;

// The own resampler's filter: a Blackman-windowed sinc over eight zero crossings each side, cut a
// tenth below the band edge; it widens with the pitch scale above 1, where it drops samples.
constexpr int kernelCrossings = 8;
constexpr int kernelSteps = 256;   // table entries per sample of distance
constexpr double kernelCutoff = 0.9;
// Stretched samples are kept until the outputs read from them are worked out: a few blocks' worth
// after a hop, as the output is read and a little more each block, so a hop's block does not also
// resample all that the hop gave.
constexpr int stretchedRingSize = 8192;
constexpr int pendingRuns = 64;
constexpr long long rebaseAt = 1LL << 30;

std::vector<float> interpolationKernel()
{
    constexpr double pi = 3.14159265358979323846;
    std::vector<float> k ((size_t) (kernelCrossings * kernelSteps + 2), 0.0f);
    for (int i = 0; i <= kernelCrossings * kernelSteps; ++i)
    {
        const auto t = (double) i / kernelSteps;
        const auto x = pi * kernelCutoff * t;
        const auto sinc = i == 0 ? 1.0 : std::sin (x) / x;
        const auto w = 0.42 + 0.5 * std::cos (pi * t / kernelCrossings) + 0.08 * std::cos (2.0 * pi * t / kernelCrossings);
        k[(size_t) i] = (float) (kernelCutoff * sinc * w);
    }
    return k;
}
} // namespace

RbFormant::RbFormant() = default;
RbFormant::~RbFormant() = default;
RbFormant::RbFormant (RbFormant&&) noexcept = default;
RbFormant& RbFormant::operator= (RbFormant&&) noexcept = default;

void RbFormant::prepare (double sampleRate, int newMaxBlock, double lowestHeldPitch, const RbFormantOptions& options)
{
    using RB = RubberBand::RubberBandStretcher;
    ready = false;
    maxBlock = std::max (1, newMaxBlock);
    const auto rate = (size_t) std::max (1.0, sampleRate > 0.0 ? sampleRate : 44100.0);
    // Stretching time only, the stretcher's pitch stays at exactly 1, where it resamples nothing.
    stretchOnly = options.stretchOnly;
    stretcher = std::make_unique<RB> (rate, 1,
                                      RB::OptionProcessRealTime | RB::OptionFormantPreserved | RB::OptionEngineFiner
                                          | (stretchOnly ? 0 : RB::OptionPitchHighConsistency)
                                          | (options.shortWindow ? RB::OptionWindowShort : 0),
                                      1.0, 1.0);
    stretcher->setMaxProcessSize ((size_t) maxBlock);
    stretcher->setPitchScale (1.0);

    // Without a start pad the stretcher holds back its pad as well as its output delay before the
    // first sample comes out; both belong to the latency or the dry path would run ahead of the wet.
    startDelay = (int) stretcher->getStartDelay();
    startPad = (int) stretcher->getPreferredStartPad();
    primeThreshold = std::max (startDelay, maxBlock);
    capacity = primeThreshold + startPad + startDelay + 8 * maxBlock + 16384;

    shortWindow = options.shortWindow;
    stretchHold = (shortWindow ? heldUpPerStartDelayShort : heldPerStartDelay) * (double) startDelay;
    const auto lowest = std::isfinite (lowestHeldPitch) ? std::clamp (lowestHeldPitch, 0.25, 1.0) : 1.0;
    heldPad = (int) std::lround (extraHoldAt (lowest));
    maxPad = heldPad - (int) std::floor (extraHoldAt (4.0));
    auto ringSize = 1;
    while (ringSize < maxPad + 2)
        ringSize *= 2;
    padRing.assign ((size_t) ringSize, 0.0f);
    fifo.assign ((size_t) capacity, 0.0f);
    scratch.assign ((size_t) maxBlock, 0.0f);
    clean.assign ((size_t) maxBlock, 0.0f);
    hopHold = std::max (0, options.hopHold);
    waiting.assign ((size_t) (hopHold + maxBlock), 0.0f);
    kernel = stretchOnly ? interpolationKernel() : std::vector<float>();
    stretched.assign (stretchOnly ? (size_t) stretchedRingSize : 0, 0.0f);
    pending.assign (stretchOnly ? (size_t) pendingRuns : 0, PendingRun {});
    warmUp();
    runIn = primeThreshold + startPad + startDelay + hopHold - measureOutputOffset();
    ready = true;
    reset();
}

void RbFormant::warmUp()
{
    // The stretcher grows some of its buffers the first time it meets a scale; meeting the extremes
    // here, off the audio thread, keeps its process path from allocating later. Its resampler alternates
    // between two states, so the largest phase tables the grid can ask for (a numerator of 4 x grid - 1,
    // just inside the lowest pitch) are met twice in a row.
    const auto samples = 2 * (int) stretcher->getSamplesRequired() + 4 * maxBlock;
    struct Visit { double scale; int samples; };
    const Visit visits[] = { { 4.0, samples }, { 0.25, samples },
                             { pitchGrid / (4.0 * pitchGrid - 1.0), samples / 4 },
                             { (pitchGrid + 1.0) / (4.0 * pitchGrid + 3.0), samples / 4 },
                             { 1.0, samples } };
    std::fill (clean.begin(), clean.end(), 0.0f);
    for (auto [scale, length] : visits)
    {
        setScale (scale);
        stretcher->setFormantScale (1.0 / scale);
        for (int done = 0; done < length; done += maxBlock)
        {
            const float* in[] = { clean.data() };
            stretcher->process (in, (size_t) maxBlock, false);
            for (int a = stretcher->available(); a > 0; a = stretcher->available())
            {
                float* out[] = { scratch.data() };
                if (stretcher->retrieve (out, (size_t) std::min (a, maxBlock)) == 0)
                    break;
            }
        }
    }
    setScale (1.0);
    stretcher->setFormantScale (1.0);
    formantsPreserved = true;
}

void RbFormant::setScale (double pitchScale) noexcept
{
    if (stretchOnly)
        stretcher->setTimeRatio (pitchScale);
    else
        stretcher->setPitchScale (pitchScale);
    step = pitchScale;
}

int RbFormant::measureOutputOffset()
{
    // Once the stretcher has changed its ratio mid-stream, its output after a reset comes a little
    // later than a fresh one's (about 2.6 ms at most). Finding where an impulse comes out lets the
    // run-in absorb that, so the lag is the reported latency.
    stretcher->reset();
    const auto impulseAt = (int) stretcher->getSamplesRequired();
    const auto until = impulseAt + 2 * (startPad + startDelay) + primeThreshold;
    int fed = 0, produced = 0, peakAt = -1;
    float peak = 0.0f;
    while (fed < until)
    {
        for (int i = 0; i < maxBlock; ++i)
            clean[(size_t) i] = fed + i == impulseAt ? 1.0f : 0.0f;
        const float* in[] = { clean.data() };
        stretcher->process (in, (size_t) maxBlock, false);
        fed += maxBlock;
        for (int a = stretcher->available(); a > 0; a = stretcher->available())
        {
            float* out[] = { scratch.data() };
            const auto got = (int) stretcher->retrieve (out, (size_t) std::min (a, maxBlock));
            if (got < 1)
                break;
            for (int i = 0; i < got; ++i)
                if (std::abs (scratch[(size_t) i]) > peak)
                {
                    peak = std::abs (scratch[(size_t) i]);
                    peakAt = produced + i;
                }
            produced += got;
        }
    }
    std::fill (clean.begin(), clean.end(), 0.0f);
    return peakAt < 0 ? 0 : std::clamp (peakAt - impulseAt, -primeThreshold, primeThreshold / 2);
}

void RbFormant::reset() noexcept
{
    if (stretcher != nullptr)
        stretcher->reset();
    std::fill (fifo.begin(), fifo.end(), 0.0f);
    std::fill (scratch.begin(), scratch.end(), 0.0f);
    std::fill (padRing.begin(), padRing.end(), 0.0f);
    std::fill (waiting.begin(), waiting.end(), 0.0f);
    waitingRead = 0;
    waitingFill = 0;
    readIndex = 0;
    fill = 0;
    silentLeft = runIn;
    padWrite = 0;
    padNow = -1.0;
    std::fill (stretched.begin(), stretched.end(), 0.0f);
    received = 0;
    nextAt = 0.0;
    pendingFirst = 0;
    pendingCount = 0;
    unresolved = 0;
    primed = false;
}

double RbFormant::extraHoldAt (double pitchScale) const noexcept
{
    const auto stretched = 1.0 / pitchScale - 1.0;
    // Without the stretcher's own resampler its filter's delay, counted in the stretched domain, is gone.
    const auto saves = shortWindow ? ownResamplerSavesPerStartDelayShort * (double) startDelay : ownResamplerSavesLong;
    const auto ownResampler = stretchOnly ? saves * stretched : 0.0;
    if (! shortWindow || stretched <= 0.0)
        return stretchHold * stretched - ownResampler;
    return (heldDownPerStartDelayShort * stretched + stepDownPerStartDelayShort * std::min (1.0, stretched / stepDownOver))
               * (double) startDelay
           - ownResampler;
}

void RbFormant::process (const float* input, float* output, int n, double pitchScale, double formantScale,
                         RbHopBudget* hops) noexcept
{
    if (n < 1)
        return;
    if (! ready || stretcher == nullptr)
    {
        if (input != output)
            std::memmove (output, input, sizeof (float) * (size_t) n);
        return;
    }

    const auto limit = [] (double scale) { return std::isfinite (scale) ? std::clamp (scale, 0.25, 4.0) : 1.0; };
    const auto pitch = onPitchGrid (limit (pitchScale));
    setScale (pitch);
    // The stretcher moves the envelope by its formant scale on top of the pitch scale. At a scale of
    // 1 its envelope work changes nothing (the same samples come out without it), so it is skipped.
    const auto formant = limit (formantScale) / pitch;
    const auto envelopeWork = formant != 1.0;
    if (envelopeWork != formantsPreserved)
    {
        using RB = RubberBand::RubberBandStretcher;
        stretcher->setFormantOption (envelopeWork ? RB::OptionFormantPreserved : RB::OptionFormantShifted);
        formantsPreserved = envelopeWork;
    }
    stretcher->setFormantScale (envelopeWork ? formant : 0.0);

    padTarget = std::clamp (std::round ((double) heldPad - extraHoldAt (pitch)), 0.0, (double) maxPad);
    if (padNow < 0.0)
    {
        // A fresh stretcher holds the first pitch it meets back by that pitch's amount from the start.
        padNow = padTarget;
        untilAudible = runIn + (int) padTarget;
    }

    // The stretcher was told its largest block; feeding it more would make it reallocate.
    for (int start = 0; start < n; start += maxBlock)
        processChunk (input + start, output + start, std::min (maxBlock, n - start), hops);
}

void RbFormant::processChunk (const float* input, float* output, int n, RbHopBudget* hops) noexcept
{
    // A non-finite sample would poison the stretcher's spectra for good, and it complains on stderr.
    const auto size = (int) waiting.size();
    for (int i = 0, at = (waitingRead + waitingFill) % size; i < n; ++i, at = at + 1 == size ? 0 : at + 1)
        waiting[(size_t) at] = std::isfinite (input[i]) ? input[i] : 0.0f;
    waitingFill += n;
    feed (hops);

    // Priming counts time, not fill, so that the lag is the reported latency whatever the block sizes.
    const auto silent = std::min (silentLeft, n);
    std::fill (output, output + silent, 0.0f);
    silentLeft -= silent;
    if (silentLeft == 0)
    {
        const auto m = std::min (fill, n - silent);
        if (stretchOnly)
            resolve (std::max (0, m - (fill - unresolved)) + 2 * n);
        for (int i = 0; i < m; ++i)
            output[silent + i] = fifo[(size_t) ((readIndex + i) % capacity)];
        std::fill (output + silent + m, output + n, 0.0f);
        readIndex = (readIndex + m) % capacity;
        fill -= m;
    }
    else if (stretchOnly)
    {
        resolve (2 * n);
    }

    delayToHeldLatency (output, n);
    untilAudible = std::max (0, untilAudible - n);
    primed = untilAudible == 0;
}

void RbFormant::feed (RbHopBudget* hops) noexcept
{
    while (waitingFill > 0)
    {
        auto piece = std::min (waitingFill, maxBlock);
        if (hops != nullptr && hopHold > 0)
        {
            // The stretcher runs its hop on the sample that completes what it requires.
            const auto required = (int) stretcher->getSamplesRequired();
            if (piece >= required && ! hops->take())
            {
                if (required > 1)
                    piece = required - 1;
                else if (waitingFill <= hopHold)
                    return;
            }
        }
        feedPiece (piece);
    }
}

void RbFormant::feedPiece (int count) noexcept
{
    const auto size = (int) waiting.size();
    for (int i = 0; i < count; ++i)
        clean[(size_t) i] = waiting[(size_t) ((waitingRead + i) % size)];
    waitingRead = (waitingRead + count) % size;
    waitingFill -= count;
    const float* channels[] = { clean.data() };
    stretcher->process (channels, (size_t) count, false);

    for (int available = stretcher->available(); available > 0; available = stretcher->available())
    {
        const auto c = std::min (available, (int) scratch.size());
        float* out[] = { scratch.data() };
        const auto got = (int) stretcher->retrieve (out, (size_t) c);
        if (got < 1)
            break;
        if (stretchOnly)
            resampleInto (scratch.data(), got);
        else
            push (scratch.data(), got);
    }
}

void RbFormant::resampleInto (const float* samples, int count) noexcept
{
    // Each output sample is the stretched signal read at a position that moves on by the pitch scale.
    // The positions are laid out here, in the FIFO's order; the samples come when they are read.
    const auto mask = (long long) stretchedRingSize - 1;
    if (unresolved > 0 && received + count - stretchedRingSize >= oldestNeeded())
        resolve (unresolved);
    const auto span = kernelCrossings * std::max (1.0, step);
    const auto from = nextAt;
    int made = 0;
    for (int i = 0; i < count; ++i)
    {
        stretched[(size_t) (received & mask)] = samples[i];
        ++received;
        for (; nextAt + span <= (double) (received - 1); nextAt += step)
            ++made;
    }
    if (made > 0)
    {
        if (fill + made > capacity || (pendingCount == pendingRuns && pending[(size_t) lastRun()].step != step))
            resolve (unresolved);
        if (fill + made > capacity)
        {
            readIndex = (readIndex + fill + made - capacity) % capacity;
            fill = capacity - made;
        }
        if (pendingCount > 0 && pending[(size_t) lastRun()].step == step)
            pending[(size_t) lastRun()].count += made;
        else
        {
            pending[(size_t) ((pendingFirst + pendingCount) % pendingRuns)] = { from, step, made };
            ++pendingCount;
        }
        fill += made;
        unresolved += made;
    }
    if (received >= rebaseAt)
    {
        // Runs laid out before keep their own positions: the ring's slots are the same either way.
        received -= rebaseAt;
        nextAt -= (double) rebaseAt;
    }
}

int RbFormant::lastRun() const noexcept
{
    return (pendingFirst + pendingCount - 1) % pendingRuns;
}

long long RbFormant::oldestNeeded() const noexcept
{
    const auto& run = pending[(size_t) pendingFirst];
    return (long long) std::ceil (run.at - kernelCrossings * std::max (1.0, run.step));
}

void RbFormant::resolve (int count) noexcept
{
    count = std::min (count, unresolved);
    auto writeAt = (readIndex + fill - unresolved) % capacity;
    for (; count > 0; --count)
    {
        auto& run = pending[(size_t) pendingFirst];
        fifo[(size_t) writeAt] = resampledAt (run.at, run.step);
        writeAt = writeAt + 1 == capacity ? 0 : writeAt + 1;
        run.at += run.step;
        --unresolved;
        if (--run.count == 0)
        {
            pendingFirst = (pendingFirst + 1) % pendingRuns;
            --pendingCount;
        }
    }
}

float RbFormant::resampledAt (double at, double scale) const noexcept
{
    const auto mask = (long long) stretchedRingSize - 1;
    const auto widen = std::max (1.0, scale);
    const auto perTap = (double) kernelSteps / widen;
    const auto span = kernelCrossings * widen;
    auto k = (long long) std::ceil (at - span);
    const auto last = (long long) std::floor (at + span);
    float sum = 0.0f, weight = 0.0f;
    if (widen == 1.0)
    {
        // Unwidened, the taps on each side of the position share one fraction of a table step and
        // lie a whole sample (kernelSteps entries) apart: the same reads, found once a side.
        const auto tap = [&] (long long at_, int whole, float frac)
        {
            const auto h = kernel[(size_t) whole] + (kernel[(size_t) whole + 1] - kernel[(size_t) whole]) * frac;
            sum += stretched[(size_t) (at_ & mask)] * h;
            weight += h;
        };
        const auto centre = (long long) std::floor (at);
        if (k <= centre)
        {
            const auto u = (at - (double) k) * perTap;
            auto whole = (int) u;
            const auto frac = (float) (u - whole);
            for (; k <= centre; ++k, whole -= kernelSteps)
                tap (k, whole, frac);
        }
        if (k <= last)
        {
            const auto u = ((double) k - at) * perTap;
            auto whole = (int) u;
            const auto frac = (float) (u - whole);
            for (; k <= last; ++k, whole += kernelSteps)
                tap (k, whole, frac);
        }
        return weight > 0.0f ? sum / weight : 0.0f;
    }
    for (; k <= last; ++k)
    {
        const auto u = std::abs ((double) k - at) * perTap;
        const auto whole = std::min ((int) u, kernelCrossings * kernelSteps);
        const auto frac = (float) (u - whole);
        const auto h = kernel[(size_t) whole] + (kernel[(size_t) whole + 1] - kernel[(size_t) whole]) * frac;
        sum += stretched[(size_t) (k & mask)] * h;
        weight += h;
    }
    // Dividing by the taps' own sum keeps a steady level at every fractional position.
    return weight > 0.0f ? sum / weight : 0.0f;
}

void RbFormant::delayToHeldLatency (float* output, int n) noexcept
{
    const auto mask = (int) padRing.size() - 1;
    for (int i = 0; i < n; ++i)
    {
        padRing[(size_t) padWrite] = output[i];
        if (padNow != padTarget)
            padNow = padNow < padTarget ? std::min (padTarget, padNow + padGlidePerSample)
                                        : std::max (padTarget, padNow - padGlidePerSample);
        const auto whole = (int) padNow;
        const auto frac = (float) (padNow - whole);
        const auto newer = padRing[(size_t) ((padWrite - whole) & mask)];
        output[i] = frac == 0.0f ? newer : newer + (padRing[(size_t) ((padWrite - whole - 1) & mask)] - newer) * frac;
        padWrite = (padWrite + 1) & mask;
    }
}

void RbFormant::push (const float* samples, int count) noexcept
{
    if (fill + count > capacity)
    {
        readIndex = (readIndex + fill + count - capacity) % capacity;
        fill = capacity - count;
    }
    const auto writeAt = readIndex + fill;
    for (int i = 0; i < count; ++i)
        fifo[(size_t) ((writeAt + i) % capacity)] = samples[i];
    fill += count;
}
} // namespace brannoc::dsp
