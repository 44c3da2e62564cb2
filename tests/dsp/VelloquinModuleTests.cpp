#include "dsp/VelloquinModule.h"

#include "xplugin/KeyReader.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/PitchMeasure.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

using namespace jv::testing;
using brannoc::dsp::ScaleId;
using brannoc::dsp::VelloquinModule;
using Velloquin = ModuleHost<VelloquinModule>;

namespace
{
class Velloquin_ : public JuceTest
{
protected:
    TempoBusFolder bus;   // the module joins both bus pollers: keep them off the user's real bus
};
using VelloquinModuleTest = Velloquin_;

/** Only the harmony voices reach the output. */
void harmonyOnly (Velloquin& v, int engine)
{
    v.set ("engineQuality", (float) engine).set ("harmonyOn", 1.0f).set ("harmonyMix", 1.0f).set ("character", 1.0f)
        .set ("humanize", 0.0f).set ("leadLevel", -100.0f).set ("atmosLevel", -100.0f).set ("ensembleLevel", -100.0f)
        .set ("lowMono", 0.0f).set ("h1level", 0.0f);
    for (const char* off : { "h2on", "h3on", "h4on" })
        v.set (off, 0.0f);
}
} // namespace

TEST_F (VelloquinModuleTest, ParametersComeInTheirFixedOrder)
{
    VelloquinModule m;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    m.addParameters (list, "v.");
    ASSERT_EQ ((int) list.size(), VelloquinModule::numParameters);
    const char* voices[] = { "h1int", "h1on", "h1level", "h2int", "h2on", "h2level",
                             "h3int", "h3on", "h3level", "h4int", "h4on", "h4level" };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (list[(size_t) (21 + i)]->getParameterID(), juce::String ("v.") + voices[i]) << i + 22;
    for (auto& p : list)
        EXPECT_TRUE (p->getParameterID().startsWith ("v."));

    struct Case { int number; const char* id; const char* name; };
    for (auto c : { Case { 1, "input", "Input" }, { 5, "bypass", "Bypass" }, { 12, "engineQuality", "Engine" },
                    { 22, "h1int", "Voice 1 Interval" }, { 32, "h4on", "Voice 4 On" }, { 33, "h4level", "Voice 4 Level" },
                    { 48, "lowMonoFreq", "Low Mono Freq" }, { 56, "trailSizeMs", "Trail Size" } })
    {
        const auto& p = *list[(size_t) c.number - 1];
        EXPECT_EQ (p.getParameterID(), juce::String ("v.") + c.id) << c.number;
        EXPECT_EQ (p.getName (100), c.name) << c.number;
    }

    Velloquin v;
    const auto& params = v.host.getParameters();
    const auto* freq = dynamic_cast<juce::RangedAudioParameter*> (params[47]);
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 40.0 + 360.0 * std::pow (0.5, 1.0 / 0.4), 0.5);
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 103.6, 0.5);

    auto* lowMono = params[46];
    lowMono->setValueNotifyingHost (0.3f);
    EXPECT_EQ (lowMono->getValue(), 0.0f);
    lowMono->setValueNotifyingHost (0.7f);
    EXPECT_EQ (lowMono->getValue(), 1.0f);

    struct Default { const char* id; float value; };
    for (auto d : { Default { "voiceCount", 1 }, { "engineQuality", 1 }, { "alignOn", 1 }, { "followKey", 1 },
                    { "h1on", 1 }, { "h2int", 8 }, { "h3int", 7 }, { "h3on", 0 }, { "h4int", 2 }, { "lowMono", 1 },
                    { "width", 1.2f }, { "duckReleaseMs", 180 }, { "ensembleLevel", -3 } })
        EXPECT_FLOAT_EQ (v.state->getRawParameterValue (d.id)->load(), d.value) << d.id;
}

