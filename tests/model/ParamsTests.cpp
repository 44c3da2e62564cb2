/*
 * Checks the naming tables and lookup functions behind the parameters, without a processor: id
 * builders, knob, bus and detail names, mode choices, scale masks and the engine settings table.
 * Much of it is about indices outside the tables, where the functions differ: some clamp, some
 * write the number as given, one falls back to a fixed list and one answers -1. Callers depend on
 * these differences, so each is fixed by example.
 */
#include "JvRackParams.h"
#include "Params.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace
{
struct IdCase { juce::String built; const char* expected; };

void expectIds (std::initializer_list<IdCase> cases)
{
    for (const auto& c : cases)
        EXPECT_EQ (c.built, juce::String (c.expected));
}
} // namespace

// The knob index is held to 0..5, so 9 gives "space" and -2 gives "impact". The detail is simply
// written plus one: 4 becomes d5 and -3 becomes d-2. An id with a detail outside 0..3 therefore
// names no parameter in the layout.
TEST (ParamIds, DetailIdClampsTheKnobButWritesAnyDetailNumber)
{
    expectIds ({ { jv::detailId (0, 0), "impact_d1" },
                 { jv::detailId (1, 3), "lock_d4" },
                 { jv::detailId (5, 3), "space_d4" },
                 { jv::detailId (9, 0), "space_d1" },
                 { jv::detailId (-2, 1), "impact_d2" },
                 { jv::detailId (0, 4), "impact_d5" },
                 { jv::detailId (0, -1), "impact_d0" },
                 { jv::detailId (0, -3), "impact_d-2" } });
}

// Indices are clamped, bus and property separately, so (20, 20) becomes (7, 11). A well-formed id
// is still no proof that the parameter exists: "bus_atmos_asend" is such a case, since the effect
// return buses have no sends.
TEST (ParamIds, SmartLockAndBusIdsClampEveryIndex)
{
    expectIds ({ { jv::smartLockId (7), "smartlock_key" },
                 { jv::smartLockId (12), "smartlock_key" },
                 { jv::smartLockId (-1), "smartlock_impact" },
                 { jv::smartLockId (1), "smartlock_lock" },
                 { jv::smartLockId (6), "smartlock_mixer" },
                 { jv::busId (0, 0), "bus_lead_level" },
                 { jv::busId (1, 0), "bus_double_level" },
                 { jv::busId (7, 5), "bus_atmos_lowcut" },
                 { jv::busId (7, 8), "bus_atmos_comp" },
                 { jv::busId (20, 20), "bus_atmos_asend" },
                 { jv::busId (-4, -4), "bus_lead_level" } });
}

// Each number is the index plus one, whatever the index. Keeping slots and macros within 0..7 and
// controls within 0..31 is up to the caller, as slot index 8 yields "slot9.type", which the rack
// does not have.
TEST (ParamIds, RackIdsCountFromOneWithoutClamping)
{
    expectIds ({ { jv::rack::slotId (0, "type"), "slot1.type" },
                 { jv::rack::slotId (7, "bypass"), "slot8.bypass" },
                 { jv::rack::controlId (0, 0), "slot1.control1" },
                 { jv::rack::controlId (7, 31), "slot8.control32" },
                 { jv::rack::macroId (0, "value"), "macro1.value" },
                 { jv::rack::macroId (2, "high2"), "macro3.high2" },
                 { jv::rack::slotId (8, "type"), "slot9.type" },
                 { jv::rack::slotId (-3, "type"), "slot-2.type" },
                 { jv::rack::controlId (1, 32), "slot2.control33" } });
}

// Index 1 is "lock" in every id table and "Motion" in every name table. The loop then ties the
// mode and map lock ids to knobIds, so renaming a knob id in one table alone fails.
TEST (ParamIds, MotionKnobIsNamedLockInEveryId)
{
    EXPECT_STREQ (jv::knobIds[1], "lock");
    EXPECT_STREQ (jv::knobNames[1], "Motion");
    EXPECT_STREQ (jv::modeIds[1], "lock_mode");
    EXPECT_STREQ (jv::mapLockIds[1], "maplock_lock");
    EXPECT_STREQ (jv::smartLockKeys[1], "lock");
    EXPECT_STREQ (jv::smartLockNames[1], "Motion");
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        EXPECT_EQ (juce::String (jv::modeIds[(size_t) k]), juce::String (jv::knobIds[(size_t) k]) + "_mode");
        EXPECT_EQ (juce::String (jv::mapLockIds[(size_t) k]), "maplock_" + juce::String (jv::knobIds[(size_t) k]));
    }
}

