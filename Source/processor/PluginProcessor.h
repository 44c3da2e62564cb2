#pragma once

#include "JvRack.h"
#include "JvRackContext.h"
#include "Limiter.h"
#include "ParamsTree.h"
#include "PluginAnalyzer.h"
#include "PluginFrame.h"
#include "PluginHistory.h"
#include "PluginHostModuleChoice.h"
#include "PluginInputExpander.h"
#include "PluginKMeter.h"
#include "PluginPins.h"
#include "PluginState.h"
#include "PluginTelemetry.h"
#include "PluginVoiceCapture.h"
#include "Presets.h"
#include "../scope/ScopeTap.h"
#include "host/UntoldParameterValues.h"
#include "rack/LatencyDelay.h"
#include "rack/MoveQueue.h"
#include "rack/OutputGuard.h"
#include "rack/SlotState.h"
#include "rack/SnapshotBank.h"
#include "rack/UndoStack.h"
#include "rack/UnitTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>

namespace jv::testing
{
struct ProcessorInternals;
}

/** The Jovrin plug-in: one stereo input bus, one stereo output bus, MIDI in and ignored. */
class JovrinProcessor : public juce::AudioProcessor,
                        public juce::AsyncUpdater,
                        public juce::Timer,
                        public juce::AudioProcessorParameter::Listener,
                        private juce::AudioProcessorListener
{
public:
    /** Recursive and priority-inheriting, so a host thread holding it never stalls behind a lower one. */
    class Mutex
    {
    public:
        Mutex();
        ~Mutex();
        Mutex (const Mutex&) = delete;
        Mutex& operator= (const Mutex&) = delete;
        void lock() noexcept { pthread_mutex_lock (&m); }
        bool try_lock() noexcept { return pthread_mutex_trylock (&m) == 0; }
        void unlock() noexcept { pthread_mutex_unlock (&m); }

    private:
        pthread_mutex_t m;
    };

    using Telemetry = jv::Telemetry;
    using KMeter = jv::KMeter;
    using VoiceCapture = jv::VoiceCapture;

    JovrinProcessor();
    ~JovrinProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Jovrin"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** A host that bypasses us without our bypass parameter: the same fade to the latency-aligned input. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return presetIndex.load(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void handleAsyncUpdate() override;
    /** Notices a host choosing a slot's module; any thread. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    // Told after the parameter tree has stored the new value, so a reader that sees the count move
    // also sees the value.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        parameterChanges.fetch_add (1, std::memory_order_release);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void timerCallback() override;

    //==============================================================================
    /** Every host parameter, by id, in host order. */
    jv::ParameterTree& getParameterTree() noexcept { return parameterTree; }

    /** The module type of rack slot 0..7 from its "type" parameter; 0 outside the rack. */
    int slotType (int slot) const noexcept;
    /** A slot type parameter's value as a unit type: rounded, clamped to 0..16, 0 when not finite. */
    static int typeFromValue (float value) noexcept;

    /** Makes sure the unit table holds a prepared unit for the slot and type. Caller holds the rack
        mutex; message thread. */
    void prepareUnit (int slot, int type);
    /** What builds slot units; the rack's own factory unless replaced (before prepareToPlay). */
    using UnitFactory = std::function<std::unique_ptr<jv::rack::Unit> (int type, jv::rack::StageContext&)>;
    void setUnitFactory (UnitFactory factory) { unitFactory = std::move (factory); }

    /** The unit the audio thread would use for this slot and type, or null. */
    const jv::rack::Unit* unitAt (int slot, int type) const noexcept { return units.get (slot, type); }

    /** Applies a preset, keeping what the smart locks protect; index is the new program (-1 when not a
        factory preset). Values, when given, are real parameter values of a user preset file. */
    void applyPresetWithSmartLock (const jv::Preset& preset, const juce::NamedValueSet* values, int index);
    /** Compiles the working preset and hands it to the audio thread. Caller holds the state mutex. */
    void publishArch();
    /** How often a compiled preset was published; the audio thread copies it when this moves. */
    int publishedArchVersion() const noexcept { return publishedVersion.load(); }

    /** The preset being edited; read and change it under the state mutex. */
    jv::Preset& getWorkingPreset() noexcept { return workingPreset; }
    Mutex& getStateMutex() noexcept { return stateMutex; }
    Mutex& getRackMutex() noexcept { return rackMutex; }

    /** Audio-thread record; read it from tests or while the audio thread is stopped. */
    const jv::rack::StageContext& getStageContext() const noexcept { return stageContext; }

    /** Queues a module move for the audio thread; refused when fewer than two entries are free. Caller
        holds the state mutex with the rack version odd. */
    bool queueMove (int fromSlot, int toSlot) noexcept;
    /** Prepares the units the slot types of a stored snapshot tree will need. Caller holds the state
        then the rack mutex. */
    void prepareTypesIn (const juce::ValueTree& snapshot);
    /** Host latency the processor reports: the rack's plus, in Mix quality, the limiter's lookahead. */
    int totalLatency() const noexcept;
    int rackLatency() const noexcept { return totalRackLatency.load(); }
    /** The 32 control values the audio thread last gave a slot's unit. */
    const std::array<float, jv::rack::numControls>& appliedControls (int slot) const noexcept
    {
        return slotStates[(size_t) std::clamp (slot, 0, numSlots - 1)].applied;
    }

    //==============================================================================
    // Live editing. Message thread unless said otherwise; everything that changes the sound as one
    // action is one undo step.

    /** The whole sound as a tree of its own: every parameter, the preset index and the working preset. */
    juce::ValueTree snapshot();
    /** Puts a snapshot back; never fails. Unknown or non-finite entries are skipped, parameters the tree
        does not name return to their defaults, and without a readable preset a factory preset is used. */
    void restore (const juce::ValueTree& tree, int presetIndex);
    /** Switches to scene 0..2, storing the live state into the scene being left. */
    void recallScene (int index);
    /** The scene being played and edited, read under the state mutex. */
    int currentScene();

    static constexpr int numScenes = 3;
    static constexpr int historyDepth = 40;

    /** One undo step: the whole session. Scene and side trees are shared with the banks, which are only
        ever replaced, never edited in place. */
    struct HistoryState
    {
        juce::ValueTree live;
        std::array<juce::ValueTree, numScenes> scenes;
        juce::ValueTree sideA, sideB;
        int sceneIndex = 0;
        int abIndex = 0;
    };

    /** Marks the calling thread while the processor sets parameters itself, so its gestures do not come
        back as undo steps. Nests. Held with the state mutex. */
    class InternalEdit
    {
    public:
        explicit InternalEdit (JovrinProcessor& p) noexcept;
        ~InternalEdit();
        InternalEdit (const InternalEdit&) = delete;
        InternalEdit& operator= (const InternalEdit&) = delete;

    private:
        JovrinProcessor& processor;
        juce::Thread::ThreadID outer;
    };

    /** Everything this thread changes while the scope lives is one undo step, taken at its start;
        holds the state mutex throughout. Only the outermost of nested scopes records. */
    class OneUndoStep
    {
    public:
        explicit OneUndoStep (JovrinProcessor& p);
        ~OneUndoStep();
        OneUndoStep (const OneUndoStep&) = delete;
        OneUndoStep& operator= (const OneUndoStep&) = delete;

    private:
        JovrinProcessor& processor;
        std::unique_lock<Mutex> lock;
        std::optional<InternalEdit> edit;
    };

    HistoryState historyState();
    /** Records a step unless steps are suppressed or it equals the newest one. */
    void recordStep (HistoryState step);
    /** Records the state before an edit the caller is about to make. */
    void captureUndo();
    void restoreHistory (const HistoryState& step);
    /** Turns gestures that ended since the last call into undo steps. Message thread only; elsewhere
        it does nothing and leaves them queued. */
    void flushPendingGestureUndo();
    void undo();
    void redo();
    bool canUndo();
    bool canRedo();
    /** A loaded session: forgets both lists and every gesture queued or under way. */
    void clearHistory();

    /** Sets one parameter to a real value as one host gesture; an unknown id does nothing. */
    void set (const juce::String& id, float value);
    bool slotBypassed (int slot) const;
    /** Control 0..31 of module type 1..16, described by a prototype unit made on first use; an
        invalid description otherwise. The reference lives as long as the processor. */
    const jv::rack::ControlInfo& controlInfo (int type, int control) const;
    /** Target 0..64 of a rack macro's mapping 0 or 1: 0 none, else slot * 8 + control + 1. */
    int mappingTarget (int macro, int mapping) const;
    void setMappingTarget (int macro, int mapping, int target);
    void selectModule (int slot, int type);
    /** The parameter work of a type change, for callers that already hold the locks and marks. */
    void selectModuleInternal (int slot, int type);
    /** The default chain in all eight slots, every control at its default, every macro unmapped. */
    void resetChain();
    void setSlotBypassed (int slot, bool bypassed);
    /** Moves the module of a slot one place left (-1) or right (+1). */
    void moveModule (int slot, int direction);

    /** Pins engine setting 0..53 at value (clamped to its range), or unpins it when value is not finite. */
    void setPinned (int ep, float value);
    void beginPinDrag (int ep);
    void endPinDrag();
    void unpinAll();
    /** A copy of the working preset, taken under the state mutex. */
    jv::Preset workingArch();
    /** Milliseconds of a monotonic clock for pin-edit joining; tests inject their own. */
    void setPinClock (std::function<double()> clock) { pinClock = std::move (clock); }

    //==============================================================================
    // A/B comparison: one side is live, the other stored. Each switch is one undo step.
    void selectAB (int side);
    /** The live side, read under the state mutex. */
    int currentSide();
    /** A copy the caller owns: side 0 or less A, above 0 B; the live side as it is now. */
    juce::ValueTree comparisonSnapshot (int side);
    /** Stores a repaired copy of the tree as the side that is not live; anything else is ignored. */
    void setComparison (int side, const juce::ValueTree& tree);

    //==============================================================================
    // Session state and user data.
    using Schema = jv::Schema;
    using LoadLog = jv::LoadLog;
    using StateLoadReport = jv::StateLoadReport;

    /** The canonical form of a snapshot of any origin; see jv::repairSnapshot. Any thread, no lock. */
    juce::ValueTree repairSnapshot (const juce::ValueTree& tree, Schema schema, int fallbackPreset, LoadLog& log) const;
    int validPreset (const juce::var& value, Schema schema) const;
    /** Validates, repairs and installs a session blob; changes nothing unless it succeeds. */
    juce::Result restoreStateInternal (const void* data, int sizeInBytes, LoadLog& log);
    void publishLoadReport (const juce::Result& result, const LoadLog& log);
    /** The last load's report, copied under the report mutex. */
    StateLoadReport loadReport();

    /** The user data folder (not created); the first call in a process moves an older one over. */
    juce::File userDataFolder() const;
    /** Writes the current sound as a user preset; a failure carries the sentence the user is shown. */
    juce::Result saveUserPreset (const juce::String& name);
    /** Reads a user preset file and applies it through the smart locks as a custom preset. */
    juce::Result loadUserPreset (const juce::File& file);

    //==============================================================================
    // Live values published for the editor.
    std::atomic<float> padX { 0.5f }, padY { 0.5f }, voiceActivity { 0.0f };
    std::atomic<float> inputMeter { 0.0f }, outputMeter { 0.0f };
    std::array<std::atomic<float>, jv::numKnobs> effectiveKnobs;
    std::atomic<int> presetIndex { 0 };
    std::atomic<int> stateRevision { 0 };
    std::atomic<int> editorDetails { 0 };
    std::atomic<int> editorWidth { 0 };
    Telemetry telemetry;
    jv::scope::Tap scopeTap;
    /** The rate the processor works at, 48000 until the first prepare; the scope reads it on every tick. */
    double workingSampleRate() const noexcept { return sampleRate; }

    /** Raised by preset application and restore; the next frame fades the output across the change. */
    std::atomic<bool> clickGuardRequest { false };
    /** Raised by a session load; the next frame snaps knobs and gains instead of gliding. */
    std::atomic<bool> snapRequest { false };
    /** The comparison side being heard, 0 A or 1 B; the audio thread measures each side's loudness. */
    std::atomic<int> abSide { 0 };
    /** Odd while a multi-parameter rack edit is being written. */
    std::atomic<int> rackVersion { 0 };

private:
    friend struct jv::testing::ProcessorInternals;

    // Guarded by the state mutex; reached through the editing calls above.
    brannoc::rack::UndoStack<HistoryState, historyDepth> history;
    brannoc::rack::SnapshotBank<juce::ValueTree, numScenes> scenes;
    int liveScene = 0;
    brannoc::rack::SnapshotBank<juce::ValueTree, 2> comparisons;   // A and B
    int currentAB = 0;
    jv::PinUndo pinUndo;

    static constexpr int frameLength = 32;
    static constexpr int numSlots = jv::rack::numSlots;
    static constexpr int numControls = jv::rack::numControls;
    static constexpr int numMacros = 8;

    using Raw = std::atomic<float>*;

    /** The raw values the audio thread reads, looked up once; null where the tree has no such id. */
    struct RawValues
    {
        std::array<Raw, jv::numKnobs> knobs {}, modes {}, mapLocks {};
        std::array<Raw, jv::numDetails> details {};
        std::array<std::array<Raw, jv::numBusProps>, jv::numBuses> buses {};
        Raw inGain = nullptr, outGain = nullptr, expression = nullptr, key = nullptr, scale = nullptr,
            quality = nullptr, bypass = nullptr, morphAmount = nullptr, morphTarget = nullptr, abMatch = nullptr;
    };

    struct RackValues
    {
        struct Slot { Raw type = nullptr, bypass = nullptr; std::array<Raw, numControls> controls {}; };
        struct Macro { Raw value = nullptr; std::array<Raw, 2> target {}, low {}, high {}; };
        std::array<Slot, numSlots> slots {};
        std::array<Macro, numMacros> macros {};
    };

    static float read (Raw r, float fallback = 0.0f) noexcept
    {
        return r != nullptr ? r->load (std::memory_order_relaxed) : fallback;
    }

    struct RackFrame
    {
        std::array<int, numSlots> types {};
        std::array<bool, numSlots> bypass {};
        std::array<jv::rack::Controls, numSlots> controls {};
    };

    void lookUpRawValues();
    /** prepareTypesIn without asking whether the processor is prepared: prepareToPlay prepares them itself. */
    void prepareTypesOf (const juce::ValueTree& snapshot);
    void computeFrame() noexcept;
    void readFrameControls() noexcept;
    /** Reads the rack frame, unless no parameter, rack version or queued move changed since the last read. */
    void readFrame (bool always = false) noexcept;
    bool moveGate (int version) noexcept;
    bool applyMoves (int version, bool force) noexcept;
    void swapSlots (int a, int b) noexcept;
    void resetSlot (int slot) noexcept;
    void processRack (int n, int start, bool frameStart) noexcept;
    void render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassedByHost) noexcept;
    void updateRackLatency (int samples) noexcept;
    void updateSlotLatencies (bool allResting, int samples) noexcept;
    void applyLatencies (const std::array<int, numSlots>& latencies) noexcept;
    void applyQuality (int quality) noexcept;
    void updateTrims() noexcept;
    jv::rack::Unit* usableUnit (int slot, int type) const noexcept;
    void readBuses (std::array<jv::BusSettings, jv::numBuses>& out) const noexcept;
    void publishTelemetry (const jv::EngineSettings& settings) noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int inRight, int outRight) noexcept;
    void setParameterAsGesture (const juce::String& id, float realValue);
    void resetParameterAsGesture (const juce::String& id);
    void notifyProgramChanged();
    /** Message thread: tells the host the values a preset set off it, unless the state changed since. */
    void tellHostUntoldValues();
    void setNormalisedAsGesture (const juce::String& id, float normalised);
    /** Bypass off, the module's default controls and no macro mapping into the slot, except the targets
        keptTargets names (bit macro * 2 + mapping). */
    void resetSlotSettings (int slot, int type, std::uint32_t keptTargets);
    void prepareHostModuleChoices();
    /** Message thread: gives the modules hosts chose the defaults the picker gives, one step each. */
    void applyHostModuleChoices();
    float rawValue (const juce::String& id) const;
    /** Steps the rack version; odd while a multi-parameter rack edit is written. */
    int bumpRackVersion() noexcept { return rackVersion.fetch_add (1) + 1; }
    void startLiveEditing();

    //==============================================================================
    // JUCE's LV2 wrapper destroys the processor on the host's thread while the bundle's message thread
    // may be inside one of our timer or async callbacks. The destructor takes the message manager lock
    // here; it is let go only after every later member is gone.
    std::optional<juce::MessageManagerLock> teardownLock;
    // Declaration order matters for destruction: units before the parameter tree.
    jv::ParameterTree parameterTree;
    // JUCE's VST3 wrapper asks for it every block: no name lookup there.
    juce::AudioProcessorParameter* const bypassParameter = parameterTree.getParameter ("bypass");
    RawValues raw;

    // Processing context (audio thread after prepareToPlay).
    double sampleRate = 48000.0;
    int blockSize = 32;
    // The host's play head at the start of the block; its tempo is the last one the host told.
    brannoc::host::TransportSnapshot hostTransport = jv::rack::unitTransport (120.0);
    bool hostBypass = false;                          // the host bypasses this block (processBlockBypassed)
    std::int64_t sampleCounter = 0;
    bool firstFrame = true;
    std::atomic<bool> prepared { false };
    enum Quality : int { qualityTracking = 0, qualityMix = 1 };
    int appliedQuality = -1;
    int requestedQuality = qualityMix;
    std::atomic<float> tailEstimate { 10.0f };   // worked out every frame only while frames are not reused
    // What the tail estimate is worked out from, published every frame and read when the host asks.
    enum TailWord : int { tailMode, tailTempo, tailTempoHigh, tailDelayFeedback, tailDelaySend, tailThrow,
                          tailReverbSize, tailReverbSend, tailAtmosSend, numTailWords };
    jv::SequencedWords<numTailWords> tailInputs;
    void publishTailInputs (const jv::rack::SpaceBlock& space) noexcept;
    int limiterLookahead = 72;
    std::array<float, jv::numKnobs> smoothedKnobs { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    jv::FrameControls frameControls;
    // The frame's other parameters as last read.
    struct FrameParams
    {
        float quality = 1.0f, key = 9.0f, scale = 0.0f, inGain = 0.0f, outGain = 0.0f, bypass = 0.0f, abMatch = 0.0f;
    };
    FrameParams frameParams;
    bool controlsRead = false;
    std::uint32_t controlChanges = 0;
    jv::FrameEvaluator frameEvaluator;
    jv::FrameResult plainFrame;
    bool reuseFrames = true;   // off only to compare the frame with its plain form
    bool listenBesideMeters = true;   // off only to compare the analyzer's filter in the meters' pass with its plain loop
    bool envelopeBesideMeters = true; // off only to compare the expander's envelope in the meters' pass with its own loop
    bool restingPaths = true;         // off only to compare the resting mix and input stage with their plain loops
    // The knobs' 40 ms smoothing per frame.
    static float smoothingFor (double rate) noexcept { return std::exp (-(float) frameLength / (0.04f * (float) rate)); }
    float knobSmoothing = smoothingFor (48000.0);
    /** A level in dB as a gain, worked out again only when the level moved. */
    struct DbGain
    {
        float db = std::numeric_limits<float>::quiet_NaN();
        float value = 1.0f;
        float gain (float newDb) noexcept
        {
            if (! (newDb == db))
            {
                db = newDb;
                value = std::pow (10.0f, newDb / 20.0f);
            }
            return value;
        }
    };
    DbGain inGainDb, outGainDb, abTrimGain, bypassTrimGain;
    float inGainTarget = 1.0f, inGainCurrent = 1.0f;
    float outGainTarget = 1.0f, outGainCurrent = 1.0f;
    float bypassTarget = 0.0f, bypassCurrent = 0.0f;
    float gainCoefficient = 0.0f;

    jv::InputExpander expander;

    jv::Limiter limiter;
    jv::PerformanceAnalyzer analyzer;
    std::array<std::vector<float>, 2> dryRing;
    int dryMask = 0, dryWrite = 0;

    jv::Preset workingPreset;
    jv::CompiledArch publishedArch, audioArch;
    std::vector<jv::MorphEntry> morphList;
    juce::SpinLock archLock;
    std::atomic<int> publishedVersion { 1 };
    int audioArchVersion = 0;

    enum MeterIndex : int { sideA, sideB, dryPath, processedPath, numMeters };
    std::array<KMeter, numMeters> meters;
    float abTrimTarget = 1.0f, abTrimCurrent = 1.0f;
    float bypassTrimTarget = 1.0f, bypassTrimCurrent = 1.0f;
    float abTrimDb = 0.0f;
    bool chunkAllFinite = true;

public:
    VoiceCapture voiceCapture;

private:

    jv::rack::StageContext stageContext;

    std::array<brannoc::rack::SlotState<numControls>, numSlots> slotStates;
    std::array<brannoc::rack::LatencyDelay, numSlots> sendDelays;
    std::array<int, numSlots> sendDelayLatency {};
    brannoc::rack::UnitTable<jv::rack::Unit, numSlots, jv::rack::numTypes> units;
    RackValues rackRaw;

    RackFrame frame;
    std::uint64_t frameSerial = 1;   // counts the frames read; a slot's settledFrame names the one it last saw
    bool skipRestingSlots = true;    // off only to compare the rack pass with its plain form
    std::atomic<std::uint32_t> parameterChanges { 0 };
    bool frameRead = false;
    std::uint32_t frameChanges = 0;
    int frameVersion = 0;
    std::array<jv::BusSettings, jv::numBuses> buses {};
    bool busesRead = false;
    std::uint32_t busChanges = 0;
    std::uint32_t slotResetMask = 0;
    // A slot's bit: at the end of its last rack pass it stood empty and at rest (restingSlots), its
    // controls settled for no unit (settledSlots), on the frame read last (onFrameSlots, cleared by a
    // new frame). Whatever else writes a slot's state clears its restingSlots bit.
    std::uint32_t restingSlots = 0;
    std::uint32_t settledSlots = 0;
    std::uint32_t onFrameSlots = 0;
    std::uint32_t frameEmptySlots = 0;   // the frame's slots of type 0

    juce::AudioBuffer<float> work { 2, frameLength };
    juce::AudioBuffer<float> dryWork { 2, frameLength };
    juce::MidiBuffer emptyMidi;
    brannoc::rack::OutputGuard guard;
    brannoc::rack::MoveQueue<64> moves;
    std::array<std::array<float, jv::rack::maxChunk>, jv::rack::numSends> savedSends {};
    std::array<float, jv::rack::maxChunk> savedRamp {};
    juce::SpinLock unitTableLock;
    UnitFactory unitFactory { jv::rack::makeUnit };

    enum LatencyState : int { idle = 0, fadingOut = 1, moveWaiting = 2, holding = 3 };
    std::atomic<int> totalRackLatency { 0 };
    int latencyState = idle;
    int hold = 0;
    std::atomic<int> pendingReportedLatency { -1 };

    Mutex rackMutex;
    Mutex stateMutex;

    mutable Mutex controlInfoMutex;
    mutable std::array<std::unique_ptr<jv::rack::Unit>, jv::rack::numTypes> prototypes;

    // Read by the gesture callback on any thread, written under the state mutex.
    int internalEditDepth = 0;
    std::atomic<juce::Thread::ThreadID> internalEditThread { nullptr };
    jv::GestureCapture<256> gestures;
    jv::HostModuleChoices hostChoices;
    int stepSuppression = 0;
    std::function<double()> pinClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    std::atomic<bool> deferredWork { false };
    std::atomic<bool> programChanged { false };
    // Until the constructor ends no host listens, and a notice would reach the wrapper while it wires us up.
    std::atomic<bool> hostMayListen { false };
    // What presets applied off the message thread set, and the state revision they left; state lock.
    brannoc::host::UntoldParameterValues hostUntold;
    int hostUntoldRevision = 0;
    /** Held for the whole of the deferred work. A host may destroy the processor on its own thread while
        the message thread is still preparing a unit (an LV2 host does): the destructor waits here and
        marks the processor gone, so no deferred work runs on members being destroyed. */
    Mutex deferredWorkMutex;
    bool tornDown = false;
    int parameterCount = 0;

    Mutex reportMutex;
    StateLoadReport lastReport;
    std::atomic<int> reportsPublished { 0 };
    // Ids, ranges and defaults of the host parameters, fixed after construction.
    const jv::HostParameters hostParameters { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JovrinProcessor)
};

/** The plug-in's window; defined with the editor, so the engine never includes an editor header. */
juce::AudioProcessorEditor* createJovrinEditor (JovrinProcessor& processor);
