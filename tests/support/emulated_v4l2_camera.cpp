/*
 * Plays a UVC webcam's V4L2 nodes inside a umockdev testbed, answering a program's ioctls as the
 * kernel driver would, with faults on request. An ioctl passes through HandleLocked, where the
 * faults and controls are settled, and on to Capture, which runs the format, buffer and stream
 * requests for the one descriptor that owns the stream. A clock thread turns queued buffers into
 * done ones at the frame rate and answers the DQBUF calls that found nothing ready. Frame bytes go
 * into the file behind the node, which the program maps. One mutex guards the state that both
 * sides change.
 */
#include "tests/support/emulated_v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "platform/camera/sim_scene.h"
#include "tests/support/emulated_testbed.h"
#include "tests/support/emulated_v4l2_controls.h"

namespace glimpy_test {

namespace {

using Clock = std::chrono::steady_clock;

// Time per frame as uvcvideo gives it: 1/n where the interval is a whole
// rate, otherwise the interval over 10^7 reduced.
v4l2_fract FractionOf(uint32_t interval) {
    // The nearest whole rate, rounded. The interval is the divisor, so it must not be zero; above
    // 20000000 (slower than one frame in two seconds) n comes out as 0 and the reduced fraction is
    // used.
    const uint32_t n = (10000000u + interval / 2) / interval;
    // An interval counts as a whole rate if n of them miss 10^7 by no more than n units, which is
    // what rounding the interval can cost. 333333 gives n = 30 and 9999990, off by 10, so 1/30.
    // 1500000 gives n = 7 and 10500000, far off, so it is reduced to 3/20 below.
    if (n > 0 && (uint64_t(interval) * n > 10000000u ? uint64_t(interval) * n - 10000000u
                                                     : 10000000u - uint64_t(interval) * n) <= n)
        return {1, n};
    const uint32_t g = std::gcd(interval, 10000000u);
    return {interval / g, 10000000u / g};
}

uint32_t IntervalOfFraction(const v4l2_fract& f) {
    // Rounded to the nearest unit, so the way back may be one off: 666666 becomes 1/15, and 1/15
    // becomes 666667. Callers must look for the nearest interval, not an equal one. A zero
    // denominator gives 0, which then picks the shortest interval.
    return f.denominator
               ? uint32_t((uint64_t(f.numerator) * 10000000u + f.denominator / 2) / f.denominator)
               : 0;
}

std::string Fourcc(uint32_t f) {
    std::string s;
    // The code's first character is in its lowest byte.
    for (int i = 0; i < 4; ++i) s += static_cast<char>((f >> (8 * i)) & 0xFF);
    return s;
}

}  // namespace

EmulatedV4l2Layout EmulatedV4l2Layout::Chicony() {
    return EmulatedV4l2Layout{};
}

// What the ioctl handler, the clock thread and the test's own calls share. The paths, layout and
// faults are set before the clock starts and only read afterwards; what changes later is used
// under m.
struct EmulatedV4l2Camera::State {
    EmulatedV4l2Layout layout;
    EmulatedV4l2Faults faults;
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string node, metaNode, sysPath, metaSysPath, backingPath;
    // The file behind the node, open for the camera itself. Give writes frames into it and REQBUFS
    // sets its length; it stays -1 if the open failed.
    int backing = -1;

    std::mutex m;
    // Both the clock and WaitForClients wait on this, so it is signalled with notify_all: waking
    // just one could wake the wrong one.
    std::condition_variable cv;
    std::thread clock;
    bool stopClock = false;
    bool gone = false;
    // A fixed seed, so the draws for damaged frames come in the same order on each run.
    std::mt19937 rng{11};
    // Open descriptors of the capture node. Each entry holds a reference, dropped by Sweep or by
    // the destructor.
    std::set<void*> clients;
    void* owner = nullptr;  // the descriptor the stream belongs to

    uint32_t width = 0, height = 0, pixelformat = V4L2_PIX_FMT_MJPEG, sizeimage = 0;
    v4l2_fract timePerFrame{1, 15};
    // The number of buffers granted, zero when there are none, and the distance in bytes between
    // their starts in the backing file.
    uint32_t count = 0, span = 0;
    // A buffer goes from dequeued (the program has it) to queued by QBUF, to done by the clock,
    // and back to dequeued when Give hands it out. EndStream returns them all to dequeued.
    enum BufferState { kDequeued, kQueued, kDone };
    // REQBUFS caps its count at this array's size; the two numbers must change together.
    BufferState buffers[32] = {};
    std::deque<uint32_t> queued;
    struct Done {
        // The size stays 0 until Give, where the frame is made.
        uint32_t index, size;
        uint64_t sequence;
        timeval timestamp;
        bool damaged;
    };
    std::deque<Done> done;
    bool streaming = false;
    Clock::time_point nextFrame;
    // Counts frame times, not delivered frames, so a frame lost for want of a buffer leaves a gap
    // the program can see.
    uint64_t sequence = 0;
    std::unique_ptr<platform::SimScene> scene;
    std::unique_ptr<FrameShaper> shaper;
    // A DQBUF that is still waiting. The client is referenced for as long as it is in the list,
    // and arg must be filled before the request is completed, since completing it writes the
    // record back to the caller.
    struct Held {
        UMockdevIoctlClient* client;
        v4l2_buffer* arg;
        Clock::time_point expires;
    };
    std::vector<Held> held;
    EmulatedV4l2Stats stats;
    EmulatedV4l2Controls controls;

