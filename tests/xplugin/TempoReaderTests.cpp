/*
 * Follows a tempo from its JSON file to the handles that read it. The first tests hand single
 * files to the file reader and pin down what counts as fresh, usable, well-formed and small
 * enough. The next ones cover how a session id and the configuration folder decide the path. The
 * last group starts and stops reader handles, which share one process-wide poller and one
 * published record, so what one handle does shows in the others. A test that starts handles must
 * stop them again, because the concurrency test needs a poller without users.
 */
#include "xplugin/TempoReader.h"

#include "support/BadUtf8.h"
#include "support/RtGuard.h"
#include "support/TempoBusFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace brannoc::xplugin;

namespace
{
// gtest builds a new fixture for each test, so each gets its own folder object; the helpers only
// forward to it.
class TempoBus : public ::testing::Test
{
protected:
    juce::File config() const { return folder.config(); }
    juce::File busFolder() const { return folder.busFolder(); }
    juce::File writeBus (const juce::String& text, const juce::String& name = "tempo-bus.json") { return folder.write (text, name); }
    static juce::String fresh (double bpm, juce::int64 id = 7) { return jv::testing::TempoBusFolder::fresh (bpm, id); }

    template <typename Pred>
    static bool eventually (Pred pred) { return jv::testing::TempoBusFolder::eventually (pred); }

    jv::testing::TempoBusFolder folder;
};

bool same (const TempoSnapshot& a, const TempoSnapshot& b)
{
    return a.valid == b.valid && a.bpm == b.bpm && a.transientId == b.transientId;
}
} // namespace

TEST_F (TempoBus, StampTenSecondsOldIsFreshAndOneMillisecondMoreIsStale)
{
    const juce::int64 now = 1'700'000'000'000;
    struct Case { juce::String json; bool valid; };
    // Age 10000 ms is still accepted and 10001 is not. A stamp 50 seconds ahead passes, and a
    // missing stamp counts as stale.
    const Case cases[] = {
        { "{\"timestampMs\": " + juce::String (now - 10000) + ", \"bpm\": 128}", true },
        { "{\"timestampMs\": " + juce::String (now - 10001) + ", \"bpm\": 128}", false },
        { "{\"timestampMs\": " + juce::String (now + 50000) + ", \"bpm\": 128}", true },
        { "{\"bpm\": 128}", false },
        // An absurd stamp must not wrap around into freshness.
        { "{\"timestampMs\": -9223372036854775807, \"bpm\": 128}", false },
    };
    for (const auto& c : cases)
    {
        const auto s = detail::readTempoFile (writeBus (c.json), now);
        EXPECT_EQ (s.valid, c.valid) << c.json;
        // A stale file gives up nothing: its 128 must come back as 0, unlike a fresh file with an
        // unusable tempo, which keeps its values.
        EXPECT_EQ (s.bpm, c.valid ? 128.0 : 0.0) << c.json;
    }
}

