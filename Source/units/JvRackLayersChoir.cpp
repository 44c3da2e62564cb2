/*
 * Renders the choir layer into buses 6 and 7 as a blend of pitch-shifted copies of the lead and
 * synth voices vocoded by the lead. choirStep sets the shifters' and synths' targets at each
 * control step, and renderChoir renders the chunks between them. Four shifters fill four rings,
 * three repeats read each ring at wandering delays, and the filtered reads are scaled, panned and
 * added to the buses. The copy loop, exponentials and sums come in several vector widths, picked
 * by processor support and a lane limit. They share one arithmetic and one order of additions, so
 * a change to one width belongs in the others too.
 */
#include "JvRackLayersEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace jv
{
namespace
{
// Pan of each synth voice from -1 (left) to 1 (right), scaled by the spread in renderChoir; at
// spread 0 the four sit in the centre.
constexpr float synthPans[4] { -0.7f, 0.7f, -0.35f, 0.35f };

// Vectors of four lanes: comparing two Floats4 gives an integer vector with all bits set in a true
// lane and zero in a false one, which the masks below rely on.
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef int Ints4 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
}

// Works out the reference's cents and passes them on. choirStep calls the longer form directly
// with a kept value, which saves this logarithm while the reference stays the same.
float LayersEngine::quantisePitch (const brannoc::dsp::SynthPitchTable& table, float hz, float referenceHz, float strength) noexcept
{
    return quantisePitch (table, hz, referenceHz, strength, 1200.0 * std::log2 ((double) referenceHz / 440.0));
}

// Pulls hz towards the nearest pitch of the table. The pitch is measured in cents with the
// reference at 6900, split into a whole period and a remainder, matched to an entry and turned
// back to Hz. With the C major table, reference 440 and 450 Hz: c is 6938.9, base 6000 and r
// 938.9, so entry 900 wins and full strength returns 440 Hz.
float LayersEngine::quantisePitch (const brannoc::dsp::SynthPitchTable& table, float hz, float referenceHz, float strength,
                                   double referenceCents) noexcept
{
    // The comparisons are negated so that a NaN pitch, reference or period also leaves here, with
    // hz unchanged; an empty table does the same.
    if (! (hz > 0.0f) || ! (referenceHz > 0.0f) || table.count < 1 || ! (table.period > 0.0f))
        return hz;

    // Reads at most twelve entries, whatever count the table claims.
    const auto count = std::min ((int) table.count, 12);
    const auto c0 = referenceCents;
    const auto c = 1200.0 * std::log2 ((double) hz / 440.0) + 6900.0 - c0;
    const auto m = c - 100.0 * table.root;
    const auto period = (double) table.period;
    // floor keeps r at zero or above even where m is negative, so the search below works within
    // one period.
    const auto base = std::floor (m / period) * period;
    const auto r = m - base;

    // The strict comparison keeps the earlier entry on a tie: r = 600 between 500 and 700 stays at
    // 500.
    auto chosen = (double) table.cents[0];
    for (int j = 1; j < count; ++j)
        if (std::abs (r - table.cents[j]) < std::abs (r - chosen))
            chosen = table.cents[j];
    // The wrap candidate is the first allowed class of the next octave: the note C itself is
    // only a candidate when the table holds it.
    const auto wrapped = period + table.cents[0];
    // Near the top of the period the closest pitch can lie in the next one: with C major and r =
    // 1180, entry 1100 is 80 cents away but the wrapped 1200 only 20.
    if (std::abs (r - wrapped) < std::abs (r - chosen))
        chosen = wrapped;

    // Undoes the shifts by base and root so that snapped and c share one scale. Strength 0 leaves
    // the pitch where it was, 1 lands on the table and 0.5 goes half the way in cents.
    const auto snapped = base + 100.0 * table.root + chosen;
    const auto blended = c + (double) strength * (snapped - c);
    return (float) (440.0 * std::pow (2.0, (c0 + blended - 6900.0) / 1200.0));
}

namespace
{
// The series (to x^10, error under 5e-14 on |x| <= 0.3) is far finer than the band around it;
// std::exp rounds a value within 2e-10 of the true one, so wherever the whole band rounds to one
// float, that float is std::exp's too. A band holding a rounding edge asks std::exp.
constexpr double expBand = 5.0e-10;

// Results by reference: a four-double vector by value would change the calling convention.
template <typename V>
[[gnu::always_inline]] inline void expSeries (const V& v, V& result) noexcept
{
    // Nested from the highest term down, so ten multiplications by v reach x^10; the order of
    // operations fixes the rounding and is the same for the vector widths that use it.
    auto p = v * (1.0 / 3628800.0) + 1.0 / 362880.0;
    p = p * v + 1.0 / 40320.0;
    p = p * v + 1.0 / 5040.0;
    p = p * v + 1.0 / 720.0;
    p = p * v + 1.0 / 120.0;
    p = p * v + 1.0 / 24.0;
    p = p * v + 1.0 / 6.0;
    p = p * v + 0.5;
    p = p * v + 1.0;
    result = p * v + 1.0;
}

// Rounds both ends of the band to float and takes the value when they agree. Outside 0.3 the
// series' error is no longer covered by the band, and a NaN fails the comparison, so both go to
// std::exp.
[[gnu::always_inline]] inline float settleExp (float x, double t) noexcept
{
    const auto below = (float) (t * (1.0 - expBand)), above = (float) (t * (1.0 + expBand));
    return below == above && std::abs (x) <= 0.3f ? below : std::exp (x);
}

// Two lanes a step, the narrowest form and the one that finishes the wider forms' leftovers.
void expOfEachBaseline (const float* x, float* out, int count) noexcept
{
    typedef double Doubles2 __attribute__ ((vector_size (16)));
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        Doubles2 t;
        expSeries (Doubles2 { (double) x[i], (double) x[i + 1] }, t);
        out[i] = settleExp (x[i], t[0]);
        out[i + 1] = settleExp (x[i + 1], t[1]);
    }
    // An odd last value is paired with zero, whose result is dropped, so it goes through the same
    // arithmetic as a full pair.
    if (i < count)
    {
        Doubles2 t;
        expSeries (Doubles2 { (double) x[i], 0.0 }, t);
        out[i] = settleExp (x[i], t[0]);
    }
}

/** Four lanes a step and the band settled in the lanes; the same arithmetic per value. */
__attribute__ ((target ("avx"))) void expOfEachWide (const float* x, float* out, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Floats4 v;
        std::memcpy (&v, x + i, sizeof (v));
        Doubles4 t;
        expSeries (__builtin_convertvector (v, Doubles4), t);
        const auto below = __builtin_convertvector (t * (1.0 - expBand), Floats4);
        const auto above = __builtin_convertvector (t * (1.0 + expBand), Floats4);
        // Stores the lanes before they are checked and then repairs the unsettled ones from x, so
        // out must not overlap x.
        std::memcpy (out + i, &below, sizeof (below));
        // A settled lane is all ones, an unsettled one zero. NaN compares false and so counts as
        // unsettled.
        const auto settled = (below == above) & (v <= 0.3f) & (v >= -0.3f);
        if (! (settled[0] & settled[1] & settled[2] & settled[3]))
            for (int l = 0; l < 4; ++l)
                if (! settled[l])
                    out[i + l] = std::exp (x[i + l]);
    }
    // The last one to three values go to the two-lane form. Since both settle to the same float, a
    // value's result does not depend on where it stands in the array.
    if (i < count)
        expOfEachBaseline (x + i, out + i, count - i);
}

