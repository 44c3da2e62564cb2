/*
 * Turns a live recording or an audio file into a plan. learnClicked() starts or cancels a capture
 * in the processor, and followCapture() polls it, collects the samples and starts a job whose
 * result returns to voiceAnalysed(); useVoiceClicked() then saves the voice and presents its plan.
 * A reference takes a shorter path, from chooseReference() through a job to referenceAnalysed().
 * The flags listening, discardNext, voiceAnalysisRunning and haveLearned carry the state between
 * these calls. Capture data shared with the processor is collected under its rack mutex, while the
 * jobs work on their own copies.
 */
#include "AssistantPanel.h"

#include "AssistantAnalysis.h"
#include "PluginProcessor.h"

#include <mutex>

// Learning a voice and matching a reference: captures and files measured on jobs, their plans shown here.

namespace jv::ui
{
namespace
{
const char* const learnText = "Learn my voice (10 s)";

// "Could not write <path>" ends in a path; the next sentence needs its full stop.
juce::String sentence (const juce::String& s) { return s.endsWithChar ('.') ? s : s + "."; }
} // namespace

// Item ids are index + 1 because ComboBox reserves id 0 for no selection. The box must keep the
// order of voices, since useVoiceClicked() uses the selected index to look up the profile.
void AssistantPanel::refreshVoices()
{
    voices = jv::assistant::loadVoices();
    voiceBox.clear (juce::dontSendNotification);
    for (size_t i = 0; i < voices.size(); ++i)
        voiceBox.addItem (voices[i].name + " (" + jv::assistant::voiceRangeName (voices[i].features.medianHz) + ")", (int) i + 1);
}

// One button serves both purposes: it starts a capture, or cancels the one being listened to.
void AssistantPanel::learnClicked()
{
    if (listening)
    {
        // The processor records on; the capture is dropped when it completes.
        listening = false;
        discardNext = true;
        learnButton.setButtonText (learnText);
        status.setText ("Stopped listening.", juce::dontSendNotification);
        return;
    }

    bool started = false;
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (processor.getRackMutex());
        started = processor.voiceCapture.start();
    }
    if (! started)
    {
        status.setText ("The plugin is not running yet. Start playback (or arm and monitor the track) so audio reaches it, "
                        "then try again.", juce::dontSendNotification);
        return;
    }
    listening = true;
    // Clears the mark left by an earlier cancel; otherwise followCapture() would throw away this
    // recording too.
    discardNext = false;
    listenStartMs = juce::Time::getMillisecondCounter();
    learnButton.setButtonText ("Cancel");
    status.setText ("Listening... sing or rap for 10 seconds. Press Cancel to stop.", juce::dontSendNotification);
}

// Performs one polling step: it updates the progress while recording, and otherwise picks up
// finished samples. It does not wait for the capture, so it has to be called repeatedly.
void AssistantPanel::followCapture()
{
    auto& capture = processor.voiceCapture;
    if (listening)
    {
        const auto request = capture.request.load();
        const auto wanted = capture.wanted.load();
        // The captured count is used only once active equals this request; before that it may
        // belong to an earlier one. With 240000 of 480000 samples the result is 0.5, shown as
        // "Cancel (50%)".
        const auto progress = wanted > 0 && capture.active.load() == request ? (float) capture.captured.load() / (float) wanted : 0.0f;
        if (request != capture.completed.load())
        {
            // Counted from the click: once any sample has arrived, a pause is the singer's.
            if (progress <= 0.0f && juce::Time::getMillisecondCounter() - listenStartMs >= noAudioTimeoutMs)
            {
                status.setText ("No audio is reaching the plugin. Check the track's input and monitoring, then try again.",
                                juce::dontSendNotification);
                listening = false;
                // The request is still open at this point, so samples that arrive late are marked
                // to be dropped.
                discardNext = true;
                learnButton.setButtonText (learnText);
                return;
            }
            learnButton.setButtonText ("Cancel (" + juce::String (juce::roundToInt (progress * 100.0f)) + "%)");
            return;
        }

        listening = false;
        learnButton.setButtonText (learnText);
        // Preparing the processor again answers the request without a capture: nothing will come.
        bool interrupted = false;
        {
            const std::lock_guard<JovrinProcessor::Mutex> lock (processor.getRackMutex());
            // A request already marked as taken although no samples have been collected here means
            // that it was closed without a recording.
            interrupted = capture.taken == request;
        }
        if (interrupted)
            status.setText ("The recording was interrupted because the plugin restarted. Press Learn my voice to try again.",
                            juce::dontSendNotification);
    }

    // Only one voice analysis runs at a time; collection waits until voiceAnalysed() clears the
    // flag.
    if (voiceAnalysisRunning)
        return;

    std::vector<float> samples;
    double rate = 0.0;
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (processor.getRackMutex());
        // This also runs when not listening, which is how a cancelled capture is picked up and
        // dropped below. The sample rate is read under the same lock, so it belongs to these
        // samples.
        if (! capture.collect (samples))
            return;
        rate = processor.workingSampleRate();
    }
    if (discardNext)
    {
        discardNext = false;
        return;
    }

    voiceAnalysisRunning = true;
    status.setText ("Analysing your voice...", juce::dontSendNotification);
    // The samples move into the job, and the job touches no panel members itself: its result
    // reaches the panel through link.deliver().
    startJob (voiceJob, "Jovrin voice analysis", [samples = std::move (samples), rate] (const JobLink& link)
    {
        const auto features = jv::assistant::analyseCapture (samples, rate, link.flag());
        if (link.shouldStop())
            return;
        link.deliver ([features] (AssistantPanel& p) { p.voiceAnalysed (features); });
    });
}

