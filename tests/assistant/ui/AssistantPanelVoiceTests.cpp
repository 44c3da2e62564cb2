/*
 * Feeds made-up voices and reference files to the Assistant panel and follows them to a status
 * line, a saved voice or a plan. For a recording, learn() starts listening, play() fills the
 * processor's capture, and tick() lets the panel read the progress and start the analysis once the
 * capture is full. Analyses run on background jobs whose results arrive as posted messages, so the
 * tests have to deliver messages before they can see an outcome. Other tests hand finished voice
 * features straight to the panel and skip the recording.
 */
#include "PanelRig.h"
#include "support/AudioFiles.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace t = jv::testing;

namespace
{
// Ten seconds are 80,000 samples at this rate, so a percentage on the button can be worked out
// from the seconds played.
constexpr double rate = 8000.0;   // a ten-second capture stays small
const juce::String atRest = "Learn my voice (10 s)";

/** The panel on a real processor, in a home of its own, driven the way the host and the timer do. */
class VoiceRig : public t::PanelRig
{
protected:
    juce::String learnText() const { return panel->learnButton.getButtonText(); }

    // The same button starts and cancels: a second call while the panel is listening stops it.
    void learn() { panel->learnButton.triggerClick(); t::runPostedMessages(); }
    // Calling the panel's step directly lets a test decide when progress is read, with no waiting
    // for a timer.
    void tick() { panel->followCapture(); }

    /** The host plays mono input through the processor in blocks of 256. */
    void play (const std::vector<float>& input)
    {
        // One buffer serves all the blocks and is refilled before each call, since the processor
        // works on it in place.
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (size_t at = 0; at < input.size(); at += 256)
        {
            // The last block may be shorter: 80,000 samples make 312 blocks of 256 and one of 128.
            const auto n = (int) std::min<size_t> (256, input.size() - at);
            // The last argument keeps the allocated memory when the block shrinks; the old content
            // need not be kept, as both channels are overwritten next.
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input.data() + at, n);
            p.processBlock (block, midi);
        }
    }

    /** Ticks and delivers until the voice analysis has reported. */
    void waitForAnalysis()
    {
        // Call this after the tick that starts the analysis, because with the flag down it returns
        // at once. The loop has to deliver messages itself, since the result comes as one and the
        // test occupies the message thread. It gives up after 1000 rounds of at least 5 ms, about
        // five seconds.
        for (int i = 0; i < 1000 && panel->voiceAnalysisRunning; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            t::runPostedMessages();
        }
        ASSERT_FALSE (panel->voiceAnalysisRunning) << "the analysis never reported";
    }

    void waitForReference()
    {
        // The Match button is disabled while a reference is analysed, so its return marks the end
        // of the job, whether it succeeded or failed. The limit is about ten seconds.
        for (int i = 0; i < 2000 && ! panel->matchButton.isEnabled(); ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            t::runPostedMessages();
        }
        ASSERT_TRUE (panel->matchButton.isEnabled()) << "the reference never reported";
    }

    /** Closing the panel mid-job returns at once, and the sound stays as it was. */
    void closeAndExpectNothingApplied()
    {
        const auto before = p.historyState();
        const auto start = std::chrono::steady_clock::now();
        // Destroying the panel is what stops the job, and the 200 ms limit covers that whole wait.
        panel.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (200));
        // Delivered after the panel is gone, so that a result already in the queue gets its chance
        // to change the sound before the comparison.
        t::runPostedMessages();
        EXPECT_TRUE (before.live.isEquivalentTo (p.historyState().live));
    }

    static jv::assistant::AudioFeatures heard (float activeSeconds, float medianHz)
    {
        // Only these four values are set and the rest keep their defaults. The low end follows the
        // median: 180 Hz gives 144 Hz.
        jv::assistant::AudioFeatures f;
        f.activeSeconds = activeSeconds;
        f.medianHz = medianHz;
        f.lowHz = medianHz * 0.8f;
        f.sibilanceRatio = 0.04f;
        return f;
    }

    juce::File voices() const { return jv::assistant::voicesFolder(); }
};

using VoiceLearning = VoiceRig;
using UseVoice = VoiceRig;
using ReferenceMatch = VoiceRig;
} // namespace

TEST_F (VoiceLearning, BeforeTheProcessorRunsLearnSaysItIsNotRunning)
{
    // prepareToPlay has not been called in this test, so the press is refused and listening never
    // begins.
    learn();
    EXPECT_EQ (status(), "The plugin is not running yet. Start playback (or arm and monitor the track) so audio reaches it, then try again.");
    EXPECT_EQ (learnText(), atRest);
    EXPECT_FALSE (panel->listening);
}

