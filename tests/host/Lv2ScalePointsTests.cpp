// What an LV2 host reads from the bundle's metadata for a choice parameter: a label for each value of its
// range. Each label must be the text the plug-in itself shows at that value.
#include "Hosting.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <set>

namespace
{
struct ScalePoint
{
    juce::String label;
    float value;
};

struct Lv2Parameter
{
    float minimum = 0.0f, maximum = 0.0f;
    std::vector<ScalePoint> points;
};

/** The lv2:Parameter entries of the bundle under test, by label, as lilv reads them. */
std::map<juce::String, Lv2Parameter> lv2ParametersByLabel()
{
    std::map<juce::String, Lv2Parameter> result;
    // Declared before the nodes so that it is destroyed after them: each node belongs to this
    // world and must be freed while it still exists.
    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), lilv_world_free);
    auto* w = world.get();
    auto node = [w] (const char* uri) { return std::unique_ptr<LilvNode, decltype (&lilv_node_free)> (lilv_new_uri (w, uri), lilv_node_free); };

    // A bundle's URI ends in a slash; its files resolve against it.
    const auto bundleFolder = jv::testing::bundleUnderTest ("JOVRIN_HOSTED_LV2", juce::File (JOVRIN_LV2_BUNDLE));
    auto bundle = node ((juce::URL (bundleFolder).toString (false) + "/").toRawUTF8());
    // Loading the bundle reads its manifest; loading the plug-in as a resource then follows its
    // rdfs:seeAlso links to further files. Nothing else enters this world, so installed plug-ins
    // cannot add entries.
    lilv_world_load_bundle (w, bundle.get());
    auto plugin = node (JOVRIN_LV2_URI);
    lilv_world_load_resource (w, plugin.get());

    auto type = node (LILV_NS_RDF "type"), parameterClass = node (LV2_CORE_PREFIX "Parameter");
    auto label = node (LILV_NS_RDFS "label"), value = node (LILV_NS_RDF "value");
    auto minimum = node (LV2_CORE__minimum), maximum = node (LV2_CORE__maximum), scalePoint = node (LV2_CORE__scalePoint);
    // lilv_world_get hands over a new node, freed here on return. A missing property reads as 0,
    // so an absent minimum means a range that starts at 0.
    auto asFloat = [w] (const LilvNode* subject, const LilvNode* predicate) {
        std::unique_ptr<LilvNode, decltype (&lilv_node_free)> n (lilv_world_get (w, subject, predicate, nullptr), lilv_node_free);
        return n != nullptr ? lilv_node_as_float (n.get()) : 0.0f;
    };
    auto asText = [w] (const LilvNode* subject, const LilvNode* predicate) {
        std::unique_ptr<LilvNode, decltype (&lilv_node_free)> n (lilv_world_get (w, subject, predicate, nullptr), lilv_node_free);
        return n != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (n.get())) : juce::String();
    };

    auto* parameters = lilv_world_find_nodes (w, nullptr, type.get(), parameterClass.get());
    LILV_FOREACH (nodes, i, parameters)
    {
        const auto* p = lilv_nodes_get (parameters, i);
        // Parameters that share a label share an entry: the later range replaces the earlier one
        // and their points pile up.
        auto& entry = result[asText (p, label.get())];
        entry.minimum = asFloat (p, minimum.get());
        entry.maximum = asFloat (p, maximum.get());
        auto* points = lilv_world_find_nodes (w, p, scalePoint.get(), nullptr);
        LILV_FOREACH (nodes, j, points)
        {
            const auto* sp = lilv_nodes_get (points, j);
            entry.points.push_back ({ asText (sp, label.get()), asFloat (sp, value.get()) });
        }
        // Nodes got from a collection belong to it, so it is freed only once their labels and
        // values have been copied out.
        lilv_nodes_free (points);
    }
    lilv_nodes_free (parameters);
    return result;
}
} // namespace

// Joins the two sides by name: a label in the LV2 metadata must equal the parameter name reported
// through VST3, or the test stops.
TEST (Lv2Metadata, EveryChoiceLabelIsThePluginsOwnTextAtItsValue)
{
    // Hosting needs JUCE's message manager; declared first, it outlives the plug-in instance.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::String error;
    // The plug-in's own texts, asked of the same product through its VST3 wrapper.
    auto plugin = jv::testing::load (jv::testing::formats[0], error);
    ASSERT_NE (plugin, nullptr) << error;
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* p : plugin->getParameters())
        byName[p->getName (1024)] = p;

    const auto lv2 = lv2ParametersByLabel();
    // A bundle that failed to load would give an empty map and a loop that compares nothing, so
    // too few parameters end the test here.
    ASSERT_GE (lv2.size(), 475u);

    std::set<juce::String> checked;
    for (const auto& [name, parameter] : lv2)
    {
        if (parameter.points.empty())
            continue;
        const auto found = byName.find (name);
        ASSERT_NE (found, byName.end()) << name;
        std::set<juce::String> labels;
        for (const auto& point : parameter.points)
        {
            ASSERT_GE (point.value, parameter.minimum) << name << " " << point.label;
            ASSERT_LE (point.value, parameter.maximum) << name << " " << point.label;
            // getText takes 0 to 1: in a range of 0 to 4, value 1 becomes 0.25. The division needs
            // a maximum above the minimum.
            const auto normalised = (point.value - parameter.minimum) / (parameter.maximum - parameter.minimum);
            EXPECT_EQ (point.label, found->second->getText (normalised, 1024)) << name << " at " << point.value;
            labels.insert (point.label);
        }
        // The set drops duplicates: 12 points with two labels alike would leave 11.
        EXPECT_EQ (labels.size(), parameter.points.size()) << name << ": one label per value";
        checked.insert (name);
    }

    // The loop passes over parameters without points, so a choice that lost all its labels is
    // caught by name here.
    for (auto* choice : { "Key", "Scale", "Quality", "Morph Target", "Impact Mode", "Motion Mode", "Texture Mode",
                          "Presence Mode", "Layers Mode", "Space Mode" })
        EXPECT_EQ (checked.count (choice), 1u) << choice << " has no scale points";
    EXPECT_EQ (lv2.at ("Key").points.size(), 12u);
    EXPECT_EQ (lv2.at ("Morph Target").points.size(), 64u);
}
