/*
 * Feeds test signals through the pitch shifter in short blocks and checks its latency, its tuning,
 * its limits and its state after a reset. The helpers prepare a shifter, cut the input into blocks
 * and collect output of the same length, so latency shows up as a delay at the start. A shifter
 * carries its state from block to block, so tests that compare two runs use a separate instance
 * for each or call reset in between.
 */
#include "dsp/PsolaShifter.h"

#include "support/PitchMeasure.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

#include <limits>

namespace
{
using brannoc::dsp::PsolaShifter;
using namespace jv::testing;

// The output must already be as long as the input. Keeping this apart from shifted lets a test
// allocate the buffer first and put just the processing under the realtime check. The last block
// is cut to what is left.
void shift (PsolaShifter& s, const std::vector<float>& in, std::vector<float>& out, double ratio, double period, int block = 32)
{
    for (size_t i = 0; i < in.size(); i += (size_t) block)
        s.process (in.data() + i, out.data() + i, (int) std::min ((size_t) block, in.size() - i), ratio, period);
}

std::vector<float> shifted (PsolaShifter& s, const std::vector<float>& in, double ratio, double period)
{
    std::vector<float> out (in.size());
    shift (s, in, out, ratio, period);
    return out;
}

PsolaShifter preparedAt (double rate)
{
    PsolaShifter s;
    s.prepare (rate, 60.0, 1000.0);
    return s;
}

TEST (PsolaShifter, PeriodsLatencyAndRingFollowTheSampleRate)
{
    struct Case { double rate, minPeriod, maxPeriod; int latency, ring; };
    // The periods are the rate divided by 1000 Hz and 60 Hz, and the latency is twice the longest
    // period plus one: 2 x 800 + 1 = 1601 at 48 kHz. The ring stays at 16384 until 192 kHz needs
    // 32768. A rate of 0 acts as 44100.
    for (auto c : { Case { 48000.0, 48.0, 800.0, 1601, 16384 }, { 44100.0, 44.1, 735.0, 1471, 16384 },
                    { 96000.0, 96.0, 1600.0, 3201, 16384 }, { 192000.0, 192.0, 3200.0, 6401, 32768 },
                    { 0.0, 44.1, 735.0, 1471, 16384 } })
    {
        auto s = preparedAt (c.rate);
        EXPECT_DOUBLE_EQ (s.minimumPeriod(), c.minPeriod) << c.rate;
        EXPECT_DOUBLE_EQ (s.maximumPeriod(), c.maxPeriod) << c.rate;
        EXPECT_EQ (s.latencySamples(), c.latency) << c.rate;
        EXPECT_EQ (s.ringSize(), c.ring) << c.rate;
    }
}

TEST (PsolaShifter, UnitRatioReproducesTheInputDelayedByExactlyTheLatency)
{
    // Periods: a whole number, a fraction, and 0, which stands for the shortest period.
    for (double period : { 240.0, 48000.0 / 220.0, 0.0 })
    {
        auto s = preparedAt (48000.0);
        const auto in = harmonicTone (200.0, 1.0);   // past the ring's first wrap
        std::vector<float> out (in.size());
        EXPECT_REALTIME_SAFE (shift (s, in, out, 1.0, period));
        const auto latency = (size_t) s.latencySamples();
        ASSERT_EQ (latency, 1601u);
        double worst = 0.0;
        // The samples before the latency must be silent, and they count towards the same worst
        // error as the delayed copy.
        for (size_t i = 0; i < latency; ++i)
            worst = std::max (worst, (double) std::abs (out[i]));
        for (size_t i = latency; i < out.size(); ++i)
            worst = std::max (worst, (double) std::abs (out[i] - in[i - latency]));
        EXPECT_LT (worst, 1.0e-5) << "period " << period;
    }
}

TEST (PsolaShifter, ShiftedToneLandsWithinFiveCents)
{
    struct ShiftCase { double fromHz, semitones; };
    for (auto c : { ShiftCase { 200.0, 3.0 }, { 220.0, -5.0 }, { 440.0, 7.0 }, { 150.0, 12.0 } })
    {
        auto s = preparedAt (48000.0);
        // The period is given in samples of the input and not of the result: 200 Hz is 240 samples
        // at 48 kHz, and a ratio of about 1.189 for 3 semitones should give 237.8 Hz.
        const auto out = shifted (s, harmonicTone (c.fromHz, 1.5), semitonesToRatio (c.semitones), 48000.0 / c.fromHz);
        const auto target = c.fromHz * semitonesToRatio (c.semitones);
        EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out)), target), 0.0, 5.0) << c.fromHz << " Hz by " << c.semitones << " st";
    }
}

TEST (PsolaShifter, RatiosBeyondAnOctaveActAsAnOctave)
{
    struct Case { double ratio, actsAs; };
    for (auto c : { Case { 3.0, 2.0 }, { 0.1, 0.5 } })
    {
        auto a = preparedAt (48000.0), b = preparedAt (48000.0);
        const auto in = vowel (180.0, 0.5);
        // The outputs must match exactly, which holds only if the ratio is limited before it
        // affects anything else.
        EXPECT_EQ (shifted (a, in, c.ratio, 48000.0 / 180.0), shifted (b, in, c.actsAs, 48000.0 / 180.0)) << c.ratio;
    }
}

TEST (PsolaShifter, UnpreparedShifterCopiesItsInput)
{
    PsolaShifter s;
    const auto in = sine (300.0, 0.01);
    EXPECT_EQ (shifted (s, in, 1.5, 160.0), in);
    EXPECT_EQ (s.latencySamples(), 0);

    std::vector<float> out (16, 1.0f);
    // With no input the shifter must write silence. The buffer starts at 1, so zeros left over
    // from its creation cannot pass for it.
    s.process (nullptr, out.data(), 16, 1.0, 100.0);
    EXPECT_EQ (out, std::vector<float> (16, 0.0f));
}

TEST (PsolaShifter, ResetClearsANonFiniteBurstAndStartsAfresh)
{
    auto s = preparedAt (48000.0);
    auto burst = vowel (200.0, 0.2);
    burst[1000] = std::numeric_limits<float>::quiet_NaN();
    burst[1001] = std::numeric_limits<float>::infinity();
    // The output is thrown away; this run is there to put the NaN and the infinity into the
    // shifter's state.
    shifted (s, burst, 1.3, 240.0);

    EXPECT_REALTIME_SAFE (s.reset());
    const auto in = vowel (200.0, 0.5);
    const auto afterReset = shifted (s, in, 1.3, 240.0);
    auto fresh = preparedAt (48000.0);
    // Any trace of the burst would break the equality, and a NaN would break it even against
    // another NaN.
    EXPECT_EQ (afterReset, shifted (fresh, in, 1.3, 240.0));
}
} // namespace
