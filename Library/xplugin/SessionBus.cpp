/*
 * Finds, reads and checks the small JSON files through which the plug-ins share state. busFile
 * builds a path from a stem and the session id, readBusObject loads a bounded amount of text and
 * parses it to a bounded depth, and the readInt, readInt64 and readDouble helpers take single
 * fields out of the result. Bad content ends as a void var or a fallback value, not as an error.
 * No state is kept between calls.
 */
#include "xplugin/SessionBus.h"

#include "json/BoundedJson.h"
#include "text/Utf8Text.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace brannoc::xplugin
{
juce::File userApplicationDataFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE looks only in user-dirs.dirs; the environment is where XDG puts the config folder.
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (xdg));
   #endif
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

namespace
{
bool isSessionIdChar (juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Bus files may come from any program, so a hostile nesting depth must not reach JUCE's recursive parser.
constexpr int maxBusJsonDepth = 16;

// Converts by the var's own type, because a plain cast of an out-of-range double is undefined. For
// int, 3e9 gives 2147483647, -3e9 gives -2147483648 and NaN gives `absent`.
template <typename Int>
Int saturatingInt (const juce::var& v, Int absent)
{
    if (v.isDouble())
    {
        const double d = v;
        if (std::isnan (d))
            return absent;
        // 2^63 and 2^31 are exact in double, so these bounds compare without rounding surprises.
        const auto top = std::ldexp (1.0, std::numeric_limits<Int>::digits);
        if (d >= top)
            return std::numeric_limits<Int>::max();
        if (d < -top)
            return std::numeric_limits<Int>::min();
        // In range by now, so the cast only drops the fraction: 7.9 becomes 7.
        return (Int) d;
    }
    if (v.isInt64())
    {
        const auto i = (juce::int64) v;
        return (Int) juce::jlimit ((juce::int64) std::numeric_limits<Int>::min(), (juce::int64) std::numeric_limits<Int>::max(), i);
    }
    // What is left, such as an int, a bool or a string, goes through the var's own conversion.
    if constexpr (sizeof (Int) == 8)
        return (Int) (juce::int64) v;
    else
        return (Int) (int) v;
}
} // namespace

juce::Result createFolder (const juce::File& folder)
{
    auto created = juce::Result::ok();
    // The folder is tested before each attempt, so an existing one costs no creation call, and the
    // attempts are capped so that a path that can't be made ends the loop.
    for (int attempt = 0; attempt < 16 && ! folder.isDirectory(); ++attempt)
        created = folder.createDirectory();
    // Tests the folder itself once more, since another process may have made it although the last
    // attempt here failed.
    return folder.isDirectory() ? juce::Result::ok() : created;
}

juce::File crossPluginBusRoot (juce::Result* result)
{
    const auto folder = userApplicationDataFolder().getChildFile ("Brannoc Audio").getChildFile ("cross-plugin");
    const auto created = createFolder (folder);
    if (result != nullptr)
        *result = created;
    return folder;
}

juce::String effectiveSessionId (const juce::String& explicitId)
{
    auto id = explicitId;
    if (id.isEmpty())
        id = juce::SystemStats::getEnvironmentVariable ("BRANNOC_SESSION_ID", {});

    id = id.trim();
    juce::String kept;
    // The limit counts kept characters, not read ones, so dropped characters use up none of the
    // 48: "a b/c" gives "abc".
    for (auto p = id.getCharPointer(); ! p.isEmpty() && kept.length() < 48;)
        if (const auto c = p.getAndAdvance(); isSessionIdChar (c))
            kept += juce::String::charToString (c);
    return kept;
}

namespace detail
{
juce::File busFile (const juce::String& stem, const juce::String& explicitId)
{
    const auto id = effectiveSessionId (explicitId);
    const auto suffix = id.isEmpty() ? juce::String() : "-" + id;
    return crossPluginBusRoot().getChildFile (stem + suffix + ".json");
}

bool readBusText (const juce::File& file, juce::String& text)
{
    std::vector<char> bytes;

   #if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > maxBusFileBytes)
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    // One byte more than allowed, so that a file that grew after the size check shows up as too
    // long instead of being cut silently.
    bytes.resize ((size_t) maxBusFileBytes + 1);
    const auto got = in.read (bytes.data(), (int) bytes.size());
    if (got < 0 || got > maxBusFileBytes)
        return false;
    bytes.resize ((size_t) got);
   #else
    // Non-blocking open: a pipe put in the file's place must not stall the poller.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    // Checks the open descriptor, not the path, so the file examined is the one read below even if
    // the path is replaced meanwhile.
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBusFileBytes;
    if (ok)
    {
        bytes.resize ((size_t) maxBusFileBytes + 1);
        size_t total = 0;
        // read may return fewer bytes than asked for, so this goes on until end of file (0), an
        // error or a full buffer.
        while (total < bytes.size())
        {
            const auto got = ::read (fd, bytes.data() + total, bytes.size() - total);
            if (got == 0)
                break;
            if (got < 0)
            {
                ok = false;
                break;
            }
            total += (size_t) got;
        }
        // The file may have grown after fstat.
        ok = ok && total <= (size_t) maxBusFileBytes;
        bytes.resize (total);
    }
    ::close (fd);
    if (! ok)
        return false;
   #endif

    return brannoc::text::textFromUtf8 (bytes.data(), bytes.size(), text);
}

juce::var readBusObject (const juce::File& file)
{
    juce::String text;
    if (! readBusText (file, text))
        return {};
    auto json = brannoc::json::parseBounded (text, maxBusJsonDepth);
    return json.isObject() ? json : juce::var();
}

bool isFresh (int64_t stampMs, int64_t nowMs, int64_t maxAgeMs) noexcept
{
    // Written this way round so that an absurd stamp cannot overflow into freshness.
    return stampMs >= nowMs - maxAgeMs;
}

int64_t readInt64 (const juce::var& object, const char* key, int64_t absent)
{
    // Asking hasProperty first keeps a stored 0 apart from a missing key.
    return object.hasProperty (key) ? saturatingInt<int64_t> (object[key], absent) : absent;
}

int readInt (const juce::var& object, const char* key, int absent)
{
    return object.hasProperty (key) ? saturatingInt<int> (object[key], absent) : absent;
}

double readDouble (const juce::var& object, const char* key, double absent)
{
    const double d = object.getProperty (key, absent);
    return std::isfinite (d) ? d : absent;
}

int64_t wallClockMs() noexcept
{
    using namespace std::chrono;
    // The system clock, because stamps are compared between processes and a steady clock has no
    // fixed epoch.
    return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
}
} // namespace detail
} // namespace brannoc::xplugin
