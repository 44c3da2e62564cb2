// Loads the built bundles through JUCE's hosting, as a host would, and runs audio through them.
#include "Hosting.h"
#include "support/PluginRig.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace
{
using jv::testing::Format;
using jv::testing::formatName;
using jv::testing::formats;
using jv::testing::load;
using jv::testing::parameterNamed;

// Drives the built plug-in from the host's side and checks what a host can see: buses, latency,
// sound, programs, parameters and saved state. The HostedBundle tests run once for each bundle
// format; the plain tests take formats[0] for VST3 or formats[1] for LV2. A typical test loads an
// instance, fixes the layout at 2 in, 2 out, 48 kHz and 512 samples, prepares it, plays blocks and
// releases it. Parameter changes reach the plug-in with processBlock, while news coming back, such
// as latency or a program's values, also needs the message loop to run, so tests alternate the two
// before reading results.
class HostedBundle : public ::testing::TestWithParam<Format>
{
protected:
    // A fixture member outlives the test body's locals, so JUCE's message manager is there before
    // a plug-in is loaded and still there when the plug-in is destroyed. The plain tests get the
    // same order by declaring theirs as the first local.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

TEST_P (HostedBundle, LoadsWithStereoBusesAndMidiIn)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto desc = plugin->getPluginDescription();
    EXPECT_EQ (desc.name, "Jovrin");
    EXPECT_EQ (desc.manufacturerName, "Brannoc");
    // True asks for the input buses and false for the output buses. With one of each, the two
    // main-bus channel counts below cover every channel the plug-in has.
    EXPECT_EQ (plugin->getBusCount (true), 1);
    EXPECT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
}

TEST_P (HostedBundle, ProcessesAudioToFiniteOutputAndReportsLatency)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    // Only the sign is checked here, since the figure depends on the rack and the quality; the
    // empty rack test pins it to exact values.
    EXPECT_GE (plugin->getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The phase is kept across blocks so the tone has no jump at block edges. The 200 blocks make
    // 102400 samples, a little over two seconds at 48 kHz.
    double phase = 0.0;
    for (int block = 0; block < 200; ++block)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto s = 0.3f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin->processBlock (buffer, midi);
        // The assertion ends the test at the first NaN or infinity and names its block; an
        // expectation would report again for each bad sample that followed.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block;
    }
    plugin->releaseResources();
}

TEST_P (HostedBundle, OffersTheFactoryProgramsAndALongTail)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

    // LV2 hosts see no programs through JUCE's wrapper; the VST3 lists the 18 factory presets.
    if (juce::String (GetParam().name) == "VST3")
    {
        EXPECT_EQ (plugin->getNumPrograms(), 18);
        EXPECT_FALSE (plugin->getProgramName (0).isEmpty());
        EXPECT_EQ (plugin->getCurrentProgram(), 0);
        EXPECT_GE (plugin->getTailLengthSeconds(), 10.0);
    }

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The peak is gathered over all 20 blocks and both channels, so a silent start caused by
    // latency does not matter. The input peaks at 0.25, and 0.01 asks only that some of it comes
    // through, not for a particular gain.
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.25f * (float) std::sin ((block * 512 + i) * 0.05));
        plugin->processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_GT (peak, 0.01f) << "the voice reaches the output";
    plugin->releaseResources();
}

