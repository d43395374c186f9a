#include "tools/video_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace glimpy {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// The first frame's duration, before a second frame tells the camera's
// pace: the program's 15 frames a second.
constexpr int64_t kFirstDurationUs = 66667;
constexpr AVRational kMicroseconds = {1, 1000000};

std::string AvError(int e) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(e, text, sizeof text);
    return text;
}

}  // namespace

VideoFile::~VideoFile() {
    Close();
}

int VideoFile::WritePacket(void* self, uint8_t* data, int size) {
    auto* v = static_cast<VideoFile*>(self);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(v->fd_, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            v->writeErrno_ = errno;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t VideoFile::Seek(void* self, int64_t offset, int whence) {
    auto* v = static_cast<VideoFile*>(self);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return fstat(v->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = lseek(v->fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

bool VideoFile::Create(const std::string& path, int width, int height, std::string* error) {
    path_ = path;
    // Never over a file that is there, never through a link, never on a
    // special file: the name must be new.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = errno == EEXIST
                     ? path + " exists: a recording is never written over a file; give a new name"
                     : "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what, int e) {
        *error = "cannot write " + path + ": " + what +
                 (writeErrno_ ? std::string(std::strerror(writeErrno_)) : AvError(e));
        Close();
        Remove();
        return false;
    };
    int e = avformat_alloc_output_context2(&context_, nullptr, "matroska", nullptr);
    if (e < 0 || !context_) return fail("", e);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    io_ = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                      &VideoFile::WritePacket, &VideoFile::Seek)
                 : nullptr;
    packet_ = av_packet_alloc();
    stream_ = avformat_new_stream(context_, nullptr);
    if (!io_ || !packet_ || !stream_) {
        if (!io_) av_free(buffer);
        return fail("", AVERROR(ENOMEM));
    }
    context_->pb = io_;
    stream_->time_base = kMicroseconds;
    AVCodecParameters* p = stream_->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_MJPEG;
    p->width = width;
    p->height = height;
    if ((e = avformat_write_header(context_, nullptr)) < 0) return fail("", e);
    avio_flush(io_);
    if (io_->error < 0) return fail("", io_->error);
    return true;
}

bool VideoFile::Write(const uint8_t* frame, size_t size, int64_t microseconds, std::string* error) {
    if (!context_) {
        *error = path_ + " is closed";
        return false;
    }
    // A frame lasts until the next: the last one as long as the one before.
    lastDurationUs_ = frames_ == 0 ? kFirstDurationUs : microseconds - lastUs_;
    lastUs_ = microseconds;
    av_packet_unref(packet_);
    packet_->data = const_cast<uint8_t*>(frame);
    packet_->size = static_cast<int>(size);
    packet_->stream_index = 0;
    packet_->flags = AV_PKT_FLAG_KEY;
    packet_->pts = packet_->dts = av_rescale_q(microseconds, kMicroseconds, stream_->time_base);
    packet_->duration = av_rescale_q(lastDurationUs_, kMicroseconds, stream_->time_base);
    int e = av_write_frame(context_, packet_);
    // The frame's cluster closed and on its way to the file now.
    if (e >= 0) e = av_write_frame(context_, nullptr);
    if (e >= 0) avio_flush(io_);
    if (e >= 0 && io_->error < 0) e = io_->error;
    packet_->data = nullptr;
    packet_->size = 0;
    if (e < 0) {
        *error = "cannot write " + path_ + ": " +
                 (writeErrno_ ? std::string(std::strerror(writeErrno_)) : AvError(e));
        return false;
    }
    ++frames_;
    return true;
}

bool VideoFile::Finish(std::string* error) {
    if (!context_) return false;
    int e = av_write_trailer(context_);
    if (e >= 0) avio_flush(io_);
    if (e >= 0 && io_->error < 0) e = io_->error;
    const bool ok = e >= 0 && fsync(fd_) == 0;
    if (!ok)
        *error = "cannot write " + path_ + ": " +
                 (writeErrno_ ? std::string(std::strerror(writeErrno_))
                  : e < 0     ? AvError(e)
                              : std::string(std::strerror(errno)));
    Close();
    return ok;
}

void VideoFile::Remove() {
    Close();
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

void VideoFile::Close() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (context_) {
        context_->pb = nullptr;
        avformat_free_context(context_);
        context_ = nullptr;
        stream_ = nullptr;
    }
    av_packet_free(&packet_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace glimpy
