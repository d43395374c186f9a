// Benchmarks of one profile's decoder, encoder and packet walk, side by
// side with libjpeg-turbo and memcpy in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>

#include "decoder/codec_buffers.h"
#include "decoder/frame_decoder.h"
#include "snapshot/jpeg_encoder.h"
#include "tests/support/jpeg_peer.h"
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

void GlimpyDecode(benchmark::State& state) {
    const Inputs& in = Load();
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& f = in.frames[i++ % in.frames.size()];
        DecodeStatusFlag = 1;
        DecodeFrame(f.data(), f.data() + f.size());
        benchmark::DoNotOptimize(PictureBuffer[0]);
    }
    state.SetItemsProcessed(state.iterations());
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
    state.SetItemsProcessed(state.iterations());
}

void GlimpyEncode(benchmark::State& state) {
    const Inputs& in = Load();
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(PictureBuffer, in.pictures[i++ % in.pictures.size()].data(), kPictureSize);
        EncodeSnapshotJpeg();
        benchmark::DoNotOptimize(Writer.outputLength);
    }
    state.SetItemsProcessed(state.iterations());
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
    state.SetItemsProcessed(state.iterations());
}

void PacketWalk(benchmark::State& state) {
    const Inputs& in = Load();
    for (auto _ : state) {
        CaptureRun run = RunCapture(in.halves, Consumer::None);
        benchmark::DoNotOptimize(run.handedOver);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.payloadBytes));
}

void PacketMemcpy(benchmark::State& state) {
    const Inputs& in = Load();
    static uint8_t slot[kFrameSlotSize];
    for (auto _ : state) {
        size_t at = 0;
        for (const Half& h : in.halves)
            for (uint32_t i = 0; i < N; ++i) {
                uint32_t L = h[kLengthTableOffset + 2 * i] | (h[kLengthTableOffset + 2 * i + 1] << 8);
                if (L < 12) continue;
                if (at + L - 12 > kFrameSlotSize) at = 0;
                std::memcpy(slot + at, h.data() + i * kPacketStride + 12, L - 12);
                at += L - 12;
            }
        benchmark::DoNotOptimize(slot[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.payloadBytes));
}

}  // namespace

void RegisterBenchmarks() {
    benchmark::RegisterBenchmark(Name("decode_glimpy").c_str(), GlimpyDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("decode_turbo_default").c_str(), TurboDecode, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("decode_turbo_fast").c_str(), TurboDecode,
                                 TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("encode_glimpy").c_str(), GlimpyEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("encode_turbo_444_q90").c_str(), TurboEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("packet_walk_glimpy").c_str(), PacketWalk)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("packet_walk_memcpy").c_str(), PacketMemcpy)->Unit(benchmark::kMillisecond);
}

GLIMPY_END
