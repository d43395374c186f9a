// A video file of the camera's Motion-JPEG frames as the camera sent them,
// in Matroska: no frame is decoded or encoded again, each is stored with
// the time it came, so that players show it at the camera's pace. The file
// is written under its own name from its first byte and never over
// another: a name that exists is refused. Each frame goes to the file as a
// cluster of its own before the next is taken, so that a recording cut off
// by a kill or a full disk still plays up to its last complete frame;
// Finish adds the index and the duration. The muxer is libavformat's, in
// the module glimpy-video.so (video_module.h), loaded by the first Load or
// Create: a program loads libavformat only to record.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "tools/video_module.h"

namespace glimpy {

class VideoFile {
  public:
    VideoFile() = default;
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;
    // The video module loaded, once per process: false with the sentence
    // when it cannot be (then no file can be made).
    static bool Load(std::string* error);
    // A new file at path for frames of width x height; false with the
    // sentence when the name exists, the file cannot be made or the module
    // cannot be loaded.
    bool Create(const std::string& path, int width, int height, std::string* error);
    // One frame and the time it came, in microseconds from the first.
    // False with the sentence when it cannot be written; the frames before
    // stay in the file.
    bool Write(const uint8_t* frame, size_t size, int64_t microseconds, std::string* error);
    // The index and duration written, the file flushed to disk and closed.
    bool Finish(std::string* error);
    // The file made by Create removed, for a recording that never began
    // (nothing when Create made none).
    void Remove();
    // Any thread: the frames written so far.
    uint64_t Frames() const { return frames_.load(); }
    // From the first frame's time to the end of the last frame.
    int64_t DurationMicroseconds() const { return lastUs_ + lastDurationUs_; }

  private:
    void Close();
    std::string CannotWrite(const char* why) const;
    std::string path_;  // once Create has made the file
    int fd_ = -1;
    const GlimpyVideoModule* module_ = nullptr;
    GlimpyVideoWriter* writer_ = nullptr;
    std::atomic<uint64_t> frames_{0};
    int64_t lastUs_ = 0, lastDurationUs_ = 0;
};

}  // namespace glimpy
