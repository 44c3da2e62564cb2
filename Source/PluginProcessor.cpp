/*
 * Hosts the plug-in's parameters and presets and processes its audio in frames of frameLength
 * samples. applyPresetWithSmartLock writes the parameters and workingPreset, and publishArch hands
 * the compiled preset over under archLock. On the audio thread, processBlock calls computeFrame at
 * each frame start to collect that preset and the raw parameter values, and processChunk then does
 * the per-sample work. Results go back to other threads through atomics and Telemetry's sequence
 * counter. Until prepareToPlay has run, processBlock only clears its buffer.
 */
#include "PluginProcessor.h"

#include "JvRackParams.h"
#include "Params.h"
#include "ParamsLayout.h"

#include <cmath>
#include <cstring>
#include <mutex>

//==============================================================================
JovrinProcessor::Mutex::Mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    // Recursive, because a preset is applied with stateMutex held while the host is notified, and
    // a host may call back on the same thread, for instance into getProgramName.
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    // With priority inheritance, a low-priority holder is raised while a more urgent thread waits
    // for it.
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&m, &attributes);
    pthread_mutexattr_destroy (&attributes);
}

JovrinProcessor::Mutex::~Mutex() { pthread_mutex_destroy (&m); }

//==============================================================================
JovrinProcessor::Telemetry::Telemetry() noexcept
{
    for (auto& w : words)
        w.store (0, std::memory_order_relaxed);
}

// Allows one writer at a time. The counter is odd while the words change, which tells read to
// discard its copy.
void JovrinProcessor::Telemetry::publish (const Words& w) noexcept
{
    sequence.fetch_add (1, std::memory_order_relaxed);
    // Keeps the word stores below from becoming visible ahead of the odd counter.
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < numWords; ++i)
        words[(size_t) i].store (w[(size_t) i], std::memory_order_relaxed);
    // The release order makes every word visible before the counter is even again.
    sequence.fetch_add (1, std::memory_order_release);
}

// Spins until a whole copy was made under one even counter value. It takes no lock, so the writer
// never waits for a reader.
JovrinProcessor::Telemetry::Words JovrinProcessor::Telemetry::read() const noexcept
{
    Words copy {};
    for (;;)
    {
        const auto s = sequence.load (std::memory_order_acquire);
        if ((s & 1) != 0)
            continue;
        for (int i = 0; i < numWords; ++i)
            copy[(size_t) i] = words[(size_t) i].load (std::memory_order_relaxed);
        // Keeps the word loads above from moving past the second look at the counter.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) == s)
            return copy;
    }
}

// Copies the bits without converting the number, so 1.0f travels as 0x3F800000 and toFloat
// restores it exactly.
std::uint32_t JovrinProcessor::Telemetry::fromFloat (float f) noexcept
{
    std::uint32_t w;
    std::memcpy (&w, &f, sizeof w);
    return w;
}

float JovrinProcessor::Telemetry::toFloat (std::uint32_t w) noexcept
{
    float f;
    std::memcpy (&f, &w, sizeof f);
    return f;
}

//==============================================================================
JovrinProcessor::JovrinProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "Jovrin", jv::createLayout())
{
    // 0.5 is also what computeFrame falls back on for a knob.
    for (auto& k : effectiveKnobs)
        k.store (0.5f);

    Telemetry::Words initial {};
    for (int i = 60; i <= 61; ++i)
        initial[(size_t) i] = Telemetry::fromFloat (-100.0f);
    // -1 stands for no note, here and in the voice words from 65 on; a zero would read as note 0.
    initial[63] = Telemetry::fromInt (-1);
    for (int i = 65; i < Telemetry::numWords; ++i)
        initial[(size_t) i] = Telemetry::fromInt (-1);
    telemetry.publish (initial);

    // Until the first frame copies the published preset nothing may read as pinned.
    audioArch.overrides = jv::unpinnedOverrides();
    publishedArch.overrides = jv::unpinnedOverrides();

    // Must precede the preset application below, which reads locked knobs and modes through these
    // pointers.
    lookUpRawValues();

    const auto& factory = jv::factoryPresets();
    morphList.reserve (factory.size());
    // Every factory preset is compiled once here, so computeFrame can morph towards them without
    // compiling on the audio thread.
    for (const auto& p : factory)
        morphList.push_back ({ jv::compileArch (p), p.modes });

    // Set before the application below, which copies the parts belonging to locked knobs out of
    // workingPreset.
    workingPreset = factory.front();
    publishArch();

    applyPresetWithSmartLock (factory.front(), nullptr, 0);
    // The history starts empty: the application above is the starting point, not an undoable step.

    requestedQuality = (int) read (raw.quality, 1.0f) > 0 ? 1 : 0;

    auto& parameters = getParameters();
    parameterCount = parameters.size();
    // Registered only now, so the parameter changes of the first preset don't reach this listener.
    for (auto* p : parameters)
        p->addListener (this);

    startTimer (33);
}