    void Log(const std::string& line) {
        // An empty path means no log. The file is opened and closed for each line, so what was
        // written is there for a reader at once.
        if (faults.logPath.empty()) return;
        if (FILE* f = std::fopen(faults.logPath.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    const EmulatedFrame* Frame(uint32_t w, uint32_t h) const {
        for (const EmulatedFrame& f : layout.usb.frames)
            if (f.width == w && f.height == h) return &f;
        return nullptr;
    }
    std::vector<uint32_t> Formats() const {
        std::vector<uint32_t> f;
        // The order matters: the first entry is the format S_FMT and TRY_FMT fall back to. The
        // list may be empty, and then both fail with EINVAL.
        if (layout.yuyvFirst) f.push_back(V4L2_PIX_FMT_YUYV);
        if (layout.mjpeg) f.push_back(V4L2_PIX_FMT_MJPEG);
        return f;
    }
    // This process's mappings of the node's buffers.
    int Mappings() const {
        // Counts the lines of the memory map that end in the backing file's path. The kernel may
        // join neighbouring mappings of one file into one line, so the result tells reliably
        // whether there are mappings, but not how many buffers are mapped.
        std::ifstream maps("/proc/self/maps");
        int n = 0;
        for (std::string line; std::getline(maps, line);)
            if (line.size() >= backingPath.size() &&
                line.compare(line.size() - backingPath.size(), backingPath.size(), backingPath) ==
                    0)
                ++n;
        return n;
    }

    void Complete(UMockdevIoctlClient* c, long r, int e) {
        umockdev_ioctl_client_complete(c, r, e);
    }
    // A done frame into the caller's buffer record, its bytes at the
    // buffer's offset first.
    void Give(v4l2_buffer* b) {
        // Needs m held and a done frame waiting. The picture is made only now, from the sequence
        // number the clock recorded, so frames that are never dequeued are never drawn.
        Done d = done.front();
        done.pop_front();
        buffers[d.index] = kDequeued;
        std::vector<uint8_t> frame = scene ? scene->Frame(d.sequence) : std::vector<uint8_t>();
        // A damaged frame is marked in its JFIF density, which the program
        // never reads: it must never reach the program as a frame.
        if (d.damaged && frame.size() > 18) {
            frame[14] = 0xDA;
            frame[15] = 0x3A;
            frame[16] = 0xED;
        }
        // The shaper works on the marked frame and is told the buffer size. It is null for the
        // plain camera shape, and the frame then goes out as the scene made it.
        if (shaper) frame = shaper->Shape(frame, d.sequence, sizeimage);
        // A frame larger than its buffer: the kernel's driver fills the
        // buffer and marks it damaged.
        if (frame.size() > sizeimage) d.damaged = true;
        d.size = static_cast<uint32_t>(std::min<size_t>(frame.size(), sizeimage));
        // Written at the offset QUERYBUF gave the program for this index, and before the request
        // completes, so the mapping already shows the frame when DQBUF returns.
        if (d.size) (void)!pwrite(backing, frame.data(), d.size, off_t(d.index) * span);
        // Only the first 64 frames are recorded, so a long stream does not grow the statistics
        // without end.
        if (stats.frameSizes.size() < 64) {
            stats.frameSizes.push_back(d.size);
            stats.frameTimesUs.push_back(uint64_t(d.timestamp.tv_sec) * 1000000u +
                                         uint64_t(d.timestamp.tv_usec));
        }
        *b = v4l2_buffer{};
        b->index = d.index;
        b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b->memory = V4L2_MEMORY_MMAP;
        b->bytesused = d.size;
        b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
                   (d.damaged ? V4L2_BUF_FLAG_ERROR : 0);
        b->field = V4L2_FIELD_NONE;
        b->timestamp = d.timestamp;
        b->sequence = static_cast<uint32_t>(d.sequence);
        b->m.offset = d.index * span;
        b->length = sizeimage;
        ++stats.dequeued;
    }
    void EndStream() {
        // Stops the stream but leaves count and owner alone: STREAMOFF keeps both, while REQBUFS 0
        // and a close clear them after this call. DQBUFs still held stay in the list for the clock
        // to answer.
        streaming = false;
        queued.clear();
        done.clear();
        for (uint32_t i = 0; i < count; ++i) buffers[i] = kDequeued;
        scene.reset();
        shaper.reset();
    }
    // The camera's clock: a frame into the first queued buffer at each
    // frame time (none queued: the frame is lost), and the held DQBUFs
    // answered.
    void Tick() {
        // The lock is held for the whole pass and let go only inside the wait at the end, which is
        // when ioctls and test calls get in.
        std::unique_lock<std::mutex> lock(m);
        while (!stopClock) {
            Sweep();
            const auto now = Clock::now();
            // A frozen camera goes on streaming but makes no frames, so held DQBUFs run into their
            // deadline.
            if (streaming && !faults.frozen && now >= nextFrame) {
                const double seconds =
                    double(timePerFrame.numerator) / timePerFrame.denominator / faults.speed;
                // Steps from the planned time rather than from now, so late wake-ups do not slow
                // the rate. At 1/15 and speed 2 the step is 33.3 ms. After a short delay the
                // missed frames follow one per pass, without waiting, until the plan has caught
                // up.
                nextFrame += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(seconds));
                if (nextFrame < now - std::chrono::seconds(1))
                    nextFrame = now;  // the clock fell far behind
                if (queued.empty()) {
                    ++stats.framesDropped;
                } else {
                    const uint32_t i = queued.front();
                    queued.pop_front();
                    buffers[i] = kDone;
                    // With no damage asked for, the test stops before the random draw and every
                    // frame is whole.
                    const bool damaged =
                        faults.damagedPercent > 0 &&
                        std::uniform_real_distribution<double>(0, 100)(rng) < faults.damagedPercent;
                    // The monotonic clock, as the timestamp flag set in Give promises, cut down to
                    // microseconds.
                    timespec ts;
                    clock_gettime(CLOCK_MONOTONIC, &ts);
                    done.push_back({i, 0, sequence, {ts.tv_sec, ts.tv_nsec / 1000}, damaged});
                    ++stats.framesDone;
                    stats.framesDamaged += damaged;
                }
                ++sequence;
            }
            // Oldest request first, and each done frame answers one of them. k moves on only when
            // nothing was erased, since erasing brings the next entry to the same place.
            for (size_t k = 0; k < held.size();) {
                Held h = held[k];
                if (!done.empty() || gone || h.expires <= now) {
                    // Unplugging comes before a ready frame, and a ready frame before the
                    // deadline, so a request whose time is up still gets its frame if there is
                    // one. EAGAIN is left for the case with nothing to give.
                    if (gone)
                        Complete(h.client, -1, ENODEV);
                    else if (!done.empty()) {
                        Give(h.arg);
                        Complete(h.client, 0, 0);
                    } else {
                        Complete(h.client, -1, EAGAIN);
                    }
                    // Gives back the reference taken when the DQBUF was put on hold.
                    g_object_unref(h.client);
                    held.erase(held.begin() + static_cast<long>(k));
                    continue;
                }
                ++k;
            }
            // At most 50 ms of sleep, because a close sends no signal and is found only by Sweep.
            // An earlier frame time or deadline shortens it.
            auto wake = now + std::chrono::milliseconds(50);
            if (streaming && !faults.frozen) wake = std::min(wake, nextFrame);
            for (const Held& h : held) wake = std::min(wake, h.expires);
            cv.wait_until(lock, wake);
        }
    }

    static gboolean Handle(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<State*>(self)->HandleLocked(client);
    }
    static void Connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto* s = static_cast<State*>(self);
        const char* devnode = umockdev_ioctl_client_get_devnode(client);
        // The handler serves the metadata node too, but only descriptors of the capture node are
        // counted and can lose a stream by closing.
        if (!devnode || s->node != devnode) return;
        std::lock_guard<std::mutex> lock(s->m);
        g_object_ref(client);
        s->clients.insert(client);
        s->Log("open");
        s->cv.notify_all();
    }
    // The descriptors closed since the last look (umockdev tells of a close
    // only by the client's connected state): closing frees what the
    // descriptor held, as the kernel does. Under m.
    void Sweep() {
        for (auto it = clients.begin(); it != clients.end();) {
            auto* c = static_cast<UMockdevIoctlClient*>(*it);
            if (umockdev_ioctl_client_get_connected(c)) {
                ++it;
                continue;
            }
            // The owner has to be cleared along with the client: another client could later be
            // given the same address and would pass for the owner. The buffers go without the
            // mapping check that REQBUFS 0 makes.
            if (owner == c) {
                EndStream();
                count = 0;
                owner = nullptr;
            }
            Log("close");
            g_object_unref(c);
            it = clients.erase(it);
            cv.notify_all();
        }
    }

    gboolean HandleLocked(UMockdevIoctlClient* client);
    gboolean Capture(UMockdevIoctlClient* client, unsigned long request, void* p);
};

// Takes m itself. The order of the checks decides which error wins: bad argument, unplugged, no
// permission, then a node or request made to fail, and only then the real answers. TRUE tells
// umockdev that the request was dealt with here.
gboolean EmulatedV4l2Camera::State::HandleLocked(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The argument's structure, as large as the request says, read from the
    // caller (this process or another one under the preload library, as a
    // peer program is) and written back when the request completes.
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(request), &error);
    if (!data) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    void* p = data->data;
    std::unique_lock<std::mutex> lock(m);
    // Done before anything else, so that a program which closes the node and opens it again at
    // once is not told EBUSY because of its old descriptor.
    Sweep();
    if (gone) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    if (faults.noPermission) {
        Complete(client, -1, EACCES);
        return TRUE;
    }
    const bool metadata = metaNode == umockdev_ioctl_client_get_devnode(client);
    // goneAt makes a single request fail as if the camera had been pulled at that point, while
    // other requests on the capture node still work.
    if ((metadata && faults.metadataGone) || (!metadata && faults.goneAt == request)) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    // The metadata node describes itself and does nothing more: the format requests get EINVAL and
    // the rest ENOTTY.
    if (metadata) {
        if (request != VIDIOC_QUERYCAP) {
            Complete(client, -1,
                     request == VIDIOC_ENUM_FMT || request == VIDIOC_S_FMT ? EINVAL : ENOTTY);
            return TRUE;
        }
        auto* c = static_cast<v4l2_capability*>(p);
        *c = v4l2_capability{};
        std::snprintf(reinterpret_cast<char*>(c->driver), sizeof c->driver, "uvcvideo");
        std::snprintf(reinterpret_cast<char*>(c->card), sizeof c->card, "%s", layout.card.c_str());
        std::snprintf(reinterpret_cast<char*>(c->bus_info), sizeof c->bus_info,
                      "usb-0000:00:14.0-%u", layout.usb.address);
        // device_caps is about this node alone, while capabilities below covers the whole device
        // and so includes video capture. A program that looks only at capabilities would take this
        // node for a camera.
        c->device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
        c->capabilities = V4L2_CAP_VIDEO_CAPTURE | c->device_caps | V4L2_CAP_DEVICE_CAPS;
        Complete(client, 0, 0);
        return TRUE;
    }
    // The controls and the one input the kernel's driver has, "Camera 1"
    // (peer programs such as fswebcam and ffmpeg choose it).
    int failed = 0;
    // A true return means the request was one of theirs and is finished, with failed holding the
    // error number or 0. Such requests never get to Capture.
    if (controls.Answer(request, p, &failed) ||
        EmulatedV4l2Controls::AnswerInput(request, p, &failed)) {
        Complete(client, failed ? -1 : 0, failed);
        return TRUE;
    }
    return Capture(client, request, p);
}

gboolean EmulatedV4l2Camera::State::Capture(UMockdevIoctlClient* client, unsigned long request,
                                            void* p) {
    // Runs under the lock taken by HandleLocked. Each path completes the request exactly once,
    // through ok or fail, except a DQBUF put on hold, which the clock completes later.
    auto ok = [&] {
        Complete(client, 0, 0);
        return TRUE;
    };
    auto fail = [&](int e) {
        Complete(client, -1, e);
        return TRUE;
    };
    // The requests that take the stream for this descriptor.
    auto take = [&] {
        // The stream goes to the first descriptor that asks and stays with it until it closes or
        // frees its buffers with REQBUFS 0. For others the answer is false, which callers turn
        // into EBUSY.
        if (owner && owner != client) return false;
        owner = client;
        return true;
    };
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(p);
            *c = v4l2_capability{};
            std::snprintf(reinterpret_cast<char*>(c->driver), sizeof c->driver, "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(c->card), sizeof c->card, "%s",
                          layout.card.c_str());
            std::snprintf(reinterpret_cast<char*>(c->bus_info), sizeof c->bus_info,
                          "usb-0000:00:14.0-%u", layout.usb.address);
            c->version = 0x060100;
            c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS |
                              (layout.metadataNode ? V4L2_CAP_META_CAPTURE : 0);
            return ok();
        }
        // The one input the kernel's driver lists for a camera.
        case VIDIOC_ENUMINPUT: {
            auto* in = static_cast<v4l2_input*>(p);
            if (in->index != 0) return fail(EINVAL);
            const uint32_t index = in->index;
            *in = v4l2_input{};
            in->index = index;
            std::snprintf(reinterpret_cast<char*>(in->name), sizeof in->name, "Camera 1");
            in->type = V4L2_INPUT_TYPE_CAMERA;
            return ok();
        }
        case VIDIOC_G_INPUT:
            *static_cast<int*>(p) = 0;
            return ok();
        case VIDIOC_S_INPUT:
            return *static_cast<int*>(p) == 0 ? ok() : fail(EINVAL);
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(p);
            const std::vector<uint32_t> formats = Formats();
            // EINVAL past the last entry is how a program learns that the list has ended.
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= formats.size())
                return fail(EINVAL);
            // Kept aside because clearing the record wipes the index the caller passed in.
            const uint32_t index = f->index;
            *f = v4l2_fmtdesc{};
            f->index = index;
            f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            f->pixelformat = formats[index];
            f->flags = formats[index] == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            std::snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s",
                          formats[index] == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
            return ok();
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* e = static_cast<v4l2_frmsizeenum*>(p);
            e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            // YUYV has a single size; index 1 falls through to the EINVAL below.
            if (e->pixel_format == V4L2_PIX_FMT_YUYV && layout.yuyvFirst && e->index == 0) {
                e->discrete = {640, 480};
                return ok();
            }
            if (e->pixel_format == V4L2_PIX_FMT_MJPEG && layout.mjpeg &&
                layout.sizeRange.maxWidth) {
                // A size range is one entry covering all sizes, so only index 0 exists. A zero
                // maxWidth means the layout has no range and its sizes are listed one by one.
                if (e->index > 0) return fail(EINVAL);
                const EmulatedV4l2Layout::SizeRange& r = layout.sizeRange;
                e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                e->stepwise = {r.minWidth,  r.maxWidth,  r.stepWidth,
                               r.minHeight, r.maxHeight, r.stepHeight};
                return ok();
            }
            if (e->pixel_format != V4L2_PIX_FMT_MJPEG || !layout.mjpeg ||
                e->index >= layout.usb.frames.size())
                return fail(EINVAL);
            e->discrete = {layout.usb.frames[e->index].width, layout.usb.frames[e->index].height};
            return ok();
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* e = static_cast<v4l2_frmivalenum*>(p);
            // Intervals are listed for MJPEG only; any other format leaves f null and ends in
            // EINVAL.
            const EmulatedFrame* f = e->pixel_format == V4L2_PIX_FMT_MJPEG && layout.mjpeg
                                         ? Frame(e->width, e->height)
                                         : nullptr;
            if (!f && layout.sizeRange.maxWidth && e->pixel_format == V4L2_PIX_FMT_MJPEG) {
                // A size that is not in the frame list but may lie in the size range gets a single
                // interval, 1/15.
                if (e->index > 0) return fail(EINVAL);
                e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                e->discrete = {1, 15};
                return ok();
            }
            if (!f || e->index >= f->intervals.size()) return fail(EINVAL);
            if (layout.intervalRanges) {
                // For a range, the frame's three intervals are read as shortest, longest and step
                // instead of as a list, so any other number of them is refused.
                if (e->index > 0 || f->intervals.size() != 3) return fail(EINVAL);
                e->type = layout.continuousIntervals ? V4L2_FRMIVAL_TYPE_CONTINUOUS
                                                     : V4L2_FRMIVAL_TYPE_STEPWISE;
                e->stepwise = {FractionOf(f->intervals[0]), FractionOf(f->intervals[1]),
                               FractionOf(f->intervals[2])};
                return ok();
            }
            e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            e->discrete = FractionOf(f->intervals[e->index]);
            return ok();
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto* f = static_cast<v4l2_format*>(p);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            // Setting a format claims the stream, asking or trying does not. It is refused once
            // buffers exist, because their size and spacing were worked out from the old format.
            if (request == VIDIOC_S_FMT && (!take() || count > 0)) return fail(EBUSY);
            if (request != VIDIOC_G_FMT) {
                // The format asked for if it is offered, else the first;
                // the size asked for if offered, else the format's first.
                const std::vector<uint32_t> formats = Formats();
                if (formats.empty()) return fail(EINVAL);
                uint32_t format = f->fmt.pix.pixelformat, w = f->fmt.pix.width,
                         h = f->fmt.pix.height;
                if (std::find(formats.begin(), formats.end(), format) == formats.end())
                    format = formats[0];
                if (format == V4L2_PIX_FMT_YUYV) {
                    w = 640;
                    h = 480;
                } else if (request == VIDIOC_S_FMT && faults.grantedWidth) {
                    // Only S_FMT grants the other size; TRY_FMT still agrees to the one asked for.
                    // A program has to use the size S_FMT returns, not the one it tried.
                    w = faults.grantedWidth;
                    h = faults.grantedHeight;
                } else if (!Frame(w, h) && !layout.usb.frames.empty() &&
                           !layout.sizeRange.maxWidth) {
                    w = layout.usb.frames[0].width;
                    h = layout.usb.frames[0].height;
                }
                if (request == VIDIOC_S_FMT) {
                    pixelformat = format;
                    width = w;
                    height = h;
                    // Two bytes a pixel for either format: 640x480 gives 614400. For YUYV that is
                    // the exact size, for MJPEG the room a compressed frame has before Give cuts
                    // it short.
                    sizeimage = w * h * 2;
                    const EmulatedFrame* fr = Frame(w, h);
                    // A new format resets the rate to the frame's first interval, so S_PARM must
                    // come after S_FMT to have an effect. 666666, or 1/15, stands in where no
                    // interval is listed.
                    timePerFrame =
                        FractionOf(fr && !fr->intervals.empty() ? fr->intervals[0] : 666666);
                    stats.width = w;
                    stats.height = h;
                    stats.pixelformat = format;
                    stats.sizeimage = sizeimage;
                    Log("s_fmt " + std::to_string(w) + "x" + std::to_string(h) + " " +
                        Fourcc(format));
                }
                f->fmt.pix = v4l2_pix_format{};
                f->fmt.pix.pixelformat = format;
                f->fmt.pix.width = w;
                f->fmt.pix.height = h;
            } else {
                f->fmt.pix = v4l2_pix_format{};
                f->fmt.pix.pixelformat = pixelformat;
                f->fmt.pix.width = width;
                f->fmt.pix.height = height;
            }
            f->fmt.pix.field = V4L2_FIELD_NONE;
            // Compressed frames have no fixed line length, hence 0.
            f->fmt.pix.bytesperline =
                f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? f->fmt.pix.width * 2 : 0;
            f->fmt.pix.sizeimage = f->fmt.pix.width * f->fmt.pix.height * 2;
            f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
            return ok();
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* s = static_cast<v4l2_streamparm*>(p);
            if (s->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            if (request == VIDIOC_S_PARM) {
                if (!take()) return fail(EBUSY);
                // The camera's interval nearest to the one asked for.
                const uint32_t asked = IntervalOfFraction(s->parm.capture.timeperframe);
                const EmulatedFrame* fr = Frame(width, height);
                uint32_t best = fr && !fr->intervals.empty() ? fr->intervals[0] : 666666;
                if (layout.intervalRanges && fr && fr->intervals.size() == 3) {
                    // On the range's steps, within it.
                    const uint32_t lo = fr->intervals[0], hi = fr->intervals[1];
                    const uint32_t step = layout.continuousIntervals ? 1 : fr->intervals[2];
                    // Rounds to the nearest step. With lo and step both 333333, asking for 1/10
                    // gives 1000000, so k = (666667 + 166666) / 333333 = 2 and best = 999999,
                    // which reads as 1/10 again. The first test keeps the unsigned subtraction
                    // from wrapping.
                    const uint32_t k = asked <= lo ? 0 : (asked - lo + step / 2) / step;
                    // Multiplied in 64 bits so that a very long interval cannot overflow before it
                    // is held down to hi.
                    best = static_cast<uint32_t>(std::min<uint64_t>(hi, lo + uint64_t(k) * step));
                } else {
                    // Compares distances without going below zero. With 333333 and 666666 on
                    // offer, 1/20 asks for 500000 and gets 666666, nearer by one unit. On a tie
                    // the earlier choice stays.
                    for (uint32_t i : fr ? fr->intervals : std::vector<uint32_t>{})
                        if ((i > asked ? i - asked : asked - i) <
                            (best > asked ? best - asked : asked - best))
                            best = i;
                }
                timePerFrame = FractionOf(best);
                Log("s_parm " + std::to_string(timePerFrame.numerator) + "/" +
                    std::to_string(timePerFrame.denominator));
            }
            s->parm.capture = v4l2_captureparm{};
            s->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            s->parm.capture.timeperframe = timePerFrame;
            stats.numerator = timePerFrame.numerator;
            stats.denominator = timePerFrame.denominator;
            return ok();
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(p);
            if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
                return fail(EINVAL);
            if (owner && owner != client) return fail(EBUSY);
            if (r->count == 0) {
                // Unmapping has to come before freeing. The refusal is counted too, so a test can
                // tell that the program did it the other way round.
                if (count > 0 && Mappings() > 0) {
                    ++stats.freedWhileMapped;
                    return fail(EBUSY);
                }
                EndStream();
                count = 0;
                owner = nullptr;  // the stream is given up
                Log("reqbufs 0");
                return ok();
            }
            // There is no resizing: the old buffers must first be given up with a count of 0.
            if (streaming || count > 0) return fail(EBUSY);
            owner = client;
            // A program may ask for buffers without ever setting a format; the size then comes
            // from the starting width and height.
            if (!sizeimage) sizeimage = width * height * 2;
            // The program may get fewer buffers than it asked for and must read the count back.
            count = std::min<uint32_t>({r->count, layout.maxBuffers, 32});
            // Rounded up to whole 4096-byte pages, because the offsets are passed to mmap, which
            // takes only page multiples. 320x180 needs 115200 bytes and gets 118784.
            span = (sizeimage + 4095) / 4096 * 4096;
            // The file must reach to the end of the last buffer, since touching a mapped page
            // beyond the end of a file raises SIGBUS.
            if (ftruncate(backing, off_t(count) * span) != 0) return fail(ENOMEM);
            for (uint32_t i = 0; i < count; ++i) buffers[i] = kDequeued;
            r->count = count;
            Log("reqbufs " + std::to_string(count));
            return ok();
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(p);
            if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= count) return fail(EINVAL);
            if (owner != client) return fail(EBUSY);
            if (request == VIDIOC_QBUF) {
                // Only a buffer the program holds can be queued. Otherwise one index could stand
                // in the queue twice and be filled while the program reads it.
                if (buffers[b->index] != kDequeued || b->memory != V4L2_MEMORY_MMAP)
                    return fail(EINVAL);
                buffers[b->index] = kQueued;
                queued.push_back(b->index);
            }
            const uint32_t index = b->index;
            // A done buffer is reported as queued as well, since the program does not have it back
            // yet.
            const bool queuedNow = buffers[index] != kDequeued;
            *b = v4l2_buffer{};
            b->index = index;
            b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b->memory = V4L2_MEMORY_MMAP;
            b->length = sizeimage;
            b->m.offset = index * span;
            b->flags = V4L2_BUF_FLAG_MAPPED | (queuedNow ? V4L2_BUF_FLAG_QUEUED : 0);
            return ok();
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(p);
            if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !streaming) return fail(EINVAL);
            if (owner != client) return fail(EBUSY);
            if (!done.empty()) {
                Give(b);
                return ok();
            }
            // Answered by the camera's clock.
            g_object_ref(client);
            held.push_back({client, b, Clock::now() + std::chrono::milliseconds(faults.holdMs)});
            // The clock may be asleep past this request's deadline, so it is woken to work out its
            // wake time again.
            cv.notify_all();
            return TRUE;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            if (*static_cast<int*>(p) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            if (owner != client) return fail(EBUSY);
            if (request == VIDIOC_STREAMOFF) {
                // Every buffer comes back, queued or done.
                if (streaming) Log("streamoff");
                // The buffers stay allocated and owned, but have to be queued again before the
                // next stream can fill them.
                EndStream();
                stats.streaming = false;
                return ok();
            }
            if (count == 0) return fail(EINVAL);
            // A second STREAMON succeeds without restarting the stream or its numbering.
            if (!streaming) {
                streaming = true;
                // The first frame is due at once, so buffers should be queued before STREAMON;
                // with none queued, frame 0 is dropped.
                nextFrame = Clock::now();
                sequence = 0;
                scene =
                    std::make_unique<platform::SimScene>(int(width), int(height), faults.source);
                if (faults.shape != FrameShape::kCamera)
                    shaper = std::make_unique<FrameShaper>(faults.shape, int(width), int(height));
                // On Linux the steady clock is the monotonic one that stamps the frames, so this
                // start and the recorded frame times can be compared.
                stats.streamStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          nextFrame.time_since_epoch())
                                          .count();
                Log("streamon");
                cv.notify_all();
            }
            return ok();
        }
        default:
            return fail(ENOTTY);
    }
}