TEST (ParamIds, MotionParametersAreTheKnobItsModeAndItsDetailsOnly)
{
    for (const juce::String id : { "lock", "lock_mode", "lock_d1", "lock_d4" })
        EXPECT_TRUE (jv::isMotionParamId (id)) << id;
    // The match must be exact, not by prefix: "lock_d10" begins with the valid "lock_d1", and
    // "lock_" has no detail at all. Case counts too.
    for (const juce::String id : { "maplock_lock", "smartlock_lock", "lock_d10", "Lock", "impact", "lock_", "impact_d1" })
        EXPECT_FALSE (jv::isMotionParamId (id)) << id;
    for (int d = 0; d < jv::detailsPerKnob; ++d)
        EXPECT_TRUE (jv::isMotionParamId (jv::detailId (1, d)));
}

TEST (ParamNames, BusIdsDifferFromTheirNamesWhereTheyShould)
{
    EXPECT_STREQ (jv::busIds[1], "double");
    EXPECT_STREQ (jv::busNames[1], "Doubles");
    EXPECT_STREQ (jv::busIds[7], "atmos");
    EXPECT_STREQ (jv::busNames[7], "Atmosphere");
    EXPECT_STREQ (jv::busPropIds[9], "rsend");
    EXPECT_STREQ (jv::busPropIds[11], "asend");
    // The detail names form one flat table with four to a knob, indexed as 4 * knob + detail. Knob
    // 2, detail 2 is entry 10, and the last, 4 * 5 + 3 = 23, is the fourth detail of "space".
    EXPECT_STREQ (jv::detailNames[4 * 2 + 2], "Crush");
    EXPECT_STREQ (jv::detailNames[23], "Tail");
}

TEST (ParamNames, ModeChoicesOutsideTheFirstFiveKnobsAreSpaces)
{
    const auto motion = jv::modeChoices (1);
    EXPECT_EQ (motion.size(), 5);
    EXPECT_EQ (motion[0], "Chorus");
    EXPECT_EQ (motion[4], "Filter");

    const juce::StringArray space { "Room", "Hall", "Echo", "Atmosphere" };
    // There is no clamping here: -1 gives the space list, although detailId would treat it as the
    // first knob.
    for (int knob : { 5, 6, -1, 100 })
        EXPECT_EQ (jv::modeChoices (knob), space) << knob;

    // One count per knob, so this array must grow along with numKnobs or the loop reads past its
    // end.
    const int counts[] { 3, 5, 4, 4, 5, 4 };
    for (int k = 0; k < jv::numKnobs; ++k)
        EXPECT_EQ (jv::modeChoices (k).size(), counts[k]) << k;
    EXPECT_EQ (jv::modeChoices (4)[0], "Off");
}

TEST (ScaleMask, HoldsTheScaleStepsAndClampsTheIndex)
{
    const auto count = [] (const std::array<bool, 12>& m) { int n = 0; for (bool b : m) n += b ? 1 : 0; return n; };

    EXPECT_EQ (count (jv::scaleMask (0)), 12);

    const auto major = jv::scaleMask (1);
    // Entry i is true when the note i semitones above the root is in the scale, so major is 0, 2,
    // 4, 5, 7, 9 and 11.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (major[(size_t) i], std::set<int> ({ 0, 2, 4, 5, 7, 9, 11 }).count (i) == 1) << i;

    // Same order as the choices of the "scale" parameter: chromatic has 12 notes, the two
    // pentatonics 5 and the others 7.
    const int sizes[] { 12, 7, 7, 7, 5, 5, 7 };
    for (int s = 0; s < jv::numScales; ++s)
    {
        EXPECT_EQ (count (jv::scaleMask (s)), sizes[s]) << s;
        EXPECT_TRUE (jv::scaleMask (s)[0]) << "the root belongs to every scale";
    }
    EXPECT_TRUE (jv::scaleMask (3)[11]);   // the harmonic minor's raised seventh
    EXPECT_FALSE (jv::scaleMask (3)[10]);
    EXPECT_EQ (jv::scaleMask (7), jv::scaleMask (6));
    // Clamping downwards lands on the chromatic scale, so a negative index lets every note
    // through.
    EXPECT_EQ (jv::scaleMask (-5), jv::scaleMask (0));
}

