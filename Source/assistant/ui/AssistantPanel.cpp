/*
 * Builds the Assistant's side panel, lays it out and turns clicks into plans. A description, a
 * built-in or saved action, or the learned taste yields a suggestion from the processor's current
 * context, and present shows it; edits are applied only through the plan view's callback. Long
 * work runs in job slots whose bodies see a JobLink instead of the panel and hand results back on
 * the message thread. The destructor and those bodies share the cancelled flag, which has to be
 * set before the jobs are waited for. A 100 ms timer drives the voice capture.
 */
#include "AssistantPanel.h"

#include "AssistantDescribe.h"
#include "AssistantQuickActions.h"
#include "ControlStyles.h"
#include "EditorPalette.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace jv::ui
{
namespace
{
/** Rows taken from the top of an area, never more than is left. */
struct Rows
{
    // What is still free. Its top edge moves down with each row, so resized reads the column's
    // final height from it.
    juce::Rectangle<int> area;

    juce::Rectangle<int> take (int n) { return area.removeFromTop (n); }
    void skip (int n) { area.removeFromTop (n); }
    /** A row of n whose controls stand `height` tall, `inset` below its top. */
    juce::Rectangle<int> row (int n, int height, int inset) { return take (n).withTrimmedTop (inset).withHeight (height); }
};

/** Two controls split at the middle with a 4-pixel gap, as Suggest and Save as action are. */
void splitHalves (juce::Rectangle<int> row, juce::Component& left, juce::Component& right)
{
    // A row 201 wide gives half = 100: the left control is 98 wide and the right one starts at 102
    // and is 99 wide. In a very narrow row the limits give widths of 0 instead of negative ones.
    const auto half = row.getWidth() / 2;
    left.setBounds (row.withWidth (juce::jmax (0, half - 2)));
    right.setBounds (row.withLeft (juce::jmin (row.getRight(), row.getX() + half + 2)));
}

void styleField (juce::TextEditor& field, const juce::String& prompt)
{
    // The outline takes the background's colour, so a field without focus shows no border.
    field.setColour (juce::TextEditor::backgroundColourId, track);
    field.setColour (juce::TextEditor::outlineColourId, track);
    field.setTextToShowWhenEmpty (prompt, quietText);
}
} // namespace

//==============================================================================
void JobLink::deliver (std::function<void (AssistantPanel&)> fn) const
{
    // Only the panel's flag is tested here, so the body of a job that is being replaced must ask
    // shouldStop itself before it delivers.
    if (cancelled->load())
        return;
    // The weak reference is copied into the callback because the JobLink may be gone when the
    // message runs.
    juce::MessageManager::callAsync ([target = panel, fn = std::move (fn)]
    {
        // A deleted panel gives null and fn is dropped. The panel is also destroyed on the message
        // thread, so it cannot vanish between this test and the call.
        if (auto* p = dynamic_cast<AssistantPanel*> (target.get()))
            fn (*p);
    });
}

//==============================================================================
AssistantPanel::AssistantPanel (JovrinProcessor& p) : processor (p)
{
    // Both stores get their file before they are read.
    customActions.file = processor.userDataFolder().getChildFile (jv::assistant::CustomActions::fileName);
    customActions.reload();
    taste.file = processor.userDataFolder().getChildFile (jv::assistant::TasteModel::fileName);
    taste.load();

    // An opaque component must paint all of its bounds, which the fillAll in paint does.
    setOpaque (true);
    setTitle ("Assistant");

    title.setText ("Assistant", juce::dontSendNotification);
    title.setFont (juce::Font (16.0f, juce::Font::bold));
    addAndMakeVisible (title);
    styleCaption (status, "Pick a Quick Action, describe your sound, match a reference or learn your voice.", 12.0f);
    status.setColour (juce::Label::textColourId, accent);
    status.setJustificationType (juce::Justification::topLeft);
    status.setMinimumHorizontalScale (1.0f);   // a long status wraps rather than being squeezed
    describe (status, "Assistant status", {});
    addAndMakeVisible (status);

    styleCaption (privacyNote, "Runs on this computer. Nothing is uploaded. Every change is listed before it is applied; "
                               "Apply is one undo step.", 11.0f);
    styleCaption (quickCaption, "Quick actions", 12.0f);
    styleCaption (describeCaption, "Describe your sound", 12.0f);
    styleCaption (referenceCaption, "Match a reference track", 12.0f);
    styleCaption (voiceCaption, "Learn my voice", 12.0f);
    styleCaption (tasteCaption, "Learning through listening (A/B)", 12.0f);
    // Captions and controls are children of content and scroll with it, while title and status
    // belong to the panel itself and stay in place.
    for (auto* caption : { &privacyNote, &quickCaption, &describeCaption, &referenceCaption, &voiceCaption, &tasteCaption })
        content.addAndMakeVisible (*caption);

    const auto& actions = jv::assistant::builtInActions();
    for (int i = 0; i < (int) actions.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (actions[(size_t) i].label);
        describe (*button, "Quick action: " + actions[(size_t) i].label, actions[(size_t) i].description);
        // The index is captured by value and is the action's place in builtInActions, which
        // fromQuickAction takes.
        button->onClick = [this, i] { runQuickAction (i); };
        content.addAndMakeVisible (*button);
        quickButtons.push_back (std::move (button));
    }

    customBox.setTextWhenNothingSelected ("Your actions");
    describe (customBox, "Your actions", "Quick Actions you saved");
    describe (runButton, "Run your action", {});
    describe (saveActionButton, "Save description as action", "Save the description below as your own Quick Action");
    describe (deleteActionButton, "Delete your action", {});
    runButton.onClick = [this] { runAction(); };
    saveActionButton.onClick = [this] { saveAction(); };
    deleteActionButton.onClick = [this] { deleteAction(); };
    for (auto* c : std::initializer_list<juce::Component*> { &customBox, &runButton, &saveActionButton, &deleteActionButton })
        content.addAndMakeVisible (*c);
    customActions.reload();
    refillCustomBox();

    description.setMultiLine (true, true);
    // With new lines off, Return reaches onReturnKey; otherwise the multi-line field would insert
    // a line break and never call it.
    description.setReturnKeyStartsNewLine (false);
    description.setInputRestrictions (descriptionLimit);
    styleField (description, "e.g. warmer, a bit brighter, wide harmonies, delay throws, in A minor");
    describe (description, "Describe your sound", "Words like warmer, brighter, wider, more reverb, harmonies, robotic, in C minor");
    // Return clicks Suggest, so it runs exactly as a click does, after the key has been handled.
    description.onReturnKey = [this] { suggestButton.triggerClick(); };
    describe (suggestButton, "Suggest changes from the description", {});
    suggestButton.onClick = [this] { suggest(); };
    describe (matchButton, "Match a reference", "Pick a finished track; the Assistant measures it and suggests settings to match");
    describe (learnButton, "Learn my voice",
              "Sing or rap through the plugin for 10 seconds; the Assistant measures your range, sibilance, dynamics and key");
    voiceBox.setTextWhenNothingSelected ("Saved voices");
    describe (voiceBox, "Saved voices", {});
    styleField (voiceName, "Voice name");
    describe (voiceName, "Voice name", {});
    describe (useVoiceButton, "Use voice",
              "Save the voice you just recorded (or use the saved one you picked) and suggest settings for it");
    for (auto* c : std::initializer_list<juce::Component*> { &description, &suggestButton, &matchButton, &learnButton, &voiceBox,
                                                             &voiceName, &useVoiceButton })
        content.addAndMakeVisible (*c);
    matchButton.onClick = [this] { chooseReference(); };
    learnButton.onClick = [this] { learnClicked(); };
    useVoiceButton.onClick = [this] { useVoiceClicked(); };
    refreshVoices();

    describe (preferAButton, "I prefer A", "Tell the Assistant you prefer side A of the current comparison");
    describe (preferBButton, "I prefer B", "Tell the Assistant you prefer side B of the current comparison");
    describe (tasteButton, "My taste", "Nudge the sound the way your past A/B choices lean");
    // 0 stands for side A and 1 for side B. Both buttons pass the same lastComparison, so a choice
    // made with one is known to the other.
    preferAButton.onClick = [this] { status.setText (taste.record (processor, 0, lastComparison), juce::dontSendNotification); };
    preferBButton.onClick = [this] { status.setText (taste.record (processor, 1, lastComparison), juce::dontSendNotification); };
    // The context is read at the click, so the plan starts from the settings of that moment.
    tasteButton.onClick = [this] { present (jv::assistant::fromTaste (taste, jv::assistant::contextFrom (processor))); };
    for (auto* c : { &preferAButton, &preferBButton, &tasteButton })
        content.addAndMakeVisible (*c);

    planView.onApply = [this] (const std::vector<jv::Edit>& edits, bool asB) { applyPlan (edits, asB); };
    // A change in the plan's height moves the end of the column, so the whole layout is run again.
    planView.onLayout = [this] { resized(); };
    // Added hidden; resized gives the plan no room until it is visible.
    content.addChildComponent (planView);

    viewport.setTitle ("Assistant tools");
    // False leaves ownership with the panel: content is a member, and a viewport that owned it
    // would delete it a second time.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport);

    startTimer (100);
}

AssistantPanel::~AssistantPanel()
{
    // No tick may start or follow work while the panel is being taken apart.
    stopTimer();
    // Set before the resets below, which wait for the threads: a body that polls only this flag
    // then ends early instead of holding up the message thread. The jobs must be gone before the
    // flag is, since they keep a pointer to it.
    cancelled.store (true);
    referenceJob.reset();
    voiceJob.reset();
    if (confirmWindow != nullptr)
    {
        // Ends the modal state with result 0 before the window is destroyed.
        confirmWindow->exitModalState (0);
        confirmWindow.reset();
    }
    chooser.reset();
}

//==============================================================================
void AssistantPanel::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (track);
    g.drawRect (getLocalBounds(), 1);
}

