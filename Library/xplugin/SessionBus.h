#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace brannoc::xplugin
{
/** The user's application-data folder: $XDG_CONFIG_HOME when it is an absolute path, else the system's
    (~/.config on Linux). The bus folder and the products' own data folders lie inside it. */
juce::File userApplicationDataFolder();

/** Creates `folder` and any missing parents. JUCE gives up on the whole path when another thread or process
    makes one of its folders at the same moment; each such loss leaves one more level made, so this tries again. */
juce::Result createFolder (const juce::File& folder);

/** The "Brannoc Audio"/"cross-plugin" folder inside the user's application-data folder, created when missing.
    A folder that cannot be created is written into `result` when one is given, else ignored: it then shows
    up only as a bus file that is never found. */
juce::File crossPluginBusRoot (juce::Result* result = nullptr);

/** The session id used in bus file names: `explicitId` when not empty, else $BRANNOC_SESSION_ID, trimmed,
    reduced to a-z, A-Z, 0-9, '-' and '_', and cut to 48 characters. May be empty. */
juce::String effectiveSessionId (const juce::String& explicitId);

namespace detail
{
/** Bus files are written by any program of the user, so a file larger than this reads as nothing. */
inline constexpr int64_t maxBusFileBytes = 64 * 1024;

/** stem + ("-" + session id when not empty) + ".json" inside the bus folder. */
juce::File busFile (const juce::String& stem, const juce::String& explicitId = {});

/** Reads the whole of a bus file as UTF-8 text. Fails for anything but a regular file of at most
    maxBusFileBytes, and never blocks on a pipe or device put in the file's place. */
bool readBusText (const juce::File& file, juce::String& text);

/** The bus file's top-level JSON object, read with bounded nesting; a void var for anything else. */
juce::var readBusObject (const juce::File& file);

/** A bus stamp is fresh while it is at most maxAgeMs old; a stamp in the future is fresh. */
bool isFresh (int64_t stampMs, int64_t nowMs, int64_t maxAgeMs) noexcept;

/** JSON numbers read as integers; a double outside the type's range saturates instead of wrapping. */
int64_t readInt64 (const juce::var& object, const char* key, int64_t absent);
int readInt (const juce::var& object, const char* key, int absent);
/** A non-finite number reads as `absent`. */
double readDouble (const juce::var& object, const char* key, double absent);

int64_t wallClockMs() noexcept;

/** A trivially copyable record published by one writer and read lock-free by any number of readers:
    the writer makes the counter odd, stores every 32-bit word, makes it even again; a reader retries
    when it saw an odd counter or the counter moved while it copied. */
template <typename Record>
class SequencedRecord
{
public:
    static_assert (std::is_trivially_copyable_v<Record>);
    static constexpr int numWords = (int) ((sizeof (Record) + 3) / 4);

    void publish (const Record& record) noexcept
    {
        uint32_t w[numWords] {};
        std::memcpy (w, &record, sizeof (Record));
        sequence.fetch_add (1);
        for (int i = 0; i < numWords; ++i)
            words[(size_t) i].exchange (w[i]);
        sequence.fetch_add (1);
    }

    Record read() const noexcept
    {
        for (;;)
        {
            auto before = sequence.load();
            while ((before & 1u) != 0)
                before = sequence.load();

            uint32_t w[numWords];
            for (int i = 0; i < numWords; ++i)
                w[i] = words[(size_t) i].load();

            if (sequence.load() != before)
                continue;

            Record record;
            std::memcpy (&record, w, sizeof (Record));
            return record;
        }
    }

private:
    std::atomic<uint32_t> sequence { 0 };
    std::array<std::atomic<uint32_t>, (size_t) numWords> words {};
};

/** One background thread per process that reads a bus file and publishes the reading. It runs while
    at least one user is registered, at the shortest period any current user asked for, and publishes
    the defaults once the last user has gone. */
template <typename Record>
class BusPoller : private juce::Thread
{
public:
    using ReadOnce = Record (*)();

    BusPoller (const juce::String& threadName, int defaultPeriodMs, ReadOnce readOnce, const Record& defaultRecord)
        : juce::Thread (threadName), defaultPeriod (defaultPeriodMs), read (readOnce), defaults (defaultRecord)
    {
        intervalMs = defaultPeriod;
        record.publish (defaults);
    }

    ~BusPoller() override { stopThread (1000); }

    void addUser (int periodMs)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        intervalMs = users == 0 ? periodMs : juce::jmin (intervalMs.load(), periodMs);
        ++users;
        if (! isThreadRunning())
            startThread();
        notify();
    }

    void removeUser()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const bool last = users < 2;
        users = last ? 0 : users - 1;
        if (last)
        {
            stopThread (1000);
            record.publish (defaults);
            intervalMs = defaultPeriod;
        }
    }

    /** Single writer: the poller thread, or whoever holds the poller with its thread stopped. */
    void publish (const Record& r) noexcept { record.publish (r); }
    Record published() const noexcept { return record.read(); }

    bool isPolling() const { return isThreadRunning(); }
    int pollIntervalMs() const noexcept { return intervalMs.load(); }
    int userCount()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return users;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            record.publish (read());
            wait (intervalMs.load());
        }
    }

    const int defaultPeriod;
    const ReadOnce read;
    const Record defaults;
    std::mutex mutex;
    int users = 0;
    std::atomic<int> intervalMs { 0 };
    SequencedRecord<Record> record;
};
} // namespace detail
} // namespace brannoc::xplugin
