#include "platform/pm_pels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/processor_features.h"

namespace platform::pels {

namespace {

bool fast = true;
bool vectorsWanted = true;

// Kept here: the paint asks for every row.
bool HasAvx2() {
    static const bool has = Processor().avx2;
    return has;
}

// Eight pels from 24 bytes: a 32-byte load whose 32-bit words 0-3 and 3-6
// go to the two 128-bit lanes, so that each lane holds four pels in its
// first 12 bytes, spread to four words with the top byte set. The load
// reads 8 bytes past the eight pels.
__attribute__((target("avx2"), always_inline)) inline __m256i EightPels(const uint8_t* bgr) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                         0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgr));
    return _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, lanes), spread),
                           opaque);
}

// The even words of two vectors of eight, put back in order across the lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i EvenWords(__m256i a, __m256i b) {
    __m256i even = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_permute4x64_epi64(even, _MM_SHUFFLE(3, 1, 2, 0));
}

// The pels EightPels' 32-byte load touches, three bytes each: 11. A vector
// loop runs while the row still holds them, so that no load reads past it.
constexpr int kPelsUnderLoad = (32 + 2) / 3;
// The halving's second load begins 8 pels into the 16 it halves and touches
// 11: 8 + 11 of the 2 * count pels must remain, that is 10 halved ones.
constexpr int kHalvedUnderLoads = (8 + kPelsUnderLoad + 1) / 2;

// The last pels of a row, whose loads would reach past it, are done one by
// one in both.
__attribute__((target("avx2"))) void BgrToPelsAvx2(const uint8_t* bgr, uint32_t* out, int count) {
    int x = 0;
    for (; x + kPelsUnderLoad <= count; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), EightPels(bgr + 3 * x));
    BgrToPelsPlain(bgr + 3 * x, out + x, count - x);
}

// Every second pel of 2 * count blue-green-red pels.
__attribute__((target("avx2"))) void HalveBgrAvx2(const uint8_t* bgr, uint32_t* out, int count) {
    int x = 0;
    for (; x + kHalvedUnderLoads <= count; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            EvenWords(EightPels(bgr + 6 * x), EightPels(bgr + 6 * x + 24)));
    for (; x < count; ++x) out[x] = Pel(bgr + 6 * x);
}

// Every second pel of 2 * count 32-bit pels.
__attribute__((target("avx2"))) void HalveAvx2(const uint32_t* in, uint32_t* out, int count) {
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), EvenWords(a, b));
    }
    for (; x < count; ++x) out[x] = in[2 * x];
}

// What the stretch does with a row of either picture: the pel of a column,
// the row from a column on, a run of pels as they are, every second pel.
uint32_t PelAt(const uint32_t* row, int x) {
    return row[x];
}
uint32_t PelAt(const uint8_t* row, int x) {
    return Pel(row + 3 * x);
}
const uint32_t* From(const uint32_t* row, int x) {
    return row + x;
}
const uint8_t* From(const uint8_t* row, int x) {
    return row + 3 * x;
}
const uint32_t* RowOf(const Picture& p, int r) {
    return p.pels + r * p.stride;
}
const uint8_t* RowOf(const BgrPicture& p, int r) {
    return p.top + r * p.stride;
}

void Run(const uint32_t* in, uint32_t* out, int count) {
    std::memcpy(out, in, size_t(count) * 4);
}
void Run(const uint8_t* in, uint32_t* out, int count) {
    BgrToPels(in, out, count);
}

void Halve(const uint32_t* in, uint32_t* out, int count) {
    if (VectorForms()) return HalveAvx2(in, out, count);
    for (int x = 0; x < count; ++x) out[x] = in[2 * x];
}
void Halve(const uint8_t* in, uint32_t* out, int count) {
    if (VectorForms()) return HalveBgrAvx2(in, out, count);
    for (int x = 0; x < count; ++x) out[x] = Pel(in + 6 * x);
}

// The picture row that target row `y` (from the bottom) shows, from the top.
int SourceRow(int pictureHeight, const SourceRect& source, int y, int targetHeight) {
    int sy = source.y + int(int64_t(y) * source.height / targetHeight);
    return std::clamp(pictureHeight - 1 - sy, 0, pictureHeight - 1);
}

