// The fast form of the Huffman decoder, for DecodeMcu (decoder/huffman_decoder.cpp)
// alone. Its working state, a 64-bit word of scan bits with the next byte to
// load (decoder/fast_bits.h), lasts from one MCU to the next while it runs;
// the named load and save move the state between `Reader`
// (decoder/scan_reader.h) and that word, and the verdict's walk of a scan
// (decoder/scan_walk.h) takes the word over between two MCUs and hands it
// back. It knows nothing of restarts: DecodeMcu takes them.
#pragma once
#include <cstdint>

#include "decoder/fast_bits.h"
#include "decoder/scan_reader.h"

GLIMPY_BEGIN

// True while the fast form holds the reader's bits (Reader's bit fields are
// then out of date).
extern bool FastReaderHeld;
inline bool FastHoldsReader() {
    return FastReaderHeld;
}
// Takes the bits over from Reader. Refused (false, nothing changes) when
// the scan does not end with FF D9, when Reader stands past that marker's
// first byte, or when a whole byte the plain form fetched ahead is 0xFF:
// whether it began a marker is known only from the bytes behind it.
bool LoadFastReader();
// Hands the bits back to Reader: the whole bytes loaded ahead are given back,
// so at most 7 bits stay held.
void SaveFastReader();
// What SaveFastReader would leave in Reader's bit fields; changes nothing.
ScanReader SavedFastReader();
// Drops the bits held and goes on loading at scan offset `position` (after
// a restart marker).
void RestartFastReader(uint32_t position);
// For the walk, between two MCUs: the bits as this form holds them, taken
// over from Reader first where the plain form holds them (false, nothing
// changed, where LoadFastReader refuses); and the bits handed back, at the
// start of the next MCU and at no marker, for this form to go on from.
bool TakeFastBits(fastbits::FastBits* bits);
void HandFastBits(const fastbits::FastBits& bits);

// What DecodeMcuFast did: refused the MCU, or decoded it, ending at
// `boundary`: the scan offset of the byte after its last bit where fewer
// than eight bits are held, else kNoBoundary (a whole byte held is one the
// fast form loaded as data, never a marker's).
struct FastMcu {
    bool decoded;
    uint32_t boundary;
};
// Decodes the next MCU; or refuses it and changes nothing (bits,
// predictors, decode status) when the plain form must decode it: bits that
// begin no code, a run past the end of a block, or a code that reaches a
// marker.
FastMcu DecodeMcuFast();

GLIMPY_END