EmulatedV4l2Camera::EmulatedV4l2Camera(const EmulatedV4l2Layout& layout,
                                       const EmulatedV4l2Faults& faults)
    : s_(std::make_unique<State>()) {
    // The USB camera the kernel's video driver serves, held by that driver.
    EmulatedCameraLayout usb = layout.usb;
    // Set on a copy; the layout kept in the state stays as the caller passed it.
    usb.kernelDriverBound = true;
    usb_ = std::make_unique<EmulatedUsbCamera>(usb);
    s_->layout = layout;
    s_->faults = faults;
    s_->testbed = AcquireTestbed();
    s_->node = "/dev/video" + std::to_string(layout.number);
    s_->metaNode = "/dev/video" + std::to_string(layout.number + 1);
    const EmulatedFrame* first = layout.usb.frames.empty() ? nullptr : &layout.usb.frames[0];
    // The size G_FMT reports before any S_FMT.
    s_->width = first ? first->width : 640;
    s_->height = first ? first->height : 480;

    const std::string below = SysfsPathOf(layout.usb) + "/" + std::to_string(layout.usb.bus) + "-" +
                              std::to_string(layout.usb.address) + ":1." +
                              std::to_string(layout.usb.controlInterface) + "/video4linux/";
    // One device in umockdev's text form: its sysfs path, its node, udev properties and
    // attributes. The contents given after the node's name make it an ordinary file, which can be
    // resized, written and mapped.
    auto record = [&](int number, int index) {
        const std::string name = "video" + std::to_string(number);
        return "P: " + below + name + "\nN: " + name +
               "=00\nE: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/" + name +
               "\nA: name=" + layout.card + "\\n\nA: index=" + std::to_string(index) + "\\n\n" +
               (layout.characterDevices ? "A: dev=81:" + std::to_string(number) + "\\n\n" : "");
    };
    std::string text = record(layout.number, 0);
    if (layout.metadataNode) text += "\n" + record(layout.number + 1, 1);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(s_->testbed, text.c_str(), &error)) {
        // A failure is only printed, and construction goes on with whatever the testbed has.
        std::fprintf(stderr, "emulated V4L2 camera: %s\n", error ? error->message : "?");
        if (error) g_error_free(error);
    }
    s_->sysPath = "/sys" + below + "video" + std::to_string(layout.number);
    s_->metaSysPath = "/sys" + below + "video" + std::to_string(layout.number + 1);
    gchar* root = umockdev_testbed_get_root_dir(s_->testbed);
    s_->backingPath = std::string(root) + s_->node;
    g_free(root);
    // Opened before the mode is taken away below; afterwards the open would fail for any user but
    // root.
    s_->backing = open(s_->backingPath.c_str(), O_RDWR | O_CLOEXEC);
    // Refused by its mode to any user but root, whom the handler refuses.
    if (faults.noPermission) chmod(s_->backingPath.c_str(), 0);

    s_->handler = umockdev_ioctl_base_new();
    // The handler keeps a bare pointer to the state, so it must be detached before the state is
    // destroyed. Both signals are connected before the nodes are attached, so that no early client
    // is missed.
    g_signal_connect(s_->handler, "handle-ioctl", G_CALLBACK(State::Handle), s_.get());
    g_signal_connect(s_->handler, "client-connected", G_CALLBACK(State::Connected), s_.get());
    umockdev_testbed_attach_ioctl(s_->testbed, s_->node.c_str(), s_->handler, nullptr);
    if (layout.metadataNode)
        umockdev_testbed_attach_ioctl(s_->testbed, s_->metaNode.c_str(), s_->handler, nullptr);
    // Started last, since the clock reads the fields set above without any further check that they
    // are ready.
    s_->clock = std::thread([this] {
        pthread_setname_np(pthread_self(), "emulated-v4l2");
        s_->Tick();
    });
}