/** Eight lanes a step where the processor has AVX-512; a fused multiply-add would round the series differently. */
__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) void expOfEachWidest (const float* x, float* out, int count) noexcept
{
    typedef float Floats8 __attribute__ ((vector_size (32)));
    typedef double Doubles8 __attribute__ ((vector_size (64)));
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        Floats8 v;
        std::memcpy (&v, x + i, sizeof (v));
        Doubles8 t;
        expSeries (__builtin_convertvector (v, Doubles8), t);
        const auto below = __builtin_convertvector (t * (1.0 - expBand), Floats8);
        const auto above = __builtin_convertvector (t * (1.0 + expBand), Floats8);
        std::memcpy (out + i, &below, sizeof (below));
        const auto settled = (below == above) & (v <= 0.3f) & (v >= -0.3f);
        // The mask takes one sign bit from each of the eight lanes, so 0xff means that the whole
        // step is settled and the repair loop can be skipped.
        if (_mm256_movemask_ps ((__m256) settled) != 0xff)
            for (int l = 0; l < 8; ++l)
                if (! settled[l])
                    out[i + l] = std::exp (x[i + l]);
    }
    // Up to seven values are left: the four-lane form takes four of them if it can and hands on
    // the rest.
    if (i < count)
        expOfEachWide (x + i, out + i, count - i);
}
} // namespace

// Writes e^x for count values. mostLanes caps the width and the processor check has the last word:
// a cap of 4 uses the four-lane form even where AVX-512 exists, and a cap of 8 without AVX-512
// falls through to the AVX test. x and out must be separate arrays.
void LayersEngine::expOfEach (const float* x, float* out, int count, int mostLanes) noexcept
{
    if (mostLanes >= 8 && __builtin_cpu_supports ("avx512f"))
        expOfEachWidest (x, out, count);
    else if (mostLanes >= 4 && __builtin_cpu_supports ("avx"))
        expOfEachWide (x, out, count);
    else
        expOfEachBaseline (x, out, count);
}

namespace
{
// Remembers one result per slot and calls work again only when the argument changes. The argument
// is the sole key, so work must depend on nothing else, and a slot must serve a single formula.
template <typename Term, typename Work>
double kept (Term& k, double of, Work work) noexcept
{
    // Compares bits, not values: 0.0 and -0.0 count as different arguments, while a NaN with the
    // same bits is found again. Without keptTerms the term is worked out at each call.
    if (LayersEngine::keptTerms && k.set && std::memcmp (&k.of, &of, sizeof (double)) == 0)
        return k.term;
    k.set = true;
    k.of = of;
    k.term = work (of);
    return k.term;
}
} // namespace

