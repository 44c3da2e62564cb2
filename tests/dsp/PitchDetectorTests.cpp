/*
 * Runs the pitch detector on synthetic signals and checks its window sizing, range handling,
 * voicing and pitch, then compares its faster paths bit for bit with plain reference loops.
 * Samples go straight into the public ring through feed, and analyse reads whatever window the
 * ring holds at that moment. A detector therefore has to be prepared before it is fed. The
 * switches plainLoops and plainEnergies belong to the class and not to one detector, so the tests
 * raise them just around the reference call and lower them again before the next fast call.
 */
#include "dsp/PitchDetector.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace
{
using brannoc::dsp::PitchDetector;
using namespace jv::testing;

// Plays the part of the ring's owner: after each sample writePos points at the oldest one, which
// the next sample replaces. Feeding more than a window leaves just the tail; 0.2 s at 48 kHz is
// 9600 samples, so a ring of 4096 wraps twice and writePos ends at 1408. The modulo needs a
// windowSize above zero, hence a prepared detector.
void feed (PitchDetector& d, const std::vector<float>& x)
{
    for (auto s : x)
    {
        d.ring[(size_t) d.writePos] = s;
        d.writePos = (d.writePos + 1) % d.windowSize;
    }
}

PitchDetector prepared (double rate, float lo, float hi, bool fft)
{
    PitchDetector d;
    // The flag has to be set before prepare, because raising it afterwards leaves the detector on
    // the direct path, as a later test pins down.
    d.useFft = fft;
    d.prepare (rate, lo, hi, 0.0f);
    return d;
}

TEST (PitchDetector, WindowIsFortyFiveMillisecondsRoundedUpToAPowerOfTwo)
{
    struct Case { double rate; int window; };
    // At 48 kHz, 45 ms is 2160 samples, which rounds up to 4096, while at 44.1 kHz it is 1984.5
    // and fits 2048. The end cases show the limits: 8 kHz needs 360 samples but gets 1024, and 384
    // kHz needs 17280 but stays at 16384. Rates of zero or less are taken as 44100.
    for (auto c : { Case { 0.0, 2048 }, { -5.0, 2048 }, { 8000.0, 1024 }, { 44100.0, 2048 }, { 48000.0, 4096 },
                    { 96000.0, 8192 }, { 192000.0, 16384 }, { 384000.0, 16384 } })
    {
        auto d = prepared (c.rate, 60.0f, 1000.0f, true);
        EXPECT_EQ (d.windowSize, c.window) << c.rate;
        EXPECT_EQ ((int) d.ring.size(), c.window) << c.rate;
        EXPECT_EQ (d.fftPoints(), c.window) << c.rate;
        EXPECT_EQ (d.getSampleRate(), c.rate > 0.0 ? c.rate : 44100.0);
    }
}

TEST (PitchDetector, CorrectsAnInvertedOrNonPositiveRange)
{
    struct Case { float lo, hi, expectLo, expectHi; };
    // The lower bound is raised to at least 1 Hz first, and an upper bound that does not lie above
    // it becomes the lower bound plus 1. So 500 and 400 give 500 and 501, and two zeros give 1 and
    // 2.
    for (auto c : { Case { 500.0f, 400.0f, 500.0f, 501.0f }, { 0.0f, 0.0f, 1.0f, 2.0f }, { 60.0f, 1000.0f, 60.0f, 1000.0f } })
    {
        auto d = prepared (48000.0, c.lo, c.hi, false);
        EXPECT_EQ (d.getMinHz(), c.expectLo);
        EXPECT_EQ (d.getMaxHz(), c.expectHi);
    }
}

TEST (PitchDetector, UnpreparedDetectorIsUnvoiced)
{
    // Nothing is fed here, since feed would take a remainder by the window size of a detector that
    // was never prepared.
    PitchDetector d;
    PitchDetector::Result r;
    EXPECT_REALTIME_SAFE (r = d.analyse (0.0f));
    EXPECT_FALSE (r.voiced);
    EXPECT_EQ (r.hz, 0.0f);
    EXPECT_EQ (r.confidence, 0.0f);
}

struct Tone
{
    const char* name;
    std::function<std::vector<float> (double hz, double seconds, double rate)> make;
};

// The lambdas bring generators with different parameter lists to one signature, so the test below
// can loop over them.
const Tone tones[] = {
    { "sine", [] (double hz, double s, double r) { return sine (hz, s, r); } },
    { "harmonic", [] (double hz, double s, double r) { return harmonicTone (hz, s, r, 12); } },
    { "sawtooth", [] (double hz, double s, double r) { return sawtooth (hz, s, r); } },
    { "vowel", [] (double hz, double s, double r) { return vowel (hz, s, r); } },
};

TEST (PitchDetector, FindsTheFundamentalWithinFiveCentsOnBothPathsWithTheSameLag)
{
    // All the pitches lie inside the 60 to 1200 Hz search range. The 0.2 s of signal is longer
    // than the window at each rate, for example 19200 samples against 8192 at 96 kHz, so no zeros
    // from prepare are left in the ring.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& tone : tones)
            for (double hz : { 70.0, 98.0, 147.0, 220.0, 330.0, 523.0, 784.0, 1000.0 })
            {
                const auto signal = tone.make (hz, 0.2, rate);
                auto direct = prepared (rate, 60.0f, 1200.0f, false);
                auto viaFft = prepared (rate, 60.0f, 1200.0f, true);
                feed (direct, signal);
                feed (viaFft, signal);

                PitchDetector::Result a, b;
                EXPECT_REALTIME_SAFE (a = direct.analyse (0.3f); b = viaFft.analyse (0.3f));
                // This must stop the test, because an unvoiced result carries 0 Hz and the cents
                // and the ratio below would mean nothing.
                ASSERT_TRUE (a.voiced && b.voiced) << tone.name << " " << hz << " Hz at " << rate;
                EXPECT_NEAR (centsBetween (a.hz, hz), 0.0, 5.0) << tone.name << " " << hz << " Hz at " << rate;
                // The longest period here is about 1371 samples, 70 Hz at 96 kHz, where one sample
                // more or less is a change of about 7e-4. A tolerance of 2e-5 thus leaves room for
                // rounding between the paths but not for a lag that is a whole sample off.
                EXPECT_NEAR (b.hz / a.hz, 1.0, 2.0e-5) << tone.name << " " << hz << " Hz at " << rate;
                EXPECT_NEAR (b.confidence, a.confidence, 1.0e-3) << tone.name << " " << hz << " Hz at " << rate;
                EXPECT_GT (a.confidence, 0.85f) << tone.name << " " << hz << " Hz at " << rate;
            }
}

TEST (PitchDetector, PureSineIsAlmostFullyConfident)
{
    for (bool fft : { false, true })
    {
        auto d = prepared (48000.0, 60.0f, 1000.0f, fft);
        feed (d, sine (220.0, 0.2, 48000.0));
        const auto r = d.analyse (0.3f);
        EXPECT_TRUE (r.voiced);
        EXPECT_NEAR (r.hz, 220.0f, 0.2f);
        EXPECT_GT (r.confidence, 0.99f);
        // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt (2), about 0.354, so the level is
        // reported in the units of the input.
        EXPECT_NEAR (r.rms, 0.5f / std::sqrt (2.0f), 1e-3f);
    }
}

TEST (PitchDetector, SilenceAndNoiseAreUnvoiced)
{
    for (bool fft : { false, true })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto quiet = prepared (rate, 60.0f, 1200.0f, fft);
            feed (quiet, silence (0.2, rate));
            // With a floor of 0 the caller asks for no confidence at all, so silence has to come
            // out unvoiced without the floor's help.
            const auto s = quiet.analyse (0.0f);
            EXPECT_LT (s.rms, 0.0001f);
            EXPECT_FALSE (s.voiced);
            EXPECT_EQ (s.hz, 0.0f);
            EXPECT_EQ (s.confidence, 0.0f);

            // 0.3 is the floor of the scope and the choir module; white noise stays below it at every rate.
            auto hiss = prepared (rate, 60.0f, 1200.0f, fft);
            feed (hiss, noise (0.2, rate, 0.3f, 11));
            const auto n = hiss.analyse (0.3f);
            EXPECT_FALSE (n.voiced) << rate << " confidence " << n.confidence;
            EXPECT_EQ (n.hz, 0.0f);
            // The level shows that the noise was turned down for its lack of a period and not for
            // being too quiet.
            EXPECT_GT (n.rms, 0.1f);
        }
}

