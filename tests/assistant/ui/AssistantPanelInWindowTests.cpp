#include "AssistantPanel.h"
#include "AssistantPlan.h"
#include "editor/EditorRig.h"

// The panel in the plug-in's window: the Assistant toggle shows it at its place, and on a real display a
// user's typing, Return, an untick, Apply and Undo go through the X server and JUCE's own event paths.

namespace
{
using jv::testing::runPostedMessages;

jv::ui::AssistantPanel* panelOf (JovrinEditor& e) { return dynamic_cast<jv::ui::AssistantPanel*> (e.assistant.get()); }

class AssistantInWindow : public jv::testing::EditorTest {};

/** The window at the top left of a real display, driven by xdotool as a user's hands would drive it. */
class AssistantOnScreen : public jv::testing::OnScreen<jv::testing::EditorTest>
{
protected:
    JovrinEditor& openOnScreen()
    {
        auto& e = showOnScreen();
        settle (e);
        // Events sent before the server has mapped the window land on the root window: move the pointer in
        // until the window hears it, and only then begin.
        struct Ears : juce::MouseListener
        {
            int heard = 0;
            void mouseMove (const juce::MouseEvent&) override { ++heard; }
            void mouseEnter (const juce::MouseEvent&) override { ++heard; }
        } ears;
        e.addMouseListener (&ears, true);
        for (int i = 0; i < 50 && ears.heard == 0; ++i)
            for (auto x : { 300, 310 })
                xdotool ({ "mousemove", "--sync", juce::String (x), "690" }, [&ears] { return ears.heard > 0; }, 100);
        e.removeMouseListener (&ears);
        EXPECT_GT (ears.heard, 0) << "the window never heard the pointer";
        run (100);
        return e;
    }

    /** Runs xdotool, then serves the message loop until what it sent has arrived: until `arrived` says so,
        for at most 5 s on a busy machine unless told otherwise. */
    void xdotool (const juce::StringArray& args, const std::function<bool()>& arrived, int patienceMs = 5000)
    {
        juce::ChildProcess tool;
        juce::StringArray command ("xdotool");
        command.addArray (args);
        ASSERT_TRUE (tool.start (command)) << "xdotool is installed by scripts/setup.sh";
        while (tool.isRunning())
            run (5);
        EXPECT_EQ (tool.getExitCode(), 0u) << args.joinIntoString (" ");
        // The server has the tool's events by now, but they may wait in Xlib's queue until the window is woken.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) patienceMs;
        while (! arrived() && juce::Time::getMillisecondCounter() < end)
        {
            jv::testing::settleOnScreen (*editor, patienceMs);
            run (10);
        }
        run (50);
    }

    void clickOn (juce::Component& c, const std::function<bool()>& arrived)
    {
        const auto at = c.getScreenBounds().getCentre();
        xdotool ({ "mousemove", "--sync", juce::String (at.x), juce::String (at.y), "click", "1" }, arrived);
    }

    /** What the screen shows of a component, as a PNG beside the other test outputs. */
    static juce::File screenshot (juce::Component& c, const juce::String& name)
    {
        const auto out = juce::File (JOVRIN_TEST_OUTPUT_DIR).getChildFile (name);
        out.getParentDirectory().createDirectory();
        const auto r = c.getScreenBounds();
        juce::ChildProcess import;
        const auto crop = juce::String (r.getWidth()) + "x" + juce::String (r.getHeight()) + "+" + juce::String (r.getX()) + "+"
                          + juce::String (r.getY());
        if (import.start (juce::StringArray { "import", "-window", "root", "-crop", crop, "+repage", out.getFullPathName() }))
            import.waitForProcessToFinish (20000);
        return out;
    }

    /** The engine settings the audio thread applies after some audio, as a host would play it. */
    jv::EngineSettings settingsAfterAudio()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 188; ++i)   // a second: the knobs' glide has settled
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
        return jv::assistant::contextFrom (processor).settings;
    }

    static float largestChange (const jv::EngineSettings& a, const jv::EngineSettings& b)
    {
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst;
    }
};
} // namespace

