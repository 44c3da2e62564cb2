/*
 * Checks the adapter that turns a module with named parameters into a rack unit with 32 numbered
 * controls. ProbeModule lets a test invent its parameters and read back the values the module
 * sees, so the first tests follow a control from apply through clamping and snapping to the
 * module. The later ones build real units by type number, prepare them, then apply controls and
 * process in 32-sample chunks. Control values are normalised from 0 to 1 throughout, and the
 * helpers convert or look up ids where a test thinks in real units.
 */
#include "JvRackShared.h"
#include "parameters/Bool.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

#include <functional>

using namespace jv::testing;
using jv::rack::Controls;
using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

namespace
{
/** A module whose parameters a test chooses; it exposes their values as the module reads them. */
class ProbeModule : public brannoc::dsp::BrannocModule
{
public:
    // Keeps the recipe instead of the parameters, because these are made later, when addParameters
    // is called and hands them over to the list.
    explicit ProbeModule (std::function<void (ParameterList&)> make) : makeParameters (std::move (make)) {}

    const char* moduleId() const override { return "probe"; }
    const char* displayName() const override { return "Probe"; }
    // The string argument is ignored, so ids come out exactly as the test wrote them.
    void addParameters (ParameterList& out, const juce::String&) override { makeParameters (out); }
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& p) override { storeLink (state, p); }

    float value (const char* id) const { return cachedParameterValue (id); }

private:
    std::function<void (ParameterList&)> makeParameters;
};

void addFloat (ParameterList& out, const juce::String& id, float lo, float hi, float def, const char* label = "", float step = 0.0f)
{
    // The id doubles as the display name. A step of 0 leaves the range continuous.
    out.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (lo, hi, step),
                                                                 def, juce::AudioParameterFloatAttributes().withLabel (label)));
}

// A unit around a ProbeModule, with a way back to the module inside it.
struct Probed
{
    explicit Probed (std::function<void (ParameterList&)> make)
    {
        auto m = std::make_unique<ProbeModule> (std::move (make));
        // The pointer is taken before the module moves into the unit. The unit owns the module
        // from then on, so probe is valid just as long as unit lives.
        probe = m.get();
        unit = jv::rack::makeSharedUnit (std::move (m));
    }

    ProbeModule* probe = nullptr;
    std::unique_ptr<jv::rack::Unit> unit;
};

Controls filled (float v)
{
    Controls c;
    c.fill (v);
    return c;
}

Controls defaultsOf (const jv::rack::Unit& unit)
{
    // The info's default is already normalised, which is the form apply takes. Controls without a
    // parameter are left at 0.
    Controls c {};
    for (int i = 0; i < jv::rack::numControls; ++i)
        c[(size_t) i] = unit.info (i).valid ? unit.info (i).defaultValue : 0.0f;
    return c;
}

int controlOf (const jv::rack::Unit& unit, const juce::String& id)
{
    // Callers index Controls with the result, so they must pass an id that exists; -1 would land
    // far outside the array.
    for (int i = 0; i < jv::rack::numControls; ++i)
        if (unit.info (i).paramId == id)
            return i;
    return -1;
}

class SharedUnit : public JuceTest
{
protected:
    TempoBusFolder bus;   // Gate and Comp start the tempo reader
    jv::rack::StageContext context;
};
} // namespace

TEST_F (SharedUnit, ControlsExistOnlyForTheModulesParameters)
{
    Probed p ([] (ParameterList& out) {
        addFloat (out, "a", 0.0f, 10.0f, 2.5f);
        addFloat (out, "b", -1.0f, 1.0f, 0.0f);
        addFloat (out, "c", 0.0f, 1.0f, 0.5f);
    });
    EXPECT_EQ (p.unit->info (0).paramId, "a");
    EXPECT_FLOAT_EQ (p.unit->info (0).defaultValue, 0.25f);   // normalised
    EXPECT_EQ (p.unit->info (2).paramId, "c");
    // Indices -1 and 32 lie outside the 32 controls, while 3, 5 and 31 are inside but have no
    // parameter. Both kinds must give a usable description instead of failing.
    for (int i : { -1, 3, 5, 31, 32 })
    {
        EXPECT_FALSE (p.unit->info (i).valid) << i;
        EXPECT_EQ (p.unit->info (i).displayScale, 1.0f) << i;
        EXPECT_FALSE (p.unit->stepped (i)) << i;
    }

    // Fills all 32 controls though the module has three parameters, so the surplus has to be
    // ignored.
    EXPECT_REALTIME_SAFE (p.unit->apply (filled (1.0f)));
    EXPECT_EQ (p.probe->value ("a"), 10.0f);
    EXPECT_EQ (p.probe->value ("b"), 1.0f);
    EXPECT_EQ (p.probe->value ("c"), 1.0f);
}

