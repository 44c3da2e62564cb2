/*
 * Builds the plug-in window's controls, ties them to the processor's parameters and reacts to
 * clicks on them. The constructor runs the build helpers in turn, creates the pages hidden, then
 * sizes the window and starts the timer. Parameter attachments carry values both ways between
 * controls and the parameter tree, while the morph target box goes through its own handler. The
 * click handlers change shared state such as the page, the display or the selected knob, then ask
 * for a new layout, so layout decides placement from that state. The lab look must exist before
 * the knobs and the main page are built, because their children are handed a raw pointer to it.
 */
#include "JovrinEditor.h"

#include "AssistantPanel.h"
#include "ControlStyles.h"
#include "EditorPalette.h"
#include "LabPainters.h"
#include "MixerPanel.h"
#include "ScopePanel.h"
#include "StudioPanel.h"
#include "WidgetHelpers.h"

#include <cmath>

namespace
{

// Copies a plain array of C strings into the form combo boxes take. The caller must pass the
// array's real length; a count of 0 gives an empty list.
juce::StringArray toStrings (const char* const* names, size_t count)
{
    juce::StringArray out;
    for (size_t i = 0; i < count; ++i)
        out.add (names[i]);
    return out;
}
} // namespace

// The order matters. The header needs no lab look, but buildKnob() and buildMainPage() pass
// labLook.get() to their children, so it is created between them. The main page list and the pages
// come after the controls, and sizing comes last, when there is something to lay out.
JovrinEditor::JovrinEditor (JovrinProcessor& p)
    : juce::AudioProcessorEditor (p), proc (p)
{
    // Copied before any sizing, so the width chosen near the end is the one stored when the window
    // opened.
    const auto storedWidth = proc.editorWidth.load();
    // The flat index splits into knob and slot by division and remainder: with four details per
    // knob, i = 6 would be knob 1, slot 2. The tree returns a pointer to each live atomic value,
    // or null for an unknown id, and these pointers are kept so later reads need no lookup by
    // name.
    for (int i = 0; i < jv::numDetails; ++i)
        detailValues[(size_t) i] = proc.getParameterTree().getRawParameterValue (jv::detailId (i / jv::detailsPerKnob, i % jv::detailsPerKnob));
    morphTargetValue = proc.getParameterTree().getRawParameterValue ("morph_target");
    expressionValue = proc.getParameterTree().getRawParameterValue ("expression");

    // Children without a look of their own inherit this one. It is a member, so the destructor has
    // to detach it before it dies.
    setLookAndFeel (&look);
    setTitle ("Brannoc Jovrin");
    // Tells JUCE not to draw anything behind the window, which obliges paint() to cover the whole
    // area.
    setOpaque (true);

    buildHeaderAndFooter();
    labLook = std::make_unique<jv::ui::ScopeLook>();
    for (int i = 0; i < jv::numKnobs; ++i)
        buildKnob (i);
    buildMainPage();

    for (int i = 0; i < jv::numSmartLocks; ++i)
    {
        auto& toggle = smartLockButtons[(size_t) i];
        const juce::String name (jv::smartLockNames[(size_t) i]);
        toggle.setButtonText (name);
        jv::ui::describe (toggle, "Smart Lock " + name, "Keep " + name + " as it is when you load another preset");
        buttonAttachments.push_back (jv::ui::attach (proc.getParameterTree(), jv::smartLockId (i), toggle));
        addAndMakeVisible (toggle);
    }

    // Replaces the default function, which returns an empty string. A message comes through only
    // when the last load was repaired or refused; any other status gives an empty string, meaning
    // there is nothing to show.
    stateReport = [this]
    {
        const auto report = proc.loadReport();
        const bool shown = report.status == jv::StateLoadReport::repaired || report.status == jv::StateLoadReport::refused;
        return shown ? report.message : juce::String();
    };

    jv::ui::describe (reportBanner, "Load report", {});
    reportBanner.setColour (juce::Label::backgroundColourId, juce::Colour (0xff5a4313));
    reportBanner.setColour (juce::Label::textColourId, jv::ui::text);
    reportBanner.setFont (juce::Font (12.0f, juce::Font::plain));
    reportBanner.setBorderSize ({ 2, 10, 2, 10 });
    // addChildComponent leaves the banner and its button hidden until they are made visible.
    addChildComponent (reportBanner);
    jv::ui::describe (dismissButton, "Dismiss load report", {});
    dismissButton.onClick = [this] { dismissReport(); };
    addChildComponent (dismissButton);

    // These are non-owning pointers, so their targets must not move. Knobs, labels and display
    // keys sit in fixed arrays, and each mode selector sits behind a unique_ptr, so growing that
    // vector would not move the selector itself. The loop over modeSelectors also needs
    // buildKnob() to have run already.
    for (auto& k : knobs) mainPageComponents.push_back (&k);
    for (auto& l : knobNameLabels) mainPageComponents.push_back (&l);
    for (auto& m : modeSelectors) mainPageComponents.push_back (m.get());
    for (auto& l : knobValueLabels) mainPageComponents.push_back (&l);
    for (auto& b : displayButtons) mainPageComponents.push_back (&b);
    for (auto* c : std::initializer_list<juce::Component*> { &expressionKnob, &inGainKnob, &outGainKnob, &expressionCaption,
                                                             &inCaption, &outCaption, &inMeter, &outMeter, &detailsButton,
                                                             &modeCaption, &shapingCaption, &morphCaption, &morphBox, &morphKnob })
        mainPageComponents.push_back (c);

    mixer = std::make_unique<jv::ui::MixerPanel> (proc);
    studio = std::make_unique<jv::ui::StudioPanel> (proc);
    scopePanel = std::make_unique<jv::ui::ScopePanel> (proc);
    // The pages: each one is a line here, and its toggle comes alive with it.
    assistant = std::make_unique<jv::ui::AssistantPanel> (proc);
    // The pages are added hidden and after the main controls, which puts them in front when shown.
    // The loop variable hides the int member of the same name.
    for (auto* page : { mixer.get(), studio.get(), scopePanel.get(), assistant.get() })
        if (page != nullptr)
            addChildComponent (*page);
    mixerButton.setEnabled (mixer != nullptr);
    studioButton.setEnabled (studio != nullptr);
    scopeButton.setEnabled (scopePanel != nullptr);
    assistantButton.setEnabled (assistant != nullptr);

    setResizable (true, true);
    // Heights follow from the widths by the design ratio: 960 gives 540 and 1920 gives 1080. The
    // constrainer then keeps that ratio while the user drags.
    setResizeLimits (minWidth, minWidth * designHeight / designWidth, maxWidth, maxWidth * designHeight / designWidth);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) designWidth / (double) designHeight);

    // A stored width of 0 or less means none was saved and gives 1280. Others are clamped, so 800
    // becomes 960 and 2500 becomes 1920. The height is cut to a whole pixel: 1500 wide gives 843,
    // not 843.75.
    const auto width = storedWidth <= 0 ? designWidth : juce::jlimit (minWidth, maxWidth, storedWidth);
    setSize (width, width * designHeight / designWidth);

    // Set only after the first sizing, so code that tests it can tell calls made during
    // construction from later ones.
    ready = true;
    refreshMorphHint();
    // Started last so the first tick, about 33 ms later, finds every control and page built.
    startTimer (33);
}

