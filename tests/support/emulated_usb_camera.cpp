/*
 * Plays a USB video camera behind usbfs: it registers a device with umockdev and answers the
 * ioctls made on its node. Control transfers are answered at submission, those for the stream by
 * the simulated camera after their format and frame numbers are translated. Isochronous ones wait
 * until their microframes have passed on a steady clock and are filled when reaped. A commit picks
 * frame and interval, setting an alternate then builds the packet source from them, and
 * submissions follow, in that order. One mutex guards the state shared by the ioctl handler and
 * the test's calls.
 */
#include "tests/support/emulated_usb_camera.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "platform/camera/sim_packets.h"
#include "platform/camera/simulated_camera.h"
#include "tests/support/emulated_testbed.h"
#include "tests/support/emulated_usb_controls.h"

namespace glimpy_test {

namespace {

using Clock = std::chrono::steady_clock;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is made unsigned before its shift, as 0x80 or more moved up by 24 bits does not fit
// an int.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Bytes an endpoint can carry in one microframe: the low 11 bits are the packet size, the next two
// the additional transactions. 0x1400 is 1024 bytes with 2 more transactions, so 3 * 1024 = 3072.
uint32_t PacketBytes(uint16_t mps) {
    return (mps & 0x7FFu) * (1u + ((mps >> 11) & 3u));
}

std::string Hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

std::string Hex(const std::vector<uint8_t>& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : v) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The simulated camera's frame index for a size, 0 if it has none.
uint8_t SimFrameIndex(uint16_t w, uint16_t h) {
    for (uint8_t i = 1; i <= 7; ++i) {
        int fw = 0, fh = 0;
        if (platform::SimulatedFrameSize(i, &fw, &fh) && fw == w && fh == h) return i;
    }
    return 0;
}

}  // namespace

// All that the handler and the test share. A URB belongs to the caller, and only its pointer is
// kept here from submission until it is reaped: control URBs in ready or silent, isochronous ones
// in flying, and either kind in discarded once it is cancelled.
struct EmulatedUsbCamera::State {
    EmulatedCameraLayout layout;
    EmulatedFaults faults;
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string devNode, sysPath;
    std::unique_ptr<platform::CameraDevice> sim;  // the control behaviour
    std::unique_ptr<platform::SimPacketSource> source;
    std::mutex m;
    // A fixed seed: the same requests in the same order meet the same faults in each run.
    std::mt19937 rng{7};
    // Set by Unplug or by the unplugAtStream fault and not cleared again; the camera stays away
    // for the life of the object.
    bool gone = false;
    // Both arrays are indexed by Slot: 0 is the control interface, 1 the streaming interface.
    bool bound[2] = {true, true};
    bool claimed[2] = {};
    // 0 is the idle setting; n stands for layout.alternates[n - 1].
    int alternate = 0;
    uint8_t committedFrame = 0;
    // In UVC's units of 100 ns: 666666 is 66.7 ms, about 15 frames a second, until a commit
    // replaces it.
    uint32_t committedInterval = 666666;
    std::deque<usbdevfs_urb*> ready;    // completed control URBs
    // flying, due and firstMf run in parallel: entry i of each describes the same URB, so they are
    // pushed, popped and erased together.
    std::deque<usbdevfs_urb*> flying;   // isochronous URBs in order
    std::deque<Clock::time_point> due;  // when each is complete
    std::deque<uint64_t> firstMf;       // its first microframe
    std::deque<usbdevfs_urb*> discarded;
    std::deque<usbdevfs_urb*> silent;  // control URBs never answered
    // Submits still to come of a start: the transfers submitted after the
    // interface is set or after a discard (a stop), rather than resubmitted
    // as they complete.
    int startSubmitsLeft = 0;
    // False until the first isochronous submission after an interface setting, which fixes t0;
    // before that t0 means nothing.
    bool streamClock = false;
    Clock::time_point t0;
    // The first microframe not yet given to a URB, counted from t0.
    uint64_t nextMf = 0;
    EmulatedStats stats;
    std::unique_ptr<EmulatedUvcControls> controls;

