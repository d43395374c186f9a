// After the two snapshot files: the script glimpy.cmd, whose answer, if
// any, is shown in an information box.
#pragma once
#include "platform/rexx.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// The script receives no argument: length 0 and a null pointer, always.
extern RXSTRING ScriptArgument;
// RexxStart stores the script's numeric code here; only the text answer is
// shown, so nothing reads it.
extern SHORT ScriptReturnCode;
extern RXSTRING ScriptResult;  // kept from one snapshot to the next

void RunSnapshotScript();

// The whole snapshot, in its fixed order; each step runs whatever the one
// before it did.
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
