#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace jv::assistant
{
/** Serialises, inside this process, every read-modify-write of the Assistant's shared user files. The
    inter-process lock cannot do it: a process's file locks do not exclude its own threads. */
juce::CriticalSection& userFileMutex();

/** Held around one read-modify-write of a user file that other copies of the product may change: the
    process-wide mutex first (without limit), then a lock shared with other processes (3 s at most). The
    caller touches the file only when `locked` is true. Not nested: every operation takes exactly one. */
class UserFileLock
{
public:
    explicit UserFileLock (const juce::File& file);
    ~UserFileLock();

    /** "BrannocJV-" and the hash of the full path, by code point, in lower-case hexadecimal: the same path
        meets on the same lock in every process, and the data file itself is never locked. */
    static juce::String nameFor (const juce::File& file);

    static constexpr int timeoutMs = 3000;

    juce::CriticalSection& mutex;
    std::unique_ptr<juce::InterProcessLock> lock;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (UserFileLock)
};

/** The status when another process held the lock for the whole time-out: nothing was written. */
inline constexpr const char* lockTimedOut = "Could not save: another Jovrin is writing this file.";

/** Writes value as the whole file: JUCE's multi-line JSON, non-finite numbers as 0, UTF-8 without a
    byte-order mark, CR LF line ends. The text goes to a temporary file beside the target, which replaces
    the target only once it is complete, so a failed write leaves the old content. Fails with "Could not
    create " and the folder, or "Could not write " and the file. */
juce::Result writeJson (const juce::File& file, const juce::var& value);

/** What reading a user file found. A damaged file is one that exists but cannot be read whole; it must be
    set aside before it is replaced, or its bytes are lost. */
enum class FileState
{
    missing,   // no such file, or a folder or anything else that is not a regular file
    read,
    damaged
};

/** Reads a user file of at most maxBytes as JSON, nested at most 16 deep. A file that is larger, cannot be
    opened, is not UTF-8 or not JSON is damaged and gives a void value. */
FileState readJson (const juce::File& file, juce::int64 maxBytes, juce::var& value);

/** Moves a damaged file to a sibling named after it with ".damaged-" and the local time (and a number when
    that name is taken). Fails with the sentence shown to the user; the file stays then. */
juce::Result setAside (const juce::File& file, juce::File& copy);

/** writeJson for a file read as state: a damaged one is set aside first (copy names where it went) and put
    back when the write fails, so the user's bytes are never lost. */
juce::Result writeJsonOver (const juce::File& file, FileState state, const juce::var& value, juce::File& copy);

/** Added to the status of the save that set a damaged file aside. Short: the status line holds two lines,
    and the copy's name is in the folder for whoever looks. */
inline constexpr const char* keptNote = " The unreadable old file is kept, renamed with \".damaged\".";
} // namespace jv::assistant
