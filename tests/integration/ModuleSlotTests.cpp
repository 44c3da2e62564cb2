// Every shared module placed in a free slot of the real processor, behind the default chain: driven by
// its slot controls and a rack macro, bypassed and moved without clicks, its latency compensated so every
// slot's dry path stays aligned to the sample.
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/PluginRig.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

#include <memory>

using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int freeSlot = 6;   // slot 7, the first one the default chain leaves empty
constexpr size_t at (double seconds) { return (size_t) (seconds * rate); }

/** A module type with the control that changes it most plainly: its output level where it has one. */
struct ModuleCase
{
    int type;
    int control;      // 0-based, within the eight a macro can reach
    float value;      // normalised
    const char* what;
};

const ModuleCase modules[] = {
    { 7, 2, 0.0f, "Clean, output -12 dB" },
    { 8, 0, 1.0f, "Gate, threshold 0 dB" },
    { 9, 5, 0.0f, "De-Ess, output -12 dB" },
    { 10, 7, 0.0f, "EQ, its 1 kHz band at -15 dB" },
    { 11, 6, 0.0f, "Comp, make-up -12 dB" },
    { 12, 2, 0.0f, "Heat, output -24 dB" },
    { 13, 5, 0.0f, "Double, output -24 dB" },
    { 14, 3, 0.0f, "Face, output -24 dB" },
    { 15, 1, 0.0f, "Velloquin, output -24 dB" },
    { 16, 7, 0.0f, "Space module, output -24 dB" },
};

std::string describe (const ModuleCase& m) { return std::to_string (m.type) + " " + m.what; }

class ModuleInASlot : public JuceTest
{
protected:
    TempoBusFolder bus;   // Gate, Comp, Space and Velloquin poll the session bus
    std::vector<float> voice = vowel (220.0, 2.0, rate, 0.3f);

    static void setReal (JovrinProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    static void setNormalisedId (JovrinProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.getParameterTree().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (value);
    }

    /** The default chain with `type` selected in the free slot (0: left empty), ab matching off. */
    static std::unique_ptr<JovrinProcessor> chainWith (int type)
    {
        auto p = std::make_unique<JovrinProcessor>();
        setReal (*p, "ab_match", 0.0f);
        if (type > 0)
            p->selectModule (freeSlot, type);
        return p;
    }

    static void prepare (JovrinProcessor& p)
    {
        p.prepareToPlay (rate, 512);
        p.handleAsyncUpdate();
    }

    StereoSignal run (JovrinProcessor& p, GuardedRun& guard, const std::function<void (size_t)>& before = {})
    {
        return play (p, voice, 256, before, guard.around());
    }
};
} // namespace

TEST_F (ModuleInASlot, SlotControlsAndARackMacroDriveTheModuleAlike)
{
    GuardedRun guard;
    for (const auto& m : modules)
    {
        auto atDefaults = chainWith (m.type);
        prepare (*atDefaults);
        ASSERT_NE (atDefaults->unitAt (freeSlot, m.type), nullptr) << describe (m);
        const auto defaults = run (*atDefaults, guard);
        EXPECT_GT (rmsOf (defaults.left, at (0.5), at (1.9)), 0.01) << describe (m) << ": the voice passes the module";

        auto byControl = chainWith (m.type);
        setNormalisedId (*byControl, jv::rack::controlId (freeSlot, m.control), m.value);
        prepare (*byControl);
        const auto controlled = run (*byControl, guard);
        const auto drop = dbOf (rmsOf (defaults.left, at (0.5), at (1.9))) - dbOf (rmsOf (controlled.left, at (0.5), at (1.9)));
        EXPECT_GT (drop, 3.0) << describe (m) << ": the slot control lowers the voice";

        // The macro's range runs from the other end of the control to the value; the macro at 1 lands on it.
        auto byMacro = chainWith (m.type);
        byMacro->setMappingTarget (0, 0, freeSlot * 8 + m.control + 1);
        setReal (*byMacro, jv::rack::macroId (0, "low1"), 1.0f - m.value);
        setReal (*byMacro, jv::rack::macroId (0, "high1"), m.value);
        setReal (*byMacro, jv::rack::macroId (0, "value"), 1.0f);
        prepare (*byMacro);
        const auto macroed = run (*byMacro, guard);
        EXPECT_NEAR (byMacro->appliedControls (freeSlot)[(size_t) m.control], m.value, 1.0e-6f) << describe (m);
        EXPECT_LT (largestDifference (controlled.left, macroed.left, 0, 0, voice.size()), 1.0e-6f)
            << describe (m) << ": the macro drives the control as the slot control does";
    }
    EXPECT_TRUE (guard.safe);
}

TEST_F (ModuleInASlot, BypassFadesWithoutAClick)
{
    GuardedRun guard;
    for (const auto& m : modules)
    {
        // The module turned down, so dry and wet differ by most of the voice.
        auto toggled = chainWith (m.type);
        setNormalisedId (*toggled, jv::rack::controlId (freeSlot, m.control), m.value);
        prepare (*toggled);
        auto* slotOwner = toggled.get();
        const auto out = run (*toggled, guard, [slotOwner] (size_t sample) {
            if (sample == at (1.0))
                slotOwner->setSlotBypassed (freeSlot, true);
            if (sample == at (1.5))
                slotOwner->setSlotBypassed (freeSlot, false);
        });

        auto bypassed = chainWith (m.type);
        setNormalisedId (*bypassed, jv::rack::controlId (freeSlot, m.control), m.value);
        setReal (*bypassed, jv::rack::slotId (freeSlot, "bypass"), 1.0f);
        prepare (*bypassed);
        const auto dry = run (*bypassed, guard);

        const auto steps = stepsAround (out.left, { { at (1.0), at (1.1) }, { at (1.5), at (1.6) } }, at (0.5), at (1.95));
        const auto hardSwitch = largestDifference (dry.left, out.left, 0, at (0.9), at (1.0));
        EXPECT_GT (hardSwitch, 1.5f * steps.reference) << describe (m) << ": an unfaded switch would step past the bound";
        EXPECT_LE (steps.inside, 1.25f * steps.reference) << describe (m) << ": bypass on and off";
    }
    EXPECT_TRUE (guard.safe);
}

