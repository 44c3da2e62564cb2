/*
 * Fixes the whole parameter layout as a host sees it: order, ids, names, labels, ranges, defaults,
 * choices, value texts and short names. The ParamsLayout fixture builds a processor for each test,
 * and its helpers reach a parameter by id or by host index. The rack's block is only counted and
 * sampled here, while the product's own ids are compared one by one with ownIds. The tests without
 * the fixture call the text and choice functions directly, for inputs the real layout does not
 * supply.
 */
#include "ParamsLayout.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "support/JuceTest.h"

#include <set>

namespace
{
// The product's own ids in host order; the rack's 328 sit between "bypass" and "impact_d1".
const char* const ownIds =
    "in_gain out_gain impact lock texture presence layers space impact_mode lock_mode texture_mode presence_mode "
    "layers_mode space_mode maplock_impact maplock_lock maplock_texture maplock_presence maplock_layers maplock_space "
    "expression key scale quality bypass "
    "impact_d1 impact_d2 impact_d3 impact_d4 lock_d1 lock_d2 lock_d3 lock_d4 texture_d1 texture_d2 texture_d3 texture_d4 "
    "presence_d1 presence_d2 presence_d3 presence_d4 layers_d1 layers_d2 layers_d3 layers_d4 space_d1 space_d2 space_d3 space_d4 "
    "bus_lead_level bus_lead_pan bus_lead_width bus_lead_mute bus_lead_solo bus_lead_lowcut bus_lead_highcut bus_lead_drive "
    "bus_lead_comp bus_lead_rsend bus_lead_dsend bus_lead_asend bus_double_level bus_double_pan bus_double_width bus_double_mute "
    "bus_double_solo bus_double_lowcut bus_double_highcut bus_double_drive bus_double_comp bus_double_rsend bus_double_dsend "
    "bus_double_asend bus_wide_level bus_wide_pan bus_wide_width bus_wide_mute bus_wide_solo bus_wide_lowcut bus_wide_highcut "
    "bus_wide_drive bus_wide_comp bus_wide_rsend bus_wide_dsend bus_wide_asend bus_harmony_level bus_harmony_pan "
    "bus_harmony_width bus_harmony_mute bus_harmony_solo bus_harmony_lowcut bus_harmony_highcut bus_harmony_drive "
    "bus_harmony_comp bus_harmony_rsend bus_harmony_dsend bus_harmony_asend bus_choir_level bus_choir_pan bus_choir_width "
    "bus_choir_mute bus_choir_solo bus_choir_lowcut bus_choir_highcut bus_choir_drive bus_choir_comp bus_choir_rsend "
    "bus_choir_dsend bus_choir_asend bus_reverb_level bus_reverb_pan bus_reverb_width bus_reverb_mute bus_reverb_solo "
    "bus_reverb_lowcut bus_reverb_highcut bus_reverb_drive bus_reverb_comp bus_delay_level bus_delay_pan bus_delay_width "
    "bus_delay_mute bus_delay_solo bus_delay_lowcut bus_delay_highcut bus_delay_drive bus_delay_comp bus_atmos_level "
    "bus_atmos_pan bus_atmos_width bus_atmos_mute bus_atmos_solo bus_atmos_lowcut bus_atmos_highcut bus_atmos_drive "
    "bus_atmos_comp morph_amount morph_target ab_match smartlock_impact smartlock_lock smartlock_texture smartlock_presence "
    "smartlock_layers smartlock_space smartlock_mixer smartlock_key";

class ParamsLayout : public jv::testing::JuceTest
{
protected:
    JovrinProcessor processor;

    // Throwing on an unknown id makes GoogleTest fail that one test with the id in the message,
    // where a null dereference would bring down the whole run. Callers can therefore use the
    // reference without a check.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + id.toStdString());
        return *p;
    }

    // An index past the end reads as a null pointer from JUCE's Array, and the cast keeps it null,
    // so a bad index gives an empty id that fails the comparison.
    juce::String idAt (int index)
    {
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return p != nullptr ? p->getParameterID() : juce::String();
    }

    // Defaults are held as 0..1, so this converts back through the parameter's range. For a choice
    // or a bool the result is the index or 0 and 1.
    float defaultOf (const juce::String& id)
    {
        auto& p = param (id);
        return p.convertFrom0to1 (p.getDefaultValue());
    }
};
} // namespace

