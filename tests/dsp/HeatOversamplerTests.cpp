/*
 * Holds the half-band oversampler to JUCE's own, bit for bit, and checks that a reset leaves
 * nothing behind. Both receive the same blocks; the upsampled samples are compared, shaped
 * identically and brought down again, and the results compared in turn. State carries over from
 * block to block, so a small error early on can surface much later.
 */
#include "dsp/HeatOversampler.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using brannoc::dsp::HalfBandOversampler;
using brannoc::dsp::HeatOversampler;
using namespace jv::testing;

// Comparing with == would accept -0.0 for 0.0 and reject a NaN equal to itself in every bit.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

struct Case { int channels, block; bool maximumQuality; };

/** Both passes bit for bit against juce::dsp::Oversampling with as many stages, shaped in between. */
template <int stages>
void compareWithJuce (Case c)
{
    using Ours = HalfBandOversampler<stages>;
    // JUCE takes the stage count as an exponent, so 2 means four times the rate. The last argument
    // asks for a whole-sample latency, which brings in the Thiran fractional delay on the way
    // down.
    juce::dsp::Oversampling<float> reference ((size_t) c.channels, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                              c.maximumQuality, true);
    reference.initProcessing ((size_t) c.block);
    Ours ours;
    ours.prepare (c.channels, c.block, c.maximumQuality);
    ASSERT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

    // The silence after the sound takes the states down through the snap to zero.
    std::vector<float> in[2] = { vowel (190.0, 0.3, 48000.0, 0.9f), noise (0.3, 48000.0, 0.7f) };
    for (auto& x : in)
        x.resize (x.size() + 4800, 0.0f);
    juce::AudioBuffer<float> a (c.channels, c.block), b (c.channels, c.block);
    // Only whole blocks run: of 19200 samples in blocks of 7, the last 6 are left out.
    for (size_t at = 0; at + (size_t) c.block <= in[0].size(); at += (size_t) c.block)
    {
        for (int ch = 0; ch < c.channels; ++ch)
        {
            a.copyFrom (ch, 0, in[ch].data() + at, c.block);
            b.copyFrom (ch, 0, in[ch].data() + at, c.block);
        }
        juce::dsp::AudioBlock<float> block (a);
        auto up = reference.processSamplesUp (block);
        // In mono both pointers name channel 0, so the second is valid for either channel count.
        const float* from[2] = { b.getReadPointer (0), b.getReadPointer (c.channels - 1) };
        ours.processUp (from, c.block);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.block * Ours::factor; ++i)
            {
                auto& x = up.getChannelPointer ((size_t) ch)[i];
                auto& y = ours.upsampled (ch)[i];
                ASSERT_TRUE (sameBits (x, y)) << stages << " stages, " << c.channels << " channels, block " << c.block << ", up at " << at << "+" << i;
                // The curve is computed once and written into both oversamplers' buffers, so the
                // down passes start from identical input and a mismatch there belongs to the down
                // pass alone.
                x = y = std::tanh (3.0f * x);
            }
        reference.processSamplesDown (block);
        float* to[2] = { b.getWritePointer (0), b.getWritePointer (c.channels - 1) };
        ours.processDown (to, c.block);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.block; ++i)
                ASSERT_TRUE (sameBits (a.getSample (ch, i), b.getSample (ch, i)))
                    << stages << " stages, " << c.channels << " channels, block " << c.block << ", down at " << at << "+" << i;
    }
}
} // namespace

// Heat (two stages at maximum quality) and Texture (one stage, not) shape between the two passes;
// any sample that differs from JUCE's oversampler is a different sound.
// The Thiran step inside the last down loop and in a loop of its own.
TEST (HeatOversampler, GivesTheSamplesOfJucesHalfBandOversampler)
{
    for (auto separate : { false, true })
    {
        // Each stage count is its own template instance with its own static switch, so both must
        // be set.
        HalfBandOversampler<1>::separateThiran = HalfBandOversampler<2>::separateThiran = separate;
        for (auto c : { Case { 2, 32, true }, Case { 1, 32, true }, Case { 2, 7, true }, Case { 2, 64, true } })
            compareWithJuce<2> (c);
        for (auto c : { Case { 1, 32, false }, Case { 1, 7, false }, Case { 2, 64, false }, Case { 1, 32, true } })
            compareWithJuce<1> (c);
    }
    // A failed ASSERT inside compareWithJuce returns from that helper only, so this still runs and
    // the shared switch does not stay on for later tests.
    HalfBandOversampler<1>::separateThiran = HalfBandOversampler<2>::separateThiran = false;
}

TEST (HeatOversampler, ResetClearsEveryState)
{
    HeatOversampler used, fresh;
    used.prepare (2, 32);
    fresh.prepare (2, 32);
    const auto loud = noise (0.05, 48000.0, 0.9f), tone = sine (300.0, 0.05);
    auto run = [] (HeatOversampler& o, const std::vector<float>& x) {
        std::vector<float> left (x.size()), right (x.size());
        for (size_t at = 0; at + 32 <= x.size(); at += 32)
        {
            const float* in[2] = { x.data() + at, x.data() + at };
            o.processUp (in, 32);
            float* to[2] = { left.data() + at, right.data() + at };
            o.processDown (to, 32);
        }
        // Joining the channels lets one vector comparison cover both.
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };
    // The output is dropped; this run only fills the filter and delay states that reset must
    // clear.
    run (used, loud);
    used.reset();
    EXPECT_EQ (run (used, tone), run (fresh, tone));
}
