#include "capture/obtain_thread.h"

#include <cstring>

#include "capture/driver_interface.h"
#include "capture/stream_frames.h"
#include "report/error_reporting.h"

GLIMPY_BEGIN

namespace {
constexpr uint8_t kSetConfiguration[8] = {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
// clang-format off
constexpr uint8_t kProbe[34] = {
    0x21, 0x01, 0x00, 0x01, 0x01, 0x00, 0x1A, 0x00,  // SET_CUR VS_PROBE_CONTROL, 26 bytes
    0x01, 0x00,                                      // bmHint: frame interval fixed
    0x02,                                            // bFormatIndex: Motion-JPEG
    bFrameIndex,                                     //
    kFrameInterval & 0xFF, (kFrameInterval >> 8) & 0xFF,  // dwFrameInterval
    (kFrameInterval >> 16) & 0xFF, kFrameInterval >> 24,
};
// clang-format on
constexpr uint8_t kProbeQuery[34] = {0xA1, 0x81, 0x00, 0x01, 0x01, 0x00, 0x1A, 0x00};
constexpr uint8_t kCommit[34] = {0x21, 0x01, 0x00, 0x02, 0x01, 0x00, 0x1A, 0x00};
constexpr uint8_t kSetInterface[8] = {0x01, 0x0B, bAlternateSetting, 0x00, 0x01, 0x00, 0x00, 0x00};
}  // namespace

uint8_t SetConfigurationPacket[8];
uint8_t ProbePacket[34];
uint8_t ProbeQueryPacket[34];
uint8_t CommitPacket[34];
uint8_t SetInterfacePacket[8];

void ResetNegotiationPackets() {
    std::memcpy(SetConfigurationPacket, kSetConfiguration, 8);
    std::memcpy(ProbePacket, kProbe, 34);
    std::memcpy(ProbeQueryPacket, kProbeQuery, 34);
    std::memcpy(CommitPacket, kCommit, 34);
    std::memcpy(SetInterfacePacket, kSetInterface, 8);
}

namespace {
// The packets hold their load-time contents before anything runs.
struct LoadPackets {
    LoadPackets() { ResetNegotiationPackets(); }
} loadPackets;
}  // namespace

APIRET NegotiateStream() {
    APIRET rc = ControlTransfer(SetConfigurationPacket, 8);
    if (rc != NO_ERROR) return rc;
    rc = ControlTransfer(ProbePacket, 34);
    if (rc != NO_ERROR) return rc;
    rc = ControlTransfer(ProbeQueryPacket, 34);
    if (rc != NO_ERROR) return rc;
    std::memcpy(CommitPacket + 8, ProbeQueryPacket + 8, 26);  // unchanged, unchecked
    rc = ControlTransfer(CommitPacket, 34);
    if (rc != NO_ERROR) return rc;
    rc = ControlTransfer(SetInterfacePacket, 8);
    if (rc != NO_ERROR) return rc;
    // The start request is always sent twice; only the second one's code counts.
    (void)StartRequest();
    return StartRequest();
}

void ObtainThread(ULONG) {
    HAB hab = StartWorker();
    APIRET rc = NegotiateStream();
    if (rc != NO_ERROR) ReportWorkerFailure(hab, rc, kStrObtainError);
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
    rc = StreamFrames();
    ReportWorkerFailure(hab, rc, kStrObtainError);
}

APIRET CloseCamera() {
    // The teardown goes on whatever the camera answers: the stream may never
    // have started, and the handle is closed in any case.
    (void)StopRequest();
    SetInterfacePacket[2] = 0;
    SetInterfacePacket[3] = 0;
    (void)ControlTransfer(SetInterfacePacket, 8);
    return DosClose(CameraHandle);
}

GLIMPY_END