    // Opened and closed for each line, so that a line such as "claim 1" is in the file as soon as
    // the request is answered. A path that cannot be opened drops the line and the request goes
    // on.
    void Log(const char* what, unsigned ifno) {
        if (faults.logPath.empty()) return;
        if (FILE* f = std::fopen(faults.logPath.c_str(), "a")) {
            std::fprintf(f, "%s %u\n", what, ifno);
            std::fclose(f);
        }
    }
    // A draw from 0 up to but not including 100, so that "Chance() < percent" hits every time at
    // 100 and not at all at 0.
    double Chance() { return std::uniform_real_distribution<double>(0, 100)(rng); }
    int Slot(unsigned ifno) const {
        if (ifno == layout.controlInterface) return 0;
        if (ifno == layout.streamingInterface) return 1;
        return -1;
    }
    uint8_t RealFrameOf(uint8_t simIndex) const {
        int w = 0, h = 0;
        if (!platform::SimulatedFrameSize(simIndex, &w, &h)) return 0;
        for (const EmulatedFrame& f : layout.frames)
            if (f.width == w && f.height == h) return f.index;
        return 0;
    }
    const EmulatedFrame* Frame(uint8_t realIndex) const {
        for (const EmulatedFrame& f : layout.frames)
            if (f.index == realIndex) return &f;
        return nullptr;
    }

