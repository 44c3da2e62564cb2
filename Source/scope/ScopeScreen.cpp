/*
 * Draws the scope's face in two views, a waveform and a pitch trail, and repaints as little of it
 * as it can. show copies a captured frame and reduces both traces to a lowest and highest value
 * per pixel column; repaintChanges compares these with what was last drawn and collects the areas
 * that differ in pending. paintFace then restores the fixed background in those areas of an
 * off-screen canvas, draws traces and texts over it and copies the canvas to the window. The pitch
 * view reads the owner's trail directly and is repainted through redraw. Positions are in this
 * component's coordinates until Canvas converts them to pixels of the canvas.
 */
#include "ScopeScreen.h"

#include "EditorPalette.h"
#include "LabPainters.h"
#include "Params.h"
#include "WidgetHelpers.h"

#include <cstring>
#include <functional>

#include <algorithm>
#include <cmath>
#include <limits>

namespace jv::ui
{
namespace
{
using lab::phosphor;
using lab::phosphorHot;
using lab::phosphorText;

// Both strings hold UTF-8 bytes, so they go through CharPointer_UTF8; a juce::String made from a
// plain char literal expects ASCII.
const juce::String cent (juce::CharPointer_UTF8 ("\xc2\xa2"));
const juce::String upArrow (juce::CharPointer_UTF8 ("\xe2\x86\x91"));

constexpr int trailPoints = scope::PitchTrail::capacity;

// An index outside the table picks its nearest end. The table must not be empty.
int clampedIndex (int i, size_t size) noexcept
{
    return juce::jlimit (0, (int) size - 1, i);
}

juce::String signedCents (int c)
{
    // The number brings its own minus sign, so only zero and above need one added: 7 gives "+7"
    // and -12 gives "-12", both followed by the cent sign.
    return (c >= 0 ? "+" : "") + juce::String (c) + cent;
}

juce::String pitchText (const scope::Pitch& p)
{
    if (p.note < 0)
        return "--";
    return juce::String (p.hz, 1) + " Hz " + scope::noteName (p.note) + " " + signedCents (juce::roundToInt (p.cents));
}

juce::String crestText (float peak, float rms)
{
    // The tests are written as negations so that NaN also ends in "--". The first keeps zero out
    // of the logarithm; the second drops levels at or below -60 dB, an RMS of 0.001.
    if (! (rms > 1e-9f) || ! (20.0f * std::log10 (rms) > -60.0f))
        return "--";
    // The crest factor is peak over RMS in dB: 0.5 over 0.25 is a ratio of 2, shown as "6.0 dB".
    return juce::String (20.0f * std::log10 (peak / rms), 1) + " dB";
}

juce::String rmsText (float rms)
{
    // The floor here is -120 dB, lower than the crest's, so a trace can show an RMS value while
    // its crest is still "--".
    if (! (rms > 1e-9f) || ! (20.0f * std::log10 (rms) > -120.0f))
        return "-inf";
    return juce::String (20.0f * std::log10 (rms), 1);
}

float value (const scope::PitchTrail::Point& p, bool dryTrace) noexcept
{
    return dryTrace ? p.dry : p.out;
}

/** The trail's i-th valid point, oldest first. */
const scope::PitchTrail::Point& pointAt (const scope::PitchTrail& t, int i) noexcept
{
    // Twice the capacity keeps the sum positive before the remainder is taken. With head 5 and 400
    // valid points, i = 0 gives 405 % 400 = 5, the slot written next and so the oldest.
    return t.points[(size_t) ((t.head - t.count + i + 2 * trailPoints) % trailPoints)];
}

/** A trace at a fractional position: its first sample before it, its last after it, linear between. */
float sampleAt (const std::vector<float>& x, double p) noexcept
{
    const auto n = (int) x.size();
    if (n == 0)
        return 0.0f;
    if (p <= 0.0)
        return x.front();
    if (p >= (double) (n - 1))
        return x.back();
    // p now lies below the last index, so element i + 1 exists. Position 2.25 takes element 2 plus
    // a quarter of the step to element 3.
    const auto i = (int) std::floor (p);
    const auto f = (float) (p - (double) i);
    return x[(size_t) i] + f * (x[(size_t) i + 1] - x[(size_t) i]);
}

bool holdsPoints (const scope::PitchTrail* t) noexcept
{
    // This has to hold before the trail is dereferenced; the pointer is null until the owner sets
    // it.
    return t != nullptr && t->count > 0;
}

void tickLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b)
{
    g.drawLine ({ a, b }, 1.0f);
}

void strokeTwice (juce::Graphics& g, const juce::Path& p, juce::Colour colour, float glowAlpha, float lineAlpha, float thickness)
{
    const auto stroke = [&] (float alpha, float width)
    {
        g.setColour (colour.withAlpha (alpha));
        g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    // The wide faint stroke goes first, so that the thin bright line lies on top of its glow.
    stroke (glowAlpha, 5.0f);
    stroke (lineAlpha, thickness);
}
} // namespace

// Splits the area into strips of equal height, one per line of text, and draws each line from a
// cached layout. The caller must set the font first, because the current font is part of what
// decides whether a layout is still valid. Each text needs a cache of its own, or two texts would
// keep displacing each other's lines.
void drawLines (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, LaidOutLines& laidOut)
{
    const auto lines = juce::StringArray::fromLines (text);
    if (lines.isEmpty())
        return;
    // The cache grows but does not shrink, so a text with fewer lines leaves the later entries for
    // when they are needed again.
    laidOut.resize ((size_t) std::max ((int) laidOut.size(), lines.size()));
    const auto share = area.getHeight() / (float) lines.size();
    auto y = area.getY();
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto h = std::max (0.0f, std::min (share, area.getBottom() - y));
        const auto strip = juce::Rectangle<float> (area.getX(), y, area.getWidth(), h).toNearestInt();
        y += h;
        auto& line = laidOut[(size_t) i];
        // Fitting a line measures every glyph through the font engine; a line that did not change keeps its layout.
        if (line.text != lines[i] || line.area != strip || ! (line.font == g.getCurrentFont()))
        {
            line.text = lines[i];
            line.area = strip;
            line.font = g.getCurrentFont();
            // The old glyphs go even when the new line is empty or has no room, so that the draw
            // below paints nothing stale.
            line.glyphs.clear();
            if (line.text.isNotEmpty() && ! strip.isEmpty())
                line.glyphs.addFittedText (line.font, line.text, (float) strip.getX(), (float) strip.getY(), (float) strip.getWidth(),
                                           (float) strip.getHeight(), juce::Justification::centredLeft, 1, 0.5f);
        }
        line.glyphs.draw (g);
    }
}

