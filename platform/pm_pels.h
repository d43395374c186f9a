// The paint's pel loops: a bitmap's blue-green-red scan lines into the
// window surface's 32-bit pels (GpiSetBitmapBits, or an unscaled blit of
// scan lines kept as they came), and the stretch of a blit that drops rows
// and columns (GpiBitBlt), from 32-bit pels or straight from the 24-bit
// scan lines, converting only the pels it shows. Each comes in a plain
// form, written as the mapping reads, and a fast one that gives the same
// pels: the columns mapped once per size, a halving of every second pel,
// AVX2 shuffles where the processor has them (platform/processor_features.h).
// Used by pm_graphics.cpp; tests and benchmarks compare the forms.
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

// Pictures of 32-bit pels and of blue-green-red bytes: row r from the top
// begins at `pels + r * stride` (pels) or `top + r * stride` (bytes), so
// scan lines stored from the bottom have a negative stride.
struct Picture {
    const uint32_t* pels;
    int width, height;
    ptrdiff_t stride;
};
struct BgrPicture {
    const uint8_t* top;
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

// Which source column each target column shows and which target rows each
// scan line shows, worked out once per size and kept between paints.
struct StretchMap {
    SourceRect source{};
    int targetWidth = 0, targetHeight = 0, pictureWidth = 0, pictureHeight = 0;
    // 2: column x0 + 2x, 1: column x0 + x (no clamping either way), 0: the
    // columns listed; -1 before the first size.
    int step = -1;
    std::vector<int> columns;
    // Target rows firstRow[s] to firstRow[s + 1] - 1, from the bottom, show
    // scan line s (counted from the bottom too).
    std::vector<int> firstRow;
};

// Works the map out for these sizes unless it holds them already; whether
// it changed.
bool Prepare(StretchMap* map, const SourceRect& source, int targetWidth, int targetHeight,
             int pictureWidth, int pictureHeight);

// One target row as the map says, from a picture row of 32-bit pels or of
// blue-green-red bytes (the whole row: the map picks the columns).
void MapRow(const uint32_t* row, const StretchMap& map, uint32_t* out);
void MapRow(const uint8_t* row, const StretchMap& map, uint32_t* out);

// Fills the whole target from the picture's source rectangle: target pel
// (x, y) shows source pel (x0 + x * width / targetWidth, y0 + y * height /
// targetHeight), both counted from the lower left, the quotients rounded
// down and the pel clamped into the picture. Rows and columns that a
// compression eliminates are dropped, not blended. From a BgrPicture only
// the pels shown are read and converted.
void Stretch(const Picture& picture, const SourceRect& source, StretchMap* map,
             const Target& target);
void Stretch(const BgrPicture& picture, const SourceRect& source, StretchMap* map,
             const Target& target);
void StretchPlain(const Picture& picture, const SourceRect& source, const Target& target);
void StretchPlain(const BgrPicture& picture, const SourceRect& source, const Target& target);

}  // namespace platform::pels