JovrinProcessor::~JovrinProcessor()
{
    // The timer and the listeners go first, so that neither can start work on a half-destroyed
    // object; a pending update is cancelled last, when no parameter callback can queue another.
    stopTimer();
    for (auto* p : getParameters())
        p->removeListener (this);
    cancelPendingUpdate();
}

// Resolves each parameter id to its atomic value once, so the audio thread needs no string
// lookups. The pointers belong to parameterTree and stay good as long as it lives.
void JovrinProcessor::lookUpRawValues()
{
    auto find = [this] (const juce::String& id) { return parameterTree.getRawParameterValue (id); };

    for (int k = 0; k < jv::numKnobs; ++k)
    {
        raw.knobs[(size_t) k] = find (jv::knobIds[(size_t) k]);
        raw.modes[(size_t) k] = find (jv::modeIds[(size_t) k]);
        raw.mapLocks[(size_t) k] = find (jv::mapLockIds[(size_t) k]);
        // Details lie in one flat array, knob by knob: detail d of knob k is at k * detailsPerKnob
        // + d, the order computeFrame copies them in.
        for (int d = 0; d < jv::detailsPerKnob; ++d)
            raw.details[(size_t) (k * jv::detailsPerKnob + d)] = find (jv::detailId (k, d));
    }
    for (int b = 0; b < jv::numBuses; ++b)
        for (int p = 0; p < jv::numBusProps; ++p)
            // The returns have no sends of their own; their ids name no parameter and stay null.
            raw.buses[(size_t) b][(size_t) p] = find (jv::busId (b, p));

    raw.inGain = find ("in_gain");
    raw.outGain = find ("out_gain");
    raw.expression = find ("expression");
    raw.key = find ("key");
    raw.scale = find ("scale");
    raw.quality = find ("quality");
    raw.bypass = find ("bypass");
    raw.morphAmount = find ("morph_amount");
    raw.morphTarget = find ("morph_target");
    raw.abMatch = find ("ab_match");

    for (int s = 0; s < numSlots; ++s)
    {
        auto& slot = rackRaw.slots[(size_t) s];
        slot.type = find (jv::rack::slotId (s, "type"));
        slot.bypass = find (jv::rack::slotId (s, "bypass"));
        for (int c = 0; c < numControls; ++c)
            slot.controls[(size_t) c] = find (jv::rack::controlId (s, c));
    }
    for (int m = 0; m < numMacros; ++m)
    {
        auto& macro = rackRaw.macros[(size_t) m];
        macro.value = find (jv::rack::macroId (m, "value"));
        for (int i = 0; i < 2; ++i)
        {
            // The ids count from 1 while the arrays count from 0, so "target1" lands in target[0].
            const juce::String n (i + 1);
            macro.target[(size_t) i] = find (jv::rack::macroId (m, "target" + n));
            macro.low[(size_t) i] = find (jv::rack::macroId (m, "low" + n));
            macro.high[(size_t) i] = find (jv::rack::macroId (m, "high" + n));
        }
    }
}

//==============================================================================
double JovrinProcessor::getTailLengthSeconds() const
{
    // Reports at least 10 s, so a short estimate from computeFrame can't make a host cut the tail
    // early.
    return std::max ((double) tailEstimate.load (std::memory_order_relaxed), 10.0);
}

juce::AudioProcessorParameter* JovrinProcessor::getBypassParameter() const
{
    return parameterTree.getParameter ("bypass");
}

