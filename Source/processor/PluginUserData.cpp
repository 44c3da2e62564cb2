/*
 * Turns the live parameters into a preset file and back, and finds the data folder. Saving goes
 * from presetObject, which builds the JSON object, through writePreset to replaceWhole, which
 * swaps the finished file in. Loading goes through readPreset, which checks file type, size, text,
 * format tag and architecture in that order and hands over its results only after the last check.
 * The state kept between calls is the once flag of the folder copy and the fixed list of parameter
 * ids.
 */
#include "PluginUserData.h"

#include "Params.h"
#include "PresetsJson.h"
#include "text/Utf8Text.h"
#include "xplugin/SessionBus.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace jv::userdata
{
namespace
{
juce::File makerFolder (const juce::File& base)
{
    return base.getChildFile ("Brannoc").getChildFile ("Jovrin");
}

// An id the tree does not know and a non-finite value both give 0, so the numbers taken from here
// can be written as JSON.
float rawValue (const ParameterTree& params, const juce::String& id)
{
    const auto* raw = params.getRawParameterValue (id);
    const auto v = raw != nullptr ? raw->load() : 0.0f;
    return std::isfinite (v) ? v : 0.0f;
}

// Text is left out because juce::var would convert it to a number, giving 0 for a word.
bool isNumberOrBool (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool();
}
} // namespace

bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    // stat follows symbolic links, so a link to a regular file passes too.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

bool replaceWhole (const juce::File& file, const juce::String& text)
{
    // File::replaceWithText ignores a failed write and would move a cut-short file over the old one. The
    // stream's flush ignores a short write too, so the size on disk is what says the text is all there.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    bool ok = false;
    juce::int64 length = -1;
    {
        // The inner scope closes the stream before the size on disk is asked and the file is
        // moved.
        juce::FileOutputStream out (temp.getFile());
        ok = out.openedOk() && out.writeText (text, false, false, "\r\n");
        out.flush();
        ok = ok && out.getStatus().wasOk();
        length = out.getPosition();
    }
    // The tests run left to right: with 1000 bytes counted and 600 on disk the move is never
    // tried, and the old file stays.
    return ok && temp.getFile().getSize() == length && temp.overwriteTargetFileWithTemporary();
}

juce::File folder()
{
    auto base = brannoc::xplugin::userApplicationDataFolder();
   #if JUCE_MAC
    base = base.getChildFile ("Application Support");
   #endif
    return makerFolder (base);
}

juce::File olderFolder()
{
    return makerFolder (brannoc::xplugin::userApplicationDataFolder());
}

bool copyOlderFolder (const juce::File& older, const juce::File& newer)
{
    // Where both paths are the same folder the first test ends it, so a folder is not copied into
    // itself.
    if (older == newer || ! older.isDirectory() || newer.exists())
        return false;
    return older.copyDirectoryTo (newer);
}

juce::File folderAfterMigration()
{
    static std::once_flag migrated;
    const auto newer = folder();
    // A second thread arriving during the copy waits here, so it does not get the path of a
    // half-copied folder.
    std::call_once (migrated, [&] { copyOlderFolder (olderFolder(), newer); });
    return newer;
}

juce::String presetFileBase (const juce::String& name)
{
    // Trimming first keeps outer spaces from using up the 60 characters and makes a name of spaces
    // empty.
    return juce::File::createLegalFileName (name.trim()).substring (0, 60);
}

const juce::StringArray& presetParameterIds()
{
    static const juce::StringArray ids = [] {
        juce::StringArray a;
        // One counter walks the details knob by knob: d equal to detailsPerKnob gives the pair (1,
        // 0).
        for (int d = 0; d < numDetails; ++d)
            a.add (detailId (d / detailsPerKnob, d % detailsPerKnob));
        // Buses from numSendBuses on leave out the last three properties.
        for (int b = 0; b < numBuses; ++b)
            for (int p = 0; p < (b < numSendBuses ? numBusProps : numBusProps - 3); ++p)
                a.add (busId (b, p));
        a.add ("key");
        a.add ("scale");
        return a;
    }();
    return ids;
}

// arch is a copy, so the overwritten name, knobs, modes and expression do not reach the caller's
// preset.
juce::var presetObject (Preset arch, const juce::String& name, const ParameterTree& params)
{
    arch.name = name.trim().substring (0, 64);
    for (int k = 0; k < numKnobs; ++k)
    {
        arch.knobs[(size_t) k] = rawValue (params, knobIds[(size_t) k]);
        // Modes are stored as floats; rounding turns 1.9999 into 2 where a plain cast would give
        // 1.
        arch.modes[(size_t) k] = juce::roundToInt (rawValue (params, modeIds[(size_t) k]));
    }
    arch.expression = rawValue (params, "expression");

    // The juce::var made from this pointer further down shares ownership of the object, so nothing
    // deletes it by hand.
    auto* values = new juce::DynamicObject();
    for (const auto& id : presetParameterIds())
        values->setProperty (id, (double) rawValue (params, id));

    auto* root = new juce::DynamicObject();
    root->setProperty ("format", presetFormat);
    root->setProperty ("version", 1);
    root->setProperty ("arch", toVar (arch));
    root->setProperty ("params", juce::var (values));
    return juce::var (root);
}

juce::Result writePreset (const juce::File& presetsFolder, const juce::String& name, const juce::var& object,
                          juce::File* written)
{
    const auto base = presetFileBase (name);
    if (base.isEmpty())
        return juce::Result::fail ("Give the preset a name.");

    if (! presetsFolder.isDirectory() && presetsFolder.createDirectory().failed())
        return juce::Result::fail ("Could not create " + presetsFolder.getFullPathName());

    const auto file = presetsFolder.getChildFile (base + presetExtension);
    if (! replaceWhole (file, juce::JSON::toString (object, false, 15)))
        return juce::Result::fail ("Could not write " + file.getFullPathName());

    // Set only on success; after a failure the caller's file is as it was.
    if (written != nullptr)
        *written = file;
    return juce::Result::ok();
}

juce::Result readPreset (const juce::File& file, const ParameterTree& params, Preset& preset,
                         juce::NamedValueSet& values)
{
    const auto notAFile = juce::Result::fail ("Not a preset file.");
    if (! isRegularFile (file) || file.getSize() > maxPresetFileBytes)
        return notAFile;

    // Bounded again while reading: the file may have grown since its size was asked.
    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return notAFile;
        // The extra byte tells a file at the limit from a longer one: 2097152 bytes pass, 2097153
        // are refused.
        in.readIntoMemoryBlock (bytes, (ssize_t) maxPresetFileBytes + 1);
    }
    if ((juce::int64) bytes.getSize() > maxPresetFileBytes)
        return notAFile;

    juce::String text;
    // Bytes that are not valid text give a void var, which the object test below turns into a
    // failure.
    const auto root = brannoc::text::textFromUtf8 (bytes.getData(), bytes.getSize(), text) ? parseJsonBounded (text, 16) : juce::var();
    const auto format = root.getProperty ("format", {});
    if (! root.isObject() || ! format.isString() || format.toString() != presetFormat)
        return juce::Result::fail ("Not a Jovrin preset.");

    Preset arch;
    bool migrated = false;
    if (! fromVar (root.getProperty ("arch", {}), arch, &migrated))
        return juce::Result::fail ("The preset's architecture is damaged.");

    juce::NamedValueSet read;
    // A missing params object is no error; the values then come back empty.
    if (auto* members = root.getProperty ("params", {}).getDynamicObject())
    {
        for (const auto& member : members->getProperties())
        {
            const auto id = member.name.toString();
            if (migrated && isMotionParamId (id))
                continue;
            const auto* param = params.getParameter (id);
            // Unknown ids and values of the wrong kind are skipped one by one, without failing the
            // whole preset.
            if (param == nullptr || ! isNumberOrBool (member.value))
                continue;
            // Tested after the narrowing, because 1e300 is finite as a double but infinite as a
            // float.
            const auto f = (float) (double) member.value;
            if (! std::isfinite (f))
                continue;
            const auto& range = param->getNormalisableRange();
            // Limited first, then snapped to a legal step: in a range of 0 to 1 a stored 7 becomes
            // 1.
            read.set (member.name, (double) range.snapToLegalValue (juce::jlimit (range.start, range.end, f)));
        }
    }

    // No failure can follow this point, so the two outputs change together or not at all.
    preset = std::move (arch);
    values = std::move (read);
    return juce::Result::ok();
}

juce::Array<juce::File> listPresets (const juce::File& presetsFolder)
{
    juce::Array<juce::File> files;
    for (const auto& f : presetsFolder.findChildFiles (juce::File::findFiles, false))
        if (f.getFileName().endsWith (presetExtension))
            files.add (f);

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    // Cut after sorting, so the first names in order stay: of 503 files the last three go, and a
    // shorter list is left whole.
    files.removeRange (maxListedPresets, files.size());
    return files;
}
} // namespace jv::userdata
