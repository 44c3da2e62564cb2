/*
 * Tests a reader that walks the bytes of a serialised ValueTree and decides whether they are fit
 * to be parsed. Streams come from real trees, from bytes put together by hand, and from random
 * damage to a sound stream. The helper accepted() starts the reader at level 0 and also requires
 * it to stop exactly at the end. What passes after damage is then given to JUCE's own parser, to
 * confirm that both agree on the length and that the tree stays within the limits.
 */
#include "rack/StateReader.h"
#include "support/StreamBytes.h"

#include <gtest/gtest.h>

using jv::testing::StreamBytes;

namespace
{
/** What the session loader asks of a stream: the root and all it holds, and nothing after it. */
bool accepted (const StreamBytes& s)
{
    brannoc::rack::StateReader reader (s.data(), s.size());
    return reader.tree (0) && reader.position == reader.size;
}

// Makes 67 nodes: the root, three snapshots and 21 children under each. The deepest level is 2,
// and the values mix integers, doubles and text with a two-byte character.
juce::ValueTree sessionLike()
{
    juce::ValueTree root ("JovrinState");
    root.setProperty ("version", 4, nullptr).setProperty ("scene", 1, nullptr);
    for (int s = 0; s < 3; ++s)
    {
        juce::ValueTree snap ("Jovrin");
        snap.setProperty ("preset", -1, nullptr);
        for (int i = 0; i < 20; ++i)
            snap.appendChild (juce::ValueTree ("PARAM", { { "id", "p" + juce::String (i) }, { "value", i * 0.37 } }), nullptr);
        snap.appendChild (juce::ValueTree ("ARCH", { { "json", juce::String::fromUTF8 ("{\"name\":\"Caf\xc3\xa9\"}") } }), nullptr);
        root.appendChild (snap, nullptr);
    }
    return root;
}

juce::ValueTree withProperty (const juce::var& v)
{
    return juce::ValueTree ("T", { { "v", v } });
}

juce::ValueTree nested (int levels)
{
    // ValueTree is a handle to a shared node, so appending through at grows the tree that root
    // holds. The root is level 0, so nested (4) has five nodes and ends at level 4.
    juce::ValueTree root ("L0"), at = root;
    for (int i = 1; i <= levels; ++i)
    {
        juce::ValueTree child ("L" + juce::String (i));
        at.appendChild (child, nullptr);
        at = child;
    }
    return root;
}

// The root counts as a node too: 8191 children make 8192 nodes.
juce::ValueTree withChildren (int n)
{
    juce::ValueTree root ("R");
    for (int i = 0; i < n; ++i)
        root.appendChild (juce::ValueTree ("C"), nullptr);
    return root;
}

juce::ValueTree withProperties (int n)
{
    juce::ValueTree t ("T");
    // Each name differs, because setting the same property again would replace it and not raise
    // the count.
    for (int i = 0; i < n; ++i)
        t.setProperty ("p" + juce::String (i), i, nullptr);
    return t;
}
} // namespace

TEST (StateReader, OwnStreamIsConsumedToItsLastByteAndATrailingByteIsLeftOver)
{
    auto s = StreamBytes::of (sessionLike());
    EXPECT_TRUE (accepted (s));

    s.raw ({ 0 });
    brannoc::rack::StateReader reader (s.data(), s.size());
    EXPECT_TRUE (reader.tree (0));
    // The reader itself succeeds and stops after the root; the position one short of the end is
    // what makes accepted() refuse the stream.
    EXPECT_EQ (reader.position, s.size() - 1);
}

