// The wire format between the camera driver and the program: the UVC
// payload header that opens every isochronous packet, the little-endian
// words of USB requests and of the transfer buffer, and where a packet and
// its length entry sit in a transfer half. The driver writes this format and
// the program's streaming loop reads it, so both take it from here.
#pragma once
#include <cstdint>
#include <cstring>

#include "profile/profile_table.h"

namespace platform::uvc {

// Payload header: bHeaderLength, bmHeaderInfo, dwPresentationTime (PTS),
// then the source clock reference (SCR, 6 bytes).
inline constexpr uint32_t kPayloadHeaderLength = 12;
inline constexpr uint32_t kPresentationTimeOffset = 2;
inline constexpr uint32_t kSourceClockOffset = 6;

// bmHeaderInfo bits.
inline constexpr uint8_t kFID = 0x01;  // frame identifier, toggles per frame
inline constexpr uint8_t kEOF = 0x02;  // end of frame
inline constexpr uint8_t kPTS = 0x04;  // presentation time present
inline constexpr uint8_t kSCR = 0x08;  // source clock reference present
inline constexpr uint8_t kRES = 0x10;  // reserved
inline constexpr uint8_t kSTI = 0x20;  // still image
inline constexpr uint8_t kERR = 0x40;  // error in this packet
inline constexpr uint8_t kEOH = 0x80;  // end of header

// A packet the program takes: a 12-byte header with PTS and SCR, no error,
// no still image; FID and EOF may be anything.
inline constexpr uint8_t kAcceptMask = static_cast<uint8_t>(~(kFID | kEOF));
inline constexpr uint8_t kAcceptedInfo = kEOH | kSCR | kPTS;

// Little-endian words. The machines this runs on are little-endian.
inline uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// A transfer half of glimpy::kHalfBytes: packet i at i x stride, the length table of `packets`
// 16-bit entries ending 4 bytes before the half's end.
constexpr uint32_t LengthTableOffset(uint32_t packets) {
    return glimpy::kHalfBytes - 4 - 2 * packets;
}
constexpr uint32_t PacketOffset(uint32_t i, uint32_t stride) {
    return i * stride;
}

}  // namespace platform::uvc
