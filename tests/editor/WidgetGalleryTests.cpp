/*
 * Paints the editor's widgets and the lab drawing routines onto one in-memory image and writes
 * that image as a PNG. Each widget is given its state, sized, rendered by itself and copied onto
 * the sheet with a caption, so it can be destroyed before the next one is made. Sections share the
 * sheet, the look and the processor, and what one section sets in the processor stays set for the
 * next. The assertions concern the output folder, the stream, the PNG write and the file size; how
 * the widgets look is left to the viewer.
 */
#include "ControlStyles.h"
#include "EditorLook.h"
#include "EditorPalette.h"
#include "LabPainters.h"
#include "MapPad.h"
#include "MenuButton.h"
#include "Meter.h"
#include "ModeSelector.h"
#include "ParamSlider.h"
#include "Params.h"
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/UiRig.h"

using namespace jv::ui;

namespace
{
/** Lays widgets out in rows on one sheet and paints each where it stands. */
class Sheet
{
public:
    Sheet (int w, int h) : image (juce::Image::ARGB, w, h, true), g (image) { g.fillAll (background); }

    // The point is the top left of a box 600 by 18, not a text baseline, so a heading at y 12 ends
    // at y 30 and the row below it can start at 34.
    void heading (const juce::String& title, int x, int y, juce::Colour colour = quietText)
    {
        g.setColour (colour);
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawText (title, x, y, 600, 18, juce::Justification::centredLeft);
    }

    // The component is laid out at the origin and takes just its size from the rectangle; the
    // position decides where its picture lands. The caption box starts 2 pixels below and reaches
    // 10 past each side: a widget at 20, 34 of 120 by 120 gets a box at 10, 156 of 140 by 28,
    // which holds two lines. An empty caption draws nothing.
    void place (juce::Component& c, juce::Rectangle<int> at, const juce::String& caption = {}, juce::Colour ink = quietText)
    {
        c.setBounds (at.withZeroOrigin());
        g.drawImageAt (jv::testing::render (c), at.getX(), at.getY());
        if (caption.isNotEmpty())
        {
            g.setColour (ink);
            g.setFont (juce::Font (11.0f, juce::Font::plain));
            g.drawFittedText (caption, at.getX() - 10, at.getBottom() + 2, at.getWidth() + 20, 28, juce::Justification::centredTop, 2);
        }
    }

    // The image has to be declared before the graphics context: members are built in this order,
    // and the context is constructed on the image it draws into.
    juce::Image image;
    juce::Graphics g;
};
} // namespace

