// The bitmap reader of glimpy-tool encode: a 24-bit uncompressed bitmap file
// in the OS/2 1.x form (12-byte header) or the Windows form (a header of 40
// bytes or more, rows bottom-up or top-down) of a given size, read into the
// picture layout: rows bottom-up, 3 x width bytes of blue, green, red each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace glimpy {

// The largest file worth reading for a picture of that size: the longest
// header, a colour table of 256 entries and the rows.
uint64_t BitmapFileLimit(uint32_t width, uint32_t height);

// Every field is checked against the file before a byte of pixels is read:
// the header kind and length, the file size it states, a pixel offset past
// the headers, the rows inside the file. False with a one-line reason, and
// `pixels` (3 x width x height bytes) untouched.
bool ReadBitmap(const uint8_t* file, size_t size, uint32_t width, uint32_t height, uint8_t* pixels,
                std::string* error);

}  // namespace glimpy
