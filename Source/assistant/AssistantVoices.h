#pragma once

#include "AssistantFeatures.h"
#include "AssistantPlan.h"

#include <vector>

namespace jv::assistant
{
/** A learned voice: its name and what the analysis measured. */
struct VoiceProfile
{
    juce::String name;
    AudioFeatures features;
};

inline constexpr const char* voiceFormat = "brannoc-jovrin-voice";
/** Larger voice files are skipped unread; a file of exactly this size is read. */
inline constexpr juce::int64 maxVoiceFileBytes = 256 * 1024;
/** At most this many voice files are read, the first ones in directory order. */
inline constexpr int maxVoices = 64;
/** Names and file names keep at most this many characters. */
inline constexpr int maxVoiceName = 48;

/** The folder "Voices" in the user data folder. */
juce::File voicesFolder();

/** The saved voices, sorted by name ignoring case. Files that are too large, beyond the 64th, unreadable,
    not JSON or of another format are skipped in silence; bad features read as their defaults. */
std::vector<VoiceProfile> loadVoices (const juce::File& folder = voicesFolder());

/** Writes a voice file named after the voice (made legal, at most 48 characters). A name already taken
    gets " (2)", " (3)"... in the file name and the stored name, so no saved voice is replaced. Fails with
    "Give the voice a name." when nothing legal is left of the name, or with the writer's sentence; on
    success `written`, when given, is the file written. */
juce::Result saveVoice (const VoiceProfile& voice, juce::File* written = nullptr, const juce::File& folder = voicesFolder());

/** The plan that sets the chain up for a voice: the high-pass under its lowest notes, de-essing by its
    sibilance, a deeper mud cut when it needs one, compression by its dynamic range, its key when clear,
    and more air for a dull voice, each with its note. */
Suggestion fromVoice (const VoiceProfile& voice, const Context& ctx);
} // namespace jv::assistant
