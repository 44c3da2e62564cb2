#include "JvRack.h"

#include "support/JuceTest.h"
#include "support/ModuleHost.h"
#include "support/RtGuard.h"
#include "support/Signals.h"

using namespace jv::testing;

namespace
{
class ColourUnits : public JuceTest
{
protected:
    jv::rack::StageContext context;
};

/** The slot's controls at the module's defaults, with the named control moved to a real value. */
jv::rack::Controls controlsWith (const jv::rack::Unit& unit, const juce::String& id, float value)
{
    jv::rack::Controls c {};
    for (int i = 0; i < jv::rack::numControls; ++i)
    {
        const auto& info = unit.info (i);
        c[(size_t) i] = info.valid ? info.defaultValue : 0.0f;
        if (info.valid && info.paramId == id)
            c[(size_t) i] = info.range.convertTo0to1 (value);
    }
    return c;
}

TEST_F (ColourUnits, DryPathOfEachUnitLagsByExactlyItsReportedLatency)
{
    // With the effect mixed out, what comes out is the dry path: a rack that delays its other paths
    // by the reported latency lines up with it to the sample.
    struct Case { int type; const char* name; const char* dryControl; float dryValue; const char* firstId; };
    for (auto c : { Case { 12, "Heat", "mix", 0.0f, "model" }, { 13, "Double", "level", 0.0f, "detune" },
                    { 14, "Face", "mix", 0.0f, "pitch" } })
    {
        auto unit = jv::rack::makeUnit (c.type, context);
        ASSERT_NE (unit, nullptr) << c.name;
        EXPECT_EQ (unit->info (0).paramId, c.firstId);
        unit->prepareUnit (48000.0, 32, 2);
        const auto controls = controlsWith (*unit, c.dryControl, c.dryValue);

        const Channels in { vowel (200.0, 0.5, 48000.0, 0.3f), noise (0.5, 48000.0, 0.3f) };
        auto ch = in;
        juce::MidiBuffer midi;
        int latency = -1;
        EXPECT_REALTIME_SAFE (
            for (size_t start = 0; start < in[0].size(); start += 32)
            {
                float* ptrs[] = { ch[0].data(), ch[1].data() };
                juce::AudioBuffer<float> chunk (ptrs, 2, (int) start, 32);
                unit->apply (controls);
                unit->process (chunk, midi, {});
                latency = unit->unitLatency();
            });
        if (c.type == 13)
            EXPECT_EQ (latency, 0);   // the takes trail the dry voice on purpose
        else
            EXPECT_GT (latency, 0) << c.name;
        for (size_t k = 0; k < 2; ++k)
            for (size_t i = (size_t) latency; i < in[k].size(); ++i)
                ASSERT_FLOAT_EQ (ch[k][i], in[k][i - (size_t) latency]) << c.name << " channel " << k << " at " << i;
    }
}
} // namespace
