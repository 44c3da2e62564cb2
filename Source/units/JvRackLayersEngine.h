#pragma once

#include "JvRackFilters.h"
#include "dsp/ExtremePitchShifter.h"
#include "dsp/LivePitchTracker.h"
#include "dsp/VocoderBank.h"
#include "dsp/VoxAnalyzer.h"
#include "dsp/VoxSynthEngine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

namespace jv
{
/** The voices the Layers stage builds around the lead: delayed doubles, a detuned wide pair, in-key
    harmony voices and a choir of shifted copies and vocoded synths. It renders each layer into its
    own pair of bus buffers, scaled by the layer's faded level; the owner runs the mixer strips.
    Everything but prepare runs on the audio thread without allocating. */
class LayersEngine
{
public:
    /** Index of each value in `settings`, the order of the stage context's layers block. */
    enum Setting
    {
        doubleMix, doubleWidth, doubleDetune, doubleDelayMs, doubleCount,
        wideMix, wideDetune, wideDelayMs,
        harmonyMix, harmonyVoices, harmonySpread, harmonyHumanize,
        choirMix, choirSize, choirSpread, choirHumanize, choirDistance, choirVox,
        numSettings
    };

    enum Layer { doubles, wide, harmony, choir, numLayers };

    static constexpr int maxBlock = 64;
    static constexpr int controlInterval = 32;

    /** Double left, double right, wide left, wide right, harmony left, harmony right, choir left, choir right. */
    using BusBuffers = std::array<std::array<float, maxBlock>, 8>;

    struct Ring
    {
        std::vector<float> data;
        int mask = 0;
        int writePos = 0;

        void allocate (double seconds, double rate);
        void clear() noexcept;
        /** Writes x and returns the absolute index it went to. */
        int push (float x) noexcept
        {
            const auto at = writePos;
            data[(size_t) at] = x;
            writePos = (writePos + 1) & mask;
            return at;
        }
        /** push of each of count samples, as at most two straight copies. */
        void pushRun (const float* x, int count) noexcept
        {
            const auto size = mask + 1;
            while (count > 0)
            {
                const auto run = std::min (count, size - writePos);
                std::memcpy (data.data() + writePos, x, sizeof (float) * (size_t) run);
                writePos = (writePos + run) & mask;
                x += run;
                count -= run;
            }
        }
        float behind (int index, int samples) const noexcept { return data[(size_t) ((index - samples) & mask)]; }
        /** Catmull-Rom read `delay` samples (at least 1) behind the sample at `index`. */
        float interpolated (int index, double delay) const noexcept
        {
            const auto i = (int) std::floor (delay);
            const auto f = (float) (delay - i);
            const auto x0 = behind (index, i - 1), x1 = behind (index, i), x2 = behind (index, i + 1), x3 = behind (index, i + 2);
            const auto k1 = 0.5f * (x2 - x0);
            const auto k2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
            const auto k3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
            return x1 + f * (k1 + f * (k2 + f * k3));
        }

        typedef float Floats4 __attribute__ ((vector_size (16)));
        typedef int Ints4 __attribute__ ((vector_size (16)));
        typedef double Doubles4 __attribute__ ((vector_size (32)));

        /** out[r] = rings[r]->interpolated (index[r], delay[r]) for four rings of one size at once,
            with the same bits; delays of at least 2 samples. */
        static void interpolatedFour (const Ring* const* rings, const int* index, const double* delay, float* out) noexcept
        {
            Ints4 at;
            Doubles4 d;
            std::memcpy (&at, index, sizeof (at));
            std::memcpy (&d, delay, sizeof (d));
            const auto y = interpolatedFour (rings, at, d);
            std::memcpy (out, &y, sizeof (y));
        }

