#include "tools/tool_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace glimpy {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
    std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out || !out.flush()) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

int ToolFail(int code, const std::string& message) {
    std::fprintf(stderr, "glimpy-tool: %s\n", message.c_str());
    return code;
}

bool ParseCount(const std::string& text, long* count) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end || v < 1) return false;
    *count = v;
    return true;
}

bool ParseRepeatAndFiles(const std::vector<std::string>& args, long* repeat,
                         std::vector<std::string>* files, std::string* error) {
    *repeat = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--repeat") {
            if (i + 1 >= args.size() || !ParseCount(args[i + 1], repeat)) {
                *error = "--repeat needs a positive count";
                return false;
            }
            ++i;
        } else {
            files->push_back(args[i]);
        }
    }
    if (files->size() != 2) {
        *error = "expects an input and an output file";
        return false;
    }
    return true;
}

void ReportRepeatTiming(const std::string& what, long runs, double seconds, uint32_t width, uint32_t height) {
    double perRun = seconds / double(runs);
    double fps = perRun > 0 ? 1.0 / perRun : 0;
    std::fprintf(stderr, "glimpy-tool: %s %ux%u: %ld runs, %.3f ms per run, %.1f frames/s, %.1f MP/s\n",
                 what.c_str(), width, height, runs, perRun * 1e3, fps, fps * width * height / 1e6);
}

bool HasRepeat(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--repeat") return true;
    return false;
}

}  // namespace glimpy
