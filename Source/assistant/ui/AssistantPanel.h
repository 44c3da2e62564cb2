#pragma once

#include "AssistantCustomActions.h"
#include "AssistantPlan.h"
#include "AssistantReference.h"
#include "AssistantTaste.h"
#include "AssistantVoices.h"
#include "BackgroundJob.h"
#include "PlanView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class JovrinProcessor;

namespace jv::ui
{
class AssistantPanel;

/** What a job body holds instead of the panel: the panel's cancel flag and a weak way back to it. */
class JobLink
{
public:
    JobLink (const std::atomic<bool>& cancelled, juce::Component& panel) : cancelled (&cancelled), panel (&panel) {}

    /** True once the panel is closing or the job is being stopped: the body returns early. Any thread. */
    bool shouldStop() const { return cancelled->load() || BackgroundJob::stopRequested(); }
    /** The panel's cancel flag, for an analysis that polls a flag itself. The panel sets it before it
        stops a running job, so the flag alone stops the body in time. */
    const std::atomic<bool>* flag() const noexcept { return cancelled; }
    /** Runs fn on the message thread with the panel, unless the panel is closing now or gone by then. */
    void deliver (std::function<void (AssistantPanel&)> fn) const;

private:
    const std::atomic<bool>* cancelled;   // the panel waits for its jobs before this goes
    juce::WeakReference<juce::Component> panel;
};

/** The Assistant side panel: a fixed header with the status line over one scrolling column of every
    Assistant control, the plan view, and the jobs that analyse recordings. Every flow reports its outcome
    as one sentence in `status`. Message thread, except the bodies of the jobs. */
class AssistantPanel : public juce::Component, private juce::Timer
{
public:
    explicit AssistantPanel (JovrinProcessor& processor);
    ~AssistantPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows a plan with every edit ticked and says how many changes it proposes. */
    void present (const jv::assistant::Suggestion& suggestion);
    /** Apply or Apply as B with the ticked edits; asks first before Apply as B replaces a different
        version on the other side. Nothing ticked does nothing. */
    void applyPlan (const std::vector<jv::Edit>& edits, bool asB);
    /** The one question box of the panel; onConfirm runs only on its confirm button or Return. */
    void confirm (const juce::String& title, const juce::String& message, const juce::String& buttonText,
                  std::function<void()> onConfirm);
    /** Applies the edits as one undo step, A/B set-up included: parameters as host gestures, pins clamped
        into the working preset and published once. Ids that name nothing are skipped and not counted. */
    void applyNow (const std::vector<jv::Edit>& edits, bool asB);

    /** Replaces the job in a slot (waiting for the old one) with a new low-priority one running body. */
    void startJob (std::unique_ptr<BackgroundJob>& slot, const juce::String& name, std::function<void (const JobLink&)> body);
    static bool isRunning (const std::unique_ptr<BackgroundJob>& slot) { return slot != nullptr && slot->isThreadRunning(); }

    /** Lists the saved voices again and refills the "Saved voices" box, nothing selected. Reads the folder:
        called when the panel opens and when Use voice takes a new voice, never on a tick. */
    void refreshVoices();
    /** Learn my voice: starts listening, or cancels it. */
    void learnClicked();
    /** Use voice: saves and plans the voice just learned, or plans the saved voice picked in the box. */
    void useVoiceClicked();
    /** The 100 ms step of the voice capture: progress and the no-audio time-out while listening, then the
        hand-off of a completed capture to the analysis job. */
    void followCapture();
    /** What the voice job measured. */
    void voiceAnalysed (const jv::assistant::AudioFeatures& features);

    /** Match a reference: opens the file chooser (which needs zenity or kdialog on Linux for the native
        dialog) and analyses the file picked. */
    void chooseReference();
    /** Starts the reference job for a file, one at a time. */
    void analyseReference (const juce::File& file);
    /** What the reference job read and measured. */
    void referenceAnalysed (const jv::assistant::ReferenceReading& reading);

    /** The open question box, or null. */
    juce::AlertWindow* getConfirmWindow() const noexcept { return confirmWindow.get(); }

    JovrinProcessor& processor;
    jv::assistant::CustomActions customActions;
    jv::assistant::TasteModel taste;
    juce::String lastComparison;   // the A/B comparison last recorded as a choice
    std::vector<jv::assistant::VoiceProfile> voices;   // in the order of voiceBox
    std::atomic<bool> cancelled { false };
    std::unique_ptr<BackgroundJob> referenceJob, voiceJob;
    std::unique_ptr<juce::AlertWindow> confirmWindow;
    std::unique_ptr<juce::FileChooser> chooser;
    bool voiceAnalysisRunning = false, listening = false, discardNext = false;
    juce::uint32 listenStartMs = 0;

    juce::Label title, status;
    juce::Viewport viewport;
    juce::Component content;
    juce::Label privacyNote, quickCaption, describeCaption, referenceCaption, voiceCaption, tasteCaption;
    std::vector<std::unique_ptr<juce::TextButton>> quickButtons;
    juce::ComboBox customBox;
    juce::TextButton runButton { "Run" }, saveActionButton { "Save as action" }, deleteActionButton { "Delete" };
    juce::TextEditor description;
    juce::TextButton suggestButton { "Suggest" }, matchButton { "Match a reference..." }, learnButton { "Learn my voice (10 s)" };
    juce::ComboBox voiceBox;
    juce::TextEditor voiceName;
    juce::TextButton useVoiceButton { "Use voice" }, preferAButton { "I prefer A" }, preferBButton { "I prefer B" },
        tasteButton { "My taste" };
    PlanView planView;
    jv::assistant::AudioFeatures learned;   // the last recording measured and not yet used
    bool haveLearned = false;

    static constexpr int descriptionLimit = 1000;
    /** Listening gives up when no sample has arrived this long after Learn was pressed. */
    static constexpr juce::uint32 noAudioTimeoutMs = 4001;

private:
    void timerCallback() override;
    void suggest();
    void runQuickAction (int index);
    void saveAction();
    void deleteAction();
    void runAction();
    /** Empties the list of the user's actions and fills it from customActions, item ids from 1. */
    void refillCustomBox();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AssistantPanel)
};
} // namespace jv::ui