void showKey (ScopeScreen& screen, const ParameterTree& parameters)
{
    const auto read = [&parameters] (const char* id)
    {
        const auto* v = parameters.getRawParameterValue (id);
        // A parameter that does not exist reads as 0, the first key or scale.
        return v != nullptr ? v->load() : 0.0f;
    };
    const auto keyValue = read ("key"), scaleValue = read ("scale");
    // NaN and infinity are replaced before the cast, because converting them to int is undefined.
    const auto key = std::isfinite (keyValue) ? juce::jlimit (0, 11, (int) keyValue) : 0;
    const auto scale = std::isfinite (scaleValue) ? (int) juce::jlimit (-1.0f, (float) jv::numScales, scaleValue) : 0;
    const auto mask = jv::scaleMask (scale);
    for (int i = 0; i < 12; ++i)
        screen.scaleMask[(size_t) ((key + i) % 12)] = mask[(size_t) i];
    // The clamp above lets through -1 and numScales, which have no entry in the table of names;
    // for them the name stays empty.
    const auto name = scale >= 0 && scale < jv::numScales ? juce::String (jv::scaleNames[(size_t) scale]) : juce::String();
    screen.keyText = "KEY " + juce::String (jv::keyNames[(size_t) key]).toUpperCase() + " " + name.toUpperCase();
}

ScopeScreen::ScopeScreen() : face (*this)
{
    // lowestRow collects at most one value per trail point, so with this reserve it does not
    // allocate while painting.
    collected.reserve (trailPoints);
    addAndMakeVisible (face);
}

ScopeScreen::Face::Face (ScopeScreen& s) : screen (s)
{
    // An opaque face spares the window from painting the tube behind it on each repaint; in return
    // paintFace has to cover the whole clip.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
    // The parent's accessibility handler already speaks the header and the readouts.
    setAccessible (false);
}

void ScopeScreen::Face::paint (juce::Graphics& g)
{
    screen.paintFace (g);
}

ScopeScreen::~ScopeScreen() = default;

void ScopeScreen::show (const scope::Frame& captured, double rate)
{
    // Assigning into the existing vectors reuses their memory from frame to frame, and the caller
    // stays free to overwrite its own frame.
    frame.dry.assign (captured.dry.begin(), captured.dry.end());
    frame.out.assign (captured.out.begin(), captured.out.end());
    frame.start = captured.start;
    frame.span = captured.span;
    frame.triggered = captured.triggered;
    frame.dryPeak = captured.dryPeak;
    frame.dryRms = captured.dryRms;
    frame.outPeak = captured.outPeak;
    frame.outRms = captured.outRms;
    frame.dryPitch = captured.dryPitch;
    frame.outPitch = captured.outPitch;
    sampleRate = rate;
    const auto had = hasData;
    hasData = true;

    const auto pixels = (int) plotArea().getWidth();
    computeColumns (frame.dry, pixels, columns[0]);
    computeColumns (frame.out, pixels, columns[1]);
    // The comparison in repaintChanges uses one index for the new and the last drawn columns, so
    // it may run only when both have the same length. The first frame and the pitch view are
    // repainted whole.
    if (! had || pitchView || drawn.columns[0].size() != columns[0].size())
        redraw();
    else
        repaintChanges();
}

void ScopeScreen::repaintFace (juce::Rectangle<int> area)
{
    area = area.getIntersection (face.getLocalBounds());
    // Asking JUCE for a repaint is not enough: paintFace draws afresh only what is in pending, and
    // would otherwise copy the old canvas to the window.
    pending.add (area);
    face.repaint (area);
}

