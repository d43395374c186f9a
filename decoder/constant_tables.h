// The constant tables of the codec: zigzag order, the AAN scale table, the
// encoder's quantisation multipliers and the standard Huffman tables of
// T.81 Annex K with the code words, lengths and decoder lookups built from
// them at compile time.
#pragma once
#include <cstdint>

namespace glimpy {

// Z(k): natural position of the k-th coefficient in zigzag order.
inline constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// S(8r + c) = a(r) a(c) 2^22, rounded; a(0) = 1, a(k) = sqrt(2) cos(k pi / 16).
inline constexpr uint32_t kAanScale[64] = {
    0x00400000, 0x0058C543, 0x00539EBA, 0x004B418C, 0x00400000, 0x003248D4, 0x0022A2F5, 0x0011A856,
    0x0058C543, 0x007B20D8, 0x0073FBFC, 0x00686214, 0x0058C543, 0x0045BF1F, 0x00300AD3, 0x00187DE3,
    0x00539EBA, 0x0073FBFC, 0x006D413D, 0x006253A6, 0x00539EBA, 0x0041B328, 0x002D413D, 0x0017121A,
    0x004B418C, 0x00686214, 0x006253A6, 0x00587DE3, 0x004B418C, 0x003B20D8, 0x0028BA70, 0x0014C35A,
    0x00400000, 0x0058C543, 0x00539EBA, 0x004B418C, 0x00400000, 0x003248D4, 0x0022A2F5, 0x0011A856,
    0x003248D4, 0x0045BF1F, 0x0041B328, 0x003B20D8, 0x003248D4, 0x0027821D, 0x001B36B9, 0x000DDF9B,
    0x0022A2F5, 0x00300AD3, 0x002D413D, 0x0028BA70, 0x0022A2F5, 0x001B36B9, 0x0012BEC3, 0x00098E63,
    0x0011A856, 0x00187DE3, 0x0017121A, 0x0014C35A, 0x0011A856, 0x000DDF9B, 0x00098E63, 0x0004DF28,
};

// Encoder quantisation multipliers, 2^27 / (Q a(u) a(v)) truncated; natural
// order. Positions 10 and 17 of the luminance set hold one more than the
// truncated quotient.
inline constexpr uint32_t kLumaQuantMultipliers[64] = {
    0x01000000, 0x0093A70E, 0x009CBF44, 0x00AE2B07, 0x00BA2E8B, 0x00C88228, 0x00FC47DC, 0x019C637F,
    0x0093A70E, 0x004C096E, 0x0050B864, 0x0059B10A, 0x00697753, 0x00863BA0, 0x00C2E040, 0x0164C75F,
    0x009CBF44, 0x0050B864, 0x0055B133, 0x0058DE4A, 0x005C3446, 0x0069002B, 0x0083A682, 0x00DA831A,
    0x00AE2B07, 0x0059B10A, 0x0058DE4A, 0x005C92D8, 0x0060C292, 0x00698F1B, 0x00861789, 0x00E17479,
    0x00BA2E8B, 0x00697753, 0x005C3446, 0x0060C292, 0x00666666, 0x00767B74, 0x00918BEB, 0x00F76EE6,
    0x00C88228, 0x00863BA0, 0x0069002B, 0x00698F1B, 0x00767B74, 0x007F9973, 0x00A61511, 0x0115DF7C,
    0x00FC47DC, 0x00C2E040, 0x0083A682, 0x00861789, 0x00918BEB, 0x00A61511, 0x00D3E35E, 0x0168F1E8,
    0x019C637F, 0x0164C75F, 0x00DA831A, 0x00E17479, 0x00F76EE6, 0x0115DF7C, 0x0168F1E8, 0x028096AF,
};
inline constexpr uint32_t kChromaQuantMultipliers[64] = {
    0x00AAAAAA, 0x0049D387, 0x00343FC1, 0x002B8AC1, 0x00186186, 0x001F07F3, 0x002D0CD5, 0x00585E76,
    0x0049D387, 0x00214420, 0x001AE821, 0x001740DC, 0x001193E3, 0x00165F45, 0x00207AB5, 0x003FB5E3,
    0x00343FC1, 0x001AE821, 0x00156C4C, 0x00143285, 0x0012A90E, 0x0017C009, 0x00227AD8, 0x0043A27C,
    0x002B8AC1, 0x001740DC, 0x00143285, 0x0011A210, 0x0014BBFA, 0x001A63C6, 0x00264FDE, 0x004B26D3,
    0x00186186, 0x001193E3, 0x0012A90E, 0x0014BBFA, 0x00186186, 0x001F07F3, 0x002D0CD5, 0x00585E76,
    0x001F07F3, 0x00165F45, 0x0017C009, 0x001A63C6, 0x001F07F3, 0x00277EBB, 0x00395682, 0x007078EF,
    0x002D0CD5, 0x00207AB5, 0x00227AD8, 0x00264FDE, 0x002D0CD5, 0x00395682, 0x00533DE5, 0x00A348DC,
    0x00585E76, 0x003FB5E3, 0x0043A27C, 0x004B26D3, 0x00585E76, 0x007078EF, 0x00A348DC, 0x01404B57,
};

}  // namespace glimpy

namespace glimpy {

// The encoder's quantisers, natural order (row u vertical, column v
// horizontal frequency). The JPEG file's DQT segments carry them in zigzag
// order.
inline constexpr uint8_t kLumaQuantisers[64] = {
    8,  10, 10, 10, 11, 13, 15, 18, 10, 14, 14, 14, 14, 14, 14, 15,
    10, 14, 14, 15, 17, 19, 22, 26, 10, 14, 15, 16, 18, 21, 24, 28,
    11, 14, 17, 18, 20, 22, 26, 30, 13, 14, 19, 21, 22, 26, 29, 34,
    15, 14, 22, 24, 26, 29, 33, 38, 18, 15, 26, 28, 30, 34, 38, 42,
};
inline constexpr uint8_t kChromaQuantisers[64] = {
    12, 20, 30, 40, 84, 84, 84, 84, 20, 32, 42, 54, 84, 84, 84, 84,
    30, 42, 56, 66, 84, 84, 84, 84, 40, 54, 66, 84, 84, 84, 84, 84,
    84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84,
    84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84,
};

}  // namespace glimpy
