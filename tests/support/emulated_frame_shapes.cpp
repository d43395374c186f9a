/*
 * Turns a well-formed camera JPEG into the variant a FrameShape stands for. Shape chooses among
 * four ways: bytes added after the end, a segment cut out or put in near the start, a decode and
 * new encode through Recoded, or a flat picture of half the size. The last two keep their result
 * in the object without a lock, so a FrameShaper serves one stream size and one thread at a time.
 */
#include "tests/support/emulated_frame_shapes.h"

#include <algorithm>

#include "tests/support/jpeg_peer.h"

namespace glimpy_test {

namespace {

struct Named {
    FrameShape shape;
    const char* name;
};
constexpr Named kNames[] = {
    {FrameShape::kCamera, "camera"},
    {FrameShape::kZeroPadded, "zero-padded"},
    {FrameShape::kFillPadded, "fill-padded"},
    {FrameShape::kGarbagePadded, "garbage-padded"},
    {FrameShape::kWholeBuffer, "whole-buffer"},
    {FrameShape::kNoApp0, "no-app0"},
    {FrameShape::kApp1First, "app1-first"},
    {FrameShape::k420, "4:2:0"},
    {FrameShape::k444, "4:4:4"},
    {FrameShape::kOwnHuffman, "own-huffman"},
    {FrameShape::kOtherSize, "other-size"},
    {FrameShape::kOtherSizeAtTimes, "other-size-at-times"},
    {FrameShape::kOversized, "oversized"},
};

using Bytes = std::vector<uint8_t>;

// The offset just past APP0, which must directly follow FF D8: two bytes for each marker, then the
// big-endian length, which counts its own two bytes. A length of 00 10 gives 4 + 16 = 20.
size_t App0End(const Bytes& f) {
    return 4 + (size_t(f[4]) << 8 | f[5]);
}

}  // namespace

std::string FrameShapeName(FrameShape shape) {
    for (const Named& n : kNames)
        if (n.shape == shape) return n.name;
    return "?";
}

bool FrameShapeNamed(const std::string& name, FrameShape* shape) {
    for (const Named& n : kNames)
        if (name == n.name) {
            *shape = n.shape;
            return true;
        }
    return false;
}

// Another sampling or the encoder's own tables: the camera's picture as
// libjpeg-turbo decodes it, compressed again.
Bytes FrameShaper::Recoded(const Bytes& camera) {
    if (camera == lastCamera_) return lastRecoded_;
    int w = 0, h = 0;
    const Bytes bgr = DecodeBgr(camera, &w, &h, true);
    Bytes rgb(bgr.size());
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    PeerJpegOptions o;
    if (shape_ == FrameShape::k420) o.yv = 2;
    if (shape_ == FrameShape::k444) o.yh = 1;
    o.optimize = shape_ == FrameShape::kOwnHuffman;
    lastCamera_ = camera;
    // A frame that does not decode is remembered as well, with an empty result.
    lastRecoded_ = bgr.empty() ? Bytes() : EncodePeerJpeg(rgb, w, h, o);
    return lastRecoded_;
}

Bytes FrameShaper::Shape(const Bytes& camera, uint64_t sequence, size_t buffer) {
    if (camera.size() < 20) return camera;
    auto padded = [&](Bytes pad) {
        Bytes f = camera;
        f.insert(f.end(), pad.begin(), pad.end());
        return f;
    };
    auto otherSize = [&] {
        if (otherSize_.empty())
            otherSize_ =
                EncodeCameraFrame(Bytes(size_t(w_ / 2) * (h_ / 2) * 3, 0x60), w_ / 2, h_ / 2);
        return otherSize_;
    };
    switch (shape_) {
        case FrameShape::kCamera:
            return camera;
        case FrameShape::kZeroPadded:
            return padded(Bytes(4096, 0));
        case FrameShape::kFillPadded:
            return padded(Bytes(301, 0xFF));
        case FrameShape::kGarbagePadded:
            return padded({0x00, 0x13, 0xFF, 0xD9, 0x42, 0xFF, 0x00, 0xFF, 0xD9, 0x07});
        case FrameShape::kWholeBuffer:
            // Nothing is added to a frame that already fills the buffer; the bare subtraction
            // would wrap round to a huge count.
            return padded(Bytes(buffer > camera.size() ? buffer - camera.size() : 0, 0));
        case FrameShape::kNoApp0: {
            Bytes f(camera.begin(), camera.begin() + 2);
            f.insert(f.end(), camera.begin() + long(App0End(camera)), camera.end());
            return f;
        }
        case FrameShape::kApp1First: {
            // The length 00 0C is 12: 2 for itself, 6 for "Exif" and two zeros, 4 for the rest.
            const Bytes app1 = {0xFF, 0xE1, 0x00, 0x0C, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
            Bytes f(camera.begin(), camera.begin() + 2);
            f.insert(f.end(), app1.begin(), app1.end());
            f.insert(f.end(), camera.begin() + 2, camera.end());
            return f;
        }
        case FrameShape::k420:
        case FrameShape::k444:
        case FrameShape::kOwnHuffman:
            return Recoded(camera);
        case FrameShape::kOtherSize:
            return otherSize();
        case FrameShape::kOtherSizeAtTimes:
            // Frames 1, 5, 9 and so on; frame 0 still has the stream's size.
            return sequence % 4 == 1 ? otherSize() : camera;
        case FrameShape::kOversized:
            // The padding alone exceeds the buffer, whatever the frame's own size.
            return padded(Bytes(buffer + 1000, 0));
    }
    return camera;
}

}  // namespace glimpy_test