juce::RectangleList<int> ScopeScreen::pendingArea() const
{
    auto area = pending;
    // The list is kept in the face's coordinates; the result is in this component's.
    area.offsetAll (face.getPosition());
    return area;
}

void ScopeScreen::redraw()
{
    repaintFace (face.getLocalBounds());
    // What is about to be painted becomes the reference for the next repaintChanges.
    drawn.columns = columns;
    drawn.header = headerText();
    drawn.readout = readoutText();
    drawn.marker = markerShown();
}

bool ScopeScreen::markerShown() const
{
    return ! pitchView && hasData && frame.triggered && trigger != scope::TriggerSource::freeRun;
}

void ScopeScreen::repaintChanges()
{
    // A steady, triggered tone draws nearly the same picture every tick: only the columns that moved by a
    // tenth of a pixel or more, and texts that changed, are painted again.
    const auto plot = plotArea();
    const auto level = scope::scalesFs[(size_t) clampedIndex (levelIndex, scope::scalesFs.size())];
    // A plot 320 high at 0.25 FS per division gives 40 / 0.25 = 160 pixels per unit, so a tenth of
    // a pixel is a change of 0.000625 in level.
    const auto pixelsPerUnit = plot.getHeight() / 8.0f / level;
    const auto n = (int) columns[0].size();
    const auto moved = [&] (int i)
    {
        for (int t = 0; t < 2; ++t)
        {
            if (! (t == 0 ? showDry : showOut))
                continue;
            const auto& now = columns[(size_t) t][(size_t) i];
            const auto& then = drawn.columns[(size_t) t][(size_t) i];
            // Written as a negation, so that a NaN in either column counts as moved.
            if (! (std::abs (now.min - then.min) * pixelsPerUnit < 0.1f && std::abs (now.max - then.max) * pixelsPerUnit < 0.1f))
                return true;
        }
        return false;
    };
    constexpr int reach = 4;   // a column's glow spreads this far either side
    const auto facePosition = face.getPosition();
    const auto y = [&] (float v) { return plot.getY() + plot.getHeight() / 2.0f - v * pixelsPerUnit; };
    // The vertical extent, in whole pixels inside the plot, of the visible traces over a range of
    // columns. It takes in the last drawn columns as well as the new ones, since the old line has
    // to be erased where the new one no longer passes.
    const auto heights = [&] (int from, int to)
    {
        auto upper = std::numeric_limits<float>::max(), lower = std::numeric_limits<float>::lowest();
        for (int t = 0; t < 2; ++t)
            if (t == 0 ? showDry : showOut)
                for (const auto* shown : { &columns[(size_t) t], &drawn.columns[(size_t) t] })
                    for (int k = std::max (0, from); k < std::min (n, to); ++k)
                    {
                        upper = std::min (upper, y ((*shown)[(size_t) k].max));
                        lower = std::max (lower, y ((*shown)[(size_t) k].min));
                    }
        const auto limits = plot.toNearestInt();
        return juce::Range<int> ((int) std::floor (std::max (upper - (float) reach, (float) limits.getY())),
                                 (int) std::ceil (std::min (lower + (float) reach, (float) limits.getBottom())));
    };
    const auto plotLeft = plot.toNearestInt().getX();
    for (int i = 0; i < n;)
    {
        if (! moved (i))
        {
            ++i;
            continue;
        }
        auto end = i + 1;
        // A run ends after nine quiet columns in a row, so that neighbouring changes share a
        // rectangle. If column 10 alone moved, the run is 10 to 19 and the rectangle, with the
        // glow on either side, covers columns 6 to 24.
        for (int quiet = 0; end < n && quiet <= 2 * reach; ++end)
            quiet = moved (end) ? 0 : quiet + 1;
        // One rectangle for the run, as high as the old and the new traces in it and the glow beside them:
        // each rectangle costs the window a clear and a copy to the screen of its own.
        const auto h = heights (i - 2 * reach, end + 2 * reach);
        if (! h.isEmpty())
            repaintFace (juce::Rectangle<int> (plotLeft + i - reach, h.getStart(), end - i + 2 * reach + 1, h.getLength()) - facePosition);
        // Columns outside the runs keep their old reference values. A slow drift in steps below a
        // tenth of a pixel therefore adds up against what is really on the screen, until it is
        // large enough to repaint.
        for (int t = 0; t < 2; ++t)
            std::copy (columns[(size_t) t].begin() + i, columns[(size_t) t].begin() + end, drawn.columns[(size_t) t].begin() + i);
        i = end;
    }

    const auto r = screenArea();
    // These strips must cover the same places as the header and readout rectangles in paintTexts,
    // or a changed text would be repainted in part.
    const auto strip = [&] (float y) { return juce::Rectangle<float> (r.getX() + 26.0f, y, std::max (0.0f, r.getWidth() - 52.0f), 34.0f)
                                                  .getSmallestIntegerContainer() - facePosition; };
    if (const auto header = headerText(); header != drawn.header)
    {
        drawn.header = header;
        repaintFace (strip (r.getY() + 6.0f));
    }
    if (const auto readout = readoutText(); readout != drawn.readout)
    {
        drawn.readout = readout;
        repaintFace (strip (r.getBottom() - 40.0f));
    }
    if (markerShown() != drawn.marker)
    {
        drawn.marker = markerShown();
        // The triangle is 8 by 12 pixels; this leaves at least a pixel around it for its soft
        // edges.
        repaintFace (juce::Rectangle<float> (plot.getX() - 1.0f, plot.getCentreY() - 7.0f, 11.0f, 14.0f).getSmallestIntegerContainer()
                     - facePosition);
    }
}