// Stops the timer first so no tick meets a half-dismantled window, then drops the dialog and the
// pages. The remaining members go in reverse order of declaration: attachments before the controls
// they listen to, and those controls before labLook, which they point to. Keep that order in the
// header.
JovrinEditor::~JovrinEditor()
{
    stopTimer();
    // An open save dialog is ended with 0, since 1 is the result that saves.
    if (saveDialog != nullptr)
    {
        saveDialog->exitModalState (0);
        saveDialog.reset();
    }
    assistant.reset();
    liveScope.reset();
    scopePanel.reset();
    studio.reset();
    mixer.reset();
    // The look member is destroyed before the Component base class, so the pointer to it must be
    // cleared here.
    setLookAndFeel (nullptr);
}

//==============================================================================
void JovrinEditor::buildHeaderAndFooter()
{
    titleLabel.setText ("JOVRIN", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    // Keeps the title at its natural width; JUCE may otherwise squeeze label text horizontally to
    // fit.
    titleLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (titleLabel);
    jv::ui::styleCaption (versionLabel, "v0.4.0", 11.0f);
    addAndMakeVisible (versionLabel);

    const std::pair<juce::Label*, const char*> captions[] = { { &presetCaption, "Preset" }, { &qualityCaption, "Quality" },
                                                              { &keyCaption, "Key" },       { &scaleCaption, "Scale" },
                                                              { &sceneCaption, "Scene" },   { &compareCaption, "Compare" } };
    for (auto [label, text] : captions)
    {
        jv::ui::styleCaption (*label, text, 11.0f);
        addAndMakeVisible (*label);
    }

    presetButton.setButtonText (workingPresetName());
    jv::ui::describe (presetButton, "Preset", "Pick a preset. Picking the one that is loaded reloads it, dropping your tweaks.");
    presetButton.onClick = [this] { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    jv::ui::describe (saveButton, "Save preset", "Save everything (knobs, modes, details, mixer, Studio pins) as your own preset");
    saveButton.onClick = [this] { savePreset(); };
    addAndMakeVisible (saveButton);

    // The items must be in the same order and number as the parameter's choices, because the
    // attachment works by item position and not by text.
    addChoiceBox (qualityBox, "quality", { "Tracking", "Mix" }, "Quality",
                  "Tracking: lowest latency while recording. Mix: higher quality, more latency.");
    addChoiceBox (keyBox, "key", toStrings (jv::keyNames.data(), jv::keyNames.size()), "Key",
                  "The key the harmonies and choir follow (nothing is pitch-corrected)");
    addChoiceBox (scaleBox, "scale", toStrings (jv::scaleNames.data(), jv::scaleNames.size()), "Scale",
                  "The scale the harmonies and choir follow (nothing is pitch-corrected)");

    jv::ui::describe (undoButton, "Undo", "Undo the last change");
    undoButton.onClick = [this] { proc.undo(); };
    addAndMakeVisible (undoButton);
    jv::ui::describe (redoButton, "Redo", "Redo the change you undid");
    redoButton.onClick = [this] { proc.redo(); };
    addAndMakeVisible (redoButton);

    // Scenes count from 0 in the processor and from 1 on the buttons, so index 0 reads "1". The
    // history buttons are refreshed at once after a recall.
    for (int i = 0; i < JovrinProcessor::numScenes; ++i)
    {
        auto& button = sceneButtons[(size_t) i];
        const juce::String number (i + 1);
        button.setButtonText (number);
        jv::ui::describe (button, "Scene " + number, "Scene " + number + ": switching keeps the scene you leave");
        button.onClick = [this, i]
        {
            proc.recallScene (i);
            refreshHistoryButtons();
        };
        addAndMakeVisible (button);
    }

    jv::ui::describe (aButton, "Compare side A", "Compare two versions");
    aButton.onClick = [this] { proc.selectAB (0); refreshHistoryButtons(); };
    addAndMakeVisible (aButton);
    jv::ui::describe (bButton, "Compare side B", "Compare two versions");
    bButton.onClick = [this] { proc.selectAB (1); refreshHistoryButtons(); };
    addAndMakeVisible (bButton);

    jv::ui::describe (copyButton, "Copy to other side", "Copy this version to the other A/B side");
    // The lock covers both reading the current side and taking the snapshot, so the copy and its
    // destination belong to the same state. 1 - side picks the other one: 0 gives 1, and 1 gives
    // 0.
    copyButton.onClick = [this]
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (proc.getStateMutex());
        proc.setComparison (1 - proc.currentSide(), proc.snapshot());
    };
    addAndMakeVisible (copyButton);

    // A TextButton does not latch by default. Without this the attachment would have no on and off
    // state to pass to the parameter.
    matchButton.setClickingTogglesState (true);
    jv::ui::describe (matchButton, "Loudness match", "Loudness-matched A/B and bypass: compare sound, not level");
    buttonAttachments.push_back (jv::ui::attach (proc.getParameterTree(), "ab_match", matchButton));
    addAndMakeVisible (matchButton);

    refreshHistoryButtons();

    jv::ui::describe (bypassButton, "Bypass", "Bypass the whole plugin (loudness-matched when Match is on)");
    buttonAttachments.push_back (jv::ui::attach (proc.getParameterTree(), "bypass", bypassButton));
    addAndMakeVisible (bypassButton);

    // The numbers are the values of the page member and must match the order of the arrays in
    // showPage(), where page n sits at index n - 1.
    const std::tuple<juce::TextButton*, int, const char*> pageToggles[] = {
        { &mixerButton, 1, "The internal buses: lead, doubles, wide, harmony, choir and the effect returns" },
        { &studioButton, 2, "Studio Mode: every processor setting, pins, live analysis and the rack" },
        { &scopeButton, 3, "The full oscilloscope: time base, level, trigger and freeze, with pitch, crest factor and level readouts" }
    };
    for (auto [button, n, description] : pageToggles)
    {
        button->setClickingTogglesState (true);
        jv::ui::describe (*button, button->getButtonText(), description);
        // The captures are spelled out as button = button and n = n because C++17 lambdas cannot
        // capture structured bindings directly.
        button->onClick = [this, button = button, n = n] { showPage (n, button->getToggleState()); };
        addAndMakeVisible (*button);
    }

    assistantButton.setClickingTogglesState (true);
    jv::ui::describe (assistantButton, "Assistant", "Quick Actions, Describe Your Sound, Match a Reference, Learn My Voice");
    // The Assistant is not one of the numbered pages: toggling it leaves the page member alone, so
    // it can be open beside any of them. Its visibility feeds the layout, hence the call to
    // resized().
    assistantButton.onClick = [this]
    {
        if (assistant != nullptr)
            assistant->setVisible (assistantButton.getToggleState());
        resized();
    };
    addAndMakeVisible (assistantButton);
}

// Fills the box before attaching it. The attachment selects the parameter's current item as soon
// as it is made, and turns a choice into a value from the item's index and the item count, so
// later changes to the list would upset both. With two items, picking the second gives 1 / 1, the
// top of the range.
void JovrinEditor::addChoiceBox (juce::ComboBox& box, const juce::String& id, const juce::StringArray& items,
                                 const juce::String& title, const juce::String& description)
{
    box.addItemList (items, 1);
    jv::ui::describe (box, title, description);
    addAndMakeVisible (box);
    comboAttachments.push_back (jv::ui::attach (proc.getParameterTree(), id, box));
}

// Styles a label for the lab plate: ink colour, centred text and the lab look, which must already
// exist. Callers that want another font or alignment set it after this call.
void JovrinEditor::addLabLabel (juce::Label& label, const juce::String& text, float height, bool bold)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    label.setColour (juce::Label::textColourId, jv::ui::lab::ink);
    label.setJustificationType (juce::Justification::centred);
    label.setLookAndFeel (labLook.get());
    addAndMakeVisible (label);
}

