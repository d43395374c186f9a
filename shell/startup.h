// The program's entry: start-up, the message loop and the shutdown.
#pragma once
#include "profile/capture_profile.h"

GLIMPY_BEGIN

[[noreturn]] void GlimpyMain();

GLIMPY_END