TEST_P (HostedBundle, EmptyRackPassesTheVoiceAndReportsTheLimiterLookahead)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;
    for (int s = 1; s <= 8; ++s)
    {
        auto* type = parameterNamed (*plugin, "Slot " + juce::String (s) + " Module");
        ASSERT_NE (type, nullptr) << s;
        // Zero is the "Empty" choice of the module parameter. All eight slots are cleared because
        // a fresh instance starts with modules in some of them, slot 1 with Presence and slot 2
        // with Impact, and those would alter the voice.
        type->setValueNotifyingHost (0.0f);
    }

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::vector<float> in, out;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.25f * (float) std::sin ((block * 512 + i) * 0.05));
        // processBlock works in place, so the input has to be copied out before the call
        // overwrites it. Channel 0 is enough, as both channels carry the same signal.
        in.insert (in.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        plugin->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    float worst = 0.0f;
    // The first 4096 samples, eight blocks, are left out so the start does not count, and i - 72
    // can then never go below zero. The 1e-3 limit also pins the delay: at 0.05 radians a sample
    // and an amplitude of 0.25, being one sample off gives a difference of up to about 0.0125. 72
    // is 1.5 ms at 48 samples per millisecond.
    for (size_t i = 4096; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - in[i - 72]));
    EXPECT_LT (worst, 1e-3f) << "the voice comes out unchanged, 72 samples late";
    // The rack emptied after the bundle was prepared; the latency follows once the timer has run, and an
    // LV2 host reads it from its port after each run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    plugin->processBlock (buffer, midi);
    EXPECT_EQ (plugin->getLatencySamples(), 72) << "Mix quality: 1.5 ms of lookahead";

    auto* quality = parameterNamed (*plugin, "Quality");
    ASSERT_NE (quality, nullptr);
    // Zero selects Tracking. The blocks carry the change into the plug-in, the message loop lets
    // it update its latency, and the one further block lets an LV2 host read the new figure; read
    // any earlier, it could still be 72.
    quality->setValueNotifyingHost (0.0f);
    for (int block = 0; block < 10; ++block)
        plugin->processBlock (buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    plugin->processBlock (buffer, midi);
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "Tracking quality has no lookahead";
    plugin->releaseResources();
}

