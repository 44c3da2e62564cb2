/*
 * Checks the repair that turns a stored snapshot tree into the canonical form: one PARAM child per
 * host parameter, then a single ARCH child, with a legal preset index on the root. Each test
 * starts from a good snapshot, damages one aspect of it, runs repairSnapshot() for a given schema
 * and inspects both the resulting tree and the LoadLog. The log matters as much as the tree,
 * because its counts and notes decide what a load reports as repaired. The log is shared by the
 * whole fixture, so tests that check exact counts over several repairs assign a fresh one in
 * between.
 */
#include "PluginState.h"

#include "Params.h"
#include "PluginProcessor.h"
#include "PresetsJson.h"
#include "support/JuceTest.h"
#include "support/PresetCompare.h"
#include "support/SnapshotTrees.h"

using jv::Schema;
using jv::testing::arch;
using jv::testing::param;
using jv::testing::paramOf;
using jv::testing::without;

namespace
{
class SnapshotRepair : public jv::testing::JuceTest
{
protected:
    JovrinProcessor processor;
    // Built from the processor, so it has to be declared after it: members are initialised in
    // order of declaration.
    jv::HostParameters params { processor };
    jv::LoadLog log;

    // The stored index defaults to 2 while the ARCH holds factory preset 4. The mismatch is
    // deliberate: it shows whether a repair kept the stored architecture or rebuilt one from the
    // index.
    juce::ValueTree snapshot (int preset = 2) { return jv::testing::snapshotOf (processor.getParameterTree(), preset, jv::factoryPresets()[4]); }

    juce::ValueTree repair (const juce::ValueTree& t, Schema s = Schema::current, int fallback = 0)
    {
        return jv::repairSnapshot (t, s, fallback, log, params);
    }

    /** A snapshot with one parameter's entries replaced by the given children. */
    juce::ValueTree withEntries (const juce::String& id, std::initializer_list<juce::ValueTree> entries)
    {
        // The ARCH child has no id, so it reads as an empty string and is kept. The replacements
        // then go to the front in the order given, which decides which of two duplicates comes
        // first.
        auto t = without (snapshot(), [&] (const juce::ValueTree& c) { return c["id"].toString() == id; });
        int at = 0;
        for (auto e : entries)
            t.addChild (e, at++, nullptr);
        return t;
    }

    static jv::Preset archOf (const juce::ValueTree& t)
    {
        jv::Preset p;
        // A tree without an ARCH yields no JSON to parse, so this expectation fails and an
        // untouched default preset is returned. EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_TRUE (jv::fromVar (juce::JSON::parse (t.getChildWithName ("ARCH")["json"].toString()), p));
        return p;
    }

