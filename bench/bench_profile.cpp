// Benchmarks of one profile's decoder, encoder and packet walk, side by
// side with libjpeg-turbo and memcpy in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "capture/capture_state.h"
#include "decoder/decoder_buffers.h"
#include "decoder/picture_buffer.h"
#include "decoder/frame_decoder.h"
#include "snapshot/jpeg_encoder.h"
#include "tests/support/jpeg_peer.h"
#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/stream_frames.h"
#include "tools/capture_harness.h"

GLIMPY_BEGIN

namespace {

using glimpy_test::Bytes;

struct Inputs {
    std::vector<Bytes> frames;       // camera frames of real pictures
    std::vector<Bytes> pictures;     // bottom-up blue-green-red pictures
    std::vector<Half> halves;        // the frames as transfer halves
    uint64_t payloadBytes = 0;
};

const Inputs& Load() {
    static Inputs in = [] {
        Inputs r;
        for (const std::string& path : glimpy_test::PicturePaths()) {
            Bytes rgb = glimpy_test::LoadRgb(path, W, H);
            if (rgb.empty()) continue;
            r.frames.push_back(glimpy_test::EncodeCameraFrame(rgb, W, H, {85, 0, false, false}));
            Bytes bgr(kPictureSize);
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c)
                        bgr[(H - 1 - y) * kPictureRow + 3 * x + c] = rgb[(size_t(y) * W + x) * 3 + 2 - c];
            r.pictures.push_back(bgr);
        }
        std::vector<std::vector<uint8_t>> many;
        for (int i = 0; i < 8; ++i)
            for (const Bytes& f : r.frames) many.push_back(f);
        r.halves = LayOutPackets(PacketizeFrames(many));
        for (const auto& f : many) r.payloadBytes += f.size();
        return r;
    }();
    return in;
}

std::string Name(const char* what) { return std::string(what) + "/" + kProfileTag; }

// Pictures a second, in pixels; the summary table shows megapixels.
void CountPixels(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(double(W) * H * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void GlimpyDecode(benchmark::State& state) {
    const Inputs& in = Load();
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& f = in.frames[i++ % in.frames.size()];
        DecodeStatusFlag = 1;
        DecodeFrame(f.data(), f.data() + f.size());
        benchmark::DoNotOptimize(PictureBuffer[0]);
    }
    CountPixels(state);
}

void TurboDecode(benchmark::State& state, int flags) {
    const Inputs& in = Load();
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> out(kPictureSize);
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& f = in.frames[i++ % in.frames.size()];
        tjDecompress2(h, f.data(), f.size(), out.data(), W, 0, H, TJPF_BGR, flags);
        benchmark::DoNotOptimize(out[0]);
    }
    tjDestroy(h);
    CountPixels(state);
}

void GlimpyEncode(benchmark::State& state) {
    const Inputs& in = Load();
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(PictureBuffer, in.pictures[i++ % in.pictures.size()].data(), kPictureSize);
        EncodeSnapshotJpeg();
        benchmark::DoNotOptimize(Writer.outputLength);
    }
    CountPixels(state);
}

void TurboEncode(benchmark::State& state) {
    const Inputs& in = Load();
    tjhandle h = tjInitCompress();
    size_t i = 0;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        const Bytes& p = in.pictures[i++ % in.pictures.size()];
        // Bottom-up BGR: TJFLAG_BOTTOMUP reads the rows as they are stored.
        tjCompress2(h, p.data(), W, 0, H, TJPF_BGR, &out, &size, TJSAMP_444, 90, TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(size);
    }
    tjFree(out);
    tjDestroy(h);
    CountPixels(state);
}

// Both codecs in turns on every picture, round after round; the fastest
// round of each gives its rate. Taking turns keeps other work on the
// machine from favouring one side, as it can between separate runs.
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void PairedDecode(benchmark::State& state) {
    const Inputs& in = Load();
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> out(kPictureSize);
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const Bytes& f : in.frames) {
            DecodeStatusFlag = 1;
            DecodeFrame(f.data(), f.data() + f.size());
        }
        auto t1 = std::chrono::steady_clock::now();
        for (const Bytes& f : in.frames) tjDecompress2(h, f.data(), f.size(), out.data(), W, 0, H, TJPF_BGR, 0);
        auto t2 = std::chrono::steady_clock::now();
        ours = std::min(ours, Seconds(t0, t1));
        theirs = std::min(theirs, Seconds(t1, t2));
        benchmark::DoNotOptimize(out[0]);
    }
    tjDestroy(h);
    double mp = double(W) * H * double(in.frames.size()) / 1e6;
    state.counters["ours_MP/s"] = mp / ours;
    state.counters["turbo_MP/s"] = mp / theirs;
}

