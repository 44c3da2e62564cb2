/*
 * Measures a reference recording and turns the measurements into a plan. readReference opens the
 * file through a stream that notices truncation, decodes it block by block, gathers stereo
 * statistics at the source rate and builds an averaged-down mono signal for analyseMono.
 * fromReference then maps the resulting features to knob targets, detail trims, modes, a pin and
 * perhaps a key, and lists the measurements as notes. The two are separate steps: a caller should
 * look at stopped and error before planning from the features.
 */
#include "AssistantReference.h"

#include "AssistantAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace jv::assistant
{
namespace
{
/** The file stream a reader decodes from, noting where it ran out. The PCM readers read only inside the
    audio data their header announces, and the FLAC decoder asks whether the stream has ended only while
    a frame is unfinished: for them a short read, or an end seen, means the file stops before its audio
    does. JUCE fills the missing part with silence and reports success. */
class WatchedStream final : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::FileInputStream> s) : stream (std::move (s)) {}

    juce::int64 getTotalLength() override { return stream->getTotalLength(); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool setPosition (juce::int64 pos) override { return stream->setPosition (pos); }

    // The query itself is what gets counted, since a decoder asking this in the middle of a frame
    // is the sign of a truncated file.
    bool isExhausted() override
    {
        const auto ended = stream->isExhausted();
        endsSeen += ended ? 1 : 0;
        return ended;
    }

    int read (void* dest, int bytes) override
    {
        const auto got = stream->read (dest, bytes);
        // A request for zero bytes is not counted as short, and neither is a read that ends
        // exactly at the end of the file.
        shortReads += bytes > 0 && got < bytes ? 1 : 0;
        return got;
    }

    void forget() noexcept { shortReads = endsSeen = 0; }

    int shortReads = 0, endsSeen = 0;

private:
    std::unique_ptr<juce::FileInputStream> stream;
};

// Decides which counter of the stream cutShort may rely on.
enum class Kind { pcm, flac, other };

// The raw stream pointer is valid only while reader lives, so the two travel together and are
// dropped together.
struct Opened
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedStream* stream = nullptr;   // owned by the reader
    Kind kind = Kind::other;
};

Kind kindOf (const juce::AudioFormat& format)
{
    if (dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr
        || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr)
        return Kind::pcm;
   #if JUCE_USE_FLAC
    if (dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr)
        return Kind::flac;
   #endif
    // Ogg and MP3 end up here, as does FLAC when JUCE is built without it; no truncation check
    // applies to them.
    return Kind::other;
}

/** The first registered format that claims the file by its extension and makes a reader of it. */
Opened open (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto* format : formats)
    {
        if (! format->canHandleFile (file))
            continue;
        // Each candidate format needs its own stream, because a failed createReaderFor deletes the
        // one it was given.
        auto in = std::make_unique<juce::FileInputStream> (file);
        if (! in->openedOk())
            continue;
        auto watched = std::make_unique<WatchedStream> (std::move (in));
        // Taken before release() gives up ownership, and used only if a reader was made; after a
        // failure it would dangle.
        auto* stream = watched.get();
        if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (watched.release(), true) })
        {
            stream->forget();   // reading the header may look past its end; only the audio counts
            // The kind is worked out here because the format object belongs to the local manager
            // and dies with it on return.
            return { std::move (reader), stream, kindOf (*format) };
        }
    }
    return {};
}

bool cutShort (const Opened& o)
{
    return (o.kind == Kind::pcm && o.stream->shortReads > 0) || (o.kind == Kind::flac && o.stream->endsSeen > 0);
}

// A float file may hold anything: what is not a finite sample reads as silence, and no sample may
// overflow a sum.
float clean (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; }

juce::String minutesAndSeconds (double seconds)
{
    // Fractions of a second are cut off: 125.9 gives "2:05".
    const auto whole = (int) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String fixed (float v, int decimals) { return juce::String::formatted ("%.*f", decimals, (double) v); }
juce::String general (float v) { return juce::String::formatted ("%g", (double) v); }
juce::String wholePercent (float share) { return juce::String ((int) std::nearbyint (100.0f * share)) + "%"; }
} // namespace