TEST (WidgetGallery, EveryWidgetInItsStatesOnOneSheet)
{
    // Comes first so that JUCE's message system exists before the processor and the components are
    // made and is still there when they are destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    JovrinProcessor proc;
    Look look;
    Sheet sheet (1280, 1000);
    // A component counts as disabled while its parent is, so widgets are put in here for the time
    // of their rendering to show their disabled state.
    juce::Component disabledParent;
    disabledParent.setEnabled (false);

    // The fields of a state are value, caption, bipolar, disabled and effective. A negative
    // effective value means that the property is left unset, so 0.0 would still count as a
    // reading. Knobs advance by 160 pixels when big and 110 when compact: eight big ones from x 20
    // end at 1260, inside the sheet's 1280, and eight compact ones end at 844, clear of the meters
    // at 950.
    const auto knobRow = [&] (int y, bool compact, std::initializer_list<std::tuple<double, const char*, bool, bool, double>> states)
    {
        int x = 20;
        for (auto [value, caption, bipolar, disabled, effective] : states)
        {
            ParamSlider knob;
            knob.setLookAndFeel (&look);
            knob.setRange (0.0, 1.0);
            // Angles are in radians, clockwise from straight up. 1.25 pi is 225 degrees and 2.75
            // pi is 495, a sweep of 270 degrees whose middle, 360, points straight up, so a value
            // of 0.5 stands at the top.
            knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
            if (compact)
                compactRotary (knob);
            else
            {
                knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
                knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            }
            if (bipolar)
                knob.getProperties().set ("bipolar", true);
            if (effective >= 0.0)
                knob.getProperties().set ("effective", effective);
            // The range must be set before this, because a slider clips a new value to the range
            // it has.
            knob.setValue (value, juce::dontSendNotification);
            if (disabled)
                disabledParent.addAndMakeVisible (knob);
            const auto size = compact ? 54 : 120;
            sheet.place (knob, { x, y, size, size }, caption);
            // This also runs for enabled knobs, where there is no such child and the call does
            // nothing. A disabled knob has to leave the shared parent before it goes out of scope
            // at the end of the pass.
            disabledParent.removeChildComponent (&knob);
            knob.setLookAndFeel (nullptr);
            x += size + (compact ? 56 : 40);
        }
    };

    sheet.heading ("BIG KNOBS", 20, 12);
    // 0.85 and 0.86 stand side by side so that the change named in their captions can be compared.
    // The last knob has an effective value of 1.2, beyond the top of the 0 to 1 range.
    knobRow (34, false, { { 0.0, "0", false, false, -1.0 }, { 0.5, "0.5", false, false, -1.0 },
                          { 0.5, "0.5, effective 0.72", false, false, 0.72 }, { 0.85, "0.85 (edge)", false, false, -1.0 },
                          { 0.86, "0.86 red zone", false, false, -1.0 }, { 1.0, "1.0", false, false, -1.0 },
                          { 0.6, "0.6 disabled", false, true, -1.0 }, { 0.4, "effective 1.2", false, false, 1.2 } });

    sheet.heading ("COMPACT KNOBS", 20, 196);
    knobRow (218, true, { { 0.0, "0", false, false, -1.0 }, { 0.5, "0.5", false, false, -1.0 }, { 1.0, "1.0", false, false, -1.0 },
                          { 0.5, "bipolar 0.5", true, false, -1.0 }, { 0.2, "bipolar 0.2", true, false, -1.0 },
                          { 0.9, "bipolar 0.9", true, false, -1.0 }, { 0.7, "0.7 disabled", false, true, -1.0 },
                          { 0.8, "bipolar 0.8 disabled", true, true, -1.0 } });

    sheet.heading ("METERS, CAPTION", 940, 196);
    {
        int x = 950;
        // The caption prints two decimals, so 0.98 and 0.99 stay distinct. Four steps of 44 move x
        // from 950 to 1126, which is where the label after the loop is placed.
        for (float level : { 0.2f, 0.7f, 0.98f, 0.99f })
        {
            Meter meter;
            meter.level = level;
            sheet.place (meter, { x, 218, 12, 64 }, juce::String (level, 2));
            x += 44;
        }
        juce::Label caption;
        styleCaption (caption, "Caption at 12 px", 12.0f);
        sheet.place (caption, { x, 240, 120, 20 });
    }

    sheet.heading ("LINEAR SLIDERS, BUTTONS", 20, 318);
    {
        int x = 20;
        // Writing std::tuple on both entries lets the compiler deduce the list's type. It turns
        // the captions, literals of different lengths, into const char pointers, so both entries
        // have the same type, as the list requires.
        for (auto [style, value, disabled, caption] : { std::tuple { juce::Slider::LinearHorizontal, 0.3, false, "horizontal 0.3" },
                                                        std::tuple { juce::Slider::LinearHorizontal, 0.6, true, "disabled" } })
        {
            juce::Slider bar (style, juce::Slider::NoTextBox);
            bar.setLookAndFeel (&look);
            bar.setRange (0.0, 1.0);
            bar.setValue (value, juce::dontSendNotification);
            if (disabled)
                disabledParent.addAndMakeVisible (bar);
            sheet.place (bar, { x, 350, 160, 24 }, caption);
            disabledParent.removeChildComponent (&bar);
            bar.setLookAndFeel (nullptr);
            x += 190;
        }
        // The two horizontal bars have moved x from 20 to 400, so the vertical ones stand at 400
        // and 470 and the buttons start at 540.
        for (double value : { 0.0, 0.7 })
        {
            juce::Slider bar (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            bar.setLookAndFeel (&look);
            bar.setRange (0.0, 1.0);
            bar.setValue (value, juce::dontSendNotification);
            sheet.place (bar, { x, 340, 24, 100 }, "vertical " + juce::String (value, 1));
            bar.setLookAndFeel (nullptr);
            x += 70;
        }

        juce::TextButton off ("Undo"), on ("Mix");
        on.setToggleState (true, juce::dontSendNotification);
        juce::ToggleButton toggle ("Loudness match");
        toggle.setToggleState (true, juce::dontSendNotification);
        juce::ComboBox combo;
        combo.addItem ("Presence Forward", 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        MenuButton shortName, longName;
        shortName.setButtonText ("Velvet Lead");
        longName.setButtonText ("A preset name far too long to fit beside the chevron");
        // The element type is spelled out because the addresses are of different widget classes,
        // from which no common type could be deduced.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &off, &on, &toggle, &combo, &shortName, &longName })
            c->setLookAndFeel (&look);
        // With x at 540 the row runs to 1240, the right edge of the menu buttons. The long name
        // goes 50 pixels lower in the same column.
        sheet.place (off, { x, 350, 80, 28 }, "text button");
        sheet.place (on, { x + 95, 350, 80, 28 }, "on");
        sheet.place (toggle, { x + 190, 350, 150, 28 }, "toggle");
        sheet.place (combo, { x + 355, 350, 170, 28 }, "combo box");
        sheet.place (shortName, { x + 540, 350, 160, 30 }, "menu button");
        sheet.place (longName, { x + 540, 400, 160, 30 }, "long name");
        // The widgets drop the look while it still exists; JUCE expects no component to be using a
        // look when that look is destroyed.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &off, &on, &toggle, &combo, &shortName, &longName })
            c->setLookAndFeel (nullptr);
    }

    // The instrument plate: mode keys, a lab knob and the screen painters.
    const juce::Rectangle<int> plate { 20, 470, 1240, 510 };
    sheet.g.setGradientFill (juce::ColourGradient (lab::grey, plate.getTopLeft().toFloat(), lab::greyDark, plate.getBottomRight().toFloat(), false));
    sheet.g.fillRect (plate);
    sheet.g.setColour (lab::line);
    sheet.g.drawRect (plate.reduced (8), 1);
    // Each screw is moved 18 pixels inwards on both axes, the sign depending on which edge the
    // corner lies on: the top left corner 20, 470 becomes 38, 488 and the bottom right 1260, 980
    // becomes 1242, 962.
    for (auto corner : { plate.getTopLeft(), plate.getTopRight(), plate.getBottomLeft(), plate.getBottomRight() })
        lab::drawScrew (sheet.g, corner.toFloat() + juce::Point<float> (corner.x == plate.getX() ? 18.0f : -18.0f, corner.y == plate.getY() ? 18.0f : -18.0f), 7.0f);
    sheet.heading ("MODE KEYS", 50, 486, lab::ink);
    {
        int y = 510;
        // Each pair is a knob index and the mode to show for it, so the second row has knob 1 in
        // mode 4.
        for (auto [knob, mode] : { std::pair { 0, 1 }, { 1, 4 }, { 4, 0 } })
        {
            auto& param = *proc.getParameterTree().getParameter (jv::modeIds[(size_t) knob]);
            // The host-facing setter takes a value from 0 to 1, so the mode index is converted
            // through the parameter's own range first. It is set before the selector is built on
            // the parameter.
            param.setValueNotifyingHost (param.convertTo0to1 ((float) mode));
            ModeSelector keys (param, jv::modeChoices (knob), jv::knobNames[(size_t) knob], {});
            sheet.place (keys, { 50, y, 520, 30 });
            y += 44;
        }
        juce::Slider labKnob;
        juce::Component holder;
        labRotary (labKnob, look, holder);
        labKnob.setRange (-24.0, 24.0, 0.1);
        labKnob.setValue (-6.0, juce::dontSendNotification);
        // Set after labRotary, so that this ink holds whatever colours that call gives the knob.
        labKnob.setColour (juce::Slider::textBoxTextColourId, lab::ink);
        sheet.place (labKnob, { 600, 506, 100, 120 }, "lab knob (console look until the lab look exists)", lab::ink);
        labKnob.setLookAndFeel (nullptr);

        sheet.heading ("SCREEN TUBE", 900, 486, lab::ink);
        const auto tube = juce::Rectangle<float> (900, 510, 200, 100);
        lab::paintTube (sheet.g, tube);
        sheet.g.setColour (lab::phosphorText);
        sheet.g.setFont (lab::mono (12.5f));
        sheet.g.drawText ("MONO 12.5 TEXT", tube.reduced (30, 30), juce::Justification::centred);
        lab::paintTube (sheet.g, { 1120, 510, 40, 30 });
    }

    sheet.heading ("PERFORMANCE MAP", 50, 650, lab::ink);
    {
        struct State { float sung, projected, activity, expression; juce::Rectangle<int> at; const char* caption; };
        // The first two numbers go to padX and padY, the next two to voice activity and
        // expression. The rectangles differ in size as well, so the pad is also drawn at a small
        // 180 by 112.
        for (auto s : { State { 0.3f, 0.7f, 0.2f, 0.5f, { 50, 672, 560, 260 }, "expression 0.5, activity 0.2" },
                        State { 1.0f, 0.0f, 1.0f, 1.0f, { 640, 672, 400, 260 }, "sung, whisper, full activity and expression" },
                        State { 0.5f, 0.5f, 0.0f, 0.0f, { 1060, 672, 180, 112 }, "68 high screen" } })
        {
            // These three are written straight into the processor, while expression goes through
            // its parameter and needs a value from 0 to 1.
            proc.padX = s.sung;
            proc.padY = s.projected;
            proc.voiceActivity = s.activity;
            auto& expression = *proc.getParameterTree().getParameter ("expression");
            expression.setValueNotifyingHost (expression.convertTo0to1 (s.expression));
            // A new pad is made for each state once the processor holds the values, so nothing is
            // carried over from the previous picture.
            MapPad pad (proc);
            sheet.place (pad, s.at, s.caption, lab::ink);
        }
    }

    const auto folder = juce::File (JOVRIN_TEST_OUTPUT_DIR);
    // This succeeds as well when the folder is already there.
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("widget-gallery.png");
    // A JUCE file stream opens an existing file at its end, so without the delete a second run
    // would append its PNG to the old one.
    file.deleteFile();
    {
        // The block closes the stream, which writes out its buffer, before the size is read below.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet.image, out));
    }
    EXPECT_GT (file.getSize(), 10000);
    std::cout << "gallery: " << file.getFullPathName() << "\n";
}