// Builds one knob with its labels, mode selector and detail strip. Call it once per knob in rising
// order: the selectors and strips are appended to vectors, and their position is what links them
// to knob i.
void JovrinEditor::buildKnob (int i)
{
    auto& knob = knobs[(size_t) i];
    const juce::String name (jv::knobNames[(size_t) i]);

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    jv::ui::knobTravel (knob);
    jv::ui::describe (knob, name, name + ": the green lamp on the scale shows the live amount, where Expression and the Performance Map are driving it");
    knob.setLookAndFeel (labLook.get());
    addAndMakeVisible (knob);
    sliderAttachments.push_back (jv::ui::attach (proc.getParameterTree(), jv::knobIds[(size_t) i], knob));
    // The undo state is captured as the drag starts, before the value moves, so a whole drag
    // counts as one step. Grabbing a knob also selects it, and i is known to be in range, so no
    // clamping is needed.
    knob.onDragStart = [this, i]
    {
        proc.captureUndo();
        selectedKnob = i;
        layout();
        repaint();
    };
    // Sends mouse events on the knob to the editor as well; false leaves out the knob's own
    // children. The two labels are hooked up the same way.
    knob.addMouseListener (this, false);
    // Moving the keyboard focus also moves the selection. The check avoids a new layout and full
    // repaint when the knob is already selected.
    knob.onFocus = [this, i]
    {
        if (selectedKnob != i)
            selectKnob (i);
    };

    addLabLabel (knobNameLabels[(size_t) i], name.toUpperCase(), 12.0f, true);
    knobNameLabels[(size_t) i].addMouseListener (this, false);
    addLabLabel (knobValueLabels[(size_t) i], {}, 12.0f, false);
    knobValueLabels[(size_t) i].setFont (jv::ui::lab::mono (12.5f));
    knobValueLabels[(size_t) i].addMouseListener (this, false);
    knob.onValueChange = [this, i] { showKnobValue (i); };
    // The attachment set the knob's starting value before onValueChange was installed, so the
    // label has to be filled once by hand.
    showKnobValue (i);

    // Each mode id must name a registered parameter, since the selector takes a reference to it.
    auto* modeParameter = proc.getParameterTree().getParameter (jv::modeIds[(size_t) i]);
    jassert (modeParameter != nullptr);
    modeSelectors.push_back (std::make_unique<jv::ui::ModeSelector> (*modeParameter, jv::modeChoices (i), name,
                                                                     [this] { proc.captureUndo(); }));
    modeSelectors.back()->setLookAndFeel (labLook.get());
    addAndMakeVisible (*modeSelectors.back());

    detailStrips.push_back (std::make_unique<jv::ui::DetailStrip> (proc, i));
    auto& strip = *detailStrips.back();
    for (auto& label : strip.names)
    {
        label.setColour (juce::Label::textColourId, jv::ui::lab::ink);
        label.setFont (juce::Font (11.0f, juce::Font::bold));
    }
    for (auto& label : strip.values)
        label.setColour (juce::Label::textColourId, jv::ui::lab::quietInk);
    strip.setLookAndFeel (labLook.get());
    addAndMakeVisible (strip);
}