TEST (StateReader, EachLimitHoldsAtItsValueAndRefusesOnePast)
{
    // Each pair lies one step either side of a limit, so a bound that is too tight fails as well
    // as one that is too loose. A text value's size also counts its marker and terminator, so
    // 524286 characters make 524288 bytes. For binary data the limit is an empty block.
    struct Case { const char* what; juce::ValueTree atLimit, pastLimit; };
    const Case cases[] = {
        { "text content bytes", withProperty (juce::String::repeatedString ("a", 524286)),
                                withProperty (juce::String::repeatedString ("a", 524287)) },
        { "type name bytes", juce::ValueTree (juce::String::repeatedString ("n", 64)),
                             juce::ValueTree (juce::String::repeatedString ("n", 65)) },
        { "property name bytes", juce::ValueTree ("T", { { juce::Identifier (juce::String::repeatedString ("k", 64)), 1 } }),
                                 juce::ValueTree ("T", { { juce::Identifier (juce::String::repeatedString ("k", 65)), 1 } }) },
        { "node level", nested (4), nested (5) },
        { "properties of a node", withProperties (8), withProperties (9) },
        { "nodes in the stream", withChildren (8191), withChildren (8192) },
        { "binary payload", withProperty (juce::MemoryBlock()), withProperty (juce::MemoryBlock (1, true)) },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (accepted (StreamBytes::of (c.atLimit))) << c.what;
        EXPECT_FALSE (accepted (StreamBytes::of (c.pastLimit))) << c.what;
    }
}

TEST (StateReader, ValueKindsTheSessionNeverHoldsAreRefused)
{
    juce::Array<juce::var> array { 1, 2 };
    for (const auto& v : { juce::var (array), juce::var::undefined(), juce::var() })
        EXPECT_FALSE (accepted (StreamBytes::of (withProperty (v)))) << v.toString();

    for (const auto& v : { juce::var (7), juce::var (true), juce::var (false), juce::var (0.5), juce::var ((juce::int64) 1 << 40),
                           juce::var (juce::String()), juce::var (juce::String::fromUTF8 ("\xe2\x82\xac")) })
        EXPECT_TRUE (accepted (StreamBytes::of (withProperty (v)))) << v.toString();
}

