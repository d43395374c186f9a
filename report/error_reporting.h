// Message texts, the return-code prefix and the workers' failure path.
#pragma once
#include <string>

#include "platform/pm_types.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern char MessageTextBuffer[255];
extern char CaptionBuffer[255];  // string 0: title and caption of every box
extern HMQ MainMessageQueue;

inline constexpr ULONG kErrorBox = MB_CANCEL | MB_ERROR | MB_MOVEABLE;  // 0x4046

// String ids of the string table.
inline constexpr ULONG kStrCameraName = 0;
inline constexpr ULONG kStrOpenError = 1;
inline constexpr ULONG kStrWriteError = 2;
inline constexpr ULONG kStrObtainError = 3;
inline constexpr ULONG kStrSupplyError = 4;

void WriteReturnCodePrefix(ULONG rc);
// A box's text as a line: "[00000009] Obtain Thread error!", for the tools
// that say in a line what the program shows in a box.
std::string ReturnCodeText(ULONG rc, const char* what);
// A failure kept out of message boxes (the snapshot steps) still gets one
// line on standard error: "glimpy: SUBJECT: DETAIL".
void NoteFailure(const char* subject, const std::string& detail);
// The same for a failed file call, with the system's reason.
void NoteFileFailure(const char* file, const char* what, APIRET rc);
// Shows the failure, posts WM_QUIT to the main queue and ends the thread.
[[noreturn]] void ReportWorkerFailure(HAB hab, ULONG rc, ULONG stringId);
// Worker start: an anchor block and a queue of the thread's own; the thread
// ends silently when either cannot be had.
HAB StartWorker();

GLIMPY_END
