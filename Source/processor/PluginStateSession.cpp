/*
 * Encodes a session as a binary ValueTree and decodes both that form and the older XML one.
 * readSession() checks the size, picks a reader by the leading bytes and lets it work on local
 * copies, which replace the caller's objects only on success. Each reader validates the raw bytes
 * before parsing them, then passes the snapshots through repairSnapshot(), whose changes collect
 * in the LoadLog. buildLoadReport() finally turns the result and that log into the text for the
 * user. The text scanners at the end guard the XML path and have to run before the XML parser.
 */
#include "PluginState.h"

#include "rack/StateReader.h"
#include "text/Utf8Text.h"

#include <cstring>

namespace jv
{
namespace
{
const juce::Identifier stateType { "JovrinState" }, jovrinType { "Jovrin" };
const juce::Identifier scenesType { "SCENES" }, comparisonsType { "COMPARISONS" };
const juce::Identifier versionProp { "version" }, presetProp { "preset" }, sceneProp { "scene" }, abProp { "ab" };
const juce::Identifier widthProp { "editorWidth" }, detailsProp { "editorDetails" };

bool isInteger (const juce::var& v) { return v.isInt() || v.isInt64(); }

Schema schemaOf (juce::int64 version)
{
    // Called once versions up to 1 are refused, so anything other than 2 or 3 is 4 or newer and is
    // read as current.
    return version == 2 ? Schema::format2 : (version == 3 ? Schema::format3 : Schema::current);
}

// Gives exactly N usable trees whatever the group holds. With two of three scenes stored, the
// first two are repaired and the third becomes a copy of the live tree. Children beyond N are not
// read.
template <size_t N>
std::array<juce::ValueTree, N> storedGroup (const juce::ValueTree& root, const juce::Identifier& type, const char* label,
                                            Schema schema, int preset, const juce::ValueTree& live, LoadLog& log,
                                            const HostParameters& params)
{
    const auto group = root.getChildWithName (type);
    if (! group.isValid() || group.getNumChildren() != (int) N)
        log.note ("stored " + juce::String (label) + " were incomplete; the missing ones start as the current settings");

    std::array<juce::ValueTree, N> trees;
    for (size_t i = 0; i < N; ++i)
    {
        // An absent group has no children, so each of its slots falls through to the live copy.
        if ((int) i < group.getNumChildren())
            trees[i] = repairSnapshot (group.getChild ((int) i), schema, preset, log, params);
        // Also catches a stored child of the wrong type, for which the repair gives an invalid
        // tree. Each slot gets its own copy, since plain ValueTree assignment would make them
        // share one node.
        if (! trees[i].isValid())
            trees[i] = live.createCopy();
    }
    return trees;
}

int storedIndex (const juce::ValueTree& root, const juce::Identifier& prop, int count, const char* what, LoadLog& log)
{
    const auto& v = root[prop];
    // Compared as int64 before narrowing: 4294967296 would turn into 0 as an int and pass for the
    // first entry.
    if (isInteger (v) && (juce::int64) v >= 0 && (juce::int64) v < count)
        return (int) v;
    log.note ("an unknown " + juce::String (what) + " selection was reset to the first");
    return 0;
}

const auto notASession = "Not a Jovrin session.";

juce::Result readBinary (const void* data, int size, const HostParameters& params, LoadedSession& out, LoadLog& log)
{
    brannoc::rack::StateReader reader (data, (size_t) size);
    // The reader must accept the tree and end exactly on the last byte, so trailing data is
    // refused. JUCE parses the bytes only after that; otherwise the root stays invalid and fails
    // the type test below.
    const bool sound = reader.tree (0) && reader.position == reader.size;
    const auto root = sound ? juce::ValueTree::readFromData (data, (size_t) size) : juce::ValueTree();

    if (! root.hasType (stateType))
        return juce::Result::fail (notASession);

    const auto& versionValue = root[versionProp];
    // Doubles and text are refused along with versions up to 1. A version above the present one is
    // loaded, with a note.
    if (! isInteger (versionValue) || (juce::int64) versionValue <= 1)
        return juce::Result::fail ("Unsupported state version.");
    const auto version = (juce::int64) versionValue;
    if (version > sessionVersion)
        log.note ("the session was saved by a newer version (format " + juce::String (version)
                  + "); everything this version understands was loaded");
    const auto schema = schemaOf (version);

    const auto liveStored = root.getChildWithName (jovrinType);
    if (! liveStored.isValid())
        return juce::Result::fail ("The session holds no settings.");

    // The session's own index comes first, then the one inside the live snapshot, and -1 if
    // neither is valid.
    auto preset = validPreset (root[presetProp], schema);
    if (preset == -2)
        preset = validPreset (liveStored[presetProp], schema);
    if (preset == -2)
    {
        preset = -1;
        log.note ("a preset this version does not have is kept as a custom preset");
    }

    auto& parts = out.parts;
    parts.live = repairSnapshot (liveStored, schema, preset, log, params);
    // The repair prefers the index stored in the snapshot, so the session's choice is put back
    // over it. With 3 at the root and 5 in the snapshot, the result is 3 in both places.
    parts.live.setProperty (presetProp, preset, nullptr);
    parts.preset = preset;
    parts.scenes = storedGroup<3> (root, scenesType, "scenes", schema, preset, parts.live, log, params);
    parts.sides = storedGroup<2> (root, comparisonsType, "A/B versions", schema, preset, parts.live, log, params);

    for (const auto& child : root)
        if (! child.hasType (jovrinType) && ! child.hasType (scenesType) && ! child.hasType (comparisonsType))
            log.note ("unknown parts of the session were ignored");

    parts.scene = storedIndex (root, sceneProp, 3, "scene", log);
    parts.ab = storedIndex (root, abProp, 2, "A/B side", log);

    const auto& width = root[widthProp];
    // A width of 0, a negative one or one above the maximum counts as absent, and
    // restoreStateInternal() then keeps the present width.
    out.hasEditorWidth = isInteger (width) && (juce::int64) width > 0 && (juce::int64) width <= maxEditorWidth;
    parts.editorWidth = out.hasEditorWidth ? (int) width : 0;
    const auto& details = root[detailsProp];
    parts.editorDetails = details.isInt() && (int) details == 1 ? 1 : 0;
    out.legacy = false;
    return juce::Result::ok();
}

juce::Result readLegacy (const std::uint8_t* bytes, int size, const HostParameters& params, LoadedSession& out, LoadLog& log)
{
    std::int32_t declared = 0;
    // The block is four marker bytes, a little-endian 32-bit length, then the text. memcpy avoids
    // an unaligned read, and readSession() has made sure that at least nine bytes exist.
    std::memcpy (&declared, bytes + 4, sizeof declared);
    declared = (std::int32_t) juce::ByteOrder::swapIfBigEndian ((juce::uint32) declared);
    if (declared <= 0)
        return juce::Result::fail (notASession);

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    // The declared length is not taken beyond the data: in a block of 100 bytes that declares 200,
    // 92 are used. A NUL inside that span ends the text earlier.
    auto length = (size_t) juce::jmin (size - 8, (int) declared);
    if (const auto* nul = std::memchr (text, 0, length))
        length = (size_t) (static_cast<const char*> (nul) - text);

    juce::String decoded;
    if (! brannoc::text::textFromUtf8 (text, length, decoded))
        return juce::Result::fail (notASession);
    // Both text checks come before the parser, so refused text is never built into elements.
    if (! legacyNestingWithin (text, length, 8))
        return juce::Result::fail ("The session is nested too deeply to be real.");
    // The XML parser expands entities a document declares, so a few hundred bytes could ask for gigabytes.
    if (legacyDeclaresEntities (text, length))
        return juce::Result::fail (notASession);

    const auto xml = juce::XmlDocument::parse (decoded);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Jovrin"))
        return juce::Result::fail (notASession);

    // The tag matched without regard to case; the repair wants the exact type, or it would drop everything.
    juce::ValueTree converted (jovrinType);
    converted.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    auto& parts = out.parts;
    // A legacy session without a preset property falls back to factory entry 0, while one with an
    // unusable value becomes -1.
    parts.live = repairSnapshot (converted, Schema::legacyXml, 0, log, params);
    parts.preset = (int) parts.live[presetProp];
    parts.scene = 0;
    parts.ab = 0;
    // Scenes and sides stay empty here; this flag makes restoreStateInternal() fill them from the
    // restored sound.
    out.legacy = true;
    out.hasEditorWidth = false;
    return juce::Result::ok();
}

// Skips to just after the next occurrence of end, or to the end of the text.
size_t skipPast (const char* text, size_t length, size_t from, const char* end)
{
    const auto n = std::strlen (end);
    // The bound keeps the comparison inside the text. An unclosed comment or section therefore
    // runs to the end and stops the scan.
    for (size_t i = from; i + n <= length; ++i)
        if (std::memcmp (text + i, end, n) == 0)
            return i + n;
    return length;
}

bool startsWith (const char* text, size_t length, size_t at, const char* prefix, bool ignoreCase = false)
{
    const auto n = std::strlen (prefix);
    // A prefix that would run past the end is no match, so callers may ask at any position up to
    // length.
    if (at + n > length)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        auto a = text[at + i], b = prefix[i];
        if (ignoreCase)
        {
            a = (char) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) a);
            b = (char) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) b);
        }
        if (a != b)
            return false;
    }
    return true;
}
} // namespace

