// The camera drivers' cost: CPU time of the driver's own thread per second
// of stream, for the V4L2 driver on a node emulated at the V4L2 level and
// the libusb driver on an emulated camera (through the real libusb and
// umockdev's usbfs emulation) beside the simulated camera's stream thread,
// at 640x360 and 1280x720; for the libusb driver the latency from a frame's
// last packet, and from a half's last microframe, to the IsoDoneSem wake-up;
// for the V4L2 driver the latency from the DQBUF that yields a frame to the
// wake-up for its first half and for its last. Run under umockdev-wrapper.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/camera/camera_select.h"
#include "platform/camera/simulated_camera.h"
#include "platform/camera/usb_camera.h"
#include "platform/control_program.h"
#include "platform/uvc_payload.h"
#include "profile/profile_table.h"
#include "tests/support/emulated_usb_camera.h"
#include "tests/support/emulated_v4l2_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of this process's thread of that name, in nanoseconds.
int64_t ThreadCpuNs(const char* name) {
    // Stays -1 when no thread has the name, which Stream uses to tell "not started yet" from a
    // thread with no CPU time so far.
    int64_t total = -1;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string c;
        std::getline(comm, c);
        // The whole name must match, and Linux cuts thread names to 15 characters, so a longer one
        // would never be found. Should several threads share the name, the last one listed counts.
        if (c != name) continue;
        std::ifstream sched(base + "/schedstat");
        int64_t ns = 0;
        // The first number in schedstat is the time spent on a CPU, in nanoseconds.
        sched >> ns;
        total = ns;
    }
    closedir(d);
    return total;
}

struct Result {
    // -1 if the driver's thread couldn't be found at the start or the end; 0 if the stream never
    // started.
    double cpuMsPerSecond = 0;
    double requestsPerSecond = 0;  // usbfs requests the emulated camera answered
    // What these hold depends on the source clock. With kMicroframes they are the delays after a
    // frame's last packet and after a half's last packet; with kDequeued, the delays from the
    // dequeue to the wake-up for the frame's last half and for its first.
    std::vector<double> frameLatencyUs, halfLatencyUs;
    int frames = 0;
};

// What the source clock of the packets tells: the camera's 48 MHz clock at
// each microframe (the emulated USB camera), or the host's monotonic clock
// in 48 MHz ticks when the V4L2 driver dequeued the frame.
enum class SourceClock { kMicroframes, kDequeued, kNone };

// 1000 ns become 48 ticks. The cut to 32 bits wraps about every 89 seconds, so only differences
// taken in uint32_t mean anything.
uint32_t HostTicks48(Clock::time_point t) {
    return static_cast<uint32_t>(
        uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()) *
        48 / 1000);
}

// Takes a copy because it sorts. With 50 values the 99th percentile is index 49.5, cut to 49, the
// largest; the min keeps p = 100 inside the vector.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100 * v.size()))];
}