TEST_F (ParamsLayout, HostSeesEveryParameterInOrderUnderAUniqueVersionedId)
{
    const auto& params = processor.getParameters();
    // The 25 ids up to "bypass", the rack's 328 and the remaining 122 make 475. The 122 are 24
    // details, 87 bus parameters (five buses of 12 and three of 9), three for morph and loudness
    // match, and eight smart locks.
    ASSERT_EQ (params.size(), 475);

    EXPECT_EQ (idAt (0), "in_gain");
    EXPECT_EQ (idAt (25), "slot1.type");
    // The rack fills indices 25 to 352, so the details start at 353 and, 24 later, the buses at
    // 377. Inserting a parameter anywhere but at the end shifts the indices after it.
    EXPECT_EQ (idAt (353), "impact_d1");
    EXPECT_EQ (idAt (377), "bus_lead_level");
    EXPECT_EQ (idAt (474), "smartlock_key");

    auto expected = juce::StringArray::fromTokens (ownIds, " ", "");
    // 475 less the rack's 328. Checking the count first tells a mistake in the ownIds text from a
    // mistake in the layout.
    ASSERT_EQ (expected.size(), 147);
    juce::StringArray own;
    std::set<juce::String> unique;
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (p, nullptr) << i;
        EXPECT_EQ (p->getVersionHint(), 1) << p->getParameterID();
        unique.insert (p->getParameterID());
        // Skips exactly the rack's block, 25 to 352, so what is collected can be compared with
        // ownIds in order.
        if (i < 25 || i > 352)
            own.add (p->getParameterID());
    }
    EXPECT_EQ (own, expected);
    // A set drops repeats, so a single duplicated id would leave 474.
    EXPECT_EQ (unique.size(), 475u);
}

// These three buses stop at "comp" and have 9 parameters where the others have 12. Code that loops
// over all buses and all properties must expect a null parameter for these nine combinations.
TEST_F (ParamsLayout, EffectReturnBusesHaveNoSends)
{
    for (auto* bus : { "reverb", "delay", "atmos" })
        for (auto* send : { "rsend", "dsend", "asend" })
            EXPECT_EQ (processor.getParameterTree().getParameter ("bus_" + juce::String (bus) + "_" + send), nullptr) << bus << send;
}

TEST_F (ParamsLayout, DisplayNamesAndLabels)
{
    struct Case { const char* id; const char* name; const char* label; };
    // Id and display name differ on purpose in places: "lock" is shown as Motion, "double" as
    // Doubles and "atmos" as Atmosphere. Only the name may be reworded freely, as the ids are what
    // lookups go by. Decibel and hertz values carry a label; the rest have an empty one.
    for (auto c : { Case { "in_gain", "Input", "dB" }, { "out_gain", "Output", "dB" }, { "lock", "Motion", "" },
                    { "lock_mode", "Motion Mode", "" }, { "maplock_layers", "Layers Map Lock", "" },
                    { "expression", "Expression", "" }, { "quality", "Quality", "" },
                    { "impact_d1", "Impact Punch", "" }, { "space_d4", "Space Tail", "" }, { "lock_d4", "Motion Mix", "" },
                    { "bus_lead_level", "Lead Level", "dB" }, { "bus_double_pan", "Doubles Pan", "" },
                    { "bus_atmos_comp", "Atmosphere Comp", "" }, { "bus_choir_asend", "Choir Atmosphere Send", "" },
                    { "bus_wide_lowcut", "Wide Low Cut", "Hz" }, { "bus_harmony_highcut", "Harmony High Cut", "Hz" },
                    { "morph_amount", "Morph", "" }, { "morph_target", "Morph Target", "" },
                    { "ab_match", "A/B Loudness Match", "" }, { "smartlock_mixer", "Smart Lock Mixer", "" },
                    { "smartlock_lock", "Smart Lock Motion", "" } })
    {
        EXPECT_EQ (param (c.id).getName (100), c.name) << c.id;
        EXPECT_EQ (param (c.id).getLabel(), c.label) << c.id;
    }
}

