// GLIMPY_STATS: the file that the camera and the window layer append their
// counts to at the end of a run, for measurements; and how a file that a
// setting names is opened.
#pragma once
#include <cstdio>
#include <string>

namespace platform {
// Appends one line to the GLIMPY_STATS file when the setting is there. A file
// that cannot be written is said once on standard error.
void AppendStatsLine(const std::string& line);
// Opens the file a setting names (GLIMPY_STATS, GLIMPY_SIM_TRACE,
// GLIMPY_BOX_TRACE, GLIMPY_BOX_LOG) to append lines, without waiting: a
// regular file, created when missing, or a character device (/dev/null, a
// terminal). A FIFO, a socket, a directory or anything else is refused;
// null then, with the reason in *why.
std::FILE* OpenSettingFile(const char* path, std::string* why);
}  // namespace platform
