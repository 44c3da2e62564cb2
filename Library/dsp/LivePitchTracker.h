#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brannoc::dsp
{
/** Cheap, steady pitch of a live voice between 70 and 1100 Hz.

    Decimates the input by 1, 2 or 4, keeps a ring of the decimated signal and every `hop` decimated
    samples runs a fixed-length YIN analysis, then smooths with an octave guard, a three-point median
    and voicing hysteresis. Owners feed it sample by sample (push) on their own thread and read the
    outputs right after; the state is public because some owners drive the ring themselves. */
class LivePitchTracker
{
public:
    /** Sizes, clears and resets everything; the range is always 70..1100 Hz. Allocates. */
    void prepare (double sampleRate, double lowestHz, double highestHz, int hopSamples);
    void prepare (double sampleRate, int hopSamples) { prepare (sampleRate, 70.0, 1100.0, hopSamples); }

    /** Clears the signal, the smoothing and the outputs without resizing. No allocation. */
    void clear() noexcept;

    bool isPrepared() const noexcept { return ! ring.empty(); }

    /** Feeds one input sample; returns true when this sample completed an analysis. No allocation, no lock. */
    bool push (float x) noexcept
    {
        decimationSum += (double) x;
        if (++decimationPhase < decimation)
            return false;

        const auto mean = (float) (decimationSum / (double) decimation);
        decimationSum = 0.0;
        decimationPhase = 0;

        ring[(std::size_t) writePos] = mean;
        writePos = (writePos + 1) & (window - 1);   // the window is a power of two
        if (fillCount < window)
            ++fillCount;
        ++fedSinceAnalysis;

        if (hopCountdown-- > 1)
            return false;
        hopCountdown = hop;
        if (fillCount < window)
            return false;
        analyseFrame();
        return true;
    }

    /** The same as pushing each of the n samples in turn, with the ring's counters in registers. */
    void push (const float* x, int n) noexcept
    {
        // Whole pairs that end short of the next analysis and of the ring's end, as the halving below takes them.
        const auto pairs = n / 2;
        if (decimation == 2 && decimationPhase == 0 && n % 2 == 0 && n >= 4 && pairs < hopCountdown
            && pairs <= window - writePos && pushInOneStep)
        {
            halve (x, pairs, ring.data() + writePos);
            writePos = (writePos + pairs) & (window - 1);
            fillCount = std::min (fillCount + pairs, window);
            fedSinceAnalysis += pairs;
            hopCountdown -= pairs;
            return;
        }
        auto sum = decimationSum;
        auto phase = decimationPhase, pos = writePos, fill = fillCount, fed = fedSinceAnalysis, countdown = hopCountdown;
        // The analysis reads the ring's counters from the members and resets what it has taken in.
        const auto store = [&]
        {
            decimationSum = sum;
            decimationPhase = phase;
            writePos = pos;
            fillCount = fill;
            fedSinceAnalysis = fed;
            hopCountdown = countdown;
        };
        const auto mask = window - 1;
        // Dividing by a power of two is multiplying by its exact reciprocal: the same bits, no divide.
        const auto powerOfTwo = decimation > 0 && (decimation & (decimation - 1)) == 0;
        const auto reciprocal = 1.0 / (double) decimation;
        for (int i = 0; i < n; ++i)
        {
            // Halving, at a step's start: whole pairs up to the next analysis or the ring's end at once.
            if (decimation == 2 && phase == 0 && countdown >= 1 && n - i >= 4)
            {
                const auto steps = std::min ({ (n - i) / 2, countdown, window - pos });
                halve (x + i, steps, ring.data() + pos);
                i += 2 * steps - 1;
                pos = (pos + steps) & mask;
                fill = std::min (fill + steps, window);
                fed += steps;
                countdown -= steps;
                if (countdown > 0)
                    continue;
                countdown = hop;
                if (fill < window)
                    continue;
                store();
                analyseFrame();
                fed = fedSinceAnalysis;
                continue;
            }
            sum += (double) x[i];
            if (++phase < decimation)
                continue;

            const auto mean = (float) (powerOfTwo ? sum * reciprocal : sum / (double) decimation);
            sum = 0.0;
            phase = 0;

            ring[(std::size_t) pos] = mean;
            pos = (pos + 1) & mask;
            if (fill < window)
                ++fill;
            ++fed;

            if (countdown-- > 1)
                continue;
            countdown = hop;
            if (fill < window)
                continue;
            store();
            analyseFrame();
            fed = fedSinceAnalysis;
        }
        store();
    }

    /** The widest registers the difference sums and halving may use (16, 8 or 1 float); every width gives the
        same bits. Tests narrow it to check the wider paths against the plain one. */
    static inline int sumsAtWidth = 16;

    /** Tests clear this to take every run through push's sample loop. */
    static inline bool pushInOneStep = true;

    /** When true an analysis sums the squares for its rms only over the hop it has not seen (the rms is the
        same bits); tests clear it to sum the whole frame's. */
    static inline bool squaresByHop = true;

    /** When true an analysis works out the normalised difference only as far as its lag search reads
        it (the outputs are the same bits); tests clear it to work out every lag. */
    static inline bool lagsAsRead = true;

    /** out[k] = the mean of x[2k] and x[2k + 1] as push forms it: (0 + x[2k] + x[2k + 1]) / 2 in double
        precision, rounded to float. */
    static void halve (const float* x, int pairs, float* out) noexcept;

    /** Analyses the ring as it stands and updates the outputs. No allocation, no lock. */
    void analyseFrame() noexcept;

    /** Decimation and window layout for an input rate, as prepare derives it. */
    struct Layout
    {
        int decimation, minLag, maxLag, window;
    };
    static Layout layoutFor (double sampleRate) noexcept;

    double sampleRate = 0.0;
    double decimatedRate = 0.0;
    double minHz = 70.0, maxHz = 1100.0;
    int decimation = 1;
    int decimationPhase = 0;
    int minLag = 0, maxLag = 0;
    int window = 0;
    int writePos = 0;
    int fillCount = 0;
    int hop = 16;
    int hopCountdown = 16;
    double decimationSum = 0.0;
    int voicedRun = 0, unvoicedRun = 0;
    double history[3] = { 0.0, 0.0, 0.0 };
    int historyCount = 0, historyIndex = 0;
    std::vector<float> ring, frame, normalised;

    /* The difference function is summed in blocks of `hop` lags' worth of rows, each block a pure
       function of the samples it covers, so an analysis one hop after the last reuses every block but
       the newest (and the newest block's first rows, the last analysis's tail) and gives the same bits
       as one computed afresh. */
    int blockCount = 0;               // whole blocks in the summed length
    int blockStride = 0;              // floats per block: one sum per lag 1..maxLag
    int oldestBlock = 0;              // where the block at the frame's start sits in blockSums
    bool blocksValid = false;         // blockSums hold the last analysed frame's blocks
    int fedSinceAnalysis = 0;         // decimated samples pushed since the last analysis
    int writePosAtAnalysis = 0;
    std::vector<float> blockSums, tailSums, restSums, headSums;
    std::vector<int> blockLags;       // per block in blockSums: its sums hold lags 1..this
    int tailLags = 0;                 // tailSums hold lags 1..this, of the last analysis's tail

    // Outputs.
    double hz = 0.0;            // median-smoothed, 0 when released
    double period = 0.0;        // input samples per cycle, 0 when released
    float confidence = 0.0f;
    float rms = 0.0f;
    bool voiced = false;
    int normalisedLags = 0;     // the last analysis worked out normalised[1..this]

private:
    int headFromTail = 0;       // lags of the newest block's first rows that tailSums still hold
    // The frame's sums of squares, four a stretch of one hop (sample i into sum i % 4), the oldest stretch first
    // from squaresOldest: those of the last analysed frame while squaresValid.
    std::vector<double> squareSums;
    int squaresOldest = 0;
    bool squaresValid = false;
    int writePosAtSquares = 0;
    float frameRms (int fed) noexcept;
    void release() noexcept;
    bool beginDifferences (int fed) noexcept;
    void differences (float* d, int from, int to) noexcept;
};
} // namespace brannoc::dsp
