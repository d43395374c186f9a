// What the camera driver saw of the frames before the program did: how
// many it handed on as damaged (the program skips their packets unseen, so
// only the driver can count them), and, once frames keep being refused,
// why, in the words glimpy-tool decode uses ("the frames begin FF D8 FF
// DB", "the frames declare 640x360 4:2:0"). The driver of the camera in use
// writes it from its stream thread; snap's failure line and serve's state
// read it. The reason is said once, as a camera line, when it first holds
// for kKeptRefusing frames in a row; a frame that goes on clears it.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kKeptRefusing = 3;

struct FrameReport {
    uint64_t damaged = 0;  // frames the driver handed on as damaged
    std::string refusal;   // why frames keep being refused; empty while they are not
};

// A camera is opened: nothing seen yet.
void ResetFrameReport();
// A frame went on that the program reads.
void NoteFrameTaken();
// A frame the camera's own driver marked as damaged went on as damaged.
void CountDamagedFrame();
// A frame is refused, for the reason `words`; `damaged` when the driver
// hands it on as damaged; `said` when the driver has said the reason
// already.
void NoteFrameRefused(const std::string& words, bool damaged, bool said);
FrameReport CurrentFrameReport();

}  // namespace platform