TEST_F (ModuleInASlot, MovesBetweenSlotsWithoutAClick)
{
    GuardedRun guard;
    for (const auto& m : modules)
    {
        auto p = chainWith (m.type);
        setNormalisedId (*p, jv::rack::controlId (freeSlot, m.control), m.value);
        prepare (*p);
        const auto* unit = p->unitAt (freeSlot, m.type);
        auto* owner = p.get();
        // Slot 7 to 8, then back, then in front of the Space stage.
        const auto out = run (*p, guard, [owner] (size_t sample) {
            if (sample == at (0.8))
                owner->moveModule (freeSlot, +1);
            if (sample == at (1.2))
                owner->moveModule (freeSlot + 1, -1);
            if (sample == at (1.6))
                owner->moveModule (freeSlot, -1);
        });
        EXPECT_EQ (p->slotType (freeSlot - 1), m.type) << describe (m);
        EXPECT_EQ (p->slotType (freeSlot), 6) << describe (m);
        EXPECT_EQ (p->unitAt (freeSlot - 1, m.type), unit) << describe (m) << ": the same unit moved";

        const auto steps = stepsAround (out.left, { { at (0.8), at (0.9) }, { at (1.2), at (1.3) }, { at (1.6), at (1.7) } },
                                        at (0.5), at (1.95));
        EXPECT_GT (steps.reference, 0.0f) << describe (m);
        EXPECT_LE (steps.inside, 1.25f * steps.reference) << describe (m) << ": three moves";
    }
    EXPECT_TRUE (guard.safe);
}

TEST_F (ModuleInASlot, LatencyBehindTheChainIsCompensatedToTheSample)
{
    GuardedRun guard;
    auto plain = chainWith (0);
    prepare (*plain);
    const auto chainLatency = plain->getLatencySamples();
    const auto reference = run (*plain, guard);

    for (const auto& m : modules)
    {
        auto p = chainWith (m.type);
        setReal (*p, jv::rack::slotId (freeSlot, "bypass"), 1.0f);
        prepare (*p);
        const auto* unit = p->unitAt (freeSlot, m.type);
        ASSERT_NE (unit, nullptr) << describe (m);
        const auto latency = unit->unitLatency();
        EXPECT_EQ (p->getLatencySamples(), chainLatency + latency) << describe (m);

        const auto out = run (*p, guard);
        EXPECT_LT (largestDifference (reference.left, out.left, latency, at (0.5), voice.size()), 1.0e-5f)
            << describe (m) << ": the bypassed slot delays the chain by exactly " << latency;
        EXPECT_LT (largestDifference (reference.right, out.right, latency, at (0.5), voice.size()), 1.0e-5f) << describe (m);
    }
    EXPECT_TRUE (guard.safe);
}

TEST_F (ModuleInASlot, ARackOfLatencyModulesKeepsEveryDryPathAligned)
{
    // The modules with latency in one rack, each mixed out by its own control, or bypassed in its slot:
    // the voice leaves delayed by exactly the latency the host is told, so no slot's dry path slips.
    struct Mixed { int type; int control; float value; };
    const Mixed rack[] = { { 8, 0, 0.0f },     // Gate, threshold -80 dB: open
                           { 12, 4, 0.0f },    // Heat, mix 0
                           { 14, 2, 0.0f },    // Face, mix 0
                           { 13, 4, 0.0f },    // Double, doubles at 0
                           { 15, 4, 1.0f },    // Velloquin, its own bypass
                           { 12, 6, 1.0f } };  // Heat, its own bypass
    for (const auto slotBypass : { true, false })
    {
        JovrinProcessor p;
        setReal (p, "ab_match", 0.0f);
        for (int s = 0; s < 8; ++s)
            p.selectModule (s, 0);
        int s = 0;
        for (const auto& m : rack)
        {
            p.selectModule (s, m.type);
            if (slotBypass)
                p.setSlotBypassed (s, true);
            else
                setNormalisedId (p, jv::rack::controlId (s, m.control), m.value);
            ++s;
        }
        prepare (p);
        int total = 0;
        for (int k = 0; k < s; ++k)
            total += p.unitAt (k, rack[k].type)->unitLatency();
        EXPECT_EQ (p.rackLatency(), total);
        EXPECT_EQ (p.getLatencySamples(), total + 72) << "the limiter's lookahead on top";

        GuardedRun guard;
        const auto out = run (p, guard);
        EXPECT_TRUE (guard.safe);
        const auto delay = p.getLatencySamples();
        EXPECT_LT (largestDifference (voice, out.left, delay, at (0.5), voice.size()), 1.0e-5f)
            << (slotBypass ? "slots bypassed" : "modules mixed out") << ": the voice " << delay << " samples late";
        EXPECT_LT (largestDifference (voice, out.right, delay, at (0.5), voice.size()), 1.0e-5f);
    }
}

