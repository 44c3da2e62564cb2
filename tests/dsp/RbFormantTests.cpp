/*
 * Checks a pitch and formant shifter for its reported latency, its tuning, the movement of the
 * spectral envelope and realtime safety. Signals pass through shift in blocks, with pitch and
 * formant scales given on each call. Many tests repeat over the two ways of shifting and over both
 * window lengths. Output is as long as input and starts with a silent run-in, so the tuning and
 * envelope tests measure a later, steady part. The shifter keeps its state between calls, and a
 * test that changes scales mid-stream relies on that.
 */
#include "dsp/RbFormant.h"

#include "support/PitchMeasure.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <array>
#include <limits>

namespace
{
using brannoc::dsp::RbFormant;
using namespace jv::testing;

constexpr double rate = 48000.0;

// The block size has to stay within the maxBlock given to prepare, and the default of 32 fits the
// smallest one used here. The last block may be shorter, and out must be at least as long as in.
void shift (RbFormant& s, const std::vector<float>& in, std::vector<float>& out, double pitch, double formant, int block = 32)
{
    for (size_t i = 0; i < in.size(); i += (size_t) block)
        s.process (in.data() + i, out.data() + i, (int) std::min ((size_t) block, in.size() - i), pitch, formant);
}

std::vector<float> shifted (RbFormant& s, const std::vector<float>& in, double pitch, double formant, int block = 32)
{
    std::vector<float> out (in.size());
    shift (s, in, out, pitch, formant, block);
    return out;
}

RbFormant preparedFor (int maxBlock, const brannoc::dsp::RbFormantOptions& options = {})
{
    RbFormant s;
    s.prepare (rate, maxBlock, 0.5, options);
    return s;
}

// The stretcher's own pitch shifting, and time stretching with the shifter's resampler after it.
struct Way { const char* what; brannoc::dsp::RbFormantOptions options; };
// In the options the first value picks the short window and the last one the shifter's own
// resampler. The middle one is 0 here because these shifters do not share hops.
const Way ways[] { { "stretcher shifts", {} }, { "own resampler", { true, 0, true } },
                   { "own resampler, long window", { false, 0, true } } };

TEST (RbFormant, UnpreparedShifterPassesItsInputAndReportsNoLatency)
{
    RbFormant s;
    EXPECT_EQ (s.latencySamples(), 0);
    const auto in = sine (200.0, 0.01);
    EXPECT_EQ (shifted (s, in, 2.0, 0.5), in);
}

TEST (RbFormant, SilentForTheLatencyThenContinuous)
{
    for (int maxBlock : { 32, 512 })
    {
        auto s = preparedFor (maxBlock);
        // The run-in cannot be shorter than one full block: the threshold is the start delay or
        // maxBlock, whichever is larger. The latency then adds both pads and the start delay on
        // top.
        EXPECT_EQ (s.primeThresholdSamples(), std::max (s.startDelaySamples(), maxBlock));
        EXPECT_EQ (s.latencySamples(), s.primeThresholdSamples() + s.startPadSamples() + s.startDelaySamples() + s.heldPadSamples());
        const auto in = harmonicTone (220.0, 1.0);
        std::vector<float> out (in.size());
        const auto latency = (size_t) s.latencySamples();
        // Zero stands for not primed yet. The end of the block is stored and not its start, so a
        // shifter primed in the very first block would still give a value above zero.
        size_t primedAt = 0;
        for (size_t i = 0; i < in.size(); i += 32)
        {
            s.process (in.data() + i, out.data() + i, 32, 1.0, 1.0);
            // The run-in has to be exactly zero, with no faint leftovers from the stretcher.
            if (! s.isPrimed())
                EXPECT_EQ (rms (out.data() + i, 32), 0.0) << "block at " << i;
            else if (primedAt == 0)
                primedAt = i + 32;
        }
        // The run-in gives way to the stretcher's output only in the last few milliseconds of the latency.
        EXPECT_LE (primedAt, latency + 32);
        // At 48 kHz 3 ms is 144 samples, so priming may come at most that much before the latency
        // and, by the check above, at most one block of 32 after it.
        EXPECT_GE (primedAt, latency - (size_t) (0.003 * rate));
        // Once primed, the steady tone never drops out.
        for (size_t i = latency + 2048; i + 256 <= out.size(); i += 256)
            EXPECT_GT (rms (out.data() + i, 256), 0.05) << "at " << i;
    }
}

TEST (RbFormant, ReportedLatencyIsTheMeasuredLag)
{
    struct Case { int maxBlock, block; };
    for (const auto& way : ways)
        for (auto c : { Case { 32, 32 }, { 512, 512 }, { 512, 100 } })
        {
            auto s = preparedFor (c.maxBlock, way.options);
            // Noise resembles itself at one delay only, while a tone would match again after each
            // period and leave the lag uncertain.
            const auto in = noise (0.7, rate, 0.3f);
            const auto out = shifted (s, in, 1.0, 1.0, c.block);
            // Searching up to twice the latency puts the expected lag in the middle of the range,
            // so errors to either side would be seen.
            EXPECT_EQ (bestLag (in, out, 2 * s.latencySamples()), s.latencySamples()) << way.what << ", " << c.maxBlock << " / " << c.block;
        }
}

TEST (RbFormant, ShiftersWaitingForHopGrantsKeepTheReportedLatency)
{
    // Two shifters share one hop per block, so one of them holds its input back whenever both are due;
    // what waits is part of the latency, on either window.
    for (auto [shortWindow, own] : { std::pair { false, false }, { true, false }, { true, true } })
    {
        std::array<RbFormant, 2> pair;
        for (auto& s : pair)
            s.prepare (rate, 32, 0.5, { shortWindow, 256, own });
        brannoc::dsp::RbHopBudget hops;
        // The seeds differ, so each output can match just the input of its own channel.
        const std::array<std::vector<float>, 2> in { noise (0.7, rate, 0.3f, 3u), noise (0.7, rate, 0.3f, 5u) };
        std::array<std::vector<float>, 2> out { std::vector<float> (in[0].size()), std::vector<float> (in[1].size()) };
        for (size_t i = 0; i + 32 <= in[0].size(); i += 32)
        {
            // The grant is renewed once per block and not once per shifter. The first shifter in
            // the loop gets to ask first, and the second has to wait when both need a hop in the
            // same block.
            hops.refill (1);
            for (size_t c = 0; c < 2; ++c)
                pair[c].process (in[c].data() + i, out[c].data() + i, 32, 1.0, 1.0, &hops);
        }
        for (size_t c = 0; c < 2; ++c)
        {
            const auto latency = pair[c].latencySamples();
            EXPECT_EQ (bestLag (in[c], out[c], 2 * latency), latency)
                << (shortWindow ? "short" : "long") << " window" << (own ? ", own resampler" : "") << ", channel " << c;
        }
    }
}

TEST (RbFormant, OctaveUpTurns220HzInto440Hz)
{
    for (const auto& way : ways)
    {
        auto s = preparedFor (32, way.options);
        const auto out = shifted (s, harmonicTone (220.0, 1.5), semitonesToRatio (12.0), 1.0);
        EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out, 0.5)), 440.0), 0.0, 5.0) << way.what;
    }
}

