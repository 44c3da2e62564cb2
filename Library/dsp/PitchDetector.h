#pragma once

#include "dsp/Fft.h"

#include <vector>

namespace brannoc::dsp
{
/** YIN estimate of the fundamental of the latest window of a mono signal.

    The owner feeds it directly: ring[writePos] = x; writePos = (writePos + 1) % windowSize;
    then calls analyse whenever it wants an estimate. Set useFft before prepare to compute the
    difference function through an FFT autocorrelation, which pays off for long lag ranges. */
class PitchDetector
{
public:
    struct Result
    {
        float rms = 0.0f;
        bool voiced = false;
        float hz = 0.0f;            // 0 when not voiced
        float confidence = 0.0f;    // 0..1
    };

    /** Sizes and clears everything; the last argument is accepted for callers' sake and unused. Allocates. */
    void prepare (double sampleRate, float minHz, float maxHz, float unused = 0.0f);

    /** Estimate from the current window; below minConfidence the result is unvoiced. No allocation, no lock. */
    Result analyse (float minConfidence) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getMinHz() const noexcept { return minHz; }
    float getMaxHz() const noexcept { return maxHz; }
    int fftPoints() const noexcept { return fft.points(); }

    /** d[tau] tau / (d[1] + ... + d[tau]) in place for tau 1..last (1 where that total is 0),
        d[0] = 1; returns the last total. The d are differences: finite or infinite, never negative. */
    static double normaliseCumulative (float* d, int last) noexcept;

    /** The lag of the first dip under 0.15 from minLag on (followed down to its bottom, below
        maxLag), else the first lag of the least value under 2 in minLag..maxLag, else minLag. */
    static int chooseLag (const float* d, int minLag, int maxLag) noexcept;

    /** Window length N in samples: the rate's 45 ms rounded up to a power of two, 1024..16384. */
    static int windowSizeFor (double sampleRate) noexcept;

private:
    double sampleRate = 44100.0;
    float minHz = 50.0f;
    float maxHz = 1000.0f;

public:
    int windowSize = 0;
    int writePos = 0;
    std::vector<float> ring;

private:
    std::vector<float> frame;
    std::vector<float> normalised;

public:
    bool useFft = false;

    /** Set before prepare, with useFft, by an owner that analyses after every `energyHop` new
        samples (a divisor of the window): each hop then extends the running energies of all the
        frames it belongs to, while every frame is the last one moved on by exactly that hop. */
    int energyHop = 0;

    /** Tests only: the split, lag, normalisation and lag search loops take their plain forms. */
    static inline bool plainLoops = false;

    /** Tests only: the normalisation's totals are always summed one lag after another. */
    static inline bool serialTotals = false;

    /** Tests only: every frame's running energy is summed whole. */
    static inline bool plainEnergies = false;

private:
    Fft fft;
    std::vector<float> workRe, workIm, naturalRe, naturalIm, power, cosTable, sinTable;
    std::vector<double> energy;

    // The frames ahead: chain c is the frame c hops after the current one. Its running energies
    // are kept only where the lags read them, indices up to lastLag (heads) and from n - lastLag
    // on (tails), in its slot.
    int lastLag = 0, chains = 0, slot = 0;
    bool aheadValid = false;
    std::vector<double> aheadSums, aheadRows, aheadHeads, aheadTails, hopSquares;

    bool followsLastFrame (size_t start) const noexcept;
    void sumHop (const float* x, int first, int count, int from) noexcept;
    void seedAhead() noexcept;
    void differenceDirect (int maxLag) noexcept;
    void differenceFft (int maxLag, const double* head, const double* end) noexcept;
    void splitAndInvert (float* pairRe, float* pairIm) noexcept;
};
} // namespace brannoc::dsp
