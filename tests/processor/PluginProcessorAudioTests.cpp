#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "support/FakeUnit.h"
#include "support/ProcessorInternals.h"
#include "support/JuceTest.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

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

    void set (const juce::String& id, float realValue) { setOn (p, id, realValue); }

    static void setOn (JovrinProcessor& q, const juce::String& id, float realValue)
    {
        auto* param = q.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    /** q with every slot empty, at quality 1, prepared for host buffers of up to 512. */
    static void emptyAtQualityOne (JovrinProcessor& q)
    {
        for (int s = 0; s < 8; ++s)
            setOn (q, jv::rack::slotId (s, "type"), 0.0f);
        setOn (q, "quality", 1.0f);
        q.prepareToPlay (rate, 512);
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

// The processor reads each meter every frame, most often with nothing new heard since the last read.
TEST (KMeter, AMeterReadAfterEveryChunkReadsAsOneReadOnlyNow)
{
    const auto voice = jv::testing::vowel (220.0, 1.5, rate, 0.4f);
    JovrinProcessor::KMeter often, seldom;
    often.prepare (rate);
    seldom.prepare (rate);
    const std::vector<float> silence (32, 0.0f);
    for (size_t chunk = 0; chunk * 32 + 32 <= voice.size(); ++chunk)
    {
        // Every fifth chunk is silence, which leaves the mean square as it was.
        const auto* in = chunk % 5 == 4 ? silence.data() : voice.data() + chunk * 32;
        often.push (in, in, 32, 1.0 / rate);
        seldom.push (in, in, 32, 1.0 / rate);
        const auto read = often.loudness();
        if (chunk % 37 == 0 || chunk % 5 == 4)
        {
            EXPECT_EQ (read, seldom.loudness()) << chunk;
        }
    }
    EXPECT_GT (often.loudness(), -40.0f);
}

// A meter may take its twin's last reading, but only when both hold the very same sums and that reading
// is of the twin's sums as they stand.
TEST (KMeter, AMeterTakesItsTwinsReadingOnlyForTheSameSums)
{
    const auto voice = jv::testing::vowel (220.0, 1.2, rate, 0.4f);
    const auto other = jv::testing::vowel (330.0, 1.2, rate, 0.1f);
    JovrinProcessor::KMeter twin, same, different, stale;
    for (auto* m : { &twin, &same, &different, &stale })
        m->prepare (rate);
    for (size_t chunk = 0; chunk * 32 + 32 <= voice.size(); ++chunk)
    {
        const auto* in = voice.data() + chunk * 32;
        for (auto* m : { &twin, &same, &stale })
            m->push (in, in, 32, 1.0 / rate);
        different.push (other.data() + chunk * 32, other.data() + chunk * 32, 32, 1.0 / rate);
        if (chunk % 3 == 0)
            (void) twin.loudness();   // read now and then: at times its reading is of older sums
        auto fresh = [] (JovrinProcessor::KMeter m) { return m.validTime < 0.75 ? -100.0f : (float) (10.0 * std::log10 (std::max (m.meanSquare, 1e-12)) - 0.691); };
        EXPECT_EQ (same.loudness (twin), fresh (same)) << chunk;
        EXPECT_EQ (different.loudness (twin), fresh (different)) << chunk;
        if (chunk % 3 == 1)
        {
            EXPECT_EQ (stale.loudness (twin), fresh (stale)) << chunk;
        }
    }
    EXPECT_GT (same.loudness(), -40.0f);
}

// A reading is the float the library's logarithm gives, to the bit: over the meters' whole range, at and
// below their floor, for sums that are not finite, and for sums whose reading lies a hair from halfway
// between two floats, where any logarithm but the library's own could round the other way.
TEST (KMeter, AReadingIsTheLibraryLogarithmsFloatToTheBit)
{
    std::vector<double> sums { 0.0, -0.0, 1.0e-300, 1.0e-12, std::nextafter (1.0e-12, 1.0), 0.5, 1.0, 2.0, std::sqrt (2.0),
                               std::nextafter (std::sqrt (2.0), 2.0), 1.0e300, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN() };
    for (int i = 0; i < 100000; ++i)
        sums.push_back (std::pow (10.0, -14.0 + 17.0 * i / 100000.0) * (1.0 + 1.0e-7 * (i % 7)));
    for (auto target = -125.0f; target < 30.0f; target += 0.37f)
    {
        const auto halfway = ((double) target + (double) std::nextafter (target, 100.0f)) / 2.0;
        const auto m = std::pow (10.0, (halfway + 0.691) / 10.0);
        for (auto v : { std::nextafter (m, 0.0), m, std::nextafter (m, 2.0) })
            sums.push_back (v);
    }
    int apart = 0;
    for (auto v : sums)
    {
        JovrinProcessor::KMeter ours, library;
        for (auto* m : { &ours, &library })
        {
            m->meanSquare = v;
            m->validTime = 1.0;
        }
        const auto read = ours.loudness();
        JovrinProcessor::KMeter::libraryReadings = true;
        const auto expected = library.loudness();
        JovrinProcessor::KMeter::libraryReadings = false;
        if (std::memcmp (&read, &expected, sizeof read) != 0 && ++apart <= 5)
            ADD_FAILURE() << v << " reads " << read << ", the library " << expected;
    }
    EXPECT_EQ (apart, 0);
}

// The processor measures three meters in one pass; each must read what it reads on its own, to the bit,
// whatever each was fed before and whatever it is fed now (silence, which counts for nothing, included),
// and also when the third is fed the very samples of the first, from the same or from another history, or
// with the first's filters but sums of its own.
TEST (KMeter, ThreeMetersInOnePassReadAsEachOnItsOwn)
{
    const auto voice = jv::testing::vowel (220.0, 0.5, rate, 0.4f);
    const auto hiss = jv::testing::noise (0.5, rate, 0.2f, 4);
    const std::vector<float> quiet (voice.size(), 0.0f);
    struct Feed { const std::vector<float>* left; const std::vector<float>* right; };
    struct Case { const char* name; Feed feeds[3][3]; double thirdsSum = 0.0; };
    const Case cases[] = {
        { "each its own", { { { &voice, &hiss }, { &hiss, &voice }, { &voice, &voice } },
                            { { &hiss, &hiss }, { &quiet, &quiet }, { &hiss, &quiet } },
                            { { &quiet, &voice }, { &voice, &voice }, { &quiet, &hiss } } } },
        { "third shares the first's samples", { { { &voice, &hiss }, { &hiss, &voice }, { &voice, &hiss } },
                                                { { &hiss, &hiss }, { &quiet, &quiet }, { &hiss, &hiss } },
                                                { { &voice, &hiss }, { &voice, &voice }, { &voice, &hiss } } } },
        { "third has the first's filters, not its sums", { { { &voice, &hiss }, { &hiss, &voice }, { &voice, &hiss } },
                                                            { { &hiss, &hiss }, { &quiet, &quiet }, { &hiss, &hiss } },
                                                            { { &voice, &hiss }, { &hiss, &voice }, { &voice, &hiss } } },
          0.01 },
    };

    for (const auto& c : cases)
    {
        std::array<JovrinProcessor::KMeter, 3> together, alone;
        for (int m = 0; m < 3; ++m)
        {
            together[(size_t) m].prepare (rate);
            alone[(size_t) m].prepare (rate);
        }
        if (c.thirdsSum > 0.0)
            for (auto* m : { &together[2], &alone[2] })
            {
                m->meanSquare = c.thirdsSum;
                m->validTime = 1.0;
            }
        for (int part = 0; part < 3; ++part)
            for (size_t at = 0; at + 32 <= voice.size(); at += 32)
            {
                const float* in[3][2];
                for (int m = 0; m < 3; ++m)
                {
                    in[m][0] = c.feeds[m][part].left->data() + at;
                    in[m][1] = c.feeds[m][part].right->data() + at;
                    alone[(size_t) m].push (in[m][0], in[m][1], 32, 1.0 / rate);
                }
                JovrinProcessor::KMeter::pushThree (together[0], in[0][0], in[0][1], together[1], in[1][0], in[1][1],
                                                    together[2], in[2][0], in[2][1], 32, 1.0 / rate);
            }
        for (int m = 0; m < 3; ++m)
        {
            const auto& t = together[(size_t) m];
            const auto& a = alone[(size_t) m];
            EXPECT_EQ (t.meanSquare, a.meanSquare) << c.name << ", meter " << m;
            EXPECT_EQ (t.validTime, a.validTime) << c.name << ", meter " << m;
            for (auto [x, y] : { std::pair { t.shelfLeft, a.shelfLeft }, { t.shelfRight, a.shelfRight },
                                 { t.highPassLeft, a.highPassLeft }, { t.highPassRight, a.highPassRight } })
            {
                EXPECT_EQ (x.s1, y.s1) << c.name << ", meter " << m;
                EXPECT_EQ (x.s2, y.s2) << c.name << ", meter " << m;
            }
        }
    }
}

// pushThree's loops take the machine's widest registers where it has them; each path must leave every
// meter as its own push leaves it, and the filter and envelope run beside them as their own loops leave
// them, to the bit, for runs of any length and for samples the filters turn denormal, or that are not finite.
TEST (KMeter, ThreeMetersInOnePassGiveEachOnesOwnBitsOnEveryPath)
{
    auto voice = jv::testing::vowel (220.0, 0.3, rate, 0.4f);
    const auto hiss = jv::testing::noise (0.3, rate, 0.2f, 4);
    auto tiny = voice, broken = hiss;
    for (size_t i = 0; i < tiny.size(); ++i)
        tiny[i] *= (i / 300) % 2 == 0 ? 1.0e-36f : 1.0e-40f;
    for (size_t i = 2000; i < 2400; i += 37)
        broken[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    // A high-pass as the analyzer's brightness filter is.
    const JovrinProcessor::KMeter::Biquad brightness { 0.77f, -1.54f, 0.77f, -1.48f, 0.6f };
    // a's right channel is b unless a case gives it: a mono a, one that turns mono halfway (its two
    // filter states then differ), and one whose right differs from its left in a single sample.
    auto turnsMono = voice, oneApart = voice;
    std::copy (hiss.begin(), hiss.begin() + (long) hiss.size() / 2, turnsMono.begin());
    oneApart[1234] = std::nextafter (oneApart[1234], 1.0f);
    enum Third { own, twin, sameFilters };
    // A right high-pass that starts a state apart from its left, in the third alone (its filters are then
    // not a's), or in a and the third alike (a's two channels then are not one signal).
    enum Apart { none, thirdsRight, bothRights };
    struct Case { const char* name; int run; const std::vector<float>* a; const std::vector<float>* b; Third third;
                  const std::vector<float>* aRight = nullptr; Apart apart = none; };
    const Case cases[] = {
        { "own third, runs of 32", 32, &voice, &hiss, own },        { "own third, runs of 7", 7, &hiss, &voice, own },
        { "twin third, runs of 13", 13, &voice, &hiss, twin },      { "twin third, runs of 1", 1, &hiss, &voice, twin },
        { "shared filters, runs of 5", 5, &voice, &voice, sameFilters },
        { "denormal filter states", 32, &tiny, &tiny, twin },      { "denormals, own third", 9, &tiny, &voice, own },
        { "not finite", 32, &broken, &voice, twin },                { "not finite, own third", 11, &voice, &broken, own },
        { "mono a, runs of 32", 32, &voice, &hiss, twin, &voice },  { "mono a, runs of 6", 6, &hiss, &voice, twin, &hiss },
        { "mono a, runs of 3", 3, &voice, &hiss, twin, &voice },   { "mono a, runs of 1", 1, &voice, &hiss, sameFilters, &voice },
        { "mono a, own third", 8, &voice, &hiss, own, &voice },    { "a turns mono", 32, &voice, &hiss, twin, &turnsMono },
        { "a mono but one sample", 32, &voice, &hiss, twin, &oneApart },
        { "mono a, denormals", 32, &tiny, &voice, twin, &tiny },   { "mono a, not finite", 17, &broken, &voice, twin, &broken },
        { "third's right high-pass apart", 32, &voice, &hiss, twin, &voice, thirdsRight },
        { "mono a, right high-passes apart", 32, &voice, &hiss, twin, &voice, bothRights },
        { "a mono but one sample, runs of 13", 13, &voice, &hiss, twin, &oneApart },
    };
    const auto same = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
    for (const auto& c : cases)
        for (int path : { 0, 1, 2, 3 })
            for (int besides : { 0, 1, 2 })
            {
                const auto baseline = path == 0, ownRegister = path == 2, monoInTwoLanes = path == 3;
                const auto withBeside = besides > 0, withEnvelope = besides > 1;
                std::array<JovrinProcessor::KMeter, 3> together, alone;
                for (auto* m : { &together, &alone })
                    for (auto& k : *m)
                        k.prepare (rate);
                if (c.third == sameFilters)
                    for (auto* m : { &together[2], &alone[2] })
                        m->meanSquare = 0.01;
                for (auto* m : { &together, &alone })
                    for (int k = c.apart == bothRights ? 0 : 2; c.apart != none && k < 3; k += 2)
                        (*m)[(size_t) k].highPassRight.s2 = 1.0e-3f;
                auto besideFilter = brightness, ownFilter = brightness;
                double besideIn = 0.0, besideOut = 0.0, ownIn = 0.0, ownOut = 0.0;
                // An expander's times at 48 kHz, from a level its attack and release both take turns at.
                auto envelope = 0.05f, ownEnvelope = envelope;
                jv::InputExpander::Follower follower { envelope, 0.979382f, 0.999583f };
                const auto& thirdIn = c.third == own ? *c.b : *c.a;
                JovrinProcessor::KMeter::baselineLoops = baseline;
                JovrinProcessor::KMeter::besideInOwnRegister = ownRegister;
                JovrinProcessor::KMeter::oneSignalInOneLane = ! monoInTwoLanes;
                for (size_t at = 0; at < c.a->size(); at += (size_t) c.run)
                {
                    const auto n = (int) std::min ((size_t) c.run, c.a->size() - at);
                    const float* a = c.a->data() + at;
                    const float* b = c.b->data() + at;
                    const float* third = thirdIn.data() + at;
                    const float* aRight = c.aRight != nullptr ? c.aRight->data() + at : b;
                    alone[0].push (a, aRight, n, 1.0 / rate);
                    alone[1].push (b, a, n, 1.0 / rate);
                    alone[2].push (third, aRight, n, 1.0 / rate);
                    for (int i = 0; i < n; ++i)
                    {
                        const auto y = ownFilter.processSample (a[i]);
                        ownIn += (double) a[i] * a[i];
                        ownOut += (double) y * y;
                        if (withEnvelope)
                            ownEnvelope = jv::InputExpander::next (ownEnvelope, a[i], follower.attack, follower.release);
                    }
                    const JovrinProcessor::KMeter::Beside beside { besideFilter, a, besideIn, besideOut,
                                                                   withEnvelope ? &follower : nullptr };
                    JovrinProcessor::KMeter::pushThree (together[0], a, aRight, together[1], b, a, together[2], third, aRight, n,
                                                        1.0 / rate, withBeside ? &beside : nullptr);
                }
                JovrinProcessor::KMeter::baselineLoops = false;
                JovrinProcessor::KMeter::besideInOwnRegister = false;
                JovrinProcessor::KMeter::oneSignalInOneLane = true;
                const auto name = std::string (c.name) + (baseline ? ", plain" : ownRegister ? ", widest, beside alone"
                                                          : monoInTwoLanes ? ", widest, mono in two lanes" : ", widest")
                                + (withBeside ? ", beside" : "")
                                + (withEnvelope ? " with the envelope" : "");
                for (int m = 0; m < 3; ++m)
                {
                    const auto& t = together[(size_t) m];
                    const auto& o = alone[(size_t) m];
                    EXPECT_TRUE (same (t.meanSquare, o.meanSquare) && same (t.validTime, o.validTime))
                        << name << ", meter " << m << ": " << t.meanSquare << " vs " << o.meanSquare;
                    EXPECT_TRUE (same (t.shelfLeft, o.shelfLeft) && same (t.shelfRight, o.shelfRight)
                                 && same (t.highPassLeft, o.highPassLeft) && same (t.highPassRight, o.highPassRight))
                        << name << ", meter " << m;
                }
                if (withBeside)
                {
                    EXPECT_TRUE (same (besideFilter, ownFilter) && same (besideIn, ownIn) && same (besideOut, ownOut))
                        << name << ": " << besideOut << " vs " << ownOut;
                }
                EXPECT_TRUE (same (envelope, ownEnvelope)) << name << ": " << envelope << " vs " << ownEnvelope;
            }
}

// The analyzer's filter runs in the meters' pass while the meters run and in its own loop while they
// rest (bypassed): either way the analysis must be what the plain loop gives, to the bit.
TEST_F (AudioPath, TheAnalyzersFilterInTheMetersPassAnalysesAsItsOwnLoop)
{
    JovrinProcessor plain;
    jv::testing::ProcessorInternals::listenBesideMeters (plain) = false;
    for (auto* q : { &p, &plain })
        emptyAtQualityOne (*q);
    auto voice = jv::testing::vowel (220.0, 1.2, rate, 0.3f);
    const auto hiss = jv::testing::noise (1.2, rate, 0.05f, 9);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] += (i / 9600) % 2 == 0 ? hiss[i] : 0.0f;
    const int buffers[] = { 32, 7, 100, 1, 45 };
    juce::AudioBuffer<float> b (2, 100);
    size_t at = 0;
    int blocks = 0, mismatches = 0;
    for (int round = 0; at < voice.size(); ++round)
    {
        const auto bypass = (round / 40) % 2 == 1 ? 1.0f : 0.0f;
        for (auto* q : { &p, &plain })
            if (auto* param = q->getParameterTree().getParameter ("bypass"))
                param->setValueNotifyingHost (param->convertTo0to1 (bypass));
        const auto n = (int) std::min ((size_t) buffers[round % 5], voice.size() - at);
        std::array<JovrinProcessor::Telemetry::Words, 2> words;
        for (int k = 0; k < 2; ++k)
        {
            auto& q = k == 0 ? p : plain;
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (voice.begin() + (long) at, voice.begin() + (long) at + n, block.getWritePointer (ch));
            q.processBlock (block, midi);
            words[(size_t) k] = q.telemetry.read();
        }
        at += (size_t) n;
        ++blocks;
        mismatches += words[0] != words[1] || p.padX.load() != plain.padX.load() || p.padY.load() != plain.padY.load()
                   || p.voiceActivity.load() != plain.voiceActivity.load();
    }
    EXPECT_GT (p.voiceActivity.load(), 0.0f);
    EXPECT_GT (blocks, 100);
    EXPECT_EQ (mismatches, 0);
}

// A resting mix takes its smoothers' values as they are, not from their filled arrays, and while the
// input gain and an open expander's gain rest the input loop hands the rack its input: the output and
// both traces must be the plain loops' to the bit, also while the bypass and the gains move, through
// pauses the expander closes in, for host buffers that split chunks anywhere, and where the tap's rings wrap.
TEST_F (AudioPath, TheRestingPathsGiveThePlainLoopsBitsInTheOutputAndBothTraces)
{
    JovrinProcessor plain;
    jv::testing::ProcessorInternals::restingPaths (plain) = false;
    for (auto* q : { &p, &plain })
        emptyAtQualityOne (*q);
    const auto seconds = 1.5 * jv::scope::Tap::size / rate;
    auto voice = jv::testing::vowel (220.0, seconds, rate, 0.3f);
    auto hiss = jv::testing::noise (seconds, rate, 0.1f, 5);
    for (size_t i = 0; i < voice.size(); ++i)
        if (i % 40000 > 34000)
            voice[i] = hiss[i] = 0.0f;
    const int buffers[] = { 32, 7, 100, 1, 45, 64, 3 };
    juce::AudioBuffer<float> b (2, 100);
    size_t at = 0;
    int blocks = 0, mismatches = 0;
    for (int round = 0; at < voice.size(); ++round)
    {
        // Later on, without bypass moves or the loudness match, the mix comes to rest, though the two
        // inputs differ: first bypassed, then not (the bypass mix only once its fall reaches zero).
        const auto late = round >= 1000;
        const auto bypass = (! late && (round / 50) % 4 == 1) || (late && round < 2000) ? 1.0f : 0.0f;
        const auto gain = (round / 70) % 3 == 2 ? -4.0f : 0.0f;
        const auto inGain = (round / 90) % 3 == 1 ? 5.0f : 0.0f;
        const auto match = late ? 0.0f : 1.0f;
        for (auto* q : { &p, &plain })
        {
            setOn (*q, "bypass", bypass);
            setOn (*q, "out_gain", gain);
            setOn (*q, "in_gain", inGain);
            setOn (*q, "ab_match", match);
        }
        const auto n = (int) std::min ((size_t) buffers[round % 7], voice.size() - at);
        std::array<std::vector<float>, 2> out;
        for (int k = 0; k < 2; ++k)
        {
            auto& q = k == 0 ? p : plain;
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, n);
            std::copy (voice.begin() + (long) at, voice.begin() + (long) at + n, block.getWritePointer (0));
            std::copy (hiss.begin() + (long) at, hiss.begin() + (long) at + n, block.getWritePointer (1));
            q.processBlock (block, midi);
            out[(size_t) k].assign (block.getReadPointer (0), block.getReadPointer (0) + n);
            out[(size_t) k].insert (out[(size_t) k].end(), block.getReadPointer (1), block.getReadPointer (1) + n);
        }
        at += (size_t) n;
        ++blocks;
        mismatches += std::memcmp (out[0].data(), out[1].data(), sizeof (float) * out[0].size()) != 0;
    }
    EXPECT_GT (blocks, 1000);
    EXPECT_EQ (mismatches, 0);
    ASSERT_EQ (p.scopeTap.written.load(), plain.scopeTap.written.load());
    ASSERT_GT (p.scopeTap.written.load(), (std::uint64_t) jv::scope::Tap::size);
    int traceMismatches = 0;
    for (int i = 0; i < jv::scope::Tap::size; ++i)
    {
        const auto d = p.scopeTap.dry[(size_t) i].load(), dPlain = plain.scopeTap.dry[(size_t) i].load();
        const auto o = p.scopeTap.out[(size_t) i].load(), oPlain = plain.scopeTap.out[(size_t) i].load();
        traceMismatches += std::memcmp (&d, &dPlain, sizeof (float)) != 0 || std::memcmp (&o, &oPlain, sizeof (float)) != 0;
    }
    EXPECT_EQ (traceMismatches, 0);
    EXPECT_NE (p.scopeTap.out[5].load(), 0.0f);
}

// While the expander stays open its envelope is followed in the meters' pass, after the rack: the output
// and the analysis must be what the envelope's own loop gives, to the bit, also in the chunk whose envelope
// sinks through the threshold, while the gain reopens after a pause, and around bypass and gain moves.
TEST_F (AudioPath, TheExpandersEnvelopeInTheMetersPassExpandsAsItsOwnLoop)
{
    JovrinProcessor plain;
    jv::testing::ProcessorInternals::envelopeBesideMeters (plain) = false;
    for (auto* q : { &p, &plain })
        emptyAtQualityOne (*q);
    // A phrase, a tail about -60 dB (inside the expansion range) its envelope sinks into, a pause, and
    // a phrase again; then the same with the input gain moving and the bypass engaged for a while.
    std::vector<float> in;
    auto phrase = [&] (double seconds) {
        const auto v = jv::testing::vowel (220.0, seconds, rate, 0.3f);
        in.insert (in.end(), v.begin(), v.end());
    };
    auto tone = [&] (int samples, float level) {
        for (int i = 0; i < samples; ++i)
            in.push_back (level * std::sin (0.03f * (float) in.size()));
    };
    for (int twice = 0; twice < 2; ++twice)
    {
        phrase (0.3);
        tone (4800, 0.0011f);
        tone (2400, 0.0f);
        phrase (0.2);
        tone (3000, 0.0014f);
    }
    const int buffers[] = { 32, 7, 100, 1, 45, 64 };
    juce::AudioBuffer<float> b (2, 100);
    size_t at = 0;
    int blocks = 0, mismatches = 0;
    for (int round = 0; at < in.size(); ++round)
    {
        const auto secondHalf = at > in.size() / 2;
        const auto gain = secondHalf ? ((round / 25) % 2 == 0 ? 6.0f : -3.0f) : 0.0f;
        const auto bypass = secondHalf && (round / 60) % 3 == 1 ? 1.0f : 0.0f;
        for (auto* q : { &p, &plain })
        {
            q->getParameterTree().getParameter ("in_gain")->setValueNotifyingHost (
                q->getParameterTree().getParameter ("in_gain")->convertTo0to1 (gain));
            q->getParameterTree().getParameter ("bypass")->setValueNotifyingHost (
                q->getParameterTree().getParameter ("bypass")->convertTo0to1 (bypass));
        }
        const auto n = (int) std::min ((size_t) buffers[round % 6], in.size() - at);
        std::array<std::vector<float>, 2> out;
        std::array<JovrinProcessor::Telemetry::Words, 2> words;
        for (int k = 0; k < 2; ++k)
        {
            auto& q = k == 0 ? p : plain;
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (in.begin() + (long) at, in.begin() + (long) at + n, block.getWritePointer (ch));
            q.processBlock (block, midi);
            out[(size_t) k].assign (block.getReadPointer (0), block.getReadPointer (0) + n);
            out[(size_t) k].insert (out[(size_t) k].end(), block.getReadPointer (1), block.getReadPointer (1) + n);
            words[(size_t) k] = q.telemetry.read();
        }
        at += (size_t) n;
        ++blocks;
        mismatches += std::memcmp (out[0].data(), out[1].data(), out[0].size() * sizeof (float)) != 0
                   || words[0] != words[1] || p.inputMeter.load() != plain.inputMeter.load();
    }
    EXPECT_GT (blocks, 300);
    EXPECT_EQ (mismatches, 0);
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

// The buses are read again only after a parameter changed: each move made while playing must reach the
// stages in the next frame, one after another.
TEST_F (AudioPath, BusSettingsMovedWhilePlayingReachTheStagesInTheNextFrame)
{
    using namespace jv::busProp;
    struct Case { int bus; int prop; float value; };
    const Case cases[] = { { 0, level, -6.0f }, { 4, pan, 0.5f }, { 5, mute, 1.0f }, { 6, lowcut, 200.0f },
                           { 3, dsend, 0.25f }, { 1, solo, 1.0f }, { 0, level, 3.0f } };
    auto reading = [] (const jv::BusSettings& b, int prop)
    {
        const float values[] = { b.level, b.pan, b.width, b.mute ? 1.0f : 0.0f, b.solo ? 1.0f : 0.0f, b.lowcut,
                                 b.highcut, b.drive, b.comp, b.rsend, b.dsend, b.asend };
        return values[prop];
    };
    p.prepareToPlay (rate, 32);
    play (std::vector<float> (320, 0.25f));
    for (const auto& c : cases)
    {
        set (jv::busId (c.bus, c.prop), c.value);
        play (std::vector<float> (32, 0.25f));
        EXPECT_FLOAT_EQ (reading (p.getStageContext().buses[(size_t) c.bus], c.prop), c.value)
            << jv::busId (c.bus, c.prop);
    }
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

namespace
{
/** The processor with its own units: the default chain of stages plus two modules. */
class RealUnits : public jv::testing::JuceTest
{
protected:
    JovrinProcessor p;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block { 2, 256 };
    std::vector<float> voice = jv::testing::vowel (220.0, 1.0, rate, 0.4f);
    size_t position = 0;

    void set (const juce::String& id, float realValue)
    {
        auto* param = p.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    float value (const juce::String& id)
    {
        auto* param = p.getParameterTree().getParameter (id);
        return param->convertFrom0to1 (param->getValue());
    }

    /** Plays the voice in buffers of 256 under the real-time guard; returns the output's peak, or -1 when
        an output sample was not finite. */
    float play (int blocks, ::testing::AssertionResult& safe)
    {
        float peak = 0.0f;
        safe = jv::testing::runsRealtimeSafe ([&] {
            for (int k = 0; k < blocks; ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        block.setSample (ch, i, voice[(position + (size_t) i) % voice.size()]);
                position += 256;
                p.processBlock (block, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                    {
                        const auto v = block.getSample (ch, i);
                        peak = std::isfinite (v) && peak >= 0.0f ? std::max (peak, std::abs (v)) : -1.0f;
                    }
            }
        });
        return peak;
    }

    /** A module move the way the edit interface makes one: queue it inside an odd rack version, swap the
        two slots' parameters, finish the edit. */
    void move (int from, int to)
    {
        p.rackVersion.fetch_add (1);
        ASSERT_TRUE (p.queueMove (from, to));
        std::vector<juce::String> ids { "type", "bypass" };
        for (int c = 1; c <= 32; ++c)
            ids.push_back ("control" + juce::String (c));
        for (const auto& suffix : ids)
        {
            const auto a = value (jv::rack::slotId (from, suffix)), b = value (jv::rack::slotId (to, suffix));
            set (jv::rack::slotId (from, suffix), b);
            set (jv::rack::slotId (to, suffix), a);
        }
        p.rackVersion.fetch_add (1);
    }
};
} // namespace

TEST_F (RealUnits, MovesQualitySwitchesAndBypassRunRealtimeSafeWithFiniteOutputWithinTheCeiling)
{
    set (jv::rack::slotId (6, "type"), 7.0f);      // Clean
    set (jv::rack::slotId (7, "type"), 11.0f);     // Comp
    set ("quality", 1.0f);
    p.prepareToPlay (rate, 256);
    p.handleAsyncUpdate();

    ::testing::AssertionResult safe = ::testing::AssertionSuccess();
    const auto first = play (40, safe);
    EXPECT_TRUE (safe);
    EXPECT_GT (first, 0.01f);
    EXPECT_LE (first, jv::Limiter::ceiling);
    for (int t : { 2, 3, 4, 1, 5, 6 })
        EXPECT_NE (p.unitAt ((int) (std::find (jv::rack::defaultChain.begin(), jv::rack::defaultChain.end(), t) - jv::rack::defaultChain.begin()), t), nullptr)
            << jv::rack::typeName (t);

    const auto* clean = p.unitAt (6, 7);
    const auto* comp = p.unitAt (7, 11);
    ASSERT_NE (clean, nullptr);
    ASSERT_NE (comp, nullptr);
    move (6, 7);
    move (1, 2);
    const auto afterMoves = play (40, safe);
    EXPECT_TRUE (safe);
    EXPECT_EQ (p.unitAt (7, 7), clean);
    EXPECT_EQ (p.unitAt (6, 11), comp);
    EXPECT_GT (afterMoves, 0.01f);
    EXPECT_LE (afterMoves, jv::Limiter::ceiling);

    set ("quality", 0.0f);
    const auto tracking = play (40, safe);
    EXPECT_TRUE (safe);
    EXPECT_GT (tracking, 0.01f);
    EXPECT_LE (tracking, jv::Limiter::ceiling);
    p.handleAsyncUpdate();
    EXPECT_EQ (p.getLatencySamples(), p.rackLatency());

    set ("bypass", 1.0f);
    set ("in_gain", 12.0f);
    voice[100] = std::numeric_limits<float>::quiet_NaN();
    voice[200] = std::numeric_limits<float>::infinity();
    voice[300] = 1e30f;
    const auto bypassed = play (40, safe);
    EXPECT_TRUE (safe);
    EXPECT_GE (bypassed, 0.0f) << "a non-finite output sample";
    EXPECT_LE (bypassed, jv::Limiter::ceiling);
}

TEST_F (AudioPath, BypassedGarbageInputLeavesWithinTheCeiling)
{
    set ("bypass", 1.0f);
    p.prepareToPlay (rate, 512);
    std::vector<float> in (9600);
    const float bad[] = { 1e30f, -1e30f, 64.5f, std::numeric_limits<float>::infinity(), 0.95f, -0.99f };
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = bad[i % 6];
    for (auto v : play (in))
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= jv::Limiter::ceiling) << v;
}

TEST_F (AudioPath, PrepareReadiesTheUnitsThatScenesAndComparisonSidesName)
{
    set (jv::rack::slotId (4, "type"), 12.0f);
    p.recallScene (1);                             // scene 1 keeps Heat in slot 5; the live rack has none
    ASSERT_NE (p.slotType (4), 12);
    p.prepareToPlay (rate, 512);
    EXPECT_NE (p.unitAt (4, 12), nullptr);
    EXPECT_NE (p.unitAt (4, p.slotType (4)), nullptr);
}

TEST_F (AudioPath, ModuleMoveSwapsBehindAFadeToSilenceWithoutAStep)
{
    set (jv::rack::slotId (0, "type"), 7.0f);
    set (jv::rack::slotId (1, "type"), 8.0f);
    p.prepareToPlay (rate, 512);
    unit (0, 7)->gain = 0.5f;
    unit (1, 8)->gain = 0.8f;
    play (std::vector<float> (640, 0.3f));
    const auto* seven = p.unitAt (0, 7);

    p.rackVersion.fetch_add (1);
    ASSERT_TRUE (p.queueMove (0, 1));
    for (const auto& suffix : { "type", "bypass" })
    {
        const auto a = p.getParameterTree().getParameter (jv::rack::slotId (0, suffix))->getValue();
        const auto b = p.getParameterTree().getParameter (jv::rack::slotId (1, suffix))->getValue();
        p.getParameterTree().getParameter (jv::rack::slotId (0, suffix))->setValueNotifyingHost (b);
        p.getParameterTree().getParameter (jv::rack::slotId (1, suffix))->setValueNotifyingHost (a);
    }
    p.rackVersion.fetch_add (1);

    const auto out = play (std::vector<float> (32 * 20, 0.3f));
    EXPECT_EQ (p.unitAt (1, 7), seven);
    int silent = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        silent += out[i] == 0.0f ? 1 : 0;
        if (i > 0)
        {
            ASSERT_LT (std::abs (out[i] - out[i - 1]), 0.005f) << i;
        }
    }
    EXPECT_GE (silent, 1) << "the swap happens while the output is silent";
    EXPECT_NEAR (out.back(), 0.3f * 0.4f, 1e-6f);
}

namespace
{
std::atomic<bool> slowUnitDestroyed { false };
std::atomic<bool> slowPrepareStarted { false };
std::atomic<bool> preparedAfterDestruction { false };

/** A unit that takes long to prepare, as the voice modules do, and notes whether it outlived its processor. */
class SlowUnit : public jv::rack::Unit
{
public:
    ~SlowUnit() override { slowUnitDestroyed = true; }
    void prepareUnit (double, int, int) override
    {
        slowPrepareStarted = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        if (slowUnitDestroyed)
            preparedAfterDestruction = true;
    }
    void resetUnit() override {}
    int unitLatency() const override { return 0; }
    void process (juce::AudioBuffer<float>&, juce::MidiBuffer&, const brannoc::host::TransportSnapshot&) override {}
};

class Teardown : public jv::testing::JuceTest {};
} // namespace

TEST_F (Teardown, DestroyingOnAHostThreadWaitsForTheDeferredWorkToFinish)
{
    auto p = std::make_unique<JovrinProcessor>();
    p->setUnitFactory ([] (int, jv::rack::StageContext&) -> std::unique_ptr<jv::rack::Unit> { return std::make_unique<SlowUnit>(); });
    for (int s = 0; s < 8; ++s)
        p->getParameterTree().getParameter (jv::rack::slotId (s, "type"))->setValueNotifyingHost (0.0f);
    p->prepareToPlay (rate, 512);
    auto* type = p->getParameterTree().getParameter (jv::rack::slotId (0, "type"));
    type->setValueNotifyingHost (type->convertTo0to1 (9.0f));
    slowPrepareStarted = false;
    slowUnitDestroyed = false;
    preparedAfterDestruction = false;

    // The host deletes the plug-in while the message thread is preparing the new unit.
    auto* processor = p.get();
    std::thread host ([&p] {
        while (! slowPrepareStarted)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        p.reset();
    });
    processor->handleAsyncUpdate();
    host.join();
    EXPECT_TRUE (slowUnitDestroyed);
    EXPECT_FALSE (preparedAfterDestruction);
}
