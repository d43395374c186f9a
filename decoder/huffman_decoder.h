// Entropy decoding of one MCU (Y0, Y1, Cb, Cr) into the work blocks, with
// byte unstuffing, restart markers, DC prediction and dequantisation.
//
// Two forms decode the same bits into the same blocks, predictors and
// decode status: the plain form works on `Reader` itself; the fast form
// (decoder/huffman_fast.h) keeps the reader's bits in a 64-bit word of its
// own from one MCU to the next and hands them back to `Reader` only when
// the plain form takes over. DecodeMcu alone chooses the form and takes the
// restart; neither form knows of restarts.
#pragma once
#include <cstdint>

#include "decoder/scan_reader.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// Resets the reader for a new frame and decides, once for the frame,
// whether the fast form may run (the processor and the run-time switch of
// jpeg/codec_forms.h).
void ResetScanReader();
// Which form DecodeMcu takes: the one chosen for the frame, or the plain
// form whatever was chosen (tests compare the two, handing the bits over
// at any MCU).
enum class McuForm { kChosen, kPlain };
// Decodes the next MCU, then takes the restart: where a restart marker
// (FF D0 to FF D7) begins at the byte boundary after a cleanly decoded
// MCU, the bits left are dropped, reading goes on after the marker and the
// three DC predictors become 0. A damaged scan sets the decode status flag
// to 0. The fast form runs on scans that end with the end-of-image marker
// FF D9, as every frame's does: it loads nothing past a marker, so it
// cannot run past the scan. Where it meets anything unusual, the plain
// form decodes the MCU from the state it began with.
void DecodeMcu(McuForm form = McuForm::kChosen);
// The reader's state after the last MCU, in the plain form's layout,
// wherever the bits are held. Changes nothing.
ScanReader CurrentScanReader();

GLIMPY_END