TEST_F (ParamsLayout, DefaultsInRealUnits)
{
    struct Case { const char* id; float value; };
    // Choices are given by index: key 9 is "A", quality 1 is "Mix" and morph_target 1 is the
    // second preset. The two cut filters default to the open ends of their ranges, 20 and 20000.
    for (auto c : { Case { "in_gain", 0.0f }, { "out_gain", 0.0f }, { "impact", 0.5f }, { "space", 0.5f },
                    { "expression", 0.5f }, { "impact_d1", 0.5f }, { "space_d4", 0.5f }, { "morph_amount", 0.0f },
                    { "impact_mode", 0.0f }, { "key", 9.0f }, { "scale", 0.0f }, { "quality", 1.0f },
                    { "morph_target", 1.0f }, { "bypass", 0.0f }, { "maplock_space", 0.0f }, { "ab_match", 1.0f },
                    { "smartlock_impact", 0.0f }, { "smartlock_key", 0.0f },
                    { "bus_lead_level", 0.0f }, { "bus_lead_pan", 0.0f }, { "bus_lead_width", 1.0f },
                    { "bus_lead_mute", 0.0f }, { "bus_lead_solo", 0.0f }, { "bus_lead_lowcut", 20.0f },
                    { "bus_lead_highcut", 20000.0f }, { "bus_lead_drive", 0.0f }, { "bus_lead_comp", 0.0f },
                    { "bus_choir_rsend", 1.0f }, { "bus_choir_dsend", 1.0f }, { "bus_choir_asend", 1.0f } })
        EXPECT_NEAR (defaultOf (c.id), c.value, 1e-3f) << c.id;
}

TEST_F (ParamsLayout, RangesAndSteps)
{
    struct Case { const char* id; float start, end, interval; };
    for (auto c : { Case { "in_gain", -24.0f, 24.0f, 0.1f }, { "impact", 0.0f, 1.0f, 0.001f },
                    { "layers_d2", 0.0f, 1.0f, 0.001f }, { "bus_delay_level", -60.0f, 12.0f, 0.1f },
                    { "bus_delay_pan", -1.0f, 1.0f, 0.01f }, { "bus_delay_width", 0.0f, 2.0f, 0.01f },
                    { "bus_delay_lowcut", 20.0f, 1000.0f, 1.0f }, { "bus_delay_highcut", 1000.0f, 20000.0f, 1.0f },
                    { "bus_lead_asend", 0.0f, 1.0f, 0.001f }, { "morph_amount", 0.0f, 1.0f, 0.001f } })
    {
        // Start, end and step are read from the range itself, since a changed step alters which
        // values a parameter can hold even when both ends stay put.
        const auto& r = param (c.id).getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, c.start) << c.id;
        EXPECT_FLOAT_EQ (r.end, c.end) << c.id;
        EXPECT_FLOAT_EQ (r.interval, c.interval) << c.id;
    }
}

// The skew is what puts these values at 0.5. On a straight scale -12 dB in -60..12 would sit at
// 48/72 = 0.67, 120 Hz in 20..1000 at about 0.10, and 6000 Hz in 1000..20000 at about 0.26.
// Changing an end without refitting the skew would move the middle.
TEST_F (ParamsLayout, SkewedRangesPutTheirChosenValueAtMidTravel)
{
    struct Case { const char* id; float value; };
    for (auto c : { Case { "bus_lead_level", -12.0f }, { "bus_atmos_level", -12.0f },
                    { "bus_lead_lowcut", 120.0f }, { "bus_reverb_lowcut", 120.0f },
                    { "bus_lead_highcut", 6000.0f }, { "bus_delay_highcut", 6000.0f } })
        EXPECT_NEAR (param (c.id).convertTo0to1 (c.value), 0.5f, 1e-4f) << c.id;
    // Unskewed ranges stay linear.
    EXPECT_NEAR (param ("bus_lead_pan").convertTo0to1 (0.0f), 0.5f, 1e-6f);
}

