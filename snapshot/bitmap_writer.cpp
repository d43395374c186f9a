#include "snapshot/bitmap_writer.h"

#include "decoder/picture_buffer.h"
#include "report/error_reporting.h"

GLIMPY_BEGIN

// clang-format off
uint8_t BitmapHeaderTemplate[26] = {
    'B', 'M',                                              // usType
    0, 0, 0, 0,                                            // cbSize
    0, 0, 0, 0,                                            // xHotspot, yHotspot
    26, 0, 0, 0,                                           // offBits
    12, 0, 0, 0,                                           // cbFix
    static_cast<uint8_t>(W & 0xFF), static_cast<uint8_t>(W >> 8),  // cx
    static_cast<uint8_t>(H & 0xFF), static_cast<uint8_t>(H >> 8),  // cy
    1, 0,                                                  // cPlanes
    24, 0,                                                 // cBitCount
};
// clang-format on
HFILE SnapshotFileHandle = 0;

namespace {
ULONG openAction = 0;
ULONG bytesWritten = 0;
}  // namespace

void SetBitmapFileSize() {
    uint32_t size = 26 + kPictureSize;
    for (int i = 0; i < 4; ++i) BitmapHeaderTemplate[2 + i] = static_cast<uint8_t>(size >> (8 * i));
}

APIRET WriteSnapshotBitmap() {
    SetBitmapFileSize();
    APIRET rc = DosOpen("glimpy.bmp", &SnapshotFileHandle, &openAction, 0, FILE_NORMAL,
                        kSnapshotOpenFlags, kSnapshotOpenMode, nullptr);
    if (rc != NO_ERROR) {
        NoteFileFailure("glimpy.bmp", "cannot be opened", rc);
        return rc;
    }
    rc = DosWrite(SnapshotFileHandle, BitmapHeaderTemplate, 26, &bytesWritten);
    if (rc == NO_ERROR)
        rc = DosWrite(SnapshotFileHandle, PictureBuffer, kPictureSize, &bytesWritten);
    if (rc != NO_ERROR) NoteFileFailure("glimpy.bmp", "cannot be written", rc);
    // The close puts the whole file in place, or drops it after a failed
    // write; a failure of its own (the flush, the rename) is said here.
    APIRET closed = DosClose(SnapshotFileHandle);
    if (closed != NO_ERROR && rc == NO_ERROR)
        NoteFileFailure("glimpy.bmp", "cannot be written", closed);
    return closed;
}

GLIMPY_END
