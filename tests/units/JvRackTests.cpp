/*
 * Tests what the rack offers around its units: building one by type number, names and collection
 * listings, and the way StageUnit takes settings and splits mid from side. CountingStage takes the
 * place of a real stage; process calls its applySettings when a frame is due and its processStage
 * for the audio, so the counters show when a frame was taken. Chunk carries the arguments that one
 * such call needs.
 */
#include "JvRack.h"
#include "support/RtGuard.h"

#include <climits>
#include <gtest/gtest.h>

using namespace jv::rack;

namespace
{
/** A stage that counts how often it takes the frame and doubles the mid signal. */
class CountingStage : public StageUnit
{
public:
    using StageUnit::StageUnit;
    void prepareUnit (double, int, int) override {}
    int unitLatency() const override { return 0; }
    void resetStage() override { ++resets; }
    void applySettings() override { ++applications; }
    void processStage (juce::AudioBuffer<float>& buffer) override
    {
        processMidSide (buffer, [] (float* mid, int n) { for (int i = 0; i < n; ++i) mid[i] *= 2.0f; });
    }

    int applications = 0;
    int resets = 0;
};

// Processing works in place, so running the same Chunk twice feeds the first output back in.
struct Chunk
{
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    brannoc::host::TransportSnapshot transport = unitTransport (120.0);

    Chunk (int channels, int samples) : buffer (channels, samples) {}
    void run (Unit& unit) { unit.process (buffer, midi, transport); }
};
} // namespace

TEST (JvRack, FactoryGivesNoUnitForEmptyOrOutOfRangeTypes)
{
    StageContext ctx;
    // 17 is one past the last type, 16, and 0 is the empty slot.
    for (int type : { 0, -1, 17, INT_MIN })
        EXPECT_EQ (makeUnit (type, ctx), nullptr) << type;
}

TEST (JvRack, TypeNamesClampTheType)
{
    struct Case { int type; const char* name; };
    for (auto c : { Case { -3, "Empty" }, { 0, "Empty" }, { 1, "Motion" }, { 6, "Space" }, { 9, "De-Ess" },
                    { 15, "Velloquin" }, { 16, "Halvet FX" }, { 40, "Halvet FX" } })
        EXPECT_STREQ (typeName (c.type), c.name) << c.type;
}

TEST (JvRack, CollectionsListEmptyFirstAndKeepTheCurrentType)
{
    // Entry 0 comes first, then the collection in its own order. The current type goes last only
    // if the collection lacks it: 9 is added to collection 1, while 4 is already there and is not
    // repeated.
    EXPECT_EQ (collectionListing (1, 9), (std::vector<int> { 0, 2, 3, 4, 1, 5, 6, 9 }));
    EXPECT_EQ (collectionListing (1, 4), (std::vector<int> { 0, 2, 3, 4, 1, 5, 6 }));
    EXPECT_EQ (collectionListing (2, 3), (std::vector<int> { 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 3 }));
    // Collection 0 lists the empty entry and the 16 types.
    EXPECT_EQ (collectionListing (0, 0).size(), 17u);
    EXPECT_STREQ (collectionName (1), "Jovrin");
}

TEST (JvRack, MissingControlsShareTheEmptyDescription)
{
    const auto& none = noControl();
    EXPECT_FALSE (none.valid);
    EXPECT_FALSE (none.isBoolean);
    EXPECT_EQ (none.displayScale, 1.0f);
    EXPECT_EQ (none.defaultValue, 0.0f);
    EXPECT_EQ (none.range.start, 0.0f);
    EXPECT_EQ (none.range.end, 1.0f);
    EXPECT_EQ (none.range.interval, 0.0f);
    EXPECT_EQ (none.range.skew, 1.0f);
    EXPECT_TRUE (none.name.isEmpty() && none.paramId.isEmpty() && none.choices.isEmpty());

    StageContext ctx;
    CountingStage stage (ctx);
    for (int control : { -1, 0, 31, 32 })
    {
        EXPECT_EQ (&stage.info (control), &none) << control;
        EXPECT_FALSE (stage.stepped (control));
    }
    EXPECT_FALSE (stage.prepared.load());
}

TEST (JvRack, StageTakesTheFrameOnFirstUseAndOnEveryNewRevisionOnly)
{
    StageContext ctx;
    CountingStage stage (ctx);
    Chunk chunk (2, 32);

    chunk.run (stage);
    chunk.run (stage);
    EXPECT_EQ (stage.applications, 1) << "revision 0 is applied once, at the first chunk";

    ctx.revision = INT_MAX;
    chunk.run (stage);
    ctx.revision = INT_MIN;   // wrapped
    chunk.run (stage);
    chunk.run (stage);
    // One from the first chunk, one for INT_MAX and one for INT_MIN; the repeated run at INT_MIN
    // adds none.
    EXPECT_EQ (stage.applications, 3);

    stage.resetUnit();
    EXPECT_EQ (stage.resets, 1);
}

TEST (JvRack, MidSideStagesChangeOnlyTheMid)
{
    StageContext ctx;
    CountingStage stage (ctx);

    Chunk stereo (2, 32);
    for (int i = 0; i < 32; ++i)
    {
        stereo.buffer.setSample (0, i, 1.0f);
        stereo.buffer.setSample (1, i, 0.0f);
    }
    // The first run also takes the frame, so the guard covers applySettings as well as the audio
    // path.
    EXPECT_REALTIME_SAFE (stereo.run (stage));
    EXPECT_FLOAT_EQ (stereo.buffer.getSample (0, 31), 1.5f);   // mid 0.5 doubled plus side 0.5
    EXPECT_FLOAT_EQ (stereo.buffer.getSample (1, 31), 0.5f);

    // One channel is the mid as it stands, so 0.25 doubles to 0.5 with no side to add.
    Chunk mono (1, 16);
    for (int i = 0; i < 16; ++i)
        mono.buffer.setSample (0, i, 0.25f);
    EXPECT_REALTIME_SAFE (mono.run (stage));
    EXPECT_FLOAT_EQ (mono.buffer.getSample (0, 15), 0.5f);

    Chunk empty (2, 0);
    EXPECT_REALTIME_SAFE (empty.run (stage));
}
