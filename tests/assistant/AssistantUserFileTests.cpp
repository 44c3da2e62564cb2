/*
 * Exercises the guard that serialises access to user files between processes and threads, and the
 * JSON writer that replaces such files whole. The guard tests keep a lock in a LockHolder or in
 * another thread, try to take it a second time, and judge the outcome by the `locked` flag, the
 * elapsed time or shared atomics. The writer tests look at the raw bytes on disk as well as the
 * parsed values, because line endings do not survive parsing. Running out of room is staged in an
 * OtherProcess, whose result comes back through finish().
 */
#include "AssistantUserFile.h"
#include "LockHolder.h"
#include "support/OtherProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using jv::assistant::UserFileLock;
using jv::testing::OtherProcess;

namespace
{
struct TempFolder : jv::testing::TempFolder
{
    juce::File file (const juce::String& name = "Taste.json") const { return folder.getChildFile (name); }
};

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

double millisecondsOf (std::function<void()> fn)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    fn();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

// The suffix is the path folded from left to right as hash * 101 + code point, starting at 0, and
// printed in hex: 4844 becomes 12ec, and an empty path stays 0. Processes that derived different
// names for one path would not exclude each other.
TEST (UserFileLock, IsNamedAfterTheCodePointsOfTheFullPath)
{
    struct Case { juce::File file; const char* name; };
    const Case cases[] {
        { juce::File ("/a"), "BrannocJV-12ec" },   // 47 * 101 + 97 = 4844
        { juce::File(), "BrannocJV-0" },
        // "/é" by code point is 47 * 101 + 233; by its two UTF-8 bytes it would be 79e6f.
        { juce::File (juce::CharPointer_UTF8 ("/\xc3\xa9")), "BrannocJV-1374" },
        { juce::File (juce::CharPointer_UTF8 ("/\xe9\x9f\xb3")), "BrannocJV-aa7e" },   // U+97F3
    };
    for (const auto& c : cases)
        EXPECT_EQ (UserFileLock::nameFor (c.file), juce::String (c.name)) << c.file.getFullPathName();

    // Long paths wrap around 64 bits and are written as unsigned.
    const auto longName = UserFileLock::nameFor (juce::File ("/" + juce::String::repeatedString ("z", 40)));
    // Only the text after the first dash is checked, so the minus sign of a number printed as
    // signed would be a second dash and fail here.
    EXPECT_TRUE (longName.fromFirstOccurrenceOf ("-", false, false).containsOnly ("0123456789abcdef")) << longName;
}

TEST (UserFileLock, ASecondProcessWaitsAboutThreeSecondsThenGetsItOnceTheFirstLetsGo)
{
    TempFolder temp;
    const auto file = temp.file();

    jv::testing::LockHolder holder (file);
    ASSERT_TRUE (holder.held);

    bool locked = true;
    // The guard is a temporary: `locked` is copied out, then the guard is destroyed before the
    // clock is read again, so nothing stays held for the steps below.
    const auto waited = millisecondsOf ([&] { locked = UserFileLock (file).locked; });
    EXPECT_FALSE (locked);
    // The lower bound sits a little under three seconds to allow for timer error; the upper one is
    // loose so that a busy machine does not fail the test.
    EXPECT_GE (waited, 2900.0);
    EXPECT_LT (waited, 10000.0);

    // A guard whose enter failed gave the process-wide mutex back: another thread takes it at once.
    std::atomic<bool> free { false };
    // The attempt runs on another thread because a re-entrant mutex would admit a thread that
    // already owns it and so prove nothing. It gives the mutex back only if it got it.
    std::thread ([&] {
        free = jv::assistant::userFileMutex().tryEnter();
        if (free)
            jv::assistant::userFileMutex().exit();
    }).join();
    EXPECT_TRUE (free);

    EXPECT_TRUE (holder.release());
    const auto again = millisecondsOf ([&] { locked = UserFileLock (file).locked; });
    EXPECT_TRUE (locked);
    EXPECT_LT (again, 1000.0);
}

TEST (UserFileLock, ThreadsOfOneProcessTakeTurnsOnAnyFile)
{
    // File locks do not exclude the threads of the process holding them; the process-wide mutex must.
    TempFolder temp;
    std::atomic<bool> firstHeld { false }, firstReleased { false }, secondAfterFirst { false }, secondLocked { false };

    // firstReleased is set while the guard is still alive, since the guard is destroyed at the end
    // of the lambda. A second thread that reads true therefore got in after the 300 ms sleep.
    std::thread first ([&] {
        const UserFileLock guard (temp.file ("one.json"));
        firstHeld = true;
        juce::Thread::sleep (300);
        firstReleased = true;
    });
    // Without this wait the second thread could win the guard first and read firstReleased as
    // false.
    while (! firstHeld)
        juce::Thread::yield();

    std::thread second ([&] {
        const UserFileLock guard (temp.file ("one.json"));
        secondAfterFirst = firstReleased.load();
        secondLocked = guard.locked;
    });
    first.join();
    second.join();
    EXPECT_TRUE (secondAfterFirst) << "the second guard got in while the first was held";
    EXPECT_TRUE (secondLocked);
}

TEST (WriteJson, WritesUtf8WithCrLfAndNoByteOrderMarkIntoAFolderChainItCreates)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("a/b/c/Quick Actions.json");
    // The first write meets missing folders and leaves 20,000 characters, far more than the second
    // one writes, so a write that did not truncate would leave "old" behind.
    ASSERT_TRUE (jv::assistant::writeJson (file, juce::String::repeatedString ("old ", 5000)).wasOk());