TEST_F (ParamsLayout, ChoiceLists)
{
    // Casting to a reference throws if the parameter is not a choice, which fails the test and
    // avoids reading through a null pointer. The list is returned as a copy.
    auto choices = [this] (const char* id) { return dynamic_cast<juce::AudioParameterChoice&> (param (id)).choices; };
    EXPECT_EQ (choices ("impact_mode"), juce::StringArray ({ "Smooth", "Punch", "Aggressive" }));
    EXPECT_EQ (choices ("lock_mode"), juce::StringArray ({ "Chorus", "Flanger", "Phaser", "Tremolo", "Filter" }));
    EXPECT_EQ (choices ("layers_mode"), juce::StringArray ({ "Off", "Double", "Wide", "Harmony", "Choir" }));
    EXPECT_EQ (choices ("space_mode"), juce::StringArray ({ "Room", "Hall", "Echo", "Atmosphere" }));
    // The order of every list matters as much as its words, because a choice parameter's value is
    // the index: inserting an entry would give existing values another meaning.
    EXPECT_EQ (choices ("key"), juce::StringArray ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (choices ("scale"), juce::StringArray ({ "Chromatic", "Major", "Minor", "Harmonic Minor",
                                                        "Major Pentatonic", "Minor Pentatonic", "Dorian" }));
    EXPECT_EQ (choices ("quality"), juce::StringArray ({ "Tracking", "Mix" }));

    const auto morph = choices ("morph_target");
    // The count stays at 64 because a choice's 0..1 value is its index divided by the count less
    // one. Preset 2 is 1/63 here, and with a list as long as the library it would move whenever a
    // preset was added.
    ASSERT_EQ (morph.size(), 64);
    const auto names = jv::factoryPresetNames();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (morph[i], names[i]);
    // Index 18 is the nineteenth entry, so this line holds only while the factory library has 18
    // names or fewer. Adding more means updating it.
    EXPECT_EQ (morph[18], "Preset 19 (not installed)");
    EXPECT_EQ (morph[63], "Preset 64 (not installed)");
    // The default index is 1, so an untouched parameter already shows the second factory preset.
    EXPECT_EQ (param ("morph_target").getCurrentValueAsText(), names[1]);
    EXPECT_EQ (param ("key").getCurrentValueAsText(), "A");
}

// Covers a library that is empty, shorter than 64 and longer than 64. Missing names are filled in
// with their number counted from one, and names past the limit are dropped, so of seventy the last
// one kept is "P63".
TEST (MorphTargetChoices, AlwaysExactlySixtyFourWhateverTheLibraryHolds)
{
    juce::StringArray seventy;
    for (int i = 0; i < 70; ++i)
        seventy.add ("P" + juce::String (i));

    struct Case { juce::StringArray names; const char* at0; const char* at63; };
    for (const auto& c : { Case { {}, "Preset 1 (not installed)", "Preset 64 (not installed)" },
                           Case { { "A", "B" }, "A", "Preset 64 (not installed)" },
                           Case { seventy, "P0", "P63" } })
    {
        const auto choices = jv::morphTargetChoices (c.names);
        ASSERT_EQ (choices.size(), 64);
        EXPECT_EQ (choices[0], c.at0);
        EXPECT_EQ (choices[63], c.at63);
    }
    // The filler starts right after the last real name: two names take indices 0 and 1, and index
    // 2 becomes preset 3.
    EXPECT_EQ (jv::morphTargetChoices ({ "A", "B" })[2], "Preset 3 (not installed)");
}

// Collects every parameter that refuses automation and compares the whole set, so both a newly
// locked parameter and one that became automatable by mistake are caught. The expected set is
// "ab_match" and the eight smart lock ids, nine in all.
TEST_F (ParamsLayout, OnlyTheLoudnessMatchAndSmartLocksAreNotAutomatable)
{
    std::set<juce::String> notAutomatable;
    for (auto* p : processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        EXPECT_FALSE (p->isMetaParameter()) << withId->getParameterID();
        EXPECT_FALSE (p->isOrientationInverted()) << withId->getParameterID();
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter) << withId->getParameterID();
        if (! p->isAutomatable())
            notAutomatable.insert (withId->getParameterID());
    }
    std::set<juce::String> expected { "ab_match" };
    for (int i = 0; i < 8; ++i)
        expected.insert (jv::smartLockId (i));
    EXPECT_EQ (notAutomatable, expected);
}

TEST_F (ParamsLayout, ValueTextsShowWholePercentAndSignedDetailOffsets)
{
    struct Case { const char* id; float value; const char* text; };
    // A percentage is the value times 100. A detail is its distance from the middle, so 0.75 shows
    // (0.75 - 0.5) * 200 = +50. Plain numbers get as many decimals as their step needs, such as
    // one for 0.1 and two for 0.01, and a macro value, having no step, gets seven. Macro target 20
    // counts eight controls to a slot: 19 = 2 * 8 + 3, which is slot 3, control 4.
    for (auto c : { Case { "impact", 0.5f, "50%" }, { "impact", 0.125f, "12%" }, { "texture", 0.375f, "38%" },
                    { "expression", 1.0f, "100%" }, { "morph_amount", 0.0f, "0%" },
                    { "impact_d1", 0.5f, "0" }, { "impact_d1", 1.0f, "+100" }, { "lock_d2", 0.0f, "-100" },
                    { "space_d4", 0.75f, "+50" }, { "space_d4", 0.25f, "-50" },
                    { "in_gain", -24.0f, "-24.0" }, { "bus_lead_lowcut", 120.0f, "120" }, { "bus_lead_width", 1.5f, "1.50" },
                    { "bus_lead_pan", 0.25f, "R 25" }, { "bus_atmos_pan", -0.3f, "L 30" }, { "bus_choir_pan", 0.0f, "C" },
                    { "bus_lead_pan", -1.0f, "L 100" }, { "bus_wide_drive", 0.5f, "50%" }, { "bus_reverb_comp", 0.125f, "12%" },
                    { "bus_choir_asend", 1.0f, "100%" }, { "bus_lead_rsend", 0.375f, "38%" },
                    { "slot1.type", 0.0f, "Empty" }, { "slot3.type", 2.0f, "Presence" }, { "slot8.type", 15.0f, "Velloquin" },
                    { "slot2.type", 16.0f, "Halvet FX" }, { "macro1.target1", 0.0f, "None" },
                    { "macro4.target2", 20.0f, "Slot 3 Control 4" }, { "macro8.target1", 64.0f, "Slot 8 Control 8" },
                    { "macro2.target1", 9.0f, "Slot 2 Control 1" }, { "macro1.value", 0.25f, "0.2500000" },
                    { "quality", 0.0f, "Tracking" }, { "bypass", 1.0f, "On" } })
    {
        auto& p = param (c.id);
        // getText takes 0..1, so the real value is converted first and snapped to a step on the
        // way back. A length of 0 means no limit here, as "Slot 3 Control 4" must come back whole.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 0), c.text) << c.id << " at " << c.value;
    }
}

