#include "decoder/huffman_decoder.h"

#include <bit>
#include <cstring>

#include "jpeg/codec_buffers.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_parser.h"

GLIMPY_BEGIN

ScanReader Reader;

void ResetScanReader() {
    Reader.bitBuffer = 0;
    Reader.bitCount = 0;
    Reader.readPosition = 0;
    Reader.dcPredictors[0] = Reader.dcPredictors[1] = Reader.dcPredictors[2] = 0;
}

namespace {

// The bit reader's state, held in locals for the length of one MCU.
struct Bits {
    uint32_t buffer;
    uint32_t count;
    uint32_t position;
    uint32_t length;  // bytes of this frame's scan; nothing beyond is read
    bool exhausted;

    inline void Fetch(uint32_t threshold) {
        while (count < threshold) {
            uint32_t byte;
            if (position < length) [[likely]] {
                byte = ScanBuffer[position++];
                if (byte == 0xFF && position < length && ScanBuffer[position] == 0x00) ++position;
            } else {
                // Past the copied scan: ones, which begin no code.
                byte = 0xFF;
                exhausted = true;
            }
            buffer = (buffer << 8) | byte;
            count += 8;
        }
    }
    inline uint32_t Window() const { return (buffer >> (count - 16)) & 0xFFFF; }
    inline int32_t Extra(uint32_t s) {
        uint32_t b = (buffer >> (count - s)) & ((1u << s) - 1);
        count -= s;
        // EXTEND without a branch: b when its first bit is 1, else b - 2^s + 1.
        uint32_t low = (b >> (s - 1)) - 1;  // 0 or all ones
        return static_cast<int32_t>(b + (low & (1u - (1u << s))));
    }
};

// The code length of every lookup entry, read beside the entry itself so
// that it does not wait for the symbol; the same lengths as the table set's.
struct EntryLengths {
    uint8_t dcShort[8];
    uint8_t dcLong[14];
    uint8_t acShort[72];
    uint8_t acLong[128];
};

constexpr EntryLengths MakeEntryLengths(const TableSet& t) {
    EntryLengths e{};
    for (int i = 0; i < 8; ++i) e.dcShort[i] = t.dcShort[i] == kNoCode ? 0 : t.dcCodeLengths[t.dcShort[i]];
    for (int i = 0; i < 14; ++i) e.dcLong[i] = t.dcLong[i] == kNoCode ? 0 : t.dcCodeLengths[t.dcLong[i]];
    for (int i = 0; i < 72; ++i) e.acShort[i] = t.acShort[i] == kNoCode ? 0 : t.acCodeLengths[t.acShort[i]];
    for (int i = 0; i < 128; ++i) e.acLong[i] = t.acLong[i] == kNoCode ? 0 : t.acCodeLengths[t.acLong[i]];
    return e;
}

constexpr EntryLengths kLumaLengths = MakeEntryLengths(kLuminanceInitial);
constexpr EntryLengths kChromaLengths = MakeEntryLengths(kChrominanceInitial);

inline int32_t Dequantise(int32_t x, uint32_t m) {
    return static_cast<int32_t>((int64_t{x} * static_cast<int32_t>(m)) >> 7);
}

// Decodes one block; false for bits that begin no code (or a run past the
// end of the block), with the offending bits left unconsumed.
inline bool DecodeBlock(Bits& bits, const TableSet& t, const EntryLengths& len, int32_t& predictor,
                        int32_t* block) {
    bits.Fetch(16);
    uint32_t window = bits.Window();
    uint32_t n = static_cast<uint32_t>(std::countl_one(static_cast<uint16_t>(window)));
    uint32_t category, length;
    if (n <= 1) {
        uint32_t e = 4 * n + ((window >> (13 - n)) & 3);
        category = t.dcShort[e];
        length = len.dcShort[e];
    } else if (n <= 15) {
        category = t.dcLong[n - 2];
        length = len.dcLong[n - 2];
    } else {
        return false;
    }
    if (category == kNoCode) return false;
    bits.count -= length;
    int32_t diff = 0;
    if (category != 0) {
        bits.Fetch(11);
        diff = bits.Extra(category);
    }
    predictor += diff;
    block[0] = Dequantise(predictor, t.dequantMultipliers[0]);

    uint32_t k = 1;
    while (k <= 63) {
        bits.Fetch(16);
        window = bits.Window();
        n = static_cast<uint32_t>(std::countl_one(static_cast<uint16_t>(window)));
        uint32_t symbol, length;
        if (n <= 8) {
            uint32_t e = 8 * n + ((window >> (12 - n)) & 7);
            symbol = t.acShort[e];
            length = len.acShort[e];
        } else {
            symbol = t.acLong[window & 0x7F];
            length = len.acLong[window & 0x7F];
        }
        if (symbol == kNoCode) return false;
        bits.count -= length;
        if (symbol == 0x00) break;
        if (symbol == 0x0F) {
            k += 16;
            continue;
        }
        k += symbol & 15;
        if (k > 63) return false;
        bits.Fetch(11);
        int32_t x = bits.Extra(symbol >> 4);
        uint32_t pos = kZigzag[k];
        block[pos] = Dequantise(x, t.dequantMultipliers[pos]);
        ++k;
    }
    return true;
}

}  // namespace

void DecodeMcu() {
    std::memset(WorkBlocks, 0, sizeof WorkBlocks);
    Bits bits{Reader.bitBuffer, Reader.bitCount, Reader.readPosition, ScanLength, false};
    bool ok = DecodeBlock(bits, LuminanceTableSet, kLumaLengths, Reader.dcPredictors[0], WorkBlocks[0]) &&
              DecodeBlock(bits, LuminanceTableSet, kLumaLengths, Reader.dcPredictors[0], WorkBlocks[1]) &&
              DecodeBlock(bits, ChrominanceTableSet, kChromaLengths, Reader.dcPredictors[1], WorkBlocks[2]) &&
              DecodeBlock(bits, ChrominanceTableSet, kChromaLengths, Reader.dcPredictors[2], WorkBlocks[3]);
    if (ok) {
        // Restart check at the byte boundary after the MCU's last bit.
        uint32_t w = bits.count / 8;
        uint32_t first = bits.position - w;
        if (first + 1 < bits.length && ScanBuffer[first] == 0xFF &&
            (ScanBuffer[first + 1] & 0xF8) == 0xD0) {
            bits.position += 2 - w;
            bits.count = 0;
            bits.buffer = 0;
            Reader.dcPredictors[0] = Reader.dcPredictors[1] = Reader.dcPredictors[2] = 0;
        }
    }
    if (!ok || bits.exhausted) DecodeStatusFlag = 0;
    Reader.bitBuffer = bits.buffer;
    Reader.bitCount = static_cast<uint8_t>(bits.count);
    Reader.readPosition = bits.position;
}

GLIMPY_END