TEST_P (HostedBundle, HostBypassAndTheBypassParameterPlayTheInputAtTheReportedLatency)
{
    // The host's own bypass (an LV2 host's "enabled" port) and the plug-in's "Bypass" parameter as the
    // host lists it, each on its own.
    for (bool hostsOwn : { true, false })
    {
        juce::String error;
        auto plugin = load (GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
        plugin->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (jv::testing::setNormalised (*plugin, "Texture", 1.0f));   // drive the voice hard
        const auto voice = jv::testing::vowel (220.0, 1.0, 48000.0, 0.3f);
        // The result of this first pass is dropped: it carries the Texture change in and, with the
        // message loop after it, lets the latency settle. The second pass is the one measured, and
        // the latency is read after it.
        jv::testing::play (*plugin, voice, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const auto processed = jv::testing::play (*plugin, voice, 512);
        const auto latency = plugin->getLatencySamples();

        auto* bypass = plugin->getBypassParameter();
        // Matching the whole name leaves out the likes of "Slot 1 Bypass". If the host lists no
        // second "Bypass", the pointer stays on the host's own and this round repeats the first.
        if (! hostsOwn)
            for (auto* p : plugin->getParameters())
                if (p->getName (64) == "Bypass" && p != plugin->getBypassParameter())
                    bypass = p;
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f);
        const auto bypassed = jv::testing::play (*plugin, voice, 512);
        plugin->releaseResources();

        // After the 20 ms glide the host hears its own input, delayed as the plug-in said it would be.
        const auto from = (size_t) (0.2 * 48000.0);
        const auto which = hostsOwn ? "the host's bypass" : "the Bypass parameter";
        // Proves the comparison means something: with bypass off the output must differ clearly
        // from the delayed input. Without this, a plug-in that changed nothing would pass the two
        // bypass checks below.
        EXPECT_GT (jv::testing::largestDifference (voice, processed.left, latency, from, voice.size()), 0.05f) << which;
        EXPECT_LT (jv::testing::largestDifference (voice, bypassed.left, latency, from, voice.size()), 1.0e-4f) << which;
        EXPECT_LT (jv::testing::largestDifference (voice, bypassed.right, latency, from, voice.size()), 1.0e-4f) << which;
    }
}

TEST (HostedPrograms, Vst3ReadsBackEveryProgramItSetsWithItsSettings)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::String error;
    auto valuesOf = [] (juce::AudioPluginInstance& p) {
        std::vector<float> v;
        // Stops at the product's own 475 parameters, which come first in the list; what the
        // wrapper adds after them is not part of a program's settings.
        for (int i = 0; i < 475; ++i)
            v.push_back (p.getParameters()[i]->getValue());
        return v;
    };
    // The plug-in tells the host of a program change from its message thread, which on a busy or slowed
    // machine takes longer than any fixed wait: messages are served until done says so, for at most 5 s.
    auto serveUntil = [] (auto done) {
        for (int waited = 0; waited < 5000 && ! done(); waited += 20)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    };

    // What each program sets, as a fresh instance shows it once its values have moved from the first
    // program's and hold still. A host that is never told the values would read the first program's for
    // every one of them, here and in the walk below alike.
    std::vector<std::vector<float>> settings;
    for (int p = 0; p < 18; ++p)
    {
        auto fresh = load (formats[0], error);
        ASSERT_NE (fresh, nullptr) << error;
        const auto first = valuesOf (*fresh);
        fresh->setCurrentProgram (p);
        std::vector<float> last;
        int still = 0;
        serveUntil ([&] {
            const auto now = valuesOf (*fresh);
            // Counts looks in a row that show the right program and unchanged values; any change
            // sets the count back to 0. As last starts empty, the first look never counts, so at
            // least four looks are needed to reach 3. Values still equal to the first program's do
            // not count either, or the wait could end before the host heard of the change. Program
            // 0 is exempt, because a fresh instance already shows it and its values never move.
            still = fresh->getCurrentProgram() == p && now == last && (p == 0 || now != first) ? still + 1 : 0;
            last = now;
            return still >= 3;
        });
        if (p > 0)
        {
            EXPECT_NE (last, first) << "the host never heard what " << fresh->getProgramName (p) << " sets";
        }
        settings.push_back (last);
    }

    auto plugin = load (formats[0], error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_EQ (plugin->getNumPrograms(), 18);
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Up the list and back down, as a host's program menu is stepped through, each program played a little
    // on an audio thread while the message thread carries on.
    std::vector<int> order;
    for (int p = 0; p < 18; ++p)
        order.push_back (p);
    // Starts at 16 because the climb ended on 17. The walk has 18 + 17 = 35 steps and reaches
    // programs 1 to 16 once from below and once from above, so settings left over from either
    // neighbour would show.
    for (int p = 16; p >= 0; --p)
        order.push_back (p);
    for (auto p : order)
    {
        plugin->setCurrentProgram (p);
        // The flag lets the message thread go on serving while the blocks play; a bare join would
        // hold up whatever the plug-in posts in the meantime. The buffer and the MIDI list are
        // shared between steps, but only the audio thread touches them between its start and the
        // join.
        std::atomic<bool> played { false };
        std::thread audio ([&] {
            for (int block = 0; block < 5; ++block)
            {
                buffer.clear();
                plugin->processBlock (buffer, midi);
            }
            played = true;
        });
        while (! played)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        audio.join();
        // The wait asks for exact equality, the checks below for 1e-6. If the values come close
        // but never match exactly, the wait runs its full 5 s and the checks still decide.
        serveUntil ([&] { return plugin->getCurrentProgram() == p && valuesOf (*plugin) == settings[(size_t) p]; });

        EXPECT_EQ (plugin->getCurrentProgram(), p) << plugin->getProgramName (p);
        const auto now = valuesOf (*plugin);
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_NEAR (now[i], settings[(size_t) p][i], 1.0e-6f) << plugin->getProgramName (p) << ": "
                                                                     << plugin->getParameters()[(int) i]->getName (64);
    }
    plugin->releaseResources();
}

namespace
{
// The product's own parameter ids in host order, with the rack's between "bypass" and "impact_d1".
juce::StringArray hostOrderIds()
{
    const auto own = juce::StringArray::fromTokens (
        "in_gain out_gain impact lock texture presence layers space impact_mode lock_mode texture_mode presence_mode "
        "layers_mode space_mode maplock_impact maplock_lock maplock_texture maplock_presence maplock_layers maplock_space "
        "expression key scale quality bypass", " ", "");
    juce::StringArray ids (own);
    for (int s = 1; s <= 8; ++s)
    {
        const auto slot = "slot" + juce::String (s) + ".";
        ids.add (slot + "type");
        ids.add (slot + "bypass");
        for (int c = 1; c <= 32; ++c)
            ids.add (slot + "control" + juce::String (c));
    }
    for (int m = 1; m <= 8; ++m)
        for (auto* suffix : { "value", "target1", "low1", "high1", "target2", "low2", "high2" })
            ids.add ("macro" + juce::String (m) + "." + suffix);
    for (auto* knob : { "impact", "lock", "texture", "presence", "layers", "space" })
        for (int d = 1; d <= 4; ++d)
            ids.add (juce::String (knob) + "_d" + juce::String (d));
    const char* props[] = { "level", "pan", "width", "mute", "solo", "lowcut", "highcut", "drive", "comp", "rsend", "dsend", "asend" };
    int bus = 0;
    for (auto* b : { "lead", "double", "wide", "harmony", "choir", "reverb", "delay", "atmos" })
    {
        // The first five buses take all twelve properties; reverb, delay and atmos take nine,
        // leaving out the three sends at the end of props. That makes 60 + 27 = 87 ids and puts
        // the reverb bus's level at 377 + 60 = 437. New properties must respect this cut at nine.
        for (int p = 0; p < (bus < 5 ? 12 : 9); ++p)
            ids.add ("bus_" + juce::String (b) + "_" + props[p]);
        ++bus;
    }
    ids.addArray ({ "morph_amount", "morph_target", "ab_match" });
    for (auto* lock : { "impact", "lock", "texture", "presence", "layers", "space", "mixer", "key" })
        ids.add ("smartlock_" + juce::String (lock));
    return ids;
}
} // namespace

TEST (HostedParameters, Vst3ShowsAllParametersInHostOrderWithNamesRangesDefaultsAndTexts)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::String error;
    auto plugin = load (formats[0], error);
    ASSERT_NE (plugin, nullptr) << error;
    // Checks the expected list itself first, so a slip in hostOrderIds shows up here and not as a
    // puzzling mismatch later.
    ASSERT_EQ (hostOrderIds().size(), 475);

    // A VST3 host may see the wrapper's own bypass after the product's 475.
    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 475);

    struct Case
    {
        // Position in the host's list, counted as in hostOrderIds.
        int index;
        const char* name;
        const char* label;
        // On the host's 0 to 1 scale, where choices are spread evenly: the key A is number 9 of 0
        // to 11, so 9/11. Levels are skewed: 0.5 shows -12 dB on a range of -60 to 12, and the
        // curve that does so, an exponent of about 1.71, puts 0 dB at (60/72)^1.71, about 0.7322.
        float normalisedDefault;
        // Null skips this text and those at zero and half for the row, leaving only the text at
        // one to be compared.
        const char* defaultText;
        const char* textAtZero;
        // For a choice, half way may fall between two steps and shows which one is taken: 0.5 of
        // the 11 key steps is 5.5 and reads F#, number 6.
        const char* textAtHalf;
        const char* textAtOne;
        bool automatable;
    };
    const Case cases[] = {
        { 0, "Input", "dB", 0.5f, "0.0", "-24.0", "0.0", "24.0", true },
        { 1, "Output", "dB", 0.5f, "0.0", "-24.0", "0.0", "24.0", true },
        { 2, "Impact", "", 0.5f, "50%", "0%", "50%", "100%", true },
        { 3, "Motion", "", 0.5f, "50%", "0%", "50%", "100%", true },
        { 9, "Motion Mode", "", 0.0f, "Chorus", "Chorus", "Phaser", "Filter", true },
        { 14, "Impact Map Lock", "", 0.0f, "Off", "Off", "On", "On", true },
        { 20, "Expression", "", 0.5f, "50%", "0%", "50%", "100%", true },
        { 21, "Key", "", 9.0f / 11.0f, "A", "C", "F#", "B", true },
        { 22, "Scale", "", 0.0f, "Chromatic", "Chromatic", "Harmonic Minor", "Dorian", true },
        { 23, "Quality", "", 1.0f, "Mix", "Tracking", "Tracking", "Mix", true },
        { 24, "Bypass", "", 0.0f, "Off", "Off", "On", "On", true },
        { 25, "Slot 1 Module", "", 2.0f / 16.0f, "Presence", "Empty", "Gate", "Halvet FX", true },
        { 26, "Slot 1 Bypass", "", 0.0f, "Off", "Off", "On", "On", true },
        { 59, "Slot 2 Module", "", 3.0f / 16.0f, "Impact", "Empty", "Gate", "Halvet FX", true },
        { 263, "Slot 8 Module", "", 0.0f, "Empty", "Empty", "Gate", "Halvet FX", true },
        { 297, "Macro 1", "", 0.0f, "0.0000000", "0.0000000", "0.5000000", "1.0000000", true },
        { 298, "Macro 1 Target 1", "", 0.0f, "None", "None", "Slot 4 Control 8", "Slot 8 Control 8", true },
        { 300, "Macro 1 High 1", "", 1.0f, "1.0000000", "0.0000000", "0.5000000", "1.0000000", true },
        { 353, "Impact Punch", "", 0.5f, "0", "-100", "0", "+100", true },
        { 376, "Space Tail", "", 0.5f, "0", "-100", "0", "+100", true },
        { 377, "Lead Level", "dB", 0.732215f, "0.0", "-60.0", "-12.0", "12.0", true },
        { 378, "Lead Pan", "", 0.5f, "C", "L 100", "C", "R 100", true },
        { 382, "Lead Low Cut", "Hz", 0.0f, "20", "20", "120", "1000", true },
        { 383, "Lead High Cut", "Hz", 1.0f, "20000", "1000", "6000", "20000", true },
        { 384, "Lead Drive", "", 0.0f, "0%", "0%", "50%", "100%", true },
        { 386, "Lead Reverb Send", "", 1.0f, "100%", "0%", "50%", "100%", true },
        { 437, "Reverb Level", "dB", 0.732215f, "0.0", "-60.0", "-12.0", "12.0", true },
        { 464, "Morph", "", 0.0f, "0%", "0%", "50%", "100%", true },
        { 465, "Morph Target", "", 1.0f / 63.0f, nullptr, nullptr, nullptr, "Preset 64 (not installed)", true },
        { 466, "A/B Loudness Match", "", 1.0f, "On", "Off", "On", "On", false },
        { 473, "Smart Lock Mixer", "", 0.0f, "Off", "Off", "On", "On", false },
        { 474, "Smart Lock Key", "", 0.0f, "Off", "Off", "On", "On", false },
    };

    for (const auto& c : cases)
    {
        auto* p = params[c.index];
        EXPECT_EQ (p->getName (128), c.name) << c.index;
        EXPECT_EQ (p->getLabel(), c.label) << c.index;
        EXPECT_NEAR (p->getDefaultValue(), c.normalisedDefault, 1e-4f) << c.name;
        EXPECT_EQ (p->isAutomatable(), c.automatable) << c.name;
        if (c.defaultText != nullptr)
        {
            EXPECT_EQ (p->getText (p->getDefaultValue(), 128), c.defaultText) << c.name;
            EXPECT_EQ (p->getText (0.0f, 128), c.textAtZero) << c.name;
            EXPECT_EQ (p->getText (0.5f, 128), c.textAtHalf) << c.name;
        }
        EXPECT_EQ (p->getText (1.0f, 128), c.textAtOne) << c.name;
    }

    // Every product parameter keeps its place: each name is the one its position calls for.
    std::set<juce::String> names;
    for (int i = 0; i < 475; ++i)
        names.insert (params[i]->getName (128));
    // A set drops duplicates, so a smaller count means two parameters share a name, which would
    // also make finding them by name ambiguous.
    EXPECT_EQ (names.size(), 475u);
    // These four sit at the edges of blocks: the first and last slot controls, the last macro
    // field and the first smart lock. A block that grew or shrank would move at least one of them.
    EXPECT_EQ (params[27]->getName (128), "Slot 1 Control 1");
    EXPECT_EQ (params[296]->getName (128), "Slot 8 Control 32");
    EXPECT_EQ (params[352]->getName (128), "Macro 8 High 2");
    EXPECT_EQ (params[467]->getName (128), "Smart Lock Impact");
}

