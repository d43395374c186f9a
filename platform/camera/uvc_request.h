// The control requests the program sends its camera, sorted once into the
// kinds a driver answers: SET_CONFIGURATION, SET_INTERFACE, the probe and
// commit of video streaming interface 1 (set or queried), and the rest. Also
// the fields of UVC 1.0's 26-byte probe and commit structure that a driver
// translates or fills in.
#pragma once
#include <cstdint>

#include "platform/os2_types.h"
#include "platform/uvc_payload.h"

namespace platform::uvc {

inline constexpr uint16_t kProbeBytes = 26;
inline constexpr uint32_t kProbeFormatIndex = 2;              // bFormatIndex
inline constexpr uint32_t kProbeFrameIndex = 3;               // bFrameIndex
inline constexpr uint32_t kProbeFrameInterval = 4;            // dwFrameInterval, 100 ns units
inline constexpr uint32_t kProbeMaxVideoFrameSize = 18;       // dwMaxVideoFrameSize
inline constexpr uint32_t kProbeMaxPayloadTransferSize = 22;  // dwMaxPayloadTransferSize

enum class RequestKind {
    kSetConfiguration,
    kSetInterface,  // of any interface: the value is the alternate setting
    kProbeSet,      // SET_CUR of VS_PROBE_CONTROL, 26 bytes
    kCommitSet,     // SET_CUR of VS_COMMIT_CONTROL
    kProbeQuery,    // GET_CUR, GET_MIN, GET_MAX or GET_DEF of either, 26 bytes
    kOther,
};

struct ControlRequest {
    uint8_t type = 0, request = 0;
    uint16_t value = 0, index = 0, wLength = 0;
    uint8_t* data = nullptr;  // the data stage, wLength bytes
    RequestKind kind = RequestKind::kOther;
    bool commit = false;  // a probe query or set of VS_COMMIT_CONTROL rather than VS_PROBE_CONTROL
};

// Reads a setup packet and its data stage; false unless length is 8 +
// wLength.
inline bool ReadControlRequest(uint8_t* packet, ULONG length, ControlRequest* r) {
    if (!packet || length < 8) return false;
    r->type = packet[0];
    r->request = packet[1];
    r->value = uvc::ReadLe16(packet + 2);
    r->index = uvc::ReadLe16(packet + 4);
    r->wLength = uvc::ReadLe16(packet + 6);
    if (length != 8u + r->wLength) return false;
    r->data = packet + 8;
    r->kind = RequestKind::kOther;
    r->commit = false;
    if (r->type == 0x00 && r->request == 0x09) {
        r->kind = RequestKind::kSetConfiguration;
    } else if (r->type == 0x01 && r->request == 0x0B && r->wLength == 0) {
        r->kind = RequestKind::kSetInterface;
    } else if ((r->index & 0xFF) == 1 && r->wLength == kProbeBytes &&
               (r->value == 0x0100 || r->value == 0x0200)) {
        r->commit = r->value == 0x0200;
        if (r->type == 0x21 && r->request == 0x01) {
            r->kind = r->commit ? RequestKind::kCommitSet : RequestKind::kProbeSet;
        } else if (r->type == 0xA1 && (r->request == 0x81 || r->request == 0x82 ||
                                       r->request == 0x83 || r->request == 0x87)) {
            r->kind = RequestKind::kProbeQuery;
        }
    }
    return true;
}

}  // namespace platform::uvc