TEST_F (VelloquinModuleTest, BypassLeavesEveryInputSampleAtTheReportedLatencyAndQuietMeters)
{
    // Undelayed, a bypassed module would play 6144 samples ahead of what the rack compensates.
    Velloquin v;
    v.set ("bypass", 1.0f);
    Channels ch { noise (0.2, 48000.0, 0.4f, 1), noise (0.2, 48000.0, 0.4f, 2) };
    const auto in = ch;
    v.process (ch);
    const auto latency = (size_t) v.module.latencySamples();
    ASSERT_GT (latency, 0u);
    for (size_t c = 0; c < 2; ++c)
    {
        auto delayed = std::vector<float> (latency, 0.0f);
        delayed.insert (delayed.end(), in[c].begin(), in[c].end() - (long) latency);
        EXPECT_EQ (ch[c], delayed) << c;
    }
    const auto m = v.module.meters();
    EXPECT_EQ (m.leadPeakDb, -100.0f);
    EXPECT_EQ (m.choirPeakDb, -100.0f);
    EXPECT_EQ (m.atmosPeakDb, -100.0f);
    EXPECT_EQ (m.duckGain, 1.0f);
    EXPECT_EQ (m.character, 0.0f);
}

TEST_F (VelloquinModuleTest, CharacterCapsTheSettings)
{
    using C = VelloquinModule::Character;
    struct Case { const char* what; std::vector<std::pair<const char*, float>> params; C expected; };
    C defaults { 3.4f, 4, 12, 16, 0.35f, 2, 0.395f, 0.69f, 0.6f, 0, 0.275f, 0.042f, 0.028f, 0, 0.41f, 0.29f, 0.6f, 1.2f };
    C none { 2, 2, 6, 8, 0.15f, 0.5f, 0.15f, 0.7f, 0.6f, 0, 0.1f, 0, 0, 0, 0.2f, 0.15f, 0.6f, 1.0f };
    C full { 8, 8, 12, 16, 0.35f, 2, 0.5f, 0.25f, 0.1f, 0, 0.35f, 0.08f, 0.06f, 0, 0.9f, 0.3f, 0.4f, 1.7f };
    const Case cases[] = {
        { "defaults", {}, defaults },
        { "character 0", { { "character", 0.0f }, { "voiceCount", 2 } }, none },
        { "character 1, 8 voices, width 2", { { "character", 1.0f }, { "voiceCount", 2 }, { "width", 2.0f } }, full },
    };
    for (const auto& c : cases)
    {
        Velloquin v;
        for (auto [id, value] : c.params)
            v.set (id, value);
        const auto e = v.module.readCharacter();
        const float got[] = { e.voiceCurve, (float) e.voices, e.detune, e.timing, e.humanize, e.formantSpread, e.harmonyMix,
                              e.alignAmount, e.pitchTighten, e.destroyMix, e.drive, e.crush, e.ring, e.trailsMix,
                              e.trailBlend, e.reverbMix, e.duckAmount, e.width };
        const auto& x = c.expected;
        const float want[] = { x.voiceCurve, (float) x.voices, x.detune, x.timing, x.humanize, x.formantSpread, x.harmonyMix,
                               x.alignAmount, x.pitchTighten, x.destroyMix, x.drive, x.crush, x.ring, x.trailsMix,
                               x.trailBlend, x.reverbMix, x.duckAmount, x.width };
        for (size_t k = 0; k < std::size (got); ++k)
            EXPECT_NEAR (got[k], want[k], 1e-5) << c.what << ", value " << k;
    }

    struct Edge { std::vector<std::pair<const char*, float>> params; int voices; float harmonyMix, trailsMix, meter; };
    const Edge edges[] = {
        { { { "character", 0.25f }, { "voiceCount", 2 } }, 2, 0.325f, 0.0f, 0.25f },    // voice curve exactly 3
        { { { "character", 0.75f }, { "voiceCount", 2 } }, 4, 0.5f, 0.0f, 0.75f },      // exactly 6
        { { { "mode", 1 }, { "harmonyMix", 0.0f } }, 4, 0.15f, 0.0f, 0.35f },
        { { { "mode", 2 }, { "trailsMix", 0.95f }, { "character", 1.0f } }, 4, 0.5f, 0.85f, 1.0f },
        { { { "character", 1.4f }, { "voiceCount", 0 } }, 2, 0.5f, 0.0f, 1.4f },
    };
    for (const auto& e : edges)
    {
        Velloquin v;
        for (auto [id, value] : e.params)
            v.set (id, value);
        const auto c = v.module.readCharacter();
        EXPECT_EQ (c.voices, e.voices) << e.params[0].first << " " << e.params[0].second;
        EXPECT_NEAR (c.harmonyMix, e.harmonyMix, 1e-5) << e.params[0].first;
        EXPECT_NEAR (c.trailsMix, e.trailsMix, 1e-5) << e.params[0].first;
        EXPECT_FLOAT_EQ (v.module.meters().character, e.meter);
    }
}