ReferenceReading readReference (const juce::File& file, const std::atomic<bool>* cancel)
{
    const auto stop = [cancel] { return cancel != nullptr && cancel->load(); };

    ReferenceReading result;
    result.fileName = file.getFileName();
    // Returns a copy of result with the error set; on the paths that use it the features are still
    // the defaults.
    const auto fail = [&result] (const juce::String& why) { result.error = why; return result; };

    if (file.getSize() > maxReferenceBytes)
        return fail (result.fileName + " is too large to analyse (over 1 GB).");

    auto opened = open (file);
    if (opened.reader == nullptr)
        return fail ("Could not read " + result.fileName + " (WAV, AIFF, FLAC, Ogg and MP3 are supported).");

    auto& reader = *opened.reader;
    const auto rate = reader.sampleRate;
    // Written as a negated range test so that a NaN rate is refused too.
    if (! (rate >= 8000.0 && rate <= 384000.0) || reader.numChannels == 0)
        return fail ("Unsupported audio format.");

    // At 44.1 kHz the cap is 3,969,000 samples and the minimum 88,200.
    const auto length = std::min (reader.lengthInSamples, (juce::int64) (referenceSeconds * rate));
    if (length < (juce::int64) (minReferenceSeconds * rate))
        return fail ("The reference is shorter than two seconds.");

    // The smallest whole divisor that brings the rate to 96 kHz or less: 176.4 kHz gives 2 and is
    // measured at 88.2 kHz, 384 kHz gives 4.
    const auto m = rate > 96000.0 ? (int) std::ceil (rate / 96000.0) : 1;
    const bool mono = reader.numChannels == 1;
    juce::AudioBuffer<float> block (mono ? 1 : 2, referenceBlock);
    std::vector<float> signal;
    signal.reserve ((size_t) (length / m) + 1);
    StereoStats stats;
    // sum and counted live outside the block loop because a group of m samples may straddle two
    // blocks, as with m = 3. An incomplete last group is dropped.
    double sum = 0.0;
    int counted = 0;

    for (juce::int64 pos = 0; pos < length; pos += referenceBlock)
    {
        if (stop())
        {
            result.stopped = true;
            return result;
        }
        const auto count = (int) std::min (length - pos, (juce::int64) referenceBlock);
        if (! reader.read (&block, 0, count, pos, true, true))
            return fail ("Could not read " + result.fileName + ": it stops decoding after " + minutesAndSeconds (pos / rate) + ".");
        // Must follow each read, since a truncated file still reads successfully, with silence in
        // place of the lost audio.
        if (cutShort (opened))
            return fail ("Could not read " + result.fileName + ": the file ends before its audio does.");

        const auto* left = block.getReadPointer (0);
        // Mono uses the same channel twice, which makes side exactly 0 and so the width 0.
        const auto* right = block.getReadPointer (mono ? 0 : 1);
        for (int i = 0; i < count; ++i)
        {
            const auto l = clean (left[i]), r = clean (right[i]);
            const auto mid = (l + r) * 0.5f, side = (l - r) * 0.5f;
            // The statistics use the source samples before averaging, which would lower peaks. The
            // peak is taken per channel, not from mid, where opposite channels cancel.
            stats.midEnergy += (double) mid * (double) mid;
            stats.sideEnergy += (double) side * (double) side;
            stats.peak = std::max ({ stats.peak, std::abs (l), std::abs (r) });
            sum += (double) mid;
            if (++counted == m)
            {
                signal.push_back ((float) (sum / m));
                sum = 0.0;
                counted = 0;
            }
        }
    }
    // Closes the file and frees the decoder before the long analysis. The reference reader dangles
    // from here on; rate and m are copies.
    opened = {};

    result.analysedRate = rate / m;
    result.features = analyseMono (signal, result.analysedRate, stats, cancel);
    // The analysis may have ended early on the same flag, so this is checked before its features
    // are judged.
    if (stop())
    {
        result.stopped = true;
        return result;
    }
    // The measured features stay in the result beside the error.
    if (result.features.activeSeconds < 1.0f)
        result.error = "The reference is too quiet to analyse.";
    return result;
}