TEST_F (AssistantInWindow, TheToggleShowsThePanelBesideThePage)
{
    auto& e = open();
    auto* panel = panelOf (e);
    ASSERT_NE (panel, nullptr);
    EXPECT_FALSE (panel->isVisible()) << "the window opens without it";
    EXPECT_TRUE (e.assistantButton.isEnabled());

    click (e.assistantButton);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getParentComponent(), &e);
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (920, 60, 360, 616));
    EXPECT_EQ (e.displayArea.getWidth(), 380) << "the page makes room";

    click (e.assistantButton);
    EXPECT_FALSE (panel->isVisible());
}

TEST_F (AssistantOnScreen, ATypedDescriptionAppliedWithOneEditUntickedIsOneUndoStep)
{
    auto& e = openOnScreen();
    processor.prepareToPlay (48000.0, 256);
    const auto before = settingsAfterAudio();
    const auto presenceBefore = processor.getParameterTree().getRawParameterValue ("presence")->load();
    const auto brightnessBefore = processor.getParameterTree().getRawParameterValue ("presence_d3")->load();

    auto* panel = panelOf (e);
    ASSERT_NE (panel, nullptr);
    clickOn (e.assistantButton, [panel] { return panel->isShowing(); });
    ASSERT_TRUE (panel->isShowing());

    clickOn (panel->description, [panel] { return panel->description.hasKeyboardFocus (false); });
    ASSERT_TRUE (panel->description.hasKeyboardFocus (false));
    xdotool ({ "type", "--delay", "20", "a bit brighter" }, [panel] { return panel->description.getText().length() >= 14; });
    EXPECT_EQ (panel->description.getText(), "a bit brighter");
    xdotool ({ "key", "Return" }, [panel] { return panel->planView.isShowing(); });

    auto& view = panel->planView;
    ASSERT_TRUE (view.isShowing());
    ASSERT_EQ (view.getNumToggles(), 2);
    EXPECT_EQ (view.shownPlan().edits[0].id, "presence");
    EXPECT_EQ (view.shownPlan().edits[1].id, "presence_d3");
    EXPECT_EQ (panel->status.getText(), "2 change(s) proposed below. Untick any you do not want.");

    clickOn (view.getToggle (1), [&view] { return ! view.getToggle (1).getToggleState(); });
    EXPECT_FALSE (view.getToggle (1).getToggleState());
    screenshot (*panel, "assistant-plan.png");
    screenshot (e, "assistant-window.png");

    clickOn (view.applyButton, [&view] { return ! view.isVisible(); });
    EXPECT_EQ (panel->status.getText(), "Applied 1 change(s). Undo reverts them.");
    EXPECT_FALSE (view.isVisible());
    EXPECT_GT (processor.getParameterTree().getRawParameterValue ("presence")->load(), presenceBefore + 0.02f);
    EXPECT_EQ (processor.getParameterTree().getRawParameterValue ("presence_d3")->load(), brightnessBefore) << "unticked";
    const auto after = settingsAfterAudio();
    EXPECT_GT (largestChange (before, after), 0.05f) << "the sound changed";
    screenshot (*panel, "assistant-applied.png");

    run (100);   // the window's tick enables Undo
    ASSERT_TRUE (e.undoButton.isEnabled());
    clickOn (e.undoButton, [this] { return ! processor.canUndo(); });
    EXPECT_EQ (processor.getParameterTree().getRawParameterValue ("presence")->load(), presenceBefore);
    EXPECT_LT (largestChange (before, settingsAfterAudio()), 1.0e-4f) << "one Undo gives the sound back";
    EXPECT_FALSE (processor.canUndo()) << "the plan was one step";
}

TEST_F (AssistantInWindow, ClosingTheWindowWhileAJobRunsEndsItAndAppliesNothing)
{
    auto& e = open();
    auto* panel = panelOf (e);
    ASSERT_NE (panel, nullptr);
    const auto impact = processor.getParameterTree().getRawParameterValue ("impact")->load();
    std::atomic<bool> started { false };
    panel->startJob (panel->referenceJob, "Jovrin reference analysis", [&started] (const jv::ui::JobLink& link)
    {
        started = true;
        while (! link.shouldStop())
            juce::Thread::sleep (10);   // an analysis between two of its blocks
        link.deliver ([] (jv::ui::AssistantPanel& p) { p.applyNow ({ { jv::Edit::param, "impact", 0.99f, "Impact" } }, false); });
    });
    while (! started)
        juce::Thread::sleep (1);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    runPostedMessages();
    EXPECT_EQ (processor.getParameterTree().getRawParameterValue ("impact")->load(), impact);
    EXPECT_FALSE (processor.canUndo());
}
