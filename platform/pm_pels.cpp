#include "platform/pm_pels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace platform::pels {

namespace {

bool fast = true;
bool vectorsWanted = true;

bool HasAvx2() {
#ifdef GLIMPY_NO_SIMD
    return false;  // the build takes the plain forms only
#else
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#endif
}

// Eight pels at a time from 24 bytes: a 32-byte load whose 32-bit words 0-3
// and 3-6 go to the two 128-bit lanes, so that each lane holds four pels in
// its first 12 bytes, spread to four words with the top byte set. The load
// reads 8 bytes past the eight pels, so the last pels of a row are done one
// by one.
__attribute__((target("avx2"))) void BgrToPelsAvx2(const uint8_t* bgr, uint32_t* out, int count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                         0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 11 <= count; x += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgr + 3 * x));
        v = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, lanes), spread);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(v, opaque));
    }
    BgrToPelsPlain(bgr + 3 * x, out + x, count - x);
}

// Every second pel of 2 * count: the even words of two vectors, put back in
// order across the lanes.
__attribute__((target("avx2"))) void HalveAvx2(const uint32_t* in, uint32_t* out, int count) {
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 2 * x));
        __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 2 * x + 8));
        __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute4x64_epi64(even, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    for (; x < count; ++x) out[x] = in[2 * x];
}

void Halve(const uint32_t* in, uint32_t* out, int count) {
    if (VectorForms()) return HalveAvx2(in, out, count);
    for (int x = 0; x < count; ++x) out[x] = in[2 * x];
}

void Prepare(ColumnMap* map, const SourceRect& source, int targetWidth, int pictureWidth) {
    if (map->step >= 0 && map->sourceX == source.x && map->sourceWidth == source.width &&
        map->targetWidth == targetWidth && map->pictureWidth == pictureWidth)
        return;
    map->sourceX = source.x;
    map->sourceWidth = source.width;
    map->targetWidth = targetWidth;
    map->pictureWidth = pictureWidth;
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
}

// The picture row that target row `y` (from the bottom) shows, from the top.
int SourceRow(const Picture& picture, const SourceRect& source, int y, int targetHeight) {
    int sy = source.y + int(int64_t(y) * source.height / targetHeight);
    return std::clamp(picture.height - 1 - sy, 0, picture.height - 1);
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

void StretchPlain(const Picture& picture, const SourceRect& source, const Target& target) {
    const int tw = target.width, th = target.height;
    for (int y = 0; y < th; ++y) {
        const uint32_t* in = picture.pels + SourceRow(picture, source, y, th) * picture.stride;
        uint32_t* out = target.pels + (th - 1 - y) * target.stride;
        for (int x = 0; x < tw; ++x) {
            int sx =
                std::clamp(source.x + int(int64_t(x) * source.width / tw), 0, picture.width - 1);
            out[x] = in[sx];
        }
    }
}

void Stretch(const Picture& picture, const SourceRect& source, ColumnMap* map,
             const Target& target) {
    if (!fast) return StretchPlain(picture, source, target);
    const int tw = target.width, th = target.height;
    Prepare(map, source, tw, picture.width);
    for (int y = 0; y < th; ++y) {
        const uint32_t* in = picture.pels + SourceRow(picture, source, y, th) * picture.stride;
        uint32_t* out = target.pels + (th - 1 - y) * target.stride;
        switch (map->step) {
            case 2:
                Halve(in + source.x, out, tw);
                break;
            case 1:
                std::memcpy(out, in + source.x, size_t(tw) * 4);
                break;
            default:
                for (int x = 0; x < tw; ++x) out[x] = in[map->columns[size_t(x)]];
        }
    }
}

}  // namespace platform::pels