TEST (StateReader, CraftedStreamsAreRefused)
{
    // Stops just after the name of the single property, so that each case supplies the value, and
    // a child count where the stream should go on.
    auto node = [] { return StreamBytes().name ("T").count (1).name ("v"); };
    struct Case { const char* what; StreamBytes bytes; };
    // A count starts with a byte that gives the number of bytes to follow, its top bit being the
    // sign, so { 0x81, 1 } means -1. A value is its size, a marker and the payload, and the size
    // includes the marker: an int32 takes 5 and a double 9, so swapping those sizes must be
    // refused.
    const Case cases[] = {
        { "empty type name", StreamBytes().raw ({ 0, 0, 0 }) },
        { "type name without terminator", StreamBytes().raw ({ 'T' }) },
        { "property count with the sign bit", StreamBytes().name ("T").raw ({ 0x81, 1 }).count (0) },
        { "child count with the sign bit", StreamBytes().name ("T").count (0).raw ({ 0x81, 1 }) },
        { "count byte asks for five bytes", StreamBytes().name ("T").raw ({ 5, 1, 0, 0, 0, 0 }).count (0) },
        { "count byte asks past the end", StreamBytes().name ("T").raw ({ 2, 1 }) },
        { "four-byte count with its top bit", StreamBytes().name ("T").raw ({ 4, 1, 0, 0, 0x80 }).count (0) },
        { "negative value size", node().raw ({ 4, 5, 0, 0, 0x80, 1, 0, 0, 0, 0 }).count (0) },
        { "value size past the end", node().raw ({ 1, 9, 4, 0, 0 }) },
        { "int32 of size 9", node().raw ({ 1, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0 }).count (0) },
        { "double of size 5", node().raw ({ 1, 5, 4, 0, 0, 0, 0 }).count (0) },
        { "true of size 2", node().raw ({ 1, 2, 2, 0 }).count (0) },
        { "text of size 1", node().raw ({ 1, 1, 5 }).count (0) },
        { "text with 0x00 inside", node().raw ({ 1, 5, 5, 'a', 0, 'b', 0 }).count (0) },
        { "text without terminator", node().raw ({ 1, 4, 5, 'a', 'b', 'c' }).count (0) },
        { "text with a truncated sequence", node().raw ({ 1, 4, 5, 'a', 0xe2, 0 }).count (0) },
        { "text with a lone continuation byte", node().raw ({ 1, 3, 5, 0x80, 0 }).count (0) },
        { "name with a truncated sequence", StreamBytes().raw ({ 'T', 0xc3, 0 }).count (0).count (0) },
        { "text with an overlong form", node().raw ({ 1, 4, 5, 0xc0, 0xaf, 0 }).count (0) },
        { "text with a surrogate", node().raw ({ 1, 5, 5, 0xed, 0xa0, 0x80, 0 }).count (0) },
        { "name with an overlong form", StreamBytes().raw ({ 'T', 0xc0, 0x80, 0 }).count (0).count (0) },
        { "unknown marker", node().raw ({ 1, 1, 10 }).count (0) },
        { "more children than the stream holds", StreamBytes().name ("T").count (0).count (2).name ("C").count (0).count (0) },
        { "stream ends before the child count", StreamBytes().name ("T").count (0) },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (accepted (c.bytes)) << c.what;

    // The same prefix with sound bytes passes, which shows that the refusals above come from the
    // value: size 2 covers the text marker 5 and the terminator.
    EXPECT_TRUE (accepted (node().raw ({ 1, 2, 5, 0 }).count (0))) << "empty text";
}

TEST (StateReader, MutatedAndTruncatedStreamsThatPassParseIntoBoundedTrees)
{
    const auto good = StreamBytes::of (sessionLike());
    // The fixed seed repeats the same damage on each run, so a trial number in a failure message
    // can be reproduced.
    juce::Random random (8);

    // The lambda is handed to itself as self, since it cannot name itself while its type is still
    // being deduced.
    auto depthAndCount = [] (const juce::ValueTree& t, auto& self, int level, int& nodes, int& deepest) -> void {
        ++nodes;
        deepest = juce::jmax (deepest, level);
        for (const auto& c : t)
            self (c, self, level + 1, nodes, deepest);
    };

    int passed = 0;
    for (int trial = 0; trial < 4000; ++trial)
    {
        auto s = good;
        if (trial % 4 == 0)
            s.bytes.resize ((size_t) random.nextInt ((int) s.bytes.size()));
        const int flips = 1 + random.nextInt (4);
        // Truncation may have left no bytes at all, and nextInt needs a range above zero.
        for (int f = 0; f < flips && ! s.bytes.empty(); ++f)
            s.bytes[(size_t) random.nextInt ((int) s.bytes.size())] = (std::uint8_t) random.nextInt (256);

        if (! accepted (s))
            continue;

        ++passed;
        // The stream reads s in place because copying is off, so s has to outlive it.
        juce::MemoryInputStream in (s.data(), s.size(), false);
        const auto tree = juce::ValueTree::readFromStream (in);
        ASSERT_TRUE (tree.isValid()) << "trial " << trial;
        int nodes = 0, deepest = 0;
        depthAndCount (tree, depthAndCount, 0, nodes, deepest);
        EXPECT_LE (nodes, 8192);
        EXPECT_LE (deepest, 4);
        // JUCE must consume exactly the bytes the reader accepted; a remainder would mean that the
        // two read the structure differently.
        EXPECT_TRUE (in.isExhausted());
    }
    EXPECT_GT (passed, 0) << "mutations never produced a sound stream, so the check above tested nothing";
}

TEST (StateReader, EveryTruncationOfASoundStreamIsRefused)
{
    const auto good = StreamBytes::of (sessionLike());
    // The loop runs from the empty stream to one byte short and leaves out the full length, which
    // is sound.
    for (size_t n = 0; n < good.size(); ++n)
    {
        StreamBytes s;
        s.bytes.assign (good.bytes.begin(), good.bytes.begin() + (long) n);
        ASSERT_FALSE (accepted (s)) << n << " of " << good.size() << " bytes";
    }
}