    int Control(usbdevfs_urb* urb);
    void FillIso(usbdevfs_urb* urb, uint64_t mf);
    static gboolean Handle(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    gboolean HandleLocked(UMockdevIoctlClient* client);
};

// A control URB: its answer and status, as the camera gives them.
int EmulatedUsbCamera::State::Control(usbdevfs_urb* urb) {
    uint8_t* b = static_cast<uint8_t*>(urb->buffer);
    if (urb->buffer_length < 8) return -EINVAL;
    const uint8_t type = b[0], request = b[1];
    const uint16_t value = Le16(b + 2), index = Le16(b + 4), wLength = Le16(b + 6);
    uint8_t* data = b + 8;
    urb->actual_length = 0;
    if (type == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
        std::vector<uint8_t> d;
        // The high byte of value is the descriptor's type, 3 for strings and 2 for the
        // configuration, the low byte its index. String 0 is the list of languages; string 1 is
        // the manufacturer and any other index the product name.
        if ((value >> 8) == 3) {
            std::string text = (value & 0xFF) == 1 ? layout.manufacturer : layout.productName;
            if ((value & 0xFF) == 0) {
                d = {4, 3, 0x09, 0x04};
            } else {
                // Each character becomes two bytes, so 7 characters give 16. The length has to fit
                // one byte, which limits a name to 126 characters, and the zero high byte makes
                // this right for plain ASCII.
                d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
                for (char ch : text) d.insert(d.end(), {static_cast<uint8_t>(ch), 0});
            }
        } else if ((value >> 8) == 2) {
            d = ConfigurationOf(layout);
        } else {
            return -EPIPE;
        }
        // Cut to what the host asked for: a first read of 9 bytes gets 9 and finds the full length
        // inside.
        size_t n = std::min<size_t>(d.size(), wLength);
        std::memcpy(data, d.data(), n);
        urb->actual_length = static_cast<int>(n);
        return 0;
    }
    // A stall, with what was refused and why for a test that fails on it.
    char what[64];
    std::snprintf(what, sizeof what, "request %02X %02X value %04X index %04X length %u", type,
                  request, value, index, wLength);
    auto refuse = [&](const std::string& why) {
        stats.refusal = std::string(what) + ": " + why;
        return -EPIPE;
    };
    // The camera terminal's and processing unit's controls.
    if ((type == 0x21 || type == 0xA1) && (index & 0xFF) == layout.controlInterface) {
        int actual = 0;
        const int rc = controls->Answer(type, request, value, index, data, wLength, &actual);
        urb->actual_length = actual;
        return rc;
    }
    if ((type & 0x1F) != 0x01 || (index & 0xFF) != layout.streamingInterface)
        return refuse("not to the streaming interface " +
                      std::to_string(layout.streamingInterface));
    const uint8_t selector = static_cast<uint8_t>(value >> 8);
    const bool set = type == 0x21;
    // Probe and commit take exactly the structure of the camera's UVC
    // version; the simulated camera behind it knows the first 26 bytes.
    const uint16_t whole = layout.uvcVersion >= 0x0150 ? 48 : layout.uvcVersion >= 0x0110 ? 34 : 26;
    const bool probeOrCommit = selector == 1 || selector == 2;
    if (probeOrCommit && wLength != whole)
        return refuse("this UVC " + std::to_string(layout.uvcVersion >> 8) + "." +
                      std::to_string((layout.uvcVersion >> 4) & 0xF) + " camera takes " +
                      std::to_string(whole) + " bytes");
    const uint16_t known = probeOrCommit ? 26 : wLength;
    // The simulated camera's own request: interface 1, its format and frame numbers.
    std::vector<uint8_t> p(b, b + 8 + known);
    p[4] = 1;
    p[6] = static_cast<uint8_t>(known);
    p[7] = static_cast<uint8_t>(known >> 8);
    if (set && probeOrCommit) {
        if (p[8 + 2] != layout.mjpegFormatIndex)
            return refuse("format " + std::to_string(p[8 + 2]) + " is not the Motion-JPEG format " +
                          std::to_string(layout.mjpegFormatIndex));
        // Bytes 2 and 3 of the structure are the format and frame index. Both are checked against
        // the layout first and then replaced by the simulated camera's numbers for the same
        // picture size.
        const EmulatedFrame* f = Frame(p[8 + 3]);
        if (!f) return refuse("no frame " + std::to_string(p[8 + 3]));
        p[8 + 2] = 2;
        p[8 + 3] = SimFrameIndex(f->width, f->height);
        if (!p[8 + 3]) return refuse("a frame size the simulated camera has not");
    }
    if (sim->Control(p.data(), static_cast<ULONG>(p.size())) != NO_ERROR)
        return refuse("the simulated camera stalls it");
    if (!set && probeOrCommit) {
        std::memcpy(data, p.data() + 8, 26);
        // The later versions' fields: the clock, framing (FID and EOF
        // used) and the payload format versions 1, 1..1.
        data[2] = layout.mjpegFormatIndex;
        data[3] = RealFrameOf(p[8 + 3]);
        // A nonzero payloadAnswer replaces bytes 22 to 25, the largest payload per transfer; 0
        // leaves the simulated camera's figure.
        if (layout.payloadAnswer) PutLe32(data + 22, layout.payloadAnswer);
        if (whole > 26) {
            const uint8_t later[22] = {0x00, 0x6C, 0xDC, 0x02, 0x03, 1, 1, 1, 1, 8, 0, 1, 0, 0};
            // A 34-byte structure takes the first 8 of these bytes, a 48-byte one all 22.
            std::memcpy(data + 26, later, whole - 26u);
        }
        // Done last, over the finished answer, so only the first 26 bytes turn random and any
        // later fields stay as they were.
        if (faults.garbageProbe)
            for (int i = 0; i < 26; ++i) data[i] = static_cast<uint8_t>(rng());
        urb->actual_length =
            faults.shortProbeAnswer && selector == 1 ? faults.shortProbeAnswer : whole;
    } else if (set && selector == 2) {
        // Only a commit gets here; a probe leaves the chosen frame alone. SETINTERFACE looks this
        // index up in the layout, hence b and not p.
        committedFrame = b[8 + 3];
        committedInterval = Le32(b + 8 + 4);
        stats.committedFrame = committedFrame;
        stats.committedInterval = committedInterval;
        stats.committedTail.assign(data + 26, data + whole);
    }
    return 0;
}

// An isochronous URB's packets, from microframe mf on.
void EmulatedUsbCamera::State::FillIso(usbdevfs_urb* urb, uint64_t mf) {
    uint8_t* b = static_cast<uint8_t*>(urb->buffer);
    // Drawn once for the URB: if it is lost, all its packets fail.
    const bool lost = faults.lostUrbPercent > 0 && Chance() < faults.lostUrbPercent;
    size_t at = 0;
    urb->error_count = 0;
    for (int i = 0; i < urb->number_of_packets; ++i) {
        usbdevfs_iso_packet_desc& pd = urb->iso_frame_desc[i];
        // Made even for a packet that is then marked lost, so that the stream moves on and the
        // loss is a gap in the picture data, not a delay.
        uint32_t L = source ? source->Make(mf + i, b + at, true) : 0;
        if (L > pd.length) L = pd.length;
        pd.actual_length = L;
        pd.status = 0;
        if (lost || (faults.packetErrorPercent > 0 && Chance() < faults.packetErrorPercent)) {
            pd.status = -EXDEV;
            pd.actual_length = 0;
        } else if (faults.overflowPercent > 0 && Chance() < faults.overflowPercent) {
            // The length stays as it was, unlike in the lost case above, so the receiver has to go
            // by the status.
            pd.status = -EOVERFLOW;
        } else if (L >= 12 && faults.failedWithDataPercent > 0 &&
                   Chance() < faults.failedWithDataPercent) {
            pd.status = -EPROTO;
            PutLe32(b + at + 2, kFailedPacketPts);
            ++stats.failedWithData;
        }
        if (pd.status) ++urb->error_count;
        // Advances by the slot's length, not by the bytes delivered: with slots of 3072 bytes
        // packet 2 starts at 6144 even if the packets before it were empty.
        at += pd.length;
    }
    urb->actual_length = 0;
    urb->status = 0;
}

// The signal passes back the State pointer given to g_signal_connect, so the State has to outlive
// the handler's attachment to the node.
gboolean EmulatedUsbCamera::State::Handle(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                          gpointer self) {
    return static_cast<State*>(self)->HandleLocked(client);
}

// Every branch completes the client once, through ok or fail, and returns TRUE. A branch that
// returned without doing so would leave the caller's ioctl without an answer.
gboolean EmulatedUsbCamera::State::HandleLocked(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The process shares its memory with this handler: the argument is the
    // caller's pointer.
    void* p = *reinterpret_cast<void**>(arg->data);
    auto fail = [&](int e) {
        umockdev_ioctl_client_complete(client, -1, e);
        return TRUE;
    };
    auto ok = [&](long r = 0) {
        umockdev_ioctl_client_complete(client, r, 0);
        return TRUE;
    };
    // A unique_lock, because a reap that waits and a delayed submission both let go of the mutex
    // while they sleep.
    std::unique_lock<std::mutex> lock(m);
    ++stats.requests;
    // Both reap requests behave alike, and neither blocks for long. The order is cancelled URBs,
    // then answered control URBs, then isochronous ones whose time has come.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        auto give = [&](usbdevfs_urb* u) {
            *static_cast<void**>(p) = u;
            return ok();
        };
        if (!discarded.empty()) {
            usbdevfs_urb* u = discarded.front();
            discarded.pop_front();
            u->status = gone ? -ESHUTDOWN : -ENOENT;
            // A cancelled URB carries no data: the packets keep their slot lengths but report 0
            // bytes and the URB's status.
            for (int i = 0; i < u->number_of_packets; ++i)
                u->iso_frame_desc[i] = {u->iso_frame_desc[i].length, 0,
                                        static_cast<unsigned int>(u->status)};
            if (u->type == USBDEVFS_URB_TYPE_ISO) ++stats.isoReaped;
            return give(u);
        }
        if (!ready.empty()) {
            usbdevfs_urb* u = ready.front();
            ready.pop_front();
            return give(u);
        }
        if (gone) {
            // After an unplug the URBs still in flight come back one per call, without waiting for
            // their time; ENODEV follows when none is left. This is what
            // USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises.
            if (!flying.empty()) {
                usbdevfs_urb* u = flying.front();
                flying.pop_front();
                due.pop_front();
                firstMf.pop_front();
                u->status = -ESHUTDOWN;
                --stats.inFlight;
                ++stats.isoReaped;
                return give(u);
            }
            return fail(ENODEV);
        }
        if (flying.empty()) return fail(EAGAIN);
        // Like the kernel's readiness: wait a little for the next URB rather
        // than have the caller spin.
        auto now = Clock::now();
        auto limit = now + std::chrono::milliseconds(2);
        // The mutex is free during the sleep, so that submissions, discards and Unplug get through
        // meanwhile.
        if (due.front() > now) {
            lock.unlock();
            std::this_thread::sleep_until(std::min(due.front(), limit));
            lock.lock();
        }
        // Looked at afresh, since a discard during the sleep may have emptied the queue or put
        // another URB at its front.
        if (flying.empty() || due.front() > Clock::now()) return fail(EAGAIN);
        usbdevfs_urb* u = flying.front();
        uint64_t mf = firstMf.front();
        flying.pop_front();
        due.pop_front();
        firstMf.pop_front();
        --stats.inFlight;
        ++stats.isoReaped;
        FillIso(u, mf);
        return give(u);
    }
    if (gone) return fail(ENODEV);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            *static_cast<uint32_t*>(p) =
                USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            return ok();
        case USBDEVFS_GETDRIVER: {
            auto* g = static_cast<usbdevfs_getdriver*>(p);
            int slot = Slot(g->interface);
            if (slot < 0 || !bound[slot]) return fail(ENODATA);
            std::strcpy(g->driver, "uvcvideo");
            return ok();
        }
        case USBDEVFS_IOCTL: {
            auto* c = static_cast<usbdevfs_ioctl*>(p);
            int slot = Slot(static_cast<unsigned>(c->ifno));
            if (slot < 0) return fail(EINVAL);
            // The video driver is bound to the control interface and holds the
            // streaming interface with it: unbinding the one frees both, and
            // binding it again succeeds only while the streaming interface is free.
            if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                // Unbinding twice fails with ENODATA, the same error GETDRIVER gives for an
                // interface without a driver.
                if (!bound[slot]) return fail(ENODATA);
                bound[slot] = false;
                if (slot == 0) bound[1] = false;
                Log("disconnect", static_cast<unsigned>(c->ifno));
                return ok();
            }
            if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (slot == 1 || claimed[0]) return ok();  // no driver takes it
                // Still a success for the caller: the failed binding shows in the log and in
                // Stats().driverBound, not in the result. The streaming interface must therefore
                // be released before the control interface is connected again.
                if (claimed[1]) {
                    Log("probe failed", static_cast<unsigned>(c->ifno));
                    return ok();
                }
                bound[0] = bound[1] = true;
                Log("connect", static_cast<unsigned>(c->ifno));
                return ok();
            }
            return fail(ENOTTY);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            int slot = Slot(*static_cast<unsigned int*>(p));
            if (slot < 0) return fail(EINVAL);
            if (request == USBDEVFS_CLAIMINTERFACE) {
                // A bound driver has to be disconnected before the claim, or the claim fails with
                // EBUSY.
                if (bound[slot]) return fail(EBUSY);
                claimed[slot] = true;
                Log("claim", *static_cast<unsigned int*>(p));
            } else {
                if (!claimed[slot]) return fail(EINVAL);
                claimed[slot] = false;
                Log("release", *static_cast<unsigned int*>(p));
            }
            return ok();
        }
        case USBDEVFS_SETINTERFACE: {
            auto* s = static_cast<usbdevfs_setinterface*>(p);
            if (Slot(s->interface) != 1 || s->altsetting > layout.alternates.size())
                return fail(EINVAL);
            // A standard SET_INTERFACE for interface 1. The simulated camera is told merely on or
            // off; which alternate it is matters for the packet size below.
            uint8_t packet[8] = {0x01, 0x0B, static_cast<uint8_t>(s->altsetting ? 1 : 0), 0, 1, 0,
                                 0,    0};
            if (sim->Control(packet, 8) != NO_ERROR) return fail(EPIPE);
            alternate = static_cast<int>(s->altsetting);
            stats.alternate = alternate;
            // A new setting starts a new time count: the next isochronous submission becomes
            // microframe 0.
            streamClock = false;
            startSubmitsLeft = 8;
            source.reset();
            // The frame and interval are read here, so a commit made later has no effect until the
            // interface is set again. Without a commit the frame index is 0, and unless the layout
            // has a frame 0 there is no source.
            if (alternate) {
                const EmulatedFrame* f = Frame(committedFrame);
                if (f)
                    source = std::make_unique<platform::SimPacketSource>(
                        f->width, f->height, faults.source, committedInterval,
                        PacketBytes(layout.alternates[alternate - 1]),
                        platform::SimPacketFaults{0, faults.errorBitPercent, 0, 1});
            }
            return ok();
        }
        case USBDEVFS_SUBMITURB: {
            auto* u = static_cast<usbdevfs_urb*>(p);
            if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
                const uint8_t* b = static_cast<const uint8_t*>(u->buffer);
                // The query GET_CUR is accepted but kept aside; it comes back only after a
                // DISCARDURB, as a program with a timeout would send.
                if (faults.silentProbeQuery && u->buffer_length >= 8 && b[0] == 0xA1 &&
                    b[1] == 0x81) {
                    silent.push_back(u);
                    return ok();
                }
                u->status = Control(u);
                ready.push_back(u);
                return ok();
            }
            if (u->type != USBDEVFS_URB_TYPE_ISO || u->endpoint != 0x82 || alternate == 0)
                return fail(EINVAL);
            // A negative failSubmitAfter turns this off; 0 fails the first isochronous submission,
            // 3 the fourth.
            if (faults.failSubmitAfter >= 0 && stats.isoSubmitted >= faults.failSubmitAfter)
                return fail(ENOMEM);
            if (faults.unplugAtStream) {
                gone = true;
                return fail(ENODEV);
            }
            // A start's transfer takes the delay.
            if (startSubmitsLeft > 0) {
                --startSubmitsLeft;
                ++stats.freshSubmits;
                // Slept before the time is read below. The delay before the first transfer thus
                // comes before t0, while later ones use up the stream's own time and can cost
                // microframes.
                if (faults.submitDelayMs > 0) {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(faults.submitDelayMs));
                    lock.lock();
                }
            }
            ++stats.isoSubmitted;
            // A microframe lasts 125 us; a speed of 2 halves that to 62.5 us and runs the stream
            // twice as fast.
            const double nsPerMf = 125000.0 / faults.speed;
            auto now = Clock::now();
            if (!streamClock) {
                streamClock = true;
                t0 = now;
                nextMf = 0;
            }
            // Microframes gone by before the URB arrived are lost to it.
            uint64_t nowMf =
                uint64_t(std::chrono::duration<double, std::nano>(now - t0).count() / nsPerMf);
            // With 32 packets at speed 1 the first URB covers 0..31 and is due after 4 ms. A
            // second one sent at 1 ms finds nowMf 8 and still starts at 32; sent at 10 ms it
            // starts at 80, and 32..79 are gone.
            uint64_t mf = std::max(nextMf, nowMf);
            nextMf = mf + u->number_of_packets;
            flying.push_back(u);
            firstMf.push_back(mf);
            due.push_back(t0 + std::chrono::nanoseconds(int64_t(double(nextMf) * nsPerMf)));
            stats.inFlight = static_cast<int>(flying.size());
            stats.maxInFlight = std::max(stats.maxInFlight, stats.inFlight);
            return ok();
        }
        // Found by its pointer and moved to discarded, from where the next reap returns it. A URB
        // already completed is in neither list and gives EINVAL, so the caller has to reap it as
        // usual.
        case USBDEVFS_DISCARDURB: {
            startSubmitsLeft = 8;
            for (size_t i = 0; i < silent.size(); ++i) {
                if (silent[i] != p) continue;
                discarded.push_back(silent[i]);
                silent.erase(silent.begin() + static_cast<long>(i));
                return ok();
            }
            for (size_t i = 0; i < flying.size(); ++i) {
                if (flying[i] != p) continue;
                discarded.push_back(flying[i]);
                flying.erase(flying.begin() + static_cast<long>(i));
                due.erase(due.begin() + static_cast<long>(i));
                firstMf.erase(firstMf.begin() + static_cast<long>(i));
                ++stats.discarded;
                stats.inFlight = static_cast<int>(flying.size());
                return ok();
            }
            return fail(EINVAL);
        }
        default:
            return fail(ENOTTY);
    }
}

