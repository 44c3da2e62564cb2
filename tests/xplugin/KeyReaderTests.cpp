/*
 * Drives a JSON key file through its whole route: read from the bus folder, aged, clamped into a
 * snapshot, flattened into a fixed-size record and copied out to a real-time reader. The early
 * tests call the file reader directly with a fixed clock, so age limits can be hit to the
 * millisecond. The later ones go through the environment variable and the shared poller, which run
 * on the wall clock. That poller is a process-wide singleton, so a test that acquires it or
 * publishes to it has to leave it without users and with an empty record.
 */
#include "xplugin/KeyReader.h"

#include "support/RtGuard.h"
#include "support/TempoBusFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

using namespace brannoc::xplugin;
using jv::testing::TempoBusFolder;

namespace
{
// With "\"root\": 3" and stamp 5 this gives {"timestampMs": 5, "root": 3}. Without members the
// comma is left out too, since a trailing one would make the JSON malformed.
juce::String stamped (juce::int64 stampMs, const juce::String& members = {})
{
    return "{\"timestampMs\": " + juce::String (stampMs) + (members.isEmpty() ? "" : ", " + members) + "}";
}

/** Every published field, so a test states the whole record it expects. */
bool same (const detail::PublishedSession& a, const detail::PublishedSession& b)
{
    // Numbers are compared exactly, so expected values must be ones the reader reproduces bit for
    // bit, such as 0.4f for a float field.
    return a.valid == b.valid && a.hasArrangement == b.hasArrangement && a.root == b.root && a.scale == b.scale
           && a.bpm == b.bpm && a.transientId == b.transientId && a.hasTempo == b.hasTempo && a.chordRoot == b.chordRoot
           && a.chordQuality == b.chordQuality && a.timeSigNum == b.timeSigNum && a.timeSigDen == b.timeSigDen
           && a.swing == b.swing && a.sectionId == b.sectionId && a.energy == b.energy && a.maqamId == b.maqamId
           && a.referenceHz == b.referenceHz && a.dynamicKey == b.dynamicKey && a.keyConfidence == b.keyConfidence
           && a.keyRevision == b.keyRevision && a.keyWindowSeconds == b.keyWindowSeconds;
}

class KeyBus : public ::testing::Test
{
protected:
    TempoBusFolder bus;
    // Passed to the reader in place of the real time, so a record's age is exactly this minus its
    // stamp.
    const juce::int64 now = 1'700'000'000'000;

    std::optional<SessionSnapshot> read (const juce::String& json)
    {
        return detail::readSessionFile (bus.write (json, "key-bus.json"), now, detail::sessionMaxAgeMs);
    }
};
} // namespace

TEST_F (KeyBus, NoUsableFileGivesNoReadingAndTheDefaultRecord)
{
    EXPECT_FALSE (readSession (detail::sessionMaxAgeMs, {}).has_value());

    // What consumers get when there is no reading: chord root -1, one below the lowest real root,
    // 4/4 time and 440 Hz.
    detail::PublishedSession defaults;
    defaults.chordRoot = -1;
    defaults.timeSigNum = defaults.timeSigDen = 4;
    defaults.referenceHz = 440.0;
    EXPECT_TRUE (same (detail::toPublished (std::nullopt), defaults));
    EXPECT_FALSE (defaults.valid);
    // The audio thread copies the record as whole words; padding included it spans 22.
    EXPECT_EQ (detail::SequencedRecord<detail::PublishedSession>::numWords, 22);

    // The array, the number and the quoted string are well-formed JSON but not objects; the other
    // two are cut off or empty.
    for (const auto* text : { "[1, 2]", "42", "{\"timestampMs\": ", "", "\"key\"" })
        EXPECT_FALSE (read (text).has_value()) << text;

    auto folder = bus.busFolder().getChildFile ("folder.json");
    folder.createDirectory();
    EXPECT_FALSE (detail::readSessionFile (folder, now, detail::sessionMaxAgeMs).has_value());

    // Trailing spaces keep the JSON valid, so size alone decides: exactly maxBusFileBytes is read
    // and one byte more is refused. The body is ASCII, so its length in characters is also its
    // length in bytes.
    const auto body = stamped (now, "\"root\": 3");
    EXPECT_TRUE (read (body + juce::String::repeatedString (" ", (int) (detail::maxBusFileBytes - body.length()))).has_value());
    EXPECT_FALSE (read (body + juce::String::repeatedString (" ", (int) (detail::maxBusFileBytes + 1 - body.length()))).has_value());
    // None of the 40000 brackets is closed, so refusal is expected; the point is that the read
    // returns at all instead of exhausting the stack.
    EXPECT_FALSE (read (stamped (now, "\"x\": " + juce::String::repeatedString ("[", 40000))).has_value());
}

