// glimpy-video.so: Matroska through libavformat behind VideoFile
// (video_file.h), in a module of its own (video_module.h) so that only a
// recording loads libavformat and the libraries behind it. Each frame goes
// out as a cluster of its own and is flushed before the call returns; a
// failed write of the file is told by the system's reason, which says more
// than the muxer's.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/video_module.h"

struct GlimpyVideoWriter {
    int fd = -1;
    int writeErrno = 0;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;  // made once: nothing is allocated per frame here
};

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kMicroseconds = {1, 1000000};

int WritePacket(void* opaque, uint8_t* data, int size) {
    auto* w = static_cast<GlimpyVideoWriter*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(w->fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            w->writeErrno = errno;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* w = static_cast<GlimpyVideoWriter*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return fstat(w->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = lseek(w->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// The reason for the muxer's error e: the system's for a failed write.
bool Fail(const GlimpyVideoWriter* w, int e, char* why, size_t whySize) {
    if (w->writeErrno)
        std::snprintf(why, whySize, "%s", std::strerror(w->writeErrno));
    else
        av_strerror(e, why, whySize);
    return false;
}

// The buffered bytes to the file: the muxer's error when they, or earlier
// ones, could not be written.
int Flush(GlimpyVideoWriter* w) {
    avio_flush(w->io);
    return w->io->error < 0 ? w->io->error : 0;
}

void Close(GlimpyVideoWriter* w) {
    if (!w) return;
    if (w->io) {
        av_freep(&w->io->buffer);
        avio_context_free(&w->io);
    }
    if (w->context) {
        w->context->pb = nullptr;
        avformat_free_context(w->context);
    }
    av_packet_free(&w->packet);
    delete w;
}

GlimpyVideoWriter* Open(int fd, int width, int height, char* why, size_t whySize) {
    auto* w = new (std::nothrow) GlimpyVideoWriter;
    if (!w) {
        std::snprintf(why, whySize, "%s", std::strerror(ENOMEM));
        return nullptr;
    }
    w->fd = fd;
    int e = avformat_alloc_output_context2(&w->context, nullptr, "matroska", nullptr);
    if (e >= 0 && !w->context) e = AVERROR(ENOMEM);
    if (e >= 0) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        w->io = buffer
                    ? avio_alloc_context(buffer, kIoBufferBytes, 1, w, nullptr, &WritePacket, &Seek)
                    : nullptr;
        if (!w->io) av_free(buffer);
        w->packet = av_packet_alloc();
        w->stream = avformat_new_stream(w->context, nullptr);
        if (!w->io || !w->packet || !w->stream) e = AVERROR(ENOMEM);
    }
    if (e >= 0) {
        w->context->pb = w->io;
        w->stream->time_base = kMicroseconds;
        AVCodecParameters* p = w->stream->codecpar;
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_MJPEG;
        p->width = width;
        p->height = height;
        e = avformat_write_header(w->context, nullptr);
    }
    if (e >= 0) e = Flush(w);
    if (e < 0) {
        Fail(w, e, why, whySize);
        Close(w);
        return nullptr;
    }
    return w;
}

bool Write(GlimpyVideoWriter* w, const uint8_t* frame, size_t size, int64_t us, int64_t durationUs,
           char* why, size_t whySize) {
    AVPacket* packet = w->packet;
    av_packet_unref(packet);
    packet->data = const_cast<uint8_t*>(frame);
    packet->size = static_cast<int>(size);
    packet->stream_index = 0;
    packet->flags = AV_PKT_FLAG_KEY;
    packet->pts = packet->dts = av_rescale_q(us, kMicroseconds, w->stream->time_base);
    packet->duration = av_rescale_q(durationUs, kMicroseconds, w->stream->time_base);
    int e = av_write_frame(w->context, packet);
    // The frame's cluster closed and on its way to the file now.
    if (e >= 0) e = av_write_frame(w->context, nullptr);
    if (e >= 0) e = Flush(w);
    packet->data = nullptr;
    packet->size = 0;
    return e >= 0 || Fail(w, e, why, whySize);
}

bool Finish(GlimpyVideoWriter* w, char* why, size_t whySize) {
    int e = av_write_trailer(w->context);
    if (e >= 0) e = Flush(w);
    return e >= 0 || Fail(w, e, why, whySize);
}

constexpr GlimpyVideoModule kModule = {Open, Write, Finish, Close};

}  // namespace

const GlimpyVideoModule* glimpy_video_module(void) {
    return &kModule;
}
