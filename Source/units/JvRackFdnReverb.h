#pragma once

#include "JvRackFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace jv
{
/** Power-of-two ring of samples. Ages count from the slot about to be written: the newest
    stored sample has age 1. Every index is masked, so any age is safe to read. */
class DelayLine
{
public:
    /** Message thread: sizes the ring to the smallest power of two not below `minimumLength`. */
    void prepare (int minimumLength);
    void reset() noexcept;

    void push (float x) noexcept
    {
        buffer[(size_t) write] = x;
        write = (write + 1) & mask;
    }

    float read (int age) const noexcept { return buffer[(size_t) ((write - age) & mask)]; }

    /** n samples from `age` towards the newest: out[s] = read (age - s). */
    void readRun (int age, float* out, int n) const noexcept
    {
        const auto start = (write - age) & mask;
        const auto first = std::min (n, mask + 1 - start);
        copyRun (buffer.data() + start, first, out);
        copyRun (buffer.data(), n - first, out + first);
    }

    /** The samples from `age` towards the newest, n of them, where they lie in one run of the ring
        (p[s] = read (age - s)); else null. */
    const float* run (int age, int n) const noexcept
    {
        const auto start = (write - age) & mask;
        return start + n <= mask + 1 ? buffer.data() + start : nullptr;
    }

    /** Where the next n pushes go, when they lie in one run of the ring; else null. */
    float* nextRun (int n) noexcept { return write + n <= mask + 1 ? buffer.data() + write : nullptr; }
    /** Ends a push of n samples begun at nextRun: stored already when it gave `run`, else in `spare`. */
    void endPush (const float* run, const float* spare, int n) noexcept
    {
        if (run != nullptr)
            write = (write + n) & mask;
        else
            pushRun (spare, n);
    }

    /** Pushes n samples, oldest first. */
    void pushRun (const float* x, int n) noexcept
    {
        const auto first = std::min (n, mask + 1 - write);
        copyRun (x, first, buffer.data() + write);
        copyRun (x + first, n - first, buffer.data());
        write = (write + n) & mask;
    }

    /** The runs are a chunk long or less, where a library call costs more than the copy. The empty
        asm hides the loop's nature from the compiler, which would make it that call again. */
    static void copyRun (const float* from, int n, float* to) noexcept
    {
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4)
        {
            auto v = _mm_loadu_ps (from + i);
 #if defined(__GNUC__) || defined(__clang__)
            __asm__ ("" : "+x" (v));
 #endif
            _mm_storeu_ps (to + i, v);
        }
#endif
        for (; i < n; ++i)
        {
            auto v = from[i];
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
            __asm__ ("" : "+x" (v));
#endif
            to[i] = v;
        }
    }

    /** Zeroes a run as short as copyRun's, for the same reason. */
    static void zeroRun (float* to, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            auto v = 0.0f;
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
            __asm__ ("" : "+x" (v));
#endif
            to[i] = v;
        }
    }

    /** Catmull-Rom read at a fractional delay d: ages n..n+3 with n = int(d), between n+1 and n+2.
        `ahead` counts the ages from that many samples past the write index, as if they were pushed. */
    float readInterpolated (float d, int ahead = 0) const noexcept
    {
        const auto n = (int) d - ahead;
        return catmullRom (read (n), read (n + 1), read (n + 2), read (n + 3), d - (float) (n + ahead));
    }

    /** Interpolates between x1 and x2 at f in 0..1. */
    static float catmullRom (float x0, float x1, float x2, float x3, float f) noexcept
    {
        const auto c1 = 0.5f * (x2 - x0);
        const auto c2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
        const auto c3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
        return ((c3 * f + c2) * f + c1) * f + x1;
    }

    /** Asks the cache for the samples from `age` towards the newest, n of them, ahead of their reads. */
    void prefetch (int age, int n) const noexcept
    {
#if defined(__GNUC__) || defined(__clang__)
        const auto* base = buffer.data();
        const auto start = (write - age) & mask;
        for (int k = 0; k < n + 16; k += 16)
            __builtin_prefetch (base + ((start + k) & mask));
#else
        (void) age;
        (void) n;
#endif
    }

    /** Asks the cache, for writing, for the n slots `ahead` pushes on: the oldest samples of a long
        ring have left every cache by the time they are written over. */
    void prefetchPushes (int ahead, int n) const noexcept
    {
#if defined(__GNUC__) || defined(__clang__)
        const auto* base = buffer.data();
        for (int k = 0; k < n + 16; k += 16)
            __builtin_prefetch (base + ((write + ahead + k) & mask), 1);
#else
        (void) ahead;
        (void) n;
#endif
    }

    int getMask() const noexcept { return mask; }
    int size() const noexcept { return mask + 1; }