void AssistantPanel::resized()
{
    // Leaves the one-pixel border drawn by paint uncovered.
    auto work = getLocalBounds().reduced (1);
    // Of the 70 pixels, 58 remain after the margins: 22 for the title and 36 for the status, which
    // gives a long sentence room to wrap.
    auto header = work.removeFromTop (70).reduced (10, 6);
    title.setBounds (header.removeFromTop (22));
    status.setBounds (header);
    viewport.setBounds (work);

    // Room for the scroll bar is kept even when it is hidden, so the column does not change width
    // when the bar appears and needs no sideways scrolling.
    const auto columnWidth = juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness() - 2);
    // The height is a generous working space, not the real one, so the fixed rows are not cut
    // short; the content's true height is set at the end.
    Rows rows { { 10, 4, juce::jmax (0, columnWidth - 20), 9992 } };
    const auto w = rows.area.getWidth();

    privacyNote.setBounds (rows.take (30));
    rows.skip (6);
    quickCaption.setBounds (rows.take (18));
    // Buttons go in pairs, two to a row. With an odd count the last one stands alone in the left
    // half.
    for (size_t i = 0; i < quickButtons.size(); i += 2)
    {
        auto row = rows.take (26);
        const auto half = w / 2;
        quickButtons[i]->setBounds (row.removeFromLeft (half).reduced (2));
        if (i + 1 < quickButtons.size())
            quickButtons[i + 1]->setBounds (row.removeFromLeft (half).reduced (2));
    }

    auto custom = rows.row (28, 24, 2);
    // Filled from the right: 54 for Delete, 44 for Run and two gaps of 4 take 106 pixels, and the
    // box gets the rest, 194 of a width of 300.
    deleteActionButton.setBounds (custom.removeFromRight (54));
    custom.removeFromRight (4);
    runButton.setBounds (custom.removeFromRight (44));
    custom.removeFromRight (4);
    customBox.setBounds (custom);

    rows.skip (8);
    describeCaption.setBounds (rows.take (18));
    description.setBounds (rows.take (54));
    splitHalves (rows.row (30, 26, 2), suggestButton, saveActionButton);

    rows.skip (8);
    referenceCaption.setBounds (rows.take (18));
    matchButton.setBounds (rows.row (28, 24, 2));

    rows.skip (8);
    voiceCaption.setBounds (rows.take (18));
    learnButton.setBounds (rows.row (28, 24, 2));
    splitHalves (rows.row (28, 24, 2), voiceBox, voiceName);
    useVoiceButton.setBounds (rows.row (28, 24, 2));

    rows.skip (8);
    tasteCaption.setBounds (rows.take (18));
    auto taste = rows.row (28, 24, 2);
    // The last button takes the remainder: a width of 301 splits into 100, 100 and 101, before the
    // side margins.
    const auto third = w / 3;
    preferAButton.setBounds (taste.removeFromLeft (third).reduced (2, 0));
    preferBButton.setBounds (taste.removeFromLeft (third).reduced (2, 0));
    tasteButton.setBounds (taste.reduced (2, 0));

    // With eight quick buttons the rows end at 4 + 410 + 4 * 26 = 518, so without a plan the
    // content is 530 tall.
    auto bottom = rows.area.getY();
    if (planView.isVisible())
    {
        rows.skip (10);
        // The plan may take only what is left of the working space.
        const auto height = juce::jmin (rows.area.getHeight(), planView.heightFor (w));
        planView.setBounds (rows.take (height));
        bottom = planView.getBottom();
    }
    content.setSize (columnWidth, bottom + 12);
}

