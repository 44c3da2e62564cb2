/*
 * Registers a list of parameters with the processor and keeps each one's plain value in an atomic,
 * looked up by id. The constructor wraps every parameter in a Value, which listens for changes,
 * then sorts the Values by id; find searches that order, and the getters and copyState rest on it.
 */
#include "ParamsTree.h"

#include <algorithm>

namespace jv
{
namespace
{
const juce::Identifier paramType ("PARAM");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

// The sort and the search both use this comparison; with two different orders the search would
// miss ids.
int compareIds (const juce::String& a, juce::StringRef b) noexcept { return a.getCharPointer().compare (b.text); }
} // namespace

class ParameterTree::Value final : private juce::AudioProcessorParameter::Listener
{
public:
    // Snapped: a skewed range's default comes back from 0..1 a little off its step, and saved states have
    // always held the step.
    explicit Value (juce::RangedAudioParameter& p)
        : parameter (p), plain (p.convertFrom0to1 (p.getDefaultValue()))
    {
        parameter.addListener (this);
    }

    // This touches the parameter, which the processor owns, so the tree has to be destroyed while
    // the processor's parameters still exist.
    ~Value() override { parameter.removeListener (this); }

    juce::RangedAudioParameter& parameter;
    std::atomic<float> plain;

private:
    // Called on the audio thread under automation: one store, nothing else.
    void parameterValueChanged (int, float) override
    {
        plain.store (parameter.convertFrom0to1 (parameter.getValue()), std::memory_order_release);
    }

    void parameterGestureChanged (int, bool) override {}
};

ParameterTree::ParameterTree (juce::AudioProcessor& processor, const juce::Identifier& type, ParameterList parameters)
    : stateType (type)
{
    byId.reserve (parameters.size());
    for (auto& p : parameters)
    {
        jassert (p != nullptr);
        byId.push_back (std::make_unique<Value> (*p));
        // The Value above is made first because release() empties p; from here the processor owns
        // the parameter and the Value only refers to it.
        processor.addParameter (p.release());
    }

    // Sorting moves the pointers, not the Values, so the listeners registered above stay at their
    // addresses.
    std::sort (byId.begin(), byId.end(), [] (const auto& a, const auto& b)
               { return compareIds (a->parameter.paramID, b->parameter.paramID) < 0; });
    jassert (std::adjacent_find (byId.begin(), byId.end(), [] (const auto& a, const auto& b)
                                 { return a->parameter.paramID == b->parameter.paramID; })
             == byId.end());
}

ParameterTree::~ParameterTree() = default;

ParameterTree::Value* ParameterTree::find (juce::StringRef id) const noexcept
{
    const auto it = std::lower_bound (byId.begin(), byId.end(), id, [] (const auto& v, juce::StringRef key)
                                      { return compareIds (v->parameter.paramID, key) < 0; });
    // lower_bound gives the first id not below the key, which may be a different one.
    return it != byId.end() && compareIds ((*it)->parameter.paramID, id) == 0 ? it->get() : nullptr;
}

juce::RangedAudioParameter* ParameterTree::getParameter (juce::StringRef id) const noexcept
{
    auto* v = find (id);
    return v != nullptr ? &v->parameter : nullptr;
}

std::atomic<float>* ParameterTree::getRawParameterValue (juce::StringRef id) const noexcept
{
    auto* v = find (id);
    return v != nullptr ? &v->plain : nullptr;
}

juce::ValueTree ParameterTree::copyState() const
{
    juce::ValueTree state (stateType);
    for (const auto& v : byId)
    {
        const float value = v->plain.load (std::memory_order_acquire);
        state.appendChild (juce::ValueTree (paramType, { { idProperty, v->parameter.paramID }, { valueProperty, value } }),
                           nullptr);
    }
    return state;
}
} // namespace jv
