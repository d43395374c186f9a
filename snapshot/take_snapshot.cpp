/*
 * Carries a snapshot through to the script whatever fails on the way; the encoder must run before
 * the JPEG writer, which completes the scan left in Writer.
 */
#include "snapshot/take_snapshot.h"

#include "snapshot/bitmap_writer.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"
#include "snapshot/script_hook.h"

GLIMPY_BEGIN

SnapshotFiles WriteSnapshotFiles() {
    SnapshotFiles written{};
    written.bitmap = WriteSnapshotBitmap();
    EncodeSnapshotJpeg();
    written.jpeg = WriteSnapshotJpeg();
    // The scan as completed for the file, its end marker included.
    written.jpegBytes = Writer.overflow ? 0 : kJpegHeaderSize + Writer.outputLength;
    return written;
}

// Index 0 is the bitmap and any other value the JPEG; sizes are filled in even when written is
// false.
SnapshotFile SnapshotFileOf(const SnapshotFiles& files, int index) {
    if (index == 0) return {"glimpy.bmp", files.bitmap == NO_ERROR, kBitmapFileSize};
    return {"glimpy.jpg", files.jpeg == NO_ERROR, files.jpegBytes};
}

void TakeSnapshot() {
    WriteSnapshotFiles();
    RunSnapshotScript();
}

GLIMPY_END