TEST (HostedParameters, Lv2ExposesEveryParameterUnderItsId)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::String error;
    auto plugin = load (formats[1], error);
    ASSERT_NE (plugin, nullptr) << error;

    // JUCE's LV2 wrapper writes each id as a Turtle name, where a dot may not stand: slot1.type is slot1_type.
    const auto prefix = juce::String ("des:") + JOVRIN_LV2_URI + ":";
    juce::StringArray expected;
    for (auto id : hostOrderIds())
        expected.add (id.replaceCharacter ('.', '_'));

    juce::StringArray exposed;
    std::map<juce::String, juce::String> nameOf;
    // Parameters without the prefix, or without an id of their own, are passed over, so only the
    // plug-in's are counted.
    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID().startsWith (prefix))
            {
                const auto id = hosted->getParameterID().fromFirstOccurrenceOf (prefix, false, false);
                exposed.add (id);
                nameOf[id] = hosted->getName (128);
            }

    ASSERT_EQ (exposed.size(), 475);
    // An LV2 host lists parameters in its own order, so both lists are sorted and only their
    // contents compared. The count above has already ruled out a missing or extra entry.
    auto sorted = expected;
    sorted.sortNatural();
    auto exposedSorted = exposed;
    exposedSorted.sortNatural();
    EXPECT_EQ (exposedSorted, sorted);

    // Looking up an id that was not exposed yields an empty name, so a missing id fails here as a
    // wrong name.
    EXPECT_EQ (nameOf["in_gain"], "Input");
    EXPECT_EQ (nameOf["slot1_type"], "Slot 1 Module");
    EXPECT_EQ (nameOf["macro8_high2"], "Macro 8 High 2");
    EXPECT_EQ (nameOf["bus_choir_asend"], "Choir Atmosphere Send");
    EXPECT_EQ (nameOf["smartlock_key"], "Smart Lock Key");
}