// The state is complete before the handler is attached, and the handler is attached before the
// device is added, so the node can answer from the moment the program can find it.
EmulatedUsbCamera::EmulatedUsbCamera(const EmulatedCameraLayout& layout,
                                     const EmulatedFaults& faults)
    : s_(std::make_unique<State>()) {
    s_->layout = layout;
    s_->faults = faults;
    s_->bound[0] = s_->bound[1] = layout.kernelDriverBound;
    s_->controls = std::make_unique<EmulatedUvcControls>(layout);
    platform::SimulatedCameraSettings settings;
    settings.source = faults.source;
    s_->sim = platform::MakeSimulatedCamera(settings);
    uint8_t setConfiguration[8] = {0x00, 0x09, 0x01, 0, 0, 0, 0, 0};
    s_->sim->Control(setConfiguration, 8);  // configured at enumeration

    char node[64], bus[8], dev[8];
    // Bus 1 and address 5 give /dev/bus/usb/001/005.
    std::snprintf(bus, sizeof bus, "%03u", layout.bus);
    std::snprintf(dev, sizeof dev, "%03u", layout.address);
    std::snprintf(node, sizeof node, "/dev/bus/usb/%s/%s", bus, dev);
    s_->devNode = node;
    s_->testbed = AcquireTestbed();
    s_->handler = umockdev_ioctl_base_new();
    g_signal_connect(s_->handler, "handle-ioctl", G_CALLBACK(State::Handle), s_.get());
    umockdev_testbed_attach_ioctl(s_->testbed, node, s_->handler, nullptr);

    const std::vector<uint8_t> d = DescriptorsOf(layout);
    const std::string path = SysfsPathOf(layout);
    s_->sysPath = "/sys" + path;
    // umockdev's text form: P is the sysfs path, N the node, E a udev property, A an attribute and
    // H a binary attribute in hex. The doubled backslash puts a literal \n into the text, which
    // umockdev turns into the newline that ends a sysfs value.
    std::string text = "P: " + path + "\n" + "N: bus/usb/" + bus + "/" + dev + "\n" +
                       "E: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device\n" +
                       "E: BUSNUM=" + bus + "\nE: DEVNUM=" + dev + "\nE: DEVNAME=" + node + "\n" +
                       "A: bConfigurationValue=1\\n\nA: busnum=" + std::to_string(layout.bus) +
                       "\\n\nA: devnum=" + std::to_string(layout.address) +
                       "\\n\nA: speed=480\\n\n" + "A: idVendor=" + Hex4(layout.vendor) +
                       "\\n\nA: idProduct=" + Hex4(layout.product) + "\\n\n" +
                       "H: descriptors=" + Hex(d) + "\n";
    // The video interfaces, with the alternate setting the kernel's driver chose.
    for (uint8_t ifno : {layout.controlInterface, layout.streamingInterface}) {
        const bool streaming = ifno == layout.streamingInterface && layout.kernelStreaming;
        text += "\nP: " + path + "/" + std::to_string(layout.bus) + "-" +
                std::to_string(layout.address) + ":1." + std::to_string(ifno) +
                "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" +
                "A: bInterfaceNumber=" + std::to_string(ifno) +
                "\\n\nA: bAlternateSetting=" + (streaming ? " 1" : " 0") + "\\n\n";
    }
    GError* error = nullptr;
    // A failure is printed and the object lives on; the program then finds no such camera.
    if (!umockdev_testbed_add_from_string(s_->testbed, text.c_str(), &error)) {
        std::fprintf(stderr, "emulated camera: %s\n", error ? error->message : "?");
        if (error) g_error_free(error);
    }
}

