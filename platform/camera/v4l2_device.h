// The V4L2 node as the V4L2 driver uses it: one descriptor; the format and
// the frame rate set and the answers believed; memory-mapped buffers brought
// up in one ordered open (ask for buffers, map each, queue each, stream on)
// whose every failure goes to the one close that undoes whatever is held
// (stream off, each mapping, the buffers given up); a bounded wait for a
// frame that a stop ends; the dequeue and queue of a buffer. A refused
// request becomes the program's return code with one line naming the step;
// a vanished device is ERROR_NOT_READY and needs no line (the program
// reports the unplug). Not thread-safe: the driver calls it under its
// stream lock, or from its stream thread while that lock keeps the buffers
// up.
#pragma once
#include <linux/videodev2.h>

#include <atomic>
#include <cstdint>

#include "platform/camera/v4l2_nodes.h"
#include "platform/os2_types.h"

namespace platform {

class V4l2Device {
  public:
    static constexpr uint32_t kMaxBuffers = 8;

    // Takes the open descriptor of the node `node` describes.
    V4l2Device(int fd, const V4l2Node& node);
    ~V4l2Device();
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    const V4l2Node& Node() const { return node_; }
    // Whether the device has gone (ENODEV or ENXIO from a request).
    bool Gone() const { return gone_; }
    void MarkGone() { gone_ = true; }

    // Motion-JPEG at width x height; a driver that grants anything else is
    // refused with a line (ERROR_GEN_FAILURE). The image size it grants in
    // *sizeimage (0 when it gives none).
    APIRET SetFormat(uint16_t width, uint16_t height, uint32_t* sizeimage);
    // The frame rate nearest to `wanted` (100 ns units) among those of the
    // frame at `frameAt` of the node's Motion-JPEG frames; the interval the
    // driver granted in *granted.
    APIRET SetInterval(long frameAt, uint32_t wanted, uint32_t* granted);

    // Buffers up and streaming, or the return code of the step that failed
    // with all of it undone.
    APIRET StreamUp();
    // Whatever of the stream is held, undone: stream off, every mapping,
    // the buffers given up (for other programs too).
    void StreamDown();
    bool StreamOn() const { return streamOn_; }
    // The descriptor closed, after StreamDown.
    void Close();

    // Waits at most ms for the node or a Wake(); poll's answer, and in
    // *readable whether the node reported readiness.
    int WaitReadable(int ms, bool* readable);
    // Waits at most ms for a Wake() alone.
    void WaitForWake(int ms);
    // Ends a wait, now or the next; Drain() takes the wake-up back.
    void Wake();
    void Drain();

    // A done buffer dequeued (its record in *b); 0 or the errno.
    int Dequeue(v4l2_buffer* b);
    // The buffer given back to the driver; 0 or the errno.
    int Queue(v4l2_buffer* b);
    const uint8_t* Bytes(uint32_t index) const { return buffers_[index].start; }
    uint32_t Length(uint32_t index) const { return buffers_[index].length; }
    uint32_t Count() const { return count_; }

    // One line for a request the driver refused, and its return code: the
    // step names what was asked ("setting the format").
    APIRET Failed(int err, const char* step);

  private:
    struct Buffer {
        uint8_t* start = nullptr;
        uint32_t length = 0;
    };
    int fd_;
    int wake_ = -1;  // the stream thread's wait ends when it is written
    V4l2Node node_;
    std::atomic<bool> gone_{false};
    bool streamOn_ = false, buffersAsked_ = false;
    Buffer buffers_[kMaxBuffers];
    uint32_t count_ = 0;
};

}  // namespace platform