TEST (VelloquinHarmony, TargetsAreStepsOfTheScale)
{
    struct Case { int note, root; ScaleId scale; int interval; int target; };
    const Case cases[] = {
        { 57, 0, ScaleId::major, 6, 60 },            // "3rd Above"
        { 57, 0, ScaleId::major, 0, 45 },            // "Octave Below"
        { 57, 0, ScaleId::minorPentatonic, 5, 58 },  // snapped to the scale
        { 57, 0, ScaleId::minorPentatonic, 0, 41 },
        { 57, 0, ScaleId::none, 6, 59 },             // semitone steps
        { 61, 0, ScaleId::major, 5, 60 },            // halfway snaps down
        { 57, 2, ScaleId::major, 6, 61 },
        { 57, 0, ScaleId::minor, 6, 60 },
        { 125, 0, ScaleId::major, 10, 127 },
        { 57, 0, ScaleId::major, 42, 57 },           // an unknown interval is unison
    };
    for (auto c : cases)
        EXPECT_EQ (VelloquinModule::harmonyTarget (c.note, c.root, c.scale, VelloquinModule::intervalDegrees (c.interval)), c.target)
            << c.note << " root " << c.root << " scale " << (int) c.scale << " interval " << c.interval;

    EXPECT_NEAR (VelloquinModule::harmonyRatio (57, 60, 225.0, 0.0f), std::pow (2.0, 3.0 / 12.0), 1e-12);
    EXPECT_NEAR (VelloquinModule::harmonyRatio (57, 60, 225.0, 1.0f), 261.6256 / 225.0, 1e-6);

    struct Map { int index; ScaleId scale; };
    for (auto m : { Map { 0, ScaleId::major }, { 1, ScaleId::minor }, { 2, ScaleId::dorian }, { 3, ScaleId::mixolydian },
                    { 4, ScaleId::harmonicMinor }, { 5, ScaleId::majorPentatonic }, { 6, ScaleId::minorPentatonic },
                    { 9, ScaleId::major } })
        EXPECT_EQ (VelloquinModule::scaleOfParameter (m.index), m.scale) << m.index;
    EXPECT_EQ (VelloquinModule::scaleOfSession (2), ScaleId::none);
}

TEST_F (VelloquinModuleTest, HarmonyVoiceSingsItsTargetOnEitherEngine)
{
    struct Case { int engine; float interval; double hz; };
    for (auto c : { Case { 0, 6, 261.6256 }, { 0, 0, 110.0 }, { 1, 6, 261.6256 }, { 1, 0, 110.0 } })
    {
        Velloquin v;
        harmonyOnly (v, c.engine);
        v.set ("h1int", c.interval);
        const auto x = harmonicTone (220.0, 1.5, 48000.0, 8, 0.3f);
        const auto out = v.run (x);
        EXPECT_EQ (v.module.detectedNote(), 57);
        EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out, 0.6)), c.hz), 0.0, 10.0)
            << "engine " << c.engine << " interval " << c.interval;
    }
}