void ScopeScreen::computeColumns (const std::vector<float>& x, int pixels, std::vector<Column>& out) const
{
    // Samples per pixel column. Ten divisions of 2 ms at 48 kHz are 960 samples; over 480 pixels
    // that makes 2.
    const auto spp = frame.span / (double) std::max (1, pixels);
    const auto start = frame.start;
    const auto n = (int) x.size();
    out.assign ((size_t) std::max (pixels, 0), Column {});
    if (n == 0)
        return;
    for (int i = 0; i < pixels; ++i)
    {
        const auto a = start + (double) i * spp;
        auto& c = out[(size_t) i];
        if (spp >= 1.0)
        {
            const auto b = a + spp;
            // Interpolated values at both edges are counted in, so that neighbouring columns share
            // a value where they meet and the trace has no gaps between them.
            const auto sa = sampleAt (x, a), sb = sampleAt (x, b);
            c.min = std::min (sa, sb);
            c.max = std::max (sa, sb);
            // The whole samples inside the column: from 10.5 to 12.5 these are 11 and 12.
            for (auto j = std::max (0, (int) std::ceil (a)); j < n && (double) j < b; ++j)
            {
                c.min = std::min (c.min, x[(size_t) j]);
                c.max = std::max (c.max, x[(size_t) j]);
            }
        }
        else
        {
            // With less than one sample per pixel the column is a single interpolated value, taken
            // at its left edge.
            c.min = c.max = sampleAt (x, a);
        }
    }
}

double ScopeScreen::referenceHz() const
{
    return trail != nullptr ? trail->reader.referenceHz : 440.0;
}

//==============================================================================
juce::String ScopeScreen::headerText() const
{
    if (pitchView)
        return "PITCH   0.4 s/div   1 semitone/row   " + keyText + "   A4 = " + juce::String (referenceHz(), 1) + " Hz"
               + (frozen ? "   FROZEN" : "");

    const auto t = clampedIndex (timeIndex, scope::timebasesMs.size());
    const auto ms = scope::timebasesMs[(size_t) t];
    const auto time = t == 0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms));
    const auto level = juce::String (scope::scalesFs[(size_t) clampedIndex (levelIndex, scope::scalesFs.size())], 2);
    const bool freeRun = trigger == scope::TriggerSource::freeRun;
    const auto source = freeRun ? juce::String ("FREE RUN")
                                : "TRIG " + upArrow + " " + (trigger == scope::TriggerSource::risingOutput ? "OUT" : "DRY");
    // The order sets the priority: frozen hides the other states, and a free-running trace has no
    // trigger state to report.
    const auto status = frozen ? "FROZEN" : ! hasData ? "NO DATA" : freeRun ? "" : frame.triggered ? "TRIG'D" : "AUTO";
    return time + " ms/div   " + level + " FS/div   (L+R)/2   " + source + "   " + status;
}

juce::String ScopeScreen::readoutText() const
{
    // Two lines separated by a line break, which drawLines turns into two strips. A view that has
    // nothing to show yet falls through to the last return.
    if (pitchView && holdsPoints (trail))
        return "NOW   IN " + nowText (true) + "   OUT " + nowText (false) + "\n"
               + "OFF KEY, LAST 2 s (mean)   IN " + meanOffKey (true) + "   OUT " + meanOffKey (false);
    if (! pitchView && hasData)
        return "PITCH   IN " + pitchText (frame.dryPitch) + "   OUT " + pitchText (frame.outPitch) + "\n"
               + "CREST   IN " + crestText (frame.dryPeak, frame.dryRms) + "   OUT " + crestText (frame.outPeak, frame.outRms)
               + "    RMS  IN " + rmsText (frame.dryRms) + "  OUT " + rmsText (frame.outRms) + " dBFS"
               + (frame.outPeak >= 1.0f ? "   CLIP" : "");
    return "No audio yet";
}

juce::String ScopeScreen::nowText (bool dryTrace) const
{
    const auto& t = *trail;
    // Looks back over at most ten points, a tenth of a second, for the newest one with a pitch, so
    // that a short gap does not blank the readout.
    for (int i = 0; i < std::min (t.count, 10); ++i)
    {
        const auto m = value (pointAt (t, t.count - 1 - i), dryTrace);
        if (m < 0.0f)
            continue;
        // A note of 69.3 splits into note 69 and +30 cents, and with A4 at 440 Hz reads as 447.7
        // Hz.
        const auto k = juce::roundToInt (m);
        const auto c = juce::roundToInt ((m - (float) k) * 100.0f);
        const auto hz = std::pow (2.0, ((double) m - 69.0) / 12.0) * t.reader.referenceHz;
        return juce::String (hz, 1) + " Hz " + scope::noteName (k) + " " + signedCents (c);
    }
    return "--";
}