// Rounds half to even, so 0.125 shows 12% and 0.375 shows 38%. The warning colour is decided on
// the rounded figure and always agrees with the text: 0.854 shows 85% in plain ink, 0.856 shows
// 86% in red.
void JovrinEditor::showKnobValue (int k)
{
    const auto percent = (int) std::nearbyint (knobs[(size_t) k].getValue() * 100.0);
    auto& label = knobValueLabels[(size_t) k];
    label.setText (juce::String (percent) + "%", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, percent > 85 ? juce::Colour (0xff8a1414) : jv::ui::lab::ink);
}

void JovrinEditor::buildMainPage()
{
    addLabLabel (modeCaption, {}, 11.0f, true);
    modeCaption.setJustificationType (juce::Justification::centredLeft);
    addLabLabel (shapingCaption, {}, 11.0f, true);
    shapingCaption.setJustificationType (juce::Justification::centredLeft);

    detailsButton.setClickingTogglesState (true);
    // The choice is kept in the processor, which outlives the window, so reopening restores it. No
    // notification is sent, so the click handler does not run while the page is being built.
    detailsButton.setToggleState (proc.editorDetails.load() != 0, juce::dontSendNotification);
    jv::ui::describe (detailsButton, "Sound shaping", "Shows or hides the four shaping knobs of the selected knob");
    detailsButton.onClick = [this]
    {
        proc.editorDetails.exchange (detailsButton.getToggleState() ? 1 : 0);
        refreshDetailsButton();
        resized();
    };
    addAndMakeVisible (detailsButton);
    refreshDetailsButton();

    const std::pair<const char*, const char*> keys[] = {
        { "Wave", "The dry input (dim) against the output (bright), 2 ms per division" },
        { "Pitch", "The measured pitch of the input and the output over the last 4 seconds (measured only: nothing is tuned)" },
        { "Map", "The Performance Map: where your delivery sits, and how far Expression lets it move the knobs" }
    };
    for (int d = 0; d < 3; ++d)
    {
        auto& key = displayButtons[(size_t) d];
        key.setButtonText (keys[d].first);
        key.setClickingTogglesState (true);
        // Keys sharing a group number behave as one switch: turning one on turns the others off,
        // and clicking the lit key leaves it on. The number only has to differ from other groups
        // in this window.
        key.setRadioGroupId (77);
        jv::ui::describe (key, "Display: " + juce::String (keys[d].first), keys[d].second);
        key.onClick = [this, d] { chooseDisplay (d); };
        addAndMakeVisible (key);
    }

    liveScope = std::make_unique<jv::ui::LiveScope> (proc);
    if (liveScope != nullptr)
        addAndMakeVisible (*liveScope);
    // Waveform and pitch are two views of the same scope, so without it only the map, display 2,
    // remains and the first two keys are disabled.
    display = liveScope != nullptr ? 0 : 2;
    displayButtons[0].setEnabled (liveScope != nullptr);
    displayButtons[1].setEnabled (liveScope != nullptr);
    displayButtons[(size_t) display].setToggleState (true, juce::dontSendNotification);

    jv::ui::labRotary (expressionKnob, *labLook, *this);
    jv::ui::describe (expressionKnob, "Expression",
                      "How much your delivery moves the sound: onsets add punch, held notes open the delay, whispers bring detail forward");
    sliderAttachments.push_back (jv::ui::attach (proc.getParameterTree(), "expression", expressionKnob));
    expressionKnob.onDragStart = [this] { proc.captureUndo(); };

    jv::ui::labRotary (inGainKnob, *labLook, *this);
    jv::ui::labRotary (outGainKnob, *labLook, *this);
    jv::ui::describe (inGainKnob, "Input gain", "Level into the engine, in dB");
    sliderAttachments.push_back (jv::ui::attach (proc.getParameterTree(), "in_gain", inGainKnob));
    jv::ui::describe (outGainKnob, "Output gain", "Level out of the engine, in dB");
    sliderAttachments.push_back (jv::ui::attach (proc.getParameterTree(), "out_gain", outGainKnob));
    // Runs after both attachments are made. SliderParameterAttachment installs its own
    // value-to-text function on the slider, which would overwrite one set earlier.
    for (auto [knob, id] : { std::pair<juce::Slider*, const char*> { &inGainKnob, "in_gain" }, { &outGainKnob, "out_gain" } })
        if (auto* parameter = proc.getParameterTree().getParameter (id))
            jv::ui::showUnit (*knob, *parameter);

    addLabLabel (expressionCaption, "EXPRESSION", 10.5f, true);
    addLabLabel (inCaption, "IN", 10.5f, true);
    addLabLabel (outCaption, "OUT", 10.5f, true);
    addLabLabel (morphCaption, "MORPH", 10.5f, true);

    jv::ui::styleCaption (smartLockCaption, "Smart Lock", 12.0f);
    addAndMakeVisible (smartLockCaption);

    morphHint.setText ("Same as the loaded preset: pick another", juce::dontSendNotification);
    morphHint.setFont (juce::Font (10.0f, juce::Font::plain));
    morphHint.setColour (juce::Label::textColourId, jv::ui::lab::quietInk);
    morphHint.setLookAndFeel (labLook.get());
    addChildComponent (morphHint);
    // Starts hidden because the first display is normally the waveform; layout() shows the
    // children that suit the current display.
    addChildComponent (mapPad);

    jv::ui::describe (inMeter, "Input level", {});
    addAndMakeVisible (inMeter);
    jv::ui::describe (outMeter, "Output level", {});
    addAndMakeVisible (outMeter);

    morphBox.addItemList (jv::factoryPresetNames(), 1);
    jv::ui::describe (morphBox, "Morph target", "A second preset to blend toward");
    addAndMakeVisible (morphBox);
    // This box has no attachment. Item ids start at 1 because JUCE keeps 0 for no selection, while
    // the parameter counts from 0, so the handler converts between them.
    morphBox.onChange = [this] { morphTargetChosen(); };
    syncMorphTarget();

    jv::ui::labRotary (morphKnob, *labLook, *this);
    jv::ui::describe (morphKnob, "Morph amount", "Blend from the current sound to the morph target");
    sliderAttachments.push_back (jv::ui::attach (proc.getParameterTree(), "morph_amount", morphKnob));
}

