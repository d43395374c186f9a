// libFuzzer target: the bitmap reader of glimpy-tool encode on arbitrary
// bytes, held in a buffer of exactly their size, for a small picture and for
// the 320x240 profile's. A file it accepts has its rows inside the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bitmap_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> pixels(320 * 240 * 3);
    std::vector<uint8_t> file(data, data + size);
    const uint32_t sizes[2][2] = {{32, 8}, {320, 240}};
    for (const auto& s : sizes) {
        std::string error;
        if (size > glimpy::BitmapFileLimit(s[0], s[1])) continue;
        if (glimpy::ReadBitmap(file.data(), file.size(), s[0], s[1], pixels.data(), &error)) {
            if (size < 26 + size_t{s[0]} * s[1] * 3) std::abort();
        } else if (error.empty() || error.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