// Negotiates the profile's stream as the program does, then consumes halves
// as the program's loop does for `seconds`.
Result Stream(platform::CameraDevice* dev, const glimpy::ProfileRow& row, double seconds,
              const char* thread, glimpy_test::EmulatedUsbCamera* emulated,
              SourceClock source = SourceClock::kMicroframes) {
    Result r;
    // The stride and N fix where packet i and the length table lie in a half, so they must agree
    // with the packet size and count passed to Start.
    const uint32_t stride = glimpy::PacketStrideOf(row.wMaxPacketSize), N = row.N;
    uint8_t config[8] = {0x00, 0x09, 0x01, 0, 0, 0, 0, 0};
    uint8_t probe[34] = {0x21, 0x01, 0x00, 0x01, 0x01, 0x00,
                         0x1A, 0x00, 0x01, 0x00, 2,    row.bFrameIndex,
                         0x2A, 0x2C, 0x0A, 0x00};
    uint8_t query[34] = {0xA1, 0x81, 0x00, 0x01, 0x01, 0x00, 0x1A, 0x00};
    uint8_t commit[34] = {0x21, 0x01, 0x00, 0x02, 0x01, 0x00, 0x1A, 0x00};
    uint8_t alt[8] = {0x01, 0x0B, row.bAlternateSetting, 0, 0x01, 0, 0, 0};
    // The order matters: configuration, proposal, then the query that overwrites its own buffer
    // with the answer. Any nonzero code ends the run with an empty result.
    if (dev->Control(config, 8) || dev->Control(probe, 34) || dev->Control(query, 34)) return r;
    // The 26 bytes after the 8-byte request header are the camera's answer, so the commit carries
    // what it granted and not what was proposed.
    std::memcpy(commit + 8, query + 8, 26);
    if (dev->Control(commit, 34) || dev->Control(alt, 8)) return r;
    HEV iso = 0;
    DosCreateEventSem(nullptr, &iso, DC_SEM_SHARED, 0);
    uint8_t parm[14];
    // The driver learns from this block which semaphore to post, how large a half is, that there
    // are two, and how many packets each holds.
    platform::uvc::WriteLe32(parm, iso);
    parm[4] = 0x82;
    parm[5] = row.bAlternateSetting;
    platform::uvc::WriteLe16(parm + 6, row.wMaxPacketSize);
    platform::uvc::WriteLe16(parm + 8, 0x7FFF);
    platform::uvc::WriteLe16(parm + 10, 2);
    platform::uvc::WriteLe16(parm + 12, static_cast<uint16_t>(N));
    // Exactly two halves of 0x7FFF bytes, 0xFFFE in all. Being static it is shared by all calls,
    // so two streams must not run at once.
    static uint8_t transfer[0xFFFE];
    if (dev->Start(parm, 14, transfer, sizeof transfer) != NO_ERROR) return r;
    int64_t cpu0 = ThreadCpuNs(thread);
    // Waits up to about 100 ms. If the name never appears the stream still runs, and only the CPU
    // figure is lost.
    for (int i = 0; i < 100 && cpu0 < 0; ++i) {  // the thread names itself once running
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cpu0 = ThreadCpuNs(thread);
    }
    // Taken after the start so that the requests of the negotiation don't count towards the rate.
    const uint64_t requests0 = emulated ? emulated->Stats().requests : 0;
    const auto t0 = Clock::now();
    const auto end =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint8_t* half = transfer;
    // Both halves begin as ready, so the first pass hands both to the driver before any wait. No
    // wake-up belongs to them: wake still equals t0 and streamStart is 0, which keeps them out of
    // the latencies.
    ULONG ready = 2;
    Clock::time_point wake = t0;
    int64_t streamStart = 0;
    uint32_t lastPts = 0;
    while (Clock::now() < end) {
        for (; ready > 0; --ready) {
            uint8_t* table = half + platform::uvc::LengthTableOffset(N);
            for (uint32_t i = 0; i < N; ++i) {
                uint32_t L = platform::uvc::ReadLe16(table + 2 * i);
                const uint8_t* p = half + i * stride;
                // Skips packets too short for a 12-byte header and those whose header gives
                // another length, since the fields read below would not be there.
                if (L < 12 || p[0] != 12) continue;
                if (p[1] & platform::uvc::kEOF) ++r.frames;
                if (source == SourceClock::kDequeued && wake != t0) {
                    // The frame's first half (a new presentation time) and
                    // its last (EOF), from the DQBUF that yielded it.
                    const uint32_t pts =
                        platform::uvc::ReadLe32(p + platform::uvc::kPresentationTimeOffset);
                    // The subtraction stays in 32 bits, so it is right even when the ticks wrapped
                    // between dequeue and wake-up. 4800 ticks are 100 microseconds.
                    const double us = double(uint32_t(HostTicks48(wake) -
                                                      platform::uvc::ReadLe32(
                                                          p + platform::uvc::kSourceClockOffset))) /
                                      48.0;
                    // All packets of a frame share its presentation time, so only the first packet
                    // seen of each frame adds a value.
                    if (pts != lastPts) r.halfLatencyUs.push_back(us);
                    if (p[1] & platform::uvc::kEOF) r.frameLatencyUs.push_back(us);
                    lastPts = pts;
                }
                if (!streamStart || source != SourceClock::kMicroframes) continue;
                // The packet's microframe from its source clock (48 MHz).
                const uint64_t mf =
                    platform::uvc::ReadLe32(p + platform::uvc::kSourceClockOffset) / 6000;
                // The packet is complete only when its microframe ends, hence the + 1: a clock of
                // 12000 is microframe 2, which ends 375 microseconds after the stream's start. The
                // next line takes the steady clock's count as nanoseconds.
                const double endNs = double(streamStart) + double(mf + 1) * 125000.0;
                const double us = (double(wake.time_since_epoch().count()) - endNs) / 1000.0;
                if (p[1] & platform::uvc::kEOF) r.frameLatencyUs.push_back(us);
                if (i == N - 1) r.halfLatencyUs.push_back(us);
            }
            // The table held the received lengths; each goes back to a full stride before Release,
            // as from then on the half is the driver's to fill.
            for (uint32_t i = 0; i < N; ++i)
                platform::uvc::WriteLe16(table + 2 * i, static_cast<uint16_t>(stride));
            if (dev->Release() != NO_ERROR) break;
            half = half == transfer ? transfer + 0x7FFF : transfer;
        }
        // A second without a wake-up ends the stream early; what was gathered so far is still
        // reported.
        if (DosWaitEventSem(iso, 1000) != NO_ERROR) break;
        // Read at once after the wait, so that the calls below don't add to the latency.
        wake = Clock::now();
        // Fetched once, after the first wake-up, and then kept as the fixed origin of the
        // microframe count.
        if (emulated && !streamStart) streamStart = emulated->Stats().streamStartNs;
        // Gives back the number of posts since the last reset. If two halves finished before this
        // thread woke, ready is 2 and both are consumed with the same wake time.
        DosResetEventSem(iso, &ready);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // Must come before Stop: a thread that has ended has no entry under /proc/self/task, and the
    // figure would be -1.
    const int64_t cpu1 = ThreadCpuNs(thread);
    // Divides by the measured time, as the loop may end early or run over: 20,000,000 ns of CPU
    // over 4 seconds give 5 ms per second.
    r.cpuMsPerSecond = cpu0 >= 0 && cpu1 >= 0 ? (cpu1 - cpu0) / 1e6 / elapsed : -1;
    if (emulated) r.requestsPerSecond = double(emulated->Stats().requests - requests0) / elapsed;
    dev->Stop();
    // The same request again with alternate setting 0. The semaphore is closed last, once the
    // device that posts it has been stopped and closed.
    alt[2] = 0;
    dev->Control(alt, 8);
    dev->Close();
    DosCloseEventSem(iso);
    return r;
}

const glimpy::ProfileRow& Row(const char* tag) {
    for (const auto& row : glimpy::kProfileRows)
        if (!std::strcmp(row.tag, tag)) return row;
    // An unknown tag falls back to the first profile without a message, so a misspelt one would
    // measure the wrong size.
    return glimpy::kProfileRows[0];
}

double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / v.size();
}