TEST_F (SharedUnit, DescriptionsShowPercentagesSwitchesAndChoices)
{
    Probed p ([] (ParameterList& out) {
        addFloat (out, "plain", 0.0f, 1.0f, 0.0f);
        addFloat (out, "decibels", 0.0f, 1.0f, 0.0f, "dB");
        addFloat (out, "wide", 0.0f, 2.0f, 0.0f);
        out.push_back (std::make_unique<brannoc::parameters::Bool> (juce::ParameterID { "switch", 1 }, "switch", false));
        out.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "choice", 1 }, "choice",
                                                                      juce::StringArray { "a", "b", "c", "d", "e" }, 1));
    });
    struct Case { int control; const char* label; float scale; bool stepped; };
    // The percent display needs both a range of 0 to 1 and no unit of its own: "decibels" has a
    // label and "wide" reaches 2, so both keep a scale of 1.
    for (auto c : { Case { 0, "%", 100.0f, false }, { 1, "dB", 1.0f, false }, { 2, "", 1.0f, false }, { 3, "", 1.0f, true },
                    { 4, "", 1.0f, true } })
    {
        const auto& d = p.unit->info (c.control);
        EXPECT_EQ (d.label, c.label) << d.paramId;
        EXPECT_EQ (d.displayScale, c.scale) << d.paramId;
        EXPECT_EQ (p.unit->stepped (c.control), c.stepped) << d.paramId;
    }
    EXPECT_TRUE (p.unit->info (3).isBoolean);
    EXPECT_EQ (p.unit->info (4).choices.size(), 5);
}

TEST_F (SharedUnit, ApplyClampsAndSnapsIntoEachParametersRange)
{
    Probed p ([] (ParameterList& out) {
        addFloat (out, "gain", -12.0f, 12.0f, 0.0f, "dB");
        addFloat (out, "stepped", 0.0f, 1.0f, 0.0f, "", 0.1f);
        out.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "choice", 1 }, "choice",
                                                                      juce::StringArray { "a", "b", "c", "d", "e" }, 0));
    });
    struct Case { float control; const char* id; float value; };
    // On a range of -12 to 12, a control of 0.75 gives -12 + 0.75 * 24 = 6 dB; values outside 0 to
    // 1 stop at the ends, and NaN goes to the bottom. With a step of 0.1, 0.46 snaps to 0.5. Five
    // choices have indices 0 to 4, so 0.5 picks 2.
    for (auto c : { Case { -0.2f, "gain", -12.0f }, { 1.7f, "gain", 12.0f }, { std::nanf (""), "gain", -12.0f },
                    { 0.75f, "gain", 6.0f }, { 0.46f, "stepped", 0.5f }, { 0.5f, "choice", 2.0f } })
    {
        Controls controls {};
        controls[(size_t) controlOf (*p.unit, c.id)] = c.control;
        EXPECT_REALTIME_SAFE (p.unit->apply (controls));
        EXPECT_FLOAT_EQ (p.probe->value (c.id), c.value) << c.id << " at " << c.control;
    }
}

TEST_F (SharedUnit, OnlyTheFirst32RangedParametersAreReachable)
{
    Probed p ([] (ParameterList& out) {
        for (int i = 0; i < 40; ++i)
            addFloat (out, "p" + juce::String (i).paddedLeft ('0', 2), 0.0f, 4.0f, 1.0f);
    });
    EXPECT_EQ (p.unit->info (31).paramId, "p31");
    p.unit->apply (filled (1.0f));
    // p31 follows its control to the top of its range, while p32 and p39 stay at their default of
    // 1.
    EXPECT_EQ (p.probe->value ("p31"), 4.0f);
    EXPECT_EQ (p.probe->value ("p32"), 1.0f);
    EXPECT_EQ (p.probe->value ("p39"), 1.0f);
}