TEST_F (TempoBus, UnusableTempoIsNotValidButKeepsWhatWasRead)
{
    const auto now = detail::wallClockMs();
    const auto stamp = juce::String (now);
    struct Case { juce::String json; TempoSnapshot expected; };
    // A fresh object keeps its id, and a finite tempo, even when that tempo is unusable: -90.5 is
    // returned but not valid. 1e999 is not finite and becomes 0. Numbers written as strings are
    // accepted, and an absent id is 0. Text that is not a complete object gives the empty
    // snapshot.
    const Case cases[] = {
        { "{\"timestampMs\": " + stamp + ", \"bpm\": 0, \"transientId\": 3}", { false, 0.0, 3 } },
        { "{\"timestampMs\": " + stamp + ", \"bpm\": -90.5, \"transientId\": 4}", { false, -90.5, 4 } },
        { "{\"timestampMs\": " + stamp + ", \"transientId\": 5}", { false, 0.0, 5 } },
        { "{\"timestampMs\": " + stamp + ", \"bpm\": 1e999, \"transientId\": 6}", { false, 0.0, 6 } },
        { "{\"timestampMs\": \"" + stamp + "\", \"bpm\": \"97.5\", \"other\": [1, 2]}", { true, 97.5, 0 } },
        { "[{\"timestampMs\": " + stamp + ", \"bpm\": 120}]", {} },
        { "120", {} },
        { "{\"timestampMs\": " + stamp + ", \"bpm\": 12", {} },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (same (detail::readTempoFile (writeBus (c.json), now), c.expected)) << c.json;
}

TEST_F (TempoBus, OversizedDeepOrNonRegularFileReadsAsNoTempo)
{
    const auto now = detail::wallClockMs();
    const auto body = fresh (100.0);
    // Pads behind the closing brace, where JSON allows spaces, so only the size changes. The count
    // is right as long as the body is ASCII, with one byte to a character.
    const auto padTo = [&] (int64_t bytes) { return body + juce::String::repeatedString (" ", (int) (bytes - body.length())); };

    // The cap itself is still allowed; the next line goes one byte over.
    EXPECT_TRUE (detail::readTempoFile (writeBus (padTo (detail::maxBusFileBytes)), now).valid);
    EXPECT_FALSE (detail::readTempoFile (writeBus (padTo (detail::maxBusFileBytes + 1)), now).valid);

    // Deep enough to overflow the stack of a recursive parser, yet under the size cap.
    const auto deep = "{\"timestampMs\": " + juce::String (now) + ", \"bpm\": 100, \"x\": "
                      + juce::String::repeatedString ("[", 60000) + "}";
    EXPECT_FALSE (detail::readTempoFile (writeBus (deep), now).valid);

    const auto missing = busFolder().getChildFile ("absent.json");
    EXPECT_FALSE (detail::readTempoFile (missing, now).valid);

    auto folder = busFolder().getChildFile ("folder.json");
    folder.createDirectory();
    EXPECT_FALSE (detail::readTempoFile (folder, now).valid);

    // Opening a pipe for reading would wait for a writer forever.
    const auto pipe = busFolder().getChildFile ("pipe.json");
    // If the pipe could not be made, the check below would pass merely because the file is
    // missing.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (detail::readTempoFile (pipe, now).valid);
}

TEST_F (TempoBus, FileThatIsNotUtf8OrHoldsNumbersJuceMisreadsReadsAsNoTempo)
{
    const auto now = detail::wallClockMs();
    // Handled as raw bytes from here on, because the cases include text that is not valid UTF-8
    // and must reach the file unchanged.
    const auto body = fresh (100.0).toStdString();
    const auto last = body.rfind ('}');
    const auto withNote = body.substr (0, last) + ", \"note\": \"\"}";
    // The text ends in two quotes and a brace, so size minus 2 is the index of the closing quote,
    // and bytes put there land inside the note.
    const auto inNote = withNote.size() - 2;

    // The first text stops right after a minus sign, with no digit to follow. 18446744073709551617
    // is 2^64 + 1, which would wrap to 1, a plausible id. The exponent 99999999999 is above
    // 2147483647, the largest int. One bad number refuses the whole file, even in a member the
    // reader has no use for.
    std::vector<std::pair<std::string, std::string>> cases {
        { "ends in a '-'", body.substr (0, last) + ", \"x\": -" },
        { "a transient id past 64 bits", body.substr (0, last) + ", \"transientId\": 18446744073709551617}" },
        { "an exponent past an int", body.substr (0, last) + ", \"x\": 1e99999999999}" },
    };
    for (const auto& c : jv::testing::badUtf8())
        cases.push_back ({ c.what, c.into (withNote, inNote) });

    // The cases bypass writeBus, so the folder has to be made here.
    ASSERT_TRUE (busFolder().createDirectory());
    const auto file = busFolder().getChildFile ("tempo-bus.json");
    for (const auto& [what, bytes] : cases)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_FALSE (detail::readTempoFile (file, now).valid) << what;
    }
    // The control case: with the note left empty the same file is valid, so the refusals above
    // come from the bytes put into it.
    ASSERT_TRUE (file.replaceWithData (withNote.data(), withNote.size()));
    EXPECT_TRUE (detail::readTempoFile (file, now).valid);
}