TEST_F (VoiceLearning, WithoutBlocksTheButtonWaitsAtZeroThenSaysNoAudioArrives)
{
    // Prepared but given no blocks, which is how a running plugin on a track without input looks
    // to the panel.
    p.prepareToPlay (rate, 256);
    learn();
    EXPECT_EQ (learnText(), "Cancel");
    EXPECT_EQ (status(), "Listening... sing or rap for 10 seconds. Press Cancel to stop.");
    tick();
    EXPECT_EQ (learnText(), "Cancel (0%)");

    // Moving the start time back stands in for the wait. The limit is exclusive: 4000 ms still
    // listens and 4001 ms gives up.
    panel->listenStartMs = juce::Time::getMillisecondCounter() - 4000;
    tick();
    EXPECT_EQ (learnText(), "Cancel (0%)") << "4000 ms is not yet the time-out";
    panel->listenStartMs = juce::Time::getMillisecondCounter() - 4001;
    tick();
    EXPECT_EQ (status(), "No audio is reaching the plugin. Check the track's input and monitoring, then try again.");
    EXPECT_EQ (learnText(), atRest);

    // The processor still fills its capture when audio comes; it is dropped, not analysed.
    play (t::vowel (180.0, 10.0, rate, 0.3f));
    tick();
    EXPECT_FALSE (panel->voiceAnalysisRunning);
    // A null job slot shows that no analysis was even started, which the cleared flag alone would
    // not prove.
    EXPECT_EQ (panel->voiceJob, nullptr);
    EXPECT_EQ (status(), "No audio is reaching the plugin. Check the track's input and monitoring, then try again.");
}

TEST_F (VoiceLearning, HalfACaptureStaysAtFiftyPercentWithoutATimeOut)
{
    p.prepareToPlay (rate, 256);
    learn();
    // Five of ten seconds are 40,000 of 80,000 samples, hence 50%.
    play (t::vowel (180.0, 5.0, rate, 0.3f));
    tick();
    EXPECT_EQ (learnText(), "Cancel (50%)");
    // A minute is far beyond the 4000 ms limit, but that limit applies only while no audio has
    // arrived; a capture that has merely paused keeps waiting.
    panel->listenStartMs = juce::Time::getMillisecondCounter() - 60000;
    tick();
    EXPECT_EQ (learnText(), "Cancel (50%)");
    EXPECT_TRUE (panel->listening);
}

TEST_F (VoiceLearning, CancelDropsTheCaptureWhenItCompletes)
{
    p.prepareToPlay (rate, 256);
    learn();
    play (t::vowel (180.0, 3.0, rate, 0.3f));
    tick();
    EXPECT_EQ (learnText(), "Cancel (30%)");
    learn();
    EXPECT_EQ (status(), "Stopped listening.");
    EXPECT_EQ (learnText(), atRest);
    // The cancelled capture still fills in the processor: 3 s before and 7 s now complete it.
    play (t::vowel (180.0, 7.0, rate, 0.3f));
    tick();
    // A second tick shows that the finished capture is gone for good and is not picked up one step
    // later.
    tick();
    EXPECT_EQ (panel->voiceJob, nullptr);
    EXPECT_EQ (status(), "Stopped listening.");

    // Learning again starts a capture of its own, which is analysed.
    learn();
    play (t::vowel (180.0, 10.0, rate, 0.3f));
    tick();
    EXPECT_EQ (status(), "Analysing your voice...");
    waitForAnalysis();
    EXPECT_TRUE (status().startsWith ("Heard ")) << status();
}

TEST_F (VoiceLearning, TwoSecondsOfVoiceAreEnoughAndSilenceIsNot)
{
    p.prepareToPlay (rate, 256);
    learn();
    // Silence fills a capture just as sound does, so the analysis runs and has to be the one to
    // reject it.
    play (t::silence (10.0, rate));
    tick();
    EXPECT_EQ (learnText(), atRest);
    waitForAnalysis();
    EXPECT_EQ (status(), "Too little voice in those 10 seconds. Try again a little louder.");
    EXPECT_FALSE (panel->haveLearned);

    // Exactly 2.0 s of voice, then silence: 200 whole level blocks of 80 samples.
    learn();
    auto take = t::vowel (180.0, 2.0, rate, 0.3f);
    // The zeros bring the take to 80,000 samples so that the capture completes, while only the
    // first 16,000 hold voice. The result must therefore be 2.0 s and not 10, and that value is
    // the least that is accepted.
    take.resize ((size_t) (10.0 * rate), 0.0f);
    play (take);
    tick();
    waitForAnalysis();
    EXPECT_TRUE (status().startsWith ("Heard 2.0 s: ")) << status();
    EXPECT_TRUE (status().endsWith (". Name it and press Use voice to save it.")) << status();
    EXPECT_TRUE (panel->haveLearned);
    EXPECT_FLOAT_EQ (panel->learned.activeSeconds, 2.0f);
}

