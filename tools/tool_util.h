// Small helpers the tool commands share: bounded reads of input files that
// refuse anything but a regular file, and output files that replace a
// regular file whole and write anything else (a pipe, a device) in place.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
struct Replacement;
}

namespace glimpy {
// Opens a regular file for reading and yields its size at the open. A
// directory, a FIFO, a socket, a device node, a missing or unreadable file is
// refused with one line naming the file and the reason. Never blocks.
bool OpenInputFile(const std::string& path, int* fd, uint64_t* size, std::string* error);
// Reads a regular file of at most `limit` bytes (what the limit is for is
// said in `what`, e.g. "a frame slot"); a larger one is refused unread, and
// one that shrinks or grows while it is read yields what it held at the open
// or is refused.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   uint64_t limit = UINT64_MAX, const char* what = "an input");
// Reads at most the first `limit` bytes of a regular file; *size is the
// file's whole size at the open, which may be more.
bool ReadFilePrefix(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes,
                    uint64_t* size, std::string* error);
// Reads exactly `size` bytes from fd; false with a reason otherwise.
bool ReadExactly(int fd, uint8_t* dst, size_t size, const std::string& path, std::string* error);
// A tool's output. A regular file or a new name is replaced whole: written
// beside it and renamed over it at Finish, so that it holds the old or the
// new file, never a part. Anything else the name holds (a pipe, a device, a
// link such as /dev/stdout) is written in place and never replaced. No open
// waits (a FIFO nobody reads is refused). Each call that fails says why in
// *error ("cannot write OUT: No space left on device") and the output is
// abandoned.
class OutputFile {
  public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    bool Open(const std::string& path, std::string* error);
    bool Write(const void* data, size_t size, std::string* error);
    bool Finish(std::string* error);
    void Abandon();

  private:
    bool Fail(int e, std::string* error);
    std::string path_;
    int fd_ = -1;  // written in place
    std::unique_ptr<platform::Replacement> replacement_;
};
// Whether path names the file standard output goes to (/dev/stdout, say).
bool NamesStandardOutput(const std::string& path);
// Open, one write and Finish.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error);
int ToolFail(int code, const std::string& message);  // prints "glimpy-tool: message"
// --version: the program's name with the build level's version, vendor and
// description, and the licence, on standard output.
void PrintVersion(const char* program);
// A file of the documentation as it is where the program runs from:
// installed, share/doc/glimpy/INSTALLED beside bin/; in a build tree, the
// source tree's SOURCE.
std::string DocumentFile(const std::string& installed, const std::string& source);
// GNU's "--option=value" as "--option value", for every option; a flag
// given a value ("--no-script=yes", one of `flags`) is refused in *error.
bool SplitOptionValues(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                       std::vector<std::string>* out, std::string* error);
// Parses "--repeat N"-style counts; false when not a positive number.
bool ParseCount(const std::string& text, long* count);
// "[--repeat N] IN OUT": false with a message in *error otherwise.
bool ParseRepeatAndFiles(const std::vector<std::string>& args, long* repeat,
                         std::vector<std::string>* files, std::string* error);
// With --repeat N: the time per run and the rate, one line on standard
// error ("glimpy-tool: decode 640x360: 3 runs, ...").
void ReportRepeatTiming(const std::string& what, long runs, double seconds, uint32_t width,
                        uint32_t height);
bool HasRepeat(const std::vector<std::string>& args);
}  // namespace glimpy
