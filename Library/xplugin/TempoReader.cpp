#include "xplugin/TempoReader.h"

#include "PresetsJson.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace brannoc::xplugin
{
namespace
{
juce::File userApplicationDataFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE looks only in user-dirs.dirs; the environment is where XDG puts the config folder.
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (xdg));
    return juce::File ("~/.config");
   #else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #endif
}

bool isSessionIdChar (juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Bus files may come from any program, so a hostile nesting depth must not reach JUCE's recursive parser.
constexpr int maxBusJsonDepth = 16;
} // namespace

juce::File crossPluginBusRoot (juce::Result* result)
{
    const auto folder = userApplicationDataFolder().getChildFile ("Brannoc Audio").getChildFile ("cross-plugin");
    const auto created = folder.isDirectory() ? juce::Result::ok() : folder.createDirectory();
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
    for (auto p = id.getCharPointer(); ! p.isEmpty() && kept.length() < 48;)
        if (const auto c = p.getAndAdvance(); isSessionIdChar (c))
            kept += juce::String::charToString (c);
    return kept;
}

TempoReader::~TempoReader()
{
    stop();
}

void TempoReader::start (int periodMs)
{
    if (started)
        return;
    detail::SharedTempoPoller::instance().addUser (periodMs);
    started = true;
}

void TempoReader::stop()
{
    if (! started)
        return;
    detail::SharedTempoPoller::instance().removeUser();
    started = false;
}

TempoSnapshot TempoReader::current() const noexcept
{
    return detail::SharedTempoPoller::instance().published();
}

namespace detail
{
juce::File tempoBusFile()
{
    const auto id = effectiveSessionId ({});
    const auto suffix = id.isEmpty() ? juce::String() : "-" + id;
    return crossPluginBusRoot().getChildFile ("tempo-bus" + suffix + ".json");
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
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBusFileBytes;
    if (ok)
    {
        bytes.resize ((size_t) maxBusFileBytes + 1);
        size_t total = 0;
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

    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    text = stream.readEntireStreamAsString();
    return true;
}

TempoSnapshot readTempoFile (const juce::File& file, int64_t nowMs)
{
    juce::String text;
    if (! readBusText (file, text))
        return {};

    const auto json = jv::parseJsonBounded (text, maxBusJsonDepth);
    if (! json.isObject())
        return {};

    // A stamp in the future is fresh; written this way so that an absurd stamp cannot overflow.
    const auto stamp = (juce::int64) json.getProperty ("timestampMs", 0);
    if (stamp < nowMs - 10000)
        return {};

    TempoSnapshot s;
    s.bpm = (double) json.getProperty ("bpm", 0.0);
    s.transientId = (juce::int64) json.getProperty ("transientId", 0);
    if (! std::isfinite (s.bpm))
        s.bpm = 0.0;
    s.valid = s.bpm > 0.0;
    return s;
}

int64_t wallClockMs() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
}

SharedTempoPoller& SharedTempoPoller::instance()
{
    static SharedTempoPoller poller;
    return poller;
}

SharedTempoPoller::SharedTempoPoller() : juce::Thread ("BrannocTempoBus")
{
    publish ({});
}

SharedTempoPoller::~SharedTempoPoller()
{
    stopThread (1000);
}

void SharedTempoPoller::addUser (int periodMs)
{
    const std::lock_guard<std::mutex> lock (mutex);
    intervalMs = users == 0 ? periodMs : juce::jmin (intervalMs.load(), periodMs);
    ++users;
    if (! isThreadRunning())
        startThread();
    notify();
}

void SharedTempoPoller::removeUser()
{
    const std::lock_guard<std::mutex> lock (mutex);
    const bool last = users < 2;
    users = last ? 0 : users - 1;
    if (last)
    {
        stopThread (1000);
        publish ({});
        intervalMs = 300;
    }
}

void SharedTempoPoller::publish (const TempoSnapshot& s) noexcept
{
    uint32_t bpmWords[2], idWords[2];
    static_assert (sizeof (bpmWords) == sizeof (s.bpm) && sizeof (idWords) == sizeof (s.transientId));
    std::memcpy (bpmWords, &s.bpm, sizeof (bpmWords));
    std::memcpy (idWords, &s.transientId, sizeof (idWords));

    sequence.fetch_add (1);
    words[0].exchange (s.valid ? 1u : 0u);
    words[1].exchange (bpmWords[0]);
    words[2].exchange (bpmWords[1]);
    words[3].exchange (idWords[0]);
    words[4].exchange (idWords[1]);
    sequence.fetch_add (1);
}

TempoSnapshot SharedTempoPoller::published() const noexcept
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

        TempoSnapshot s;
        s.valid = w[0] != 0;
        std::memcpy (&s.bpm, w + 1, sizeof (s.bpm));
        std::memcpy (&s.transientId, w + 3, sizeof (s.transientId));
        return s;
    }
}

void SharedTempoPoller::run()
{
    while (! threadShouldExit())
    {
        publish (readTempoFile (tempoBusFile(), wallClockMs()));
        wait (intervalMs.load());
    }
}
} // namespace detail
} // namespace brannoc::xplugin