TEST_F (TempoBus, SessionIdIsSanitisedAndNamesTheFile)
{
    // A null env means the variable is unset, which is different from set but empty; both lead to
    // an empty id.
    struct Case { const char* env; juce::String explicitId; juce::String id; };
    // Fifty characters, cut to 48: 25 times a and 23 times B, which shows that the front is kept
    // and case is preserved. The string must outlive the cases, since one of them holds a pointer
    // into it.
    const juce::String fifty = juce::String::repeatedString ("a", 25) + juce::String::repeatedString ("B", 25);
    // Letters, digits, hyphen and underscore stay; the dot in "x-y_z.9" is dropped.
    const Case cases[] = {
        { " my id!/42 ", {}, "myid42" },
        { nullptr, {}, "" },
        { "", {}, "" },
        { fifty.toRawUTF8(), {}, fifty.substring (0, 48) },
        { "x-y_z.9", {}, "x-y_z9" },
        { "from-env", "  ", "" },            // blanks are an explicit id: the environment is not asked
        { "from-env", " mine ", "mine" },
    };
    for (const auto& c : cases)
    {
        if (c.env != nullptr)
            ::setenv ("BRANNOC_SESSION_ID", c.env, 1);
        else
            ::unsetenv ("BRANNOC_SESSION_ID");
        EXPECT_EQ (effectiveSessionId (c.explicitId), c.id) << (c.env != nullptr ? c.env : "(unset)");
    }

    ::setenv ("BRANNOC_SESSION_ID", " my id!/42 ", 1);
    // The explicit id is empty here, so the name comes from the environment.
    EXPECT_EQ (detail::tempoBusFile().getFullPathName(), busFolder().getChildFile ("tempo-bus-myid42.json").getFullPathName());
    EXPECT_TRUE (busFolder().isDirectory());
    ::unsetenv ("BRANNOC_SESSION_ID");
    EXPECT_EQ (detail::tempoBusFile().getFullPathName(), busFolder().getChildFile ("tempo-bus.json").getFullPathName());
}

TEST_F (TempoBus, RelativeXdgConfigHomeFallsBackToDotConfig)
{
    ::setenv ("XDG_CONFIG_HOME", "relative/config", 1);
    // The parent of config() serves as the home folder, so a relative setting and none at all must
    // both end in .config below it.
    const auto home = config().getParentDirectory();
    EXPECT_EQ (crossPluginBusRoot(), home.getChildFile (".config/Brannoc Audio/cross-plugin"));
    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (crossPluginBusRoot(), home.getChildFile (".config/Brannoc Audio/cross-plugin"));
}

TEST_F (TempoBus, BusFolderMadeByManyThreadsAtOnceIsMadeForEachOfThem)
{
    // A poller and a writer starting together both make the bus folder: neither may be told it failed.
    for (int round = 0; round < 50; ++round)
    {
        // A new name in each round, so several levels are missing and the threads can collide on
        // any of them. One round may happen not to overlap, hence fifty.
        const auto folder = config().getChildFile ("round " + juce::String (round) + "/Brannoc Audio/cross-plugin");
        std::atomic<bool> go { false };
        std::atomic<int> failed { 0 };
        std::vector<std::thread> makers;
        for (int t = 0; t < 8; ++t)
            makers.emplace_back ([&] {
                // Holds the threads back until all eight exist, so that their calls overlap as
                // much as possible.
                while (! go.load())
                    std::this_thread::yield();
                if (createFolder (folder).failed())
                    ++failed;
            });
        go.store (true);
        for (auto& m : makers)
            m.join();
        // Read after the joins, when no thread can still add a failure.
        ASSERT_EQ (failed.load(), 0) << "round " << round;
        ASSERT_TRUE (folder.isDirectory());
    }
}