juce::AudioProcessorEditor* JovrinProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

int JovrinProcessor::getNumPrograms()
{
    return (int) jv::factoryPresets().size();
}

void JovrinProcessor::setCurrentProgram (int index)
{
    const auto& factory = jv::factoryPresets();
    // Selecting the current program again does nothing, so a host that repeats its selection
    // doesn't wipe the user's edits.
    if (index >= 0 && index < (int) factory.size() && index != presetIndex.load())
        applyPresetWithSmartLock (factory[(size_t) index], nullptr, index);
}

const juce::String JovrinProcessor::getProgramName (int index)
{
    const auto& factory = jv::factoryPresets();
    if (index >= 0 && index < (int) factory.size())
        return factory[(size_t) index].name;
    // -1 marks a preset from outside the factory list; its name then comes from workingPreset.
    if (index == -1 && presetIndex.load() == -1)
    {
        // The name is a string that a preset application may be replacing on another thread.
        const std::lock_guard<Mutex> lock (stateMutex);
        return workingPreset.name.isEmpty() ? juce::String ("Custom") : workingPreset.name;
    }
    return {};
}

bool JovrinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Each side may be stereo or switched off; mono and wider layouts are refused.
    auto stereoOrOff = [] (const juce::AudioChannelSet& set)
    {
        return set.isDisabled() || set == juce::AudioChannelSet::stereo();
    };
    return stereoOrOff (layouts.getMainInputChannelSet()) && stereoOrOff (layouts.getMainOutputChannelSet());
}

void JovrinProcessor::getStateInformation (juce::MemoryBlock&) {}
void JovrinProcessor::setStateInformation (const void*, int) {}

void JovrinProcessor::parameterGestureChanged (int, bool)
{
    // Gestures become undo steps once the history exists.
}

//==============================================================================
void JovrinProcessor::timerCallback()
{
    // The flag is cleared before the work starts, so a request raised during the work is kept for
    // the next tick.
    if (deferredWork.exchange (false))
        handleAsyncUpdate();
}

void JovrinProcessor::handleAsyncUpdate()
{
    {
        const std::lock_guard<Mutex> lock (rackMutex);
        // Before prepareToPlay there is no sample rate to prepare units for; it prepares the
        // chosen slots itself.
        if (prepared.load())
            for (int s = 0; s < numSlots; ++s)
                prepareUnit (s, slotType (s));
    }

    const auto latency = pendingReportedLatency.load();
    // A negative value means nothing to report, and an unchanged one is not sent to the host
    // again.
    if (latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency);

    if (programChanged.exchange (false))
        notifyProgramChanged();
}

void JovrinProcessor::notifyProgramChanged()
{
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

// Rounds to the nearest type and clamps, so 2.6 selects type 3. NaN and infinity give 0, for which
// prepareUnit builds nothing.
int JovrinProcessor::typeFromValue (float value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    return (int) std::clamp (std::round (value), 0.0f, (float) (jv::rack::numTypes - 1));
}

int JovrinProcessor::slotType (int slot) const noexcept
{
    if (slot < 0 || slot >= numSlots)
        return 0;
    return typeFromValue (read (rackRaw.slots[(size_t) slot].type));
}

// Makes sure the unit for a slot and type exists and is prepared. It checks under the lock, builds
// without it, then checks again under it, since another thread may have filled the place
// meanwhile. A unit that exists but has lost its prepared flag is kept and prepared anew.
void JovrinProcessor::prepareUnit (int slot, int type)
{
    if (slot < 0 || slot >= numSlots || type < 1 || type >= jv::rack::numTypes)
        return;

    {
        const juce::SpinLock::ScopedLockType lock (unitTableLock);
        if (auto* u = units.get (slot, type); u != nullptr && u->prepared.load())
            return;
    }

    // Building a unit allocates and may take long: never under the lock the audio thread tries.
    auto made = jv::rack::makeUnit (type, stageContext);
    // Declared outside the locked block, so a surplus unit is destroyed only after the lock is
    // released.
    std::unique_ptr<jv::rack::Unit> aside;
    {
        const juce::SpinLock::ScopedLockType lock (unitTableLock);
        if (units.get (slot, type) == nullptr)
        {
            auto& owner = units.owner (slot, type);
            if (owner == nullptr)
            {
                owner = std::move (made);
                // The table hands out a plain pointer while `owner` keeps the unit alive.
                units.publish (slot, type, owner.get());
            }
            else
                aside = std::move (made);
        }
        else
            aside = std::move (made);

        if (auto* u = units.get (slot, type); u != nullptr && ! u->prepared.load())
        {
            u->prepareUnit (sampleRate, blockSize, 2);
            // Set last and with release order, so whoever sees the flag with acquire order also
            // sees the finished preparation.
            u->prepared.store (true, std::memory_order_release);
        }
    }
}

//==============================================================================
void JovrinProcessor::setParameterAsGesture (const juce::String& id, float realValue)
{
    // An id that names no parameter is ignored.
    if (auto* p = parameterTree.getParameter (id))
    {
        const auto v = std::isfinite (realValue) ? realValue : 0.0f;
        // The begin and end calls frame the change, so a host recording automation takes it as one
        // complete edit.
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (v));
        p->endChangeGesture();
    }
}