// With latency false the latency and request counters are left out altogether, rather than shown
// as zeros.
void Report(benchmark::State& state, const Result& r, bool latency) {
    state.counters["driver_cpu_ms_per_s"] = r.cpuMsPerSecond;
    state.counters["frames"] = r.frames;
    if (!latency) return;
    state.counters["usbfs_requests_per_s"] = r.requestsPerSecond;
    state.counters["eof_to_wake_us_mean"] = Mean(r.frameLatencyUs);
    state.counters["eof_to_wake_us_p99"] = Percentile(r.frameLatencyUs, 99);
    state.counters["half_end_to_wake_us_mean"] = Mean(r.halfLatencyUs);
    state.counters["half_end_to_wake_us_p99"] = Percentile(r.halfLatencyUs, 99);
}

void BM_UsbDriverOnEmulatedCamera(benchmark::State& state, const char* tag) {
    const glimpy::ProfileRow& row = Row(tag);
    platform::SetCameraProfile(row.W, row.H, row.wMaxPacketSize);
    for (auto _ : state) {
        // Made before the driver looks for a device, and declared before dev so that it outlives
        // the driver on every way out.
        glimpy_test::EmulatedUsbCamera camera(glimpy_test::EmulatedCameraLayout::Chicony());
        std::fflush(stderr);
        auto dev = platform::SelectCamera(platform::ParseCameraRequest("usb"));
        if (!dev) {
            state.SkipWithError("no emulated camera: run under umockdev-wrapper");
            return;
        }
        // The name must be the one the driver gives its thread; any other leaves the CPU figure at
        // -1.
        Result r = Stream(dev.get(), row, 4.0, "usb-camera", &camera);
        dev.reset();
        // Reports the length asked for, not a measurement, so the time column is constant and the
        // counters carry the result.
        state.SetIterationTime(4.0);
        Report(state, r, true);
    }
}

