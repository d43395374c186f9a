// The Obtain Thread's streaming loop: isochronous packets to whole frames.
#pragma once
#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// Runs without end; returns only with the return code of a failing call.
APIRET StreamFrames();

// The loop's lasting state, exposed so that a run can start afresh.
void ResetStreamState();

GLIMPY_END
