// The whole snapshot, in its fixed order: glimpy.bmp, the encoder,
// glimpy.jpg, then the script glimpy.cmd (snapshot/script_hook.h). Each
// step runs whatever the one before it did.
#pragma once
#include "platform/os2_types.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

void TakeSnapshot();
// Its first three steps: glimpy.bmp, the encoder, glimpy.jpg. What each
// writer returned and what it wrote, for glimpy-tool, which reports what
// this process wrote, never the files another one may have put there (the
// program reads none of it).
struct SnapshotFiles {
    APIRET bitmap;
    APIRET jpeg;
    uint32_t jpegBytes;  // glimpy.jpg's size as written (glimpy.bmp's is kBitmapFileSize)
};
SnapshotFiles WriteSnapshotFiles();
// The two files in their order, for a report of each: 0 glimpy.bmp, 1
// glimpy.jpg.
inline constexpr int kSnapshotFileCount = 2;
struct SnapshotFile {
    const char* name;
    bool written;  // the name holds the new file
    uint32_t bytes;
};
SnapshotFile SnapshotFileOf(const SnapshotFiles& files, int index);

GLIMPY_END
