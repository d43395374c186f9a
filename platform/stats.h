// GLIMPY_STATS: the file that the camera and the window layer append their
// counts to at the end of a run, for measurements.
#pragma once
#include <string>

namespace platform {
// Appends one line to the GLIMPY_STATS file when the setting is there. A file
// that cannot be written is said once on standard error.
void AppendStatsLine(const std::string& line);
}  // namespace platform
