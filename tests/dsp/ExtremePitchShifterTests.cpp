/*
 * Tests the pitch shifter in two ways. Some tests measure its sound: latency, pitch, envelope and
 * level after an onset. The others render the same input along two routes, such as in place or
 * not, wide or baseline loops, together or one by one, and demand equal samples. Callers write the
 * public drive fields before each render call, and the shifter keeps its state between calls, so
 * both routes need the same drive at the same sample positions. Static switches select the loops
 * for the whole class, and each test that changes them puts them back.
 */
#include "dsp/ExtremePitchShifter.h"

#include "support/PitchMeasure.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using brannoc::dsp::ExtremePitchShifter;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

// The control values for a render. The defaults ask for a shift but give no period, and without a
// valid period the shifter just delays its input.
struct Drive
{
    double ratio = 1.0;
    double shift = 1.0;
    double periodSamples = 0.0;   // 0: no valid period
    bool formant = false;
    bool similarity = true;
};

// Applies only the settings that stay fixed during a render. Ratio, shift flag and period are left
// to the caller, who writes them before each block.
ExtremePitchShifter preparedShifter (const Drive& d, double sampleRate = rate)
{
    ExtremePitchShifter s;
    s.prepare (sampleRate, 512);
    s.similaritySearch = d.similarity;
    s.setFormantPreservation (d.formant);
    return s;
}

/** Renders in 32-sample control steps, writing the drive before each, as the Layers stage does. */
void shiftInto (ExtremePitchShifter& s, const std::vector<float>& in, const Drive& d, std::vector<float>& out)
{
    for (size_t i = 0; i < in.size(); i += 32)
    {
        s.pitchRatio = d.ratio;
        s.shiftFlag = d.shift;
        // A period of 0 in the drive stands for unvoiced input. The mark flag is then cleared
        // along with the validity, and the old period stays in its field; the tests with a moving
        // drive do the same.
        s.periodValid = d.periodSamples > 0.0;
        if (s.periodValid)
            s.pitchPeriod = d.periodSamples;
        else
            s.markFlag = false;
        // The last step is shorter when the input's length is not a multiple of 32.
        s.render (in.data() + i, out.data() + i, (int) std::min<size_t> (32, in.size() - i));
    }
}

// The output has the input's length, so it starts with the latency and the input's last samples do
// not come out. The shifter keeps its state, and a second call would carry on from there.
std::vector<float> shift (ExtremePitchShifter& s, const std::vector<float>& in, const Drive& d)
{
    std::vector<float> out (in.size());
    shiftInto (s, in, d, out);
    return out;
}

