/*
 * Reads and replaces small JSON files that several threads and processes share, without losing
 * what was in them. The caller holds a UserFileLock across the whole operation, reads first, and
 * hands the resulting FileState to writeJsonOver(), which moves a damaged file away before the new
 * text replaces it. The reading and writing functions take no lock themselves, so that order is up
 * to the caller.
 */
#include "AssistantUserFile.h"

#include "PluginUserData.h"
#include "PresetsJson.h"
#include "text/Utf8Text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace jv::assistant
{
namespace
{
/** Text for the parser only when the bytes are UTF-8. A zero byte would end the text early, and the next
    save would drop what follows it, so such a file counts as damaged too. */
bool textFrom (const juce::MemoryBlock& bytes, juce::String& text)
{
    return std::memchr (bytes.getData(), 0, bytes.getSize()) == nullptr
        && brannoc::text::textFromUtf8 (bytes.getData(), bytes.getSize(), text);
}

// JSON has no NaN or infinity. Arrays and objects are rebuilt rather than edited, because a
// juce::var shares its object with other holders and the caller's value must stay unchanged.
juce::var finiteCopy (const juce::var& v)
{
    if (v.isDouble())
        return std::isfinite ((double) v) ? v : juce::var (0);
    if (auto* array = v.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& element : *array)
            copy.add (finiteCopy (element));
        return copy;
    }
    if (auto* object = v.getDynamicObject())
    {
        auto* copy = new juce::DynamicObject();
        for (const auto& member : object->getProperties())
            copy->setProperty (member.name, finiteCopy (member.value));
        return juce::var (copy);
    }
    return v;
}
} // namespace

juce::CriticalSection& userFileMutex()
{
    // Created on first use, which C++ makes thread-safe, so it does not depend on the order of
    // static initialisation.
    static juce::CriticalSection mutex;
    return mutex;
}

UserFileLock::UserFileLock (const juce::File& file) : mutex (userFileMutex())
{
    mutex.enter();
    lock = std::make_unique<juce::InterProcessLock> (nameFor (file));
    // After a time-out `locked` stays false, yet the mutex remains held until the destructor runs.
    locked = lock->enter (timeoutMs);
}

UserFileLock::~UserFileLock()
{
    // Released in reverse order: the file lock goes before the mutex, so the next thread here does
    // not meet a lock this process still holds.
    if (locked)
        lock->exit();
    lock.reset();
    mutex.exit();
}

juce::String UserFileLock::nameFor (const juce::File& file)
{
    std::uint64_t hash = 0;
    const auto path = file.getFullPathName();
    // Unsigned arithmetic wraps on overflow, which is well defined. For the text "ab" the hash is
    // 97 * 101 + 98 = 9895, giving the digits "26a7".
    for (auto p = path.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101u + (std::uint32_t) p.getAndAdvance();

    juce::String digits;
    do
    {
        // The lowest four bits come out first, so each digit goes in front. The do loop gives "0"
        // for a hash of 0.
        digits = juce::String::charToString ("0123456789abcdef"[hash & 15u]) + digits;
        hash >>= 4;
    } while (hash != 0);
    return "BrannocJV-" + digits;
}

juce::Result writeJson (const juce::File& file, const juce::var& value)
{
    const auto folder = file.getParentDirectory();
    if (folder.createDirectory().failed())
        return juce::Result::fail ("Could not create " + folder.getFullPathName());

    if (! userdata::replaceWhole (file, juce::JSON::toString (finiteCopy (value), false, 15)))
        return juce::Result::fail ("Could not write " + file.getFullPathName());
    return juce::Result::ok();
}

FileState readJson (const juce::File& file, juce::int64 maxBytes, juce::var& value)
{
    // Cleared first, so every early return leaves a void value and not the caller's old one.
    value = juce::var();
    if (file.getFullPathName().isEmpty() || ! userdata::isRegularFile (file))
        return FileState::missing;
    if (file.getSize() > maxBytes)
        return FileState::damaged;

    // Bounded again while reading: the file may have grown since its size was asked.
    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return FileState::damaged;
        // One byte over the limit tells a file of exactly maxBytes from one that has grown past
        // it: with 65536, reading 65537 bytes means damaged.
        in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1);
        if (in.getStatus().failed())
            return FileState::damaged;
    }
    juce::String text;
    if ((juce::int64) bytes.getSize() > maxBytes || ! textFrom (bytes, text))
        return FileState::damaged;

    value = parseJsonBounded (text, 16);
    return value.isVoid() ? FileState::damaged : FileState::read;
}

juce::Result setAside (const juce::File& file, juce::File& copy)
{
    const auto base = file.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    copy = file.getSiblingFile (base);
    // The name is exact to the second, so a second damaged file within it gets "-2", then "-3".
    for (int n = 2; copy.exists(); ++n)
        copy = file.getSiblingFile (base + "-" + juce::String (n));

    if (! file.moveFileTo (copy))
        return juce::Result::fail ("Could not set the unreadable " + file.getFullPathName() + " aside");
    return juce::Result::ok();
}

juce::Result writeJsonOver (const juce::File& file, FileState state, const juce::var& value, juce::File& copy)
{
    // An empty copy tells the caller that nothing was set aside; record() relies on it to choose
    // its status line.
    copy = juce::File();
    if (state == FileState::damaged)
        if (auto moved = setAside (file, copy); moved.failed())
            return moved;

    const auto written = writeJson (file, value);
    // Cleared after the move back, so that no caller reports a kept copy when the save failed.
    if (written.failed() && copy != juce::File())
    {
        copy.moveFileTo (file);
        copy = juce::File();
    }
    return written;
}

} // namespace jv::assistant