TEST_F (VelloquinModuleTest, StudioEnsembleSoundsNothingBeforeTheReportedLatency)
{
    // Eight voices in every mode: four on the stretchers, four on PSOLA held back to the same latency;
    // with four (silent) harmony voices on, two more on PSOLA.
    struct Case { float mode; float harmonies; };
    for (auto [mode, harmonies] : { Case { 0.0f, 0.0f }, { 1.0f, 0.0f }, { 0.0f, 1.0f } })
    {
        Velloquin v;
        v.set ("engineQuality", 1.0f).set ("mode", mode).set ("voiceCount", 2.0f).set ("character", 1.0f)
            .set ("leadLevel", -100.0f).set ("atmosLevel", -100.0f).set ("harmonyOn", harmonies)
            .set ("h3on", harmonies).set ("h4on", harmonies);
        for (const char* id : VelloquinModule::kHarmonyLevelIds)
            v.set (id, -100.0f);
        const auto latency = (long) v.module.latencySamples();
        const auto onset = (long) (0.1 * 48000.0);
        const auto out = v.run (concat ({ silence (0.1), vowel (220.0, 0.3), silence (0.3) }));
        const auto early = rms ({ out.begin(), out.begin() + onset + latency - 480 });
        EXPECT_LT (early, 0.001 * rms ({ out.begin() + onset + latency, out.end() })) << "mode " << mode << " harmonies " << harmonies;
    }
}

TEST_F (VelloquinModuleTest, StudioHarmonyKeepsTheReportedLatencyAtEveryInterval)
{
    // One voice on A3 in C major moves an octave down, a fourth and a third down, to unison, a third
    // and a fifth up and an octave up, for a phrase each; its timing is measured once the shifter has
    // settled on the interval.
    // The syllables never fall silent, so the voice never stops; with that shallower envelope the
    // measure scatters by about a millisecond, hence 1.5 ms.
    struct Case { float interval; int semitones; };
    const Case cases[] { { 0, -12 }, { 3, -5 }, { 4, -4 }, { 5, 0 }, { 6, 3 }, { 8, 7 }, { 10, 12 } };
    constexpr size_t phrase = 72000, settled = 19200;
    const auto sung = syllables (220.0, 1.5 * (double) std::size (cases), 48000.0, 0.1, 0.5);

    Velloquin v;
    harmonyOnly (v, 1);
    v.set ("voiceCount", 0);
    const auto latency = v.module.latencySamples();
    std::vector<float> out;
    for (auto c : cases)
    {
        v.set ("h1int", c.interval);
        const auto piece = v.run ({ sung.begin() + (long) out.size(), sung.begin() + (long) (out.size() + phrase) });
        out.insert (out.end(), piece.begin(), piece.end());
    }
    for (size_t k = 0; k < std::size (cases); ++k)
    {
        const auto from = (long) (k * phrase + settled), to = (long) ((k + 1) * phrase);
        const std::vector<float> heard (sung.begin() + from, sung.begin() + to);
        const std::vector<float> sounded (out.begin() + from, out.begin() + std::min (to + latency + 2400, (long) out.size()));
        EXPECT_NEAR (envelopeLag (heard, sounded, 0, latency - 2400, latency + 2400), latency, 72) << cases[k].semitones << " st";
    }
}

