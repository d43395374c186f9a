// Matches what the program asks for (a frame size, an interval, a payload
// size and a packet stride) to what a camera's descriptors offer.
#pragma once
#include <cstdint>
#include <string>

#include "platform/camera/uvc_descriptors.h"

namespace platform::uvc {

struct FrameChoice {
    const FormatInfo* format = nullptr;
    const FrameInfo* frame = nullptr;
};

// The first Motion-JPEG frame of width x height, or {null, null}.
FrameChoice FindFrame(const CameraDescription& d, uint16_t width, uint16_t height);

// The interval the frame offers that is nearest to the one asked for (the
// one asked for when the frame offers it).
uint32_t NearestInterval(const FrameInfo& f, uint32_t wanted);

// The smallest alternate setting whose packets carry payloadSize bytes per
// microframe and fit stride bytes; when none carries it, the largest that
// fits (also when payloadSize is 0, unknown). Null when no alternate
// setting fits stride.
const AlternateInfo* ChooseAlternate(const CameraDescription& d, uint32_t payloadSize,
                                     uint32_t stride);

// Why the camera has no Motion-JPEG frame of width x height ("" when it
// has one), e.g. "no 640x360 Motion-JPEG frame (offers 640x480, 1280x720)".
std::string WhyNoFrame(const CameraDescription& d, uint16_t width, uint16_t height);

// Why the camera cannot serve width x height with packets of at most stride
// bytes ("" when it can), e.g. "no 640x360 Motion-JPEG frame (offers
// 640x480, 1280x720)".
std::string WhyNotServed(const CameraDescription& d, uint16_t width, uint16_t height,
                         uint32_t stride);

// "640x480 (30, 15 fps), 1280x720 (10 fps)": the Motion-JPEG frames.
std::string DescribeFrames(const CameraDescription& d, bool withRates);

}  // namespace platform::uvc