// The name is copied while the lock is held, so the caller gets its own string and needs no lock
// to use it.
juce::String JovrinEditor::workingPresetName()
{
    const std::lock_guard<JovrinProcessor::Mutex> lock (proc.getStateMutex());
    return proc.getWorkingPreset().name;
}

//==============================================================================
void JovrinEditor::showPage (int n, bool on)
{
    // Switching the current page's toggle off returns to the main page. For example, showPage (2,
    // true) shows Studio and lights only its toggle, while showPage (2, false) sets page 0, hides
    // the three pages and clears their toggles.
    page = on ? n : 0;
    std::array<juce::Component*, 3> pages { mixer.get(), studio.get(), scopePanel.get() };
    std::array<juce::Button*, 3> toggles { &mixerButton, &studioButton, &scopeButton };
    for (int i = 0; i < 3; ++i)
    {
        if (pages[(size_t) i] != nullptr)
            pages[(size_t) i]->setVisible (on && i + 1 == n);
        // Set without notification; otherwise changing the toggles here would fire their click
        // handlers and call back into this method.
        toggles[(size_t) i]->setToggleState (i + 1 == n && on, juce::dontSendNotification);
    }
    resized();
}

void JovrinEditor::chooseDisplay (int d)
{
    // When a radio key goes on, JUCE also fires the click handler of the key it turns off. Going
    // from Wave to Map therefore calls this with 0 as well as 2, and the call for the unlit key
    // must be ignored. It also means a direct call has no effect unless that key is already lit.
    if (! displayButtons[(size_t) juce::jlimit (0, 2, d)].getToggleState())
        return;
    display = juce::jlimit (0, 2, d);
    for (int i = 0; i < 3; ++i)
        displayButtons[(size_t) i].setToggleState (display == i, juce::dontSendNotification);
    // The scope is updated only when its view really changes. Going from Pitch to Map counts,
    // since display is then no longer 1 and the scope returns to the waveform view; going from
    // Wave to Map does not.
    if (liveScope != nullptr && liveScope->pitchView != (display == 1))
    {
        liveScope->pitchView = display == 1;
        liveScope->pushView();
        liveScope->refresh();
    }
    layout();
}

// Out-of-range numbers are clamped, so -1 selects the first knob. The full repaint is needed
// because the window's own painting depends on the selection, not just the child positions.
void JovrinEditor::selectKnob (int k)
{
    selectedKnob = juce::jlimit (0, jv::numKnobs - 1, k);
    layout();
    repaint();
}

void JovrinEditor::morphTargetChosen()
{
    const auto id = morphBox.getSelectedId();
    if (id >= 1)
    {
        const auto value = morphTargetValue != nullptr ? morphTargetValue->load() : 0.0f;
        // A NaN or infinite value cannot be converted to int, so it counts as target 0, as does a
        // missing parameter. The parameter is written only on a real change: with 3.0 stored, id 4
        // writes nothing and id 6 writes 5.
        const auto current = std::isfinite (value) ? (int) std::nearbyint (value) : 0;
        if (id != current + 1)
            proc.set ("morph_target", (float) (id - 1));
    }
    refreshMorphHint();
}

void JovrinEditor::dismissReport()
{
    // Keeps the wording rather than a flag, so a later report with different text can be told
    // apart from the one dismissed.
    dismissedReport = reportBanner.getText();
    reportBanner.setVisible (false);
    dismissButton.setVisible (false);
}