EmulatedV4l2Camera::~EmulatedV4l2Camera() {
    {
        // The lock is released before the join, as the clock needs it to see stopClock. Held
        // requests are answered here so that no caller stays blocked, and both lists are emptied
        // so that a last pass of the clock cannot drop the same references again.
        std::lock_guard<std::mutex> lock(s_->m);
        s_->stopClock = true;
        for (void* c : s_->clients) g_object_unref(static_cast<UMockdevIoctlClient*>(c));
        s_->clients.clear();
        for (const State::Held& h : s_->held) {
            s_->Complete(h.client, -1, ENODEV);
            g_object_unref(h.client);
        }
        s_->held.clear();
    }
    s_->cv.notify_all();
    s_->clock.join();
    // Detached only after the clock has ended, and while the testbed is still held; it is released
    // last.
    umockdev_testbed_detach_ioctl(s_->testbed, s_->node.c_str(), nullptr);
    if (s_->layout.metadataNode)
        umockdev_testbed_detach_ioctl(s_->testbed, s_->metaNode.c_str(), nullptr);
    if (s_->layout.metadataNode)
        umockdev_testbed_remove_device(s_->testbed, s_->metaSysPath.c_str());
    umockdev_testbed_remove_device(s_->testbed, s_->sysPath.c_str());
    if (s_->backing >= 0) close(s_->backing);
    g_object_unref(s_->handler);
    s_->scene.reset();
    ReleaseTestbed();
}

