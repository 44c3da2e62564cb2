/*
 * Builds the Scope page, keeps its screen fed and lays out its controls. While the page is visible
 * a timer calls refresh, which either captures a frame and hands it to the screen or advances the
 * pitch trail that the screen reads through a pointer. A change of a menu or toggle goes through
 * pushView, which copies the whole control state into the screen and redraws it. The widgets
 * themselves hold the view settings, so both paths read them afresh instead of keeping a second
 * copy.
 */
#include "ScopePanel.h"

#include "ControlStyles.h"
#include "EditorPalette.h"
#include "LabPainters.h"
#include "PluginProcessor.h"
#include "WidgetHelpers.h"

#include <algorithm>

namespace jv::ui
{
namespace
{
const juce::String screenDescription = "Dry input (dim) and the plugin's output (bright), lined up sample for sample";

// A box with nothing selected reports -1, which becomes the first item here, so the result can be
// used as an index once its upper end is limited.
int position (const juce::ComboBox& box) noexcept
{
    return std::max (0, box.getSelectedItemIndex());
}
} // namespace

ScopePanel::ScopePanel (JovrinProcessor& p) : processor (p)
{
    // Child components without a look of their own inherit this one.
    setLookAndFeel (&look);

    addAndMakeVisible (screen);
    describe (screen, "Scope", screenDescription);

    title.setText ("JOVRIN", juce::dontSendNotification);
    title.setFont (juce::Font (22.0f, juce::Font::bold));
    subtitle.setText ("DUAL-TRACE VOICE SCOPE", juce::dontSendNotification);
    subtitle.setFont (juce::Font (11.0f, juce::Font::plain));
    for (auto* l : { &title, &subtitle })
    {
        l->setColour (juce::Label::textColourId, lab::ink);
        addAndMakeVisible (*l);
    }

    const auto addCaption = [this] (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (10.5f, juce::Font::bold));
        label.setColour (juce::Label::textColourId, lab::ink);
        addAndMakeVisible (label);
    };
    addCaption (viewCaption, "VIEW");
    addCaption (timeCaption, "TIME / DIV");
    addCaption (levelCaption, "LEVEL / DIV");
    addCaption (triggerCaption, "TRIGGER");
    addCaption (tracesCaption, "TRACES");

    // Item ids start at 1 because JUCE keeps 0 for "nothing selected"; the code here reads
    // positions, which start at 0.
    viewBox.addItemList ({ "Waveform", "Pitch" }, 1);
    // The first entry keeps one decimal and the others are whole numbers: "0.5 ms", then "1 ms".
    for (size_t i = 0; i < scope::timebasesMs.size(); ++i)
        timeBox.addItem ((i == 0 ? juce::String (scope::timebasesMs[i], 1) : juce::String (juce::roundToInt (scope::timebasesMs[i])))
                             + " ms",
                         (int) i + 1);
    for (size_t i = 0; i < scope::scalesFs.size(); ++i)
        levelBox.addItem (juce::String (scope::scalesFs[i], 2) + " FS", (int) i + 1);
    // The order must match the values of TriggerSource, since the selected position is cast
    // straight to it.
    triggerBox.addItemList ({ "Rising, dry", "Rising, output", "Free run" }, 1);
    // The defaults are 2 ms and 0.25 FS per division, the third entries of their tables. They are
    // set before the callbacks exist; the pushView at the end of the constructor passes them on.
    viewBox.setSelectedItemIndex (0, juce::dontSendNotification);
    timeBox.setSelectedItemIndex (2, juce::dontSendNotification);
    levelBox.setSelectedItemIndex (2, juce::dontSendNotification);
    triggerBox.setSelectedItemIndex (0, juce::dontSendNotification);
    describe (viewBox, "View", "Waveform: the two signals sample by sample. Pitch: their measured pitch over the last 4 seconds on the key's notes");
    describe (timeBox, "Time per division", "How much time one of the ten columns covers");
    describe (levelBox, "Level per division", "How much of full scale one of the eight rows covers (0.25 FS shows exactly 0 dBFS at the top)");
    describe (triggerBox, "Trigger", "Holds the waveform still by starting each frame where the chosen trace crosses zero going up");