// Sets the pitch of the four choir shifters and the targets of the four synths for the coming
// control interval. It reads the detected note, the tracked pitch and the drifts, so controlStep
// calls it after it has updated them.
void LayersEngine::choirStep() noexcept
{
    const auto humanize = (double) setting (choirHumanize, 0.0f, 1.0f);
    for (size_t i = 0; i < 4; ++i)
    {
        // Also writes the voice's note into choirNotes, -1 when no note is held; the shift is then
        // zero semitones.
        const auto semitones = voiceShift (choirDegrees[i], choirNotes[i]);
        // The unison voice sits a little sharp; each voice borrows another harmony voice's drift.
        const auto cents = (i == 0 ? 7.0 : 0.0) + drift[i ^ 2] * 10.0 * humanize;
        // With full humanize and drift[2] at 0.5, voice 0 gets 7 + 5 = 12 cents on top of its
        // interval.
        setShift (choirShifters[i], cents, semitones);

        auto& synth = synths[i];
        // The analyser decides whether the synths sound, but the pitch comes from the tracker.
        // trackedHz keeps its last value when the tracker loses the voice, so a synth can hold
        // that pitch, with no interval, while the analyser still hears one.
        if (analyserVoiced && trackedHz > 0.0f)
        {
            // Seven semitones make a ratio of 1.498, so a lead at 220 Hz puts the synth near 329.6
            // Hz. The power is worked out again only when the interval changes.
            const auto hz = trackedHz * (float) kept (intervalRatios[i], semitones, [] (double s) { return std::pow (2.0, s / 12.0); });
            synth.gate = hz > 0.0f;
            if (hz > 0.0f)
            {
                synth.targetLevel = 0.8f;
                auto target = hz;
                if (synth.quantiseStrength > 0.0f && synth.pitchTable.count > 0)
                    target = quantisePitch (synth.pitchTable, hz, synth.referenceHz, synth.quantiseStrength,
                                            kept (referenceCents[i], (double) synth.referenceHz,
                                                  [] (double r) { return 1200.0 * std::log2 (r / 440.0); }));
                synth.targetPitchHz = target;
                // A synth without a pitch yet starts on the target, so its first note does not
                // slide up from zero.
                if (! (synth.currentPitchHz > 0.0f))
                    synth.currentPitchHz = target;
            }
            else
            {
                synth.targetLevel = 0.0f;
            }
        }
        else
        {
            // The target pitch is left alone, so the voice fades at the pitch it had.
            synth.gate = false;
            synth.targetLevel = 0.0f;
        }
        // The filter follows the lead's brightness: base 500 Hz, tracking 1 and a centroid of 1800
        // Hz give 2300 Hz. The upper bound keeps the cutoff below half the sample rate, at 21600
        // Hz for 48 kHz.
        synth.targetCutoffHz = std::clamp (synth.baseCutoffHz + synth.cutoffTracking * analyserCentroid, 40.0f,
                                           (float) (0.45 * synth.sampleRate));
    }
}

/** What one render of the copies shares across their lanes. */
struct LayersEngine::CopyRun
{
    const Ring* rings[4];
    const float* ringData[4];   // held apart, so the loop's stores cannot make them reload
    // Each ring's write position before this render's samples went in, so sample n of the run lies
    // at starts + n, wrapped by the mask.
    int starts[4];
    int len;
    float size, h;
    // Both in samples: the delay added per unit of drift, and the delay shared by the copies for
    // distance.
    double depth, distanceDelay;
    // Per sample, lane 4 j + i (copy 3 i + j): the filtered reads times the copy gain in rows of
    // 16; the wander's exponents repeat by repeat, so the heard repeats lie first.
    float filteredGain[controlInterval][16];
    float exponents[3][controlInterval][4];
};

namespace
{
/** The copies of `repeats` repeats from repeat `first` side by side: lane 4 r + l is the copy of
    shifter l in repeat first + r. Lanes past the repeats only fill the register. */
template <int R>
struct CopyLanes
{
    typedef float F __attribute__ ((vector_size (16 * R)));
    typedef int I __attribute__ ((vector_size (16 * R)));
    typedef double D __attribute__ ((vector_size (32 * R)));

