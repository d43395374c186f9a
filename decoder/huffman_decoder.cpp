#include "decoder/huffman_decoder.h"

#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_fast.h"
#include "decoder/huffman_lookup.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"

GLIMPY_BEGIN

ScanReader Reader;

namespace {

// Chosen once per frame by ResetScanReader.
bool fastForm = false;

}  // namespace

void ResetScanReader() {
    // The values saved here are overwritten below; the call matters because it clears
    // FastReaderHeld, without which the next MCU would go on from the previous frame's bits.
    if (FastHoldsReader()) SaveFastReader();
    Reader.bitBuffer = 0;
    Reader.bitCount = 0;
    Reader.readPosition = 0;
    Reader.dcPredictors[0] = Reader.dcPredictors[1] = Reader.dcPredictors[2] = 0;
    fastForm = avx2::Available();
}

namespace {

using huffman::Dequantise;
using huffman::EntryLengths;
using huffman::kChromaLengths;
using huffman::kLumaLengths;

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
            // Fewer than 16 bits are held before each byte, so at most 23 after it. Consumed bits
            // linger above them, which is why Window and Extra mask.
            buffer = (buffer << 8) | byte;
            count += 8;
        }
    }
    // Needs count of at least 16: with 19 bits held, the shift by 3 leaves the oldest 16.
    inline uint32_t Window() const { return (buffer >> (count - 16)) & 0xFFFF; }
    inline int32_t Extra(uint32_t s) {
        uint32_t b = (buffer >> (count - s)) & ((1u << s) - 1);
        count -= s;
        return huffman::Extend(b, s);
    }
};

// Decodes one block; false for bits that begin no code (or a run past the
// end of the block), with the offending bits left unconsumed.
inline bool DecodeBlock(Bits& bits, const TableSet& t, const EntryLengths& len, int32_t& predictor,
                        int32_t* block) {
    bits.Fetch(16);
    auto [category, length] = huffman::LookupDc(t, len, bits.Window());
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
        auto [symbol, length] = huffman::LookupAc(t, len, bits.Window());
        if (symbol == kNoCode) return false;
        bits.count -= length;
        if (symbol == 0x00) break;
        if (symbol == 0x0F) {
            // ZRL: sixteen coefficients keep the zeros of the cleared block. If k passes 63 here,
            // the block simply ends.
            k += 16;
            continue;
        }
        // Symbol 0x23 at k = 5 skips three zeros and puts a value of two extra bits at k = 8.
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

// The plain form, on Reader (the fast form's bits must be in Reader). Returns
// the boundary after the MCU, or kNoBoundary where it was damaged. Not
// inlined: DecodeMcu around the fast form's call stays a few instructions.
__attribute__((noinline)) uint32_t DecodeMcuPlain() {
    std::memset(WorkBlocks, 0, sizeof WorkBlocks);
    Bits bits{Reader.bitBuffer, Reader.bitCount, Reader.readPosition, ScanLength, false};
    bool ok =
        DecodeBlock(bits, LuminanceTableSet, kLumaLengths, Reader.dcPredictors[0], WorkBlocks[0]) &&
        DecodeBlock(bits, LuminanceTableSet, kLumaLengths, Reader.dcPredictors[0], WorkBlocks[1]) &&
        DecodeBlock(bits, ChrominanceTableSet, kChromaLengths, Reader.dcPredictors[1],
                    WorkBlocks[2]) &&
        DecodeBlock(bits, ChrominanceTableSet, kChromaLengths, Reader.dcPredictors[2],
                    WorkBlocks[3]);
    if (!ok || bits.exhausted) DecodeStatusFlag = 0;
    Reader.bitBuffer = bits.buffer;
    Reader.bitCount = static_cast<uint8_t>(bits.count);
    Reader.readPosition = bits.position;
    // The byte boundary after the MCU's last bit: bit count mod 8 bits of
    // padding, then count / 8 whole bytes fetched ahead.
    return ok ? bits.position - bits.count / 8 : kNoBoundary;
}

// The restart, after an MCU that ended at `boundary`: where a restart
// marker (FF D0 to FF D7) begins there, the bits left are dropped, whichever
// form holds them, reading goes on after the marker, and the three DC
// predictors become 0. Most MCUs of the fast form end with a whole byte
// held: that test comes first.
inline void TakeRestart(uint32_t boundary) {
    if (boundary == kNoBoundary) [[likely]]
        return;
    if (boundary + 1 >= ScanLength || ScanBuffer[boundary] != 0xFF ||
        (ScanBuffer[boundary + 1] & 0xF8) != 0xD0)
        return;
    Reader.dcPredictors[0] = Reader.dcPredictors[1] = Reader.dcPredictors[2] = 0;
    if (FastHoldsReader()) {
        RestartFastReader(boundary + 2);
        return;
    }
    Reader.bitBuffer = 0;
    Reader.bitCount = 0;
    Reader.readPosition = boundary + 2;
}

}  // namespace

// Where the fast form runs, it decodes nearly every MCU.
void DecodeMcu(McuForm form) {
    FastMcu mcu{false, kNoBoundary};
    if (form == McuForm::kChosen && fastForm && (FastHoldsReader() || LoadFastReader())) [[likely]]
        mcu = DecodeMcuFast();
    if (!mcu.decoded) [[unlikely]] {
        if (FastHoldsReader()) SaveFastReader();
        mcu.boundary = DecodeMcuPlain();
    }
    TakeRestart(mcu.boundary);
}

ScanReader CurrentScanReader() {
    if (!FastHoldsReader()) return Reader;
    return SavedFastReader();
}

GLIMPY_END
