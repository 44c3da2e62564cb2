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
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&m, &attributes);
    pthread_mutexattr_destroy (&attributes);
}

JovrinProcessor::Mutex::~Mutex() { pthread_mutex_destroy (&m); }

//==============================================================================
JovrinProcessor::JovrinProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, "Jovrin", jv::createLayout())
{
    for (auto& k : effectiveKnobs)
        k.store (0.5f);

    telemetry.publish (Telemetry::initial());

    // Until the first frame copies the published preset nothing may read as pinned.
    audioArch.overrides = jv::unpinnedOverrides();
    publishedArch.overrides = jv::unpinnedOverrides();

    lookUpRawValues();

    const auto& factory = jv::factoryPresets();
    morphList.reserve (factory.size());
    for (const auto& p : factory)
        morphList.push_back ({ jv::compileArch (p), p.modes });

    workingPreset = factory.front();
    publishArch();

    applyPresetWithSmartLock (factory.front(), nullptr, 0);
    // The history starts empty: the application above is the starting point, not an undoable step.
    startLiveEditing();

    readFrame (true);
    applyQuality ((int) read (raw.quality, 1.0f));
    // Hosts may ask before the first prepareToPlay and before the timer has passed the latency on.
    setLatencySamples (totalLatency());

    auto& parameters = getParameters();
    parameterCount = parameters.size();
    gestures.prepare (parameterCount);
    {
        // The program applied above may already have woken the async update on the wrapper's own message thread.
        const std::lock_guard<Mutex> lock (stateMutex);
        hostUntold.prepare (parameterCount);
    }
    prepareHostModuleChoices();
    for (auto* p : parameters)
        p->addListener (this);
    addListener (this);

    startTimer (33);
    hostMayListen.store (true);
}

JovrinProcessor::~JovrinProcessor()
{
    // The VST3 wrapper already holds this lock here and a standalone app destroys us on the message thread.
    if (wrapperType == wrapperType_LV2)
        teardownLock.emplace();
    {
        const std::lock_guard<Mutex> lock (deferredWorkMutex);
        tornDown = true;
    }
    stopTimer();
    for (auto* p : getParameters())
        p->removeListener (this);
    removeListener (this);
    cancelPendingUpdate();
}

void JovrinProcessor::lookUpRawValues()
{
    auto find = [this] (const juce::String& id) { return parameterTree.getRawParameterValue (id); };

    for (int k = 0; k < jv::numKnobs; ++k)
    {
        raw.knobs[(size_t) k] = find (jv::knobIds[(size_t) k]);
        raw.modes[(size_t) k] = find (jv::modeIds[(size_t) k]);
        raw.mapLocks[(size_t) k] = find (jv::mapLockIds[(size_t) k]);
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
    if (! reuseFrames)
        return std::max ((double) tailEstimate.load (std::memory_order_relaxed), 10.0);
    // The estimate of the last frame's Space block, worked out here rather than at every frame.
    if (tailInputs.sequence.load (std::memory_order_acquire) == 0)
        return 10.0;
    using Words = decltype (tailInputs);
    const auto w = tailInputs.read();
    jv::rack::SpaceBlock space;
    space.mode = Words::toInt (w[tailMode]);
    const std::uint32_t tempo[2] = { w[tailTempo], w[tailTempoHigh] };
    std::memcpy (&space.tempo, tempo, sizeof (space.tempo));
    space.delayFeedback = Words::toFloat (w[tailDelayFeedback]);
    space.delaySend = Words::toFloat (w[tailDelaySend]);
    space.throwAmount = Words::toFloat (w[tailThrow]);
    space.reverbSize = Words::toFloat (w[tailReverbSize]);
    space.reverbSend = Words::toFloat (w[tailReverbSend]);
    space.atmosSend = Words::toFloat (w[tailAtmosSend]);
    return std::max ((double) jv::rack::tailEstimate (space), 10.0);
}

juce::AudioProcessorParameter* JovrinProcessor::getBypassParameter() const
{
    // The LV2 wrapper writes its host's "enabled" port into the bypass parameter before every block,
    // which would take the parameter from the user and the host's automation; there the port reaches
    // us through processBlockBypassed instead.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return bypassParameter;
}

juce::AudioProcessorEditor* JovrinProcessor::createEditor()
{
    return createJovrinEditor (*this);
}

int JovrinProcessor::getNumPrograms()
{
    return (int) jv::factoryPresets().size();
}

void JovrinProcessor::setCurrentProgram (int index)
{
    const auto& factory = jv::factoryPresets();
    if (index >= 0 && index < (int) factory.size() && index != presetIndex.load())
        applyPresetWithSmartLock (factory[(size_t) index], nullptr, index);
}

const juce::String JovrinProcessor::getProgramName (int index)
{
    const auto& factory = jv::factoryPresets();
    if (index >= 0 && index < (int) factory.size())
        return factory[(size_t) index].name;
    if (index == -1 && presetIndex.load() == -1)
    {
        const std::lock_guard<Mutex> lock (stateMutex);
        return workingPreset.name.isEmpty() ? juce::String ("Custom") : workingPreset.name;
    }
    return {};
}

bool JovrinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    auto stereoOrOff = [] (const juce::AudioChannelSet& set)
    {
        return set.isDisabled() || set == juce::AudioChannelSet::stereo();
    };
    return stereoOrOff (layouts.getMainInputChannelSet()) && stereoOrOff (layouts.getMainOutputChannelSet());
}

