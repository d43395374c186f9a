/*
 * Turns 8 x 8 blocks of coefficients into samples in place, with the vector form where it is
 * available and plain integer code otherwise. The plain form runs one 1-D transform down the eight
 * columns, then along the eight rows of that result. The samples keep the input's scale and are
 * not clamped to the byte range.
 */
#include "decoder/inverse_dct.h"

#include "decoder/decoder_buffers.h"
#include "decoder/simd_avx2.h"
#include "jpeg/codec_forms.h"

GLIMPY_BEGIN

namespace {

// Sums wrap around in two's complement, as they may for a damaged scan.
inline int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The 64-bit product cannot overflow; the shift rounds down, so with kIdctK1 100 gives 141 and
// -100 gives -142.
inline int32_t P(int32_t x, int32_t k) {
    return static_cast<int32_t>((int64_t{x} * k) >> 29);
}

// One 1-D transform over eight values `stride` apart.
inline void Transform(int32_t* v, int stride) {
    // All eight inputs are read before the first write, since the outputs replace them.
    int32_t x0 = v[0], x1 = v[stride], x2 = v[2 * stride], x3 = v[3 * stride];
    int32_t x4 = v[4 * stride], x5 = v[5 * stride], x6 = v[6 * stride], x7 = v[7 * stride];
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        // Every product is of 0: all outputs equal x0.
        for (int i = 1; i < 8; ++i) v[i * stride] = x0;
        return;
    }
    int32_t t10 = Add(x0, x4), t11 = Sub(x0, x4);
    int32_t t13 = Add(x2, x6);
    int32_t t12 = Sub(P(Sub(x2, x6), kIdctK1), t13);
    int32_t e0 = Add(t10, t13), e3 = Sub(t10, t13), e1 = Add(t11, t12), e2 = Sub(t11, t12);
    int32_t z13 = Add(x5, x3), z10 = Sub(x5, x3), z11 = Add(x1, x7), z12 = Sub(x1, x7);
    int32_t o7 = Add(z11, z13);
    // z5 is shared by u10 and u12, which keeps the transform to five multiplications.
    int32_t z5 = P(Add(z10, z12), kIdctK2);
    int32_t u10 = Sub(P(z12, kIdctK3), z5);
    int32_t u12 = Sub(z5, P(z10, kIdctK4));
    int32_t u11 = P(Sub(z11, z13), kIdctK1);
    int32_t o6 = Sub(u12, o7), o5 = Sub(u11, o6), o4 = Add(u10, o5);
    v[0] = Add(e0, o7);
    v[7 * stride] = Sub(e0, o7);
    v[stride] = Add(e1, o6);
    v[6 * stride] = Sub(e1, o6);
    v[2 * stride] = Add(e2, o5);
    v[5 * stride] = Sub(e2, o5);
    // The signs swap for this pair: o4 is subtracted from output 3 and added to output 4.
    v[3 * stride] = Sub(e3, o4);
    v[4 * stride] = Add(e3, o4);
}

}  // namespace

void InverseDctBlockPlain(int32_t* block) {
    int32_t ac = 0;
    for (int i = 1; i < 64; ++i) ac |= block[i];
    if (ac == 0) {
        // Every product is of zero: all 64 samples equal the DC value.
        int32_t dc = block[0];
        for (int i = 1; i < 64; ++i) block[i] = dc;
        return;
    }
    // Columns must come first: P drops low bits, so the other order could give slightly different
    // integers from the vector form.
    for (int c = 0; c < 8; ++c) Transform(block + c, 8);
    for (int r = 0; r < 8; ++r) Transform(block + 8 * r, 1);
}

void InverseDctBlock(int32_t* block) {
    if (avx2::Available())
        avx2::InverseDctBlock(block);
    else
        InverseDctBlockPlain(block);
}

void InverseDct() {
    if (avx2::Available()) {
        for (auto& block : WorkBlocks) avx2::InverseDctBlock(block);
    } else {
        for (auto& block : WorkBlocks) InverseDctBlockPlain(block);
    }
}

GLIMPY_END