TEST (HostedLv2, ACopyInstalledInTheHomeIsRefusedInPlaceOfTheBuild)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // createTempFile only picks an unused path and creates nothing, so the directory is made
    // below. The copy keeps the bundle's own file name, as an installed one would have.
    const auto installed = juce::File::createTempFile ("installed");
    const auto copy = installed.getChildFile (jv::testing::lv2UnderTest().getFileName());
    ASSERT_TRUE (installed.createDirectory() && jv::testing::lv2UnderTest().copyDirectoryTo (copy));
    {
        // The inner scope ends userHome before the directory holding the copy is deleted.
        const jv::testing::PrivateHome userHome (copy);
        juce::String error;
        // The refusal has to be a null plug-in together with an error that names the copy, so that
        // whoever runs the tests learns which bundle stood in the way.
        EXPECT_EQ (load (formats[1], error), nullptr);
        EXPECT_TRUE (error.contains (jv::testing::realPath (copy.getFullPathName()))) << error;
    }
    installed.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBundle, ::testing::ValuesIn (formats), formatName);

// The tests further down still run, in both formats: they register themselves before main starts,
// and InitGoogleTest then pairs them with the formats named above.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Must be made before the tests run and live until they are done, since they load their
    // plug-ins under it.
    const jv::testing::PrivateHome home;
    return RUN_ALL_TESTS();
}