TEST_F (VelloquinModuleTest, StudioHarmonySoundsWithTheLeadAcrossAPause)
{
    Velloquin v;
    harmonyOnly (v, 1);
    v.set ("voiceCount", 0);
    const auto latency = (size_t) v.module.latencySamples();
    const auto hop = (size_t) v.module.analysisHop();
    const auto tone = harmonicTone (220.0, 0.5, 48000.0, 8, 0.3f);
    const auto out = v.run (concat ({ tone, silence (0.4), tone, tone }));
    const auto level = [&] (size_t from, size_t to) { return rms ({ out.begin() + (long) from, out.begin() + (long) to }); };

    // The phrase leaves the shifter a latency after it was sung, and the voice sings it to its end,
    // long after the tracker has heard the pause...
    const auto stopped = (size_t) (0.5 * 48000.0), resumed = (size_t) (0.9 * 48000.0);
    EXPECT_GT (level (stopped + 5 * hop, stopped + latency - 480), 0.05);
    // ...then, until the pause has passed through the shifter, only the pause.
    EXPECT_LT (level (resumed + 2 * hop, resumed + latency - 480), 0.001);
    EXPECT_GT (level (resumed + latency + 2 * hop, out.size()), 0.05);
}

TEST_F (VelloquinModuleTest, FollowedKeyFallsBackToTheParametersWithoutAPublisher)
{
    for (bool published : { false, true })
    {
        if (published)
            bus.write ("{\"timestampMs\": " + juce::String (brannoc::xplugin::detail::wallClockMs() + 60000)
                           + ", \"root\": 2, \"scale\": 0}",
                       "key-bus.json");
        Velloquin v;
        if (published)
        {
            ASSERT_TRUE (TempoBusFolder::eventually ([] { return brannoc::xplugin::detail::SharedSessionPoller::snapshot().valid; }));
        }
        harmonyOnly (v, 0);
        v.set ("h1int", 6).set ("root", 0).set ("scale", 0);
        const auto out = v.run (harmonicTone (220.0, 1.5, 48000.0, 8, 0.3f));
        const auto m = v.module.meters();
        EXPECT_EQ (m.keyFollowed, published);
        EXPECT_EQ (m.root, published ? 2 : 0);
        // C major: A goes up to C; the song's D major takes it to C sharp.
        const double want = published ? 277.1826 : 261.6256;
        EXPECT_NEAR (centsBetween (measuredPitchHz (steadyPart (out, 0.6)), want), 0.0, 10.0) << published;
    }
}

TEST_F (VelloquinModuleTest, FreshInstancesHumaniseAlike)
{
    const auto x = vowel (200.0, 0.8, 48000.0, 0.3f);
    Velloquin a, b;
    for (auto* v : { &a, &b })
        v->set ("engineQuality", 0).set ("humanize", 1.0f).set ("character", 1.0f).set ("voiceCount", 2);
    const auto ya = a.run (x), yb = b.run (x);
    EXPECT_EQ (ya, yb);

    Velloquin still;
    still.set ("engineQuality", 0).set ("humanize", 0.0f).set ("character", 1.0f).set ("voiceCount", 2);
    EXPECT_NE (still.run (x), ya);   // the humanisation is there to be equal
}

TEST_F (VelloquinModuleTest, LeadComesOutAfterTheReportedLatency)
{
    Velloquin v;
    v.set ("choirLevel", -100.0f).set ("atmosLevel", -100.0f);
    const int latency = v.module.latencySamples();
    EXPECT_GE (latency, 1601);   // at least the PSOLA shifter's at 48 kHz

    std::vector<float> x (latency + 2000, 0.0f);
    x[500] = 0.8f;
    const auto y = v.run (x);
    size_t at = 0;
    for (size_t i = 0; i < y.size(); ++i)
        if (std::abs (y[i]) > std::abs (y[at]))
            at = i;
    EXPECT_EQ ((int) at - 500, latency);
    EXPECT_FLOAT_EQ (y[at], 0.8f);
}