juce::String ScopeScreen::meanOffKey (bool dryTrace) const
{
    const auto& t = *trail;
    double sum = 0.0;
    int n = 0;
    // 200 points at 10 ms are the two seconds named in the readout. Points without a pitch are
    // left out of the mean rather than counted as zero.
    for (int i = 0; i < std::min (t.count, 200); ++i)
    {
        const auto m = value (pointAt (t, t.count - 1 - i), dryTrace);
        if (m >= 0.0f)
        {
            sum += offKeyCents (m);
            ++n;
        }
    }
    return n == 0 ? juce::String ("--") : juce::String (juce::roundToInt (sum / n)) + cent;
}

float ScopeScreen::offKeyCents (float m) const
{
    const auto k = juce::roundToInt (m);
    auto best = -1.0f;
    // An octave either side reaches all twelve pitch classes, so any mask with a note in it yields
    // a distance. If 60 and 62 are in the scale and 61 is not, 61.4 is 140 and 60 cents away from
    // them, and the result is 60.
    for (int j = k - 12; j <= k + 12; ++j)
        if (scaleMask[(size_t) (((j % 12) + 12) % 12)])
        {
            const auto d = std::abs (m - (float) j) * 100.0f;
            best = best < 0.0f ? d : std::min (best, d);
        }
    // With no note in the mask best is still -1, and the result is 0.
    return std::max (best, 0.0f);
}

// Picks the bottom of the pitch view's 16 semitones so that the median note sits in the middle. A
// median of 62.4 gives 62 - 8 = 54, so the view runs from 54 to 70. Without a pitch the view
// starts at 49. The median keeps a few stray readings from shifting the view as they would shift a
// mean.
int ScopeScreen::lowestRow() const
{
    if (! holdsPoints (trail))
        return 49;
    auto& values = collected;
    values.clear();
    for (int i = 0; i < trail->count; ++i)
    {
        const auto& p = pointAt (*trail, i);
        // The dry trace decides; the output stands in at points where the dry one has no pitch.
        if (p.dry >= 0.0f)
            values.push_back (p.dry);
        else if (p.out >= 0.0f)
            values.push_back (p.out);
    }
    if (values.empty())
        return 49;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    // Only the middle element has to be in its sorted place, which costs less than a full sort.
    std::nth_element (values.begin(), middle, values.end());
    return juce::roundToInt (*middle) - 8;
}

//==============================================================================
juce::Rectangle<float> ScopeScreen::screenArea() const
{
    const auto bounds = getLocalBounds().toFloat();   // what paintTube leaves inside its bezel
    return { bounds.getX() + 24.0f, bounds.getY() + 22.0f, std::max (0.0f, bounds.getWidth() - 48.0f),
             std::max (0.0f, bounds.getHeight() - 44.0f) };
}

juce::Rectangle<float> ScopeScreen::plotArea() const
{
    const auto r = screenArea();
    // The 40 pixels above and below the plot hold the text strips, which are 34 high.
    return { r.getX() + 22.0f, r.getY() + 40.0f, std::max (0.0f, r.getWidth() - 44.0f), std::max (0.0f, r.getHeight() - 80.0f) };
}

void ScopeScreen::resized()
{
    // Everything a frame changes lies this far inside the screen, where the screen is opaque whatever its size.
    const auto r = screenArea().toNearestInt();
    face.setBounds (r.getX() + 22, r.getY() + 6, std::max (0, r.getWidth() - 44), std::max (0, r.getHeight() - 12));
    // A null image has width 0, so the next paintFace builds both the background and the canvas
    // again.
    picture = {};
}

void ScopeScreen::paintGlass (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x0f), r.getX(), r.getY(),
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), r.getCentreX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 36.0f);
}

void ScopeScreen::paint (juce::Graphics& g)
{

    // This paints the surround; the face, a child component, is painted after it and covers the
    // middle with its own copy of the same layers.
    paintGlass (g, lab::paintTube (g, getLocalBounds().toFloat()));
}

void ScopeScreen::paintGraticule (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto cw = plot.getWidth() / 10.0f, rh = plot.getHeight() / 8.0f;
    for (int i = 0; i <= 10 && plot.getHeight() > 0.0f; ++i)
    {
        // The centre lines, number 5 across and number 4 down, are brighter than the rest.
        g.setColour (withAlphaByte (phosphor, i == 5 ? 0x4c : 0x21));
        g.fillRect ((float) juce::roundToInt (plot.getX() + (float) i * cw), plot.getY(), 1.0f, plot.getHeight());
    }
    for (int i = 0; i <= 8 && plot.getWidth() > 0.0f; ++i)
    {
        g.setColour (withAlphaByte (phosphor, i == 4 ? 0x4c : 0x21));
        g.fillRect (plot.getX(), (float) juce::roundToInt (plot.getY() + (float) i * rh), plot.getWidth(), 1.0f);
    }
    g.setColour (withAlphaByte (phosphor, 0x4c));
    const auto cx = plot.getCentreX(), cy = plot.getCentreY();
    // Five small ticks per division along the horizontal centre line, and likewise along the
    // vertical one below.
    for (int i = 0; i < 50; ++i)
    {
        const auto x = plot.getX() + (float) i * cw / 5.0f;
        tickLine (g, { x, cy - 3.0f }, { x, cy + 3.0f });
    }
    for (int i = 0; i < 40; ++i)
    {
        const auto y = plot.getY() + (float) i * rh / 5.0f;
        tickLine (g, { cx - 3.0f, y }, { cx + 3.0f, y });
    }
}

