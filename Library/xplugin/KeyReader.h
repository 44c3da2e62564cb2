#pragma once

#include "xplugin/SessionBus.h"

#include <cstdint>
#include <optional>

namespace brannoc::xplugin
{
/** The key file's values that reach the audio thread: song key, chord, metre, arrangement and tuning. Wide
    fields first, so the published record copies in few words. */
struct SessionValues
{
    double bpm = 0.0;
    int64_t transientId = 0;
    double referenceHz = 440.0;
    double keyWindowSeconds = 0.0;
    int root = 0;                  // pitch class 0..11
    int scale = 0;                 // 0..2: major, minor, no scale
    int chordRoot = -1;            // -1: no chord
    int chordQuality = 0;
    int timeSigNum = 4;
    int timeSigDen = 4;
    float swing = 0.0f;
    int sectionId = 0;
    float energy = 0.0f;
    int maqamId = 0;
    float keyConfidence = 0.0f;
    int keyRevision = 0;
    bool hasArrangement = false;   // any of "swing", "sectionId" or "energy" was present
    bool hasTempo = false;
    bool dynamicKey = false;
};

/** One reading of the key file that sibling plug-ins publish. */
struct SessionSnapshot : SessionValues
{
    int schemaVersion = 1;
    juce::String sessionId;
    juce::String progression;
};

/** Reads and checks the key file once: no value when it is missing, not a regular file of at most 64 KiB,
    not a JSON object, or stamped more than maxAgeMs ago. Out-of-range fields are clamped, never refused.
    explicitSessionId goes through effectiveSessionId. */
std::optional<SessionSnapshot> readSession (int maxAgeMs, const juce::String& explicitSessionId);

namespace detail
{
/** Key files older than this are stale. */
inline constexpr int sessionMaxAgeMs = 30000;

/** "key-bus" + ("-" + session id when not empty) + ".json" inside the bus folder. */
juce::File keyBusFile (const juce::String& explicitSessionId = {});

/** readSession on a given file, judged fresh against nowMs (milliseconds since 1970 UTC). */
std::optional<SessionSnapshot> readSessionFile (const juce::File& file, int64_t nowMs, int maxAgeMs);

/** What the session poller hands the audio thread: a snapshot without its strings, plus whether a
    usable file was read. The defaults are what is published while there is none. */
struct PublishedSession : SessionValues
{
    bool valid = false;
};

PublishedSession toPublished (const std::optional<SessionSnapshot>& reading) noexcept;

/** The one key poller thread "BrannocSessionBus" of the process (400 ms), running while at least one
    user has acquired it. */
class SharedSessionPoller : public BusPoller<PublishedSession>
{
public:
    static SharedSessionPoller& instance();

    /** Message thread. The caller keeps its own flag so that it acquires at most once. */
    static void acquire();
    /** Message thread; only by a caller that acquired. The last release stops the thread. */
    static void release();

    /** Lock-free and allocation-free once the poller exists: the audio thread's read. */
    static PublishedSession snapshot() noexcept { return instance().published(); }

private:
    SharedSessionPoller();
};
} // namespace detail
} // namespace brannoc::xplugin