void AssistantPanel::voiceAnalysed (const jv::assistant::AudioFeatures& features)
{
    // Cleared before the length check, so that a recording that is too short does not block the
    // next one.
    voiceAnalysisRunning = false;
    // Measured on active seconds, not on recording length: 1.9 s of voice in a 10 s capture is
    // refused, 2.0 s is accepted.
    if (features.activeSeconds < 2.0f)
    {
        status.setText ("Too little voice in those 10 seconds. Try again a little louder.", juce::dontSendNotification);
        return;
    }
    learned = features;
    haveLearned = true;
    status.setText ("Heard " + juce::String::formatted ("%.1f", (double) features.activeSeconds) + " s: "
                        + jv::assistant::voiceRangeName (features.medianHz) + ". Name it and press Use voice to save it.",
                    juce::dontSendNotification);
}

// A fresh recording takes precedence over the voice selected in the box. Once it has been saved,
// haveLearned is false and the next press uses the selection.
void AssistantPanel::useVoiceClicked()
{
    if (haveLearned)
    {
        auto name = voiceName.getText().trim();
        if (name.isEmpty())
            name = "My voice";
        const jv::assistant::VoiceProfile profile { name, learned };
        juce::File written;
        const auto saved = jv::assistant::saveVoice (profile, &written);
        // A failed save keeps the recording, so Use voice can try again once the cause is fixed.
        if (saved.wasOk())
            haveLearned = false;
        refreshVoices();
        present (jv::assistant::fromVoice (profile, jv::assistant::contextFrom (processor)));
        status.setText (saved.wasOk() ? "Saved as " + written.getFileName() + ". " + status.getText()
                                      : sentence (saved.getErrorMessage()) + " The recording is kept: press Use voice to try again.",
                        juce::dontSendNotification);
        return;
    }

    // The index is -1 when nothing is selected, which the range check turns into the hint below.
    const auto i = voiceBox.getSelectedItemIndex();
    if (juce::isPositiveAndBelow (i, (int) voices.size()))
        present (jv::assistant::fromVoice (voices[(size_t) i], jv::assistant::contextFrom (processor)));
    else
        status.setText ("Record your voice first, or pick a saved one.", juce::dontSendNotification);
}

//==============================================================================
void AssistantPanel::chooseReference()
{
    // The chooser is a member because launchAsync() returns at once and the object must outlive
    // the open dialog.
    chooser = std::make_unique<juce::FileChooser> ("Choose a reference track", juce::File(),
                                                   "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [panel = juce::Component::SafePointer<AssistantPanel> (this)] (const juce::FileChooser& c)
                          {
                              // A cancelled dialog yields an empty File, which is ignored.
                              const auto file = c.getResult();
                              if (panel != nullptr && file != juce::File())
                                  panel->analyseReference (file);
                          });
}

void AssistantPanel::analyseReference (const juce::File& file)
{
    // Replacing a running job would make the interface wait for its thread to stop, so a second
    // file is turned away until the first is finished.
    if (isRunning (referenceJob))
    {
        status.setText ("Still analysing the last reference...", juce::dontSendNotification);
        return;
    }
    referenceJob.reset();
    status.setText ("Analysing " + file.getFileName() + "...", juce::dontSendNotification);
    // Stays disabled until referenceAnalysed() enables it again, which it does before looking at
    // the error so that a file that cannot be read leaves the button usable.
    matchButton.setEnabled (false);
    startJob (referenceJob, "Jovrin reference analysis", [file] (const JobLink& link)
    {
        const auto reading = jv::assistant::readReference (file, link.flag());
        if (reading.stopped || link.shouldStop())
            return;
        link.deliver ([reading] (AssistantPanel& p) { p.referenceAnalysed (reading); });
    });
}

void AssistantPanel::referenceAnalysed (const jv::assistant::ReferenceReading& reading)
{
    matchButton.setEnabled (true);
    if (reading.error.isNotEmpty())
    {
        status.setText (reading.error, juce::dontSendNotification);
        return;
    }
    present (jv::assistant::fromReference (reading.features, jv::assistant::contextFrom (processor)));
    // present() has just written the change count to the status, and this puts the file name in
    // front of it.
    status.setText ("Matched to " + reading.fileName + ". " + status.getText(), juce::dontSendNotification);
}
} // namespace jv::ui
