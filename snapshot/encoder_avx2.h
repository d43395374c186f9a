// AVX2 forms of the encoder's colour conversion, forward DCT and
// quantisation. They compute the same integers as the plain forms: the
// samples and the column pass fit 32-bit lanes, the row pass and the
// quantisation products run in 64-bit lanes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glimpy::avx2 {

// One 8 x 8 block of pixels: `pixels` is the first pixel of the block's top
// row, `rowStep` the bytes from one image row to the next (negative for
// bottom-up rows). Y, Cb and Cr samples with 18 fraction bits, Y shifted.
// The eight bytes before each row of the block are read too, unless the
// block begins an image row (`firstInRow`); they are not used.
void ConvertEncoderBlock(const uint8_t* pixels, ptrdiff_t rowStep, bool firstInRow, int32_t* y,
                         int32_t* cb, int32_t* cr);

// The forward transform of one block of samples (each within +-2^25, as the
// colour conversion yields them) into 64 outputs in natural order.
void ForwardDct(const int32_t* samples, int64_t* out);

// A block transformed and quantised, laid out for the Huffman coder: the
// quantised values and, for each, its size (the bit width of its
// magnitude) times 16, the row of the coder's table, at the places
// QuantisedSlot gives (ForwardDctQuantise) or in zigzag order
// (ForwardDctQuantise512, which gives their extra bits besides: the low
// `size` bits of v, or of v - 1 when v is negative); and `nonzero` with
// bit k set when the value of zigzag index k is not 0. Size and extra bits
// are undefined for 0, which is never coded.
struct QuantisedBlock {
    alignas(64) int32_t value[64];
    alignas(64) uint32_t sizeRow[64];
    alignas(64) uint32_t extra[64];
    uint64_t nonzero;
};

// Transform and quantisation in one. Entry 8v + u of `multipliersByColumn`
// is the quantisation multiplier of natural position 8u + v.
void ForwardDctQuantise(const int32_t* samples, const uint32_t* multipliersByColumn,
                        QuantisedBlock* out);

// The same with AVX-512 (F, DQ, BW, VL), the values and their extra bits
// stored in zigzag order: the row pass and the quantisation in 64-bit
// lanes for every block, each product formed whole.
void ForwardDctQuantise512(const int32_t* samples, const uint32_t* multipliersByColumn,
                           QuantisedBlock* out);

// Where ForwardDctQuantise stores the value of natural position n = 8u + v:
// columns v one after another, the rows of a column in order.
constexpr uint32_t QuantisedSlot(uint32_t n) {
    return 8 * (n % 8) + n / 8;
}

}  // namespace glimpy::avx2