    auto* object = new juce::DynamicObject();
    object->setProperty ("name", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe9\x9f\xb3")));
    object->setProperty ("list", juce::Array<juce::var> { 1, 2.5, std::numeric_limits<double>::quiet_NaN() });
    object->setProperty ("far", std::numeric_limits<double>::infinity());
    // The var takes a counted reference to the object and releases it at the end of the test, so
    // there is no delete.
    const juce::var value (object);

    ASSERT_TRUE (jv::assistant::writeJson (file, value).wasOk());

    const auto bytes = bytesOf (file);
    const juce::String raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_EQ (b[0], '{') << "no byte-order mark";
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    EXPECT_TRUE (raw.contains ("\r\n")) << "written on several lines";
    int lone = 0;
    // Counts an LF with no CR before it and a CR with no LF after it. The index tests come first
    // in each condition, so the first and last bytes never cause a read outside the block.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        lone += (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) || (b[i] == '\r' && (i + 1 == bytes.getSize() || b[i + 1] != '\n'));
    EXPECT_EQ (lone, 0) << "every line ends in CR LF";
    EXPECT_FALSE (raw.contains ("old")) << "the old content is replaced whole";

    const auto back = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    EXPECT_EQ (back["name"].toString(), value["name"].toString());
    EXPECT_FALSE (raw.contains ("null")) << "non-finite numbers are written as 0";
    EXPECT_EQ ((double) back["list"][2], 0.0);
    EXPECT_EQ ((double) back["far"], 0.0);
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1)
        << "no temporary file is left";
}

TEST (WriteJson, AFailedWriteKeepsTheOldFileAndSaysWhichPath)
{
    TempFolder temp;
    const juce::String old = "{\"format\": \"brannoc-jovrin-taste\", \"count\": 7}";
    juce::Array<juce::var> big;
    // Each entry has at least 40 characters, so the array needs over 80,000 bytes and cannot fit
    // in the 4096 allowed below.
    for (int i = 0; i < 2000; ++i)
        big.add ("a longer entry than the old file holds " + juce::String (i));

    // The parent of the file is a file: the folder cannot be made.
    const auto blocker = temp.file ("blocker");
    blocker.replaceWithText ("x");
    const auto inside = blocker.getChildFile ("Taste.json");
    const auto notFolder = jv::assistant::writeJson (inside, big);
    EXPECT_EQ (notFolder.getErrorMessage(), "Could not create " + blocker.getFullPathName());
    EXPECT_EQ (blocker.loadFileAsString(), "x");

    // The disk fills up half-way, in a write of its own or in the stream's last flush: the old file stays
    // whole, and the write is no success.
    const auto file = temp.file();
    file.replaceWithText (old);
    for (const rlim_t room : { 4096, 64 })
    {
        // The limit applies to a whole process, and an unprivileged one cannot raise its hard
        // limit again, so it is lowered in a process of its own.
        OtherProcess smallDisk ([file, big, room] (OtherProcess&) {
            // Exceeding the limit raises SIGXFSZ, which ends the process by default; once ignored,
            // the write fails with an error that writeJson can report.
            std::signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { room, room };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            // With 4096 bytes the big array overruns during writing. With 64 the text is only 120
            // characters, short enough to sit in the stream's buffer until the flush.
            const auto r = jv::assistant::writeJson (file, room > 1000 ? juce::var (big) : juce::var (juce::String::repeatedString ("short ", 20)));
            return r.getErrorMessage() == "Could not write " + file.getFullPathName() ? 0 : 1;
        });
        EXPECT_EQ (smallDisk.finish(), 0) << room << " bytes: the cut-short write was reported as a success";
        EXPECT_EQ (file.loadFileAsString(), old) << room << " bytes";
    }
}