void ScopeScreen::paintFace (juce::Graphics& g)
{
    const auto pixels = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto w = juce::roundToInt ((float) face.getWidth() * pixels), h = juce::roundToInt ((float) face.getHeight() * pixels);
    if (w <= 0 || h <= 0)
        return;

    // The fixed layers under a frame, drawn once per size and view at the real pixel size: the tube, the
    // waveform view's graticule and the glass. The glass lies under the traces and texts rather than over
    // them, where it would lighten them by at most 6 %, so that a frame costs one copy and its own drawing.
    const auto graticule = ! pitchView;
    if (picture.getWidth() != w || picture.getHeight() != h || pictureGraticule != graticule)
    {
        picture = juce::Image (juce::Image::RGB, w, h, false);
        pictureGraticule = graticule;
        juce::Graphics b (picture);
        b.addTransform (juce::AffineTransform::scale (pixels));
        // The layers are laid out in the screen's coordinates while the picture covers the face
        // alone, so the origin moves back by the face's position.
        b.setOrigin (-face.getPosition());
        lab::paintTube (b, getLocalBounds().toFloat());
        if (graticule)
            paintGraticule (b, plotArea());
        paintGlass (b, screenArea());
        // The new canvas is not cleared, hence fresh: there is no earlier drawing on it to keep.
        canvas = juce::Image (juce::Image::RGB, w, h, false);
        fresh = true;
    }
    // Only what a repaint of the screen asked for is drawn afresh; elsewhere the canvas still holds what was
    // last drawn there, which is what the window shows. A canvas just made is drawn whole. The areas do
    // not overlap, so that nothing is blended twice.
    auto asked = pending;
    pending.clear();
    if (fresh)
        asked = g.getClipBounds();
    else
        asked.clipTo (g.getClipBounds());
    fresh = false;
    juce::RectangleList<int> areas;
    // Rounding outwards to whole pixels can make neighbours overlap: at scale 1.5 a rectangle from
    // 1 to 4 becomes 1 to 6. RectangleList::add splits them, so that the areas stay disjoint.
    for (const auto& r : asked)
        areas.add ((r.toFloat() * pixels).getSmallestIntegerContainer().getIntersection ({ w, h }));
    if (! areas.isEmpty())
    {
        {
            // Puts the background back under the areas, erasing their old traces and texts. Both
            // images have the same size and format, so rows can be copied as bytes. The enclosing
            // block releases the pixel access before the canvas is drawn on.
            const juce::Image::BitmapData from (picture, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (canvas, juce::Image::BitmapData::writeOnly);
            for (const auto& r : areas)
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y), (size_t) (r.getWidth() * from.pixelStride));
        }
        juce::Graphics c (canvas);
        const Canvas target { canvas, c, face.getPosition().toFloat(), pixels, areas };
        if (pitchView)
            paintPitch (plotArea(), target);
        else
            paintWave (plotArea(), target);
    }
    if (pixels != 1.0f)
    {
        // Scaled, a clip of the screen's own rectangles would have soft edges and blend their seams twice.
        g.drawImageTransformed (canvas, juce::AffineTransform::scale (1.0f / pixels));
        return;
    }
    // At the window's own size, copied one rectangle at a time, the ones drawn now and any other part of the
    // clip, each from its own piece of the canvas: JUCE clips a whole image to a list of many rectangles line
    // by line against each of them.
    auto copied = asked;
    juce::RectangleList<int> rest (g.getClipBounds());
    rest.subtract (asked);
    for (const auto& r : rest)
        if (g.clipRegionIntersects (r))
            copied.add (r);
    for (const auto& r : copied)
    {
        const auto source = r.getIntersection ({ w, h });
        const juce::Graphics::ScopedSaveState saved (g);
        if (! source.isEmpty() && g.reduceClipRegion (source))
            g.drawImageAt (canvas.getClippedImage (source), source.getX(), source.getY());
    }
}

juce::Rectangle<int> ScopeScreen::Canvas::pixelsOf (juce::Rectangle<float> area) const
{
    // With the face at (46, 28) and scale 2, an area at (50, 30) of 10 by 10 becomes (8, 4) of 20
    // by 20.
    return ((area - origin) * scale).getSmallestIntegerContainer();
}