TEST (PitchDetector, FftPathsWideLoopsGiveThePlainLoopsBits)
{
    // Every window of a sung line with its gaps, a noise burst and a glide, at window sizes 2048 to
    // 8192 and lag ranges that leave the wide loops different remainders; noise takes the global
    // minimum over all lags, so every lag's difference counts.
    struct Case
    {
        double rate;
        float lo, hi;
    };
    for (const auto c : { Case { 44100.0, 60.0f, 1200.0f }, Case { 48000.0, 65.0f, 1050.0f }, Case { 48000.0, 61.0f, 900.0f },
                          Case { 96000.0, 70.0f, 1000.0f } })
    {
        auto signal = sungLine ({ 57, 64, 69 }, 0.12, 1, 0.0, c.rate);
        const auto hiss = noise (0.08, c.rate, 0.2f, 5);
        signal.insert (signal.end(), hiss.begin(), hiss.end());
        // The phase is (150 + 2000 t) t, so the momentary frequency is its derivative, 150 + 4000
        // t: the glide runs from 150 Hz to 550 Hz in its 0.1 s, twice as fast as the factor 2000
        // suggests.
        for (int i = 0; i < (int) (0.1 * c.rate); ++i)
            signal.push_back (0.4f * (float) std::sin (twoPi * (150.0 + 2000.0 * i / c.rate) * i / c.rate));

        // Two detectors get the same hops, so whatever one keeps from window to window comes from
        // its own kind of analysis and cannot hide a difference in the other.
        auto wide = prepared (c.rate, c.lo, c.hi, true);
        auto plain = prepared (c.rate, c.lo, c.hi, true);
        int windows = 0, differing = 0;
        // The first windows still hold zeros from prepare, so partly filled rings are compared
        // too. A remainder shorter than 256 samples at the end is dropped.
        for (size_t at = 0; at + 256 <= signal.size(); at += 256)
        {
            const std::vector<float> hop (signal.begin() + (long) at, signal.begin() + (long) at + 256);
            feed (wide, hop);
            feed (plain, hop);
            PitchDetector::Result a, b;
            EXPECT_REALTIME_SAFE (a = wide.analyse (0.1f));
            // The switch reaches both detectors. If it stayed raised, the next wide analysis would
            // also run the plain loops and the comparison would prove nothing.
            PitchDetector::plainLoops = true;
            b = plain.analyse (0.1f);
            PitchDetector::plainLoops = false;
            ++windows;
            // Comparing bytes tells 0 from -0 and accepts equal NaNs, which == would not. The
            // fields are compared one by one so that padding in the struct plays no part.
            if (std::memcmp (&a.hz, &b.hz, sizeof (float)) != 0 || std::memcmp (&a.confidence, &b.confidence, sizeof (float)) != 0
                || std::memcmp (&a.rms, &b.rms, sizeof (float)) != 0 || a.voiced != b.voiced)
                ++differing;
        }
        EXPECT_EQ (differing, 0) << "of " << windows << " windows at " << c.rate << " Hz, " << c.lo << ".." << c.hi;
    }
}