TEST_P (HostedBundle, ProjectSavedAndReloadedGivesTheSameSettingsBack)
{
    juce::String error;
    auto saved = load (GetParam(), error);
    ASSERT_NE (saved, nullptr) << error;
    saved->setPlayConfigDetails (2, 2, 48000.0, 512);
    saved->prepareToPlay (48000.0, 512);

    // Knobs, a mode, a rack slot's module and control, a macro and details, as a user would leave them.
    // LV2 hosts list parameters in an order of their own, so they are found by name.
    const auto& params = saved->getParameters();
    auto indexOf = [&] (const char* name) {
        for (int i = 0; i < params.size(); ++i)
            if (params[i]->getName (64) == name)
                return i;
        // Marks the test as failed but goes on; index 0 is merely a valid one, so the edits below
        // stay within the list.
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    };
    // The choices get values that fall exactly on a step, 7/16 for the module and 0.5 for the
    // middle one of three modes. A value between steps could read back differently after the
    // reload although nothing was lost.
    const std::pair<int, float> edits[] = { { indexOf ("Impact"), 0.81f }, { indexOf ("Space"), 0.12f },
                                            { indexOf ("Motion Mode"), 0.5f }, { indexOf ("Slot 1 Module"), 7.0f / 16.0f },
                                            { indexOf ("Slot 1 Control 2"), 0.3f }, { indexOf ("Macro 1 Target 1"), 0.75f },
                                            { indexOf ("Impact Weight"), 0.25f }, { indexOf ("Motion Mix"), 0.9f } };
    for (auto [index, value] : edits)
        params[index]->setValueNotifyingHost (value);

    // A host hands parameter changes to the plug-in with the audio, and so do these.
    auto play = [] (juce::AudioPluginInstance& p) {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    };
    play (*saved);

    juce::MemoryBlock project;
    saved->getStateInformation (project);
    ASSERT_GT (project.getSize(), 1000u);

    auto reloaded = load (GetParam(), error);
    ASSERT_NE (reloaded, nullptr) << error;
    reloaded->setPlayConfigDetails (2, 2, 48000.0, 512);
    reloaded->prepareToPlay (48000.0, 512);
    reloaded->setStateInformation (project.getData(), (int) project.getSize());
    // Lets the loaded state take effect and reach the host's copy of the values before they are
    // read.
    play (*reloaded);

    const auto& back = reloaded->getParameters();
    // Has to stop the test on a mismatch, because the loop indexes both lists by the size of one.
    ASSERT_EQ (back.size(), params.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (back[i]->getValue(), params[i]->getValue(), 1.0e-6f) << i << " " << params[i]->getName (64);

    juce::MemoryBlock again;
    reloaded->getStateInformation (again);
    juce::MemoryBlock first;
    saved->getStateInformation (first);
    // Only the sizes are compared, as the values were checked one by one above; the session test
    // below compares saved states byte for byte.
    EXPECT_EQ (again.getSize(), first.getSize()) << "the reloaded session saves as the one it came from";
    saved->releaseResources();
    reloaded->releaseResources();
}

TEST_P (HostedBundle, SessionSavedAndLoadedAgainAndAgainStaysExactlyAsItWas)
{
    juce::String error;
    auto plugin = load (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    auto play = [&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 2; ++block)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
        }
        // A hosted VST3 hears of values a load moved through messages.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
    auto save = [&] {
        juce::MemoryBlock b;
        plugin->getStateInformation (b);
        return b;
    };
    auto hostValues = [&] {
        std::vector<float> v;
        for (auto* p : plugin->getParameters())
            v.push_back (p->getValue());
        return v;
    };

    // Values between steps are what hosts send; the program switch is the wrapper's, not part of the session.
    juce::Random rng (3);
    for (auto* p : plugin->getParameters())
        if (p->getName (64) != "Program")
            p->setValueNotifyingHost (rng.nextFloat());
    play();

    // The first load shows the host the values the plug-in keeps, which may be a step away from what it sent.
    auto blob = save();
    plugin->setStateInformation (blob.getData(), (int) blob.getSize());
    play();
    const auto first = save();
    // Taken after the first load, not after the random values were sent. A module sent as 0.3 lies
    // between 4/16 = 0.25 and 5/16 = 0.3125, so the host's copy may change once the plug-in
    // reports what it kept.
    const auto values = hostValues();
    EXPECT_TRUE (first == blob) << "the plug-in's own values were already the legal ones";

    blob = first;
    // Each trip loads what the last one saved, so a rounding error too small to notice once would
    // build up over 100 trips. No audio runs in between, which leaves saving and loading as the
    // only source of change.
    for (int trip = 0; trip < 100; ++trip)
    {
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        blob = save();
    }
    play();
    EXPECT_TRUE (save() == first);
    const auto after = hostValues();
    const auto& params = plugin->getParameters();
    // Compared without a tolerance: a session that comes back must give the host the very same
    // floats.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ (after[i], values[i]) << i << " " << params[(int) i]->getName (64);
    plugin->releaseResources();
}
