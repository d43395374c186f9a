// The verdict's walk of a scan: whether the decoder would decode the scan in
// the scan buffer cleanly, found by walking only what decides it. Bits that
// begin no code, a run past the end of a block, a restart marker, a scan
// that runs out: each is met only where the codes and their extra bits
// lead, and DC values and coefficients change none of it, so the walk
// follows the codes and the count of coefficients and stores nothing.
//
// It decides an MCU only where the decoder could not decide otherwise: every
// code found in its lookup, no run near the end of a block, and no 0xFF
// among the bytes it reads or looks at next (so no stuffing, no marker and
// no end of the scan). It hands every other MCU, with the bits where that
// MCU begins, to DecodeMcu, which decodes it as the whole decode does and
// takes its restart, and goes on from where DecodeMcu left the bits.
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
