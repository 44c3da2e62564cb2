/*
 * A 50 ms timer copies the processor's telemetry into words, and paint draws the bars and text
 * lines from that copy. On each tick refresh compares the previous copy with the new one and
 * invalidates the changed stretch of the bars and the lines whose text differs. Both refresh and
 * paint take their rectangles from readoutLayout and their lit widths from barFill, so the
 * invalidated areas match the drawn ones. resized sets readoutArea, and while that is empty no
 * readout is drawn or invalidated. The map locks and Expression stay outside this cycle, tied to
 * their parameters by attachments.
 */
#include "PerformancePage.h"

#include "ControlStyles.h"
#include "EditorPalette.h"
#include "WidgetHelpers.h"

#include <algorithm>
#include <cmath>

namespace jv::ui
{
namespace
{
using Telemetry = JovrinProcessor::Telemetry;

// Entry i captions the word at firstDelivery + i, so the order must follow the telemetry's. A
// forgotten entry would still compile and leave a null pointer at the end.
constexpr std::array<const char*, Telemetry::numDelivery> barLabels { "Activity", "Energy (whisper - projected)",
                                                                      "Delivery (rap - sung)", "Syllable onsets",
                                                                      "Held note", "Whisper" };

float word (const PerformancePage::Words& w, int i) { return Telemetry::toFloat (w[(size_t) i]); }
int note (const PerformancePage::Words& w, int i) { return Telemetry::toInt (w[(size_t) i]); }

// Reads four consecutive note words from first and skips negative ones, which mean no note: 60,
// -1, 67, -1 becomes "C4 G4", and four negatives become "-".
juce::String voices (const PerformancePage::Words& w, int first)
{
    juce::StringArray names;
    for (int i = first; i < first + 4; ++i)
        if (note (w, i) >= 0)
            names.add (PerformancePage::noteName (note (w, i)));
    return names.isEmpty() ? juce::String ("-") : names.joinIntoString (" ");
}

// Readings of -90 or lower show as a dash, and so does NaN because its comparison is false. A
// reading of -14.26 shows as "-14.3".
juce::String loudness (float lufs)
{
    return lufs > -90.0f ? juce::String (lufs, 1) : juce::String ("-");
}
} // namespace

// words starts from Telemetry::initial(), so a paint that comes before the first tick already has
// a full set of values to format.
PerformancePage::PerformancePage (JovrinProcessor& p)
    : processor (p), mapPad (p), words (Telemetry::initial())
{
    setTitle ("Performance");
    setOpaque (true);
    addAndMakeVisible (mapPad);

    styleCaption (mapLockCaption, "Map lock: keep a knob still while the Performance Map moves", 12.0f);
    addAndMakeVisible (mapLockCaption);
    auto& tree = processor.getParameterTree();
    for (int k = 0; k < numKnobs; ++k)
    {
        auto& toggle = mapLocks[(size_t) k];
        const juce::String name (knobNames[(size_t) k]);
        toggle.setButtonText (name);
        describe (toggle, "Map lock " + name, "Keep " + name + " still while the Performance Map moves");
        addAndMakeVisible (toggle);
        // The attachments are declared after the controls they refer to, so they are destroyed
        // first; keep that order in the class.
        lockAttachments.push_back (attach (tree, mapLockIds[(size_t) k], toggle));
    }

    styleCaption (expressionLabel, "Expression", 12.0f);
    addAndMakeVisible (expressionLabel);
    expression.setSliderStyle (juce::Slider::LinearHorizontal);
    expression.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
    describe (expression, "Expression", "How much your delivery moves the sound");
    addAndMakeVisible (expression);
    expressionAttachment = attach (tree, "expression", expression);

    startTimer (50);
}

PerformancePage::~PerformancePage()
{
    stopTimer();
}

void PerformancePage::timerCallback()
{
    // While the page is hidden words keeps its old values, so the first tick after it shows again
    // compares against what was last copied.
    if (isShowing())
        refresh();
}

void PerformancePage::refresh()
{
    // The old copy has to be taken before the read overwrites it, as it is the reference for every
    // comparison below. The map is refreshed ahead of the early return, so it moves even when
    // there is no room for a readout.
    const auto before = words;
    words = processor.telemetry.read();
    mapPad.refresh();

    const auto shown = readoutArea.getIntersection (getLocalBounds());
    if (shown.isEmpty())
        return;
    const auto layout = readoutLayout (readoutArea);
    juce::Rectangle<int> bars;
    for (int i = 0; i < Telemetry::numDelivery; ++i)
    {
        // Only the span between the old and the new end of the lit part, and the rounded ends beside it.
        const auto bar = layout.bars[(size_t) i];
        const auto index = Telemetry::firstDelivery + i;
        const auto from = barFill (word (before, index), bar.getWidth()), to = barFill (word (words, index), bar.getWidth());
        if (std::abs (from - to) > 0.1f)
        {
            // On a 200 pixel bar a move from 0.5 to 0.6 shifts the end from 100 to 120, which
            // gives a span from 96 to 124. The 4 pixels each side cover the 3 pixel corner radius,
            // and the intersection with the bar trims what sticks out.
            const auto left = (int) std::floor (juce::jmin (from, to)) - 4, right = (int) std::ceil (juce::jmax (from, to)) + 4;
            const auto span = bar.withX (bar.getX() + left).withWidth (right - left).getIntersection (bar).getIntersection (shown);
            // The first span is taken as it is, because a union with the default empty rectangle
            // would stretch to the origin.
            bars = bars.isEmpty() ? span : bars.getUnion (span);
        }
    }
    // One rectangle for all of them: the renderer clips every shape against each rectangle of the region.
    if (! bars.isEmpty())
        repaint (bars);
    // The formatted text is compared, not the words: loudness going from -14.26 to -14.31 reads
    // "-14.3" both times and costs no repaint.
    const auto was = readoutLines (before), now = readoutLines (words);
    for (size_t i = 0; i < now.size(); ++i)
        if (was[i] != now[i])
            repaint (layout.lines[i].getIntersection (shown));
}

juce::String PerformancePage::noteName (int n)
{
    if (n < 0 || n > 127)
        return {};
    // Note 61 gives key index 1 and octave 61 / 12 - 1 = 4; note 0 falls in octave -1.
    return juce::String (keyNames[(size_t) (n % 12)]) + juce::String (n / 12 - 1);
}

std::array<juce::String, 5> PerformancePage::readoutLines (const Words& w)
{
    // The position of each string is its index into Readout::lines, for refresh and paint alike.
    // The eight voice words split into four for harmony and four for choir.
    const auto lead = note (w, Telemetry::note);
    return { "Lead note: " + (lead < 0 ? juce::String ("-") : noteName (lead)),
             "Harmony voices: " + voices (w, Telemetry::firstVoiceNote),
             "Choir voices: " + voices (w, Telemetry::firstVoiceNote + 4),
             "Delay throws fired: " + juce::String (note (w, Telemetry::throwCount)),
             "Loudness A " + loudness (word (w, Telemetry::loudnessA)) + " / B " + loudness (word (w, Telemetry::loudnessB))
                 + " LUFS, match trim " + juce::String (word (w, Telemetry::abTrimDb), 1) + " dB" };
}

float PerformancePage::barFill (float value, int width) noexcept
{
    // NaN is tested first because its comparisons are all false, so jlimit would pass it through
    // into the width.
    return (std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value)) * (float) width;
}

