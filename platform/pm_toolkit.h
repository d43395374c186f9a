// The toolkit behind the windows, as the layer's shared part (the message
// queues, the boxes) meets it. A program that shows windows links the
// window library, whose toolkit (Qt) starts on the main thread's
// WinInitialize; a program without windows (glimpy-tool) links the
// no-window library, whose toolkit never starts, so that it loads no
// window library at all (pm_no_window.cpp).
#pragma once
#include <string>

#include "platform/pm_types.h"

namespace platform::pm {

// On the main thread's WinInitialize until it is running: the display
// reached and the toolkit started (S().toolkit set); false, with the line
// that says why, without a display to show windows on. Without windows:
// true, and nothing runs.
bool StartToolkit();
// The main queue's wait while the toolkit runs: its events handled until
// one comes (or WakeToolkit).
void ProcessToolkitEvents();
// From any thread: the main thread's ProcessToolkitEvents returns.
void WakeToolkit();
// A box on the screen while the toolkit runs, from any thread (it lives on
// the main thread; only the caller waits); MBID_OK or MBID_CANCEL.
ULONG ShowToolkitBox(const std::string& text, const std::string& caption, ULONG style);

}  // namespace platform::pm