void EmulatedV4l2Camera::Unplug() {
    {
        std::lock_guard<std::mutex> lock(s_->m);
        // The nodes stay in the testbed. Later requests get ENODEV, and the clock, woken below,
        // gives the same answer to the ones on hold.
        s_->gone = true;
    }
    s_->cv.notify_all();
}

EmulatedV4l2Stats EmulatedV4l2Camera::Stats() {
    std::lock_guard<std::mutex> lock(s_->m);
    // Leaves out descriptors that were closed since the clock last looked.
    s_->Sweep();
    EmulatedV4l2Stats st = s_->stats;
    st.clients = static_cast<int>(s_->clients.size());
    st.streaming = s_->streaming;
    st.buffers = s_->count;
    // Buffers the program has handed over and not got back, whether filled or not.
    st.queued = static_cast<uint32_t>(s_->queued.size() + s_->done.size());
    st.mappings = s_->Mappings();
    return st;
}

bool EmulatedV4l2Camera::WaitForClients(int clients) {
    std::unique_lock<std::mutex> lock(s_->m);
    // Waits for exactly this many open descriptors, for up to one second, and returns false if
    // that is never seen. Closes are noticed by the sweep here or in the clock.
    return s_->cv.wait_for(lock, std::chrono::seconds(1), [&] {
        s_->Sweep();
        return int(s_->clients.size()) == clients;
    });
}

