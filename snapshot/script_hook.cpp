#include "snapshot/script_hook.h"

#include <cstring>

#include "platform/pm_window.h"
#include "report/error_reporting.h"
#include "snapshot/bitmap_writer.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"

GLIMPY_BEGIN

RXSTRING ScriptArgument = {0, nullptr};
SHORT ScriptReturnCode = 0;
RXSTRING ScriptResult = {0, nullptr};

namespace {
// The box takes terminated text; the answer is shown with exactly its
// length, cut at the buffer's size.
char answerText[4096];
constexpr ULONG kInformationBox = MB_OK | MB_INFORMATION | MB_MOVEABLE;  // 0x4030
}  // namespace

void RunSnapshotScript() {
    LONG rc = RexxStart(1, &ScriptArgument, "glimpy.cmd", nullptr, nullptr, RXCOMMAND, nullptr,
                        &ScriptReturnCode, &ScriptResult);
    if (rc != 0) return;
    if (ScriptResult.strptr == nullptr) return;
    if (ScriptResult.strlength != 0) {
        ULONG length = ScriptResult.strlength;
        ScriptResult.strlength = 0;
        if (length > sizeof answerText - 1) length = sizeof answerText - 1;
        std::memcpy(answerText, ScriptResult.strptr, length);
        answerText[length] = '\0';
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, answerText, CaptionBuffer, 0, kInformationBox);
    }
    if (DosFreeMem(ScriptResult.strptr) == NO_ERROR) ScriptResult.strptr = nullptr;
}

void TakeSnapshot() {
    WriteSnapshotBitmap();
    EncodeSnapshotJpeg();
    WriteSnapshotJpeg();
    RunSnapshotScript();
}

GLIMPY_END
