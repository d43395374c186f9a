// A UVC 1.0 camera simulated in-process behind the driver calls: the
// control requests of configuration, probe and commit, the alternate
// settings of video streaming interface 1, and an isochronous Motion-JPEG
// stream paced in real time (or faster) into the two transfer halves.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/camera_device.h"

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

std::unique_ptr<CameraDevice> MakeSimulatedCamera(const SimulatedCameraSettings& settings);

// The camera's frame sizes by UVC frame index (1 to 7), as the profile
// table numbers them.
bool SimulatedFrameSize(uint8_t frameIndex, int* width, int* height);

// Bytes as the trace writes them: upper-case hexadecimal pairs, one blank
// apart.
std::string TraceHex(const uint8_t* p, size_t n);

}  // namespace platform