TEST_F (VelloquinModuleTest, BlocksLongerThanPreparedAreProcessedInPieces)
{
    // Blocks of 100 after a prepare for 32 go through as 32, 32, 32 and 4: the same as handing the
    // module those short blocks itself, sample for sample, once the voices have started to sound.
    const auto x = vowel (180.0, 0.4, 48000.0, 0.3f);
    const auto n = x.size() - x.size() % 100;
    Velloquin whole, pieces;
    for (auto* v : { &whole, &pieces })
        v->set ("engineQuality", 0);

    Channels a { x, x }, b { x, x };
    juce::MidiBuffer midi;
    const auto run = [&] (Velloquin& v, Channels& c, std::initializer_list<int> blocks)
    {
        float* ptrs[] = { c[0].data(), c[1].data() };
        for (size_t start = 0; start + 100 <= n;)
            for (int length : blocks)
            {
                juce::AudioBuffer<float> block (ptrs, 2, (int) start, length);
                v.module.process (block, midi);
                start += (size_t) length;
            }
    };
    run (pieces, a, { 32, 32, 32, 4 });
    EXPECT_REALTIME_SAFE (run (whole, b, { 100 }));

    EXPECT_EQ (whole.module.analysisHop(), 960);
    EXPECT_EQ (whole.module.ensembleRingLength(), 4384);
    const auto sounding = (size_t) whole.module.latencySamples() + 1000;
    ASSERT_LT (sounding + 4800, n);
    EXPECT_GT (rms (b[0].data() + sounding, n - sounding), 0.01);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (std::equal (a[c].begin(), a[c].begin() + (long) n, b[c].begin())) << "channel " << c;
}

TEST_F (VelloquinModuleTest, ChannelsBeyondTheSecondCarryTheRightMix)
{
    for (int channels : { 1, 4 })
    {
        Velloquin v;
        v.set ("engineQuality", 0).set ("width", 2.0f);
        const auto x = vowel (200.0, 0.3, 48000.0, 0.3f);
        Channels ch ((size_t) channels, x);
        v.process (ch);
        EXPECT_GT (rms (ch[0]), 0.01) << channels;
        for (int c = 2; c < channels; ++c)
            EXPECT_EQ (ch[(size_t) c], ch[1]) << c;
        if (channels == 4)
        {
            EXPECT_NE (ch[0], ch[1]);
        }
    }
}

TEST_F (VelloquinModuleTest, LastModuleToGoStopsBothBusThreads)
{
    auto& keys = brannoc::xplugin::detail::SharedSessionPoller::instance();
    auto& tempo = brannoc::xplugin::detail::SharedTempoPoller::instance();
    ASSERT_FALSE (keys.isPolling());
    ASSERT_FALSE (tempo.isPolling());
    {
        VelloquinModule neverPrepared;
    }
    EXPECT_EQ (keys.userCount(), 0);
    EXPECT_EQ (tempo.userCount(), 0);
    {
        Velloquin first;
        {
            Velloquin second;
            second.module.prepare (44100.0, 64, 2);   // preparing again registers nothing more
            EXPECT_EQ (keys.userCount(), 2);
            EXPECT_EQ (tempo.userCount(), 2);
        }
        EXPECT_TRUE (keys.isPolling());
        EXPECT_TRUE (tempo.isPolling());
    }
    EXPECT_FALSE (keys.isPolling());
    EXPECT_FALSE (tempo.isPolling());
}

namespace
{
/** Studio engine, eight ensemble voices and nothing else audible; the harmony voices run but are silent.
    Without humanising two instances render alike. */
void ensembleOnly (Velloquin& v)
{
    v.set ("engineQuality", 1.0f).set ("voiceCount", 2.0f).set ("character", 1.0f).set ("leadLevel", -100.0f)
        .set ("atmosLevel", -100.0f).set ("harmonyOn", 1.0f).set ("harmonyMix", 1.0f).set ("humanize", 0.0f);
    for (const char* id : VelloquinModule::kHarmonyLevelIds)
        v.set (id, -100.0f);
}

/** Runs x in pieces of one second, with all four harmony voices on in the pieces marked. */
std::vector<float> runSwitchingHarmonies (Velloquin& v, const std::vector<float>& x, std::initializer_list<bool> fourOn)
{
    std::vector<float> out;
    for (bool all : fourOn)
    {
        v.set ("h3on", all ? 1.0f : 0.0f).set ("h4on", all ? 1.0f : 0.0f);
        const auto from = (long) out.size(), to = std::min (from + 48000, (long) x.size());
        const auto piece = v.run ({ x.begin() + from, x.begin() + to });
        out.insert (out.end(), piece.begin(), piece.end());
    }
    return out;
}
} // namespace