private:
    std::vector<float> buffer = std::vector<float> (1, 0.0f);
    int mask = 0;
    int write = 0;
};

/** The two-pole Q 0.7071 low- and high-passes of the reverb and the Space stage; a frequency below
    10 Hz reads as 10 Hz, above 0.45 of the rate as 0.45 of it. */
inline void designLowPass (CookbookBiquad& b, double hz, double sampleRate) noexcept
{
    b.design (CookbookBiquad::Kind::lowPass, sampleRate, std::max (hz, 10.0), 0.7071);
}

inline void designHighPass (CookbookBiquad& b, double hz, double sampleRate) noexcept
{
    b.design (CookbookBiquad::Kind::highPass, sampleRate, std::max (hz, 10.0), 0.7071);
}


/** Stereo eight-line feedback delay network: Householder feedback, modulated Catmull-Rom reads,
    per-line damping, two input allpasses per channel, six early taps and an input low cut. */
class FdnReverb
{
public:
    struct Settings
    {
        float decay = 2.0f;      // RT60, seconds
        float size = 0.5f;       // 0..1
        float damping = 0.5f;    // 0..1
        float width = 0.85f;     // 0..1
        float early = 0.3f;      // early-reflection level 0..1
        float modulation = 0.4f; // 0..1
        float lowCut = 120.0f;   // Hz
    };

    static constexpr int numLines = 8;
    static constexpr std::array<float, numLines> lfoRates { 0.11f, 0.17f, 0.23f, 0.29f, 0.37f, 0.43f, 0.53f, 0.61f };
    static constexpr std::array<float, numLines> startPhases { 0.0f, 0.13f, 0.27f, 0.41f, 0.55f, 0.69f, 0.83f, 0.97f };

    /** Message thread: sizes every ring for this rate, then resets. */
    void prepare (double sampleRate);
    /** Clears the sound; the settings stay, and the next `set` takes the line lengths at once. */
    void reset() noexcept;
    void set (const Settings& settings) noexcept;
    /** Wet stereo output; each input sample is read before the output of its index is written,
        so the buffers may be the same. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
    /** a.process and b.process in one go, with the two reverbs' input filters side by side; each
        renders its own number of samples. */
    static void processPair (FdnReverb& a, const float* aInLeft, const float* aInRight, float* aOutLeft, float* aOutRight, int aSamples,
                             FdnReverb& b, const float* bInLeft, const float* bInRight, float* bOutLeft, float* bOutRight, int bSamples) noexcept;

    /** Tests and benches: the reverb and the Space stage run their older loops, which give the same
        samples. Set it only while no audio thread runs them. */
    static inline bool baselineLoops = false;
    /** Tests and benches: the line reads check every block of a pass on its own, even where the
        whole pass reads one unbroken run of each line. */
    static inline bool blockChecks = false;
    /** Tests and benches: the LFOs' sines are worked out at every sample. */
    static inline bool everySampleLfos = false;
    /** Tests and benches: every move of the size, decay or damping designs anew, however small. */
    static inline bool exactDesigns = false;
    /** The smallest move of the size or damping (0..1), or of the decay relative to its own, that
        designs anew. */
    static constexpr float designStep = 1.0f / 4096.0f;

    /** Whether this processor has AVX, which the eight-lane forms need. */
    static bool processorHasAvx() noexcept;

    const Settings& getSettings() const noexcept { return settings; }
    float targetLength (int line) const noexcept { return targetLengths[(size_t) line]; }
    float feedbackGain (int line) const noexcept { return gains[(size_t) line]; }
    float lineCapacity() const noexcept { return (float) lineMask; }

private:
    /** Samples rendered in one pass: the lines are read for the whole pass before any is written,
        which holds as long as every read reaches back further than the pass is long. */
    static constexpr int pass = 32;
    static_assert (pass % 4 == 0, "passes transpose in fours");
    using LineFrame = std::array<float, numLines>;