PerformancePage::Readout PerformancePage::readoutLayout (juce::Rectangle<int> area)
{
    // Each row takes its height from what is left, so rows that do not fit shrink to zero instead
    // of leaving the area. In an area 230 high the six bars use 144 and the gap 10; the lines then
    // get 22, 22, 22, 10 and 0.
    Readout r;
    const auto x = area.getX(), w = area.getWidth();
    const auto labelWidth = std::min (w, 200), barWidth = std::max (w - labelWidth, 0);
    auto y = area.getY(), rest = area.getHeight();
    for (size_t i = 0; i < r.bars.size(); ++i)
    {
        const auto h = std::min (rest, 24);
        r.labels[i] = { x, y, labelWidth, h };
        r.bars[i] = { x + labelWidth, y + 8, barWidth, std::max (h - 16, 0) };
        y += h;
        rest -= h;
    }
    const auto gap = std::min (rest, 10);
    y += gap;
    rest -= gap;
    for (auto& line : r.lines)
    {
        const auto h = std::min (rest, 22);
        line = { x, y, w, h };
        y += h;
        rest -= h;
    }
    return r;
}

void PerformancePage::paint (juce::Graphics& g)
{
    // The tab's own colour, painted here so that the tab and the panel behind need not paint at every tick.
    g.fillAll (panel);
    if (readoutArea.isEmpty())
        return;
    const auto layout = readoutLayout (readoutArea);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    for (int i = 0; i < Telemetry::numDelivery; ++i)
    {
        // The tick repaints single bars and lines: what lies outside the repainted area is not drawn at all.
        if (g.clipRegionIntersects (layout.labels[(size_t) i]))
        {
            // The saved state ends with this block, so the label's clip is undone before the bar
            // is tested and drawn; otherwise the bar would be clipped away.
            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (layout.labels[(size_t) i]);
            g.setColour (quietText);
            g.drawText (barLabels[(size_t) i], layout.labels[(size_t) i], juce::Justification::centredLeft, true);
        }
        const auto bar = layout.bars[(size_t) i].toFloat();
        if (bar.isEmpty() || ! g.clipRegionIntersects (layout.bars[(size_t) i]))
            continue;
        // Narrowed to the bar, the renderer clips the bar's shapes against the region near it only.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (layout.bars[(size_t) i]);
        g.setColour (track);
        g.fillRoundedRectangle (bar, 3.0f);
        const auto lit = barFill (word (words, Telemetry::firstDelivery + i), layout.bars[(size_t) i].getWidth());
        if (lit > 0.0f)
        {
            g.setColour (accent);
            g.fillRoundedRectangle (bar.withWidth (lit), 3.0f);
        }
    }
    g.setColour (text);
    const auto lines = readoutLines (words);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const juce::Graphics::ScopedSaveState state (g);
        if (g.reduceClipRegion (layout.lines[i]))
            g.drawText (lines[i], layout.lines[i], juce::Justification::centredLeft, true);
    }
}