void JovrinProcessor::resetParameterAsGesture (const juce::String& id)
{
    if (auto* p = parameterTree.getParameter (id))
    {
        p->beginChangeGesture();
        // The default is already in the host's 0 to 1 range, unlike the real value in
        // setParameterAsGesture.
        p->setValueNotifyingHost (p->getDefaultValue());
        p->endChangeGesture();
    }
}

// Compiles workingPreset without holding archLock, so the lock covers only the copy and the audio
// thread's tryEnter seldom fails.
void JovrinProcessor::publishArch()
{
    const auto compiled = jv::compileArch (workingPreset);
    {
        const juce::SpinLock::ScopedLockType lock (archLock);
        publishedArch = compiled;
    }
    // Raised after the copy, so a new version number implies that the new data is in place.
    publishedVersion.fetch_add (1, std::memory_order_release);
}

// Applies a preset but leaves alone whatever a smart lock covers. Locked knobs keep their live
// values and their parts of workingPreset, and the rest is written to the parameters as gestures,
// then compiled and published. `values` holds optional parameter values by id and may be null. A
// negative index marks a preset that is not in the factory list.
void JovrinProcessor::applyPresetWithSmartLock (const jv::Preset& preset, const juce::NamedValueSet* values, int index)
{
    {
        const std::lock_guard<Mutex> lock (stateMutex);

        // Saved so that an application nested inside another can give the mark back to the outer
        // one when it ends.
        const auto outerEditThread = internalEditThread;
        ++internalEditDepth;
        internalEditThread = juce::Thread::getCurrentThreadId();
        rackVersion.fetch_add (1);

        std::array<bool, jv::numSmartLocks> locked {};
        for (int i = 0; i < jv::numSmartLocks; ++i)
        {
            const auto v = read (parameterTree.getRawParameterValue (jv::smartLockId (i)));
            // A lock counts as set above 0.5; a non-finite value counts as open.
            locked[(size_t) i] = std::isfinite (v) && v > 0.5f;
        }

        auto next = preset;
        for (int k = 0; k < jv::numKnobs; ++k)
        {
            if (! locked[(size_t) k])
                continue;
            auto finiteOr0 = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
            next.maps[(size_t) k] = workingPreset.maps[(size_t) k];
            // Taken from the live parameters, not workingPreset, because the knob may have been
            // moved since the last preset.
            next.knobs[(size_t) k] = finiteOr0 (read (raw.knobs[(size_t) k]));
            next.modes[(size_t) k] = (int) std::round (finiteOr0 (read (raw.modes[(size_t) k])));
            // Engine settings belong to a knob through their stage, so a locked knob keeps the
            // base values and overrides of its own stage only.
            for (int j = 0; j < jv::numEngineSettings; ++j)
                if (jv::epInfo (j).stage == k)
                {
                    next.base[(size_t) j] = workingPreset.base[(size_t) j];
                    next.overrides[(size_t) j] = workingPreset.overrides[(size_t) j];
                }
            for (int c = 0; c < jv::numCorners; ++c)
            {
                auto& to = next.corners[(size_t) c];
                const auto& from = workingPreset.corners[(size_t) c];
                to.knob[(size_t) k] = from.knob[(size_t) k];
                // Knob 5 also owns the ducking and delay-send values of each corner, so its lock
                // has to carry them along.
                if (k == 5)
                {
                    to.reverbDuck = from.reverbDuck;
                    to.delayDuck = from.delayDuck;
                    to.delaySend = from.delaySend;
                }
            }
        }

        // Stored before any parameter changes, so a host that answers them by selecting the same
        // program is turned away by setCurrentProgram.
        presetIndex.store (index < 0 ? -1 : index);

        // An id missing from `values` goes to its default, so nothing of the previous preset
        // lingers in it.
        auto setOrReset = [&] (const juce::String& id)
        {
            if (values != nullptr && values->contains (id))
                setParameterAsGesture (id, (float) (*values)[id]);
            else
                resetParameterAsGesture (id);
        };

        for (int k = 0; k < jv::numKnobs; ++k)
        {
            if (locked[(size_t) k])
                continue;
            setParameterAsGesture (jv::knobIds[(size_t) k], next.knobs[(size_t) k]);
            setParameterAsGesture (jv::modeIds[(size_t) k], (float) next.modes[(size_t) k]);
            for (int d = 0; d < jv::detailsPerKnob; ++d)
                setOrReset (jv::detailId (k, d));
        }
        setParameterAsGesture ("expression", next.expression);

        // Lock 6 covers the buses. Properties 9 to 11 are the sends, which only the first
        // numSendBuses buses have.
        if (! locked[6])
            for (int b = 0; b < jv::numBuses; ++b)
                for (int p = 0; p < jv::numBusProps; ++p)
                    if (b < jv::numSendBuses || p < 9)
                        setOrReset (jv::busId (b, p));

        // Lock 7 covers key and scale. Unlike the values above they are never reset: when absent
        // from `values`, the current ones stay.
        if (values != nullptr && ! locked[7])
            for (auto* id : { "key", "scale" })
                if (values->contains (id))
                    setParameterAsGesture (id, (float) (*values)[id]);

        // Must come before publishArch, which compiles workingPreset.
        workingPreset = next;
        publishArch();
        clickGuardRequest.store (true);

        rackVersion.fetch_add (1);
        stateRevision.fetch_add (1);

        // Only the outermost application clears the thread mark.
        if (--internalEditDepth == 0)
            internalEditThread = nullptr;
        else
            internalEditThread = outerEditThread;
    }
    // Called after this function's lock is released, so that a host asking for the program name
    // from another thread isn't held up.
    notifyProgramChanged();
}

