#include "snapshot/jpeg_writer.h"

#include "jpeg/codec_buffers.h"
#include "report/error_reporting.h"
#include "snapshot/bitmap_writer.h"
#include "snapshot/jpeg_encoder.h"

GLIMPY_BEGIN

namespace {

ULONG openAction = 0;
ULONG bytesWritten = 0;
}  // namespace

uint32_t CompleteScan() {
    uint32_t k = Writer.pendingCount;
    if (k > 0) {
        uint8_t byte =
            static_cast<uint8_t>((Writer.pendingBits << (8 - k)) | ((1u << (8 - k)) - 1));
        ScanBuffer[Writer.outputLength++] = byte;
        if (byte == 0xFF) ScanBuffer[Writer.outputLength++] = 0x00;
    }
    ScanBuffer[Writer.outputLength++] = 0xFF;
    ScanBuffer[Writer.outputLength++] = 0xD9;
    return Writer.outputLength;
}

APIRET WriteSnapshotJpeg() {
    // A scan that did not fit leaves the previous file as it was.
    if (Writer.overflow) {
        NoteFailure("glimpy.jpg", "not written: the picture's scan does not fit the scan buffer");
        return ERROR_DISK_FULL;
    }
    APIRET rc = DosOpen("glimpy.jpg", &SnapshotFileHandle, &openAction, 0, FILE_NORMAL,
                        kSnapshotOpenFlags, kSnapshotOpenMode, nullptr);
    if (rc != NO_ERROR) {
        NoteFileFailure("glimpy.jpg", "cannot be opened", rc);
        return rc;
    }
    rc = DosWrite(SnapshotFileHandle, const_cast<uint8_t*>(JpegHeaderTemplate.bytes),
                  kJpegHeaderSize, &bytesWritten);
    if (rc == NO_ERROR) {
        uint32_t length = CompleteScan();
        rc = DosWrite(SnapshotFileHandle, ScanBuffer, length, &bytesWritten);
    }
    if (rc != NO_ERROR) NoteFileFailure("glimpy.jpg", "cannot be written", rc);
    // The close puts the whole file in place, or drops it after a failed
    // write; a failure of its own (the flush, the rename) is said here.
    APIRET closed = DosClose(SnapshotFileHandle);
    if (closed != NO_ERROR && rc == NO_ERROR)
        NoteFileFailure("glimpy.jpg", "cannot be written", closed);
    return closed;
}

GLIMPY_END
