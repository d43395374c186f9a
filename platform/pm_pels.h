// The paint's pel loops: a bitmap's blue-green-red scan lines into the
// window surface's 32-bit pels (GpiSetBitmapBits), and the stretch of a
// blit that drops rows and columns (GpiBitBlt). Each comes in a plain form,
// written as the mapping reads, and a fast one that gives the same pels:
// the columns mapped once per size, a halving of every second pel, AVX2
// shuffles where the processor has them (not with GLIMPY_SIMD off). Used
// by pm_graphics.cpp; tests and benchmarks compare the forms.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::pels {

// Whether the fast forms run (on at start); off, the plain forms run
// everywhere. Not for use while a paint is under way.
void SetFastForms(bool on);
bool FastForms();
// Whether the fast forms may use AVX2: where the processor has it and the
// switch (on at start) allows it.
void SetVectorForms(bool on);
bool VectorForms();

// A 32-bit pel in the window surface's form, 0xFFRRGGBB.
constexpr uint32_t Pel(const uint8_t* bgr) {
    return 0xFF000000u | (uint32_t(bgr[2]) << 16) | (uint32_t(bgr[1]) << 8) | bgr[0];
}

// `count` pels of blue, green and red bytes into 32-bit pels.
void BgrToPels(const uint8_t* bgr, uint32_t* out, int count);
void BgrToPelsPlain(const uint8_t* bgr, uint32_t* out, int count);

// 32-bit pictures, rows from the top, `stride` pels from one row to the next.
struct Picture {
    const uint32_t* pels;
    int width, height;
    ptrdiff_t stride;
};
struct Target {
    uint32_t* pels;
    int width, height;
    ptrdiff_t stride;
};

// The source rectangle of a blit, counted from the lower left as the blit
// points are: lower-left corner (x, y), width and height.
struct SourceRect {
    int x, y, width, height;
};

// Which source column each target column shows, kept between paints and
// computed again only when the sizes change.
struct ColumnMap {
    int sourceX = 0, sourceWidth = 0, targetWidth = 0, pictureWidth = 0;
    // 2: column sx0 + 2x, 1: column sx0 + x (no clamping either way), 0:
    // the columns listed.
    int step = -1;
    std::vector<int> columns;
};

// Fills the whole target from the picture's source rectangle: target pel
// (x, y) shows source pel (x0 + x * width / targetWidth, y0 + y * height /
// targetHeight), both counted from the lower left, the quotients rounded
// down and the pel clamped into the picture. Rows and columns that a
// compression eliminates are dropped, not blended.
void Stretch(const Picture& picture, const SourceRect& source, ColumnMap* map,
             const Target& target);
void StretchPlain(const Picture& picture, const SourceRect& source, const Target& target);

}  // namespace platform::pels
