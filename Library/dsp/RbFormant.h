#pragma once

#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace brannoc::dsp
{
/** How many of an owner's shifters may run their stretcher's analysis hop, the costly step that comes
    every few blocks, in the present block. The owner refills it before each block; a shifter without
    a grant holds its input back, up to the hold it was prepared with, so that the hops of many
    shifters fall in different blocks instead of piling into one. */
class RbHopBudget
{
public:
    /** One stretcher hop takes about as long as this many samples last, so a block of n grants n / samplesPerHop. */
    static constexpr int samplesPerHop = 32;

    void refill (int hops) noexcept { left = hops; }
    /** At least one hop per block, however short it is. */
    void refillForBlock (int n) noexcept { refill (n / samplesPerHop > 1 ? n / samplesPerHop : 1); }
    bool take() noexcept
    {
        if (left < 1)
            return false;
        --left;
        return true;
    }

private:
    int left = 0;
};

struct RbFormantOptions
{
    /** The stretcher's single short window: a fraction of the cost, less clarity. */
    bool shortWindow = false;
    /** Samples the input may wait for a hop grant; they add to the latency. */
    int hopHold = 0;
    /** The stretcher only stretches time, by the pitch scale, and the shifter's own resampler turns its
        output into the pitch. The stretcher's resampler is over a third of each of its hops, ours a
        small part of one. */
    bool stretchOnly = false;
};

/** Real-time pitch and formant shifter for one mono signal on a one-channel Rubber Band stretcher.
    The stretcher's irregular output goes through a FIFO that is primed once, so every block gives
    back exactly as many samples as went in, at a fixed latency: output sample t is the stretcher's
    output for input sample t - latencySamples(), at every pitch scale from the lowest held one up. */
class RbFormant
{
public:
    RbFormant();
    ~RbFormant();
    RbFormant (RbFormant&&) noexcept;
    RbFormant& operator= (RbFormant&&) noexcept;

    /** Builds the stretcher and sizes the buffers; restarts priming. Allocates. The stretcher holds a
        lower pitch back longer; the latency includes what it holds back at lowestHeldPitch, and
        higher pitches are delayed to match. */
    void prepare (double sampleRate, int maxBlock, double lowestHeldPitch = 0.5, const RbFormantOptions& options = {});

    /** Clears the stretcher and the FIFO and restarts priming, without allocating. */
    void reset() noexcept;

    /** n samples in, n samples out; both scales are frequency ratios, limited to 0.25..4. A formant
        scale of 1 keeps the spectral envelope where it was at any pitch; 2 moves it an octave up. The
        pitch scale goes to the stretcher as the nearest simple fraction of a fine grid (less than
        0.75 cent away), so the stretcher never meets a ratio it has not sized for in prepare.
        Passes the input through until prepared; silent until primed. */
    void process (const float* input, float* output, int n, double pitchScale, double formantScale,
                  RbHopBudget* hops = nullptr) noexcept;

    /** Prime threshold + the stretch the stretcher holds back before its first output (its start pad
        and its start delay) + what it holds back more at the lowest held pitch, once prepared, else 0. */
    int latencySamples() const noexcept { return ready ? primeThreshold + startPad + startDelay + heldPad + hopHold : 0; }

    bool isReady() const noexcept { return ready; }
    /** The stretcher's output has reached the output. */
    bool isPrimed() const noexcept { return primed; }
    int primeThresholdSamples() const noexcept { return primeThreshold; }
    int startDelaySamples() const noexcept { return startDelay; }
    int startPadSamples() const noexcept { return startPad; }
    /** How much longer than at the pitch scale 1 the stretcher holds a signal back at the lowest held pitch. */
    int heldPadSamples() const noexcept { return heldPad; }
    int maxBlockSize() const noexcept { return maxBlock; }

private:
    void processChunk (const float* input, float* output, int n, RbHopBudget* hops) noexcept;
    void feed (RbHopBudget* hops) noexcept;
    void feedPiece (int count) noexcept;
    void push (const float* samples, int count) noexcept;
    void setScale (double pitchScale) noexcept;
    void resampleInto (const float* samples, int count) noexcept;
    float resampledAt (double at, double scale) const noexcept;
    void resolve (int count) noexcept;
    int lastRun() const noexcept;
    long long oldestNeeded() const noexcept;
    double extraHoldAt (double pitchScale) const noexcept;
    void delayToHeldLatency (float* output, int n) noexcept;
    void warmUp();
    int measureOutputOffset();

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<float> fifo;
    std::vector<float> scratch;
    std::vector<float> clean;      // the input block with non-finite samples silenced
    std::vector<float> waiting;    // input held back until its hop is granted, as a ring
    int waitingRead = 0;
    int waitingFill = 0;
    int hopHold = 0;
    int capacity = 0;
    int readIndex = 0;
    int fill = 0;
    int primeThreshold = 0;
    int startDelay = 0;
    int startPad = 0;
    int runIn = 0;                 // silence before the first FIFO sample
    int silentLeft = 0;            // output samples still owed as silence before the FIFO is read
    int untilAudible = 0;          // output samples before the stretcher's first one comes out
    std::vector<float> padRing;    // delays the FIFO's output up to the latency held at the lowest pitch
    int padWrite = 0;
    int heldPad = 0;
    int maxPad = 0;                // the delay at the highest pitch scale
    double stretchHold = 0.0;      // what the stretcher holds back at a pitch scale of 1, in the stretched domain
    bool shortWindow = false;
    bool formantsPreserved = true; // the stretcher's formant option: off while its envelope work would change nothing
    // Own resampler (stretchOnly): stretched samples in, the pitch scale's share of them out.
    bool stretchOnly = false;
    std::vector<float> kernel;     // one side of the interpolation filter, finely sampled
    std::vector<float> stretched;  // the latest stretched samples, as a ring
    long long received = 0;        // stretched samples so far
    double nextAt = 0.0;           // stretched position of the next output sample
    double step = 1.0;             // the pitch scale of the present block
    // Outputs at the FIFO's end whose samples are not worked out yet, as runs of positions a scale apart.
    struct PendingRun { double at = 0.0, step = 1.0; int count = 0; };
    std::vector<PendingRun> pending;
    int pendingFirst = 0, pendingCount = 0;
    int unresolved = 0;            // outputs in those runs
    double padNow = -1.0;          // the delay read from the ring; below 0 until the first block sets it
    double padTarget = 0.0;
    bool primed = false;
    bool ready = false;
    int maxBlock = 512;
};
} // namespace brannoc::dsp
