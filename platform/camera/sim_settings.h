// The simulated camera's settings: the picture source, the pace, the trace
// and the faults it injects, read from GLIMPY_SIM_* (a value it cannot use
// is said in one line with what it does instead).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "platform/os2_types.h"

namespace platform {

struct SimulatedCameraSettings {
    std::string source = "scene";  // "scene" or "dir:PATH"
    double speed = 1.0;            // 1 is real time
    std::string tracePath;         // every request, its bytes and return code
    double losePercent = 0;        // packets that never arrive
    double errorBitPercent = 0;    // packets with the error bit set
    double corruptPercent = 0;     // packets with a damaged payload byte
    // Requests that fail with the given code: setconfig, probe, probequery,
    // commit, setinterface, start, stop, release, close.
    std::map<std::string, APIRET> failures;
    bool failFirstStart = false;
    APIRET failFirstStartCode = ERROR_GEN_FAILURE;
    uint32_t seed = 1;
};

// Reads GLIMPY_SIM_SOURCE, GLIMPY_SIM_SPEED, GLIMPY_SIM_TRACE and
// GLIMPY_SIM_FAULTS.
SimulatedCameraSettings SimulatedCameraSettingsFromEnvironment();

}  // namespace platform
