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

GLIMPY_END