juce::ValueTree sessionTree (const SessionParts& parts)
{
    juce::ValueTree root (stateType);
    root.setProperty (versionProp, sessionVersion, nullptr);
    root.setProperty (presetProp, parts.preset, nullptr);
    root.setProperty (sceneProp, parts.scene, nullptr);
    // Width and details are left out when they are 0, and readBinary() reads their absence as no
    // stored width and details off.
    if (parts.editorWidth > 0)
        root.setProperty (widthProp, parts.editorWidth, nullptr);
    if (parts.editorDetails != 0)
        root.setProperty (detailsProp, 1, nullptr);
    root.setProperty (abProp, parts.ab, nullptr);

    // Appending makes the root the parent of these trees, so each must come without a parent of
    // its own; getStateInformation() passes copies for that reason.
    root.appendChild (parts.live, nullptr);
    juce::ValueTree scenes (scenesType), sides (comparisonsType);
    for (const auto& s : parts.scenes)
        scenes.appendChild (s, nullptr);
    for (const auto& s : parts.sides)
        sides.appendChild (s, nullptr);
    root.appendChild (scenes, nullptr);
    root.appendChild (sides, nullptr);
    return root;
}

void writeSession (const juce::ValueTree& session, juce::MemoryBlock& block)
{
    block.reset();
    // The false makes the stream start at the beginning of the block rather than append. The block
    // is trimmed to its final size when the stream goes out of scope.
    juce::MemoryOutputStream out (block, false);
    session.writeToStream (out);
}

