#pragma once

#include "xplugin/SessionBus.h"

#include <cstdint>

namespace brannoc::xplugin
{
/** The tempo sibling plug-ins publish for this session. */
struct TempoSnapshot
{
    bool valid = false;   // a fresh file with a positive, finite bpm was read
    double bpm = 0.0;
    int64_t transientId = 0;
};

/** A module's handle on the shared tempo poller: start (300) in prepare, current() on the audio thread,
    stop() (or the destructor) on the message thread. */
class TempoReader
{
public:
    TempoReader() = default;
    ~TempoReader();
    TempoReader (const TempoReader&) = delete;
    TempoReader& operator= (const TempoReader&) = delete;

    void start (int periodMs);
    void stop();

    /** Lock-free and allocation-free once the poller exists. */
    TempoSnapshot current() const noexcept;

    bool isStarted() const noexcept { return started; }

private:
    bool started = false;
};

namespace detail
{
/** "tempo-bus" + ("-" + session id when not empty) + ".json" inside the bus folder. */
juce::File tempoBusFile();

/** One reading of a tempo file, judged fresh against `nowMs` (milliseconds since 1970 UTC). */
TempoSnapshot readTempoFile (const juce::File& file, int64_t nowMs);

/** The one tempo poller thread "BrannocTempoBus" of the process, running while at least one TempoReader
    is started. */
class SharedTempoPoller : public BusPoller<TempoSnapshot>
{
public:
    static SharedTempoPoller& instance();

private:
    SharedTempoPoller();
};
} // namespace detail
} // namespace brannoc::xplugin
