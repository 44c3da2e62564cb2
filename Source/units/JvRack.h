#pragma once

#include "JvRackContext.h"
#include "host/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace jv::rack
{
constexpr int numSlots = 8;
constexpr int numTypes = 17;          // 0 is the empty slot
constexpr int numControls = 32;

using Controls = std::array<float, numControls>;

/** How the editor shows and resets one slot control. */
struct ControlInfo
{
    juce::String name;
    juce::String label;
    juce::String paramId;
    juce::NormalisableRange<float> range;
    juce::StringArray choices;
    float defaultValue = 0.0f;        // normalised 0..1
    float displayScale = 1.0f;        // 100 for a plain 0..1 control shown as a percentage
    bool valid = false;
    bool isBoolean = false;
};

/** The description of a control that does not exist; one shared instance. */
const ControlInfo& noControl();

/** What one rack slot runs. Made and prepared on the message thread, processed on the audio thread
    in chunks of at most 64 samples (the rack uses 32). */
class Unit
{
public:
    virtual ~Unit() = default;

    virtual void prepareUnit (double sampleRate, int blockSize, int numChannels) = 0;
    /** Clears audio state only; settings survive. */
    virtual void resetUnit() = 0;
    virtual int unitLatency() const = 0;
    /** True when the control must jump to a new value rather than ramp. */
    virtual bool stepped (int control) const;
    /** The slot's 32 normalised controls, before every process. */
    virtual void apply (const Controls& controls);
    virtual void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                          const brannoc::host::TransportSnapshot& transport) = 0;
    /** Complete as soon as the constructor returns: prototypes are asked without being prepared. */
    virtual const ControlInfo& info (int control) const;

    /** Set by the processor after prepareUnit, under its unit-table lock; the audio thread only calls
        a unit that shows it set. */
    std::atomic<bool> prepared { false };
};

/** Base of the six stage units: they read their settings from the stage context, re-applying them
    whenever the processor has written a new frame, and have no slot controls. */
class StageUnit : public Unit
{
public:
    explicit StageUnit (StageContext& context) noexcept : ctx (&context) {}

    void resetUnit() override { resetStage(); }
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                  const brannoc::host::TransportSnapshot& transport) override;

    virtual void resetStage() = 0;
    virtual void applySettings() = 0;
    virtual void processStage (juce::AudioBuffer<float>& buffer) = 0;

protected:
    /** Runs engine (float* mid, int n) on the mid signal of the chunk in place; the side passes
        untouched and in time. A one-channel chunk is all mid. */
    template <typename Engine>
    void processMidSide (juce::AudioBuffer<float>& buffer, Engine&& engine)
    {
        const auto n = std::min (buffer.getNumSamples(), maxChunk);
        if (n <= 0 || buffer.getNumChannels() < 1)
            return;

        buffer.setNotClear();
        auto* mid = work.data();
        auto* side = work.data() + maxChunk;
        auto* l = buffer.getWritePointer (0);
        auto* r = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

        for (int i = 0; i < n; ++i)
        {
            mid[i] = r != nullptr ? (l[i] + r[i]) * 0.5f : l[i];
            side[i] = r != nullptr ? (l[i] - r[i]) * 0.5f : 0.0f;
        }

        engine (mid, n);

        for (int i = 0; i < n; ++i)
        {
            l[i] = mid[i] + side[i];
            if (r != nullptr)
                r[i] = mid[i] - side[i];
        }
    }

    StageContext* ctx;
    std::array<float, 4 * maxChunk> work {};   // mid, side and room for a stage's own scratch
    int seenRevision = 0;
    bool applied = false;
};

/** A stage unit that runs one engine on the mid signal; a stage says only how the context's settings
    become the engine's. The engine has prepare (sampleRate), reset(), apply (Settings) and
    process (float*, int), all noexcept. */
template <typename Engine>
class MidStageUnit : public StageUnit
{
public:
    explicit MidStageUnit (StageContext& context) noexcept : StageUnit (context) {}

    void prepareUnit (double sampleRate, int, int) override { engine.prepare (sampleRate); }
    int unitLatency() const override { return 0; }
    void resetStage() override { engine.reset(); }
    void applySettings() override { engine.apply (settingsFrom (*ctx)); }

    void processStage (juce::AudioBuffer<float>& buffer) override
    {
        processMidSide (buffer, [this] (float* mid, int n) { engine.process (mid, n); });
    }

protected:
    virtual typename Engine::Settings settingsFrom (const StageContext& context) const = 0;

    Engine engine;
};

/** A new unit of the type, unprepared; null for the empty type, for types outside 1..16 and for types
    whose unit does not exist. Allocates: message thread only. Stage units keep the context. */
std::unique_ptr<Unit> makeUnit (int type, StageContext& ctx);

/** Display name of a unit type, the type clamped to 0..16. */
const char* typeName (int type) noexcept;

/** The editor's collections of unit types: "All", "Jovrin" and "Vocal". */
constexpr int numCollections = 3;
const char* collectionName (int collection) noexcept;

/** Types a slot's type list offers for a collection: "Empty" (0) first, then the collection's members,
    then the slot's current type when it is not among them. */
std::vector<int> collectionListing (int collection, int currentType);
} // namespace jv::rack