    // loadLanes sets every lane.
    int first, repeats;
    // Working copies of the ChoirCopy fields and constants, read by loadLanes and written back by
    // storeLanes.
    F delayDrift, delayTarget, gainDrift, gainTarget, b0, b1, b2, a1, a2, s1, s2, copyGain;
    // real is all ones in a lane that stands for a copy and zero in a spare one, so it can mask
    // comparisons directly.
    I countdowns, holds, real, starts, masks;
    D baseDelays;
};

// Tells whether a comparison mask has a lane set, by folding its 16-byte parts into one. The test
// reads the top bit of each byte, so m must hold lanes of all ones or all zeros, not plain
// numbers.
template <typename V>
[[gnu::always_inline]] inline bool anyLane (const V& m) noexcept
{
    Ints4 any;
    std::memcpy (&any, &m, sizeof (any));
    for (size_t part = 1; part < sizeof (V) / sizeof (any); ++part)
    {
        Ints4 more;
        std::memcpy (&more, reinterpret_cast<const char*> (&m) + part * sizeof (any), sizeof (more));
        any |= more;
    }
    return _mm_movemask_epi8 ((__m128i) any) != 0;
}

// Puts R groups of four lanes side by side, part 0 in the lowest lanes. The last branch reads four
// parts, so R must be 1, 2 or 4.
template <int R>
[[gnu::always_inline]] inline typename CopyLanes<R>::F joined (const Floats4* parts) noexcept
{
    if constexpr (R == 1)
        return parts[0];
    else if constexpr (R == 2)
        return __builtin_shufflevector (parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7);
    else
    {
        const auto a = __builtin_shufflevector (parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7);
        const auto b = __builtin_shufflevector (parts[2], parts[3], 0, 1, 2, 3, 4, 5, 6, 7);
        return __builtin_shufflevector (a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

/** Ring::interpolatedFour over every lane: lane 4 r + l reads rings[l]. */
template <int R>
[[gnu::always_inline]] inline typename CopyLanes<R>::F readLanes (const LayersEngine::CopyRun& run, const CopyLanes<R>& g,
                                                                  typename CopyLanes<R>::I index, typename CopyLanes<R>::D delay) noexcept
{
    const auto* const* rings = run.ringData;
    using F = typename CopyLanes<R>::F;
    using I = typename CopyLanes<R>::I;
    using D = typename CopyLanes<R>::D;
    // One mask serves the four rings because prepare allocates them with the same length.
    const auto mask = run.rings[0]->mask;
    // The delays are at least two samples, so truncation is the floor.
    const auto whole = __builtin_convertvector (delay, I);
    const auto f = __builtin_convertvector (delay - __builtin_convertvector (whole, D), F);
    // Position of the oldest of the four samples the cubic needs. For index 100 and delay 10.25,
    // whole is 10 and f 0.25: the samples are 88 to 91, and the value is taken a quarter of the
    // way from 90 back to 89.
    const I oldest = (index - whole - 2) & mask;
    F x0, x1, x2, x3;
    // A load of four runs past the ring's end when it starts above mask - 3: with mask 16383,
    // 16380 still fits and 16381 does not. Spare lanes are masked out because they load nothing.
    if (! anyLane ((oldest > mask - 3) & g.real))
    {
        // Each lane's four samples lie side by side: one load a lane, then turned four lanes at a time.
        Floats4 q0[R] {}, q1[R] {}, q2[R] {}, q3[R] {};
        for (int r = 0; r < g.repeats; ++r)
        {
            auto r0 = _mm_loadu_ps (rings[0] + oldest[4 * r]), r1 = _mm_loadu_ps (rings[1] + oldest[4 * r + 1]);
            auto r2 = _mm_loadu_ps (rings[2] + oldest[4 * r + 2]), r3 = _mm_loadu_ps (rings[3] + oldest[4 * r + 3]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            q0[r] = (Floats4) r0;
            q1[r] = (Floats4) r1;
            q2[r] = (Floats4) r2;
            q3[r] = (Floats4) r3;
        }
        // After the turn the first register holds the oldest samples, so the names run backwards:
        // x3 is the oldest, x0 the newest.
        x3 = joined<R> (q0);
        x2 = joined<R> (q1);
        x1 = joined<R> (q2);
        x0 = joined<R> (q3);
    }
    else
    {
        // Near the ring's end each sample is fetched alone with its own wrap. The same four
        // samples reach the cubic, so the result matches the fast path.
        x0 = x1 = x2 = x3 = F {};
        for (int l = 0; l < 4 * g.repeats; ++l)
        {
            const auto* data = rings[l & 3];
            const auto at = oldest[l] + 2;
            x0[l] = data[(at + 1) & mask];
            x1[l] = data[at & mask];
            x2[l] = data[(at - 1) & mask];
            x3[l] = data[(at - 2) & mask];
        }
    }
    // A cubic through the four samples: f = 0 gives x1 exactly, and f = 1 works out to x2, so the
    // read stays continuous when the delay crosses a whole sample.
    const auto k1 = 0.5f * (x2 - x0);
    const auto k2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
    const auto k3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
    return x1 + f * (k1 + f * (k2 + f * k3));
}

// Gathers the state of repeats first to first + repeats - 1 into lanes. Copies are stored by
// shifter (3 i + j) while lanes run by repeat, so that neighbouring lanes read the four rings in
// turn.
template <int R>
[[gnu::always_inline]] inline void loadLanes (CopyLanes<R>& g, int first, int repeats, const LayersEngine::CopyRun& run,
                                              const LayersEngine::ChoirCopy* copies, double sampleRate) noexcept
{
    g.first = first;
    g.repeats = repeats;
    for (int lane = 0; lane < 4 * R; ++lane)
    {
        const auto r = lane / 4, i = lane % 4;
        const auto real = r < repeats;
        // A spare lane borrows the values of repeat first, so its arithmetic runs on ordinary
        // numbers; its results are not stored back.
        const auto j = first + (real ? r : 0);
        const auto m = 3 * i + j;
        const auto& copy = copies[m];
        g.real[lane] = real ? -1 : 0;
        // A spare lane is never due.
        g.countdowns[lane] = real ? copy.countdown : (1 << 30);
        // Holds run from 0.4 s to 1.0 s in steps of 0.15 s, so the copies do not all change course
        // together. Copy 7 has 7 % 5 = 2 and holds for 0.7 s.
        g.holds[lane] = (int) std::floor ((0.4 + 0.15 * (m % 5)) * sampleRate);
        g.delayDrift[lane] = copy.delayDrift;
        g.delayTarget[lane] = copy.delayTarget;
        g.gainDrift[lane] = copy.gainDrift;
        g.gainTarget[lane] = copy.gainTarget;
        // Repeat 2 of shifter 3 has the longest base, 10 + 46 + 21 = 77 ms. With 40 ms of distance
        // and up to 8.8 ms of wander it reaches 125.8 ms plus two samples, which the 0.2 s rings
        // hold; larger constants need longer rings.
        g.baseDelays[lane] = (10.0 + 23.0 * j + 7.0 * i) * 0.001 * sampleRate + run.distanceDelay;
        g.b0[lane] = copy.filter.b0; g.b1[lane] = copy.filter.b1; g.b2[lane] = copy.filter.b2;
        g.a1[lane] = copy.filter.a1; g.a2[lane] = copy.filter.a2;
        g.s1[lane] = copy.filter.s1; g.s2[lane] = copy.filter.s2;
        // Fades the repeats in one after another: a size of 2.5 gives gains of 1, 1 and 0.5.
        g.copyGain[lane] = std::clamp (run.size - (float) j, 0.0f, 1.0f);
        g.starts[lane] = run.starts[i];
        g.masks[lane] = run.rings[i]->mask;
    }
}

// Returns the lanes' state to the copies. The loop stops at g.repeats because a spare lane maps to
// a copy that is not its own and would overwrite it with a false countdown.
template <int R>
[[gnu::always_inline]] inline void storeLanes (const CopyLanes<R>& g, LayersEngine::ChoirCopy* copies) noexcept
{
    for (int lane = 0; lane < 4 * g.repeats; ++lane)
    {
        const auto j = g.first + lane / 4;
        auto& copy = copies[3 * (lane % 4) + j];
        // Wander state is stored for silent copies too, so a copy that fades in later is already
        // on its course.
        copy.countdown = g.countdowns[lane];
        copy.delayDrift = g.delayDrift[lane];
        copy.delayTarget = g.delayTarget[lane];
        copy.gainDrift = g.gainDrift[lane];
        copy.gainTarget = g.gainTarget[lane];
        // A silent copy's filter does not run.
        if (g.copyGain[lane] > 0.0f)
        {
            copy.filter.s1 = g.s1[lane];
            copy.filter.s2 = g.s2[lane];
        }
    }
}

/** One sample of a group's copies; draw (copy, delayTarget, gainTarget) gives a due copy new targets. */
template <int R, typename Draw>
[[gnu::always_inline]] inline void stepLanes (CopyLanes<R>& g, LayersEngine::CopyRun& run, int n, float slowCoef,
                                              LayersEngine::ChoirCopy* copies, Draw& draw) noexcept
{
    // Redraws are rare, so one test for the group usually leaves a single subtraction for the
    // lanes. When a copy is due, the loop counts down the others one by one.
    if (anyLane (g.countdowns < 2))
    {
        for (int lane = 0; lane < 4 * g.repeats; ++lane)
        {
            if (g.countdowns[lane] < 2)
            {
                // Redrawing below 2 makes the period exactly the hold: a hold of 3 counts 3, 2, 1
                // and redraws on the third sample after. A countdown of zero, as reset leaves it,
                // draws at once.
                g.countdowns[lane] = g.holds[lane];
                float delayTarget, gainTarget;
                draw (copies[3 * (lane % 4) + g.first + lane / 4], delayTarget, gainTarget);
                g.delayTarget[lane] = delayTarget;
                g.gainTarget[lane] = gainTarget;
            }
            else
            {
                --g.countdowns[lane];
            }
        }
    }
    else
    {
        g.countdowns -= 1;
    }
    // One-pole glide: the distance to the target shrinks by slowCoef at each sample, so a new
    // target bends the delay and gain without a jump.
    g.delayDrift = g.delayTarget + (g.delayDrift - g.delayTarget) * slowCoef;
    g.gainDrift = g.gainTarget + (g.gainDrift - g.gainTarget) * slowCoef;

    using D = typename CopyLanes<R>::D;
    // The + 1 lifts a drift of -1 to zero, so wander only adds delay for drifts from -1 to 1 and
    // the read stays behind the sample being played.
    const auto delay = (__builtin_convertvector (g.delayDrift, D) + 1.0) * run.depth + g.baseDelays + 2.0;
    const auto read = readLanes<R> (run, g, (g.starts + n) & g.masks, delay);
    const auto filtered = g.b0 * read + g.s1;
    // s1 takes the old s2, so it must be updated before s2 is replaced on the next line.
    g.s1 = g.b1 * read - g.a1 * filtered + g.s2;
    g.s2 = g.b2 * read - g.a2 * filtered;
    const auto gained = filtered * g.copyGain;
    // A gainDrift of 1 means 2.5 dB: the exponent is 0.2878 and the gain 1.334. That lies just
    // inside the 0.3 limit of the series in expSeries; a wider wander would send values to
    // std::exp.
    const auto exponent = g.gainDrift * (2.5f / 20.0f * 2.3025851f);   // 10^(dB / 20) = e^exponent
    // Writes the whole register, spare lanes included, which is why the rows hold 16 values for 12
    // copies.
    std::memcpy (run.filteredGain[n] + 4 * g.first, &gained, sizeof (gained));
    // Only real repeats are copied, since exponents has no row for a fourth one.
    for (int r = 0; r < g.repeats; ++r)
        std::memcpy (run.exponents[g.first + r][n], reinterpret_cast<const char*> (&exponent) + sizeof (Floats4) * (size_t) r, sizeof (Floats4));
}

/** Asks the cache for the ring lines a group's reads will take this render, from where its delays
    stand now: between renders the rest of the chain has moved them out. */
template <int R>
[[gnu::always_inline]] inline void prefetchLanes (const CopyLanes<R>& g, const LayersEngine::CopyRun& run) noexcept
{
    for (int lane = 0; lane < 4 * g.repeats; ++lane)
    {
        const auto delay = ((double) g.delayDrift[lane] + 1.0) * run.depth + g.baseDelays[lane] + 2.0;
        // Starts a few samples before the oldest one the cubic needs, and the loop below runs a
        // little past the end to allow for wander. A negative position is wrapped by the mask.
        const auto from = g.starts[lane] - (int) delay - 4;
        const auto* data = run.ringData[lane & 3];
        // Sixteen floats fill a 64-byte cache line. A prefetch is a hint, so a poor guess costs
        // time but does not change the sound.
        for (int k = 0; k < run.len + 8; k += 16)
            _mm_prefetch (reinterpret_cast<const char*> (data + ((from + k) & g.masks[lane])), _MM_HINT_T0);
    }
}

/** The choir copies' per-sample loop over one or more groups of lanes side by side. */
template <typename Draw, typename... Groups>
[[gnu::always_inline]] inline void runCopies (LayersEngine::CopyRun& run, float slowCoef, LayersEngine::ChoirCopy* copies,
                                              Draw& draw, Groups&... groups) noexcept
{
    (prefetchLanes (groups, run), ...);
    // State stays in the lanes from loadLanes to storeLanes. The random generators are the
    // exception: draw advances them in the copies themselves, and storeLanes leaves them alone.
    for (int n = 0; n < run.len; ++n)
        (stepLanes (groups, run, n, slowCoef, copies, draw), ...);
    (storeLanes (groups, copies), ...);
}
} // namespace

// Three groups of four lanes, one per repeat, stepped together sample by sample. Needs no
// instruction set beyond the baseline.
void LayersEngine::copiesPlain (CopyRun& run) noexcept
{
    // Delay is drawn first, then gain. Both come from the copy's own generator, so the order here
    // must match the other two forms or the wander would depend on the processor.
    auto draw = [h = run.h] (ChoirCopy& copy, float& delayTarget, float& gainTarget)
    {
        delayTarget = bipolar (copy.rng);
        gainTarget = bipolar (copy.rng) * h;
    };
    CopyLanes<1> a, b, c;
    loadLanes (a, 0, 1, run, choirCopies.data(), sampleRate);
    loadLanes (b, 1, 1, run, choirCopies.data(), sampleRate);
    loadLanes (c, 2, 1, run, choirCopies.data(), sampleRate);
    runCopies (run, slowCoef, choirCopies.data(), draw, a, b, c);
}

// Repeats 0 and 1 share eight lanes and repeat 2 takes four. Contraction is off so that products
// and sums round separately, as in copiesPlain.
__attribute__ ((target ("avx2"), optimize ("fp-contract=off"))) void LayersEngine::copiesWide (CopyRun& run) noexcept
{
    auto draw = [h = run.h] (ChoirCopy& copy, float& delayTarget, float& gainTarget)
    {
        delayTarget = bipolar (copy.rng);
        gainTarget = bipolar (copy.rng) * h;
    };
    CopyLanes<2> a;
    CopyLanes<1> b;
    loadLanes (a, 0, 2, run, choirCopies.data(), sampleRate);
    loadLanes (b, 2, 1, run, choirCopies.data(), sampleRate);
    runCopies (run, slowCoef, choirCopies.data(), draw, a, b);
}

// A fused multiply-add would round the copies' filters and reads differently.
__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) void LayersEngine::copiesWidest (CopyRun& run) noexcept
{
    auto draw = [h = run.h] (ChoirCopy& copy, float& delayTarget, float& gainTarget)
    {
        delayTarget = bipolar (copy.rng);
        gainTarget = bipolar (copy.rng) * h;
    };
    // Sixteen lanes for twelve copies: the last four are spare.
    CopyLanes<4> a;
    loadLanes (a, 0, 3, run, choirCopies.data(), sampleRate);
    runCopies (run, slowCoef, choirCopies.data(), draw, a);
}

namespace
{
/** The copies' sums into the buses eight samples at a time, each sample's copies in the order of
    one at a time; returns how many samples it summed. */
__attribute__ ((target ("avx"))) int sumCopiesEight (const float (*ys)[12], const bool* audible, const float* gl, const float* gr,
                                                     float* left, float* right, int len) noexcept
{
    int n = 0;
    for (; n + 8 <= len; n += 8)
    {
        __m256 turned[3][4];
        for (int j = 0; j < 3; ++j)
            if (audible[j])
            {
                // Four samples of one repeat are turned at a time, so that a register holds one
                // copy over time, not four copies at one moment.
                __m128 rows[2][4];
                for (int h = 0; h < 2; ++h)
                {
                    auto r0 = _mm_loadu_ps (ys[n + 4 * h] + 4 * j), r1 = _mm_loadu_ps (ys[n + 4 * h + 1] + 4 * j);
                    auto r2 = _mm_loadu_ps (ys[n + 4 * h + 2] + 4 * j), r3 = _mm_loadu_ps (ys[n + 4 * h + 3] + 4 * j);
                    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                    rows[h][0] = r0;
                    rows[h][1] = r1;
                    rows[h][2] = r2;
                    rows[h][3] = r3;
                }
                // Joins samples 0 to 3 and 4 to 7 of the same copy. Entries of silent repeats stay
                // unset, and the sum below skips them by the same audible test.
                for (int i = 0; i < 4; ++i)
                    turned[j][i] = _mm256_insertf128_ps (_mm256_castps128_ps256 (rows[0][i]), rows[1][i], 1);
            }
        auto l = _mm256_loadu_ps (left + n), r = _mm256_loadu_ps (right + n);
        // Shifter outside, repeat inside. Float additions depend on their order, so the
        // four-sample and single-sample loops in renderCopies use the same one.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                if (audible[j])
                {
                    const auto m = 3 * i + j;
                    l = _mm256_add_ps (l, _mm256_mul_ps (turned[j][i], _mm256_set1_ps (gl[m])));
                    r = _mm256_add_ps (r, _mm256_mul_ps (turned[j][i], _mm256_set1_ps (gr[m])));
                }
        _mm256_storeu_ps (left + n, l);
        _mm256_storeu_ps (right + n, r);
    }
    return n;
}
} // namespace

// Adds the shifted copies of one chunk to left and right. The shifters run first and their output
// enters the rings, then the copies read it, and the gains and pans follow. len must not exceed
// controlInterval, the size of the local arrays.
void LayersEngine::renderCopies (const float* mid, int pos, int len, float* left, float* right, float sp,
                                 float shiftedGain, double distanceDelay) noexcept
{
    CopyRun run;
    run.len = len;
    run.size = setting (choirSize, 1.0f, 3.0f);
    run.h = setting (choirHumanize, 0.0f, 1.0f);
    // Wander depth in samples: 0.4 ms with humanize at 0 and 4.4 ms at 1, or 19.2 and 211.2
    // samples at 48 kHz.
    run.depth = (4.0 * run.h + 0.4) * 0.001 * sampleRate;
    run.distanceDelay = distanceDelay;

    float shifted[4][controlInterval];
    float* const outputs[4] { shifted[0], shifted[1], shifted[2], shifted[3] };
    brannoc::dsp::ExtremePitchShifter::renderPlainFour (choirShifters.data(), mid + pos, outputs, len);
    for (int i = 0; i < 4; ++i)
    {
        auto& ring = choirRings[(size_t) i];
        run.rings[i] = &ring;
        run.ringData[i] = ring.data.data();
        // Taken before pushRun moves the write position; taken after it, the reads would be a
        // chunk out of place.
        run.starts[i] = ring.writePos;
        ring.pushRun (shifted[i], len);
    }

    // The copies run side by side, one shifter's ring to each lane of a repeat; every lane does the
    // arithmetic of one copy, and the copies are summed into the buses in the order of one at a time.
    if (copyLanes >= 16 && __builtin_cpu_supports ("avx512f"))
        copiesWidest (run);
    else if (copyLanes >= 8 && __builtin_cpu_supports ("avx2"))
        copiesWide (run);
    else
        copiesPlain (run);

    bool audible[3];
    int heard = 0;
    for (int j = 0; j < 3; ++j)
    {
        // The same formula as copyGain in loadLanes, so a repeat is skipped here exactly when its
        // lanes were silent. Size is at least 1, which keeps repeat 0 audible.
        audible[j] = std::clamp (run.size - (float) j, 0.0f, 1.0f) > 0.0f;
        heard += audible[j] ? 1 : 0;
    }
    // The heard repeats' wander gains for the whole chunk at once; a repeat is heard only where
    // every repeat before it is, so the heard ones come first.
    float wanders[3][controlInterval][4];
    float ys[controlInterval][12];
    // A repeat's exponents lie in memory as len rows of four without gaps, so one call handles
    // them as a flat run.
    for (int j = 0; j < heard; ++j)
        expOfEach (run.exponents[j][0], wanders[j][0], 4 * len);
    for (int j = 0; j < heard; ++j)
        for (int n = 0; n < len; ++n)
            for (int i = 0; i < 4; ++i)
                ys[n][4 * j + i] = run.filteredGain[n][4 * j + i] * wanders[j][n][i] * shiftedGain;

    uint32_t spreadBits;
    std::memcpy (&spreadBits, &sp, sizeof (spreadBits));
    // The square roots are redone only when the spread changes. copyPansMade covers the first
    // call, when there is no earlier spread to compare with.
    if (! copyPansMade || spreadBits != copyPansSpread)
    {
        copyPansMade = true;
        copyPansSpread = spreadBits;
        for (int m = 0; m < 12; ++m)
        {
            // Since 7 and 12 share no factor, the twelve copies take twelve different places and
            // neighbours in number land far apart. Copy 1 gets place 7, so p = 14 / 11 - 1 = 0.273
            // at full spread, with gains of 0.603 left and 0.798 right. Their squares add up to 1.
            const auto p = (2.0f * (float) ((7 * m) % 12) / 11.0f - 1.0f) * sp;
            copyPansLeft[m] = std::sqrt ((1.0f - p) * 0.5f);
            copyPansRight[m] = std::sqrt ((1.0f + p) * 0.5f);
        }
    }
    const auto* gl = copyPansLeft;
    const auto* gr = copyPansRight;
    // Eight or four samples at a time, each sample's copies summed in the order of one at a time:
    // the repeats' rows turned so each copy's samples share a register.
    int n = copyLanes >= 8 && __builtin_cpu_supports ("avx") ? sumCopiesEight (ys, audible, gl, gr, left, right, len) : 0;
    // Goes on where sumCopiesEight stopped, with at most one pass left, or starts from sample 0 if
    // that did not run.
    for (; n + 4 <= len; n += 4)
    {
        __m128 turned[3][4];
        for (int j = 0; j < 3; ++j)
            if (audible[j])
            {
                auto r0 = _mm_loadu_ps (ys[n] + 4 * j), r1 = _mm_loadu_ps (ys[n + 1] + 4 * j);
                auto r2 = _mm_loadu_ps (ys[n + 2] + 4 * j), r3 = _mm_loadu_ps (ys[n + 3] + 4 * j);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                turned[j][0] = r0;
                turned[j][1] = r1;
                turned[j][2] = r2;
                turned[j][3] = r3;
            }
        Floats4 l, r;
        std::memcpy (&l, left + n, sizeof (l));
        std::memcpy (&r, right + n, sizeof (r));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                if (audible[j])
                {
                    const auto m = 3 * i + j;
                    const auto y = (Floats4) turned[j][i];
                    l += y * gl[m];
                    r += y * gr[m];
                }
        std::memcpy (left + n, &l, sizeof (l));
        std::memcpy (right + n, &r, sizeof (r));
    }
    // The last samples, up to three, one at a time.
    for (; n < len; ++n)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                if (audible[j])
                {
                    const auto m = 3 * i + j;
                    const auto y = ys[n][4 * j + i];
                    left[n] += y * gl[m];
                    right[n] += y * gr[m];
                }
}

// Renders one chunk of the choir and adds it to buses 6 and 7, which chunk has cleared. With
// distance 0.5 and vox 0.25 the copies get 0.8 x 0.75 x 0.42 = 0.252 and the vocoder 0.25 x 0.8 x
// 6 = 1.2.
void LayersEngine::renderChoir (const float* mid, int pos, int len, BusBuffers& buses) noexcept
{
    const auto d = setting (choirDistance, 0.0f, 1.0f);
    const auto v = setting (choirVox, 0.0f, 1.0f);
    const auto sp = setting (choirSpread, 0.0f, 1.0f);
    const auto distanceGain = 1.0f - 0.4f * d;
    // Distance moves the copies back by up to 40 ms, 1920 samples at 48 kHz; the synth side gets
    // its gain but not its delay.
    const auto distanceDelay = 40.0 * d * 0.001 * sampleRate;

    auto* left = buses[6].data() + pos;
    auto* right = buses[7].data() + pos;

    // Near full vox the copies are skipped altogether, so their shifters, rings and wander stand
    // still until vox comes down again.
    if (1.0f - v > 0.001f)
        renderCopies (mid, pos, len, left, right, sp, distanceGain * (1.0f - v) * 0.42f, distanceDelay);

    // The synths and vocoders are skipped in the same way when vox is near zero.
    if (v > 0.001f)
    {
        float carrierL[controlInterval] {}, carrierR[controlInterval] {}, voices[4][controlInterval];
        float* const outputs[4] { voices[0], voices[1], voices[2], voices[3] };
        brannoc::dsp::VoxSynthEngine::renderFour (synths.data(), outputs, len);
        for (size_t k = 0; k < 4; ++k)
        {
            const auto* voice = voices[k];
            // A linear pan whose two gains add up to 1: voice 0 at full spread has p = -0.7, so
            // 0.85 goes left and 0.15 right.
            const auto p = sp * synthPans[k];
            for (int n = 0; n < len; ++n)
            {
                carrierL[n] += voice[n] * 0.5f * (1.0f - p);
                carrierR[n] += voice[n] * 0.5f * (1.0f + p);
            }
        }
        float outL[controlInterval], outR[controlInterval];
        // The two synth mixes are shaped by the same lead, one vocoder for each side, so the
        // stereo picture comes from the synth pans.
        brannoc::dsp::VocoderBank::processPair (vocoders[0], vocoders[1], carrierL, carrierR, mid + pos, outL, outR, len, 0.0f);
        const auto gain = v * distanceGain * 6.0f;
        for (int n = 0; n < len; ++n)
        {
            left[n] += outL[n] * gain;
            right[n] += outR[n] * gain;
        }
    }
}
} // namespace jv