//==============================================================================
void JovrinProcessor::timerCallback()
{
    if (deferredWork.exchange (false))
        handleAsyncUpdate();
    hostChoices.age();
}

void JovrinProcessor::handleAsyncUpdate()
{
    const std::lock_guard<Mutex> running (deferredWorkMutex);
    if (tornDown)
        return;

    // Before the units: a unit made for a host's choice then starts on its defaults.
    applyHostModuleChoices();
    {
        const std::lock_guard<Mutex> lock (rackMutex);
        if (prepared.load())
            for (int s = 0; s < numSlots; ++s)
                prepareUnit (s, slotType (s));
    }

    const auto latency = pendingReportedLatency.load();
    if (latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency);

    flushPendingGestureUndo();

    if (programChanged.exchange (false))
        notifyProgramChanged();
}

void JovrinProcessor::notifyProgramChanged()
{
    if (! hostMayListen.load())
        return;
    // Told from inside a host's own program call on another thread, JUCE's VST3 wrapper still reads the
    // program being replaced and queues it back to the host, which can hand it in again after setting the next.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        tellHostUntoldValues();
        updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
        return;
    }
    programChanged.store (true);
    triggerAsyncUpdate();
}

void JovrinProcessor::tellHostUntoldValues()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    if (hostUntold.isEmpty())
        return;
    // A restore, an undo or an edit since then has replaced what the preset set.
    if (stateRevision.load() != hostUntoldRevision)
    {
        hostUntold.clear();
        return;
    }
    const InternalEdit edit (*this);
    hostUntold.tell (getParameters());
}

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
    auto made = unitFactory (type, stageContext);
    std::unique_ptr<jv::rack::Unit> aside;
    {
        const juce::SpinLock::ScopedLockType lock (unitTableLock);
        if (units.get (slot, type) == nullptr)
        {
            auto& owner = units.owner (slot, type);
            if (owner == nullptr)
            {
                owner = std::move (made);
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
            u->prepared.store (true, std::memory_order_release);
        }
    }
}

//==============================================================================
void JovrinProcessor::setParameterAsGesture (const juce::String& id, float realValue)
{
    if (auto* p = parameterTree.getParameter (id))
    {
        const auto v = std::isfinite (realValue) ? realValue : 0.0f;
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
        p->setValueNotifyingHost (p->getDefaultValue());
        p->endChangeGesture();
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new JovrinProcessor();
}