// Takes the first part by value so that it can grow in place, and calls can be nested to join
// three parts.
std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (ExtremePitchShifter, LayoutFollowsTheSampleRate)
{
    struct Case { double rate; int latency, window, hop, order, guard, ring; };
    // Lengths follow the rate as times, with fractions dropped: latency 2 ms, window 20 ms, hop an
    // eighth of the window, guard 40 ms. At 44.1 kHz that makes 88.2 into 88, 882, 110.25 into
    // 110, and 1764. The ring is a power of two that holds at least two guard lengths.
    const Case cases[] = {
        { 48000.0, 96, 960, 120, 32, 1920, 4096 },
        { 44100.0, 88, 882, 110, 29, 1764, 4096 },
        { 96000.0, 192, 1920, 240, 64, 3840, 8192 },
        { 0.0, 96, 960, 120, 32, 1920, 4096 },     // no rate given: 48 kHz
    };
    for (const auto& c : cases)
    {
        ExtremePitchShifter s;
        s.prepare (c.rate, 512);
        EXPECT_EQ (s.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ (s.getWindowLength(), c.window) << c.rate;
        EXPECT_EQ (s.getHop(), c.hop) << c.rate;
        EXPECT_EQ (s.getOrder(), c.order) << c.rate;
        EXPECT_EQ (s.getGuardLength(), c.guard) << c.rate;
        EXPECT_EQ (s.getRingSize(), c.ring) << c.rate;
    }
}

TEST (ExtremePitchShifter, PassesInputDelayedByExactlyItsLatencyWhenNotShifting)
{
    struct Case { const char* name; Drive drive; };
    // Either a shift flag of 0 or the lack of a valid period is enough to pass the input, whatever
    // the ratio says. 218.18 samples is the period of 220 Hz at 48 kHz.
    const Case cases[] = {
        { "shift flag 0 at ratio 2", { 2.0, 0.0, 218.18, false } },
        { "shift flag 0 at ratio 0.5, formants", { 0.5, 0.0, 218.18, true } },
        { "no valid period", { 1.5, 1.0, 0.0, false } },
        { "no valid period, formants", { 1.5, 1.0, 0.0, true } },
    };
    const auto in = vowel (220.0, 0.5, rate);
    for (const auto& c : cases)
    {
        auto s = preparedShifter (c.drive);
        const auto out = shift (s, in, c.drive);
        const auto latency = (size_t) s.getLatencySamples();
        ASSERT_EQ (latency, 96u);
        // Until the delay has filled there is nothing to play, so the first 96 samples are exact
        // zeros.
        for (size_t i = 0; i < latency; ++i)
            ASSERT_EQ (out[i], 0.0f) << c.name << " at " << i;
        for (size_t i = latency; i < in.size(); ++i)
            ASSERT_EQ (out[i], in[i - latency]) << c.name << " at " << i;
    }
}

TEST (ExtremePitchShifter, UnusablePeriodsPassTheInputInsteadOfBreakingTheGrains)
{
    const auto in = vowel (220.0, 0.3, rate);
    // Each value is handed over as valid, so the shifter itself has to reject it. NaN makes any
    // ordered comparison false, so a test for "not above zero" must be written to catch it, and
    // 1.0e9 is far longer than the ring of 4096.
    for (double period : { 0.0, -100.0, std::nan (""), std::numeric_limits<double>::infinity(), 1.0e9 })
    {
        auto s = preparedShifter ({});
        std::vector<float> out (in.size());
        for (size_t i = 0; i < in.size(); i += 32)
        {
            s.pitchRatio = 1.5;
            s.shiftFlag = 1.0;
            s.periodValid = true;
            s.pitchPeriod = period;
            // A fixed block of 32 fits because 0.3 s at 48 kHz is 14400 samples, or 450 blocks.
            s.render (in.data() + i, out.data() + i, 32);
        }
        for (size_t i = 96; i < in.size(); ++i)
            ASSERT_EQ (out[i], in[i - 96]) << "period " << period << " at " << i;
    }
}

TEST (ExtremePitchShifter, ShiftedToneLandsWithinFiveCentsOfTheTarget)
{
    struct Case { double fromHz; double semitones; bool formant; bool similarity; double rate; };
    std::vector<Case> cases;
    for (double st : { -12.0, -5.0, 0.0, 3.0, 7.0, 12.0 })
        for (bool formant : { false, true })
            cases.push_back ({ 220.0, st, formant, true, rate });
    cases.push_back ({ 165.0, 7.0, false, false, rate });
    cases.push_back ({ 330.0, -12.0, false, false, rate });
    cases.push_back ({ 110.0, 12.0, true, true, rate });
    cases.push_back ({ 196.0, 5.0, true, true, 96000.0 });   // the largest LPC order, 64

    for (const auto& c : cases)
    {
        // The period is that of the unshifted tone, in samples at the case's own rate: 220 Hz at
        // 48 kHz gives 218.18, and 196 Hz at 96 kHz gives about 489.8.
        const Drive d { semitonesToRatio (c.semitones), 1.0, c.rate / c.fromHz, c.formant, c.similarity };
        auto s = preparedShifter (d, c.rate);
        const auto out = steadyPart (shift (s, harmonicTone (c.fromHz, 1.2, c.rate), d), 0.25, c.rate);
        // Seven semitones up from 220 Hz is about 329.6 Hz, where five cents are just under 1 Hz.
        EXPECT_NEAR (centsBetween (measuredPitchHz (out, c.rate), c.fromHz * d.ratio), 0.0, 5.0)
            << c.fromHz << " Hz by " << c.semitones << " st at " << c.rate << " Hz, formants " << c.formant << ", similarity " << c.similarity;
        // Catches a shifter that hits the pitch but loses most of the level.
        EXPECT_GT (rms (out), 0.05) << c.fromHz << " Hz by " << c.semitones << " st";
    }
}

TEST (ExtremePitchShifter, FormantModeKeepsTheVowelFromMovingWithThePitch)
{
    // A plain shift carries the vowel's envelope along with the pitch; the formant mode holds it back.
    const double fromHz = 150.0;
    const auto in = vowel (fromHz, 0.7, rate);
    for (double semitones : { -5.0, 7.0, 12.0 })
        for (bool formant : { true, false })
        {
            const Drive d { semitonesToRatio (semitones), 1.0, rate / fromHz, formant };
            auto s = preparedShifter (d);
            const auto out = shift (s, in, d);
            // Compares the output with the input's envelope moved by the ratio. A small mismatch
            // means the vowel went along with the pitch, as a plain shift must do; a large one
            // means it did not, as the formant mode must show.
            const auto movedMiss = envelopeMismatchDb (steadyPart (in, 0.3), fromHz, steadyPart (out, 0.3), fromHz * d.ratio, rate, d.ratio);
            if (formant)
            {
                EXPECT_GT (movedMiss, 5.0) << semitones << " st";
            }
            else
            {
                EXPECT_LT (movedMiss, 2.0) << semitones << " st";
            }
        }
}

TEST (ExtremePitchShifter, RendersInPlaceAsOutOfPlace)
{
    const Drive d { 1.26, 1.0, rate / 196.0, true };
    const auto in = vowel (196.0, 0.4, rate);
    auto a = preparedShifter (d);
    auto b = preparedShifter (d);
    const auto outOfPlace = shift (a, in, d);
    auto inPlace = in;
    for (size_t i = 0; i < inPlace.size(); i += 32)
    {
        b.pitchRatio = d.ratio;
        b.shiftFlag = d.shift;
        b.periodValid = true;
        b.pitchPeriod = d.periodSamples;
        // Input and output are the same memory here, so the shifter has to take in each sample
        // before it writes over it.
        b.render (inPlace.data() + i, inPlace.data() + i, 32);
    }
    EXPECT_EQ (inPlace, outOfPlace);
    EXPECT_GT (rms (outOfPlace), 0.01);
}

TEST (ExtremePitchShifter, TakingOverAnotherShiftersAnalysisGivesTheSameBits)
{
    // The source runs ahead of the follower on its own input; only a matching analysis may be used.
    struct Case { const char* name; float sourceGain; int sourceDelayChunks; };
    // The gap of 4800 zeros and the second, higher vowel make the analysis pass through silence
    // and a new onset. The drive keeps the period of 196 Hz throughout.
    const auto voice = concat (concat (vowel (196.0, 0.3, rate), std::vector<float> (4800, 0.0f)), vowel (247.0, 0.3, rate));
    for (auto c : { Case { "same input", 1.0f, 0 }, Case { "louder input", 1.5f, 0 }, Case { "started later", 1.0f, 5 } })
    {
        const Drive follow { 1.26, 1.0, rate / 196.0, true };
        const Drive lead { 0.8, 1.0, rate / 196.0, true };
        auto alone = preparedShifter (follow);
        auto follower = preparedShifter (follow);
        auto source = preparedShifter (lead);
        // The reference gets no source to take from, so it does all of its own analysis.
        const auto expected = shift (alone, voice, follow);

        std::vector<float> got (voice.size()), sourceOut (32), sourceIn (32);
        for (size_t i = 0; i + 32 <= voice.size(); i += 32)
        {
            // Both get their drive before either renders. The ratios differ, 0.8 against 1.26,
            // since the analysis can be shared only if it does not depend on the ratio.
            for (auto* s : { &source, &follower })
            {
                const auto& d = s == &source ? lead : follow;
                s->pitchRatio = d.ratio;
                s->shiftFlag = d.shift;
                s->periodValid = true;
                s->pitchPeriod = d.periodSamples;
            }
            // Five chunks late means the source misses the first 160 samples, and its later blocks
            // no longer line up with the follower's.
            if (i >= (size_t) c.sourceDelayChunks * 32)
            {
                for (size_t k = 0; k < 32; ++k)
                    sourceIn[k] = voice[i + k] * c.sourceGain;
                source.render (sourceIn.data(), sourceOut.data(), 32);
            }
            // The source has rendered this chunk already, so its analysis is there to be taken. In
            // the late case it is passed even before its first render, and the follower must cope
            // with that too.
            follower.render (voice.data() + i, got.data() + i, 32, &source);
        }
        // The loop renders whole chunks only, so a remainder would still hold zeros and is cut off
        // before the comparison.
        got.resize (voice.size() / 32 * 32);
        EXPECT_EQ (got, std::vector<float> (expected.begin(), expected.begin() + (long) got.size())) << c.name;
    }
}

TEST (ExtremePitchShifter, VoicesRenderedTogetherGiveTheBitsOfEachAlone)
{
    // Together the voices share the first one's whitening, run their grains in lanes and their
    // lattices side by side; a voice reset on its own no longer matches the others and must still
    // come out as alone. The lattices run four to a register where the processor has AVX, two to a
    // register without. A moving drive glides the ratios, changes the periods and takes their
    // validity away and back, so that each lane places its marks on its own schedule (one case
    // gives each voice its own period as well). Periods near the ring's length make the mark
    // search reach the entries the piece's input wrote over; short ones at a low rate make its
    // windows reach samples not yet written. The voices share their mark windows' sums only while
    // their input rings agree: one case feeds a voice other samples for eight blocks.
    struct Case { const char* name; int resetVoice; size_t resetAtChunk; bool baseline; int blockLength = 32; bool moving = false;
                  // An index of -1 switches the reset or the separate feed off. Chunks are counted
                  // in blocks of the case's own length, not in steps of 32 samples.
                  double period = rate / 196.0; int apartVoice = -1; size_t apartAtChunk = 0; bool ownPeriods = false;
                  double sampleRate = rate; };
    const Case cases[] { { "from one start", -1, 0, false }, { "one voice reset", 2, 40, false },
                         { "from one start, two to a register", -1, 0, true }, { "moving drive", -1, 0, false, 32, true },
                         { "moving drive, odd blocks", -1, 0, false, 7, true }, { "moving drive, single samples", -1, 0, false, 1, true },
                         { "moving drive, blocks of 64", -1, 0, false, 64, true },
                         { "moving drive, one voice reset", 1, 30, false, 32, true },
                         { "moving drive, a period for each voice", -1, 0, false, 32, true, rate / 196.0, -1, 0, true },
                         { "periods near the ring's length", -1, 0, false, 32, true, 3900.0 },
                         { "short periods", -1, 0, false, 32, true, 14.0 },
                         { "short periods at 8 kHz", -1, 0, false, 16, false, 2.5, -1, 0, false, 8000.0 },
                         { "one voice fed apart", -1, 0, false, 32, false, rate / 196.0, 1, 60 } };
    const auto voice = concat (concat (vowel (196.0, 0.3, rate), std::vector<float> (4800, 0.0f)), vowel (247.0, 0.3, rate));
    // Ratios on both sides of 1, so that voices going up and voices going down share the lanes.
    const double ratios[4] { 1.26, 1.5, 0.8, 1.12 };
    // Other samples for the voice fed apart, its pitch marks where the voice's are.
    auto apart = voice;
    for (auto& x : apart)
        x = 0.5f * x + 0.3f;
    // The grain lanes on AVX-512's registers (where the processor has them) and on AVX's, the
    // lanes summing their own windows, and each voice's grains on its own.
    enum Form { widest, wide, ownWindows, voiceByVoice };
    // Indexed by the enum above, so both must keep the same order.
    const char* formNames[] { "", ", AVX", ", own windows", ", voice by voice" };
    for (const auto& c : cases)
      for (const auto f : { widest, wide, ownWindows, voiceByVoice })
      {
        // These switches are static and so act on both sets of shifters. Each form resets all of
        // them, which keeps a setting from leaking out of the form before.
        ExtremePitchShifter::baselineLoops = c.baseline;
        ExtremePitchShifter::widestLoops = f == widest;
        ExtremePitchShifter::formantLanes = f != voiceByVoice;
        ExtremePitchShifter::windowSharing = f != ownWindows;
        std::vector<ExtremePitchShifter> together, alone;
        for (int v = 0; v < 4; ++v)
        {
            // In the moving cases voice 2 goes without the similarity search, so the lanes also
            // have to mix the two ways of placing marks.
            const Drive d { ratios[v], 1.0, c.period, true, ! c.moving || v != 2 };
            together.push_back (preparedShifter (d, c.sampleRate));
            alone.push_back (preparedShifter (d, c.sampleRate));
        }
        std::array<std::vector<float>, 4> got, expected;
        for (int v = 0; v < 4; ++v)
        {
            got[(size_t) v].assign (voice.size(), 0.0f);
            expected[(size_t) v].assign (voice.size(), 0.0f);
        }
        // Cut down to a multiple of 32; the blocks of 7 may still end on a shorter one, which the
        // minimum below takes care of.
        const auto length = voice.size() / 32 * 32;
        for (size_t i = 0, chunk = 0; i < length; i += (size_t) c.blockLength, ++chunk)
        {
            const auto n = (int) std::min<size_t> ((size_t) c.blockLength, length - i);
            // The drive follows the position in steps of 32 samples, not the block count. With
            // single samples it holds for 32 calls, and with blocks of 64 it skips every other
            // step.
            const auto step = i / 32;
            float* outputs[4];
            for (int v = 0; v < 4; ++v)
            {
                // Both copies of the voice are reset at the same chunk. Resetting just one would
                // make them differ for a reason that has nothing to do with rendering together.
                if (v == c.resetVoice && chunk == c.resetAtChunk)
                {
                    together[(size_t) v].reset();
                    alone[(size_t) v].reset();
                }
                for (auto* s : { &together[(size_t) v], &alone[(size_t) v] })
                {
                    s->pitchRatio = ratios[v];
                    s->shiftFlag = 1.0;
                    s->periodValid = true;
                    s->pitchPeriod = c.period;
                    if (c.moving)
                    {
                        // The voices are offset from each other on purpose. Ratios cycle through 0
                        // to 4 percent up, the shift flag is off for 8 steps in 40, and the period
                        // is invalid for 5 steps in 25, starting 3 steps apart from voice to
                        // voice.
                        s->pitchRatio = ratios[v] * (1.0 + 0.01 * (double) ((step + (size_t) v) % 5));
                        s->shiftFlag = (step + (size_t) v) % 40 < 32 ? 1.0 : 0.0;
                        s->periodValid = (step + 3 * (size_t) v) % 25 < 20;
                        // The period grows by at most 3.2 percent over nine steps, so the longest
                        // case reaches 3900 x 1.032 = 4024.8 samples, still inside the ring of
                        // 4096. Own periods add one percent per voice number.
                        s->pitchPeriod = c.period * (1.0 + (c.ownPeriods ? 0.01 * (double) v : 0.0) + 0.004 * (double) (step % 9));
                        if (! s->periodValid)
                            s->markFlag = false;
                    }
                }
                // With blocks of 32, chunks 60 to 67 cover samples 1920 to 2175. After that the
                // inputs are equal again, but the rings still hold different samples for a while.
                const auto fedApart = v == c.apartVoice && chunk >= c.apartAtChunk && chunk < c.apartAtChunk + 8;
                alone[(size_t) v].render ((fedApart ? apart : voice).data() + i, expected[(size_t) v].data() + i, n);
                outputs[v] = got[(size_t) v].data() + i;
            }
            // The joint call takes a single input for all voices, so while one is fed apart each
            // has to be rendered by its own call. The joint calls then resume with rings that
            // differ.
            if (c.apartVoice >= 0 && chunk >= c.apartAtChunk && chunk < c.apartAtChunk + 8)
                for (int v = 0; v < 4; ++v)
                    together[(size_t) v].render ((v == c.apartVoice ? apart : voice).data() + i, outputs[v], n);
            else
                ExtremePitchShifter::renderTogether (together.data(), 4, voice.data() + i, outputs, n);
        }
        // Restored before the checks and with no early return on the way, since the switches would
        // otherwise stay set for later tests.
        ExtremePitchShifter::baselineLoops = false;
        ExtremePitchShifter::widestLoops = ExtremePitchShifter::formantLanes = ExtremePitchShifter::windowSharing = true;
        const auto form = std::string (c.name) + formNames[f];
        for (int v = 0; v < 4; ++v)
        {
            EXPECT_EQ (got[(size_t) v], expected[(size_t) v]) << form << ", voice " << v;
            // Two silent outputs would be equal as well, so each voice must also be heard.
            EXPECT_GT (rms (got[(size_t) v]), 0.01) << form << ", voice " << v;
        }
      }
}

TEST (ExtremePitchShifter, FormantModeStaysWithinOneAndAHalfTimesTheDryLevelAfterAnOnset)
{
    struct Case { double hz; double ratio; float amplitude; };
    for (const auto& c : { Case { 220.0, 2.0, 0.5f }, Case { 147.0, 0.5, 0.9f }, Case { 330.0, 1.5, 0.05f } })
    {
        const Drive d { c.ratio, 1.0, rate / c.hz, true };
        auto s = preparedShifter (d);
        // The silence lets the vowel start from an empty state, which is when the formant path has
        // the least to go by.
        const auto in = concat (silence (0.2), vowel (c.hz, 0.3, rate, c.amplitude));
        const auto out = shift (s, in, d);

        // The guard watches the dry path, which lags the input by the latency.
        const auto onset = (size_t) (0.2 * rate) + (size_t) s.getLatencySamples();
        // A running peak of the dry signal so far, not of the whole range, so a loud start is not
        // excused by a louder dry sample later on.
        double dryPeak = 0.0;
        for (size_t i = onset; i < onset + (size_t) s.getGuardLength(); ++i)
        {
            // The onset index already includes the latency: 9600 + 96 = 9696, so the first sample
            // read is 9600, where the vowel begins.
            dryPeak = std::max (dryPeak, (double) std::abs (in[i - 96]));
            // The small constant leaves room for rounding while the dry signal is still at or near
            // zero.
            ASSERT_LE (std::abs (out[i]), 1.5 * dryPeak + 1.0e-6) << c.hz << " Hz by " << c.ratio << " at " << i - onset;
        }
        // A guard that muted everything would meet the limit too, so the output must also keep a
        // tenth of the amplitude.
        EXPECT_GT (rms (out.data() + onset, (size_t) s.getGuardLength()), 0.1 * c.amplitude);
    }
}

TEST (ExtremePitchShifter, RendersWithoutAllocatingOrLocking)
{
    for (bool formant : { false, true })
    {
        const Drive d { 0.75, 1.0, rate / 220.0, formant };
        auto s = preparedShifter (d);
        const auto in = vowel (220.0, 0.3, rate);
        // Allocated ahead of the guarded call. The helper that returns a new vector could not be
        // used there, because it allocates.
        std::vector<float> out (in.size());
        EXPECT_REALTIME_SAFE (shiftInto (s, in, d, out)) << "formant " << formant;
        EXPECT_GT (rms (out), 0.01);
    }
}

TEST (ExtremePitchShifter, GrainsOnTheRoundingInstructionsGiveTheBaselineBits)
{
    // Ratios up and down (the anti-alias filter follows a gliding ratio only above 1), with and
    // without formants, a period that comes and goes, and the plain mark search.
    struct Case { const char* name; double ratio; bool formant; bool similarity; };
    const Case cases[] { { "up a fifth", 1.5, false, true }, { "down, plain marks", 0.7, false, false },
                         { "formants up", 1.26, true, true }, { "formants down", 0.8, true, true } };
    // The parts add up to 27000 samples, which is 843 blocks of 32 and a last one of 24, so a
    // short block is compared as well.
    const auto voice = concat (concat (vowel (196.0, 0.25, rate), std::vector<float> (3000, 0.0f)), vowel (262.0, 0.25, rate));
    for (const auto& c : cases)
    {
        std::vector<float> outputs[2];
        for (int baseline = 0; baseline < 2; ++baseline)
        {
            const Drive d { c.ratio, 1.0, rate / 196.0, c.formant, c.similarity };
            auto s = preparedShifter (d);
            outputs[baseline].assign (voice.size(), 0.0f);
            ExtremePitchShifter::baselineLoops = baseline == 1;
            for (size_t i = 0, chunk = 0; i < voice.size(); i += 32, ++chunk)
            {
                // The ratio climbs by up to 6 percent over seven blocks and drops back. 0.7 and
                // 0.8 stay below 1 throughout, at most 0.742 and 0.848, so a case does not change
                // its direction.
                s.pitchRatio = c.ratio * (1.0 + 0.01 * (double) (chunk % 7));
                s.shiftFlag = chunk % 50 < 40 ? 1.0 : 0.0;
                s.periodValid = chunk % 30 < 25;
                // Runs from 196 to 206 Hz, or from about 244.9 down to 233 samples.
                s.pitchPeriod = rate / (196.0 + (double) (chunk % 11));
                if (! s.periodValid)
                    s.markFlag = false;
                s.render (voice.data() + i, outputs[baseline].data() + i, (int) std::min<size_t> (32, voice.size() - i));
            }
            ExtremePitchShifter::baselineLoops = false;
        }
        EXPECT_GT (rms (outputs[0]), 0.01) << c.name;
        // Compares the bytes, which is stricter than comparing floats: 0.0 and -0.0 count as
        // different here.
        EXPECT_EQ (std::memcmp (outputs[0].data(), outputs[1].data(), sizeof (float) * voice.size()), 0) << c.name;
    }
}

TEST (ExtremePitchShifter, FormantAnalysisAndMarkSearchOnTheWideInstructionsGiveTheBaselineBits)
{
    // The sample rate sets the lattice order (12 to 64 lags) and the mark search's window; the
    // AVX and AVX-512 sums must each match the plain ones wherever the processor has them.
    struct Case { const char* name; double sampleRate; bool widest; };
    const Case cases[] { { "22.05 kHz, AVX", 22050.0, false }, { "44.1 kHz, AVX", 44100.0, false }, { "48 kHz, AVX", 48000.0, false },
                         { "96 kHz, AVX", 96000.0, false }, { "22.05 kHz, AVX-512", 22050.0, true }, { "44.1 kHz, AVX-512", 44100.0, true },
                         { "48 kHz, AVX-512", 48000.0, true }, { "96 kHz, AVX-512", 96000.0, true } };
    for (const auto& c : cases)
    {
        // Made at the case's own rate, as is the period in the drive below, so the tone and its
        // given pitch agree at each rate.
        const auto voice = concat (vowel (196.0, 0.3, c.sampleRate), vowel (233.0, 0.2, c.sampleRate));
        std::vector<float> outputs[2];
        for (int baseline = 0; baseline < 2; ++baseline)
        {
            const Drive d { 1.26, 1.0, c.sampleRate / 196.0, true, true };
            auto s = preparedShifter (d, c.sampleRate);
            outputs[baseline].assign (voice.size(), 0.0f);
            ExtremePitchShifter::baselineLoops = baseline == 1;
            ExtremePitchShifter::widestLoops = c.widest;
            for (size_t i = 0, chunk = 0; i < voice.size(); i += 32, ++chunk)
            {
                s.pitchRatio = 1.26 * (1.0 + 0.01 * (double) (chunk % 5));
                // The shift flag and the period stay valid from start to end, so the formant
                // analysis and the mark search are not interrupted by passages of dry signal.
                s.shiftFlag = 1.0;
                s.periodValid = true;
                s.pitchPeriod = c.sampleRate / (196.0 + (double) (chunk % 9));
                s.render (voice.data() + i, outputs[baseline].data() + i, (int) std::min<size_t> (32, voice.size() - i));
            }
            ExtremePitchShifter::baselineLoops = false;
            // The default is on, while the AVX cases turn it off, so it has to be put back after
            // each pass.
            ExtremePitchShifter::widestLoops = true;
        }
        EXPECT_GT (rms (outputs[0]), 0.01) << c.name;
        EXPECT_EQ (std::memcmp (outputs[0].data(), outputs[1].data(), sizeof (float) * voice.size()), 0) << c.name;
    }
}

TEST (ExtremePitchShifter, MarksTakingTheLastWinnersSumsGiveTheBitsOfSummingAnew)
{
    // Up ratios search around the last winner again and again; a gliding period changes the
    // window's size from one mark to the next, and the formant path searches its input ring. A
    // moving offset makes the windows' means weigh in every score.
    struct Case { const char* name; double ratio; bool formant; bool glidingPeriod; };
    const Case cases[] { { "a fifth up", 1.5, false, false }, { "a third up, period gliding", 1.26, false, true },
                         { "a fourth down", 0.75, false, true }, { "a fifth up, formants kept", 1.5, true, true } };
    for (const auto& c : cases)
    {
        auto voice = concat (vowel (196.0, 0.4), vowel (247.0, 0.3));
        // The offset swings between 0.2 and 0.8 about every 2094 samples, so the mean differs from
        // one search window to the next.
        for (size_t i = 0; i < voice.size(); ++i)
            voice[i] += 0.5f + 0.3f * (float) std::sin (0.003 * (double) i);
        std::vector<float> outputs[2];
        for (int reuse = 0; reuse < 2; ++reuse)
        {
            const Drive d { c.ratio, 1.0, rate / 196.0, c.formant, true };
            auto s = preparedShifter (d);
            outputs[reuse].assign (voice.size(), 0.0f);
            // The first pass sums each window anew and gives the reference; the second may take
            // over the sums of the last winner.
            ExtremePitchShifter::reuseWinnerSums = reuse == 1;
            for (size_t i = 0, chunk = 0; i < voice.size(); i += 32, ++chunk)
            {
                s.pitchRatio = c.ratio;
                s.shiftFlag = 1.0;
                s.periodValid = true;
                // Without the glide the period jumps where the second vowel starts: 0.4 s out of
                // 0.7 s is 4/7 of the samples. With it, the pitch climbs from 196 to 235 Hz over
                // forty blocks and falls back, so the period shrinks from about 244.9 to 204.3
                // samples.
                s.pitchPeriod = rate / (c.glidingPeriod ? 196.0 + (double) (chunk % 40) : (i < voice.size() * 4 / 7 ? 196.0 : 247.0));
                s.render (voice.data() + i, outputs[reuse].data() + i, (int) std::min<size_t> (32, voice.size() - i));
            }
            ExtremePitchShifter::reuseWinnerSums = true;
        }
        EXPECT_GT (rms (outputs[0]), 0.01) << c.name;
        EXPECT_EQ (std::memcmp (outputs[0].data(), outputs[1].data(), sizeof (float) * voice.size()), 0) << c.name;
    }
}

TEST (ExtremePitchShifter, FourPlainShiftersRenderedTogetherGiveTheBitsOfEachAlone)
{
    // Each lane its own ratio (up ones glide the anti-alias filter), mark search and period, whose
    // validity comes and goes; one case resets a shifter alone, which the lanes can no longer take,
    // and one feeds a shifter other samples for a block, after which the input rings differ.
    struct Case { const char* name; int blockLength; int resetVoice; size_t resetAtChunk; int apartVoice = -1; size_t apartAtChunk = 0; };
    const Case cases[] { { "control chunks", 32, -1, 0 }, { "odd blocks", 7, -1, 0 }, { "single samples", 1, -1, 0 },
                         { "blocks of 64", 64, -1, 0 }, { "one shifter reset", 32, 1, 30 },
                         { "one shifter fed apart", 32, -1, 0, 2, 20 } };
    const auto voice = concat (concat (vowel (196.0, 0.25, rate), std::vector<float> (3000, 0.0f)), vowel (262.0, 0.25, rate));
    auto apart = voice;
    for (auto& x : apart)
        x = 0.5f * x + 0.01f;
    // 1.0 is included, so one lane starts its cycle without any change of pitch while the others
    // shift.
    const double ratios[4] { 1.0, 1.26, 0.75, 1.5 };
    for (const auto& c : cases)
      for (const auto widest : { true, false })   // AVX-512's registers, where the processor has them, and AVX's
      {
        std::vector<ExtremePitchShifter> together, alone;
        for (int v = 0; v < 4; ++v)
        {
            // Formants are off for all four, and shifter 2 places its marks without the similarity
            // search, next to three that use it.
            const Drive d { ratios[v], 1.0, rate / 196.0, false, v != 2 };
            together.push_back (preparedShifter (d));
            alone.push_back (preparedShifter (d));
        }
        std::array<std::vector<float>, 4> got, expected;
        for (auto* set : { &got, &expected })
            for (auto& out : *set)
                out.assign (voice.size(), 0.0f);
        for (size_t i = 0, chunk = 0; i < voice.size(); i += (size_t) c.blockLength, ++chunk)
        {
            const auto n = (int) std::min<size_t> ((size_t) c.blockLength, voice.size() - i);
            const auto step = i / 32;
            float* outputs[4];
            for (int v = 0; v < 4; ++v)
            {
                for (auto* s : { &together[(size_t) v], &alone[(size_t) v] })
                {
                    // Applied to both copies, before the new drive is written, so they go on from
                    // the same state.
                    if (v == c.resetVoice && chunk == c.resetAtChunk)
                        s->reset();
                    s->pitchRatio = ratios[v] * (1.0 + 0.01 * (double) ((step + (size_t) v) % 5));
                    s->shiftFlag = (step + (size_t) v) % 40 < 32 ? 1.0 : 0.0;
                    s->periodValid = (step + 3 * (size_t) v) % 25 < 20;
                    // The shifters sit 3 Hz apart and each climbs by up to 8 Hz: the first runs
                    // from 196 to 204 Hz, the last from 205 to 213.
                    s->pitchPeriod = rate / (196.0 + 3.0 * (double) v + (double) (step % 9));
                    if (! s->periodValid)
                        s->markFlag = false;
                }
                // One block only, samples 640 to 671 with blocks of 32; the lanes have to deal
                // with the differing rings from the next block on.
                const auto fedApart = v == c.apartVoice && chunk == c.apartAtChunk;
                alone[(size_t) v].render ((fedApart ? apart : voice).data() + i, expected[(size_t) v].data() + i, n);
                outputs[v] = got[(size_t) v].data() + i;
            }
            if (c.apartVoice >= 0 && chunk == c.apartAtChunk)
                for (int v = 0; v < 4; ++v)
                    together[(size_t) v].render ((v == c.apartVoice ? apart : voice).data() + i, outputs[v], n);
            else
            {
                // Set just around the joint call, so the shifters rendered alone keep the default
                // loops and serve as the same reference for both register widths.
                ExtremePitchShifter::widestLoops = widest;
                ExtremePitchShifter::renderPlainFour (together.data(), voice.data() + i, outputs, n);
                ExtremePitchShifter::widestLoops = true;
            }
        }
        for (int v = 0; v < 4; ++v)
        {
            EXPECT_GT (rms (got[(size_t) v]), 0.01) << c.name << (widest ? "" : ", AVX") << ", shifter " << v;
            EXPECT_EQ (std::memcmp (got[(size_t) v].data(), expected[(size_t) v].data(), sizeof (float) * voice.size()), 0)
                << c.name << (widest ? "" : ", AVX") << ", shifter " << v;
        }
      }
}
