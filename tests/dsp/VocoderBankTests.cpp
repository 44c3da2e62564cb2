/*
 * Checks a filter bank that measures a modulator's level band by band and imposes it on the same
 * bands of a carrier, with an optional share of the plain carrier added. A bank must be prepared
 * before use and keeps filter and envelope state between calls, so tests that compare two runs use
 * separate banks, copies or a reset. Some tests look straight at the filters, others listen to the
 * output. The last one compares the joint processing of two banks with each running alone, bit for
 * bit.
 */
#include "dsp/VocoderBank.h"

#include "support/RtGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using brannoc::dsp::VocoderBank;
using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;

VocoderBank layersBank (double sampleRate = rate)
{
    VocoderBank bank;
    bank.prepare (sampleRate, 16, 120.0, 8000.0);
    return bank;
}

/** Steady gain in dB of one band-pass section for a sine at hz. */
double sectionGainDb (VocoderBank::Biquad section, double hz)
{
    // The section arrives by value, so measuring it does not disturb the filter state in the bank.
    // Only the second half of the tone is compared, after the filter's onset has died away.
    const auto in = sine (hz, 0.5, rate, 0.5f);
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = section.processSample (in[i]);
    const auto tail = in.size() / 2;
    return gainToDb (rms (out.data() + tail, in.size() - tail) / rms (in.data() + tail, in.size() - tail));
}

