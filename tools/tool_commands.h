// The commands of glimpy-tool, built once per capture profile.
#pragma once
#include <string>
#include <vector>

namespace glimpy {
using ToolArgs = std::vector<std::string>;
struct ToolCommands {
    int (*replay)(const ToolArgs& args);
    int (*decode)(const ToolArgs& args);
    int (*encode)(const ToolArgs& args);
    int (*record)(const ToolArgs& args);
    int (*snap)(const ToolArgs& args);
    int (*serve)(const ToolArgs& args);
};
// Profile-independent.
int ToolCameras(const ToolArgs& args);
int ToolControls(const ToolArgs& args);
}  // namespace glimpy

#ifdef GLIMPY_NS
#include "profile/capture_profile.h"
GLIMPY_BEGIN
ToolCommands GetToolCommands();
int ToolReplay(const ToolArgs& args);
int ToolDecode(const ToolArgs& args);
int ToolEncode(const ToolArgs& args);
int ToolRecord(const ToolArgs& args);
int ToolSnap(const ToolArgs& args);
// record --video: the camera's clean frames into a Matroska file; seconds 0
// records until a signal.
int RecordVideo(const std::string& path, double seconds);
// Frames the consumer of the current or last snap has taken from the ring.
uint32_t SnapFramesTaken();
GLIMPY_END
#endif