    /** The feedback gains for the target lengths and this decay. */
    void designGains (float decay) noexcept;
    void designDamping (float damping) noexcept;
    void processPass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
    /** The pass after the input low cut. */
    void renderPass (const std::array<float, pass>& cutL, const std::array<float, pass>& cutR, float* outLeft, float* outRight,
                     int numSamples) noexcept;
    /** renderPass's body, built once for every processor and once for AVX (`wide`). */
    void renderPassWith (const std::array<float, pass>& cutL, const std::array<float, pass>& cutR, float* outLeft, float* outRight,
                         int numSamples, bool wide) noexcept;
    /** The lines' write-back of a pass of whole eights that does not wrap, eight samples to a register. */
    void writeBackAvx (const std::array<std::array<float, pass>, numLines>& rows, const std::array<float, pass>& dL,
                       const std::array<float, pass>& dR, int numSamples) noexcept;
    /** The output mix of a pass of whole eights, eight samples to a register. */
    static void mixAvx (const std::array<std::array<float, pass>, numLines>& rows, const std::array<std::array<float, pass>, 6>& taps,
                        bool anyEarly, float width, float* outLeft, float* outRight, int numSamples) noexcept;
    void renderPassAvx (const std::array<float, pass>& cutL, const std::array<float, pass>& cutR, float* outLeft, float* outRight,
                        int numSamples) noexcept;
    /** Reads, interpolates and damps every line for each sample of the pass, giving the eight line
        outputs; `writeEach` writes each sample's lines back straight after its read. */
    void readLines (const std::array<LineFrame, pass>& delays, int numSamples, bool writeEach,
                    const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                    std::array<LineFrame, pass>& outs) noexcept;
    /** The length glides and LFOs through the pass; when asked, gives the modulated read positions
        and widens nearest and furthest to them. */
    void advance (const LineFrame& rates, int numSamples, std::array<LineFrame, pass>* delays, float& nearest, float& furthest) noexcept;
    /** advance's AVX form; also gives each line's nearest and furthest read position of the pass. */
    void advanceAvx (const LineFrame& rates, int numSamples, std::array<LineFrame, pass>& delays, float& nearest, float& furthest,
                     LineFrame& lineNearest, LineFrame& lineFurthest) noexcept;
    /** readLines for a pass that reads every line before it writes any, each line's samples side by
        side, giving the line outputs in rows. Takes advanceAvx's positions and bounds. */
    void readRowsAvx (std::array<LineFrame, pass>& delays, const LineFrame& lineNearest, const LineFrame& lineFurthest, int numSamples,
                      std::array<std::array<float, pass>, numLines>& rows) noexcept;
    void readLinesAvx (const std::array<LineFrame, pass>& delays, int numSamples, bool writeEach,
                       const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                       std::array<LineFrame, pass>& outs) noexcept;
    /** readLines (or its AVX form) into frames, then turned into rows. */
    void readFrames (const std::array<LineFrame, pass>& delays, int numSamples, bool readsFirst,
                     const std::array<float, pass>& dL, const std::array<float, pass>& dR,
                     std::array<std::array<float, pass>, numLines>& rows) noexcept;
    /** Writes sample s of the pass back into the lines, with the feedback reflection and the input. */
    void writeSample (int s, const LineFrame& o, float dL, float dR) noexcept;
    float* line (size_t i) noexcept { return lineStore.data() + i * (size_t) lineStride; }

    double sampleRate = 48000.0;
    Settings settings;
    // The eight lines are equal rings side by side, sharing one write index; each keeps copies of its
    // first three samples past its end, so the four neighbours of a read are one unbroken run.
    std::vector<float> lineStore = std::vector<float> (numLines * 4, 0.0f);
    int lineMask = 0, lineStride = 4, lineWrite = 0;
    std::array<DelayLine, 4> diffusers;   // left 1, left 2, right 1, right 2
    DelayLine earlyLine;
    std::array<CookbookBiquad, 2> lowCut;
    std::array<float, numLines> currentLengths {}, targetLengths {}, gains {}, dampingStates {}, phases {};
    LineFrame lfoSteps {};   // each LFO's phase step per sample at this rate
    // The LFOs' sines are worked out every eighth sample since the reset and carried on between along
    // the line through the last two: the reads stray from the sines' by far less than a thousandth of a sample.
    static constexpr int lfoEvery = 8;
    LineFrame lfoSines {}, lfoSlopes {};   // at the last such sample, and per sample since
    int lfoSince = 0;                      // samples since it, 0..lfoEvery - 1
    float lengthSmoothing = 0.0f;
    float dampingCoeff = 0.0f;
    float modulationDepth = 0.0f;
    float earlySpacing = 400.0f;
    float lowCutDesigned = -1.0f;
    float designedSize = -1.0f, designedDecay = -1.0f, designedDamping = -1.0f;
    float lengthsSize = -1.0f;   // the size the target lengths are for
    bool lengthsInitialised = false;
    bool quiet = true;   // every ring and state still +0 since the reset
    bool avx = false;    // the processor runs the eight-lane forms

    std::array<int, 4> diffuserDelays {};
    std::array<int, 6> earlyAges {};
};
} // namespace jv