TEST (RbFormant, FormantScaleOneKeepsTheEnvelopeAtEveryPitchAndAShiftMovesItByTheShift)
{
    struct Case { double semitones, formantSemitones; };
    const double fromHz = 150.0;
    const auto in = vowel (fromHz, 0.9);
    for (auto c : { Case { -7.0, 0.0 }, { 7.0, 0.0 }, { 12.0, 0.0 }, { -7.0, 4.0 }, { 7.0, -4.0 }, { 12.0, 4.0 } })
    {
        auto s = preparedFor (32);
        const auto pitch = semitonesToRatio (c.semitones);
        const auto out = shifted (s, in, pitch, semitonesToRatio (c.formantSemitones));
        // The harmonics of the wider spaced signal limit how finely an envelope can be read, so
        // the higher of the two fundamentals is passed: 300 Hz when 150 Hz goes up an octave, but
        // still 150 Hz when it goes down.
        const auto moved = envelopeRatio (steadyPart (in, 0.25), steadyPart (out, 0.5), rate, fromHz * std::max (1.0, pitch));
        // The ratio is turned into semitones, so a ratio of 1.26 reads as 4. The tolerance is one
        // semitone at each shift.
        EXPECT_NEAR (12.0 * std::log2 (moved), c.formantSemitones, 1.0) << c.semitones << " st, formant " << c.formantSemitones << " st";
    }

    // The short window traces the envelope more coarsely; resampling its output ourselves moves it
    // just as the stretcher's own shifting does.
    for (auto c : { Case { -12.0, 0.0 }, { -5.0, 0.0 }, { 3.0, 0.0 }, { 12.0, 0.0 }, { -7.0, 4.0 }, { 7.0, -4.0 } })
    {
        const auto pitch = semitonesToRatio (c.semitones);
        std::array<double, 2> moved {};
        for (size_t w = 0; w < 2; ++w)
        {
            // Both runs use the short window and differ only in who resamples. They are held to
            // each other within a quarter of a semitone and not to the requested shift, since the
            // coarser envelope could miss that by more.
            auto s = preparedFor (32, { true, 0, w == 1 });
            const auto out = shifted (s, in, pitch, semitonesToRatio (c.formantSemitones));
            moved[w] = 12.0 * std::log2 (envelopeRatio (steadyPart (in, 0.25), steadyPart (out, 0.5), rate, fromHz * std::max (1.0, pitch)));
        }
        EXPECT_NEAR (moved[1], moved[0], 0.25) << "short window, " << c.semitones << " st, formant " << c.formantSemitones << " st";
    }
}