// Equality is by bit pattern for the three floats, so even a difference in the last place counts
// as a mismatch.
bool sameBits (const PitchDetector::Result& a, const PitchDetector::Result& b)
{
    return std::memcmp (&a.hz, &b.hz, sizeof (float)) == 0 && std::memcmp (&a.confidence, &b.confidence, sizeof (float)) == 0
           && std::memcmp (&a.rms, &b.rms, sizeof (float)) == 0 && a.voiced == b.voiced;
}

TEST (PitchDetector, EnergiesSummedAheadGiveTheWholeSumsBitsHoweverTheRingMoves)
{
    // Steady hops at every chain count, then each way an owner can break the step once: a short
    // hop (and a long one after), a cleared ring, an old sample rewritten, one window analysed
    // twice. Each must fall back to the whole sums and take the frames ahead up again.
    enum class Step { steady, shortHop, clearedRing, rewrittenSample, sameWindowTwice };
    struct Case
    {
        double rate;
        int hop;
        Step at20;
    };
    // The window spans 8, 16 and 32 hops of 256 at the three rates, and 4 hops in the cases with a
    // hop of 1024 at 48 kHz and 512 at 44.1 kHz.
    for (const auto c : { Case { 44100.0, 256, Step::steady }, Case { 48000.0, 256, Step::steady }, Case { 96000.0, 256, Step::steady },
                          Case { 48000.0, 1024, Step::steady }, Case { 48000.0, 256, Step::shortHop },
                          Case { 48000.0, 256, Step::clearedRing }, Case { 44100.0, 512, Step::rewrittenSample },
                          Case { 48000.0, 256, Step::rewrittenSample }, Case { 48000.0, 256, Step::sameWindowTwice } })
    {
        auto signal = sungLine ({ 57, 64 }, 0.12, 1, 0.0, c.rate);
        const auto hiss = noise (0.08, c.rate, 0.2f, 5);
        signal.insert (signal.end(), hiss.begin(), hiss.end());
        for (int i = 0; i < (int) (0.1 * c.rate); ++i)
            signal.push_back (0.4f * (float) std::sin (twoPi * (150.0 + 2000.0 * i / c.rate) * i / c.rate));

        PitchDetector ahead, whole;
        // Both detectors are set up alike, including energyHop before prepare. What separates them
        // is plainEnergies, raised just while the second one analyses.
        for (auto* d : { &ahead, &whole })
        {
            d->useFft = true;
            d->energyHop = c.hop;
            d->prepare (c.rate, 65.0f, 1050.0f, 0.0f);
        }
        int windows = 0, differing = 0;
        // Analyses the rings as they stand and feeds nothing, so calling it twice in a row gives
        // both detectors the same window again.
        const auto compare = [&]
        {
            PitchDetector::Result a, b;
            EXPECT_REALTIME_SAFE (a = ahead.analyse (0.1f));
            PitchDetector::plainEnergies = true;
            b = whole.analyse (0.1f);
            PitchDetector::plainEnergies = false;
            ++windows;
            differing += sameBits (a, b) ? 0 : 1;
        };
        size_t at = 0;
        // The extra sample in the bound leaves room for the one hop that is longer than c.hop, so
        // the slice below cannot run past the signal.
        for (int w = 0; at + (size_t) c.hop + 1 <= signal.size(); ++w)
        {
            auto length = (size_t) c.hop;
            // Window 20 gets one sample fewer and window 21 one more, 255 and 257 for a hop of
            // 256, which brings the position back onto the hop grid. Adding -1 to the unsigned
            // length wraps round and gives the intended subtraction.
            if (c.at20 == Step::shortHop && (w == 20 || w == 21))
                length += w == 20 ? -1 : 1;
            for (auto* d : { &ahead, &whole })
            {
                // The ring is wiped behind the detector's back, without prepare, after it has
                // filled completely: 20 hops of 256 are 5120 samples against a window of 4096.
                // Energies summed ahead from the old contents no longer match what is in the ring.
                if (c.at20 == Step::clearedRing && w == 20)
                {
                    std::fill (d->ring.begin(), d->ring.end(), 0.0f);
                    d->writePos = 0;
                }
                feed (*d, std::vector<float> (signal.begin() + (long) at, signal.begin() + (long) (at + length)));
                // After the feed writePos is the oldest sample, so this changes the one 100 places
                // later. It is still inside the window about to be analysed, though it arrived
                // many hops ago, and the next hop of 256 or 512 overwrites it. A sum formed before
                // the change would miss it. Both rings get the same change.
                if (c.at20 == Step::rewrittenSample && w == 20)
                    d->ring[(size_t) (d->writePos + 100) % d->ring.size()] += 0.25f;
            }
            at += length;
            compare();
            if (c.at20 == Step::sameWindowTwice && w == 20)
                compare();
        }
        EXPECT_EQ (differing, 0) << "of " << windows << " windows at " << c.rate << " Hz, hop " << c.hop << ", step " << (int) c.at20;
    }
}