TEST_F (VoiceLearning, PreparingAgainMidCaptureSaysTheRecordingWasInterrupted)
{
    p.prepareToPlay (rate, 256);
    learn();
    play (t::vowel (180.0, 4.0, rate, 0.3f));
    tick();
    EXPECT_EQ (learnText(), "Cancel (40%)");
    // Preparing again, here at 16,000 Hz, ends the capture at 40%, and the next tick has to tell
    // this apart from a capture that is still filling.
    p.prepareToPlay (2 * rate, 256);
    tick();
    EXPECT_FALSE (panel->listening);
    EXPECT_EQ (learnText(), atRest);
    EXPECT_EQ (status(), "The recording was interrupted because the plugin restarted. Press Learn my voice to try again.");
    // Ten seconds at the new rate would complete a capture if one were still active, so the empty
    // job slot below means something.
    play (t::vowel (180.0, 10.0, 2 * rate, 0.3f));
    tick();
    EXPECT_EQ (panel->voiceJob, nullptr) << "nothing is analysed";
}

TEST_F (VoiceLearning, ClosingThePanelStopsAnAnalysisAndAppliesNothing)
{
    // At 48,000 Hz the take has 480,000 samples, six times as many as in the other tests, which
    // gives the analysis more to do when the panel closes.
    p.prepareToPlay (48000.0, 512);
    learn();
    play (t::vowel (180.0, 10.0, 48000.0, 0.3f));
    tick();
    ASSERT_TRUE (panel->voiceAnalysisRunning);
    closeAndExpectNothingApplied();
}

TEST_F (UseVoice, SavesTheLearnedVoiceAndPlansForIt)
{
    // Hands over features as a finished analysis would, so saving can be tested without a
    // recording.
    panel->voiceAnalysed (heard (7.4f, 180.0f));
    EXPECT_EQ (status(), "Heard 7.4 s: tenor. Name it and press Use voice to save it.");

    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_TRUE (voices().getChildFile ("My voice.json").existsAsFile());
    EXPECT_TRUE (status().startsWith ("Saved as My voice.json. ")) << status();
    EXPECT_TRUE (status().endsWith ("change(s) proposed below. Untick any you do not want.")) << status();
    EXPECT_EQ (panel->planView.isVisible(), true);
    EXPECT_FALSE (panel->haveLearned) << "the recording is used up";
    EXPECT_EQ (t::itemTexts (panel->voiceBox).joinIntoString ("|"), "My voice (tenor)");
    // The new voice is listed but not selected, so another press would not silently plan for it.
    EXPECT_EQ (panel->voiceBox.getSelectedId(), 0);

    // A second voice under the same name keeps the first.
    panel->voiceAnalysed (heard (6.0f, 250.0f));
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_TRUE (status().startsWith ("Saved as My voice (2).json. ")) << status();
    EXPECT_EQ (t::itemTexts (panel->voiceBox).joinIntoString ("|"), "My voice (tenor)|My voice (2) (alto / high tenor)");
    EXPECT_EQ (jv::assistant::loadVoices().size(), 2u);

    // With nothing new learned, the voice picked in the box is planned and not saved again.
    panel->voiceBox.setSelectedItemIndex (1, juce::dontSendNotification);
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_EQ (panel->planView.isVisible(), true);
    EXPECT_EQ (jv::assistant::loadVoices().size(), 2u);
    // Index -1 clears the choice; with no recording and no voice picked, the button has nothing to
    // work on and says so.
    panel->voiceBox.setSelectedItemIndex (-1, juce::dontSendNotification);
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_EQ (status(), "Record your voice first, or pick a saved one.");
}

TEST_F (UseVoice, AFailedSaveKeepsTheRecordingForAnotherTry)
{
    // A file where the folder should be: the folder cannot be made.
    voices().getParentDirectory().createDirectory();
    voices().replaceWithText ("in the way");
    panel->voiceAnalysed (heard (7.4f, 180.0f));
    panel->voiceName.setText ("Lead take");
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_EQ (status(), "Could not create " + voices().getFullPathName() + ". The recording is kept: press Use voice to try again.");
    EXPECT_TRUE (panel->haveLearned);
    EXPECT_TRUE (panel->useVoiceButton.isEnabled());

    // With the obstacle gone, the same button saves the kept recording, without a new capture or
    // analysis.
    voices().deleteFile();
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_TRUE (status().startsWith ("Saved as Lead take.json. ")) << status();
    EXPECT_FALSE (panel->haveLearned);

    // A name of nothing legal is refused the same way.
    panel->voiceAnalysed (heard (7.4f, 180.0f));
    panel->voiceName.setText ("???");
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    EXPECT_EQ (status(), "Give the voice a name. The recording is kept: press Use voice to try again.");
    EXPECT_TRUE (panel->haveLearned);
}

