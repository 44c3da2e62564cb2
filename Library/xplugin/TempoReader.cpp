/*
 * Reads the tempo file and shares the reading through one process-wide poller. start and stop
 * register and unregister a single user each, and current copies the last published reading
 * without touching the file.
 */
#include "xplugin/TempoReader.h"

namespace brannoc::xplugin
{
TempoReader::~TempoReader()
{
    stop();
}

void TempoReader::start (int periodMs)
{
    // A second start is ignored, its period included; to change the period, call stop first.
    if (started)
        return;
    detail::SharedTempoPoller::instance().addUser (periodMs);
    started = true;
}

void TempoReader::stop()
{
    // Makes stop repeatable, so the destructor can't remove another reader's registration.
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
    return busFile ("tempo-bus");
}

TempoSnapshot readTempoFile (const juce::File& file, int64_t nowMs)
{
    const auto json = readBusObject (file);
    if (! json.isObject() || ! isFresh (readInt64 (json, "timestampMs", 0), nowMs, 10000))
        return {};

    TempoSnapshot s;
    s.bpm = readDouble (json, "bpm", 0.0);
    s.transientId = readInt64 (json, "transientId", 0);
    // readDouble maps non-finite numbers to 0, so they fail this test too.
    s.valid = s.bpm > 0.0;
    return s;
}

SharedTempoPoller& SharedTempoPoller::instance()
{
    static SharedTempoPoller poller;
    return poller;
}

SharedTempoPoller::SharedTempoPoller()
    : BusPoller ("BrannocTempoBus", 300, [] { return readTempoFile (tempoBusFile(), wallClockMs()); }, TempoSnapshot {})
{
}
} // namespace detail
} // namespace brannoc::xplugin
