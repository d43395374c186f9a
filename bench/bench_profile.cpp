// Benchmarks of one profile's decoder, encoder and packet walk, side by
// side with libjpeg-turbo and memcpy in the same run.
//
// The paired_* benchmarks are the measurements the summary table shows:
// each round runs every codec over the same inputs, the codec that goes
// first changes from round to round, and each codec's fastest round gives
// its rate, which holds up best against other work on the machine.
// - paired_decode/WxH/CASE: camera frames (Y 2x1, Cb and Cr 1x1) of the
//   photographs at qualities 50, 75, 90 and 98, and at 75 with a restart
//   marker every four MCUs; libjpeg-turbo's default decode (accurate
//   integer IDCT, smooth upsampling) and its fast one (fast IDCT, plain
//   upsampling), both to blue-green-red.
// - paired_encode/WxH/SET: the photographs, and detailed pictures (edges,
//   noise, saturated bars, checkerboards), 4:4:4; TurboJPEG at the quality
//   that makes each file the size of this program's within 2% (chosen per
//   picture before the rounds).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/stream_frames.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "jpeg/codec_buffers.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"
#include "tests/support/jpeg_peer.h"
#include "tools/capture_harness.h"

GLIMPY_BEGIN

namespace {

using glimpy_test::Bytes;
using Clock = std::chrono::steady_clock;

struct DecodeCase {
    const char* name;
    int quality;
    int restartInterval;  // MCUs; 0 for none
};
constexpr DecodeCase kDecodeCases[] = {
    {"q50", 50, 0}, {"q75", 75, 0}, {"q90", 90, 0}, {"q98", 98, 0}, {"q75rst", 75, 4}};
constexpr int kDecodeCaseCount = sizeof kDecodeCases / sizeof kDecodeCases[0];

// A picture for the encoder, bottom-up blue-green-red, with the TurboJPEG
// quality whose file is closest in size to this program's.
struct EncodeInput {
    Bytes bgr;
    uint32_t oursBytes = 0;
    int turboQuality = 0;
    unsigned long turboBytes = 0;
};

struct Inputs {
    std::vector<Bytes> frames[kDecodeCaseCount];  // camera frames, per case
    std::vector<EncodeInput> photos, details;
    std::vector<Half> halves;  // q85 frames as transfer halves
    uint64_t payloadBytes = 0;
};

Bytes BottomUpBgr(const Bytes& rgb) {
    Bytes bgr(kPictureSize);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(H - 1 - y) * kPictureRow + 3 * x + c] = rgb[(size_t(y) * W + x) * 3 + 2 - c];
    return bgr;
}

// Detailed pictures, top-down RGB: what makes an encoder work hardest.
Bytes DetailedPicture(int kind) {
    Bytes rgb(size_t(W) * H * 3);
    std::mt19937 rng(17 + kind);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                uint8_t v = 0;
                switch (kind) {
                    case 0:  // sharp edges at several angles and spacings
                        v = ((x + (y * (c + 1)) / 3) % (9 + 4 * c) < 5 || (x * 3 + y) % 29 < 2)
                                ? 235
                                : 18;
                        break;
                    case 1:  // noise over the full range
                        v = uint8_t(rng());
                        break;
                    case 2: {  // saturated colour bars, eight across, in bands of four heights
                        uint32_t bar = (x * 8 / W + y * 4 / H) % 8;
                        v = (bar >> c) & 1 ? 255 : 0;
                        break;
                    }
                    default:  // checkerboards of 1, 2 and 4 pixels in colour
                        uint32_t size = 1u << ((y * 3 / H) % 3);
                        v = ((x / size + y / size + c) % 2) ? 255 : 0;
                        break;
                }
                rgb[(size_t(y) * W + x) * 3 + c] = v;
            }
    return rgb;
}

// This program's file size for the picture now in the picture buffer.
uint32_t OursFileBytes() {
    EncodeSnapshotJpeg();
    return kJpegHeaderSize + CompleteScan();
}

// The TurboJPEG quality (4:4:4) whose file is closest in size to `target`.
void MatchQuality(tjhandle h, EncodeInput& in) {
    static unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(W, H, TJSAMP_444)));
    auto sizeAt = [&](int q) {
        unsigned long size = tjBufSize(W, H, TJSAMP_444);
        tjCompress2(h, in.bgr.data(), W, 0, H, TJPF_BGR, &out, &size, TJSAMP_444, q,
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
        return size;
    };
    int lo = 1, hi = 100;  // the size grows with the quality
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (sizeAt(mid) < in.oursBytes)
            lo = mid + 1;
        else
            hi = mid;
    }
    int best = lo;
    if (lo > 1) {
        auto above = std::labs(long(sizeAt(lo)) - long(in.oursBytes));
        auto below = std::labs(long(sizeAt(lo - 1)) - long(in.oursBytes));
        if (below < above) best = lo - 1;
    }
    in.turboQuality = best;
    in.turboBytes = sizeAt(best);
}