TEST (RbFormant, AFormantScaleChangedMidStreamMovesTheEnvelopeFromThenOn)
{
    // Into and out of a formant scale equal to the pitch scale, where the envelope simply follows the pitch.
    struct Case { double semitones, formantBefore, formantAfter; };
    const double fromHz = 150.0;
    const auto in = vowel (fromHz, 1.8);
    const auto half = in.size() / 2;
    // The third case moves into equal pitch and formant scales and the others move out of them. At
    // -12 semitones both scales start at 0.5, and then the formant scale alone rises to about
    // 0.63.
    for (auto c : { Case { 0.0, 0.0, 4.0 }, { -12.0, -12.0, -8.0 }, { 0.0, 4.0, 0.0 }, { 7.0, 7.0, 0.0 } })
    {
        auto s = preparedFor (32);
        const auto pitch = semitonesToRatio (c.semitones);
        std::vector<float> out (in.size());
        // The stretcher's envelope work is switched on or off on the audio thread.
        EXPECT_REALTIME_SAFE (
            for (size_t i = 0; i < in.size(); i += 32)
                s.process (in.data() + i, out.data() + i, (int) std::min ((size_t) 32, in.size() - i), pitch,
                           semitonesToRatio (i < half ? c.formantBefore : c.formantAfter)));
        const auto moved = envelopeRatio (steadyPart (in, 0.25), steadyPart (out, 1.4), rate, fromHz * std::max (1.0, pitch));
        EXPECT_NEAR (12.0 * std::log2 (moved), c.formantAfter, 1.0)
            << c.semitones << " st, formant " << c.formantBefore << " then " << c.formantAfter << " st";
    }
}

TEST (RbFormant, LagSettlesBackAtTheLatencyAfterAPitchJump)
{
    // Two octaves down mid-stream: the stretcher holds the voice back by 70 ms more than before.
    auto s = preparedFor (32);
    // The lag is read from the loudness contour, because two different pitches leave no waveform
    // to match. That needs a signal whose level rises and falls.
    const auto in = syllables (220.0, 2.0);
    std::vector<float> out (in.size());
    const auto jumpAt = (size_t) (0.5 * rate);
    shift (s, { in.begin(), in.begin() + (long) jumpAt }, out, 2.0, 1.0);
    // The second part gets its own buffer because shift writes from the start of the one it is
    // given. There is no reset in between, so the shifter meets the jump in mid-stream, at sample
    // 24000.
    std::vector<float> after (in.size() - jumpAt);
    shift (s, { in.begin() + (long) jumpAt, in.end() }, after, 0.5, 1.0);
    std::copy (after.begin(), after.end(), out.begin() + (long) jumpAt);
    const auto latency = s.latencySamples();
    // The measurement begins 0.6 s after the jump. The search reaches 4800 samples, 100 ms, to
    // either side, which is wider than the 70 ms of extra delay, so a lag that had not settled
    // would be found and would fail the limit of 1 ms.
    EXPECT_NEAR (envelopeLag (in, out, (size_t) (1.1 * rate), latency - 4800, latency + 4800), latency, 48);
}

