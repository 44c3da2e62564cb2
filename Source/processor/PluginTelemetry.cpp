/*
 * Builds the starting record; note words hold -1 because 0 is itself a note.
 */
#include "PluginTelemetry.h"

namespace jv
{
Telemetry::Words Telemetry::initial() noexcept
{
    Words w {};
    w[loudnessA] = w[loudnessB] = fromFloat (-100.0f);
    w[note] = fromInt (-1);
    for (int i = firstVoiceNote; i < numWords; ++i)
        w[(size_t) i] = fromInt (-1);
    return w;
}
} // namespace jv