const Inputs& Load() {
    static Inputs in = [] {
        Inputs r;
        tjhandle h = tjInitCompress();
        std::vector<Bytes> q85;
        for (const std::string& path : glimpy_test::PicturePaths()) {
            Bytes rgb = glimpy_test::LoadRgb(path, W, H);
            if (rgb.empty()) continue;
            for (int c = 0; c < kDecodeCaseCount; ++c)
                r.frames[c].push_back(glimpy_test::EncodeCameraFrame(
                    rgb, W, H,
                    {kDecodeCases[c].quality, kDecodeCases[c].restartInterval, false, false}));
            q85.push_back(glimpy_test::EncodeCameraFrame(rgb, W, H, {85, 0, false, false}));
            r.photos.push_back({BottomUpBgr(rgb)});
        }
        for (int kind = 0; kind < 4; ++kind)
            r.details.push_back({BottomUpBgr(DetailedPicture(kind))});
        for (auto* set : {&r.photos, &r.details})
            for (EncodeInput& e : *set) {
                std::memcpy(PictureBuffer, e.bgr.data(), kPictureSize);
                e.oursBytes = OursFileBytes();
                MatchQuality(h, e);
            }
        tjDestroy(h);
        std::vector<std::vector<uint8_t>> many;
        for (int i = 0; i < 8; ++i)
            for (const Bytes& f : q85) many.push_back(f);
        r.halves = LayOutPackets(PacketizeFrames(many));
        for (const auto& f : many) r.payloadBytes += f.size();
        return r;
    }();
    return in;
}

std::string Name(const char* what) {
    return std::string(what) + "/" + kProfileTag;
}

// Pictures a second, in pixels; the summary table shows megapixels.
void CountPixels(benchmark::State& state) {
    state.counters["MP/s"] =
        benchmark::Counter(double(W) * H * double(state.iterations()), benchmark::Counter::kIsRate);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void DecodeOurs(const Bytes& f) {
    DecodeStatusFlag = 1;
    DecodeFrame(f.data(), f.data() + f.size());
}

// One codec alone, for profiling (perf, callgrind): q75 frames.
void GlimpyDecode(benchmark::State& state) {
    const std::vector<Bytes>& frames = Load().frames[1];
    size_t i = 0;
    for (auto _ : state) {
        DecodeOurs(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(PictureBuffer[0]);
    }
    CountPixels(state);
}

void TurboDecode(benchmark::State& state, int flags) {
    const std::vector<Bytes>& frames = Load().frames[1];
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> out(kPictureSize);
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& f = frames[i++ % frames.size()];
        tjDecompress2(h, f.data(), f.size(), out.data(), W, 0, H, TJPF_BGR, flags);
        benchmark::DoNotOptimize(out[0]);
    }
    tjDestroy(h);
    CountPixels(state);
}

// The encoder alone, for profiling: the photographs or the detailed pictures.
void GlimpyEncode(benchmark::State& state, bool details) {
    const std::vector<EncodeInput>& set = details ? Load().details : Load().photos;
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(PictureBuffer, set[i++ % set.size()].bgr.data(), kPictureSize);
        EncodeSnapshotJpeg();
        benchmark::DoNotOptimize(Writer.outputLength);
    }
    CountPixels(state);
}

// Rounds of `codecs` timed calls over the inputs; codec (round + k) mod n
// runs k-th in a round. Returns the fastest round of each, in seconds.
template <int N, class Run>
void PairedRounds(benchmark::State& state, Run run, double (&best)[N]) {
    for (double& b : best) b = 1e9;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < N; ++k) {
            int codec = (round + k) % N;
            best[codec] = std::min(best[codec], run(codec));
        }
        ++round;
    }
}

void PairedDecode(benchmark::State& state, int which) {
    const std::vector<Bytes>& frames = Load().frames[which];
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> out(kPictureSize);
    double best[3];
    PairedRounds<3>(
        state,
        [&](int codec) {
            auto t0 = Clock::now();
            if (codec == 0) {
                for (const Bytes& f : frames) DecodeOurs(f);
            } else {
                int flags = codec == 1 ? 0 : TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE;
                for (const Bytes& f : frames)
                    tjDecompress2(h, f.data(), f.size(), out.data(), W, 0, H, TJPF_BGR, flags);
            }
            auto t1 = Clock::now();
            benchmark::DoNotOptimize(out[0]);
            benchmark::DoNotOptimize(PictureBuffer[0]);
            return Seconds(t0, t1);
        },
        best);
    tjDestroy(h);
    double mp = double(W) * H * double(frames.size()) / 1e6;
    state.counters["ours_MP/s"] = mp / best[0];
    state.counters["turbo_MP/s"] = mp / best[1];
    state.counters["turbofast_MP/s"] = mp / best[2];
}