        [[gnu::always_inline]] static inline Floats4 interpolatedFour (const Ring* const* rings, Ints4 index, Doubles4 delay) noexcept
        {
            const auto mask = rings[0]->mask;
            // The delays are at least two samples, so truncation is the floor.
            const auto whole = __builtin_convertvector (delay, Ints4);
            const auto f = __builtin_convertvector (delay - __builtin_convertvector (whole, Doubles4), Floats4);
            const Ints4 oldest = (index - whole - 2) & mask;
            Floats4 x0, x1, x2, x3;
            if (_mm_movemask_epi8 ((__m128i) (oldest > mask - 3)) == 0)
            {
                // Each ring's four samples lie side by side: one load a ring, then turned.
                auto r0 = _mm_loadu_ps (rings[0]->data.data() + oldest[0]), r1 = _mm_loadu_ps (rings[1]->data.data() + oldest[1]);
                auto r2 = _mm_loadu_ps (rings[2]->data.data() + oldest[2]), r3 = _mm_loadu_ps (rings[3]->data.data() + oldest[3]);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                x3 = (Floats4) r0;
                x2 = (Floats4) r1;
                x1 = (Floats4) r2;
                x0 = (Floats4) r3;
            }
            else
            {
                for (int r = 0; r < 4; ++r)
                {
                    const auto* data = rings[r]->data.data();
                    const auto at = oldest[r] + 2;
                    x0[r] = data[(at + 1) & mask];
                    x1[r] = data[at & mask];
                    x2[r] = data[(at - 1) & mask];
                    x3[r] = data[(at - 2) & mask];
                }
            }
            const auto k1 = 0.5f * (x2 - x0);
            const auto k2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
            const auto k3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
            return x1 + f * (k1 + f * (k2 + f * k3));
        }
    };

    /** The stage's biquads: cookbook low- and high-passes at Q 1/1.4142. */
    using Biquad = CookbookBiquad;
    static Biquad lowPass (double sampleRate, double hz) noexcept;
    static Biquad highPass (double sampleRate, double hz) noexcept;

    struct DoubleTap
    {
        juce::Random rng;
        float drift = 0.0f, target = 0.0f;
        int countdown = 0;
        Biquad filter;
    };

    struct ChoirCopy
    {
        juce::Random rng;
        float delayDrift = 0.0f, delayTarget = 0.0f;
        float gainDrift = 0.0f, gainTarget = 0.0f;
        int countdown = 0;
        Biquad filter;
    };

    static constexpr int harmonyDegrees[4] { 2, 4, -3, 7 };
    static constexpr int choirDegrees[4] { 0, 2, 4, -3 };
    static constexpr float doubleSpacing[4] { 1.0f, 1.37f, 0.71f, 1.83f };

    double sampleRate = 48000.0;
    std::array<float, numSettings> settings { 0.0f, 0.7f, 6.0f, 15.0f, 2.0f, 0.0f, 9.0f, 9.0f, 0.0f, 2.0f,
                                              0.6f, 0.4f, 0.0f, 2.0f, 0.8f, 0.5f, 0.35f, 0.35f };
    int key = 9, scale = 0;
    int lastKey = -1, lastScale = -1;

    brannoc::dsp::LivePitchTracker tracker;
    bool trackerOn = false, analyserOn = false;
    brannoc::dsp::VoxAnalyzer analyser;

    std::array<brannoc::dsp::ExtremePitchShifter, 4> harmonyShifters, choirShifters;
    // The choir voices' intervals and tuning reference rarely change between control steps: their
    // library terms are kept with the value they were worked out for.
    struct KeptTerm
    {
        bool set = false;
        double of = 0.0, term = 0.0;
    };
    std::array<KeptTerm, 4> intervalRatios, referenceCents;
    std::array<brannoc::dsp::ExtremePitchShifter, 2> wideShifters;
    std::array<brannoc::dsp::VoxSynthEngine, 4> synths;
    std::array<brannoc::dsp::VocoderBank, 2> vocoders;

    Ring history;
    std::array<Ring, 4> harmonyRings, choirRings;
    std::array<Ring, 2> wideRings;

    std::array<Biquad, 4> wideFilters;
    std::array<DoubleTap, 4> doubleTaps;
    std::array<ChoirCopy, 12> choirCopies;

    juce::Random driftRng;
    std::array<float, 4> drift {}, driftTarget {};