    describe (dryButton, "Show dry", "The input as it arrived, delayed by the plugin's latency");
    describe (outButton, "Show output", "What the plugin sends to the host");
    describe (freezeButton, "Freeze", "Holds the current frame so you can study it");
    dryButton.setToggleState (true, juce::dontSendNotification);
    outButton.setToggleState (true, juce::dontSendNotification);

    for (auto* box : { &viewBox, &timeBox, &levelBox, &triggerBox })
    {
        box->onChange = [this] { pushView(); };
        addAndMakeVisible (*box);
    }
    for (auto* toggle : { &dryButton, &outButton, &freezeButton })
    {
        toggle->onClick = [this] { pushView(); };
        addAndMakeVisible (*toggle);
    }

    // Knobs, labels, names and parameter ids run in parallel: index i means the same control in
    // all four.
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        const juce::String name (jv::knobNames[i]);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knobTravel (knob);
        describe (knob, name, name + " (the same control as on the main screen)");
        // Called at the start of a drag, so that one gesture makes one undo request however many
        // values it passes through.
        knob.onDragStart = [this] { processor.captureUndo(); };
        addAndMakeVisible (knob);
        // The attachments are declared after the knobs and so are destroyed before them, while the
        // sliders they refer to still exist.
        attachments.push_back (attach (processor.getParameterTree(), jv::knobIds[i], knob));

        auto& label = knobLabels[i];
        label.setText (name.toUpperCase(), juce::dontSendNotification);
        label.setFont (juce::Font (11.5f, juce::Font::bold));
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, lab::ink);
        addAndMakeVisible (label);
    }

    pushView();
}

ScopePanel::~ScopePanel()
{
    stopTimer();
    // The look is a member and is gone by the time the Component base is destroyed, so the pointer
    // to it has to be cleared here.
    setLookAndFeel (nullptr);
}

//==============================================================================
void ScopePanel::visibilityChanged()
{
    if (isVisible())
    {
        // The first update comes at once, so that the page does not open on a picture one tick
        // old.
        refresh();
        startTimer (33);
    }
    else
    {
        stopTimer();
    }
}

void ScopePanel::timerCallback()
{
    refresh();
}

void ScopePanel::refresh()
{
    if (freezeButton.getToggleState())
        return;
    const auto rate = processor.workingSampleRate();
    reader.referenceHz = 440.0;
    trail.reader.referenceHz = 440.0;

    if (position (viewBox) == 1)
    {
        // The key and scale can change without a callback to this panel, so the pitch view copies
        // them again on each tick. The repaint this asks for runs later, after the trail below has
        // been updated.
        pushView();
        trail.update (processor.scopeTap, rate);
        screen.redraw();
        return;
    }

    // The trail is not advanced in this view; emptied, it starts again from the rings when the
    // pitch view returns.
    trail.reset();
    const auto t = std::min (position (timeBox), (int) scope::timebasesMs.size() - 1);
    const auto trigger = (scope::TriggerSource) std::min (position (triggerBox), 2);
    // After a failed capture the screen is left alone and keeps its last frame.
    if (scope::capture (processor.scopeTap, rate, scope::timebasesMs[(size_t) t], trigger, reader, frame))
        screen.show (frame, rate);
}

void ScopePanel::pushView()
{
    screen.timeIndex = position (timeBox);
    screen.levelIndex = position (levelBox);
    screen.trigger = (scope::TriggerSource) std::min (position (triggerBox), 2);
    screen.showDry = dryButton.getToggleState();
    screen.showOut = outButton.getToggleState();
    screen.frozen = freezeButton.getToggleState();

    const bool pitch = position (viewBox) == 1;
    // The pitch view has a fixed time span and pitch range, so these three menus have no effect on
    // it.
    for (auto* box : { &timeBox, &levelBox, &triggerBox })
        box->setEnabled (! pitch);

    showKey (screen, processor.getParameterTree());
    screen.pitchView = pitch;
    screen.trail = &trail;
    screen.redraw();
}

