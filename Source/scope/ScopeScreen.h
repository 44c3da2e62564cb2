#pragma once

#include "ParamsTree.h"
#include "ScopeCapture.h"
#include "ScopePitchTrail.h"
#include "ScopeStroke.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace jv::ui
{
/** Lines of text as last laid out, each with the text, strip and font it was fitted to. */
struct LaidOutLine
{
    juce::String text;
    juce::Rectangle<int> area;
    juce::Font font;
    juce::GlyphArrangement glyphs;
};
using LaidOutLines = std::vector<LaidOutLine>;

/** The green screen of both scopes: the two waveforms of the last capture on a 10 x 8 graticule, or the
    pitch trails of the last four seconds on 16 semitone rows, with a header of the settings and readouts
    of the measurements. It reads nothing itself: its owner copies captures in, sets the view fields and
    repaints it. */
class ScopeScreen : public juce::Component
{
public:
    ScopeScreen();
    ~ScopeScreen() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** What the next paint will draw afresh, in the screen's coordinates: empty when the last capture
        showed nothing new. */
    juce::RectangleList<int> pendingArea() const;

    /** Repaints what any frame may change: the plot, the header and the readouts, not the tube around them.
        Owners call it after changing the view fields. */
    void redraw();

    /** The settings line above the plot. */
    juce::String headerText() const;
    /** The measurements below it: two lines separated by "\n", or one when there is nothing to measure. */
    juce::String readoutText() const;

    /** A successful capture at this rate: copied in, vectors reusing their room, and repainted. */
    void show (const scope::Frame& captured, double rate);

    /** The lowest semitone row of the pitch view: eight below the median note of the trail, or 49 (C#3)
        when it holds no pitch. */
    int lowestRow() const;

    struct Column
    {
        float min = 0.0f, max = 0.0f;
    };

    scope::Frame frame;
    double sampleRate = 0.0;
    bool hasData = false;
    int timeIndex = 2;
    int levelIndex = 2;
    scope::TriggerSource trigger = scope::TriggerSource::risingDry;
    bool showDry = true;
    bool showOut = true;
    bool frozen = false;
    std::array<std::vector<Column>, 2> columns;   // dry and output, computed with each capture
    bool pitchView = false;
    const scope::PitchTrail* trail = nullptr;
    std::array<bool, 12> scaleMask {};   // by absolute pitch class, 0 = C
    juce::String keyText;

private:
    /** The picture a frame is drawn into, at the real pixel size, and where the screen's coordinates land
        on it. */
    struct Canvas
    {
        juce::Image& image;
        juce::Graphics& graphics;                 // on the image, without a transform
        juce::Point<float> origin;
        float scale;
        const juce::RectangleList<int>& areas;   // the pixels this paint draws, not overlapping
        juce::Rectangle<int> pixelsOf (juce::Rectangle<float> area) const;
        /** Draws in the screen's coordinates, once in each area that bounds touches, clipped to it. */
        void each (juce::Rectangle<float> bounds, const std::function<void (juce::Graphics&)>& draw) const;
        /** The glow (5 wide) and then the line of a trace or trail, inside clip and the areas. */
        void stroke (ScopeStroke&, std::vector<juce::Point<float>>& points, juce::Colour, float glowAlpha, float lineAlpha,
                     float thickness, juce::Rectangle<float> clip) const;
    };

    void paintFace (juce::Graphics&);
    void paintWave (juce::Rectangle<float> plot, const Canvas&);
    void paintPitch (juce::Rectangle<float> plot, const Canvas&);
    void paintTexts (const Canvas&);
    void paintGlass (juce::Graphics&, juce::Rectangle<float> screen);
    void paintGraticule (juce::Graphics&, juce::Rectangle<float> plot);
    void drawTrace (const Canvas&, const std::vector<float>& x, std::vector<Column>& traceColumns, juce::Colour colour,
                    float glowAlpha, float lineAlpha, juce::Rectangle<float> plot);
    void computeColumns (const std::vector<float>& x, int pixels, std::vector<Column>& out) const;
    void repaintChanges();
    void repaintFace (juce::Rectangle<int> area);
    bool markerShown() const;
    void drawTrail (const Canvas&, bool dryTrace, juce::Colour colour, float glowAlpha, float lineAlpha,
                    juce::Rectangle<float> area, juce::Rectangle<float> plot, float low);
    juce::String nowText (bool dryTrace) const;
    juce::String meanOffKey (bool dryTrace) const;
    float offKeyCents (float midi) const;
    double referenceHz() const;
    juce::Rectangle<float> screenArea() const;
    juce::Rectangle<float> plotArea() const;

    /** The inner part of the screen, where every frame draws: opaque, so that a frame repaints neither the
        tube around it nor the page behind. */
    struct Face : juce::Component
    {
        explicit Face (ScopeScreen&);
        void paint (juce::Graphics&) override;
        ScopeScreen& screen;
    };
    Face face;
    juce::Image picture;   // the face's fixed layers
    juce::Image canvas;    // and a frame drawn on a copy of them
    bool pictureGraticule = false;
    bool fresh = true;                      // the canvas holds nothing yet
    juce::RectangleList<int> pending;       // face areas asked to be repainted since the last paint
    ScopeStroke stroke;
    juce::Path path;
    std::vector<juce::Point<float>> polyline;
    LaidOutLines headerLines, readoutLines;

    /** What the face shows now, column by column, to find what a new capture changes. */
    struct Drawn
    {
        std::array<std::vector<Column>, 2> columns;
        juce::String header, readout;
        bool marker = false;
    };
    Drawn drawn;
    mutable std::vector<float> collected;   // the median's scratch

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeScreen)
};

/** Gives the screen the key and scale from the "key" and "scale" parameters: the scale's notes by absolute
    pitch class, and a key text such as "KEY A MINOR". */
void showKey (ScopeScreen& screen, const ParameterTree& parameters);

/** Splits text into lines and draws each in an equal share of the area's height from the top, fitted on one
    line, left-justified, in the current font and colour. The layouts are kept in laidOut for the next call. */
void drawLines (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, LaidOutLines& laidOut);
} // namespace jv::ui