// The handler goes first, as it holds a bare pointer to the State, and the test bed last, as the
// calls before need it.
EmulatedUsbCamera::~EmulatedUsbCamera() {
    umockdev_testbed_detach_ioctl(s_->testbed, s_->devNode.c_str(), nullptr);
    // The interfaces first: each is a device of its own, with its own entry
    // under /sys/bus/usb, which another camera at this place would make again.
    const EmulatedCameraLayout& l = s_->layout;
    for (uint8_t ifno : {l.controlInterface, l.streamingInterface})
        umockdev_testbed_remove_device(s_->testbed,
                                       (s_->sysPath + "/" + std::to_string(l.bus) + "-" +
                                        std::to_string(l.address) + ":1." + std::to_string(ifno))
                                           .c_str());
    umockdev_testbed_remove_device(s_->testbed, s_->sysPath.c_str());
    g_object_unref(s_->handler);
    ReleaseTestbed();
}

// Counts from the next submission of a start; transfers resubmitted in a running stream are not
// delayed.
void EmulatedUsbCamera::SetSubmitDelay(int ms) {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->faults.submitDelayMs = ms;
}

void EmulatedUsbCamera::Unplug() {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->gone = true;
}

// A copy taken under the mutex, with the fields the handler does not keep up filled in now.
// framesStarted belongs to the current source, so it drops to 0 when the interface is set back to
// idle.
EmulatedStats EmulatedUsbCamera::Stats() {
    std::lock_guard<std::mutex> lock(s_->m);
    EmulatedStats st = s_->stats;
    st.claimed = int(s_->claimed[0]) + int(s_->claimed[1]);
    st.driverBound[0] = s_->bound[0];
    st.driverBound[1] = s_->bound[1];
    st.framesStarted = s_->source ? s_->source->FramesStarted() : 0;
    // Nanoseconds on the steady clock, comparable with a test's own steady_clock readings; 0 while
    // no stream runs.
    st.streamStartNs =
        s_->streamClock
            ? std::chrono::duration_cast<std::chrono::nanoseconds>(s_->t0.time_since_epoch())
                  .count()
            : 0;
    return st;
}

int32_t EmulatedUsbCamera::ControlValue(bool terminal, uint8_t selector) {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->controls->Value(terminal, selector);
}

// Bus 1 and address 5 end in usb1/1-5. The constructor and destructor build the interfaces' paths
// on this one, so both must see the same layout.
std::string SysfsPathOf(const EmulatedCameraLayout& layout) {
    return "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(layout.bus) + "/" +
           std::to_string(layout.bus) + "-" + std::to_string(layout.address);
}

// umockdev reaches the program's file and ioctl calls through its preloaded library; without it
// the emulated node cannot be opened.
bool UnderUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev-preload");
}

void StartProcessEmulatedCamera() {
    EmulatedFaults faults;
    if (const char* source = std::getenv("GLIMPY_SIM_SOURCE")) faults.source = source;
    if (const char* log = std::getenv("GLIMPY_EMULATED_LOG")) faults.logPath = log;
    // The camera has no owner and stays until the process ends.
    WithEndingSignalsBlocked(
        [&] { new EmulatedUsbCamera(EmulatedCameraLayout::Chicony(), faults); });
}

}  // namespace glimpy_test