int32_t EmulatedV4l2Camera::ControlValue(uint32_t id) {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->controls.Value(id);
}

std::string EmulatedV4l2Camera::Node() const {
    return s_->node;
}

std::vector<uint8_t> EmulatedV4l2Camera::SceneFrame(uint64_t sequence) {
    int w, h;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        w = int(s_->width);
        h = int(s_->height);
    }
    // A separate scene with the stream's size and source, so the running one is not touched. The
    // result has no damage marks and no shaping, and is drawn outside the lock so the clock is not
    // held up.
    platform::SimScene scene(w, h, s_->faults.source);
    return scene.Frame(sequence);
}

std::vector<uint8_t> EmulatedV4l2Camera::SentFrame(uint64_t sequence) {
    int w, h;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        w = int(s_->width);
        h = int(s_->height);
    }
    // The lock must be free by now, because SceneFrame takes it again and the mutex is not
    // recursive. The limit equals sizeimage, but Give's damage marks and its cut to the buffer
    // size are not applied.
    return FrameShaper(s_->faults.shape, w, h)
        .Shape(SceneFrame(sequence), sequence, size_t(w) * h * 2);
}

EmulatedV4l2Faults ProcessV4l2Faults() {
    EmulatedV4l2Faults faults;
    if (const char* source = std::getenv("GLIMPY_SIM_SOURCE")) faults.source = source;
    if (const char* shape = std::getenv("GLIMPY_EMULATED_SHAPE"))
        if (!FrameShapeNamed(shape, &faults.shape))
            std::fprintf(stderr, "emulated V4L2 camera: no frame shape '%s'\n", shape);
    if (const char* log = std::getenv("GLIMPY_EMULATED_LOG")) faults.logPath = log;
    return faults;
}

void StartProcessEmulatedV4l2Camera() {
    const EmulatedV4l2Faults faults = ProcessV4l2Faults();
    // The camera is not deleted here and serves until the process ends. A new thread inherits the
    // signal mask of the one that creates it, so the clock thread runs with the mask in force
    // inside this call.
    WithEndingSignalsBlocked(
        [&] { new EmulatedV4l2Camera(EmulatedV4l2Layout::Chicony(), faults); });
}

}  // namespace glimpy_test