    std::array<int, 4> harmonyNotes { -1, -1, -1, -1 }, choirNotes { -1, -1, -1, -1 };
    int phase = 0;
    int detectedNote = -1;
    bool trackedVoiced = false, analyserVoiced = false;
    double trackedPeriod = 48000.0 / 180.0;
    float trackedHz = 0.0f, analyserLevel = 0.0f, analyserCentroid = 0.0f;
    float slowCoef = 0.0f, levelCoef = 0.0f;
    double periodGlide = 0.258;
    std::array<float, numLayers> levels {};
    std::array<bool, numLayers> active {};

    /** Message thread: allocates every ring and buffer, then resets. */
    void prepare (double newSampleRate);
    /** Clears the audio state; settings, key, scale and the synths' pitch tables stay. */
    void reset() noexcept;

    /** Takes the layers block; rebuilds the synths' pitch tables when key or scale changed. */
    void setSettings (const float* layerSettings, int newKey, int newScale) noexcept;

    /** Renders n (at most maxBlock) samples of the lead's mid signal into the bus buffers at 0..n-1,
        running a control step every 32 samples of its own count. */
    void process (const float* mid, int n, BusBuffers& buses) noexcept;

    /** The note `degrees` scale steps from `note` in the current key and scale. */
    int shiftByDegrees (int note, int degrees) const noexcept;
    /** Points one shifter at the lead's pitch, shifted by semitones plus cents. */
    void setShift (brannoc::dsp::ExtremePitchShifter& shifter, double cents, double semitones) noexcept;
    /** The detected note from one tracker reading, with 0.62 semitones of hysteresis. */
    void trackNote (bool voiced, double hz, double periodSamples) noexcept;

    /** The library scale behind each product scale index (clamped to 0..6). */
    static int scaleId (int productScale) noexcept;
    /** The snapped pitch of a synth voice on its table; the octave-wrap candidate above is the
        table's first entry, so a key without C never sings C. */
    static float quantisePitch (const brannoc::dsp::SynthPitchTable& table, float hz, float referenceHz, float strength) noexcept;
    /** quantisePitch with the reference's offset in cents, 1200 log2 (referenceHz / 440), worked out already. */
    static float quantisePitch (const brannoc::dsp::SynthPitchTable& table, float hz, float referenceHz, float strength,
                                double referenceCents) noexcept;

    /** out[i] = std::exp (x[i]) to the bit; the exponents the choir's wander takes (|x| <= 0.3) come
        from a series of our own, up to mostLanes (8, 4 or 2) at a time as the processor allows. */
    static void expOfEach (const float* x, float* out, int count, int mostLanes = 8) noexcept;

    /** Tests only: the most choir copies side by side in one register (16, 8 or 4); every width
        gives the same bits. */
    static inline int copyLanes = 16;
    /** Tests only: false works the choir voices' interval ratios and reference offsets out at every step. */
    static inline bool keptTerms = true;
    /** One render's shared state of the copies' lanes. */
    struct CopyRun;

private:
    void controlStep() noexcept;
    void startLayer (int layer) noexcept;
    void chunk (const float* mid, int pos, int len, BusBuffers& buses) noexcept;
    /** The voice's note `degrees` scale steps from the detected one (-1 with no note) and its shift in semitones. */
    double voiceShift (int degrees, int& note) const noexcept;
    void harmonyStep() noexcept;
    void choirStep() noexcept;
    void renderDoubles (int start, int pos, int len, BusBuffers& buses) noexcept;
    void renderWide (const float* mid, int pos, int len, BusBuffers& buses) noexcept;
    void renderHarmony (const float* mid, int pos, int len, BusBuffers& buses) noexcept;
    void renderChoir (const float* mid, int pos, int len, BusBuffers& buses) noexcept;
    void renderCopies (const float* mid, int pos, int len, float* left, float* right, float sp, float shiftedGain,
                       double distanceDelay) noexcept;
    void copiesPlain (CopyRun& run) noexcept;
    // The copies' pan gains, kept for the spread they were worked out for.
    bool copyPansMade = false;
    uint32_t copyPansSpread = 0;
    float copyPansLeft[12] {}, copyPansRight[12] {};
    void copiesWide (CopyRun& run) noexcept;
    void copiesWidest (CopyRun& run) noexcept;
    float setting (int index, float low, float high) const noexcept;
    static float bipolar (juce::Random& rng) noexcept { return 2.0f * rng.nextFloat() - 1.0f; }
};
} // namespace jv