//==============================================================================
void JovrinProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // State first, then rack: code that needs both must take them in this order, or two threads
    // could block each other for good.
    const std::lock_guard<Mutex> state (stateMutex);
    const std::lock_guard<Mutex> rack (rackMutex);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    // Never below frameLength, since processBlock cuts its chunks by that size whatever the host
    // announces.
    blockSize = std::max (frameLength, maximumBlockSize);

    analyzer.prepare (sampleRate, frameLength);
    // Per-sample smoothing with a time constant of 20 ms; at 48 kHz it is exp(-1 / 960), about
    // 0.99896.
    gainCoefficient = std::exp (-1.0f / (0.02f * (float) sampleRate));
    limiterLookahead = (int) std::lround (0.0015 * sampleRate);

    // Without clearing the flags, prepareUnit would return early and leave existing units at the
    // old sample rate.
    units.forEach ([] (int, int, jv::rack::Unit& u) { u.prepared.store (false); });
    for (int s = 0; s < numSlots; ++s)
        prepareUnit (s, slotType (s));

    emptyMidi.ensureSize (256);

    // Pairs with the acquire load in processBlock, which then sees the rate, sizes and units set
    // above.
    prepared.store (true, std::memory_order_release);
    reset();
    setLatencySamples (totalRackLatency);
}