Suggestion fromReference (const AudioFeatures& f, const Context& ctx)
{
    Builder b (ctx);
    const auto clamp01 = [] (float x) { return std::clamp (x, 0.0f, 1.0f); };
    // Every knob goes 85 % of the way from where it stands towards the reference's value.
    const auto blend = [&ctx] (float target, int knob) { const auto k = ctx.knobs[(size_t) knob]; return k + (target - k) * 0.85f; };
    const auto detail = [] (int knob, int d) { return (size_t) (knob * detailsPerKnob + d); };

    // A smaller crest means denser compression and a higher target: 20 dB gives 0.1, 14 dB gives
    // 0.61 and 10 dB gives 0.95. With the knob at 0.5, a target of 0.61 sets it to about 0.59.
    b.knobSet[knob::impact] = blend (clamp01 (0.1f + 0.85f * (20.0f - f.crestDb) / 10.0f), knob::impact);
    if (f.crestDb < 11.0f)
        b.detailDelta[detail (knob::impact, 2)] = 0.2f;   // Control

    // A presence share of 0.06 gives a target of 0.4 and 0.11 gives 0.7; from 0.16 up it is 1.
    b.knobSet[knob::presence] = blend (clamp01 (0.4f + 6.0f * (f.presenceRatio - 0.06f)), knob::presence);
    // Zero at an air share of 0.015, and 0.18 at 0.025. The line below works alike around a low
    // share of 0.25, where 0.35 gives 0.15.
    b.detailDelta[detail (knob::presence, 3)] = std::clamp (18.0f * (f.airRatio - 0.015f), -0.35f, 0.35f);   // Air
    b.detailDelta[detail (knob::presence, 0)] = std::clamp (1.5f * (f.lowRatio - 0.25f), -0.3f, 0.3f);      // Body
    if (f.mudRatio > 0.22f)
        b.pinBy (ep::MudDb, -2.0f);

    // Widths from 0.12 to 0.3 leave the knob and its mode alone.
    if (f.width > 0.3f)
    {
        // Replaces only mode 0. A width of 0.4 picks Double with a target of 0.65, 0.6 picks Wide
        // with 0.85.
        if (ctx.modes[knob::layers] == 0)
            b.mode[knob::layers] = f.width > 0.5f ? 2 : 1;   // Wide, else Double
        b.knobSet[knob::layers] = blend (std::min (1.0f, f.width + 0.25f), knob::layers);
    }
    else if (f.width < 0.12f)
    {
        // The target is 40 % of the knob's own position, so a near-mono reference lowers it
        // without forcing 0: from 0.5 the target is 0.2 and the result 0.245.
        b.knobSet[knob::layers] = blend (clamp01 (0.4f * ctx.knobs[knob::layers]), knob::layers);
    }

    b.knobSet[knob::space] = blend (clamp01 (0.85f * f.reverb), knob::space);
    if (f.reverb > 0.6f && ctx.modes[knob::space] == 0)
        b.mode[knob::space] = 1;   // Hall

    // The key is taken over only when the pitch spread was measured, a tonic was found and the
    // confidence is above 0.65; otherwise b.key stays -1 and finish() leaves key and scale alone.
    if (f.pitchSpreadCents >= 0.0f && f.key >= 0 && f.keyConfidence > 0.65f)
    {
        b.key = f.key;
        b.scale = f.scale;
    }

    // A reference into the Builder's suggestion, so the notes must be added before finish() hands
    // it over.
    auto& notes = b.suggestion.lines;
    notes.add ("Matched from the reference's measurements:");
    notes.add (fixed (f.seconds, 1) + " s analysed, " + fixed (f.activeSeconds, 1) + " s of vocal");
    notes.add ("Loudness " + fixed (f.lufs, 1) + " dB, crest " + fixed (f.crestDb, 1) + " dB ("
               + (f.crestDb < 12.0f ? "heavily compressed" : f.crestDb < 16.0f ? "compressed" : "dynamic") + ")");
    notes.add ("Tone: lows " + general (100.0f * f.lowRatio) + "%, presence " + fixed (100.0f * f.presenceRatio, 1)
               + "%, air " + fixed (100.0f * f.airRatio, 1) + "%");
    // The wording has its own limits: a width of 0.32 reads "some width" although it already moves
    // the layers knob above.
    notes.add ("Stereo width " + fixed (f.width, 2)
               + (f.width < 0.12f ? " (mono)" : f.width < 0.35f ? " (some width)" : " (wide)"));
    notes.add ("Reverb " + wholePercent (f.reverb));
    if (f.pitchSpreadCents >= 0.0f)
        notes.add ("Pitch spread " + fixed (f.pitchSpreadCents, 1) + " cents ("
                   + (f.pitchSpreadCents < 7.0f ? "hard tuned" : f.pitchSpreadCents < 14.0f ? "tuned" : "natural") + ")");
    // Printed whenever a key was found, even if its confidence was too low for the plan to use it.
    if (f.key >= 0)
        notes.add ("Key " + noteName (f.key) + " " + scaleName (f.scale) + " (confidence " + wholePercent (f.keyConfidence) + ")");

    return b.finish();
}
} // namespace jv::assistant
