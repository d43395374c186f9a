#include "decoder/inverse_dct.h"

#include <cstring>

#include "decoder/codec_buffers.h"

GLIMPY_BEGIN

// Hot loops get an AVX2 build beside the baseline one, picked at load time;
// both compute the same integers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define GLIMPY_HOT __attribute__((target_clones("avx2", "default")))
#else
#define GLIMPY_HOT
#endif

namespace {

// Sums wrap around in two's complement, as they may for a damaged scan.
inline int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t P(int32_t x, int32_t k) { return static_cast<int32_t>((int64_t{x} * k) >> 29); }

// The eight one-dimensional transforms of the columns of v, side by side.
__attribute__((always_inline)) inline void Columns(int32_t* __restrict v) {
    int32_t t[8][8];
    for (int c = 0; c < 8; ++c) {
        int32_t x0 = v[c], x1 = v[8 + c], x2 = v[16 + c], x3 = v[24 + c];
        int32_t x4 = v[32 + c], x5 = v[40 + c], x6 = v[48 + c], x7 = v[56 + c];
        int32_t t10 = Add(x0, x4), t11 = Sub(x0, x4);
        int32_t t13 = Add(x2, x6);
        int32_t t12 = Sub(P(Sub(x2, x6), kIdctK1), t13);
        int32_t e0 = Add(t10, t13), e3 = Sub(t10, t13), e1 = Add(t11, t12), e2 = Sub(t11, t12);
        int32_t z13 = Add(x5, x3), z10 = Sub(x5, x3), z11 = Add(x1, x7), z12 = Sub(x1, x7);
        int32_t o7 = Add(z11, z13);
        int32_t z5 = P(Add(z10, z12), kIdctK2);
        int32_t u10 = Sub(P(z12, kIdctK3), z5);
        int32_t u12 = Sub(z5, P(z10, kIdctK4));
        int32_t u11 = P(Sub(z11, z13), kIdctK1);
        int32_t o6 = Sub(u12, o7), o5 = Sub(u11, o6), o4 = Add(u10, o5);
        t[0][c] = Add(e0, o7);
        t[7][c] = Sub(e0, o7);
        t[1][c] = Add(e1, o6);
        t[6][c] = Sub(e1, o6);
        t[2][c] = Add(e2, o5);
        t[5][c] = Sub(e2, o5);
        t[3][c] = Sub(e3, o4);
        t[4][c] = Add(e3, o4);
    }
    std::memcpy(v, t, sizeof t);
}

__attribute__((always_inline)) inline void Transpose(int32_t* v) {
    for (int r = 0; r < 8; ++r)
        for (int c = r + 1; c < 8; ++c) {
            int32_t a = v[8 * r + c];
            v[8 * r + c] = v[8 * c + r];
            v[8 * c + r] = a;
        }
}

}  // namespace

// Columns first, then rows; each one-dimensional transform reads its eight
// inputs before it writes. The rows are transformed as the columns of the
// transposed block.
GLIMPY_HOT void InverseDctBlock(int32_t* block) {
    int32_t ac = 0;
    for (int i = 1; i < 64; ++i) ac |= block[i];
    if (ac == 0) {
        // Every product is of zero: all 64 samples equal the DC value.
        int32_t dc = block[0];
        for (int i = 1; i < 64; ++i) block[i] = dc;
        return;
    }
    Columns(block);
    Transpose(block);
    Columns(block);
    Transpose(block);
}

void InverseDct() {
    for (auto& block : WorkBlocks) InverseDctBlock(block);
}

GLIMPY_END