TEST_F (SharedUnit, EachModuleTypeProcessesTheVoiceAndReportsItsLatency)
{
    struct Case { int type; const char* firstId; int controls; int latency; };
    // The number of controls is pinned from both sides: the last one must be valid and the next
    // one not. The latency of 96 samples is 2 ms at 48 kHz.
    for (auto c : { Case { 7, "amount", 3, 0 }, { 8, "threshold", 16, 96 }, { 9, "freq", 6, 0 }, { 10, "hpf", 15, 0 },
                    { 11, "threshold", 13, 0 }, { 16, "size", 8, 0 } })
    {
        auto unit = jv::rack::makeUnit (c.type, context);
        ASSERT_NE (unit, nullptr) << c.type;
        EXPECT_EQ (unit->info (0).paramId, c.firstId);
        EXPECT_TRUE (unit->info (c.controls - 1).valid) << c.type;
        EXPECT_FALSE (unit->info (c.controls).valid) << c.type;

        unit->prepareUnit (48000.0, 32, 2);
        const auto controls = defaultsOf (*unit);
        const auto voice = vowel (220.0, 0.5, 48000.0, 0.3f);
        Channels ch { voice, voice };
        juce::MidiBuffer midi;
        // Starts at a value no unit should report, so a loop that never ran would show.
        int latency = -1;
        EXPECT_REALTIME_SAFE (
            for (size_t start = 0; start < voice.size(); start += 32)
            {
                // The chunk points into ch, so the unit works in place. Half a second is 24000
                // samples, exactly 750 chunks; a length not divisible by 32 would run past the
                // end.
                float* ptrs[] = { ch[0].data(), ch[1].data() };
                juce::AudioBuffer<float> chunk (ptrs, 2, (int) start, 32);
                unit->apply (controls);
                unit->process (chunk, midi, {});
                latency = unit->unitLatency();
            });
        EXPECT_EQ (latency, c.latency) << c.type;
        EXPECT_GT (rms (steadyPart (ch[0])), 0.01) << c.type;
    }
}

TEST_F (SharedUnit, SlotControlsDriveTheModule)
{
    auto eq = jv::rack::makeUnit (10, context);
    ASSERT_NE (eq, nullptr);
    eq->prepareUnit (48000.0, 32, 2);
    auto controls = defaultsOf (*eq);
    const auto g2 = controlOf (*eq, "g2"), q2 = controlOf (*eq, "q2");
    // Turns the real 6 dB into the normalised value that the control takes. The band's frequency
    // is left alone, so the check at 1 kHz relies on its default.
    controls[(size_t) g2] = eq->info (g2).range.convertTo0to1 (6.0f);
    controls[(size_t) q2] = eq->info (q2).range.convertTo0to1 (1.0f);

    const auto x = sine (1000.0, 0.5, 48000.0, 0.1f);
    Channels ch { x, x };
    juce::MidiBuffer midi;
    for (size_t start = 0; start < x.size(); start += 32)
    {
        float* ptrs[] = { ch[0].data(), ch[1].data() };
        juce::AudioBuffer<float> chunk (ptrs, 2, (int) start, 32);
        eq->apply (controls);
        eq->process (chunk, midi, {});
    }
    // Measuring from sample 12000, a quarter second in, leaves out the start of the filter's
    // response.
    EXPECT_NEAR (gainDbBetween (x, ch[0], 12000, x.size()), 6.0, 0.02);
}

TEST_F (SharedUnit, TwoUnitsOfATypeShareNoState)
{
    auto a = jv::rack::makeUnit (8, context), b = jv::rack::makeUnit (8, context);
    a->prepareUnit (48000.0, 32, 2);
    b->prepareUnit (48000.0, 32, 2);
    auto controls = defaultsOf (*a);
    // Taking away the lookahead of one unit must drop its latency at once, with no audio
    // processed, and leave the 96 samples of the other.
    controls[(size_t) controlOf (*a, "lookahead")] = 0.0f;
    a->apply (controls);
    EXPECT_EQ (a->unitLatency(), 0);
    EXPECT_EQ (b->unitLatency(), 96);
}
