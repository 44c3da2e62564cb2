#pragma once

#include "ParamsTree.h"
#include "Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace jv::userdata
{
/** The product's data folder inside the user's application-data folder, and the folder older versions
    used. They are the same place except on macOS, where the new one lies under "Application Support". */
juce::File folder();
juce::File olderFolder();

/** The data folder, copying the older one over first, once per process, when only the older one exists.
    Does not create the folder. */
juce::File folderAfterMigration();

/** The one-time copy: when older is a folder and newer is neither file nor folder, copies older with all it
    holds to newer. Whether the copy worked is not reported; older stays in place. True when it copied. */
bool copyOlderFolder (const juce::File& older, const juce::File& newer);

/** True for a regular file only: a pipe or device named like one of our files would block its reader. */
bool isRegularFile (const juce::File& file);

/** Replaces the file with the text, UTF-8 with CR LF line ends and no byte-order mark. The text goes to a
    temporary file beside it first, which replaces the file only once it is written whole, so a failed or
    cut-short write leaves the old content. False when anything failed. */
bool replaceWhole (const juce::File& file, const juce::String& text);

/** User presets lie directly in this folder inside the data folder. */
inline constexpr const char* presetsFolderName = "Presets";
inline constexpr const char* presetExtension = ".jvpreset";
inline constexpr const char* presetFormat = "brannoc-jovrin-user-preset";
/** Larger files are refused unread; a file of exactly this size is read. */
inline constexpr juce::int64 maxPresetFileBytes = 2 * 1024 * 1024;
/** The preset menu offers at most this many files. */
inline constexpr int maxListedPresets = 500;

/** The preset name as a file name without extension: trimmed, made legal, cut to 60 characters. Empty
    when nothing of the name is left, which the writer refuses. */
juce::String presetFileBase (const juce::String& name);

/** The ids of the "params" object, in the order it is written: details, mixer buses, key and scale. */
const juce::StringArray& presetParameterIds();

/** The user preset of the working preset and the live parameter values: the object written to the file.
    The preset's name, knobs, modes and Expression are taken from the name and the live parameters. */
juce::var presetObject (Preset arch, const juce::String& name, const ParameterTree& params);

/** Writes the object as the file presetFileBase (name) + ".jvpreset" in presetsFolder, creating the folder
    and replacing a file of the same name. Fails with the sentence the user is shown. */
juce::Result writePreset (const juce::File& presetsFolder, const juce::String& name, const juce::var& object,
                          juce::File* written = nullptr);

/** Reads a user preset file, all or nothing: on success fills preset with its architecture and values
    with the legal values of its parameters (real units, by id); on failure leaves both untouched and
    gives the sentence the user is shown. */
juce::Result readPreset (const juce::File& file, const ParameterTree& params, Preset& preset,
                         juce::NamedValueSet& values);

/** The user preset files the menu offers: directly in presetsFolder, sorted by full path ignoring case,
    at most maxListedPresets. */
juce::Array<juce::File> listPresets (const juce::File& presetsFolder);
} // namespace jv::userdata
