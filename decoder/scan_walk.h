// The verdict's walk of a scan: whether the decoder would decode the scan in
// the scan buffer cleanly, found by walking only what decides it. Bits that
// begin no code, a run past the end of a block, a restart marker, a scan
// that runs out: each is met only where the codes and their extra bits
// lead, and DC values and coefficients change none of it, so the walk
// follows the codes and the count of coefficients and stores nothing.
//
// It reads the scan as the decoder's fast form reads it (decoder/fast_bits.h:
// stuffing taken, zeros past a marker) and looks at an MCU's end as
// DecodeMcu does (a code that reached past a marker, a restart marker);
// every code it does not find in its lookups it takes one at a time. It
// gives every MCU it cannot decide (bits that begin no code, a run past
// the end of a block, a code that reached past a marker), with the bits
// where that MCU begins, to DecodeMcu, which decodes it as the whole decode
// does, and goes on from where DecodeMcu left the bits.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

// After ResetScanReader and a successful ParseFrame: the first `mcus` MCUs
// in order (a frame's are all of them), up to the first damaged one, which
// sets the decode status flag to 0 as DecodeMcu sets it. The work blocks,
// the DC predictors and the picture are not what the decode leaves; the
// flag is.
void JudgeScan(uint32_t mcus = kDecoderMcuRows * kDecoderMcusPerRow);

GLIMPY_END
