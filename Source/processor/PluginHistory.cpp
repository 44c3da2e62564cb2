/*
 * Turns edits into undo steps, each a whole session state. Gestures arrive through
 * parameterGestureChanged and wait in gestures until flushPendingGestureUndo, on the message
 * thread, makes steps of them; captureUndo, undo and redo flush first so that steps stay in time
 * order. stateMutex guards the state and is locked again by nested calls, such as captureUndo into
 * recordStep, so it has to be recursive.
 */
#include "PluginProcessor.h"

#include <mutex>

// The undo history: whole-session steps, gesture capture from any thread and the scopes that make
// several edits one step.

namespace
{
bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // Two handles to one tree compare equal at once; the deep comparison runs only for distinct
    // trees.
    return a == b || a.isEquivalentTo (b);
}

bool sameStep (const JovrinProcessor::HistoryState& a, const JovrinProcessor::HistoryState& b)
{
    if (a.sceneIndex != b.sceneIndex || a.abIndex != b.abIndex)
        return false;
    for (size_t i = 0; i < a.scenes.size(); ++i)
        if (! sameTree (a.scenes[i], b.scenes[i]))
            return false;
    return sameTree (a.live, b.live) && sameTree (a.sideA, b.sideA) && sameTree (a.sideB, b.sideB);
}

bool onMessageThread()
{
    // With no message manager the answer is false, and asking doesn't create one as a side effect.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
JovrinProcessor::InternalEdit::InternalEdit (JovrinProcessor& p) noexcept
    : processor (p), outer (p.internalEditThread.load())
{
    ++processor.internalEditDepth;
    processor.internalEditThread.store (juce::Thread::getCurrentThreadId());
}

JovrinProcessor::InternalEdit::~InternalEdit()
{
    // Scopes nest: an inner one hands the thread id back to the outer, and the last one out clears
    // it so that gestures on this thread count again.
    if (--processor.internalEditDepth == 0)
        processor.internalEditThread.store (nullptr);
    else
        processor.internalEditThread.store (outer);
}

JovrinProcessor::OneUndoStep::OneUndoStep (JovrinProcessor& p)
    : processor (p), lock (p.stateMutex)
{
    // The capture has to come before the counter rises, since recordStep drops whatever arrives
    // while stepSuppression is above zero.
    processor.captureUndo();
    ++processor.stepSuppression;
    edit.emplace (processor);
}

JovrinProcessor::OneUndoStep::~OneUndoStep()
{
    // The edit scope ends while the state is still locked; lock is released after this body, when
    // the members are destroyed.
    edit.reset();
    --processor.stepSuppression;
}

//==============================================================================
JovrinProcessor::HistoryState JovrinProcessor::historyState()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    HistoryState s;
    s.live = snapshot();
    for (int i = 0; i < numScenes; ++i)
        s.scenes[(size_t) i] = scenes[i];
    s.sideA = comparisons[0];
    s.sideB = comparisons[1];
    s.sceneIndex = liveScene;
    s.abIndex = currentAB;
    return s;
}

void JovrinProcessor::recordStep (HistoryState step)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    if (stepSuppression > 0)
        return;
    // A step equal to the newest would give an undo that changes nothing.
    if (const auto* newest = history.newest(); newest != nullptr && sameStep (*newest, step))
        return;
    history.push (std::move (step));
    pinUndo.stepRecorded();
}

void JovrinProcessor::captureUndo()
{
    flushPendingGestureUndo();
    const std::lock_guard<Mutex> lock (stateMutex);
    // Inside a OneUndoStep the step was taken at its start; building another would be thrown away.
    if (stepSuppression == 0)
        recordStep (historyState());
}

