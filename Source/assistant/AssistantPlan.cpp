/*
 * Turns a planner's intentions into concrete edits. contextFrom copies the host parameters and the
 * engine telemetry into a Context, and a planner then fills a Builder made on that snapshot.
 * finish() combines the collected sets, deltas and limits with the snapshot, drops parameter
 * changes too small to matter and labels what remains. The Builder holds the Context by reference,
 * so the snapshot must outlive it. percent and pinText write the numbers in the labels.
 */
#include "AssistantPlan.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace jv::assistant
{
namespace
{
// A change this small is never worth a line in the plan.
constexpr float threshold = 0.005f;

float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

// Mode, key and scale parameters hold whole numbers; ties go to even like the host's own rounding.
int nearest (float v) noexcept { return (int) std::nearbyint (v); }

// An index outside the list gives an empty name, so a mode without an entry still gets a label.
juce::String choiceName (const juce::StringArray& names, int index)
{
    return juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String();
}

template <size_t n>
juce::String nameIn (const std::array<const char*, n>& names, int index)
{
    return juce::isPositiveAndBelow (index, (int) n) ? juce::String (names[(size_t) index]) : juce::String();
}

juce::String general (float v) { return juce::String::formatted ("%g", (double) v); }
} // namespace

Context contextFrom (JovrinProcessor& proc)
{
    auto& tree = proc.getParameterTree();
    const auto read = [&tree] (const juce::String& id)
    {
        // A missing id leaves raw null and reads as 0. The loads are separate relaxed atomics, so
        // a parameter moved meanwhile may show its new value beside older ones.
        const auto* raw = tree.getRawParameterValue (id);
        const auto v = raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
        return std::isfinite (v) ? v : 0.0f;
    };

    Context c;
    for (int k = 0; k < numKnobs; ++k)
    {
        c.knobs[(size_t) k] = read (knobIds[(size_t) k]);
        c.modes[(size_t) k] = nearest (read (modeIds[(size_t) k]));
        for (int d = 0; d < detailsPerKnob; ++d)
            c.details[(size_t) (k * detailsPerKnob + d)] = read (detailId (k, d));
    }

    // Read once before the loop, so the settings all come from one set of words.
    const auto words = proc.telemetry.read();
    for (int s = 0; s < numEngineSettings; ++s)
        c.settings[(size_t) s] = JovrinProcessor::Telemetry::toFloat (words[(size_t) s]);

    c.expression = read ("expression");
    c.key = nearest (read ("key"));
    c.scale = nearest (read ("scale"));
    return c;
}

juce::String percent (float x)
{
    // Under the default rounding mode 0.125 gives 12.5 and then "12%". A non-finite x becomes
    // "0%", because casting it to an integer would be undefined.
    const auto r = std::nearbyint (x * 100.0f);
    return juce::String (std::isfinite (r) ? (juce::int64) r : 0) + "%";
}

juce::String pinText (int ep, float value)
{
    const auto& row = epInfo (ep);
    const juce::String unit (row.unit);
    // Zero and above get an explicit plus; a negative value brings its sign from the format.
    if (unit == "dB")
        return (value >= 0.0f ? "+" : "") + juce::String::formatted ("%.1f", (double) value) + " dB";
    if (unit == "Hz")
        return juce::String::formatted ("%.0f", (double) value) + " Hz";
    if (unit == "ms")
        return general (value) + " ms";
    if (unit == "ct")
        return general (value) + " cents";
    if (unit == "x")
        return juce::String::formatted ("%.2f", (double) value) + "x";
    // Without one of the units above, a range that ends at 1 or below counts as a share, so 0.45
    // reads "45%".
    if (row.maximum <= 1.0f)
        return percent (value);
    return juce::String::formatted ("%.2f", (double) value);
}

void Builder::pinBy (EP ep, float delta)
{
    const auto found = pins.find (ep);
    // Starting from an already planned pin lets repeated calls add up: from a live -1, two deltas
    // of -2 give -3 and then -5. The sum may leave the setting's range until finish() clamps it.
    const auto base = found != pins.end() ? found->second : ctx.settings[(size_t) std::clamp ((int) ep, 0, numEngineSettings - 1)];
    pins[ep] = base + delta;
}

Suggestion Builder::finish()
{
    auto& edits = suggestion.edits;
    const auto add = [&edits] (int kind, const juce::String& id, float value, const juce::String& label)
    {
        edits.push_back ({ kind, id, value, label });
    };

    for (int k = 0; k < numKnobs; ++k)
    {
        const auto m = mode[(size_t) k];
        // -1 leaves the mode alone, and a mode that is already active gives no edit.
        if (m >= 0 && m != ctx.modes[(size_t) k])
            add (Edit::param, modeIds[(size_t) k], (float) m,
                 juce::String (knobNames[(size_t) k]) + " mode: " + choiceName (modeChoices (k), m));
    }

    for (int k = 0; k < numKnobs; ++k)
    {
        const auto i = (size_t) k;
        const auto now = ctx.knobs[i];
        // NaN in knobSet means no set value, so the knob starts from where it stands. From 0.3, a
        // delta of 0.1 gives 0.4, which a floor of 0.5 then lifts to 0.5.
        auto v = (std::isfinite (knobSet[i]) ? knobSet[i] : now) + knobDelta[i];
        v = std::max (knobFloor[i], v);
        v = std::min (knobCeiling[i], v);   // after the floor, so a ceiling below a floor wins
        v = clamp01 (v);
        if (std::abs (v - now) > threshold)
            add (Edit::param, knobIds[i], v, juce::String (knobNames[i]) + " " + percent (now) + " -> " + percent (v));
    }

    for (int j = 0; j < numDetails; ++j)
    {
        const auto i = (size_t) j;
        if (std::abs (detailDelta[i]) < threshold)
            continue;
        const auto now = ctx.details[i];
        const auto v = clamp01 (now + detailDelta[i]);
        const auto knob = j / detailsPerKnob;
        // Compared again after clamping: a detail at 1.0 pushed up by 0.2 stays at 1.0 and gives
        // no edit.
        if (std::abs (v - now) > threshold)
            add (Edit::param, detailId (knob, j % detailsPerKnob), v,
                 juce::String (knobNames[(size_t) knob]) + " > " + detailNames[i] + " " + percent (now) + " -> " + percent (v));
    }

    // The map yields pins in ascending setting order, whatever order they were planned in. A pin
    // equal to the live value still becomes an edit.
    for (const auto& [ep, x] : pins)
    {
        const auto& row = epInfo (ep);
        const auto v = x < row.minimum ? row.minimum : std::min (x, row.maximum);
        add (Edit::pin, row.id, v, juce::String ("Studio: ") + row.name + " pinned at " + pinText (ep, v));
    }

    // Only a real change: at the end of its range a further push would read "100% -> 100%".
    const auto expressionTo = clamp01 (ctx.expression + expressionDelta);
    if (std::abs (expressionDelta) > threshold && std::abs (expressionTo - ctx.expression) > threshold)
        add (Edit::param, "expression", expressionTo,
             "Expression " + percent (ctx.expression) + " -> " + percent (expressionTo));

    // Key and scale go out as a pair even when just one of them differs.
    if (key >= 0 && (key != ctx.key || scale != ctx.scale))
    {
        add (Edit::param, "key", (float) key, "Key: " + nameIn (keyNames, key));
        add (Edit::param, "scale", (float) scale, "Scale: " + nameIn (scaleNames, scale));
    }

    // This resets the suggestion but not the deltas, limits and pins, so a second call would make
    // the same edits again without the notes.
    return std::exchange (suggestion, Suggestion {});
}
} // namespace jv::assistant