void JovrinProcessor::reset()
{
    analyzer.reset();
    units.forEach ([] (int, int, jv::rack::Unit& u)
    {
        if (u.prepared.load())
            u.resetUnit();
    });
    // With the counter at 0 the next block opens with computeFrame, and firstFrame makes it jump
    // to the current settings instead of gliding.
    sampleCounter = 0;
    firstFrame = true;
    clickGuardRequest.store (false);
}

//==============================================================================
void JovrinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const auto numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    if (numIn <= 0 || numOut <= 0 || numSamples <= 0 || ! prepared.load (std::memory_order_acquire))
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    // Without a playhead, a position or a tempo from the host, the last known tempo stays in use.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                tempo = *bpm;

    // With a single input channel the right side reads channel 0 as well; -1 for the output tells
    // processChunk to fold down to mono.
    const auto inRight = numIn >= 2 ? 1 : 0;
    const auto outRight = numOut >= 2 ? 1 : -1;
    buffer.setNotClear();

    // Splits the host's block on a frame grid that runs on across blocks. Starting at position 0,
    // a block of frameLength + 10 samples gives chunks of frameLength and 10, and the next block
    // goes on at position 10.
    for (int done = 0; done < numSamples;)
    {
        const auto position = (int) (sampleCounter % frameLength);
        if (position == 0)
            computeFrame();

        const auto n = std::min (frameLength - position, numSamples - done);
        processChunk (buffer, done, n, inRight, outRight);

        sampleCounter += n;
        done += n;
        // Runs as soon as a frame is full, so the next computeFrame finds fresh results.
        if (sampleCounter % frameLength == 0 && analyzer.samplesSinceAnalysis() > 0)
            analyzer.analyseFrame (frameControls.expression);
    }

    // Channels beyond the stereo pair are never written above and would otherwise pass on whatever
    // the host left in them.
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

// Collects everything that holds for one frame: preset, parameters, smoothed knobs, bus settings
// and gain targets. It runs on the audio thread, so it reads atomics and only tries archLock,
// never waiting for it.
void JovrinProcessor::computeFrame() noexcept
{
    // The rack frame and the output click guard join here with the rack host.

    clickGuardRequest.exchange (false);
    requestedQuality = (int) read (raw.quality, 1.0f) > 0 ? 1 : 0;

    // If the lock is busy, the old preset and the old version number stay, so the next frame tries
    // again.
    if (publishedVersion.load (std::memory_order_acquire) != audioArchVersion && archLock.tryEnter())
    {
        audioArch = publishedArch;
        audioArchVersion = publishedVersion.load (std::memory_order_relaxed);
        archLock.exit();
    }

    // The exchange stands first so that a pending request is used up even on a first frame; the
    // other way round it would trigger a second jump.
    const auto snap = snapRequest.exchange (false) || firstFrame;
    // A coefficient of 0 jumps straight to the target. Otherwise the knobs glide with a time
    // constant of 40 ms, counted per frame because this runs once a frame.
    const auto c = snap ? 0.0f : std::exp (-(float) frameLength / (0.04f * (float) sampleRate));

    auto& fc = frameControls;
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        fc.knobs[(size_t) k] = read (raw.knobs[(size_t) k], 0.5f);
        fc.modes[(size_t) k] = (int) read (raw.modes[(size_t) k]);
        fc.mapLocks[(size_t) k] = read (raw.mapLocks[(size_t) k]) > 0.5f;
    }
    for (int d = 0; d < jv::numDetails; ++d)
        fc.details[(size_t) d] = read (raw.details[(size_t) d], 0.5f);
    fc.expression = read (raw.expression, 0.5f);
    fc.morphAmount = read (raw.morphAmount);
    fc.morphTarget = read (raw.morphTarget);
    jv::smoothKnobs (smoothedKnobs, fc.knobs, c);

    const jv::Delivery delivery { analyzer.padX(), analyzer.padY(), analyzer.onset(), analyzer.held(), analyzer.whisper() };
    const auto frame = jv::computeFrame (audioArch, morphList, smoothedKnobs, fc, delivery);
    for (int k = 0; k < jv::numKnobs; ++k)
        effectiveKnobs[(size_t) k].store (frame.effective[(size_t) k], std::memory_order_relaxed);

    // A mode change crossfades through the click guard once the rack host carries it.

    const auto key = (int) read (raw.key, 9.0f);
    const auto scale = (int) read (raw.scale);
    std::array<jv::BusSettings, jv::numBuses> buses;
    readBuses (buses);
    // Fills stageContext, which the tail estimate below and publishTelemetry read, so both must
    // come after it.
    jv::rack::fillFrame (stageContext, frame.settings, frame.modes, key, scale, tempo, buses, analyzer.activity());
    tailEstimate.store (jv::rack::tailEstimate (stageContext.space), std::memory_order_relaxed);

    // Decibels to a linear factor: -6 dB gives 10^(-0.3), about 0.50.
    inGainTarget = std::pow (10.0f, read (raw.inGain) / 20.0f);
    outGainTarget = std::pow (10.0f, read (raw.outGain) / 20.0f);
    bypassTarget = read (raw.bypass) > 0.5f ? 1.0f : 0.0f;

    // Loudness matching sets its trims here once the meters exist; until then they stay at unity.

    if (snap)
    {
        // Starting on the targets avoids an audible fade from stale values.
        inGainCurrent = inGainTarget;
        outGainCurrent = outGainTarget;
        bypassCurrent = bypassTarget;
        abTrimCurrent = abTrimTarget;
        bypassTrimCurrent = bypassTrimTarget;
    }

    padX.store (analyzer.padX(), std::memory_order_relaxed);
    padY.store (analyzer.padY(), std::memory_order_relaxed);
    voiceActivity.store (analyzer.activity(), std::memory_order_relaxed);

    publishTelemetry (frame.settings);
    firstFrame = false;

    // Rack latency and quality changes are applied here with the rack host.
}