TEST (RbFormant, ScalesBetweenSimpleFractionsLandWithinTwoCents)
{
    // Near the top of the range neighbouring pitch scales the stretcher can take exactly lie furthest apart.
    struct Case { double fromHz, pitch; };
    for (const auto& way : ways)
        for (auto c : { Case { 110.0, 3.951 }, { 110.0, 3.962 }, { 110.0, 3.973 }, { 110.0, 3.984 }, { 110.0, 3.995 },
                        { 150.0, 3.3321 }, { 220.0, semitonesToRatio (7.37) }, { 440.0, 0.25061 },
                        { 330.0, semitonesToRatio (-12.41) } })
        {
            auto s = preparedFor (32, way.options);
            const auto out = shifted (s, harmonicTone (c.fromHz, 1.0), c.pitch, 1.0);
            EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out, 0.5)), c.fromHz * c.pitch), 0.0, 2.0)
                << way.what << ", " << c.fromHz << " Hz by " << c.pitch;
        }
}

TEST (RbFormant, ScalesBeyondTwoOctavesActAsTwoOctaves)
{
    struct Case { double pitch, formant, pitchActsAs, formantActsAs; };
    // Pitch and formant scales are each limited to 0.25 to 4 on their own: limiting one leaves the
    // other as given, as 1.5 with 9 becomes 1.5 with 4.
    for (auto c : { Case { 8.0, 1.0, 4.0, 1.0 }, { 0.1, 1.0, 0.25, 1.0 }, { 1.0, 0.1, 1.0, 0.25 }, { 1.5, 9.0, 1.5, 4.0 } })
    {
        auto a = preparedFor (32), b = preparedFor (32);
        const auto in = vowel (200.0, 0.5);
        EXPECT_EQ (shifted (a, in, c.pitch, c.formant), shifted (b, in, c.pitchActsAs, c.formantActsAs)) << c.pitch << " " << c.formant;
    }
}

TEST (RbFormant, ProcessingIsRealtimeSafeAcrossScaleChangesEveryBlock)
{
    for (const auto& way : ways)
    {
        auto s = preparedFor (32, way.options);
        // The pitch scale climbs from 0.5 to 1.99 in 150 blocks and the formant scale falls from 2
        // to 0.81 in 120, each then jumping back. The pairs repeat only after 600 blocks, so the
        // jumps meet many different values of the other scale.
        const auto in = vowel (180.0, 1.0);
        std::vector<float> out (in.size());
        EXPECT_REALTIME_SAFE (
            for (size_t i = 0, k = 0; i + 32 <= in.size(); i += 32, ++k)
                s.process (in.data() + i, out.data() + i, 32, 0.5 + 0.01 * (double) (k % 150), 2.0 - 0.01 * (double) (k % 120)))
            << way.what;
        // Guards against passing by falling silent: the shifter must still be producing sound
        // after all these changes.
        EXPECT_GT (rms (steadyPart (out, 0.5)), 0.01) << way.what;
    }
}

