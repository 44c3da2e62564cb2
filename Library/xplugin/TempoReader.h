#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace brannoc::xplugin
{
/** The "Brannoc Audio"/"cross-plugin" folder inside the user's application-data folder, created when missing.
    A folder that cannot be created is written into `result` when one is given, else ignored: it then shows
    up only as a bus file that is never found. */
juce::File crossPluginBusRoot (juce::Result* result = nullptr);

/** The session id used in bus file names: `explicitId` when not empty, else $BRANNOC_SESSION_ID, trimmed,
    reduced to a-z, A-Z, 0-9, '-' and '_', and cut to 48 characters. May be empty. */
juce::String effectiveSessionId (const juce::String& explicitId);

/** The tempo sibling plug-ins publish for this session. */
struct TempoSnapshot
{
    bool valid = false;   // a fresh file with a positive, finite bpm was read
    double bpm = 0.0;
    int64_t transientId = 0;
};

/** A module's handle on the shared tempo poller: start (300) in prepare, current() on the audio thread,
    stop() (or the destructor) on the message thread. */
class TempoReader
{
public:
    TempoReader() = default;
    ~TempoReader();
    TempoReader (const TempoReader&) = delete;
    TempoReader& operator= (const TempoReader&) = delete;

    void start (int periodMs);
    void stop();

    /** Lock-free and allocation-free once the poller exists. */
    TempoSnapshot current() const noexcept;

private:
    bool started = false;
};

namespace detail
{
/** Bus files are written by any program of the user, so a file larger than this reads as no tempo. */
inline constexpr int64_t maxBusFileBytes = 64 * 1024;

/** "tempo-bus" + ("-" + session id when not empty) + ".json" inside the bus folder. */
juce::File tempoBusFile();

/** One reading of a tempo file, judged fresh against `nowMs` (milliseconds since 1970 UTC). */
TempoSnapshot readTempoFile (const juce::File& file, int64_t nowMs);

/** Reads the whole of a bus file as UTF-8 text. Fails for anything but a regular file of at most
    maxBusFileBytes, and never blocks on a pipe or device put in the file's place. */
bool readBusText (const juce::File& file, juce::String& text);

int64_t wallClockMs() noexcept;

/** The one tempo poller thread of the process, running while at least one TempoReader is started. */
class SharedTempoPoller : private juce::Thread
{
public:
    static SharedTempoPoller& instance();
    ~SharedTempoPoller() override;

    void addUser (int periodMs);
    void removeUser();

    /** Single writer: the poller thread, or whoever holds the poller with its thread stopped. */
    void publish (const TempoSnapshot& snapshot) noexcept;
    TempoSnapshot published() const noexcept;

    bool isPolling() const { return isThreadRunning(); }
    int pollIntervalMs() const noexcept { return intervalMs.load(); }

private:
    SharedTempoPoller();
    void run() override;

    static constexpr int numWords = 5;   // valid, bpm (2 words), transientId (2 words)

    std::mutex mutex;
    int users = 0;
    std::atomic<int> intervalMs { 300 };
    std::atomic<uint32_t> sequence { 0 };
    std::array<std::atomic<uint32_t>, numWords> words {};
};
} // namespace detail
} // namespace brannoc::xplugin