// The indices are the property numbers that lookUpRawValues passed to jv::busId, so a change of
// order there must be repeated here. The second argument of read is the fallback value.
void JovrinProcessor::readBuses (std::array<jv::BusSettings, jv::numBuses>& out) const noexcept
{
    for (int b = 0; b < jv::numBuses; ++b)
    {
        const auto& r = raw.buses[(size_t) b];
        auto& s = out[(size_t) b];
        s.level = read (r[0]);
        s.pan = read (r[1]);
        s.width = read (r[2], 1.0f);
        s.mute = read (r[3]) > 0.5f;
        s.solo = read (r[4]) > 0.5f;
        s.lowcut = read (r[5], 20.0f);
        s.highcut = read (r[6], 20000.0f);
        s.drive = read (r[7]);
        s.comp = read (r[8]);
        s.rsend = read (r[9]);
        s.dsend = read (r[10]);
        s.asend = read (r[11]);
    }
}

// Lays out one telemetry record: engine settings from word 0, delivery values in 54 to 59, the
// note in 63, the throw count in 64 and the voice notes in 65 to 72. Readers depend on these
// positions, and more than 54 engine settings would be overwritten by the delivery values.
void JovrinProcessor::publishTelemetry (const jv::EngineSettings& settings) noexcept
{
    Telemetry::Words w {};
    for (int i = 0; i < jv::numEngineSettings; ++i)
        w[(size_t) i] = Telemetry::fromFloat (settings[(size_t) i]);
    // The order is part of the layout; note that Y comes before X.
    const float delivery[] = { analyzer.activity(), analyzer.rawTargetY(), analyzer.rawTargetX(),
                               analyzer.onset(), analyzer.held(), analyzer.whisper() };
    for (int i = 0; i < 6; ++i)
        w[(size_t) (54 + i)] = Telemetry::fromFloat (delivery[i]);
    w[60] = Telemetry::fromFloat (-100.0f);
    w[61] = Telemetry::fromFloat (-100.0f);
    w[62] = Telemetry::fromFloat (0.0f);
    // The rack's detected note wins; without one the analyzer's note is used if its pitch is
    // valid, else -1.
    const auto note = stageContext.detectedNote >= 0 ? stageContext.detectedNote
                                                     : (analyzer.pitchValid() ? analyzer.currentNote() : -1);
    w[63] = Telemetry::fromInt (note);
    w[64] = Telemetry::fromInt (stageContext.throwCount);
    for (int i = 0; i < 8; ++i)
        w[(size_t) (65 + i)] = Telemetry::fromInt (stageContext.voiceNotes[(size_t) i]);
    telemetry.publish (w);
}

