// The interface of glimpy-video.so, the module that writes video files
// with libavformat (video_module.cpp), loaded by VideoFile
// (video_file.h) when a recording starts, so that glimpy-tool's other
// commands load none of libavformat's libraries. A C function table: the
// module's one visible entry, glimpy_video_module, returns it. The module
// writes Matroska to a file descriptor it is given and never closes; the
// caller makes and removes the file, and owns the frames' times. A call
// that fails returns false and puts the reason, in words, into why (at most
// whySize bytes with its 0).
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// One open file's muxer.
struct GlimpyVideoWriter;

struct GlimpyVideoModule {
    // A muxer writing Matroska of width x height Motion-JPEG frames to fd,
    // the header written and flushed; null when it cannot be made or
    // written.
    GlimpyVideoWriter* (*open)(int fd, int width, int height, char* why, size_t whySize);
    // One frame as a cluster of its own, flushed to fd: its presentation
    // time and duration in microseconds. The frame's bytes are not kept.
    bool (*write)(GlimpyVideoWriter* writer, const uint8_t* frame, size_t size, int64_t us,
                  int64_t durationUs, char* why, size_t whySize);
    // The index and duration written and flushed to fd.
    bool (*finish)(GlimpyVideoWriter* writer, char* why, size_t whySize);
    // The muxer freed (fd is left open).
    void (*close)(GlimpyVideoWriter* writer);
};

// The module's one visible entry: its table.
__attribute__((visibility("default"))) const GlimpyVideoModule* glimpy_video_module(void);
}

namespace glimpy {

constexpr char kVideoModuleFile[] = "glimpy-video.so";
constexpr char kVideoModuleEntry[] = "glimpy_video_module";
using VideoModuleEntry = decltype(&glimpy_video_module);

}  // namespace glimpy
