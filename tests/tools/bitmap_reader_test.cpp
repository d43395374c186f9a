// The bitmap reader of glimpy-tool encode on well-formed files of both
// header kinds and on files whose fields disagree with themselves or with
// the file. Each file is held in a buffer of exactly its size, so a read
// past its end is caught by the address sanitizer.
#include "tools/bitmap_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/uvc_payload.h"

namespace glimpy {
namespace {

// Builds small bitmaps in memory, passes them through ReadBitmap and checks both the pixels and
// the refusals. Bitmap makes a well-formed file, a test may then alter its bytes, and Read hands
// over a copy together with a picture buffer filled with 0xAA. Accepted files are compared with
// each other or with the known pixel pattern; refused ones must leave the fill untouched and name
// a fitting reason. All of them share kW and kH, so a row is 96 bytes and the pixels take 768.
constexpr uint32_t kW = 32, kH = 8;  // 3W is a multiple of 4: no row padding

// A 24-bit bitmap whose pixel i of the file is byte value i % 251.
std::vector<uint8_t> Bitmap(bool windows, bool topDown = false) {
    // The pixels start right after the headers, at 14 + 12 = 26 or 14 + 40 = 54, which makes files
    // of 794 and 822 bytes.
    const uint32_t header = windows ? 40 : 12;
    const uint32_t off = 14 + header;
    std::vector<uint8_t> f(off + kW * kH * 3, 0);
    f[0] = 'B';
    f[1] = 'M';
    platform::uvc::WriteLe32(&f[2], static_cast<uint32_t>(f.size()));
    platform::uvc::WriteLe32(&f[10], off);
    platform::uvc::WriteLe32(&f[14], header);
    if (windows) {
        platform::uvc::WriteLe32(&f[18], kW);
        // A negative height marks rows stored from the top down, here -8 written as 0xFFFFFFF8.
        platform::uvc::WriteLe32(&f[22],
                                 topDown ? static_cast<uint32_t>(-static_cast<int32_t>(kH)) : kH);
        platform::uvc::WriteLe16(&f[26], 1);
        platform::uvc::WriteLe16(&f[28], 24);
    } else {
        // Width and height are 16-bit in the short header, so the planes and the bit count sit at
        // 22 and 24 instead of 26 and 28.
        platform::uvc::WriteLe16(&f[18], kW);
        platform::uvc::WriteLe16(&f[20], kH);
        platform::uvc::WriteLe16(&f[22], 1);
        platform::uvc::WriteLe16(&f[24], 24);
    }
    // With 251 the eight rows start with 0, 96, 192, 37, 133, 229, 74 and 170, so a swapped or
    // shifted row shows.
    for (size_t i = off; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i - off) % 251);
    return f;
}

bool Read(const std::vector<uint8_t>& file, std::vector<uint8_t>* pixels, std::string* error) {
    // A file cut with resize keeps its old capacity, and a read past its end could stay inside
    // that allocation unnoticed; the copy has no such slack.
    std::vector<uint8_t> exact(file);  // exactly the file's size on the heap
    pixels->assign(kW * kH * 3, 0xAA);
    return ReadBitmap(exact.data(), exact.size(), kW, kH, pixels->data(), error);
}

TEST(BitmapReader, BothHeaderKindsAndTopDownRowsGiveTheSamePicture) {
    std::vector<uint8_t> os2, win, down;
    std::string error;
    ASSERT_TRUE(Read(Bitmap(false), &os2, &error)) << error;
    ASSERT_TRUE(Read(Bitmap(true), &win, &error)) << error;
    EXPECT_EQ(os2, win);
    for (size_t i = 0; i < os2.size(); ++i) ASSERT_EQ(os2[i], i % 251);
    // Top-down rows are stored bottom-up in the picture.
    ASSERT_TRUE(Read(Bitmap(true, true), &down, &error)) << error;
    const size_t row = kW * 3;
    // Row 0 of the one must equal row 7 of the other, so its first byte is 672 % 251 = 170.
    for (uint32_t r = 0; r < kH; ++r)
        EXPECT_EQ(0, std::memcmp(&down[r * row], &win[(kH - 1 - r) * row], row)) << "row " << r;
}

TEST(BitmapReader, AColourTableBeforeThePixelsIsSteppedOver) {
    std::vector<uint8_t> f = Bitmap(true);
    // The 16 bytes push the pixels from 54 to 70. The stated size and the pixel offset must both
    // follow, or the size would disagree with the file and the offset would point at the 0x55
    // bytes.
    f.insert(f.begin() + 54, 16, 0x55);
    platform::uvc::WriteLe32(&f[2], static_cast<uint32_t>(f.size()));
    platform::uvc::WriteLe32(&f[10], 54 + 16);
    std::vector<uint8_t> pixels, plain;
    std::string error;
    ASSERT_TRUE(Read(f, &pixels, &error)) << error;
    ASSERT_TRUE(Read(Bitmap(true), &plain, &error));
    EXPECT_EQ(pixels, plain);
}

// A spoil changes a well-formed file in place, at field offsets that hold only for the header kind
// chosen by windows.
struct BadCase {
    const char* name;
    bool windows;
    void (*spoil)(std::vector<uint8_t>& f);
    const char* reason;  // a part of the one-line reason
};

// Some cases sit on the edge of a rule: 25 and 53 are the last offsets still inside the two
// headers, and offset 60 ends the rows at 60 + 768 = 828 in a file of 822 bytes.
const BadCase kBadCases[] = {
    {"os2 offset 0", false, [](auto& f) { platform::uvc::WriteLe32(&f[10], 0); },
     "into the bitmap's own header"},
    {"os2 offset 1", false, [](auto& f) { platform::uvc::WriteLe32(&f[10], 1); },
     "into the bitmap's own header"},
    {"os2 offset 13", false, [](auto& f) { platform::uvc::WriteLe32(&f[10], 13); },
     "into the bitmap's own header"},
    {"os2 offset 14", false, [](auto& f) { platform::uvc::WriteLe32(&f[10], 14); },
     "into the bitmap's own header"},
    {"os2 offset 25", false, [](auto& f) { platform::uvc::WriteLe32(&f[10], 25); },
     "into the bitmap's own header"},
    {"windows offset 0", true, [](auto& f) { platform::uvc::WriteLe32(&f[10], 0); },
     "into the bitmap's own header"},
    {"windows offset 53", true, [](auto& f) { platform::uvc::WriteLe32(&f[10], 53); },
     "into the bitmap's own header"},
    {"offset far past the end", true,
     [](auto& f) { platform::uvc::WriteLe32(&f[10], 0xFFFFFFF0u); }, "past the end"},
    {"stated size too small", false,
     [](auto& f) { platform::uvc::WriteLe32(&f[2], static_cast<uint32_t>(f.size() - 1)); },
     "file size"},
    {"stated size too large", true,
     [](auto& f) { platform::uvc::WriteLe32(&f[2], static_cast<uint32_t>(f.size() + 3)); },
     "file size"},
    {"rows past the end", false,
     [](auto& f) {
         f.resize(f.size() - 1);
         // The size is restated after the cut so that only the rows are at fault: 26 + 768 = 794
         // against 793 bytes.
         platform::uvc::WriteLe32(&f[2], static_cast<uint32_t>(f.size()));
     },
     "past the end"},
    {"rows past the end by the offset", true, [](auto& f) { platform::uvc::WriteLe32(&f[10], 60); },
     "past the end"},
    {"image size too small", true,
     [](auto& f) { platform::uvc::WriteLe32(&f[34], kW * kH * 3 - 1); }, "image size"},
    {"image size past the file", true,
     [](auto& f) { platform::uvc::WriteLe32(&f[34], kW * kH * 3 + 4); }, "image size"},
    {"header longer than the file", true,
     [](auto& f) {
         // The header would end at 14 + 124 = 138 in a file of 100 bytes; the size field is set to
         // agree, so it cannot be the reason.
         platform::uvc::WriteLe32(&f[14], 124);
         f.resize(100);
         platform::uvc::WriteLe32(&f[2], 100);
     },
     "past the end"},
    {"unknown header length", true, [](auto& f) { platform::uvc::WriteLe32(&f[14], 20); },
     "unknown bitmap header"},
    {"huge header length", true, [](auto& f) { platform::uvc::WriteLe32(&f[14], 0xFFFFFFF0u); },
     "unknown bitmap header"},
    {"other width", false, [](auto& f) { platform::uvc::WriteLe16(&f[18], kW + 16); }, "not 32x8"},
    {"most negative height", true, [](auto& f) { platform::uvc::WriteLe32(&f[22], 0x80000000u); },
     "not 32x8"},
    {"8 bits", true, [](auto& f) { platform::uvc::WriteLe16(&f[28], 8); }, "24-bit"},
    {"compressed", true, [](auto& f) { platform::uvc::WriteLe32(&f[30], 1); }, "24-bit"},
    {"not BM", false, [](auto& f) { f[1] = 'A'; }, "not a bitmap"},
    {"shorter than a header", false, [](auto& f) { f.resize(17); }, "not a bitmap"},
};

TEST(BitmapReader, FilesThatDisagreeWithThemselvesAreRefusedUnread) {
    for (const BadCase& c : kBadCases) {
        std::vector<uint8_t> f = Bitmap(c.windows);
        c.spoil(f);
        std::vector<uint8_t> pixels;
        std::string error;
        EXPECT_FALSE(Read(f, &pixels, &error)) << c.name;
        // Checking the reason as well shows that the intended rule refused the file, not another
        // that also objects to it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(pixels, std::vector<uint8_t>(kW * kH * 3, 0xAA)) << c.name << ": pixels written";
    }
}

TEST(BitmapReader, TheFileLimitHoldsTheLongestHeaderAndTheRows) {
    EXPECT_EQ(BitmapFileLimit(640, 360), 14u + 124 + 1024 + 640 * 360 * 3);
    EXPECT_GE(BitmapFileLimit(kW, kH), Bitmap(true).size());
}

}  // namespace
}  // namespace glimpy