void ScopeScreen::Canvas::each (juce::Rectangle<float> bounds, const std::function<void (juce::Graphics&)>& draw) const
{
    // One clip rectangle at a time: a clip of many rectangles costs JUCE far more than the drawing.
    const auto touched = pixelsOf (bounds).expanded (1);
    for (const auto& r : areas)
    {
        if (! r.intersects (touched))
            continue;
        // draw runs once per touched rectangle, so it must give the same result however often it
        // is called. The transform lets it work in the screen's coordinates, and the saved state
        // undoes clip and transform before the next round.
        const juce::Graphics::ScopedSaveState saved (graphics);
        graphics.reduceClipRegion (r);
        graphics.addTransform (juce::AffineTransform::translation (-origin).scaled (scale));
        draw (graphics);
    }
}

void ScopeScreen::Canvas::stroke (ScopeStroke& stroke, std::vector<juce::Point<float>>& points, juce::Colour colour,
                                  float glowAlpha, float lineAlpha, float thickness, juce::Rectangle<float> clip) const
{
    auto inside = areas;
    inside.clipTo (pixelsOf (clip));
    if (inside.isEmpty())
        return;
    // The points are converted in place to spare a second list, and converted back at the end. The
    // early return above comes before this step, so it leaves them untouched.
    for (auto& p : points)
        p = (p - origin) * scale;
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    // The widths are scaled like the points, so the line keeps its apparent thickness on a dense
    // display.
    stroke.draw (pixels, points, { { 5.0f * scale, colour.withAlpha (glowAlpha) }, { thickness * scale, colour.withAlpha (lineAlpha) } },
                 inside);
    for (auto& p : points)
        p = p / scale + origin;
}

void ScopeScreen::paintTexts (const Canvas& target)
{
    const auto r = screenArea();
    const auto width = std::max (0.0f, r.getWidth() - 52.0f);
    const juce::Rectangle<float> header { r.getX() + 26.0f, r.getY() + 6.0f, width, 34.0f },
                                 readouts { r.getX() + 26.0f, r.getBottom() - 40.0f, width, 34.0f };
    target.each (header, [&] (juce::Graphics& g)
    {
        g.setColour (phosphorText);
        g.setFont (lab::mono (13.0f));
        drawLines (g, headerText(), header, headerLines);
    });
    target.each (readouts, [&] (juce::Graphics& g)
    {
        g.setColour (phosphorText);
        g.setFont (lab::mono (12.5f));
        drawLines (g, readoutText(), readouts, readoutLines);
    });
}

void ScopeScreen::paintWave (juce::Rectangle<float> plot, const Canvas& target)
{
    // The texts come before the data check, so that an empty screen still shows its header and "No
    // audio yet".
    paintTexts (target);
    if (! hasData || ! (sampleRate > 0.0))
        return;
    if (showDry)
        drawTrace (target, frame.dry, columns[0], phosphor, 0.1f, 0.55f, plot);
    if (showOut)
        drawTrace (target, frame.out, columns[1], phosphorHot, 0.16f, 0.95f, plot);
    if (markerShown())
    {
        const auto cy = plot.getCentreY();
        juce::Path marker;
        marker.addTriangle (plot.getX(), cy - 6.0f, plot.getX(), cy + 6.0f, plot.getX() + 8.0f, cy);
        target.each (marker.getBounds(), [&] (juce::Graphics& g)
        {
            g.reduceClipRegion (plot.toNearestInt());
            g.setColour (phosphorText);
            g.fillPath (marker);
        });
    }
}

void ScopeScreen::drawTrace (const Canvas& target, const std::vector<float>& x, std::vector<Column>& traceColumns,
                             juce::Colour colour, float glowAlpha, float lineAlpha, juce::Rectangle<float> plot)
{
    const auto pixels = (int) plot.getWidth();
    // After a resize the columns still have the old plot's width until the next frame arrives, and
    // a frozen screen gets none; they are then computed again from the kept frame.
    if ((int) traceColumns.size() != std::max (pixels, 0))
        computeColumns (x, pixels, traceColumns);
    if (pixels <= 0)
        return;
    const auto spp = frame.span / (double) std::max (1, pixels);
    const auto level = scope::scalesFs[(size_t) clampedIndex (levelIndex, scope::scalesFs.size())];
    // Zero lies on the centre line and a division is an eighth of the height. At 0.25 FS in a plot
    // 320 high, 0.5 is two divisions up, 80 pixels below the top.
    const auto y = [&] (float v) { return plot.getY() + plot.getHeight() / 2.0f - v / level * plot.getHeight() / 8.0f; };
    polyline.clear();
    for (int i = 0; i < pixels; ++i)
    {
        const auto& c = traceColumns[(size_t) i];
        if (spp >= 1.0)
        {
            const auto px = plot.getX() + (float) i + 0.5f;
            polyline.push_back ({ px, y (c.max) });
            // A column taller than half a pixel adds its lowest point too, so the line runs down
            // through it; a flatter one needs a single point.
            if (y (c.min) - y (c.max) > 0.5f)
                polyline.push_back ({ px, y (c.min) });
        }
        else
        {
            polyline.push_back ({ plot.getX() + (float) i, y (c.min) });
        }
    }
    // The plot, to whole pixels, is the traces' clip.
    const auto clip = plot.toNearestInt().toFloat();
    target.stroke (stroke, polyline, colour, glowAlpha, lineAlpha, 1.6f, clip);

    if (spp < 0.25)
    {
        // More than four pixels a sample: a ring on every real one, stroked as the line is.
        path.clear();
        // Starts at the first whole sample in the span. At 0.5 ms per division and 48 kHz, 240
        // samples over 1000 pixels are 0.24 a pixel, just enough for the rings to appear.
        for (auto k = std::ceil (frame.start); k < frame.start + frame.span; k += 1.0)
            path.addEllipse (juce::Rectangle<float> (3.2f, 3.2f)
                                 .withCentre ({ plot.getX() + (float) ((k - frame.start) / spp), y (sampleAt (x, k)) }));
        target.each (clip, [&] (juce::Graphics& g)
        {
            g.reduceClipRegion (clip.toNearestInt());
            strokeTwice (g, path, colour, glowAlpha, lineAlpha, 1.6f);
        });
    }
}