void JovrinProcessor::restoreHistory (const HistoryState& step)
{
    const std::lock_guard<Mutex> lock (stateMutex);
    for (int i = 0; i < numScenes; ++i)
        scenes[i] = step.scenes[(size_t) i];
    comparisons[0] = step.sideA;
    comparisons[1] = step.sideB;
    liveScene = juce::jlimit (0, numScenes - 1, step.sceneIndex);
    currentAB = juce::jlimit (0, 1, step.abIndex);
    abSide.store (currentAB);
    {
        const std::lock_guard<Mutex> rack (rackMutex);
        for (const auto& tree : step.scenes)
            prepareTypesIn (tree);
        prepareTypesIn (step.sideA);
        prepareTypesIn (step.sideB);
    }
    restore (step.live, step.live.getProperty ("preset", 0));
}

void JovrinProcessor::undo()
{
    // A finished gesture still in the queue becomes a step first, so this undo takes back that
    // gesture and not the edit before it.
    flushPendingGestureUndo();
    const std::lock_guard<Mutex> lock (stateMutex);
    pinUndo.pinUndoEp = -1;
    if (history.canUndo())
        restoreHistory (history.stepBack (historyState()));
}

void JovrinProcessor::redo()
{
    flushPendingGestureUndo();
    const std::lock_guard<Mutex> lock (stateMutex);
    pinUndo.pinUndoEp = -1;
    if (history.canRedo())
        restoreHistory (history.stepForward (historyState()));
}

bool JovrinProcessor::canUndo()
{
    flushPendingGestureUndo();
    const std::lock_guard<Mutex> lock (stateMutex);
    return history.canUndo();
}

bool JovrinProcessor::canRedo()
{
    flushPendingGestureUndo();
    const std::lock_guard<Mutex> lock (stateMutex);
    return history.canRedo();
}

void JovrinProcessor::clearHistory()
{
    const std::lock_guard<Mutex> lock (stateMutex);
    history.clear();
    // This drops the begin marks too, so a gesture under way now ends without leaving a step.
    gestures.discardQueued();
    hostChoices.clear();
}

//==============================================================================
void JovrinProcessor::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // The unsigned cast also turns away negative indices; the thread check skips gestures made
    // inside an InternalEdit on this thread.
    if ((unsigned) parameterIndex >= (unsigned) parameterCount
        || internalEditThread.load() == juce::Thread::getCurrentThreadId())
        return;

    const auto value = getParameters().getUnchecked (parameterIndex)->getValue();
    if (gestureIsStarting)
    {
        gestures.begin (parameterIndex, value);
        return;
    }
    if (! gestures.end (parameterIndex, value))
        return;

    // triggerAsyncUpdate posts a message, which is no work for an audio thread, so other threads
    // only raise a flag.
    if (onMessageThread())
        triggerAsyncUpdate();
    else
        deferredWork.store (true, std::memory_order_release);
}

void JovrinProcessor::flushPendingGestureUndo()
{
    if (! onMessageThread())
        return;

    const auto& parameters = getParameters();
    std::vector<jv::EndedGesture> ended;
    if (! gestures.drain (ended, [&] (int i) { return parameters.getUnchecked (i)->getValue(); }) || ended.empty())
        return;

    const std::lock_guard<Mutex> lock (stateMutex);
    const auto after = historyState();

    std::vector<bool> seen;
    for (size_t c = 0; c < ended.size();)
    {
        // The step before a run rolls back that run and every later one, so undos go back run by run.
        auto step = after;
        // Copying a ValueTree shares its data, so without the deep copy the rollback would also
        // alter after and the steps built from it later.
        step.live = after.live.createCopy();
        seen.assign ((size_t) parameters.size(), false);
        for (size_t i = c; i < ended.size(); ++i)
        {
            const auto index = ended[i].parameter;
            // The earliest start wins: for one knob moved from 0.2 to 0.5, then in a later group
            // from 0.5 to 0.8, the first step holds 0.2 and the second 0.5.
            if (seen[(size_t) index])
                continue;
            seen[(size_t) index] = true;
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]))
            {
                auto child = step.live.getChildWithProperty ("id", p->paramID);
                if (child.isValid())
                    child.setProperty ("value", (double) p->convertFrom0to1 (ended[i].start), nullptr);
            }
        }
        recordStep (std::move (step));

        const auto group = ended[c].group;
        while (c < ended.size() && ended[c].group == group)
            ++c;
    }
}
