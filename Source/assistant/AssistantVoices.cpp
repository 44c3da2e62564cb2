/*
 * Keeps measured voices as JSON files and turns a measured voice into a plan. Saving writes a
 * format marker, a name and the features, and loading accepts just the files that carry the same
 * marker, so the two must change together. The plan step touches no file: it reads the measured
 * features, writes pins, knob values and detail changes into a Builder with lines of explanation,
 * and lets the builder finish the suggestion.
 */
#include "AssistantVoices.h"

#include "AssistantUserFile.h"
#include "PluginUserData.h"
#include "json/BoundedJson.h"
#include "text/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace jv::assistant
{
namespace
{
/** The file's text when it is at most maxVoiceFileBytes of well-formed UTF-8, else nothing. */
std::optional<juce::String> readSmallText (const juce::File& file)
{
    if (file.getSize() > maxVoiceFileBytes)
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    // Read no more than one byte past the limit, also when the file grew since its size was read.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, maxVoiceFileBytes + 1);
    // A block of 262145 bytes means the file is over the limit, so it is dropped rather than
    // parsed as a cut-off text.
    if ((juce::int64) bytes.getSize() > maxVoiceFileBytes)
        return {};
    juce::String text;
    if (! brannoc::text::textFromUtf8 (bytes.getData(), bytes.getSize(), text))
        return {};
    return text;
}

// A name that is an object or array in the JSON becomes empty text; a missing one does too, and a
// number becomes its digits.
juce::String textOf (const juce::var& v)
{
    return v.isObject() || v.isArray() ? juce::String() : v.toString();
}

// Whole hertz, halves to even.
juce::String wholeHz (float hz) { return juce::String ((int) std::nearbyint (hz)); }
} // namespace

juce::File voicesFolder()
{
    return jv::userdata::folderAfterMigration().getChildFile ("Voices");
}

std::vector<VoiceProfile> loadVoices (const juce::File& folder)
{
    std::vector<VoiceProfile> voices;
    if (! folder.isDirectory())
        return voices;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        // Counts accepted voices, so skipped files use up no place. The sort comes later, so
        // directory order, not the name, decides which voices make the cut.
        if ((int) voices.size() >= maxVoices)
            break;
        const auto text = readSmallText (file);
        if (! text)
            continue;
        const auto root = brannoc::json::parseBounded (*text, 16);
        if (! root.isObject() || root.getProperty ("format", {}).toString() != voiceFormat)
            continue;
        voices.push_back ({ textOf (root["name"]).substring (0, maxVoiceName), AudioFeatures::fromVar (root["features"]) });
    }

    std::sort (voices.begin(), voices.end(),
               [] (const VoiceProfile& a, const VoiceProfile& b) { return a.name.compareIgnoreCase (b.name) < 0; });
    return voices;
}

juce::Result saveVoice (const VoiceProfile& voice, juce::File* written, const juce::File& folder)
{
    // Illegal characters are dropped from the file name alone: "Lead/Soft" is stored under that
    // name in LeadSoft.json. A name of nothing but "?" ends up empty and fails.
    const auto base = juce::File::createLegalFileName (voice.name).substring (0, maxVoiceName);
    if (base.isEmpty())
        return juce::Result::fail ("Give the voice a name.");

    auto fileName = base;
    auto name = voice.name.substring (0, maxVoiceName);
    for (int n = 2; folder.getChildFile (fileName + ".json").exists(); ++n)
    {
        // Each try starts again from the uncut base, so suffixes never pile up. A 48-character
        // base gives up its last 4 characters to " (2)" and stays at 48.
        const auto suffix = " (" + juce::String (n) + ")";
        fileName = base.substring (0, maxVoiceName - suffix.length()) + suffix;
        name = voice.name.substring (0, maxVoiceName - suffix.length()) + suffix;
    }

    // The var made for writeJson takes ownership by reference count.
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", voiceFormat);
    root->setProperty ("name", name);
    root->setProperty ("features", voice.features.toVar());
    const auto file = folder.getChildFile (fileName + ".json");
    const auto result = writeJson (file, juce::var (root));
    if (result.wasOk() && written != nullptr)
        *written = file;
    return result;
}

Suggestion fromVoice (const VoiceProfile& voice, const Context& ctx)
{
    const auto& f = voice.features;
    Builder b (ctx);
    auto& notes = b.suggestion.lines;

    notes.add ("Set up for " + voice.name + "'s voice (" + voiceRangeName (f.medianHz)
               + (f.medianHz > 0.0f ? ", around " + wholeHz (f.medianHz) + " Hz" : juce::String()) + "):");

    if (f.lowHz > 0.0f)
    {
        // 100 Hz gives 55; 80 Hz gives 44, raised to 50; 400 Hz gives 220, held at 180.
        b.pins[ep::HpfHz] = std::min (180.0f, std::max (50.0f, f.lowHz * 0.55f));
        notes.add ("High-pass just under your lowest notes (" + wholeHz (f.lowHz) + " Hz)");
    }

    // Set for every voice: a ratio of 0.04 gives 0.3, 0.06 gives 0.46, and the ends 0.1 and 0.9
    // are reached at 0.015 and 0.115.
    b.pins[ep::Deess] = std::min (0.9f, std::max (0.1f, (f.sibilanceRatio - 0.04f) * 8.0f + 0.3f));
    notes.add (f.sibilanceRatio > 0.06f    ? "Your esses are strong: more de-essing"
               : f.sibilanceRatio < 0.025f ? "Soft esses: light de-essing"
                                           : "Normal sibilance");

    if (f.mudRatio > 0.2f)
    {
        // A ratio of 0.25 gives -4, and from 0.3 upwards the cut stays at -6.
        b.pins[ep::MudDb] = std::min (-1.0f, std::max (-6.0f, (f.mudRatio - 0.15f) * -40.0f));
        notes.add ("A heavy low-mid build-up: the mud cut is deeper");
    }

    if (f.dynamicRangeDb > 0.0f)
    {
        // A range of 12 dB gives 0.25 and 22 dB gives 0.65; from 27 dB it stays at 0.85.
        b.knobSet[knob::impact] = std::min (0.85f, std::max (0.2f, (f.dynamicRangeDb - 12.0f) / 25.0f + 0.25f));
        if (f.dynamicRangeDb > 22.0f)
            b.detailDelta[knob::impact * detailsPerKnob + 3] += 0.15f;   // Speed
        notes.add ("Dynamic range " + juce::String::formatted ("%g", (double) f.dynamicRangeDb)
                   + " dB: compression set to hold it steady");
    }

    // A negative key means none was found. A doubtful one leaves the builder's key and scale
    // alone.
    if (f.key >= 0 && f.keyConfidence > 0.65f)
    {
        b.key = f.key;
        b.scale = f.scale;
        notes.add ("What you sang sits in " + noteName (f.key) + " " + scaleName (f.scale));
    }

    if (f.airRatio < 0.008f)
        b.detailDelta[knob::presence * detailsPerKnob + 3] += 0.2f;   // Air

    return b.finish();
}
} // namespace jv::assistant