void AssistantPanel::timerCallback()
{
    followCapture();
}

//==============================================================================
void AssistantPanel::suggest()
{
    // The text exactly as typed: even an empty description goes to the parser, which says what it heard.
    present (jv::assistant::describe (description.getText(), jv::assistant::contextFrom (processor)));
}

void AssistantPanel::runQuickAction (int index)
{
    present (jv::assistant::fromQuickAction (index, jv::assistant::contextFrom (processor)));
}

void AssistantPanel::saveAction()
{
    const auto text = description.getText();
    // The returned sentence is also how the outcome is recognised below, so the ending tested
    // there must stay the same as the wording that add uses.
    const auto said = customActions.add (text);
    status.setText (said, juce::dontSendNotification);
    // A blank description or one saved already changes no file, and the chosen action stays chosen.
    if (text.trim().isEmpty() || said.endsWith (" is already in your actions."))
        return;
    // Any other outcome reads the file again and refills the box, which clears the selection.
    customActions.reload();
    refillCustomBox();
}

void AssistantPanel::deleteAction()
{
    // -1 when nothing is selected. Otherwise the box index is also the index in
    // customActions.actions, because refillCustomBox adds the items in that order.
    const auto index = customBox.getSelectedItemIndex();
    if (index < 0)
        return;
    status.setText (customActions.remove (index), juce::dontSendNotification);
    // The list is read again before the refill, so the box's positions match the stored actions
    // for the next Run or Delete.
    customActions.reload();
    refillCustomBox();
}