// Handles at most one frame: n must not exceed frameLength, the size of the dry buffers. The whole
// input is read before output is written, because both share the host's buffer.
void JovrinProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int inRight, int outRight) noexcept
{
    auto* inL = buffer.getReadPointer (0, start);
    auto* inR = buffer.getReadPointer (inRight, start);
    std::array<float, frameLength> dryL {}, dryR {};
    auto* monoL = work.getWritePointer (0);
    auto* monoR = work.getWritePointer (1);

    // Keeps NaN, infinity and huge samples out of the smoothers and the analyzer, where one bad
    // value could linger.
    auto sanitise = [] (float v) { return std::isfinite (v) ? std::clamp (v, -64.0f, 64.0f) : 0.0f; };
    float inputPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto x = sanitise (inL[i]);
        const auto y = sanitise (inR[i]);
        dryL[(size_t) i] = x;
        dryR[(size_t) i] = y;
        inGainCurrent = (inGainCurrent - inGainTarget) * gainCoefficient + inGainTarget;
        // Both channels are averaged after cleaning: 0.8 and 0.4 at unity gain give 0.6. The
        // analyzer therefore hears the signal after the input gain, while the dry copies stay
        // ahead of it.
        const auto mono = (x + y) * 0.5f * inGainCurrent;
        analyzer.feed (mono);
        inputPeak = std::max (inputPeak, std::abs (mono));
        monoL[i] = mono;
        monoR[i] = mono;
    }

    // The expander and the eight rack slots run here, on the work buffer, with the rack host.

    auto toward = [this] (float& current, float target)
    {
        // When a step is too small to change the float, the value is set to the target; otherwise
        // it could stall just short and bypass would never be complete.
        const auto next = (current - target) * gainCoefficient + target;
        current = next == current ? target : next;
    };

    auto* outL = buffer.getWritePointer (0, start);
    auto* outR = outRight >= 0 ? buffer.getWritePointer (outRight, start) : nullptr;
    float outputPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        outGainCurrent = (outGainCurrent - outGainTarget) * gainCoefficient + outGainTarget;
        const auto l = monoL[i] * outGainCurrent;
        const auto r = monoR[i] * outGainCurrent;
        // The limiter and its latency-aligned dry delay join here.
        const auto dl = dryL[(size_t) i];
        const auto dr = dryR[(size_t) i];

        toward (abTrimCurrent, abTrimTarget);
        toward (bypassTrimCurrent, bypassTrimTarget);
        toward (bypassCurrent, bypassTarget);
        // Crossfades between processed and dry signal: with bypassCurrent at 0.25, three quarters
        // processed and one quarter dry, each with its own trim.
        auto left = l * abTrimCurrent * (1.0f - bypassCurrent) + dl * bypassTrimCurrent * bypassCurrent;
        auto right = r * abTrimCurrent * (1.0f - bypassCurrent) + dr * bypassTrimCurrent * bypassCurrent;
        // One bad side silences both, so the stereo pair never drops out on one side only.
        if (! std::isfinite (left) || ! std::isfinite (right))
            left = right = 0.0f;

        scopeTap.write ((dl + dr) * 0.5f, (left + right) * 0.5f);
        outputPeak = std::max ({ outputPeak, std::abs (left), std::abs (right) });
        if (outR != nullptr)
        {
            outL[i] = left;
            outR[i] = right;
        }
        else
            outL[i] = (left + right) * 0.5f;
    }

    // The meter jumps up to a new peak and falls by a factor of 0.995 per chunk: after a peak of
    // 1.0, silence gives 0.995, then about 0.990.
    inputMeter.store (std::max (inputMeter.load (std::memory_order_relaxed) * 0.995f, inputPeak), std::memory_order_relaxed);
    outputMeter.store (std::max (outputMeter.load (std::memory_order_relaxed) * 0.995f, outputPeak), std::memory_order_relaxed);
}

// The entry point JUCE's plug-in wrappers call to create the processor; the caller owns and
// deletes it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new JovrinProcessor();
}
