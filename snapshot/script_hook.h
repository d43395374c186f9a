// After the two snapshot files: the script glimpy.cmd, whose answer, if
// any, is shown in an information box.
#pragma once
#include "platform/rexx.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern RXSTRING ScriptArgument;  // length 0, null: never written
extern SHORT ScriptReturnCode;   // never read
extern RXSTRING ScriptResult;    // kept from one snapshot to the next

void RunSnapshotScript();

// The whole snapshot, in its fixed order; each step runs whatever the one
// before it did.
void TakeSnapshot();

GLIMPY_END
