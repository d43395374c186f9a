// A video file of the camera's Motion-JPEG frames as the camera sent them,
// in Matroska through libavformat: no frame is decoded or encoded again,
// each is stored with the time it came, so that players show it at the
// camera's pace. The file is written under its own name from its first
// byte and never over another: a name that exists is refused. Each frame
// goes to the file as a cluster of its own before the next is taken, so
// that a recording cut off by a kill or a full disk still plays up to its
// last complete frame; Finish adds the index and the duration.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace glimpy {

class VideoFile {
  public:
    VideoFile() = default;
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;
    // A new file at path for frames of width x height; false with the
    // sentence when the name exists or the file cannot be made.
    bool Create(const std::string& path, int width, int height, std::string* error);
    // One frame and the time it came, in microseconds from the first.
    // False with the sentence when it cannot be written; the frames before
    // stay in the file.
    bool Write(const uint8_t* frame, size_t size, int64_t microseconds, std::string* error);
    // The index and duration written, the file flushed to disk and closed.
    bool Finish(std::string* error);
    // The file made by Create removed, for a recording that never began.
    void Remove();
    // Any thread: the frames written so far.
    uint64_t Frames() const { return frames_.load(); }
    // From the first frame's time to the end of the last frame.
    int64_t DurationMicroseconds() const { return lastUs_ + lastDurationUs_; }

  private:
    static int WritePacket(void* self, uint8_t* data, int size);
    static int64_t Seek(void* self, int64_t offset, int whence);
    void Close();
    std::string path_;
    int fd_ = -1;
    int writeErrno_ = 0;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;  // made once: nothing is allocated per frame here
    std::atomic<uint64_t> frames_{0};
    int64_t lastUs_ = 0, lastDurationUs_ = 0;
};

}  // namespace glimpy