//==============================================================================
void ScopePanel::resized()
{
    const auto W = getWidth(), H = getHeight();
    const auto aw = std::max (0, W - 68), ah = std::max (0, H - 60);
    // The control column takes 34 % of the inner width, at least 300 pixels but no more than there
    // is. A panel 1000 wide has 932 inside its margins: the column gets 316 and the screen 616 -
    // 36 = 580.
    const auto side = std::min (aw, std::max (300, aw * 34 / 100));
    const auto left = aw - side;
    const auto sx = 34 + left;

    screen.setBounds (34, 30, left - std::min (36, left), ah - std::min (48, ah));
    title.setBounds (34, 30 + screen.getHeight(), screen.getWidth(), std::min (28, ah));
    subtitle.setBounds (34, title.getBottom(), screen.getWidth(), std::min (48, ah) - std::min (28, ah));

    const auto cell = side / 3;
    // With a column of 316 a cell is 105 wide, the knob 75, and 15 pixels remain on its left.
    const auto box = std::min (126, cell);
    const auto d = std::max (0, box - 30);
    const auto m = (cell - d) / 2;
    for (int i = 0; i < 6; ++i)
    {
        const auto c = i % 3;
        const auto y = i < 3 ? 42 : box + 58;
        knobs[(size_t) i].setBounds (sx + c * cell + m, y, d, d);
        knobLabels[(size_t) i].setBounds (sx + c * cell, i < 3 ? box + 8 : 2 * box + 24, cell, 22);
    }

    // From here down, rest is the height still free. Each row takes no more than that, so in a low
    // window the last rows shrink to nothing instead of running past the margin.
    auto rest = ah;
    const auto block = std::min (rest, 2 * box + 32);
    rest -= block;
    const auto gap = std::min (14, rest);
    rest -= gap;
    auto y = 30 + block + gap;
    const auto cw = std::min (96, side);

    const std::pair<juce::Label*, juce::ComboBox*> rows[] = {
        { &viewCaption, &viewBox }, { &timeCaption, &timeBox }, { &levelCaption, &levelBox }, { &triggerCaption, &triggerBox } };
    for (auto [caption, menu] : rows)
    {
        const auto h = std::min (30, rest);
        rest -= h;
        caption->setBounds (sx, y, cw, h);
        menu->setBounds (sx + cw, y + 2, side - cw, h < 5 ? 0 : h - 4);
        const auto g = std::min (8, rest);
        rest -= g;
        y += h + g;
    }

    const auto h = std::min (30, rest);
    tracesCaption.setBounds (sx, y, cw, h);
    // The toggles share what is left of the row in the same way: of 220 pixels they get 70, 90 and
    // the remaining 60.
    auto left2 = side - cw;
    auto x = sx + cw;
    for (auto [toggle, w] : { std::pair<juce::ToggleButton*, int> { &dryButton, 70 }, { &outButton, 90 }, { &freezeButton, 90 } })
    {
        const auto width = std::min (w, left2);
        toggle->setBounds (x, y, width, h);
        x += width;
        left2 -= width;
    }
}

void ScopePanel::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto page = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient::vertical (lab::grey, 0.0f, lab::greyDark, H));
    g.fillRoundedRectangle (page, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.drawRoundedRectangle (page.reduced (0.5f), 10.0f, 1.0f);

    for (auto c : { juce::Point<float> (16.0f, 16.0f), { W - 16.0f, 16.0f }, { 16.0f, H - 16.0f }, { W - 16.0f, H - 16.0f } })
        lab::drawScrew (g, c, 6.0f);

    g.setColour (lab::line);
    if (H - 24.0f > 24.0f)
        g.fillRect ((float) screen.getRight() + 18.0f, 24.0f, 1.0f, H - 48.0f);
    // The frame reaches 20 pixels further down than on the other sides, to take in the knob's
    // label.
    for (auto& knob : knobs)
        g.drawRoundedRectangle (knob.getBounds().toFloat().expanded (6.0f).withTrimmedBottom (-20.0f), 6.0f, 1.0f);
}
} // namespace jv::ui