TEST (ValueTexts, HalvesRoundToEven)
{
    struct Case { float value; const char* percent; const char* detail; };
    // Exact halves go to the even neighbour: 12.5 becomes 12 and 37.5 becomes 38. Details follow
    // the same rule on their own scale, so 0.5625 is an offset of 12.5 and shows +12, while its
    // percentage, 56.25, is no tie at all. Rounding halves upwards would fail the first row.
    for (auto c : { Case { 0.125f, "12%", "-75" }, { 0.375f, "38%", "-25" }, { 0.5f, "50%", "0" },
                    { 0.5625f, "56%", "+12" }, { 0.4375f, "44%", "-12" }, { 0.0025f, "0%", "-100" },
                    { 0.0f, "0%", "-100" }, { 1.0f, "100%", "+100" } })
    {
        EXPECT_EQ (jv::percentText (c.value), c.percent) << c.value;
        EXPECT_EQ (jv::detailText (c.value), c.detail) << c.value;
    }
    // The side is chosen after rounding, so 0.5 on either side becomes 0 and shows "C", never "R
    // 0" or "L 0". On the same rule 1.5 rounds to 2 and 12.5 to 12.
    for (auto [value, text] : { std::pair { 0.005f, "C" }, { -0.005f, "C" }, { 0.015f, "R 2" }, { -0.125f, "L 12" } })
        EXPECT_EQ (jv::panText (value), text) << value;
}

TEST_F (ParamsLayout, NamesShortenedForSmallHostDisplaysStayUniqueAndReadable)
{
    // A VST3 host shows getName (8) as the short title, beside the wrapper's own "Program".
    std::set<juce::String> shortNames { "Program" };
    for (auto* p : processor.getParameters())
    {
        // A limit of 1024 is longer than any name here, so it yields the full one.
        const auto full = p->getName (1024), shortName = p->getName (8);
        EXPECT_FALSE (shortName.trim().isEmpty()) << full;
        EXPECT_LE (shortName.length(), 8) << full;
        // The insert reports false when the short name is already taken, including by "Program",
        // which was put in first.
        EXPECT_TRUE (shortNames.insert (shortName).second) << full << " shares its short name " << shortName;
        // The full name must be given as soon as it fits exactly. One character less is where the
        // short name takes over.
        EXPECT_EQ (p->getName (full.length()), full);
        // Between the two lengths a host gets the short name whole, never a cut-off full name.
        if (full.length() > 8)
        {
            EXPECT_EQ (p->getName (full.length() - 1), shortName) << full;
        }
    }
    // 475 parameters and the seeded "Program".
    EXPECT_EQ (shortNames.size(), 476u);

    struct Case { const char* id; const char* shortName; };
    for (auto c : { Case { "presence", "Presence" }, { "presence_mode", "Prs Mode" }, { "maplock_impact", "Imp MapL" },
                    { "slot1.control32", "S1 C32" }, { "slot8.type", "S8 Mod" }, { "macro8.high2", "M8 Hi2" },
                    { "lock_d3", "Mot Fdbk" }, { "bus_harmony_asend", "Harm AtS" }, { "smartlock_mixer", "Lock Mix" } })
        EXPECT_EQ (param (c.id).getName (8), c.shortName) << c.id;
}
