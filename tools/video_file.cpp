#include "tools/video_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/modules.h"

namespace glimpy {

namespace {

// The first frame's duration, before a second frame tells the camera's
// pace: the program's 15 frames a second.
constexpr int64_t kFirstDurationUs = 66667;
// Room for the module's reasons, on the stack: a frame allocates nothing.
constexpr size_t kWhyBytes = 256;

const GlimpyVideoModule* Module(std::string* why) {
    static std::string failure;
    static const GlimpyVideoModule* const module = [] {
        auto entry = reinterpret_cast<VideoModuleEntry>(platform::LoadModuleEntry(
            kVideoModuleFile, "the video module", kVideoModuleEntry, &failure));
        return entry ? entry() : nullptr;
    }();
    if (!module) *why = failure;
    return module;
}

}  // namespace

bool VideoFile::Load(std::string* error) {
    return Module(error) != nullptr;
}

VideoFile::~VideoFile() {
    Close();
}

std::string VideoFile::CannotWrite(const char* why) const {
    return "cannot write " + path_ + ": " + why;
}

bool VideoFile::Create(const std::string& path, int width, int height, std::string* error) {
    if (!(module_ = Module(error))) return false;
    // Never over a file that is there, never through a link, never on a
    // special file: the name must be new.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = errno == EEXIST
                     ? path + " exists: a recording is never written over a file; give a new name"
                     : "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    char why[kWhyBytes] = "";
    if (!(writer_ = module_->open(fd_, width, height, why, sizeof why))) {
        *error = CannotWrite(why);
        Remove();
        return false;
    }
    return true;
}

bool VideoFile::Write(const uint8_t* frame, size_t size, int64_t microseconds, std::string* error) {
    if (!writer_) {
        *error = path_ + " is closed";
        return false;
    }
    // A frame lasts until the next: the last one as long as the one before.
    const int64_t durationUs = frames_ == 0 ? kFirstDurationUs : microseconds - lastUs_;
    char why[kWhyBytes] = "";
    if (!module_->write(writer_, frame, size, microseconds, durationUs, why, sizeof why)) {
        *error = CannotWrite(why);
        return false;
    }
    lastUs_ = microseconds;
    lastDurationUs_ = durationUs;
    ++frames_;
    return true;
}

bool VideoFile::Finish(std::string* error) {
    if (!writer_) return false;
    char why[kWhyBytes] = "";
    bool ok = module_->finish(writer_, why, sizeof why);
    if (ok && fsync(fd_) != 0) {
        ok = false;
        std::snprintf(why, sizeof why, "%s", std::strerror(errno));
    }
    if (!ok) *error = CannotWrite(why);
    Close();
    return ok;
}

void VideoFile::Remove() {
    Close();
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

void VideoFile::Close() {
    if (writer_) module_->close(writer_);
    writer_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace glimpy
