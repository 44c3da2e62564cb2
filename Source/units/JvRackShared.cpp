/*
 * Lets a rack slot run a shared module as if it were one of its own units. Construction creates
 * the module's parameters inside a private host, links the module to that state and then records
 * each usable parameter under a control index. The arrays params, raw and infos share that index,
 * so entry i of each describes the same control. From then on apply writes control values into the
 * state's atomics, and process hands the audio to the module.
 */
#include "JvRackShared.h"

#include "parameters/StateOwner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>

namespace jv::rack
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (brannoc::dsp::BrannocModule& module)
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    module.addParameters (params, {});
    // Move iterators are needed because the layout takes ownership of the parameters and
    // unique_ptr cannot be copied.
    return { std::make_move_iterator (params.begin()), std::make_move_iterator (params.end()) };
}

bool nearlyEqual (float a, float b) noexcept
{
    // The relative test alone rejects a tiny value against 0, as epsilon times the larger
    // magnitude is smaller than the difference; the first test accepts differences below the
    // smallest normal float.
    const auto d = std::abs (a - b);
    return d < std::numeric_limits<float>::min()
           || d <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** Owns a module's parameters so that its state has a processor; never prepared, processed or saved. */
class ParameterHost : public brannoc::parameters::StateOwner
{
public:
    explicit ParameterHost (brannoc::dsp::BrannocModule& module) : state (*this, nullptr, "UNIT", layoutOf (module)) {}

    const juce::String getName() const override { return "Jovrin module state"; }

    juce::AudioProcessorValueTreeState state;
};

class SharedUnit : public Unit
{
public:
    // The module member is initialised before host, whose layout reads it; m is already empty by
    // then, so host must use the member.
    explicit SharedUnit (std::unique_ptr<brannoc::dsp::BrannocModule> m) : module (std::move (m)), host (*module)
    {
        params.fill (nullptr);
        raw.fill (nullptr);
        infos.fill (noControl());

        module->link (host.state, {});
        module->linkModule (host.state, {});

        // c advances only for accepted parameters, so a skipped one leaves no gap in the
        // numbering. Parameters beyond numControls get no control, and apply does not write them.
        int c = 0;
        for (auto* p : host.getParameters())
        {
            if (c >= numControls)
                break;
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr)
                continue;

            params[(size_t) c] = ranged;
            raw[(size_t) c] = host.state.getRawParameterValue (ranged->paramID);

            auto& d = infos[(size_t) c];
            d.valid = true;
            d.name = ranged->getName (64);
            d.paramId = ranged->paramID;
            d.range = ranged->getNormalisableRange();
            // The default is normalised to 0..1, whereas the range above is in the parameter's
            // real units.
            d.defaultValue = ranged->getDefaultValue();
            d.label = ranged->getLabel();
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
                d.choices = choice->choices;
            d.isBoolean = dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;

            // A bare 0..1 control reads better as a percentage.
            if (d.choices.isEmpty() && ! d.isBoolean && d.label.isEmpty() && nearlyEqual (d.range.start, 0.0f)
                && nearlyEqual (d.range.end, 1.0f))
            {
                d.label = "%";
                d.displayScale = 100.0f;
            }
            ++c;
        }
    }

    void prepareUnit (double sampleRate, int blockSize, int numChannels) override
    {
        module->prepare (sampleRate, blockSize, numChannels);
    }

    void resetUnit() override { module->reset(); }
    int unitLatency() const override { return module->latencySamples(); }

    bool stepped (int control) const override
    {
        if (control < 0 || control >= numControls)
            return false;
        const auto& d = infos[(size_t) control];
        return d.isBoolean || ! d.choices.isEmpty();
    }

    void apply (const Controls& controls) override
    {
        for (size_t i = 0; i < (size_t) numControls; ++i)
        {
            // A null entry marks a control without a parameter.
            if (raw[i] == nullptr)
                continue;
            // A control that is not finite becomes 0 and others are clamped: on a linear 20..120
            // range, 0.25 stores 45 and 1.7 stores 120.
            const auto v = std::isfinite (controls[i]) ? juce::jlimit (0.0f, 1.0f, controls[i]) : 0.0f;
            // Storing straight into the atomic bypasses the parameter's listeners and the value
            // tree.
            raw[i]->store (params[i]->convertFrom0to1 (v));
        }
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                  const brannoc::host::TransportSnapshot& transport) override
    {
        module->setTransport (transport);
        module->setSidechain (nullptr);
        module->process (buffer, midi);
    }

    const ControlInfo& info (int control) const override
    {
        return control >= 0 && control < numControls ? infos[(size_t) control] : noControl();
    }

private:
    // Declared so that the module goes last: the state its bindings point into is gone before it.
    std::unique_ptr<brannoc::dsp::BrannocModule> module;
    ParameterHost host;
    std::array<juce::RangedAudioParameter*, numControls> params {};
    std::array<std::atomic<float>*, numControls> raw {};
    std::array<ControlInfo, numControls> infos;
};
} // namespace

std::unique_ptr<Unit> makeSharedUnit (std::unique_ptr<brannoc::dsp::BrannocModule> module)
{
    // The constructor dereferences the module, so null has to be caught here; the caller then gets
    // a null unit.
    if (module == nullptr)
        return {};
    return std::make_unique<SharedUnit> (std::move (module));
}
} // namespace jv::rack