TEST_F (ReferenceMatch, AFileIsMatchedOnAJobAndItsPlanShown)
{
    const t::AudioFolder folder;
    ASSERT_TRUE (t::writeWav (folder["take.wav"], { t::sungLine ({ 60, 64, 67 }, 0.4, 3, 0.0, 44100.0) }, 44100.0));
    panel->analyseReference (folder["take.wav"]);
    // Read before any message is delivered, so this text and the disabled button are set by the
    // call itself and not by the job.
    EXPECT_EQ (status(), "Analysing take.wav...");
    EXPECT_FALSE (panel->matchButton.isEnabled());
    waitForReference();
    EXPECT_TRUE (status().startsWith ("Matched to take.wav. ")) << status();
    EXPECT_TRUE (panel->planView.isVisible());

    // Silence: a sentence, the Match button back, the plan left as it was.
    ASSERT_TRUE (t::writeWav (folder["quiet.wav"], { std::vector<float> (44100 * 3, 0.0f) }, 44100.0));
    panel->analyseReference (folder["quiet.wav"]);
    // The wait ends only if the button comes back, so a failed analysis has to enable it as well.
    waitForReference();
    EXPECT_EQ (status(), "The reference is too quiet to analyse.");
    EXPECT_TRUE (panel->matchButton.isEnabled());
}

TEST_F (ReferenceMatch, OneJobAtATimeAndClosingStopsIt)
{
    const t::AudioFolder folder;
    const auto phrase = t::sungLine ({ 60, 64, 67 }, 0.4, 1, 0.0, 44100.0);
    // Ninety seconds in two channels keep the job busy while the second request and the closing
    // arrive. Repeating one short phrase saves synthesising the whole length.
    std::vector<float> longTake (44100 * 90);
    for (size_t i = 0; i < longTake.size(); ++i)
        longTake[i] = phrase[i % phrase.size()];
    ASSERT_TRUE (t::writeWav (folder["long.wav"], { longTake, longTake }, 44100.0));

    panel->analyseReference (folder["long.wav"]);
    // The second request is turned away with a message and the first job goes on, which leaves one
    // job for the closing panel to stop.
    panel->analyseReference (folder["long.wav"]);
    EXPECT_EQ (status(), "Still analysing the last reference...");

    closeAndExpectNothingApplied();
}

TEST_F (VoiceLearning, ScreenshotsOfListeningLearnedAndMatched)
{
    jv::assistant::AudioFeatures alto;
    alto.medianHz = 260.0f;
    ASSERT_TRUE (jv::assistant::saveVoice ({ "Lead take", heard (7.0f, 180.0f) }).wasOk());
    ASSERT_TRUE (jv::assistant::saveVoice ({ "Backing", alto }).wasOk());
    // The voices were saved straight to the folder, so the panel has to read it again before its
    // box can list them.
    panel->refreshVoices();
    learn();
    screenshot (panel->useVoiceButton, "assistant-learn-not-running.png");

    p.prepareToPlay (rate, 256);
    learn();
    // 3.7 s are 29,600 of 80,000 samples, which is 37%.
    play (t::vowel (180.0, 3.7, rate, 0.3f));
    tick();
    EXPECT_EQ (learnText(), "Cancel (37%)");
    screenshot (panel->useVoiceButton, "assistant-learn-listening.png");

    // Stops the listening first, so that the result handed over next is not shown over a running
    // capture.
    learn();
    panel->voiceAnalysed (heard (7.4f, 180.0f));
    panel->voiceName.setText ("Verse");
    screenshot (panel->useVoiceButton, "assistant-learn-heard.png");
    panel->useVoiceButton.triggerClick();
    t::runPostedMessages();
    screenshot (panel->planView, "assistant-voice-plan.png");

    const t::AudioFolder folder;
    ASSERT_TRUE (t::writeWav (folder["take.wav"], { t::sungLine ({ 60, 64, 67 }, 0.4, 3, 0.0, 44100.0) }, 44100.0));
    panel->analyseReference (folder["take.wav"]);
    screenshot (panel->matchButton, "assistant-match-running.png");
    waitForReference();
    screenshot (panel->planView, "assistant-match-plan.png");
}