TEST_F (TempoBus, PollerServesUsersAndEndsWithTheLast)
{
    ::setenv ("BRANNOC_SESSION_ID", " my id!/42 ", 1);
    writeBus (fresh (123.5, 42), "tempo-bus-myid42.json");
    auto& poller = detail::SharedTempoPoller::instance();

    TempoReader a, b, never;
    never.stop();   // a handle that was never started changes nothing
    a.start (300);
    // Had this counted twice, a's single stop would leave a user behind and polling would not end
    // when b stops.
    a.start (300);  // registers once
    b.start (300);
    ASSERT_TRUE (eventually ([&] { return b.current().valid; }));
    EXPECT_TRUE (same (a.current(), { true, 123.5, 42 }));
    // Even a handle that was not started reads the shared record.
    EXPECT_TRUE (same (never.current(), { true, 123.5, 42 }));

    a.stop();
    EXPECT_TRUE (poller.isPolling());
    EXPECT_TRUE (same (b.current(), { true, 123.5, 42 }));

    // A new tempo can only arrive if polling really goes on after a has left.
    writeBus (fresh (90.0, 43), "tempo-bus-myid42.json");
    EXPECT_TRUE (eventually ([&] { return b.current().bpm == 90.0; }));

    const auto before = std::chrono::steady_clock::now();
    b.stop();
    // Stopping the last handle waits for polling to end, as the next check needs, but must not
    // hold up the caller for a second.
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE (poller.isPolling());
    EXPECT_LT (took, std::chrono::milliseconds (1000));
    EXPECT_TRUE (same (b.current(), {}));

    // A new user starts it again.
    b.start (300);
    // The record was emptied by the last stop, so a valid one proves that the file was polled
    // again.
    EXPECT_TRUE (eventually ([&] { return b.current().valid; }));
    b.stop();
    EXPECT_FALSE (poller.isPolling());
}

TEST_F (TempoBus, ShortestPeriodHoldsUntilTheLastUserLeaves)
{
    auto& poller = detail::SharedTempoPoller::instance();
    TempoReader a, b, c;
    a.start (300);
    b.start (100);
    c.start (250);
    // The smallest of 300, 100 and 250.
    EXPECT_EQ (poller.pollIntervalMs(), 100);
    b.stop();
    // The period is not worked out again when b leaves, so it stays at 100 instead of rising to
    // 250.
    EXPECT_EQ (poller.pollIntervalMs(), 100);
    a.stop();
    c.stop();
    // With no users left it is back at 300, not at the 250 of c, the last to leave.
    EXPECT_EQ (poller.pollIntervalMs(), 300);
}

TEST_F (TempoBus, ConcurrentReaderNeverSeesATornRecord)
{
    auto& poller = detail::SharedTempoPoller::instance();   // no user, so this test is the only writer
    ASSERT_FALSE (poller.isPolling());

    std::atomic<bool> done { false };
    std::atomic<juce::int64> written { 0 };
    std::thread writer ([&] {
        for (juce::int64 k = 1; ! done.load(); ++k)
        {
            // Tempo and validity both follow from the id: k = 3 gives valid, 4.5 and 3, while k =
            // 4 gives not valid, 6.0 and 4. A mix of neighbouring records breaks at least one of
            // the two.
            poller.publish ({ (k & 1) != 0, (double) k * 1.5, k });
            // Set after the publish, so it counts finished records only.
            written = k;
        }
    });

    // Not started, as starting it would set the poller going as a second writer.
    TempoReader reader;
    int torn = 0;
    // Runs until there have been 300000 reads and 200000 publishes, so neither thread can finish
    // before the other has got going.
    EXPECT_REALTIME_SAFE (
        for (int i = 0; i < 300000 || written.load() < 200000; ++i)
        {
            const auto s = reader.current();
            // Id 0 is the empty record from before the first publish, as k starts at 1. Validity
            // cannot be the filter here because it alternates.
            if (s.transientId != 0 && (s.bpm != (double) s.transientId * 1.5 || s.valid != ((s.transientId & 1) != 0)))
                ++torn;
        });
    done = true;
    writer.join();
    EXPECT_EQ (torn, 0);
    // Comes after the join, so there is still one writer, and leaves the shared record empty.
    poller.publish ({});
}
