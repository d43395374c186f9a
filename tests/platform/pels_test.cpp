// The paint's pel loops: the fast forms (column map, halving, AVX2) give
// the plain forms' pels for every size and source rectangle, including
// those that reach past the picture and are clamped.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/pm_pels.h"

namespace {

using namespace platform;

struct Forms {
    bool fast, vectors;
};
const Forms kForms[] = {{true, true}, {true, false}};

// Restores the forms the layer starts with.
struct FormsGuard {
    ~FormsGuard() {
        pels::SetFastForms(true);
        pels::SetVectorForms(true);
    }
};

std::vector<uint8_t> Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Pels, BgrToPelsMatchesThePlainForm) {
    FormsGuard guard;
    const std::vector<uint8_t> bgr = Noise(3 * 200 + 3, 1);
    for (const Forms& f : kForms) {
        pels::SetFastForms(f.fast);
        pels::SetVectorForms(f.vectors);
        for (int offset : {0, 1, 2, 5})  // the scan line need not be aligned
            for (int count = 0; count <= 180; ++count) {
                std::vector<uint32_t> want(size_t(count) + 1, 0x12345678u), got = want;
                pels::BgrToPelsPlain(bgr.data() + offset, want.data(), count);
                pels::BgrToPels(bgr.data() + offset, got.data(), count);
                ASSERT_EQ(want, got)
                    << "vectors " << f.vectors << " offset " << offset << " count " << count;
                ASSERT_EQ(got[size_t(count)], 0x12345678u);  // nothing written past the pels
            }
    }
    const uint8_t pel[3] = {0x01, 0x80, 0xFE};  // blue, green, red
    EXPECT_EQ(pels::Pel(pel), 0xFFFE8001u);
}

TEST(Pels, StretchMatchesThePlainForm) {
    FormsGuard guard;
    constexpr int pw = 90, ph = 50;
    std::vector<uint32_t> picture(size_t(pw) * ph);
    std::mt19937 rng(2);
    for (auto& p : picture) p = 0xFF000000u | (rng() & 0xFFFFFF);
    struct Case {
        const char* what;
        pels::SourceRect source;
        int tw, th;
    };
    const Case cases[] = {
        {"half size", {0, 0, pw, ph}, pw / 2, ph / 2},
        {"half size, odd target", {0, 0, 2 * 43, ph}, 43, 25},
        {"half width, full height", {0, 0, pw, ph}, pw / 2, ph},
        {"full size", {0, 0, pw, ph}, pw, ph},
        {"rows only", {0, 0, pw, ph}, pw, 17},
        {"offset halving", {4, 6, 80, 40}, 40, 20},
        {"three to one", {0, 0, pw, ph}, 30, 16},
        {"enlarged", {0, 0, pw, ph}, 2 * pw + 3, 2 * ph - 1},
        {"past the right and top edges: clamped", {60, 30, 60, 40}, 30, 20},
        {"left of and below the picture: clamped", {-10, -8, 40, 30}, 20, 15},
        {"past the edge at the same width", {20, 0, pw, ph}, pw, ph},
        {"one pel", {5, 5, 1, 1}, 1, 1},
    };
    // The same picture as blue-green-red scan lines stored from the bottom,
    // as a bitmap holds them.
    std::vector<uint8_t> lines(size_t(pw) * ph * 3);
    for (int r = 0; r < ph; ++r)
        for (int x = 0; x < pw; ++x) {
            const uint32_t p = picture[size_t(r) * pw + x];
            uint8_t* b = &lines[(size_t(ph - 1 - r) * pw + x) * 3];
            b[0] = uint8_t(p), b[1] = uint8_t(p >> 8), b[2] = uint8_t(p >> 16);
        }
    const ptrdiff_t line = ptrdiff_t(pw) * 3;
    const pels::BgrPicture bgr{lines.data() + (ph - 1) * line, pw, ph, -line};
    pels::StretchMap map, bgrMap;  // kept from case to case, as between paints
    const pels::Picture pic{picture.data(), pw, ph, pw};
    for (const Case& c : cases)
        for (const Forms& f : kForms) {
            SCOPED_TRACE(c.what);
            const ptrdiff_t stride = c.tw + 3;  // rows need not be packed
            std::vector<uint32_t> want(size_t(stride) * c.th, 0), got = want, plainBgr = want,
                                                                  fastBgr = want;
            pels::StretchPlain(pic, c.source, pels::Target{want.data(), c.tw, c.th, stride});
            pels::StretchPlain(bgr, c.source, pels::Target{plainBgr.data(), c.tw, c.th, stride});
            ASSERT_EQ(want, plainBgr);
            pels::SetFastForms(f.fast);
            pels::SetVectorForms(f.vectors);
            pels::Stretch(pic, c.source, &map, pels::Target{got.data(), c.tw, c.th, stride});
            ASSERT_EQ(want, got) << "vectors " << f.vectors;
            pels::Stretch(bgr, c.source, &bgrMap, pels::Target{fastBgr.data(), c.tw, c.th, stride});
            ASSERT_EQ(want, fastBgr) << "from 24-bit lines, vectors " << f.vectors;
        }
    // At half size, target row r from the top shows picture row 2r + 1, and
    // column x column 2x: the rows and columns between are dropped.
    std::vector<uint32_t> half(size_t(pw / 2) * (ph / 2));
    pels::Stretch(pic, {0, 0, pw, ph}, &map, pels::Target{half.data(), pw / 2, ph / 2, pw / 2});
    for (int r = 0; r < ph / 2; ++r)
        for (int x = 0; x < pw / 2; ++x)
            ASSERT_EQ(half[size_t(r) * (pw / 2) + x], picture[size_t(2 * r + 1) * pw + 2 * x]);
}

}  // namespace