//==============================================================================
void ScopeScreen::paintPitch (juce::Rectangle<float> plot, const Canvas& target)
{
    const auto low = (float) lowestRow();

    // The names and lines at the top and bottom rows reach past the plot, so the area is widened
    // by 8 pixels there.
    target.each (plot.withTrimmedTop (-8.0f).withTrimmedBottom (-8.0f), [&] (juce::Graphics& g)
    {
        g.setFont (lab::mono (10.5f));
        for (auto k = (int) std::ceil (low); k <= (int) std::floor (low + 16.0f); ++k)
        {
            // The range of 16 semitones fills the height: a note 4 above the lowest lies a quarter
            // of the way up.
            const auto y = plot.getBottom() - ((float) k - low) / 16.0f * plot.getHeight();
            const bool inScale = scaleMask[(size_t) (((k % 12) + 12) % 12)];
            g.setColour (withAlphaByte (phosphor, inScale ? 0x42 : 0x14));
            if (plot.getRight() > plot.getX() + 30.0f)
                g.fillRect (plot.getX() + 30.0f, (float) juce::roundToInt (y), plot.getRight() - plot.getX() - 30.0f, 1.0f);
            if (inScale)
            {
                // The bottom row's name stays above it, clear of the readouts that begin on that line.
                g.setColour (withAlphaByte (phosphorText, 0xcc));
                g.drawText (scope::noteName (k), juce::Rectangle<float> (plot.getX(), std::min (y - 7.0f, plot.getBottom() - 14.0f), 28.0f, 14.0f),
                            juce::Justification::centredLeft, true);
            }
        }

        g.setColour (withAlphaByte (phosphor, 0x1a));
        // The left 30 pixels belong to the note names. The ten columns over the rest are 0.4 s
        // each, four seconds in all.
        const auto trailWidth = plot.getWidth() - 30.0f;
        for (int i = 0; i <= 10 && plot.getHeight() > 0.0f; ++i)
            g.fillRect ((float) juce::roundToInt (plot.getX() + 30.0f + (float) i * trailWidth / 10.0f), plot.getY(), 1.0f,
                        plot.getHeight());
    });

    if (holdsPoints (trail))
    {
        const juce::Rectangle<float> area { plot.getX() + 30.0f, plot.getY(), std::max (0.0f, plot.getRight() - plot.getX() - 30.0f),
                                            plot.getHeight() };
        if (showDry)
            drawTrail (target, true, phosphor, 0.1f, 0.55f, area, plot, low);
        if (showOut)
            drawTrail (target, false, phosphorHot, 0.16f, 0.95f, area, plot, low);
    }

    paintTexts (target);
}

void ScopeScreen::drawTrail (const Canvas& target, bool dryTrace, juce::Colour colour, float glowAlpha, float lineAlpha,
                             juce::Rectangle<float> area, juce::Rectangle<float> plot, float low)
{
    const auto& t = *trail;
    // Time is measured back from the newest point, which sits on the right edge. With a hop of 480
    // the full width is 192000 samples, so a point 48000 samples older lies a quarter of the width
    // to the left.
    const auto newest = pointAt (t, t.count - 1).position;
    const auto length = (double) t.hop * (double) trailPoints;
    const auto clip = area.toNearestInt().toFloat();
    // Each run of measured points is one stroke; a missing point ends it, and a lone point draws nothing.
    const auto flush = [&]
    {
        if (polyline.size() >= 2)
            target.stroke (stroke, polyline, colour, glowAlpha, lineAlpha, 1.8f, clip);
        polyline.clear();
    };
    polyline.clear();
    for (int i = 0; i < t.count; ++i)
    {
        const auto& p = pointAt (t, i);
        const auto v = value (p, dryTrace);
        if (v < 0.0f)
        {
            flush();
            continue;
        }
        const auto x = area.getRight() - (float) ((double) (newest - p.position) / length) * area.getWidth();
        polyline.push_back ({ x, plot.getBottom() - (v - low) / 16.0f * plot.getHeight() });
    }
    // A run that lasts up to the newest point has no gap after it to end it, so it is drawn here.
    flush();
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> ScopeScreen::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyText> (
            [this] { return (headerText() + ". " + readoutText()).replace ("\n", ". "); }) });
}
} // namespace jv::ui