TEST (RbFormant, PitchGlidesOverTheWholeRangeStayRealtimeSafe)
{
    // Scales that are not simple fractions, met for the first time mid-stream, at rates whose
    // stretcher starts with smaller tables than others.
    struct Glide { const char* what; double rate; brannoc::dsp::RbFormantOptions options; };
    const brannoc::dsp::RbFormantOptions own { true, 0, true }, ownLong { false, 0, true };
    for (auto g : { Glide { "sweep at 48 kHz", 48000.0, {} }, { "sweep at 44.1 kHz", 44100.0, {} },
                    { "sweep at 96 kHz", 96000.0, {} }, { "own resampler, sweep at 48 kHz", 48000.0, own },
                    { "own resampler, sweep at 44.1 kHz", 44100.0, own }, { "own resampler, sweep at 96 kHz", 96000.0, own },
                    { "own resampler, long window, sweep at 48 kHz", 48000.0, ownLong },
                    { "own resampler, long window, sweep at 44.1 kHz", 44100.0, ownLong },
                    { "own resampler, long window, sweep at 96 kHz", 96000.0, ownLong } })
    {
        RbFormant s;
        s.prepare (g.rate, 32, 0.5, g.options);
        const auto in = vowel (180.0, 0.1, g.rate);
        std::vector<float> out (32);
        // At 48 kHz this is 4500 blocks. The sweep covers 8 octaves in all, up and down, so the
        // pitch moves by about 2 cents per block and seldom rests on a simple fraction.
        const int blocks = (int) (3.0 * g.rate / 32);
        EXPECT_REALTIME_SAFE (
            for (int k = 0; k < blocks; ++k)
            {
                // 0.25 up to 4 and back down, a little further each block, the formants moving against it.
                const auto t = (double) k / blocks;
                // The exponent goes from -2 to 2 at the halfway point and back, giving scales from
                // 0.25 to 4. The formant scale, one over the square root, runs from 2 to 0.5 and
                // stays within its limits.
                const auto pitch = std::pow (2.0, -2.0 + 8.0 * std::min (t, 1.0 - t));
                // The 0.1 s of input is read round and round. Taking the remainder by the size
                // less 32 keeps a full block in front of the end. The output buffer is overwritten
                // each time, since only the processing itself is judged.
                const auto i = (size_t) (k * 32) % (in.size() - 32);
                s.process (in.data() + i, out.data(), 32, pitch, 1.0 / std::sqrt (pitch));
            }) << g.what;
    }

    // A harmony voice gliding from unison to an octave down, drifting by a few cents every block.
    auto s = preparedFor (32);
    const auto in = harmonicTone (220.0, 2.0);
    std::vector<float> out (in.size());
    auto ratio = 1.0;
    uint32_t seed = 12345;
    EXPECT_REALTIME_SAFE (
        for (size_t i = 0; i + 32 <= in.size(); i += 32)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits become a number from 0 up to 1, which is centred and scaled to a
            // detune between -10 and 10 cents.
            const auto detuneCents = ((double) (seed >> 8) / (double) (1u << 24) - 0.5) * 20.0;
            // Each block closes a fifth of the gap to the detuned octave: from 1 the ratio goes to
            // about 0.9, then 0.82, and on towards 0.5. The target moves with each block, so the
            // ratio never comes to rest.
            ratio += (0.5 * std::pow (2.0, detuneCents / 1200.0) - ratio) * 0.2;
            s.process (in.data() + i, out.data() + i, 32, ratio, 1.0);
        });
    // The drift goes on while the pitch is measured, so the limit is 10 cents here and not the 5
    // of the steady octave test.
    EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out, 1.0)), 110.0), 0.0, 10.0);
}

TEST (RbFormant, ResetAfterANonFiniteBurstAndPitchMovesRestoresTheLatency)
{
    auto s = preparedFor (32);
    auto burst = vowel (200.0, 0.3);
    burst[2000] = std::numeric_limits<float>::quiet_NaN();
    burst[2001] = -std::numeric_limits<float>::infinity();
    shifted (s, burst, 1.7, 0.8);
    // A second run at other scales leaves the shifter away from unity in both when reset is
    // called, so reset has more to undo than the burst.
    shifted (s, vowel (200.0, 0.2), 0.6, 1.3);

    EXPECT_REALTIME_SAFE (s.reset());
    // After a reset the run-in starts over, which is what makes the latency count from the next
    // input sample again.
    EXPECT_FALSE (s.isPrimed());
    const auto in = noise (1.0, rate, 0.3f);
    const auto out = shifted (s, in, 1.0, 1.0);
    // One value that is not finite would spoil the correlation behind the lag, so the test stops
    // here before measuring.
    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));
    // The search covers three times the latency, so extra delay left from the earlier pitch moves
    // would show up, while 3 samples of deviation are accepted.
    EXPECT_NEAR (bestLag (in, out, 3 * s.latencySamples()), s.latencySamples(), 3);
}
} // namespace