TEST_F (VelloquinModuleTest, EnsembleVoicesChangeShifterWithoutAClickWhenHarmoniesTakeTheirStretchers)
{
    // Four harmony voices on move two ensemble voices to PSOLA; off again, back to their stretchers.
    Velloquin v;
    ensembleOnly (v);
    const auto out = runSwitchingHarmonies (v, vowel (220.0, 3.0, 48000.0, 0.3f), { false, true, false });

    // A click is a jump in the slope: the largest second difference, 100 ms at a time.
    constexpr size_t window = 4800;
    std::vector<double> jump;
    for (size_t w = 0; w + window <= out.size(); w += window)
    {
        double d = 0.0;
        for (size_t i = w + 2; i < w + window; ++i)
            d = std::max (d, std::abs ((double) out[i] - 2.0 * out[i - 1] + out[i - 2]));
        jump.push_back (d);
    }
    // Against the voices steady on their stretchers before the first switch. (The level tells nothing
    // here: the detuned voices beat by more than two voices add.)
    const auto steepest = *std::max_element (jump.begin() + 3, jump.begin() + 10);
    for (size_t k = 10; k < jump.size(); ++k)
        EXPECT_LT (jump[k], 1.5 * steepest) << k * 100 << " ms";
}

TEST_F (VelloquinModuleTest, EnsembleVoiceChangingShifterSingsNothingItHeardBefore)
{
    // A second into the song the moved voices change shifter, and the one left keeps the song from
    // then; after a second of silence they change back to it, which may give back only silence.
    for (bool startOnPsola : { false, true })
    {
        Velloquin v;
        ensembleOnly (v);
        const auto x = concat ({ vowel (220.0, 1.5, 48000.0, 0.3f), silence (1.5) });
        const auto out = runSwitchingHarmonies (v, x, { startOnPsola, ! startOnPsola, startOnPsola });
        const auto level = [&] (double from, double to) {
            return rms ({ out.begin() + (long) (from * 48000.0), out.begin() + (long) (to * 48000.0) });
        };
        ASSERT_GT (level (0.5, 1.5), 0.05);
        EXPECT_LT (level (2.0, 3.0), 1.0e-4) << (startOnPsola ? "back to PSOLA" : "back to the stretchers");
    }
}

TEST_F (VelloquinModuleTest, EnsembleVoiceSoundsAsBeforeUntilItsNewShifterIsReady)
{
    // Against a twin that never switches: the moved voices change nothing until the shifter they move
    // to has had a latency of input, then they fade.
    for (bool startOnPsola : { false, true })
    {
        Velloquin switching, staying;
        ensembleOnly (switching);
        ensembleOnly (staying);
        const auto x = vowel (220.0, 2.0, 48000.0, 0.3f);
        const auto moved = runSwitchingHarmonies (switching, x, { startOnPsola, ! startOnPsola });
        const auto kept = runSwitchingHarmonies (staying, x, { startOnPsola, startOnPsola });
        const auto from = 48000L, to = from + switching.module.latencySamples() - 480;
        std::vector<float> difference;
        for (auto i = from; i < to; ++i)
            difference.push_back (moved[(size_t) i] - kept[(size_t) i]);
        EXPECT_LT (rms (difference), 0.01 * rms ({ kept.begin() + from, kept.begin() + to }))
            << (startOnPsola ? "to the stretchers" : "to PSOLA");
    }
}