    static int count (const juce::ValueTree& t, const char* type)
    {
        int n = 0;
        for (const auto& c : t)
            n += c.hasType (type) ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F (SnapshotRepair, OwnSnapshotComesOutUnchangedAndNothingIsLogged)
{
    // Moves one parameter off its default, so an unchanged result cannot come from a repair that
    // just fills in defaults.
    processor.getParameterTree().getParameter ("impact")->setValueNotifyingHost (0.123f);
    const auto s = snapshot();
    const auto r = repair (s);
    EXPECT_TRUE (r.isEquivalentTo (s));
    EXPECT_TRUE (log.clean());
    EXPECT_EQ (r.getNumChildren(), params.size() + 1);
    // Parameters take the positions 0 to size - 1, which leaves the position equal to the size for
    // the ARCH.
    EXPECT_TRUE (r.getChild (params.size()).hasType ("ARCH"));
}

TEST_F (SnapshotRepair, ValuesAreMadeLegalAndOnlyRealChangesCount)
{
    struct Case { const char* id; juce::var value; double expected; bool counted; };
    // A value counts as changed only beyond a small tolerance. 3.00002 stays as stored, while 3.04
    // snaps to 3.0 and is counted. Continuous parameters clamp to the nearest end, but a choice
    // outside its range takes its default: quality 2 and -1 both give 1, and scale 7 gives 0.
    const Case cases[] = {
        { "impact", 1.00005, 1.00005, false },   // within the tolerance the stored double stays
        { "impact", 1.2, 1.0, true },
        { "impact", -0.5, 0.0, true },
        { "quality", 2, 1.0, true },             // a choice beyond its range takes its default
        { "quality", -1, 1.0, true },
        { "quality", 0.6, 1.0, true },           // within the range it snaps to a choice
        { "quality", 1, 1.0, false },
        { "bypass", true, 1.0, false },
        { "in_gain", 3.04, 3.0, true },          // 0.1 dB steps
        { "in_gain", 3.00002, 3.00002, false },
        { "scale", 1.4, 1.0, true },
        { "scale", 7, 0.0, true },
    };
    for (const auto& c : cases)
    {
        log = {};
        const auto r = repair (withEntries (c.id, { param (c.id, c.value) }));
        const auto v = paramOf (r, c.id)["value"];
        // The result is a double even when the tree held an int or a bool, as in the rows for
        // quality 1 and bypass true.
        EXPECT_TRUE (v.isDouble()) << c.id << " " << c.value.toString();
        EXPECT_DOUBLE_EQ ((double) v, c.expected) << c.id << " " << c.value.toString();
        EXPECT_EQ (log.outOfRange, c.counted ? 1 : 0) << c.id << " " << c.value.toString();
        EXPECT_EQ (log.missing + log.unknown + log.duplicate, 0);
    }
}

TEST_F (SnapshotRepair, ValuesThatAreNoNumbersSurfaceAsMissing)
{
    // Under the current schema text is not read as a number, not even "0.5". 1e300 is finite as a
    // double but lies beyond the range of float. All five values end as the default 0.5 with one
    // missing parameter, and none is counted as out of range.
    for (const auto& v : { juce::var ("0.5"), juce::var(), juce::var (std::numeric_limits<double>::quiet_NaN()),
                           juce::var (std::numeric_limits<double>::infinity()), juce::var (1.0e300) })
    {
        log = {};
        const auto r = repair (withEntries ("impact", { param ("impact", v) }));
        EXPECT_DOUBLE_EQ ((double) paramOf (r, "impact")["value"], 0.5) << "default, " << v.toString();
        EXPECT_EQ (log.missing, 1) << v.toString();
        EXPECT_EQ (log.outOfRange + log.unknown, 0);
    }
}

TEST_F (SnapshotRepair, LegacyTextValuesReadAsNumbers)
{
    struct Case { const char* text; double expected; bool counted; };
    // In the legacy form text is parsed. Leading blanks are skipped, and "loud" reads as 0 rather
    // than the default 0.5, without being counted. "7" is a number but too large, so it becomes 1
    // and counts.
    for (auto c : { Case { "0.25", 0.25, false }, Case { "  0.75", 0.75, false }, Case { "loud", 0.0, false }, Case { "7", 1.0, true } })
    {
        log = {};
        const auto r = repair (withEntries ("impact", { param ("impact", c.text) }), Schema::legacyXml);
        EXPECT_DOUBLE_EQ ((double) paramOf (r, "impact")["value"], c.expected) << c.text;
        EXPECT_EQ (log.outOfRange, c.counted ? 1 : 0) << c.text;
    }
}

TEST_F (SnapshotRepair, FirstUsableEntryOfAParameterWinsAndLaterOnesAreDuplicates)
{
    // Both entries are usable, so the first gives the value and the second is counted as a
    // duplicate.
    auto r = repair (withEntries ("impact", { param ("impact", 0.2), param ("impact", 0.9) }));
    EXPECT_DOUBLE_EQ ((double) paramOf (r, "impact")["value"], 0.2);
    EXPECT_EQ (log.duplicate, 1);

    log = {};
    // The text "0.2" is unusable under the current schema, so the search moves on to 0.9. Neither
    // a duplicate nor a missing parameter is logged.
    r = repair (withEntries ("impact", { param ("impact", "0.2"), param ("impact", 0.9) }));
    EXPECT_DOUBLE_EQ ((double) paramOf (r, "impact")["value"], 0.9);
    EXPECT_TRUE (log.clean()) << "an unusable first entry is no duplicate of the second";
}

TEST_F (SnapshotRepair, UnknownChildrenCountExceptRetiredIds)
{
    auto t = snapshot();
    // The strays are inserted between the parameters, so the repair has to pick them out instead
    // of cutting off a tail.
    t.addChild (param ("lock_midi", 1), 3, nullptr);
    t.addChild (param ("lock_transpose", 1), 3, nullptr);
    t.addChild (param ("Impact", 1), 3, nullptr);      // ids match exactly
    t.addChild (juce::ValueTree ("MIDI"), 5, nullptr);
    const auto r = repair (t);
    // The two are "Impact" and the MIDI child. lock_midi and lock_transpose are retired ids, which
    // are dropped without being counted.
    EXPECT_EQ (log.unknown, 2);
    EXPECT_EQ (log.duplicate + log.missing + log.outOfRange, 0);
    EXPECT_EQ (r.getNumChildren(), params.size() + 1);
    EXPECT_FALSE (paramOf (r, "lock_midi").isValid());
}

TEST_F (SnapshotRepair, MissingParametersAreAddedInHostOrderAndCountedForCurrentFormats)
{
    auto dropped = [] (const juce::ValueTree& c) { return c.hasType ("PARAM") && c["id"].toString().startsWith ("bus_"); };
    // The number of bus parameters is measured from the snapshot itself, so the test holds when
    // some are added.
    const auto busCount = snapshot().getNumChildren() - without (snapshot(), dropped).getNumChildren();
    ASSERT_GT (busCount, 40);

    // A format2 snapshot may lack these parameters without a word, while from format3 on each
    // absence is counted.
    for (auto [schema, counted] : { std::pair { Schema::format2, false }, { Schema::format3, true }, { Schema::current, true } })
    {
        log = {};
        const auto r = repair (without (snapshot(), dropped), schema, 1);
        EXPECT_EQ (log.missing, counted ? busCount : 0) << (int) schema;
        ASSERT_EQ (r.getNumChildren(), params.size() + 1);
        // The kept parameters come first and the added ones follow, before the ARCH. With 475
        // parameters and 50 of them dropped, for example, the kept ones fill 0 to 424 and the
        // first added one sits at 425.
        const auto firstAdded = params.size() - busCount;
        EXPECT_EQ (r.getChild (firstAdded)["id"].toString(), "bus_lead_level");
        EXPECT_DOUBLE_EQ ((double) r.getChild (firstAdded)["value"], (double) params[params.indexOf ("bus_lead_level")].defaultValue);
    }
}

TEST_F (SnapshotRepair, PresetIndexMustExistForItsSchema)
{
    struct Case { Schema schema; juce::var stored; int expected; bool noted; };
    // The legal range depends on the schema: 17 is the last index now, while format2 refuses 7.
    // Current snapshots need a whole number, so 2.0 passes but 2.5, text and a bool do not. Legacy
    // text must spell a whole index. A stored -1 means custom in the current schema and is not
    // noted, but older schemas did not have it, so there it is.
    const Case cases[] = {
        { Schema::current, 17, 17, false },  { Schema::current, 18, -1, true },   { Schema::current, -1, -1, false },
        { Schema::current, 2.0, 2, false },  { Schema::current, 2.5, -1, true },  { Schema::current, "3", -1, true },
        { Schema::current, true, -1, true }, { Schema::format2, 4, 4, false },    { Schema::format2, 7, -1, true },
        { Schema::format2, -1, -1, true },   { Schema::legacyXml, "2", 2, false }, { Schema::legacyXml, "7", -1, true }, { Schema::legacyXml, "2.5", -1, true },
        { Schema::legacyXml, "two", -1, true }, { Schema::legacyXml, "-1", -1, true }, { Schema::current, (juce::int64) 5, 5, false },
    };
    for (const auto& c : cases)
    {
        log = {};
        auto t = snapshot();
        t.setProperty ("preset", c.stored, nullptr);
        const auto r = repair (t, c.schema);
        EXPECT_EQ ((int) r["preset"], c.expected) << (int) c.schema << " " << c.stored.toString();
        // Whatever type was stored, the result is a plain int, so later readers need only one type
        // check.
        EXPECT_TRUE (r["preset"].isInt());
        EXPECT_EQ (log.notes.contains ("a preset this version does not have is kept as a custom preset"), c.noted)
            << (int) c.schema << " " << c.stored.toString();
    }

    log = {};
    auto t = snapshot();
    t.removeProperty ("preset", nullptr);
    EXPECT_EQ ((int) repair (t, Schema::current, 6)["preset"], 6) << "without a stored index the fallback is taken";
    // -2 is turned into -1 without a note, because the fallback comes from the caller and not from
    // the stored data.
    EXPECT_EQ ((int) repair (t, Schema::current, -2)["preset"], -1) << "a fallback naming no preset is stored as custom";
    EXPECT_TRUE (log.notes.isEmpty());
}

TEST_F (SnapshotRepair, MissingOrDamagedArchitectureIsReplacedByItsPresets)
{
    auto noArch = without (snapshot(), [] (const juce::ValueTree& c) { return c.hasType ("ARCH"); });
    // Index 18 does not exist, so the snapshot becomes custom. With no preset to draw on, the
    // architecture is built from factory preset 0 and named "Custom".
    noArch.setProperty ("preset", 18, nullptr);
    auto r = repair (noArch);
    EXPECT_EQ ((int) r["preset"], -1);
    auto expected = jv::factoryPresets()[0];
    expected.name = "Custom";
    EXPECT_TRUE (jv::testing::samePreset (archOf (r), expected));
    EXPECT_TRUE (log.notes.contains ("a missing architecture was replaced by its preset's"));

    log = {};
    auto damaged = without (snapshot(), [] (const juce::ValueTree& c) { return c.hasType ("ARCH"); });
    damaged.setProperty ("preset", 5, nullptr);
    // This is well-formed JSON but not a complete preset, so reading it as a preset is what fails,
    // not the parsing.
    damaged.appendChild (arch ("{\"format\": 1}"), nullptr);
    r = repair (damaged);
    EXPECT_TRUE (jv::testing::samePreset (archOf (r), jv::factoryPresets()[5]));
    EXPECT_EQ (log.notes, juce::StringArray ("a damaged architecture was replaced by its preset's"));

    log = {};
    repair (noArch, Schema::format2);
    EXPECT_FALSE (log.notes.contains ("a missing architecture was replaced by its preset's")) << "old formats had none";
}

TEST_F (SnapshotRepair, FirstGoodArchitectureIsKeptAndAnyOtherIgnored)
{
    const auto good = juce::JSON::toString (jv::toVar (jv::factoryPresets()[7]), true);
    auto t = snapshot();
    // The snapshot already ends with a good ARCH holding preset 4, so this second one, holding
    // preset 7, has to lose and leave a note.
    t.appendChild (arch (good), nullptr);
    auto r = repair (t);
    EXPECT_EQ (count (r, "ARCH"), 1);
    EXPECT_TRUE (jv::testing::samePreset (archOf (r), jv::factoryPresets()[4]));
    EXPECT_EQ (log.notes, juce::StringArray ("an extra architecture was ignored"));

    log = {};
    t = without (snapshot(), [] (const juce::ValueTree& c) { return c.hasType ("ARCH"); });
    t.appendChild (arch ("{ damaged"), nullptr);
    t.appendChild (arch (good), nullptr);
    r = repair (t);
    EXPECT_EQ (r.getChildWithName ("ARCH")["json"].toString(), good) << "kept as written";
    // A damaged entry followed by a good one is passed over without a note, because nothing had to
    // be replaced.
    EXPECT_TRUE (log.clean());
}

TEST_F (SnapshotRepair, OlderFormatsAndMigratedArchitecturesResetTheMotionStageOnce)
{
    // Raises Motion values in a factory preset so that the reset has something to undo. The
    // expected result is this same preset passed through motionOff().
    auto motionful = jv::factoryPresets()[4];
    motionful.knobs[1] = 0.9f;
    motionful.base[(size_t) jv::EP::MotionDepth] = 0.95f;
    auto withArch = [&] (int presetVersion) {
        auto v = jv::toVar (motionful);
        // Overwrites only the version written into the JSON. The rest stays in the current layout,
        // so version 1 triggers the migration without needing old data.
        v.getDynamicObject()->setProperty ("version", presetVersion);
        // The Motion parameters are taken out along with the ARCH and put back below with values
        // off their reset state. One left out would be counted as missing under the current schema
        // and break the clean log.
        auto t = without (snapshot(), [] (const juce::ValueTree& c) { return c.hasType ("ARCH") || jv::isMotionParamId (c["id"].toString()); });
        for (const char* id : { "lock", "lock_d1", "lock_d2", "lock_d3", "lock_d4" })
            t.addChild (param (id, 0.9), 0, nullptr);
        t.addChild (param ("lock_mode", 2), 0, nullptr);
        t.appendChild (arch (juce::JSON::toString (v, true)), nullptr);
        return t;
    };
    // A reset puts lock and lock_mode to 0 and the four detail parameters to their middle value,
    // and turns Motion off in the architecture.
    auto motionReset = [&] (const juce::ValueTree& r) {
        EXPECT_DOUBLE_EQ ((double) paramOf (r, "lock")["value"], 0.0);
        EXPECT_DOUBLE_EQ ((double) paramOf (r, "lock_mode")["value"], 0.0);
        for (int d = 0; d < 4; ++d)
            EXPECT_DOUBLE_EQ ((double) paramOf (r, jv::detailId (1, d))["value"], (double) params[params.indexOf (jv::detailId (1, d))].middle);
        auto expected = motionful;
        jv::motionOff (expected);
        EXPECT_TRUE (jv::testing::samePreset (archOf (r), expected));
    };

    struct Case { Schema schema; int presetVersion; bool resets; };
    // Either cause is enough: a schema before the current one, or a version 1 preset inside a
    // current snapshot. Only a current snapshot with a version 2 preset keeps its lock of 0.9.
    for (auto c : { Case { Schema::format3, 2, true }, Case { Schema::format3, 1, true }, Case { Schema::current, 1, true },
                    Case { Schema::current, 2, false } })
    {
        log = {};
        const auto r = repair (withArch (c.presetVersion), c.schema);
        SCOPED_TRACE (testing::Message() << "schema " << (int) c.schema << ", preset version " << c.presetVersion);
        if (c.resets)
            motionReset (r);
        else
            EXPECT_DOUBLE_EQ ((double) paramOf (r, "lock")["value"], 0.9);
        EXPECT_TRUE (log.clean());
    }

    EXPECT_TRUE (repair (withArch (2), Schema::format3).isEquivalentTo (repair (withArch (1), Schema::format3)))
        << "the migration and the repair do not both reset the stage";

    log = {};
    // The snapshot stores index 2 and its ARCH is removed, so the replacement has to be factory
    // preset 2, not the preset 4 that the fixture had put there.
    const auto old = repair (without (withArch (2), [] (const juce::ValueTree& c) { return c.hasType ("ARCH"); }), Schema::format2);
    auto expected = jv::factoryPresets()[2];
    jv::motionOff (expected);
    EXPECT_TRUE (jv::testing::samePreset (archOf (old), expected)) << "no architecture then: the preset's, without Motion";
    EXPECT_DOUBLE_EQ ((double) paramOf (old, "lock")["value"], 0.0);
}

TEST_F (SnapshotRepair, TreeOfAnotherTypeGivesNothingAndLogsNothing)
{
    auto t = snapshot();
    // The contents are copied unchanged under another root type, so the type name is the one thing
    // that can cause the refusal.
    juce::ValueTree state ("JovrinState");
    state.copyPropertiesAndChildrenFrom (t, nullptr);
    EXPECT_FALSE (repair (state).isValid());
    EXPECT_FALSE (repair ({}).isValid());
    EXPECT_TRUE (log.clean());
}

TEST_F (SnapshotRepair, StoredSnapshotIsWrittenAsItIsOnlyWhenItsShapeIsCanonical)
{
    const auto s = snapshot (3);
    EXPECT_TRUE (jv::hasCanonicalShape (s, params.size()));
    EXPECT_TRUE (jv::canonicalForSaving (s, params).isEquivalentTo (s));

    // One parameter short is enough to lose the canonical shape, and saving then goes through a
    // repair that adds impact at its default.
    auto lacking = without (s, [] (const juce::ValueTree& c) { return c["id"].toString() == "impact"; });
    EXPECT_FALSE (jv::hasCanonicalShape (lacking, params.size()));
    EXPECT_DOUBLE_EQ ((double) paramOf (jv::canonicalForSaving (lacking, params), "impact")["value"], 0.5);

    auto badPreset = s.createCopy();
    badPreset.setProperty ("preset", 18, nullptr);
    EXPECT_EQ ((int) jv::canonicalForSaving (badPreset, params)["preset"], -1);
    // Correcting the index must not touch the architecture, so its JSON text has to stay the same.
    EXPECT_EQ (jv::canonicalForSaving (badPreset, params).getChildWithName ("ARCH")["json"], s.getChildWithName ("ARCH")["json"]);

    juce::ValueTree wrongType ("Other");
    EXPECT_FALSE (jv::canonicalForSaving (wrongType, params).isValid());
}