juce::Result readSession (const void* data, int sizeInBytes, const HostParameters& params, LoadedSession& out, LoadLog& log)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxSessionBytes)
        return juce::Result::fail ("Invalid state size.");

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    LoadedSession loaded;
    // Starts from the caller's log, so entries already there survive. On failure neither out nor
    // log is touched.
    LoadLog repairs = log;
    // Nine bytes are the marker, the length and at least one character of text. Anything shorter
    // goes to the binary reader even if it begins with the marker.
    const auto result = (sizeInBytes >= 9 && std::memcmp (bytes, "VC2!", 4) == 0)
                            ? readLegacy (bytes, sizeInBytes, params, loaded, repairs)
                            : readBinary (data, sizeInBytes, params, loaded, repairs);
    if (result.wasOk())
    {
        out = std::move (loaded);
        log = std::move (repairs);
    }
    return result;
}

// Counts open elements in one pass without building anything. With maxDepth 2,
// "<a><b></b><c></c></a>" passes and "<a><b><c>" fails at the third tag.
bool legacyNestingWithin (const char* text, size_t length, int maxDepth)
{
    int depth = 0;
    size_t i = 0;
    while (i < length)
    {
        const auto* lt = static_cast<const char*> (std::memchr (text + i, '<', length - i));
        if (lt == nullptr)
            return true;
        i = (size_t) (lt - text) + 1;

        // Comments and CDATA are tested before the general "!" case, which would stop at the first
        // ">" inside them and take their content for tags.
        if (startsWith (text, length, i, "!--"))
            i = skipPast (text, length, i + 3, "-->");
        else if (startsWith (text, length, i, "![CDATA["))
            i = skipPast (text, length, i + 8, "]]>");
        else if (startsWith (text, length, i, "?") || startsWith (text, length, i, "!"))
            i = skipPast (text, length, i, ">");
        else if (startsWith (text, length, i, "/"))
        {
            i = skipPast (text, length, i, ">");
            // Held at 0, so stray closing tags cannot earn room for extra nesting later.
            depth = juce::jmax (0, depth - 1);
        }
        else
        {
            char quote = 0;
            for (; i < length; ++i)
            {
                const auto c = text[i];
                // A ">" inside a quoted attribute value does not end the tag, as in <a b="x>y">.
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            // A tag that never closes opens nothing more; whether such text is acceptable is left
            // to the parser.
            if (i >= length)
                return true;
            // A self-closing tag leaves the depth alone. Index i - 1 is valid because i is at
            // least one past the "<".
            if (text[i - 1] != '/')
            {
                if (depth >= maxDepth)
                    return false;
                ++depth;
            }
            ++i;
        }
    }
    return true;
}

bool legacyDeclaresEntities (const char* text, size_t length)
{
    // Searches the whole text, so a declaration inside a comment or CDATA section is reported as
    // well. Letter case is ignored.
    for (size_t i = 0; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '!'
            && (startsWith (text, length, i + 2, "DOCTYPE", true) || startsWith (text, length, i + 2, "ENTITY", true)))
            return true;
    return false;
}

StateLoadReport buildLoadReport (const juce::Result& result, const LoadLog& log)
{
    StateLoadReport report;
    // Failure is tested first and the log is not consulted, so the refusal reason is the only
    // item.
    if (result.failed())
    {
        report.status = StateLoadReport::refused;
        report.message = "The session could not be loaded: " + result.getErrorMessage() + " Settings were left unchanged.";
        report.items.add (result.getErrorMessage());
        return report;
    }
    if (log.clean())
    {
        report.status = StateLoadReport::clean;
        return report;
    }

    // A count of 0 adds no line, 1 gives "1 missing setting set to default" and 3 gives "3 missing
    // settings set to default".
    auto counted = [&] (int n, const char* noun, const char* rest) {
        if (n > 0)
            report.items.add (juce::String (n) + " " + noun + (n == 1 ? "" : "s") + " " + rest);
    };
    counted (log.unknown, "unknown setting", "ignored");
    counted (log.missing, "missing setting", "set to default");
    counted (log.outOfRange, "value", "outside the legal range adjusted");
    counted (log.duplicate, "duplicate setting", "ignored");
    report.items.addArray (log.notes);

    report.status = StateLoadReport::repaired;
    report.message = "The session was loaded with repairs: " + report.items.joinIntoString ("; ") + ".";
    return report;
}
} // namespace jv