TEST (PitchDetector, NormalisedDifferencesOnEveryPathGiveTheSerialTotalsBits)
{
    // Differences of one range (the totals exact in any order), of ranges far apart (the serial
    // order's roundings must stay), zeros, an infinity, denormals, and lag counts with every
    // remainder of four.
    enum class Kind { oneRange, farApart, zerosAmong, allZero, infinite, denormals };
    struct Case
    {
        Kind kind;
        int last;
    };
    // The lags run from 1 to last, so 100, 677, 738 and 739 leave remainders 0, 1, 2 and 3 when
    // taken in fours. With 3 lags there is not even one full group.
    for (const auto c : { Case { Kind::oneRange, 738 }, Case { Kind::oneRange, 677 }, Case { Kind::oneRange, 5 },
                          Case { Kind::oneRange, 3 }, Case { Kind::farApart, 738 }, Case { Kind::farApart, 1477 },
                          Case { Kind::zerosAmong, 738 }, Case { Kind::allZero, 100 }, Case { Kind::infinite, 738 },
                          Case { Kind::denormals, 739 } })
    {
        std::vector<float> d ((size_t) c.last + 1);
        uint32_t seed = 12345u + (uint32_t) c.last;
        // A small generator that wraps in 32 bits, seeded from the lag count so that each run
        // gives the same values. Dropping the low 8 bits leaves 24, which a float holds exactly.
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (size_t tau = 1; tau < d.size(); ++tau)
        {
            const auto unit = 0.5f + (float) next() / 16777216.0f;   // 0.5 .. 1.5
            switch (c.kind)
            {
                case Kind::oneRange: d[tau] = 3.0e-3f * unit * (1.0f + (float) (tau % 37)); break;
                // The exponents run from -45 to 44. Terms this far apart do not all fit in the 53
                // bits of a double total, so small ones are rounded away differently if the order
                // of the additions changes.
                case Kind::farApart: d[tau] = std::ldexp (unit, (int) (next() % 90) - 45); break;
                case Kind::zerosAmong: d[tau] = tau % 3 == 0 ? 0.0f : unit; break;
                case Kind::allZero: d[tau] = 0.0f; break;
                case Kind::infinite: d[tau] = tau == 400 ? INFINITY : unit; break;
                // Each fifth value lies below the smallest normal float, about 1.2e-38, and the
                // rest lie above it. Flushing such values to zero on one path alone could show up
                // as a mismatch.
                case Kind::denormals: d[tau] = tau % 5 == 0 ? 1.0e-40f * unit : 1.0e-36f * unit; break;
            }
        }
        // Normalising overwrites the array, so the reference needs its own copy taken before the
        // first call.
        auto plain = d;
        double total = 0.0, plainTotal = 0.0;
        EXPECT_REALTIME_SAFE (total = PitchDetector::normaliseCumulative (d.data(), c.last));
        PitchDetector::plainLoops = true;
        plainTotal = PitchDetector::normaliseCumulative (plain.data(), c.last);
        PitchDetector::plainLoops = false;
        int wrong = 0;
        // Index 0 is compared as well, so neither path may treat the unused entry differently from
        // the other.
        for (size_t tau = 0; tau < d.size(); ++tau)
            wrong += std::memcmp (&d[tau], &plain[tau], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (wrong, 0) << "kind " << (int) c.kind << ", " << c.last << " lags";
        EXPECT_EQ (std::memcmp (&total, &plainTotal, sizeof (double)), 0) << "kind " << (int) c.kind << ", " << c.last << " lags";
    }
}

TEST (PitchDetector, LagSearchOnEveryPathChoosesThePlainScansLag)
{
    // Normalised differences over 40..738 with a dip under the threshold at a given lag (followed
    // down, or stopping at maxLag), or none, with the least value tied inside one block of eight,
    // tied across blocks, in the scalar tail, everywhere (all 2 or more), or beside NaNs.
    enum class Shape { dip, dipDownToTheEnd, tiedInABlock, tiedAcrossBlocks, leastInTheTail, noneUnderTwo, withNans };
    struct Case
    {
        Shape shape;
        int at, minLag, maxLag;
    };
    // Counted in eights from minLag, the range 40 to 738 has 699 lags, 87 blocks and a tail of
    // 736, 737 and 738, which is why the tail case sits at 736. The ties at 297, 300 and 302 share
    // the block starting at 296. From 41, the ties at 120, 128 and 320 all fall in the last place
    // of their blocks, so just the order of the blocks can settle them.
    for (const auto c : { Case { Shape::dip, 245, 40, 738 }, Case { Shape::dip, 40, 40, 738 }, Case { Shape::dip, 735, 40, 738 },
                          Case { Shape::dipDownToTheEnd, 700, 40, 738 }, Case { Shape::tiedInABlock, 297, 40, 738 },
                          Case { Shape::tiedAcrossBlocks, 120, 41, 737 }, Case { Shape::leastInTheTail, 736, 40, 738 },
                          Case { Shape::noneUnderTwo, 0, 40, 738 }, Case { Shape::withNans, 500, 43, 738 } })
    {
        std::vector<float> d ((size_t) c.maxLag + 1, 0.0f);
        for (size_t tau = 0; tau < d.size(); ++tau)
            d[tau] = 0.6f + 0.3f * (float) std::sin (0.05 * (double) tau);   // never under 0.3
        const auto at = (size_t) c.at;
        switch (c.shape)
        {
            case Shape::dip: d[at] = 0.1f; d[at + 1] = 0.05f; d[at + 2] = 0.07f; break;
            case Shape::dipDownToTheEnd:
                // The values fall from 0.14 at lag 700 to 0.1362 at 738, the last element.
                // Following the slope one step further would read past the array.
                for (size_t tau = at; tau < d.size(); ++tau)
                    d[tau] = 0.14f - 0.0001f * (float) (tau - at);
                break;
            case Shape::tiedInABlock: d[at] = d[at + 3] = d[at + 5] = 0.2f; break;
            case Shape::tiedAcrossBlocks: d[at] = d[at + 8] = d[at + 200] = 0.25f; break;
            case Shape::leastInTheTail: d[at] = 0.2f; d[at + 1] = 0.2f; break;
            case Shape::noneUnderTwo: std::fill (d.begin(), d.end(), 2.0f); break;
            case Shape::withNans:
                d[at - 3] = d[at + 1] = d[at + 8] = NAN;   // one after the least in its own lane
                d[at] = 0.2f;
                break;
        }
        int wide = 0, plain = 0;
        EXPECT_REALTIME_SAFE (wide = PitchDetector::chooseLag (d.data(), c.minLag, c.maxLag));
        // Both searches get the same array, so the switch is the one thing that differs between
        // them.
        PitchDetector::plainLoops = true;
        plain = PitchDetector::chooseLag (d.data(), c.minLag, c.maxLag);
        PitchDetector::plainLoops = false;
        EXPECT_EQ (wide, plain) << "shape " << (int) c.shape << " at " << c.at;
    }
}

TEST (PitchDetector, UseFftWithoutPrepareKeepsTheDirectPath)
{
    auto d = prepared (48000.0, 60.0f, 1000.0f, false);
    // Prepare has already run for the direct path, so raising the flag now must change nothing and
    // the 180 Hz tone must still be found.
    d.useFft = true;
    feed (d, sawtooth (180.0, 0.2, 48000.0));
    PitchDetector::Result r;
    EXPECT_REALTIME_SAFE (r = d.analyse (0.3f));
    EXPECT_TRUE (r.voiced);
    EXPECT_NEAR (centsBetween (r.hz, 180.0), 0.0, 5.0);
}

TEST (PitchDetector, PrepareClearsTheRing)
{
    auto d = prepared (48000.0, 60.0f, 1000.0f, false);
    // These 4800 samples wrap the 4096 ring and leave writePos at 704, so the zero checked below
    // can come only from the second prepare. It is called with the same settings, which shows that
    // clearing does not depend on a change of size.
    feed (d, sine (300.0, 0.1, 48000.0));
    d.prepare (48000.0, 60.0f, 1000.0f, 0.0f);
    EXPECT_EQ (d.writePos, 0);
    EXPECT_FALSE (d.analyse (0.0f).voiced);
}
} // namespace