void AssistantPanel::runAction()
{
    const auto index = customBox.getSelectedItemIndex();
    if (index < 0)
    {
        status.setText ("Pick one of your actions first.", juce::dontSendNotification);
        return;
    }
    present (customActions.run (index, jv::assistant::contextFrom (processor)));
}

void AssistantPanel::refillCustomBox()
{
    // Cleared without notification, so a refill does not look like a choice by the user.
    customBox.clear (juce::dontSendNotification);
    // Ids start at 1 because a ComboBox keeps 0 for "nothing selected". Skipping or sorting items
    // here would make Run and Delete act on the wrong action.
    for (size_t i = 0; i < customActions.actions.size(); ++i)
        customBox.addItem (customActions.actions[i].name, (int) i + 1);
}

void AssistantPanel::startJob (std::unique_ptr<BackgroundJob>& slot, const juce::String& name,
                               std::function<void (const JobLink&)> body)
{
    // Waits for the old job on the calling thread, so two bodies never overlap in one slot. A body
    // that is slow to notice shouldStop freezes the interface for that long.
    slot.reset();
    // The link and the body are held by value in the job, so the thread needs nothing from this
    // call once it has returned.
    slot = std::make_unique<BackgroundJob> (name, [link = JobLink (cancelled, *this), body = std::move (body)] { body (link); });
    // Started only when the slot owns the job, so the destructor can always reach a running thread
    // and wait for it.
    slot->startThread (juce::Thread::Priority::low);
}
} // namespace jv::ui
