#pragma once

#include "Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

namespace jv
{
/** Which writer made a snapshot tree, oldest first; the repair treats each as that writer left it. */
enum class Schema
{
    legacyXml = 0,   // every property is text, no architecture, six presets
    format2 = 1,     // no architecture, six presets
    format3 = 2,     // architecture present
    current = 3      // what the running system makes
};

/** What the repairs of one load changed: counters and sentences, each sentence once, in the order added. */
struct LoadLog
{
    int unknown = 0;      // children naming nothing this version knows, dropped
    int missing = 0;      // parameters absent and set to their default
    int outOfRange = 0;   // values moved by more than 0.0001 to make them legal
    int duplicate = 0;    // second and later entries of one parameter, dropped
    juce::StringArray notes;

    void note (const juce::String& sentence) { notes.addIfNotAlreadyThere (sentence); }
    bool clean() const noexcept { return unknown == 0 && missing == 0 && outOfRange == 0 && duplicate == 0 && notes.isEmpty(); }
};

/** The last load's outcome as the editor shows it. */
struct StateLoadReport
{
    enum Status { none = 0, clean = 1, repaired = 2, refused = 3 };

    int status = none;
    juce::String message;     // empty unless repaired or refused
    juce::StringArray items;  // the repair lines, or the refusal reason alone
    int serial = 0;           // 1 for the first report, one more for each later one
};

/** The host parameters' ids, ranges and defaults, fixed once the processor is built, so the state code can
    read them on any thread without a lock. */
class HostParameters
{
public:
    struct Entry
    {
        juce::String id;
        juce::NormalisableRange<float> range;
        float defaultValue = 0.0f;   // real units
        float middle = 0.0f;         // normalised 0.5 in real units
        bool isChoice = false;
    };

    explicit HostParameters (const juce::AudioProcessor& processor);

    int size() const noexcept { return (int) entries.size(); }
    const Entry& operator[] (int index) const noexcept { return entries[(size_t) index]; }
    /** The host index of the parameter with exactly this id, or -1. */
    int indexOf (const juce::String& id) const;

private:
    std::vector<Entry> entries;
    juce::HashMap<juce::String, int> byId;
};

/** The stored preset index the value names for that schema, or -2 when it names none. */
int validPreset (const juce::var& value, Schema schema);

/** The canonical snapshot of a tree of any origin: one legal "PARAM" per host parameter, a preset index
    that exists and one readable "ARCH" last. Never refuses a tree of type "Jovrin"; what it changed goes
    into the log. Gives an invalid tree, logging nothing, for any other type. The input is not changed. */
juce::ValueTree repairSnapshot (const juce::ValueTree& tree, Schema schema, int fallbackPreset, LoadLog& log,
                                const HostParameters& params);

/** Whether a stored snapshot already has the canonical shape: N "PARAM" children, one "ARCH" last and a
    preset index that exists. Ids, values and the architecture text are not examined. */
bool hasCanonicalShape (const juce::ValueTree& tree, int numParameters);

/** A stored snapshot as a session writes it: itself when canonical in shape, else repaired; when even the
    repair gives nothing, an invalid tree, for which the caller writes the live state. */
juce::ValueTree canonicalForSaving (const juce::ValueTree& stored, const HostParameters& params);

//==============================================================================
inline constexpr int sessionVersion = 4;
inline constexpr int maxSessionBytes = 4 * 1024 * 1024;
inline constexpr int maxEditorWidth = 8192;

/** What a session holds besides its live snapshot. */
struct SessionParts
{
    juce::ValueTree live;
    std::array<juce::ValueTree, 3> scenes;
    std::array<juce::ValueTree, 2> sides;
    int preset = 0, scene = 0, ab = 0;
    int editorWidth = 0, editorDetails = 0;
};

/** The session tree "JovrinState" with its properties in the order they are written. */
juce::ValueTree sessionTree (const SessionParts& parts);
/** Replaces the block's content with the tree's binary stream. */
void writeSession (const juce::ValueTree& session, juce::MemoryBlock& block);

/** A validated and repaired session, ready to install. */
struct LoadedSession
{
    bool legacy = false;            // a legacy session carries no scenes, sides or editor hints
    SessionParts parts;
    bool hasEditorWidth = false;    // else the stored width stays as it was
};

/** Validates, parses and repairs a session blob without touching anything else; fills out and the log on
    success, and gives the reason the user is told on failure. */
juce::Result readSession (const void* data, int sizeInBytes, const HostParameters& params, LoadedSession& out,
                          LoadLog& log);

/** Whether legacy XML text keeps at most maxDepth elements open at once. */
bool legacyNestingWithin (const char* text, size_t length, int maxDepth);
/** Whether legacy XML text declares a document type or an entity, which the XML parser would expand. */
bool legacyDeclaresEntities (const char* text, size_t length);

/** The report of one load, without its serial. */
StateLoadReport buildLoadReport (const juce::Result& result, const LoadLog& log);
} // namespace jv
