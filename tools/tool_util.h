// Small helpers the tool commands share: whole-file reads and writes that
// never leave a half-written file behind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace glimpy {
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// Writes to a temporary name beside the target, then renames it.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error);
int ToolFail(int code, const std::string& message);  // prints "glimpy-tool: message"
// Parses "--repeat N"-style counts; false when not a positive number.
bool ParseCount(const std::string& text, long* count);
// "[--repeat N] IN OUT": false with a message in *error otherwise.
bool ParseRepeatAndFiles(const std::vector<std::string>& args, long* repeat,
                         std::vector<std::string>* files, std::string* error);
// With --repeat N: the time per run and the rate, one line on standard
// error ("glimpy-tool: decode 640x360: 3 runs, ...").
void ReportRepeatTiming(const std::string& what, long runs, double seconds, uint32_t width, uint32_t height);
bool HasRepeat(const std::vector<std::string>& args);
}  // namespace glimpy