TEST_F (KeyBus, StampThirtySecondsOldIsFreshAndOneMillisecondMoreIsStale)
{
    struct Case { juce::String json; bool fresh; };
    // The limit is inclusive and a stamp ahead of the clock counts as fresh. With the lowest
    // stamp, now minus stamp exceeds 64 bits; wrapped, it would turn negative and pass for a
    // future stamp. The 1e300 pair lies outside 64 bits as well and must keep its sign: far past
    // is stale, far future is fresh.
    const Case cases[] = {
        { stamped (now - 30000), true },
        { stamped (now - 30001), false },
        { stamped (now + 3'600'000), true },
        { "{\"root\": 4}", false },
        { stamped (std::numeric_limits<juce::int64>::min() + 1), false },
        { "{\"timestampMs\": -1e300}", false },
        { "{\"timestampMs\": 1e300}", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (read (c.json).has_value(), c.fresh) << c.json;
}

TEST_F (KeyBus, OutOfRangeFieldsAreClampedNeverRefused)
{
    struct Case { const char* member; std::function<bool (const SessionSnapshot&)> holds; };
    // Roots end at 0 and 11, while chordRoot may go down to -1. 1e40 does not fit an int, so it
    // must be limited before conversion. 1e999 is beyond the largest double: bpm then counts as
    // absent and referenceHz returns to 440. The last id is 2^53 + 1, which a double would round
    // to 9007199254740992, so ids must stay integers throughout.
    const Case cases[] = {
        { "\"root\": 14", [] (auto& s) { return s.root == 11; } },
        { "\"root\": -3", [] (auto& s) { return s.root == 0; } },
        { "\"root\": 1e40", [] (auto& s) { return s.root == 11; } },
        { "\"scale\": 5", [] (auto& s) { return s.scale == 2; } },
        { "\"chordRoot\": -7", [] (auto& s) { return s.chordRoot == -1; } },
        { "\"chordRoot\": 12", [] (auto& s) { return s.chordRoot == 11; } },
        { "\"timeSigNum\": 0", [] (auto& s) { return s.timeSigNum == 1 && s.timeSigDen == 4; } },
        { "\"timeSigDen\": -8", [] (auto& s) { return s.timeSigDen == 1; } },
        { "\"swing\": 1.7", [] (auto& s) { return s.swing == 1.0f && s.hasArrangement; } },
        { "\"swing\": -0.5", [] (auto& s) { return s.swing == 0.0f; } },
        { "\"energy\": 3", [] (auto& s) { return s.energy == 1.0f; } },
        { "\"keyConfidence\": 0.25", [] (auto& s) { return s.keyConfidence == 0.25f; } },
        { "\"keyConfidence\": -1", [] (auto& s) { return s.keyConfidence == 0.0f; } },
        { "\"keyRevision\": -2", [] (auto& s) { return s.keyRevision == 0; } },
        { "\"keyWindowSeconds\": -1", [] (auto& s) { return s.keyWindowSeconds == 0.0; } },
        { "\"bpm\": 0", [] (auto& s) { return ! s.hasTempo && s.bpm == 0.0; } },
        { "\"bpm\": 1e999", [] (auto& s) { return ! s.hasTempo && s.bpm == 0.0; } },
        { "\"bpm\": 96.5", [] (auto& s) { return s.hasTempo && s.bpm == 96.5; } },
        { "\"referenceHz\": 1e999", [] (auto& s) { return s.referenceHz == 440.0; } },
        { "\"schemaVersion\": 99", [] (auto& s) { return s.schemaVersion == 99; } },
        { "\"sessionId\": \"take-3\", \"progression\": \"I-V-vi-IV\"", [] (auto& s) { return s.sessionId == "take-3" && s.progression == "I-V-vi-IV"; } },
        { "\"dynamicKey\": true, \"maqamId\": 5, \"chordQuality\": 9", [] (auto& s) { return s.dynamicKey && s.maqamId == 5 && s.chordQuality == 9; } },
        { "\"transientId\": 9007199254740993", [] (auto& s) { return s.transientId == 9007199254740993LL; } },
    };
    for (const auto& c : cases)
    {
        const auto s = read (stamped (now, c.member));
        // Ends the test when a record is refused, because the next line dereferences it.
        ASSERT_TRUE (s.has_value()) << c.member;
        EXPECT_TRUE (c.holds (*s)) << c.member;
    }
}

TEST_F (KeyBus, ArrangementIsThePresenceOfAnyOfItsKeys)
{
    const auto energyOnly = read (stamped (now, "\"energy\": 0.4"));
    ASSERT_TRUE (energyOnly.has_value());
    // Starts from a present but default snapshot, so the comparison also proves that energy alone
    // changes no other field.
    auto expected = detail::toPublished (SessionSnapshot {});
    expected.hasArrangement = true;
    expected.energy = 0.4f;
    EXPECT_TRUE (same (detail::toPublished (energyOnly), expected));

    // The key counts by being there, even with a null value; swing itself then reads as 0.
    const auto nullSwing = read (stamped (now, "\"swing\": null"));
    ASSERT_TRUE (nullSwing.has_value());
    EXPECT_TRUE (nullSwing->hasArrangement);
    EXPECT_EQ (nullSwing->swing, 0.0f);

    EXPECT_FALSE (read (stamped (now, "\"root\": 2")).value().hasArrangement);
}

TEST_F (KeyBus, SessionIdNamesTheKeyFile)
{
    ::setenv ("BRANNOC_SESSION_ID", " my id!/42 ", 1);
    // The spaces, the exclamation mark and the slash are dropped, so the id cannot lead out of the
    // folder.
    EXPECT_EQ (detail::keyBusFile().getFileName(), "key-bus-myid42.json");
    // An explicit id wins over the environment, which is still set here.
    EXPECT_EQ (detail::keyBusFile ("mine").getFileName(), "key-bus-mine.json");
    bus.write (stamped (detail::wallClockMs(), "\"root\": 7"), "key-bus-myid42.json");
    EXPECT_EQ (readSession (detail::sessionMaxAgeMs, {}).value().root, 7);
    // A session without a file of its own gives nothing, rather than the reading of the session
    // named in the environment.
    EXPECT_FALSE (readSession (detail::sessionMaxAgeMs, "other").has_value());
    ::unsetenv ("BRANNOC_SESSION_ID");
    EXPECT_EQ (detail::keyBusFile().getFileName(), "key-bus.json");
}

TEST_F (KeyBus, PollerRunsFromFirstAcquireToLastRelease)
{
    auto& poller = detail::SharedSessionPoller::instance();
    ASSERT_FALSE (poller.isPolling());
    // Stamped a minute ahead, so with the 30 second limit it stays fresh for about 90 seconds and
    // a slow run cannot age it out.
    bus.write (stamped (detail::wallClockMs() + 60000, "\"root\": 9, \"scale\": 1, \"bpm\": 0"), "key-bus.json");

    detail::SharedSessionPoller::acquire();
    EXPECT_TRUE (poller.isPolling());
    EXPECT_EQ (poller.pollIntervalMs(), 400);
    // A second user only raises the count; polling is already under way.
    detail::SharedSessionPoller::acquire();
    EXPECT_EQ (poller.userCount(), 2);
    ASSERT_TRUE (TempoBusFolder::eventually ([] { return detail::SharedSessionPoller::snapshot().valid; }));
    // One copy, so the fields checked below belong to the same record.
    const auto s = detail::SharedSessionPoller::snapshot();
    EXPECT_EQ (s.root, 9);
    EXPECT_EQ (s.scale, 1);
    EXPECT_FALSE (s.hasTempo);

    detail::SharedSessionPoller::release();
    EXPECT_TRUE (poller.isPolling());
    EXPECT_TRUE (detail::SharedSessionPoller::snapshot().valid);

    // Written while one user remains: after the last release the record is emptied anyway, and the
    // check would prove nothing about staleness.
    bus.write (stamped (detail::wallClockMs() - 60000, "\"root\": 2"), "key-bus.json");   // stale
    EXPECT_TRUE (TempoBusFolder::eventually ([] { return ! detail::SharedSessionPoller::snapshot().valid; }));

    detail::SharedSessionPoller::release();
    EXPECT_FALSE (poller.isPolling());
    EXPECT_EQ (poller.userCount(), 0);
    // Checked without waiting, so the last release must have emptied the record before it returns.
    EXPECT_TRUE (same (detail::SharedSessionPoller::snapshot(), detail::toPublished (std::nullopt)));
}

TEST_F (KeyBus, ConcurrentReaderNeverSeesATornRecord)
{
    auto& poller = detail::SharedSessionPoller::instance();   // no user, so this test is the only writer
    ASSERT_FALSE (poller.isPolling());

    std::atomic<bool> done { false };
    std::thread writer ([&] {
        for (int k = 1; ! done.load(); ++k)
        {
            // The four numbers all follow from k, so a mix of two publishes shows: root 8 beside a
            // window of 3.5 seconds can only come from records 8 and 7.
            detail::PublishedSession p;
            p.valid = true;
            p.root = k;
            p.keyRevision = k;
            p.keyWindowSeconds = k * 0.5;
            p.transientId = k;
            poller.publish (p);
        }
    });

    // Counted here and checked after the loop, since a failing gtest check builds its message on
    // the heap, which real-time code must not do.
    int torn = 0;
    EXPECT_REALTIME_SAFE (
        for (int i = 0; i < 100000; ++i)
        {
            const auto s = detail::SharedSessionPoller::snapshot();
            if (s.valid && (s.keyRevision != s.root || s.keyWindowSeconds != s.root * 0.5 || s.transientId != s.root))
                ++torn;
        });
    done = true;
    // The writer has to be finished before the publish below, or the record would have two writers
    // at once.
    writer.join();
    EXPECT_EQ (torn, 0);
    // The singleton outlives this test, so the last k must not stay behind as a valid reading.
    poller.publish ({});
}
