#pragma once

namespace brannoc::host
{
/** The host transport as a module sees it before each block. Fields are only meaningful when their flag is set. */
struct TransportSnapshot
{
    double bpm = 0.0;
    double ppqPosition = 0.0;
    bool isPlaying = false;
    bool bpmValid = false;
    bool ppqValid = false;
};
} // namespace brannoc::host