void PairedEncode(benchmark::State& state, bool details) {
    const Inputs& in = Load();
    const std::vector<EncodeInput>& set = details ? in.details : in.photos;
    tjhandle h = tjInitCompress();
    unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(W, H, TJSAMP_444)));
    double best[2];
    PairedRounds<2>(
        state,
        [&](int codec) {
            double seconds = 0;
            for (const EncodeInput& e : set) {
                if (codec == 0) {
                    std::memcpy(PictureBuffer, e.bgr.data(), kPictureSize);
                    auto t0 = Clock::now();
                    EncodeSnapshotJpeg();
                    seconds += Seconds(t0, Clock::now());
                    benchmark::DoNotOptimize(Writer.outputLength);
                } else {
                    unsigned long size = tjBufSize(W, H, TJSAMP_444);
                    auto t0 = Clock::now();
                    tjCompress2(h, e.bgr.data(), W, 0, H, TJPF_BGR, &out, &size, TJSAMP_444,
                                e.turboQuality, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
                    seconds += Seconds(t0, Clock::now());
                    benchmark::DoNotOptimize(size);
                }
            }
            return seconds;
        },
        best);
    tjFree(out);
    tjDestroy(h);
    double mp = double(W) * H * double(set.size()) / 1e6;
    double ours = 0, theirs = 0, worst = 0, qualities = 0;
    for (const EncodeInput& e : set) {
        ours += e.oursBytes;
        theirs += double(e.turboBytes);
        worst = std::max(worst, std::fabs(double(e.turboBytes) / e.oursBytes - 1));
        qualities += e.turboQuality;
    }
    state.counters["ours_MP/s"] = mp / best[0];
    state.counters["turbo_MP/s"] = mp / best[1];
    state.counters["ours_kB"] = ours / set.size() / 1000;
    state.counters["turbo_kB"] = theirs / set.size() / 1000;
    state.counters["size_off_%"] = 100 * worst;  // the largest per-picture size difference
    state.counters["turbo_q"] = qualities / set.size();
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
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t((PayloadOf(a) + PayloadOf(b)) * kReleases / 2));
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
                uint32_t L =
                    h[kLengthTableOffset + 2 * i] | (h[kLengthTableOffset + 2 * i + 1] << 8);
                if (L < 12) continue;
                if (at + L - 12 > kFrameSlotSize) at = 0;
                std::memcpy(slot + at, h.data() + i * kPacketStride + 12, L - 12);
                at += L - 12;
            }
        }
        benchmark::DoNotOptimize(slot[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t((PayloadOf(*pair[0]) + PayloadOf(*pair[1])) * kReleases / 2));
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
    auto ms = benchmark::kMillisecond;
    for (int c = 0; c < kDecodeCaseCount; ++c)
        benchmark::RegisterBenchmark((Name("paired_decode") + "/" + kDecodeCases[c].name).c_str(),
                                     PairedDecode, c)
            ->Unit(ms);
    benchmark::RegisterBenchmark((Name("paired_encode") + "/photos").c_str(), PairedEncode, false)
        ->Unit(ms);
    benchmark::RegisterBenchmark((Name("paired_encode") + "/details").c_str(), PairedEncode, true)
        ->Unit(ms);
    benchmark::RegisterBenchmark(Name("decode_glimpy").c_str(), GlimpyDecode)->Unit(ms);
    benchmark::RegisterBenchmark(Name("decode_turbo_default").c_str(), TurboDecode, 0)->Unit(ms);
    benchmark::RegisterBenchmark(Name("decode_turbo_fast").c_str(), TurboDecode,
                                 TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE)
        ->Unit(ms);
    benchmark::RegisterBenchmark(Name("encode_glimpy").c_str(), GlimpyEncode, false)->Unit(ms);
    benchmark::RegisterBenchmark((Name("encode_glimpy") + "/details").c_str(), GlimpyEncode, true)
        ->Unit(ms);
    benchmark::RegisterBenchmark(Name("picture_handover").c_str(), PictureHandOver)->Unit(ms);
    benchmark::RegisterBenchmark(Name("packet_walk_glimpy").c_str(), PacketWalk)->Unit(ms);
    benchmark::RegisterBenchmark(Name("packet_walk_memcpy").c_str(), PacketMemcpy)->Unit(ms);
}

GLIMPY_END
