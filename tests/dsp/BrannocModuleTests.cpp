/*
 * Checks how a module binds to the parameters of a JUCE state tree: which ones a prefix selects,
 * in what order they are stored, and what a read by short name returns. ProbeModule declares the
 * parameters, and Bound puts them into a state and then links the module to it, so most tests need
 * just a Bound and its module. The last test compares an unlinked module with a linked one on the
 * same audio buffer.
 */
#include "dsp/BrannocModule.h"

#include "support/JuceTest.h"
#include "support/RtGuard.h"
#include "support/StateHost.h"

namespace
{
/** A module that declares float parameters under the given short ids and passes audio only once linked. */
class ProbeModule : public brannoc::dsp::BrannocModule
{
public:
    explicit ProbeModule (std::vector<juce::String> shortIds) : ids (std::move (shortIds)) {}

    const char* moduleId() const override { return "probe"; }
    const char* displayName() const override { return "Probe"; }
    // The prefix goes into the parameter ID alone, while the display name stays the short id. With
    // a range of -10 to 10, a normalised value v reads as 20v - 10, so 0.75 becomes 5.
    void addParameters (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& out, const juce::String& idPrefix) override
    {
        for (auto& id : ids)
            out.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { idPrefix + id, 1 }, id,
                                                                         juce::NormalisableRange<float> (-10.0f, 10.0f), 0.0f));
    }
    void prepare (double rate, int, int) override { sampleRate = rate; }
    void reset() override {}
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (! isLinked())
            return;
        buffer.applyGain (0.5f);
    }
    void linkModule (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix) override { storeLink (state, idPrefix); }

private:
    // Kept as a member because the parameters are declared in a later call than the constructor.
    std::vector<juce::String> ids;
};

/** Builds a state over `ids` (declared under `declarePrefix`) and binds the module with `bindPrefix`. */
struct Bound
{
    Bound (std::vector<juce::String> ids, const juce::String& declarePrefix, const juce::String& bindPrefix)
        : module (std::move (ids))
    {
        // The module can only bind to parameters the state already holds, so they are declared
        // first, moved into the layout, and linked last. The moved-from pointers left in this
        // vector are null.
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
        module.addParameters (params, declarePrefix);
        state = std::make_unique<juce::AudioProcessorValueTreeState> (host, nullptr, "UNIT",
                                                                        juce::AudioProcessorValueTreeState::ParameterLayout (
                                                                            std::make_move_iterator (params.begin()),
                                                                            std::make_move_iterator (params.end())));
        module.link (*state, bindPrefix);
        module.linkModule (*state, bindPrefix);
    }

    // Returns the names in stored order without sorting them, so a comparison also tests the
    // module's own order.
    std::vector<std::string> boundNames() const
    {
        std::vector<std::string> names;
        for (auto& b : module.parameterBindings())
            names.push_back (b.name);
        return names;
    }

    ProbeModule module;
    // Declared before the state, which keeps a reference to this processor, so that it is
    // destroyed after it.
    jv::testing::StateHost host;
    std::unique_ptr<juce::AudioProcessorValueTreeState> state;
};

using BrannocModuleBinding = jv::testing::JuceTest;

struct SortCase
{
    std::vector<juce::String> declared;
    std::vector<std::string> bound;
};

TEST_F (BrannocModuleBinding, BindingsAreSortedBytewiseWithPositionsAsModulationIndices)
{
    // Upper-case letters have smaller byte values than lower-case ones, so "Ratio" comes before
    // "attack"; an order that ignored case would put it second.
    for (auto& c : { SortCase { { "b", "a", "c" }, { "a", "b", "c" } },
                     SortCase { { "threshold", "attack", "Ratio" }, { "Ratio", "attack", "threshold" } } })
    {
        Bound b (c.declared, "", "");
        EXPECT_EQ (b.boundNames(), c.bound);
        const auto& bindings = b.module.parameterBindings();
        for (size_t i = 0; i < bindings.size(); ++i)
        {
            EXPECT_EQ (bindings[i].modIndex, (int) i) << bindings[i].name;
            EXPECT_NE (bindings[i].range, nullptr) << bindings[i].name;
        }
    }
}

TEST_F (BrannocModuleBinding, PrefixSelectsParametersAndIsStrippedFromNames)
{
    // "gain" lacks the prefix and must not be bound; "m1_gain" binds as "gain".
    Bound b ({ "m1_gain", "gain", "m1_mix" }, "", "m1_");
    EXPECT_EQ (b.boundNames(), (std::vector<std::string> { "gain", "mix" }));

    // The two parameters get different values, 10 and 5, so reading 5 shows that "gain" reached
    // the prefixed one.
    b.state->getParameter ("gain")->setValueNotifyingHost (1.0f);
    b.state->getParameter ("m1_gain")->setValueNotifyingHost (0.75f);
    EXPECT_FLOAT_EQ (b.module.cachedParameterValue ("gain", 0.0f), 5.0f);
    EXPECT_EQ (b.module.parameterPrefix(), "m1_");
}

TEST_F (BrannocModuleBinding, ReadsRawValueExactlyAndUnboundAsZero)
{
    Bound b ({ "drive", "tone" }, "", "");
    b.state->getParameter ("drive")->setValueNotifyingHost (0.8f);
    const auto expected = b.state->getRawParameterValue ("drive")->load();

    // Starting at -1 keeps a result that was not assigned from passing as the expected 0.
    float drive = -1.0f, missing = -1.0f, prefixOfName = -1.0f;
    EXPECT_REALTIME_SAFE (drive = b.module.cachedParameterValue ("drive", 5.0f);
                          missing = b.module.cachedParameterValue ("level", 5.0f);
                          prefixOfName = b.module.cachedParameterValue ("dri", 5.0f));
    EXPECT_EQ (drive, expected);
    // An expected value of 0 could not be told from an unbound read; 0.8 gives about 6.
    EXPECT_NE (expected, 0.0f);
    EXPECT_EQ (missing, 0.0f);
    EXPECT_EQ (prefixOfName, 0.0f);
}

TEST_F (BrannocModuleBinding, UnlinkedModuleLeavesAudioUntouched)
{
    ProbeModule unlinked ({ "gain" });
    EXPECT_FALSE (unlinked.isLinked());
    EXPECT_EQ (unlinked.preparedSampleRate(), 44100.0);
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    buffer.setSample (0, 3, 0.8f);
    juce::MidiBuffer midi;
    EXPECT_REALTIME_SAFE (unlinked.process (buffer, midi));
    EXPECT_EQ (buffer.getSample (0, 3), 0.8f);

    Bound linked ({ "gain" }, "", "");
    EXPECT_TRUE (linked.module.isLinked());
    EXPECT_EQ (linked.module.linkedParameterState(), linked.state.get());
    // Halving a float is exact, so 0.8f becomes 0.4f and needs no tolerance.
    linked.module.process (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 3), 0.4f);
}

} // namespace
