#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "support/FakeUnit.h"
#include "support/JuceTest.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

#include <cmath>

using jv::testing::FakeUnit;

namespace
{
constexpr double rate = 48000.0;

/** A processor with an empty rack (or fake units where a test puts them), driven in host buffers. */
class AudioPath : public jv::testing::JuceTest
{
protected:
    JovrinProcessor p;
    juce::MidiBuffer midi;
    std::vector<FakeUnit*> made;

    void SetUp() override
    {
        midi.ensureSize (256);
        p.setUnitFactory ([this] (int, jv::rack::StageContext& ctx) -> std::unique_ptr<jv::rack::Unit> {
            auto u = std::make_unique<FakeUnit> (ctx);
            made.push_back (u.get());
            return u;
        });
        for (int s = 0; s < 8; ++s)
            set (jv::rack::slotId (s, "type"), 0.0f);
        set ("quality", 0.0f);
    }

    void set (const juce::String& id, float realValue)
    {
        auto* param = p.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    FakeUnit* unit (int slot, int type) { return dynamic_cast<FakeUnit*> (const_cast<jv::rack::Unit*> (p.unitAt (slot, type))); }

    /** Plays the signal on both inputs in host buffers of the given size; returns the left output. */
    std::vector<float> play (const std::vector<float>& in, int hostBuffer = 32)
    {
        std::vector<float> out (in.size());
        juce::AudioBuffer<float> b (2, hostBuffer);
        for (size_t done = 0; done < in.size(); done += (size_t) hostBuffer)
        {
            const auto n = (int) std::min<size_t> ((size_t) hostBuffer, in.size() - done);
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (in.begin() + (long) done, in.begin() + (long) done + n, block.getWritePointer (ch));
            p.processBlock (block, midi);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, out.begin() + (long) done);
        }
        return out;
    }
};
} // namespace

TEST (KMeter, FullScaleSineReadsAboutMinusThreeLufs)
{
    JovrinProcessor::KMeter m;
    m.prepare (rate);
    for (auto v : jv::testing::sine (997.0, 20.0, rate, 1.0f))
        m.push (v, v, 1.0 / rate);
    EXPECT_NEAR (m.loudness(), -3.0f, 0.35f);    // the two shelf and high-pass biquads approximate the weighting
}

TEST (KMeter, ReadsMinusHundredUntilThreeQuartersOfASecondWereHeard)
{
    JovrinProcessor::KMeter m;
    m.prepare (rate);
    const auto s = jv::testing::sine (997.0, 0.7, rate, 0.5f);
    for (auto v : s)
        m.push (v, v, 1.0 / rate);
    for (int i = 0; i < 96000; ++i)       // silence counts for nothing
        m.push (0.0f, 0.0f, 1.0 / rate);
    EXPECT_EQ (m.loudness(), -100.0f);
    for (int i = 0; i < 4800; ++i)
        m.push (s[(size_t) i], s[(size_t) i], 1.0 / rate);
    // Measured now, though the 3 s average has not caught up with the level yet.
    EXPECT_GT (m.loudness(), -20.0f);
    EXPECT_LT (m.loudness(), -9.0f);
}

TEST_F (AudioPath, QualitySwitchSilencesTheOutputForExactlyTheFourHoldFrames)
{
    p.prepareToPlay (rate, 512);
    play (std::vector<float> (4800, 0.25f));
    set ("quality", 1.0f);

    juce::AudioBuffer<float> b (2, 32);
    std::vector<float> all (40 * 32);
    ASSERT_TRUE (jv::testing::runsRealtimeSafe ([&] {
        for (int k = 0; k < 40; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.25f, 32);
            p.processBlock (b, midi);
            std::copy (b.getReadPointer (0), b.getReadPointer (0) + 32, all.begin() + k * 32);
        }
    }));
    std::vector<float> out;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == 0.0f)
            out.push_back ((float) i);
    // 4 ms of fade ending on one silent sample, then 72 + 32 samples of hold counted down 32 per frame:
    // four silent frames before the fade back in starts.
    ASSERT_FALSE (out.empty());
    EXPECT_EQ (out.size(), 129u);
    EXPECT_EQ (out.front(), 191.0f);
    EXPECT_EQ (out.back(), 191.0f + 128.0f);
    EXPECT_EQ (p.totalLatency(), 72);
}

TEST_F (AudioPath, SlotsAfterANonFiniteOneHearSilenceForTheRestOfTheFrame)
{
    set (jv::rack::slotId (1, "type"), 7.0f);
    set (jv::rack::slotId (2, "type"), 8.0f);
    set (jv::rack::slotId (3, "type"), 9.0f);
    p.prepareToPlay (rate, 512);
    unit (2, 8)->nanOnProcessCall = 41;      // chunks of 8: the second chunk of frame 10

    const auto in = jv::testing::sine (200.0, 0.1, rate, 0.5f);
    const auto out = play (in, 8);

    std::vector<FakeUnit::Call> calls;
    for (const auto& c : unit (3, 9)->log)
        if (c.event == FakeUnit::processed)
            calls.push_back (c);
    ASSERT_GT (calls.size(), 44u);
    EXPECT_GT (calls[40].inputPeak, 0.0f);
    EXPECT_EQ (calls[41].inputPeak, 0.0f);
    EXPECT_EQ (calls[42].inputPeak, 0.0f);
    EXPECT_EQ (calls[43].inputPeak, 0.0f);
    EXPECT_GT (calls[44].inputPeak, 0.0f) << "the slot was reset and plays again at the next frame";

    // The guard faded the bad chunk out to silence by its end instead of stepping to it.
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i] - out[i - 1]), 0.1f) << i;
    EXPECT_EQ (out[335], 0.0f);
    EXPECT_NEAR (out.back(), in.back(), 1e-5f);
}