// The modulator must be at least as long as the carrier, since the carrier's length sets the loop.
// The bank is taken by reference, so its state goes on from one call to the next.
std::vector<float> vocode (VocoderBank& bank, const std::vector<float>& carrier, const std::vector<float>& modulator, float dry = 0.0f)
{
    std::vector<float> out (carrier.size());
    for (size_t i = 0; i < out.size(); i += 32)
    {
        const auto n = (int) std::min<size_t> (32, out.size() - i);
        bank.process (carrier.data() + i, modulator.data() + i, out.data() + i, n, dry);
    }
    return out;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (VocoderBank, BandsPeakAtZeroDecibelsOnGeometricCentresFrom120To8000Hz)
{
    auto bank = layersBank();
    ASSERT_EQ (bank.modulatorFilters.size(), 16u);
    ASSERT_EQ (bank.carrierFilters.size(), 16u);
    for (int i = 0; i < 16; ++i)
    {
        // Neighbouring centres differ by a factor of 66.67^(1/15), about 1.323: band 0 is at 120
        // Hz, band 1 near 159 Hz. The probes at a factor of 1.25 therefore fall just short of the
        // next centre, and the band must already be 5 dB down there.
        const auto centre = 120.0 * std::pow (8000.0 / 120.0, i / 15.0);
        const auto& section = bank.modulatorFilters[(size_t) i];
        EXPECT_NEAR (sectionGainDb (section, centre), 0.0, 0.05) << "band " << i;
        EXPECT_LT (sectionGainDb (section, centre * 1.25), -5.0) << "band " << i;
        EXPECT_LT (sectionGainDb (section, centre / 1.25), -5.0) << "band " << i;
        EXPECT_NEAR (sectionGainDb (bank.carrierFilters[(size_t) i], centre), 0.0, 0.05) << "band " << i;
    }
}

TEST (VocoderBank, SingleBandSitsOnTheLowFrequency)
{
    VocoderBank bank;
    // With a single band the spacing formula i / (count - 1) would divide by zero, so this case
    // needs its own answer: the low limit, with the high one ignored.
    bank.prepare (rate, 1, 500.0, 8000.0);
    ASSERT_EQ (bank.modulatorFilters.size(), 1u);
    EXPECT_NEAR (sectionGainDb (bank.modulatorFilters[0], 500.0), 0.0, 0.05);
}

TEST (VocoderBank, SilentModulatorFadesBelowMinusSixtyDecibelsWithinAbout100Ms)
{
    auto bank = layersBank();
    const auto carrier = noise (1.0, rate, 0.5f);
    // The carrier goes on at full level after the voice stops at sample 24000, so any fade in the
    // output comes from the band envelopes.
    const auto modulator = concat (vowel (220.0, 0.5, rate), silence (0.5));
    const auto out = vocode (bank, carrier, modulator);

    const auto voiced = rms (out.data() + 12000, 12000);
    // Ensures that the bank sounded at all; otherwise silence throughout would make the ratio
    // below meaningless.
    ASSERT_GT (voiced, 0.01);
    // A 10 ms window starting 100 ms after the voice ends. Minus 60 dB means less than a
    // thousandth of the voiced level.
    const auto after100Ms = rms (out.data() + 24000 + 4800, 480);
    EXPECT_LT (gainToDb (after100Ms / voiced), -60.0);
}

TEST (VocoderBank, SilentCarrierGivesExactSilence)
{
    for (float dry : { 0.0f, 0.7f })
    {
        auto bank = layersBank();
        const auto out = vocode (bank, silence (0.3), vowel (220.0, 0.3, rate), dry);
        // Exact zero rather than a small number: the modulator may steer the gains but must never
        // leak into the output itself, whatever the dry amount.
        EXPECT_EQ (peak (out), 0.0) << "dry " << dry;
    }
}

TEST (VocoderBank, DryAmountAddsTheCarrierAndAnEmptyBankPassesOnlyThat)
{
    const auto carrier = noise (0.2, rate, 0.5f);
    const auto modulator = vowel (220.0, 0.2, rate);

    VocoderBank empty;
    // Zero bands is a valid setup. The output must still be written, as exactly the scaled
    // carrier.
    empty.prepare (rate, 0, 120.0, 8000.0);
    const auto passed = vocode (empty, carrier, modulator, 0.5f);
    for (size_t i = 0; i < carrier.size(); ++i)
        ASSERT_EQ (passed[i], 0.5f * carrier[i]) << i;

    // Two banks, because a second run on the same one would start from the filters and envelopes
    // the first left behind.
    auto wet = layersBank();
    auto mixed = layersBank();
    const auto wetOut = vocode (wet, carrier, modulator, 0.0f);
    const auto mixedOut = vocode (mixed, carrier, modulator, 0.5f);
    for (size_t i = 0; i < carrier.size(); ++i)
        ASSERT_NEAR (mixedOut[i], wetOut[i] + 0.5f * carrier[i], 1.0e-6f) << i;
}

TEST (VocoderBank, ResetReturnsToTheFreshResponse)
{
    auto bank = layersBank();
    const auto carrier = noise (0.2, rate, 0.5f);
    const auto modulator = vowel (180.0, 0.2, rate);
    const auto first = vocode (bank, carrier, modulator);
    bank.reset();
    // Exact equality holds only if the reset clears the filters of both signals as well as the
    // envelopes.
    EXPECT_EQ (vocode (bank, carrier, modulator), first);
}

TEST (VocoderBank, BandsAboveNyquistStayStableAtLowRates)
{
    // At 11025 Hz the top bands' centres lie beyond Nyquist.
    auto bank = layersBank (11025.0);
    // Nyquist is 5512.5 Hz here, while the two highest centres are about 6046 and 8000 Hz. Two
    // seconds give an unstable filter time to grow past the bound.
    const auto out = vocode (bank, noise (2.0, 11025.0, 0.5f), noise (2.0, 11025.0, 0.5f, 7));
    for (auto s : out)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_LT (peak (out), 4.0);
}

TEST (VocoderBank, ProcessesWithoutAllocatingOrLocking)
{
    auto bank = layersBank();
    const auto carrier = noise (0.1, rate, 0.5f);
    const auto modulator = vowel (220.0, 0.1, rate);
    std::vector<float> out (carrier.size());
    // The output vector is allocated beforehand, and the whole signal goes through in one call, so
    // the length is not tied to 32-sample chunks.
    EXPECT_REALTIME_SAFE (bank.process (carrier.data(), modulator.data(), out.data(), (int) out.size(), 0.0f));
    EXPECT_GT (rms (out), 0.001);
}

TEST (VocoderBank, PairOnOneModulatorGivesEachBanksOwnBits)
{
    // From the same start the pair shares the modulator; a bank reset on its own, or one of
    // another size, no longer matches and must still come out as alone.
    // The shared path runs in 512-bit registers where the processor has them, else in 256-bit ones.
    // Chunks of 7 and 1 leave samples past the last four summed side by side, and ten bands a
    // rest past the last four bands.
    struct Case { const char* name; int bands, secondBands; int resetAtChunk; bool widest; size_t chunk; };
    // A reset index of -1 never matches a chunk. Ten bands are two groups of four plus two, and a
    // chunk of 7 is four samples plus three, so both remainders are exercised together. Twelve
    // against sixteen bands rules out sharing from the start; the reset at chunk 20 ends it after
    // 640 samples.
    const Case cases[] { { "same start", 16, 16, -1, true, 32 }, { "same start, 256-bit", 16, 16, -1, false, 32 },
                         { "second reset mid-run", 16, 16, 20, true, 32 }, { "other band count", 16, 12, -1, true, 32 },
                         { "ten bands in chunks of 7", 10, 10, -1, true, 7 }, { "ten bands in chunks of 7, 256-bit", 10, 10, -1, false, 7 },
                         { "one sample a call", 16, 16, -1, true, 1 } };
    const auto modulator = vowel (196.0, 0.4, rate);
    const auto left = sawtooth (220.0, 0.4, rate, 0.4f), right = sawtooth (331.0, 0.4, rate, 0.3f);
    for (const auto& c : cases)
    {
        // This switch is static and so affects every bank in the process; it is set back after the
        // run so that later tests do not inherit it.
        VocoderBank::widestLoops = c.widest;
        auto first = layersBank(), second = layersBank();
        first.prepare (rate, c.bands, 120.0, 8000.0);
        second.prepare (rate, c.secondBands, 120.0, 8000.0);
        // Copied after prepare, so the lone banks start from the very same coefficients and state
        // as the pair.
        auto firstAlone = first, secondAlone = second;
        std::vector<float> got[2], expected[2];
        for (auto* v : { &got[0], &got[1], &expected[0], &expected[1] })
            v->assign (modulator.size(), 0.0f);
        for (size_t i = 0, chunk = 0; i < modulator.size(); i += c.chunk, ++chunk)
        {
            const auto n = (int) std::min<size_t> (c.chunk, modulator.size() - i);
            if ((int) chunk == c.resetAtChunk)
            {
                // Both copies of the second bank are reset at the same moment, while the first
                // bank keeps its history. From here the pair's envelopes differ although the
                // modulator is common.
                second.reset();
                secondAlone.reset();
            }
            VocoderBank::processPair (first, second, left.data() + i, right.data() + i, modulator.data() + i,
                                      got[0].data() + i, got[1].data() + i, n, 0.25f);
            firstAlone.process (left.data() + i, modulator.data() + i, expected[0].data() + i, n, 0.25f);
            secondAlone.process (right.data() + i, modulator.data() + i, expected[1].data() + i, n, 0.25f);
        }
        VocoderBank::widestLoops = true;
        for (int b = 0; b < 2; ++b)
        {
            // Without this, two silent outputs would pass as equal.
            EXPECT_GT (rms (got[b]), 0.01) << c.name << ", bank " << b;
            EXPECT_EQ (got[b], expected[b]) << c.name << ", bank " << b;
        }
        // The second bank's stored envelopes must also end as if it had run alone, even where the
        // modulator work was shared, so that it can carry on from them on its own.
        EXPECT_EQ (second.envelopes, secondAlone.envelopes) << c.name;
    }
}
