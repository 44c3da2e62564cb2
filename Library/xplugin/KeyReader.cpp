/*
 * Turns the session's key file into a SessionSnapshot and shares the latest one across the
 * process. readSession picks the file and the clock, readSessionFile parses it, checks its age and
 * clamps its fields, and toPublished leaves a record that can be copied word by word. The poller
 * runs that chain on its own thread while users hold it through acquire and release.
 */
#include "xplugin/KeyReader.h"

namespace brannoc::xplugin
{
std::optional<SessionSnapshot> readSession (int maxAgeMs, const juce::String& explicitSessionId)
{
    return detail::readSessionFile (detail::keyBusFile (explicitSessionId), detail::wallClockMs(), maxAgeMs);
}

namespace detail
{
namespace
{
float unitFloat (const juce::var& json, const char* key)
{
    return (float) juce::jlimit (0.0, 1.0, readDouble (json, key, 0.0));
}
} // namespace

juce::File keyBusFile (const juce::String& explicitSessionId)
{
    return busFile ("key-bus", explicitSessionId);
}

std::optional<SessionSnapshot> readSessionFile (const juce::File& file, int64_t nowMs, int maxAgeMs)
{
    const auto json = readBusObject (file);
    // A missing "timestampMs" reads as 0, that is 1970, so a file without a stamp is stale.
    if (! json.isObject() || ! isFresh (readInt64 (json, "timestampMs", 0), nowMs, maxAgeMs))
        return std::nullopt;

    SessionSnapshot s;
    s.schemaVersion = readInt (json, "schemaVersion", 1);
    s.sessionId = json.getProperty ("sessionId", juce::String()).toString();
    s.hasArrangement = json.hasProperty ("swing") || json.hasProperty ("sectionId") || json.hasProperty ("energy");
    s.root = juce::jlimit (0, 11, readInt (json, "root", 0));
    s.scale = juce::jlimit (0, 2, readInt (json, "scale", 0));
    s.bpm = readDouble (json, "bpm", 0.0);
    // readDouble has already turned NaN and infinity into 0, so only a finite, positive tempo
    // counts.
    s.hasTempo = s.bpm > 0.0;
    s.transientId = readInt64 (json, "transientId", 0);
    // Only the top is clamped here and every negative becomes -1 below: 14 reads as 11, -5 as no
    // chord.
    s.chordRoot = juce::jmin (11, readInt (json, "chordRoot", -1));
    if (s.chordRoot < 0)
        s.chordRoot = -1;
    s.chordQuality = readInt (json, "chordQuality", 0);
    s.timeSigNum = juce::jmax (1, readInt (json, "timeSigNum", 4));
    s.timeSigDen = juce::jmax (1, readInt (json, "timeSigDen", 4));
    s.swing = unitFloat (json, "swing");
    s.sectionId = readInt (json, "sectionId", 0);
    s.energy = unitFloat (json, "energy");
    s.maqamId = readInt (json, "maqamId", 0);
    s.referenceHz = readDouble (json, "referenceHz", 440.0);
    s.dynamicKey = (bool) json.getProperty ("dynamicKey", false);
    s.keyConfidence = unitFloat (json, "keyConfidence");
    s.keyRevision = juce::jmax (0, readInt (json, "keyRevision", 0));
    s.keyWindowSeconds = juce::jmax (0.0, readDouble (json, "keyWindowSeconds", 0.0));
    s.progression = json.getProperty ("progression", juce::String()).toString();
    return s;
}

PublishedSession toPublished (const std::optional<SessionSnapshot>& reading) noexcept
{
    if (! reading.has_value())
        return {};

    PublishedSession p;
    // Assigning through the base slices off the strings, which could not be published lock-free.
    static_cast<SessionValues&> (p) = *reading;
    p.valid = true;
    return p;
}

SharedSessionPoller& SharedSessionPoller::instance()
{
    static SharedSessionPoller poller;
    return poller;
}

// The lambda captures nothing, so it converts to the plain function pointer that BusPoller takes.
SharedSessionPoller::SharedSessionPoller()
    : BusPoller ("BrannocSessionBus", 400, [] { return toPublished (readSession (sessionMaxAgeMs, {})); }, PublishedSession {})
{
}

void SharedSessionPoller::acquire()
{
    instance().addUser (400);
}

void SharedSessionPoller::release()
{
    instance().removeUser();
}
} // namespace detail
} // namespace brannoc::xplugin