TEST (EngineSettings, TableHasFiftyFourUniqueIdsWithSaneRanges)
{
    std::set<std::string> ids;
    for (int i = 0; i < jv::numEngineSettings; ++i)
    {
        const auto& row = jv::epInfo (i);
        ids.insert (row.id);
        EXPECT_LT (row.minimum, row.maximum) << row.id;
        EXPECT_GE (row.stage, -1) << row.id;
        EXPECT_LE (row.stage, 5) << row.id;
        // Looking a row up by its own id must lead back to the same row, which fails if two rows
        // share an id.
        EXPECT_EQ (jv::findSetting (row.id), i) << row.id;
    }
    EXPECT_EQ (ids.size(), 54u);

    int tuning = 0;
    for (const auto& row : jv::epTable)
        tuning += row.stage == -1 ? 1 : 0;
    EXPECT_EQ (tuning, 5);
}

TEST (EngineSettings, NumbersMatchTheirRows)
{
    struct Row { int setting; const char* id; float minimum, maximum; int stage; };
    for (auto r : { Row { jv::EP::CompThreshDb, "CompThreshDb", -40.0f, 0.0f, 0 },
                    Row { jv::EP::DelayFeedback, "DelayFeedback", 0.0f, 0.95f, 5 },
                    Row { jv::EP::ImpactSpeed, "ImpactSpeed", 0.25f, 4.0f, 0 },
                    Row { jv::EP::LockGlide, "LockGlide", -1.0f, 1.0f, -1 },
                    Row { jv::EP::ChoirSize, "ChoirSize", 1.0f, 3.0f, 4 },
                    Row { jv::EP::MotionRate, "MotionRate", 0.05f, 12.0f, 1 },
                    Row { jv::EP::MotionFeedback, "MotionFeedback", 0.0f, 0.9f, 1 },
                    Row { jv::EP::MotionMix, "MotionMix", 0.0f, 1.0f, 1 } })
    {
        const auto& info = jv::epInfo (r.setting);
        EXPECT_STREQ (info.id, r.id);
        EXPECT_EQ (info.minimum, r.minimum) << r.id;
        EXPECT_EQ (info.maximum, r.maximum) << r.id;
        EXPECT_EQ (info.stage, r.stage) << r.id;
    }
    // The setting numbers are indices into the table, so rows and numbers must be reordered
    // together. The last one is 53 because there are 54 rows.
    EXPECT_EQ ((int) jv::EP::MotionMix, 53);
    EXPECT_STREQ (jv::epInfo (jv::EP::CompRatio).unit, ":1");
    EXPECT_STREQ (jv::epInfo (jv::EP::ImpactSpeed).unit, "x");
    EXPECT_STREQ (jv::epInfo (jv::EP::ParallelMix).unit, "");
}

TEST (EngineSettings, LookupsNeverReadOutsideTheTable)
{
    // Out-of-range numbers are clamped to the first or last row, so a row always comes back.
    EXPECT_STREQ (jv::epInfo (-7).id, "CompThreshDb");
    EXPECT_STREQ (jv::epInfo (54).id, "MotionMix");
    EXPECT_STREQ (jv::epInfo (1000).id, "MotionMix");

    EXPECT_EQ (jv::findSetting ("CompThreshDb"), 0);
    EXPECT_EQ (jv::findSetting ("compthreshdb"), -1);
    EXPECT_EQ (jv::findSetting (" CompThreshDb"), -1);
    // Unknown ids give -1, also when only case or a space differs. Test for it before calling
    // epInfo, which would turn -1 into the first row.
    EXPECT_EQ (jv::findSetting (""), -1);
}
