/*
 * Accepts a byte buffer as a bitmap only if it has exactly the wanted size, then copies its rows,
 * without their padding, into the caller's buffer. ReadBitmap runs its tests in a fixed order,
 * each bounding the reads or sums that follow, and the copy comes after the last of them. RowBytes
 * gives both the reader and BitmapFileLimit the length of a row in the file.
 */
#include "tools/bitmap_reader.h"

#include <cstring>

#include "platform/uvc_payload.h"

namespace glimpy {

namespace {
using platform::uvc::ReadLe16;
using platform::uvc::ReadLe32;
constexpr uint32_t kFileHeader = 14;  // "BM", size, two hotspots, pixel offset
constexpr uint32_t kOs2Header = 12;
constexpr uint32_t kWindowsHeader = 40;
constexpr uint32_t kLongestHeader = 124;

// Rows in the file are padded to a multiple of four bytes: a width of 5 gives 15 + 3 = 18, masked
// down to 16.
uint64_t RowBytes(uint32_t width) {
    return (uint64_t{width} * 3 + 3) & ~uint64_t{3};
}
}  // namespace

uint64_t BitmapFileLimit(uint32_t width, uint32_t height) {
    return kFileHeader + kLongestHeader + 256 * 4 + RowBytes(width) * height;
}

bool ReadBitmap(const uint8_t* f, size_t size, uint32_t width, uint32_t height, uint8_t* pixels,
                std::string* error) {
    // These 18 bytes cover the fixed reads at offsets 2, 10 and 14 below.
    if (size < kFileHeader + 4 || f[0] != 'B' || f[1] != 'M') {
        *error = "not a bitmap file";
        return false;
    }
    const uint32_t cbSize = ReadLe32(f + 2);
    const uint32_t offBits = ReadLe32(f + 10);
    const uint32_t cbFix = ReadLe32(f + 14);
    if (cbFix != kOs2Header && (cbFix < kWindowsHeader || cbFix > kLongestHeader)) {
        *error = "unknown bitmap header (length " + std::to_string(cbFix) + ")";
        return false;
    }
    if (size < kFileHeader + uint64_t{cbFix}) {
        *error = "bitmap header runs past the end of the file";
        return false;
    }
    if (cbSize != size) {
        *error = "bitmap header gives the file size " + std::to_string(cbSize) + ", the file has " +
                 std::to_string(size) + " bytes";
        return false;
    }
    // In 64 bits, negating the lowest 32-bit height, -2147483648, does not overflow, and a
    // negative width cannot equal the unsigned one asked for.
    int64_t cx, cy;
    uint32_t planes, bits, compression = 0, sizeImage = 0;
    if (cbFix == kOs2Header) {
        cx = ReadLe16(f + 18);
        cy = ReadLe16(f + 20);
        planes = ReadLe16(f + 22);
        bits = ReadLe16(f + 24);
    } else {
        cx = static_cast<int32_t>(ReadLe32(f + 18));
        cy = static_cast<int32_t>(ReadLe32(f + 22));
        planes = ReadLe16(f + 26);
        bits = ReadLe16(f + 28);
        compression = ReadLe32(f + 30);
        sizeImage = ReadLe32(f + 34);
    }
    if (planes != 1 || bits != 24 || compression != 0) {
        *error = "not an uncompressed 24-bit bitmap";
        return false;
    }
    const bool topDown = cy < 0;
    if (topDown) cy = -cy;
    if (cx != width || cy != height) {
        *error = "bitmap is " + std::to_string(cx) + "x" + std::to_string(cy) + ", not " +
                 std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    if (offBits < kFileHeader + cbFix) {
        *error = "pixel offset " + std::to_string(offBits) + " points into the bitmap's own header";
        return false;
    }
    const uint64_t stride = RowBytes(width);
    const uint64_t image = stride * height;
    if (sizeImage != 0 && (sizeImage < image || uint64_t{offBits} + sizeImage > size)) {
        *error = "bitmap header gives the image size " + std::to_string(sizeImage) +
                 ", which disagrees with the file";
        return false;
    }
    // Decides when the header leaves the image size at 0, which skips the test above.
    if (uint64_t{offBits} + image > size) {
        *error = "bitmap rows run past the end of the file";
        return false;
    }
    const size_t row = size_t{width} * 3;
    for (uint32_t r = 0; r < height; ++r) {
        // For a top-down file of height 3, picture row 0 comes from file row 2.
        uint32_t src = topDown ? height - 1 - r : r;
        std::memcpy(pixels + size_t{r} * row, f + offBits + src * stride, row);
    }
    return true;
}

}  // namespace glimpy
