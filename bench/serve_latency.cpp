// glimpy-tool serve's latency at 1280x720: from a frame's last packet to the
// frame's bytes arriving at a /stream client over loopback, through the
// whole path (the driver's half, the Obtain Thread's walk, the ring, the
// consumer's check and decode, the copy into the exchange, the HTTP loop's
// wake-up and send). A camera in the bench plays distinct frames at 15 a
// second, one microframe's packet every 125 us, and notes when it hands
// over each half; the frame's last packet arrived that half's later packets
// earlier. Beside it, in the same run, libjpeg-turbo's decode of the same
// frames, the largest step the path takes.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/capture_state.h"
#include "platform/camera_device.h"
#include "platform/control_program.h"
#include "serve/serve_command.h"
#include "tests/support/http_client.h"
#include "tests/support/jpeg_peer.h"
#include "tools/capture_harness.h"

using namespace glimpy;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 15;                       // one second of stream, played over and over
constexpr uint32_t kPacketsPerFrame = 8000 / 15;  // microframes a frame period holds
constexpr int64_t kMicroframeNs = 125000;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Stream {
    std::vector<glimpy_test::Bytes> frames;
    std::vector<Half> halves;
    std::vector<int> lastHalf, lastPosition;  // per frame: where its last packet lies
    std::unordered_map<std::string, int> byBytes;
};

Stream& TheStream() {
    static Stream s = [] {
        Stream st;
        std::vector<TestPacket> packets;
        for (int f = 0; f < kFrames; ++f) {
            glimpy_test::Bytes rgb(size_t{W} * H * 3);
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    for (uint32_t c = 0; c < 3; ++c)
                        rgb[(size_t{y} * W + x) * 3 + c] = static_cast<uint8_t>(
                            (x * (c + 1) + y * 3 + f * 17 + ((x ^ y) & 31)) & 255);
            st.frames.push_back(glimpy_test::EncodeCameraFrame(rgb, W, H));
            std::vector<TestPacket> p = PacketizeFrames({st.frames.back()}, 1000 + 66667u * f);
            const size_t last = packets.size() + p.size() - 1;
            st.lastHalf.push_back(static_cast<int>(last / N));
            st.lastPosition.push_back(static_cast<int>(last % N));
            // The rest of the frame period: packets with no payload.
            TestPacket empty = p.back();
            empty.payload.clear();
            empty.headerInfo = platform::uvc::kAcceptedInfo;
            while (p.size() < kPacketsPerFrame) p.push_back(empty);
            packets.insert(packets.end(), p.begin(), p.end());
            st.byBytes[std::string(st.frames.back().begin(), st.frames.back().end())] = f;
        }
        st.halves = LayOutPackets(packets);
        return st;
    }();
    return s;
}

// When each frame's last packet arrived, by the camera's clock.
std::atomic<int64_t> lastPacketNs[kFrames];

// Plays the stream at real time: each release waits for the half's due
// time, then notes the arrival of the frames whose last packet it holds.
class PacedCamera : public platform::CameraDevice {
  public:
    PacedCamera()
        : camera_(
              [this](uint8_t* dst) {
                  const Stream& s = TheStream();
                  std::memcpy(dst, s.halves[filled_++ % s.halves.size()].data(), 0x7FFF);
                  return true;
              },
              [this] {
                  const Stream& s = TheStream();
                  if (start_ == 0) start_ = Now();
                  // Release r hands over half r + 1.
                  const uint64_t half = ++released_ + 1;
                  const int64_t due = start_ + static_cast<int64_t>(half + 1) * N * kMicroframeNs;
                  {
                      platform::BlockingScope pacing;
                      std::this_thread::sleep_for(
                          std::chrono::nanoseconds(std::max<int64_t>(0, due - Now())));
                  }
                  const int64_t handed = Now();
                  const int inCycle = static_cast<int>(half % s.halves.size());
                  for (int f = 0; f < kFrames; ++f)
                      if (s.lastHalf[f] == inCycle)
                          lastPacketNs[f] = handed - (N - 1 - s.lastPosition[f]) * kMicroframeNs;
              },
              0) {}
    APIRET Control(uint8_t* packet, ULONG length) override {
        return camera_.Control(packet, length);
    }
    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        return camera_.Start(parm, parmLength, transfer, transferLength);
    }
    APIRET Stop() override { return camera_.Stop(); }
    APIRET Release() override { return camera_.Release(); }

  private:
    ScriptedCamera camera_;
    uint64_t filled_ = 0, released_ = 0;
    int64_t start_ = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * v.size()))];
}

void BM_ServeLastPacketToClient(benchmark::State& state) {
    const Stream& stream = TheStream();
    ResetCaptureState();
    platform::SetCameraFactory([] { return std::make_unique<PacedCamera>(); });
    for (auto& t : lastPacketNs) t = 0;
    std::thread serve([] { ToolServe({"--listen", "127.0.0.1:0", "--dir", "/tmp"}); });
    for (int i = 0; i < 500 && ServePort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    glimpy_test::StreamReader client(ServePort());
    std::string head, part, error;
    client.Head(&head);
    for (int i = 0; i < 15; ++i) client.Part(&part, &error);  // the stream settled
    std::vector<double> us;
    for (auto _ : state) {
        if (!client.Part(&part, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const int64_t arrived = Now();
        auto it = stream.byBytes.find(part);
        const int64_t sent = it == stream.byBytes.end() ? 0 : lastPacketNs[it->second].load();
        const double seconds = sent ? static_cast<double>(arrived - sent) / 1e9 : 0;
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    EndServe();
    serve.join();
    platform::SetCameraFactory(nullptr);
    state.counters["p50_us"] = Percentile(us, 50);
    state.counters["p90_us"] = Percentile(us, 90);
    state.counters["p99_us"] = Percentile(us, 99);
    state.counters["frame_kB"] = static_cast<double>(stream.frames[0].size()) / 1000;
}
BENCHMARK(BM_ServeLastPacketToClient)
    ->UseManualTime()
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond);

// The reference: libjpeg-turbo decoding the same frames.
void BM_TurboJpegDecodeSameFrames(benchmark::State& state) {
    const Stream& stream = TheStream();
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(size_t{W} * H * 3);
    size_t f = 0;
    for (auto _ : state) {
        const glimpy_test::Bytes& frame = stream.frames[f++ % stream.frames.size()];
        tjDecompress2(tj, frame.data(), static_cast<unsigned long>(frame.size()), out.data(), W, 0,
                      H, TJPF_BGR, 0);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegDecodeSameFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