template <class P>
void PelByPel(const P& picture, const SourceRect& source, const Target& target) {
    const int tw = target.width, th = target.height;
    for (int y = 0; y < th; ++y) {
        const auto* in = RowOf(picture, SourceRow(picture.height, source, y, th));
        uint32_t* out = target.pels + (th - 1 - y) * target.stride;
        for (int x = 0; x < tw; ++x) {
            int sx =
                std::clamp(source.x + int(int64_t(x) * source.width / tw), 0, picture.width - 1);
            out[x] = PelAt(in, sx);
        }
    }
}

template <class Row>
void MapRowAs(const Row* row, const StretchMap& map, uint32_t* out) {
    switch (map.step) {
        case 2:
            return Halve(From(row, map.source.x), out, map.targetWidth);
        case 1:
            return Run(From(row, map.source.x), out, map.targetWidth);
        default:
            for (int x = 0; x < map.targetWidth; ++x) out[x] = PelAt(row, map.columns[size_t(x)]);
    }
}

template <class P>
void Mapped(const P& picture, const SourceRect& source, StretchMap* map, const Target& target) {
    if (!fast) return PelByPel(picture, source, target);
    const int th = target.height;
    Prepare(map, source, target.width, th, picture.width, picture.height);
    for (int y = 0; y < th; ++y)
        MapRowAs(RowOf(picture, SourceRow(picture.height, source, y, th)), *map,
                 target.pels + (th - 1 - y) * target.stride);
}

}  // namespace

void SetFastForms(bool on) {
    fast = on;
}
bool FastForms() {
    return fast;
}
void SetVectorForms(bool on) {
    vectorsWanted = on;
}
bool VectorForms() {
    return fast && vectorsWanted && HasAvx2();
}

void BgrToPelsPlain(const uint8_t* bgr, uint32_t* out, int count) {
    for (int x = 0; x < count; ++x) out[x] = Pel(bgr + 3 * x);
}

void BgrToPels(const uint8_t* bgr, uint32_t* out, int count) {
    if (VectorForms()) return BgrToPelsAvx2(bgr, out, count);
    BgrToPelsPlain(bgr, out, count);
}

bool Prepare(StretchMap* map, const SourceRect& source, int targetWidth, int targetHeight,
             int pictureWidth, int pictureHeight) {
    if (map->step >= 0 && map->source.x == source.x && map->source.y == source.y &&
        map->source.width == source.width && map->source.height == source.height &&
        map->targetWidth == targetWidth && map->targetHeight == targetHeight &&
        map->pictureWidth == pictureWidth && map->pictureHeight == pictureHeight)
        return false;
    map->source = source;
    map->targetWidth = targetWidth;
    map->targetHeight = targetHeight;
    map->pictureWidth = pictureWidth;
    map->pictureHeight = pictureHeight;
    const bool inside = source.x >= 0 && source.x + source.width <= pictureWidth;
    if (inside && source.width == 2 * targetWidth) {
        map->step = 2;
    } else if (inside && source.width == targetWidth) {
        map->step = 1;
    } else {
        map->step = 0;
        map->columns.resize(size_t(targetWidth));
        for (int x = 0; x < targetWidth; ++x)
            map->columns[size_t(x)] = std::clamp(
                source.x + int(int64_t(x) * source.width / targetWidth), 0, pictureWidth - 1);
    }
    // The scan line a target row shows never falls as the row rises.
    map->firstRow.assign(size_t(pictureHeight) + 1, targetHeight);
    int line = 0;
    for (int y = 0; y < targetHeight; ++y) {
        const int shows = pictureHeight - 1 - SourceRow(pictureHeight, source, y, targetHeight);
        for (; line <= shows; ++line) map->firstRow[size_t(line)] = y;
    }
    return true;
}

void MapRow(const uint32_t* row, const StretchMap& map, uint32_t* out) {
    MapRowAs(row, map, out);
}
void MapRow(const uint8_t* row, const StretchMap& map, uint32_t* out) {
    MapRowAs(row, map, out);
}

void StretchPlain(const Picture& picture, const SourceRect& source, const Target& target) {
    PelByPel(picture, source, target);
}
void StretchPlain(const BgrPicture& picture, const SourceRect& source, const Target& target) {
    PelByPel(picture, source, target);
}

void Stretch(const Picture& picture, const SourceRect& source, StretchMap* map,
             const Target& target) {
    Mapped(picture, source, map, target);
}
void Stretch(const BgrPicture& picture, const SourceRect& source, StretchMap* map,
             const Target& target) {
    Mapped(picture, source, map, target);
}

}  // namespace platform::pels