void PerformancePage::resized()
{
    const auto w = std::max (getWidth() - 24, 0), h = std::max (getHeight() - 24, 0);
    // The map is the largest square that fits, up to 360. A page of 924 by 424 leaves 900 by 400
    // inside the margins, so the map is 360, the right column starts at 392 and is 520 wide.
    const auto s = std::min (std::min (w, h), 360);
    mapPad.setBounds (12, 12, s, s);
    const auto g = std::min (w - s, 20);
    const auto x = 12 + s + g, c = w - s - g;

    const auto captionHeight = std::min (h, 20);
    mapLockCaption.setBounds (x, 12, c, captionHeight);
    auto y = 12 + captionHeight, rest = h - captionHeight;
    const auto toggleHeight = std::min (rest, 26);
    for (int k = 0; k < numKnobs; ++k)
        mapLocks[(size_t) k].setBounds (x + k * (c / 6), y, c / 6, toggleHeight);
    y += toggleHeight;
    rest -= toggleHeight;

    // Takes at most the given height from what remains, moves y past it and returns the amount
    // taken, so a short page gives zero heights, not negative ones.
    const auto step = [&] (int most)
    {
        const auto taken = std::min (rest, most);
        y += taken;
        rest -= taken;
        return taken;
    };
    step (8);
    // The row's top must be kept before step moves y to its bottom.
    const auto rowY = y;
    const auto rowHeight = step (26);
    const auto labelWidth = std::min (c, 80);
    expressionLabel.setBounds (x, rowY, labelWidth, rowHeight);
    expression.setBounds (x + labelWidth, rowY, c - labelWidth, rowHeight);
    step (12);
    readoutArea = { x, y, c, rest };
}
} // namespace jv::ui