void BM_V4l2DriverOnEmulatedNode(benchmark::State& state, const char* tag) {
    const glimpy::ProfileRow& row = Row(tag);
    platform::SetCameraProfile(row.W, row.H, row.wMaxPacketSize);
    for (auto _ : state) {
        glimpy_test::EmulatedV4l2Camera camera;
        std::fflush(stderr);
        auto dev = platform::SelectCamera(platform::ParseCameraRequest("v4l2"));
        if (!dev) {
            state.SkipWithError("no emulated node: run under umockdev-wrapper");
            return;
        }
        // There is no USB emulation to ask for requests or a stream start; the latencies come from
        // the dequeue time in each packet.
        Result r = Stream(dev.get(), row, 4.0, "v4l2-camera", nullptr, SourceClock::kDequeued);
        dev.reset();
        state.SetIterationTime(4.0);
        state.counters["driver_cpu_ms_per_s"] = r.cpuMsPerSecond;
        state.counters["frames"] = r.frames;
        // In this mode halfLatencyUs holds the first halves of frames and frameLatencyUs the last
        // ones, so Report's counter names would not fit.
        state.counters["dqbuf_to_first_half_wake_us_mean"] = Mean(r.halfLatencyUs);
        state.counters["dqbuf_to_first_half_wake_us_p99"] = Percentile(r.halfLatencyUs, 99);
        state.counters["dqbuf_to_last_half_wake_us_mean"] = Mean(r.frameLatencyUs);
        state.counters["dqbuf_to_last_half_wake_us_p99"] = Percentile(r.frameLatencyUs, 99);
    }
}

void BM_SimulatedCamera(benchmark::State& state, const char* tag) {
    const glimpy::ProfileRow& row = Row(tag);
    for (auto _ : state) {
        auto dev = platform::MakeSimulatedCamera({});
        // Only the CPU time and the frame count are compared here, as kNone gathers no latencies.
        Result r = Stream(dev.get(), row, 4.0, "sim-camera", nullptr, SourceClock::kNone);
        state.SetIterationTime(4.0);
        Report(state, r, false);
    }
}

// One iteration is one whole 4-second stream; without the fixed count the library would choose how
// often to repeat it. The bare 640x360 only names the benchmark, while the quoted text selects the
// profile row.
BENCHMARK_CAPTURE(BM_UsbDriverOnEmulatedCamera, 640x360, "640x360")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_UsbDriverOnEmulatedCamera, 1280x720, "1280x720")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_V4l2DriverOnEmulatedNode, 640x360, "640x360")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_V4l2DriverOnEmulatedNode, 1280x720, "1280x720")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SimulatedCamera, 640x360, "640x360")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SimulatedCamera, 1280x720, "1280x720")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