void PairedEncode(benchmark::State& state) {
    const Inputs& in = Load();
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        double o = 0;
        for (const Bytes& p : in.pictures) {
            std::memcpy(PictureBuffer, p.data(), kPictureSize);
            auto t0 = std::chrono::steady_clock::now();
            EncodeSnapshotJpeg();
            o += Seconds(t0, std::chrono::steady_clock::now());
        }
        auto t1 = std::chrono::steady_clock::now();
        for (const Bytes& p : in.pictures)
            tjCompress2(h, p.data(), W, 0, H, TJPF_BGR, &out, &size, TJSAMP_444, 90, TJFLAG_BOTTOMUP);
        auto t2 = std::chrono::steady_clock::now();
        ours = std::min(ours, o);
        theirs = std::min(theirs, Seconds(t1, t2));
        benchmark::DoNotOptimize(size);
    }
    tjFree(out);
    tjDestroy(h);
    double mp = double(W) * H * double(in.pictures.size()) / 1e6;
    state.counters["ours_MP/s"] = mp / ours;
    state.counters["turbo_MP/s"] = mp / theirs;
}

// The streaming loop alone: the driver hands the same two prepared halves
// over and over without copying them, so only the walk is measured.
class LoopCamera : public platform::CameraDevice {
  public:
    LoopCamera(const Half* a, const Half* b, uint64_t releases) : a_(a), b_(b), left_(releases) {}
    APIRET Control(uint8_t*, ULONG) override { return NO_ERROR; }
    APIRET Start(const uint8_t* parm, ULONG, uint8_t* transfer, ULONG) override {
        std::memcpy(&hev_, parm, 4);
        std::memcpy(transfer, a_->data(), kHalfSize);
        std::memcpy(transfer + kHalfSize, b_->data(), kHalfSize);
        return NO_ERROR;
    }
    APIRET Stop() override { return NO_ERROR; }
    APIRET Release() override {
        if (--left_ == 0) return kEndOfCapture;
        return DosPostEventSem(hev_) == ERROR_INVALID_HANDLE ? ERROR_INVALID_HANDLE : NO_ERROR;
    }

  private:
    const Half* a_;
    const Half* b_;
    uint64_t left_;
    HEV hev_ = 0;
};

uint64_t PayloadOf(const Half& h) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < N; ++i) {
        uint32_t L = h[kLengthTableOffset + 2 * i] | (h[kLengthTableOffset + 2 * i + 1] << 8);
        if (L >= 12) n += L - 12;
    }
    return n;
}

constexpr uint64_t kReleases = 2000;

void PacketWalk(benchmark::State& state) {
    const Inputs& in = Load();
    const Half& a = in.halves[1];
    const Half& b = in.halves[2];
    ResetCaptureState();
    CreateStreamSemaphores();
    for (auto _ : state) {
        ResetStreamState();
        platform::SetCameraFactory([&] { return std::make_unique<LoopCamera>(&a, &b, kReleases); });
        ULONG action = 0;
        DosOpen("$CHICON$", &CameraHandle, &action, 0, 0, 1, 0x192, nullptr);
        StartRequest();
        APIRET rc = StreamFrames();
        benchmark::DoNotOptimize(rc);
        DosClose(CameraHandle);
        ULONG n = 0;
        DosResetEventSem(Ring.FrameReadySem, &n);
        DosPostEventSem(Ring.FrameFreeSem);  // keep the ring from filling up
        DosPostEventSem(Ring.FrameFreeSem);
    }
    platform::SetCameraFactory(nullptr);
    CloseStreamSemaphores();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t((PayloadOf(a) + PayloadOf(b)) * kReleases / 2));
}

void PacketMemcpy(benchmark::State& state) {
    const Inputs& in = Load();
    static uint8_t slot[kFrameSlotSize];
    const Half* pair[2] = {&in.halves[1], &in.halves[2]};
    for (auto _ : state) {
        size_t at = 0;
        for (uint64_t r = 0; r < kReleases; ++r) {
            const Half& h = *pair[r & 1];
            for (uint32_t i = 0; i < N; ++i) {
                uint32_t L = h[kLengthTableOffset + 2 * i] | (h[kLengthTableOffset + 2 * i + 1] << 8);
                if (L < 12) continue;
                if (at + L - 12 > kFrameSlotSize) at = 0;
                std::memcpy(slot + at, h.data() + i * kPacketStride + 12, L - 12);
                at += L - 12;
            }
        }
        benchmark::DoNotOptimize(slot[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t((PayloadOf(*pair[0]) + PayloadOf(*pair[1])) * kReleases / 2));
}

}  // namespace

// The Supply Thread's hand-off of a decoded picture to the paint, and the
// paint's take of it: the cost each frame adds to its decode.
void PictureHandOver(benchmark::State& state) {
    for (auto _ : state) {
        HandOverPicture();
        benchmark::DoNotOptimize(PictureToPaint()[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPictureSize);
}

void RegisterBenchmarks() {
    benchmark::RegisterBenchmark(Name("decode_glimpy").c_str(), GlimpyDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("picture_handover").c_str(), PictureHandOver)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("decode_turbo_default").c_str(), TurboDecode, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("decode_turbo_fast").c_str(), TurboDecode,
                                 TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("encode_glimpy").c_str(), GlimpyEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("encode_turbo_444_q90").c_str(), TurboEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("paired_decode").c_str(), PairedDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("paired_encode").c_str(), PairedEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("packet_walk_glimpy").c_str(), PacketWalk)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("packet_walk_memcpy").c_str(), PacketMemcpy)->Unit(benchmark::kMillisecond);
}

GLIMPY_END
