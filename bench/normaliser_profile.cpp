// The frame normaliser at one profile's size, for glimpy_normaliser_bench:
// per frame, the conversion of frames the program's decoder cannot read
// (4:2:0, 4:4:4, the encoder's own Huffman tables, progressive), the walk
// and the cut or APP0 of frames that need only that, the walk of a frame
// the program reads as it is; beside one libjpeg-turbo decode of the same
// 4:2:0 frame and the program's own decode of the camera's frame, the cost
// each frame of a stream has already.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_decoder.h"
#include "platform/camera/frame_normaliser.h"
#include "profile/capture_profile.h"
#include "tests/support/jpeg_peer.h"

GLIMPY_BEGIN

namespace {

using glimpy_test::Bytes;

struct Frames {
    Bytes camera;  // as the program's camera sends it
    Bytes f420, f444, ownTables, progressive, padded, noApp0;
};

const Frames& TheFrames() {
    static const Frames frames = [] {
        Frames f;
        const std::vector<std::string> paths = glimpy_test::PicturePaths();
        Bytes rgb = paths.empty() ? Bytes() : glimpy_test::LoadRgb(paths[0], W, H);
        if (rgb.empty()) rgb.assign(size_t(W) * H * 3, 0x80);
        f.camera = glimpy_test::EncodeCameraFrame(rgb, W, H);
        f.f420 = glimpy_test::EncodePeerJpeg(rgb, W, H, {.yh = 2, .yv = 2});
        f.f444 = glimpy_test::EncodePeerJpeg(rgb, W, H, {.yh = 1, .yv = 1});
        f.ownTables = glimpy_test::EncodePeerJpeg(rgb, W, H, {.optimize = true});
        f.progressive = glimpy_test::EncodePeerJpeg(rgb, W, H, {.progressive = true});
        f.padded = f.camera;
        f.padded.resize(size_t(W) * H * 2, 0);  // the buffer used whole
        const size_t app0 = 4 + (size_t(f.camera[4]) << 8 | f.camera[5]);
        f.noApp0.assign(f.camera.begin(), f.camera.begin() + 2);
        f.noApp0.insert(f.noApp0.end(), f.camera.begin() + long(app0), f.camera.end());
        return f;
    }();
    return frames;
}

void Normalise(benchmark::State& state, const Bytes Frames::*which) {
    const Bytes& frame = TheFrames().*which;
    platform::FrameNormaliser n;
    n.Begin(W, H);
    size_t out = 0;
    for (auto _ : state) {
        const platform::FrameNormaliser::Frame f = n.Normalise(frame.data(), frame.size());
        if (f.damaged) state.SkipWithError("the normaliser refused the frame");
        out = f.size;
        benchmark::DoNotOptimize(f.bytes);
    }
    state.counters["frame_kB"] = double(frame.size()) / 1024;
    state.counters["made_kB"] = double(out) / 1024;
}

void PeerDecode(benchmark::State& state) {
    const Bytes& frame = TheFrames().f420;
    tjhandle h = tjInitDecompress();
    Bytes out(size_t(W) * H * 3);
    for (auto _ : state)
        if (tjDecompress2(h, frame.data(), frame.size(), out.data(), W, 0, H, TJPF_BGR, 0) != 0)
            state.SkipWithError("libjpeg-turbo refused the frame");
    tjDestroy(h);
}

void ProgramDecode(benchmark::State& state) {
    const Bytes& frame = TheFrames().camera;
    for (auto _ : state) {
        DecodeStatusFlag = 1;
        DecodeFrame(frame.data(), frame.data() + frame.size());
        if (DecodeStatusFlag != 1) state.SkipWithError("the program's decoder refused the frame");
    }
}

}  // namespace

void RegisterNormaliserBenchmarks() {
    const std::string p = std::string("/") + kProfileTag;
    struct Named {
        const char* name;
        const Bytes Frames::*which;
    };
    const Named cases[] = {
        {"convert_420", &Frames::f420},
        {"convert_444", &Frames::f444},
        {"convert_own_tables", &Frames::ownTables},
        {"convert_progressive", &Frames::progressive},
        {"cut_padding", &Frames::padded},
        {"give_app0", &Frames::noApp0},
        {"walk_as_sent", &Frames::camera},
    };
    for (const Named& c : cases)
        benchmark::RegisterBenchmark((std::string("normalise_") + c.name + p).c_str(),
                                     [w = c.which](benchmark::State& s) { Normalise(s, w); })
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("libjpeg_turbo_decode_420" + p).c_str(), PeerDecode)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("program_decode" + p).c_str(), ProgramDecode)
        ->Unit(benchmark::kMicrosecond);
}

GLIMPY_END
