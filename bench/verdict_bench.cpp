// The verdict serve judges a watched frame by, at 1280x720, beside what it
// saves and a peer, in one run: per frame, the verdict (JudgeFrame: the
// scan's codes and extra bits walked, nothing stored), the decoder's own
// Huffman pass MCU by MCU up to the first damaged MCU (the verdict as it
// was), the whole decode, and libjpeg-turbo's entropy decoding of the same
// frame into its coefficients (jpeg_read_coefficients), the least a JPEG
// reader does to know that a scan decodes. The frames: the simulated
// camera's test scene, which the emulated V4L2 camera of bench/serve_cpu.sh
// sends, and the photographs at qualities 75 and 90, and at 75 with a
// restart marker every four MCUs. The closing table gives each figure in
// ms per frame, its ratio to the peer and the core it takes at 15 frames a
// second.
#include <benchmark/benchmark.h>
#include <jconfig.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// jpeglib.h takes FILE and size_t from the headers above.
#include <jpeglib.h>

#include "bench/best_reporter.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_decoder.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "platform/camera/sim_scene.h"
#include "profile/capture_profile.h"
#include "tests/support/jpeg_peer.h"

GLIMPY_BEGIN

namespace {

#define GLIMPY_TEXT(x) #x
#define GLIMPY_VERSION_TEXT(x) GLIMPY_TEXT(x)

using glimpy_test::Bytes;

struct FrameSet {
    const char* name;
    std::vector<Bytes> frames;
};

std::vector<FrameSet> LoadSets() {
    std::vector<FrameSet> sets;
    FrameSet scene{"scene", {}};
    {
        platform::SimScene s(W, H, "scene");
        for (uint64_t seq = 0; seq < 8 * 15; seq += 15) scene.frames.push_back(s.Frame(seq));
    }
    sets.push_back(scene);
    struct Photo {
        const char* name;
        int quality, restartInterval;
    };
    for (const Photo& p :
         {Photo{"photo_q75", 75, 0}, Photo{"photo_q90", 90, 0}, Photo{"photo_q75rst", 75, 4}}) {
        FrameSet set{p.name, {}};
        for (const std::string& path : glimpy_test::PicturePaths()) {
            const Bytes rgb = glimpy_test::LoadRgb(path, W, H);
            if (!rgb.empty())
                set.frames.push_back(glimpy_test::EncodeCameraFrame(
                    rgb, W, H, {p.quality, p.restartInterval, false, false}));
        }
        if (!set.frames.empty()) sets.push_back(set);
    }
    return sets;
}

const std::vector<FrameSet>& Sets() {
    static const std::vector<FrameSet> sets = LoadSets();
    return sets;
}

bool Verdict(const Bytes& f) {
    DecodeStatusFlag = 1;
    JudgeFrame(f.data(), f.data() + f.size());
    return DecodeStatusFlag == 1;
}

// The decoder's Huffman pass, MCU by MCU up to the first damaged one.
bool DecoderPass(const Bytes& f) {
    DecodeStatusFlag = 1;
    ResetScanReader();
    if (!ParseFrame(f.data(), f.data() + f.size())) return false;
    for (uint32_t n = 0; n < kDecoderMcuRows * kDecoderMcusPerRow && DecodeStatusFlag == 1; ++n)
        DecodeMcu();
    return DecodeStatusFlag == 1;
}

bool Decode(const Bytes& f) {
    DecodeStatusFlag = 1;
    DecodeFrame(f.data(), f.data() + f.size());
    return DecodeStatusFlag == 1;
}

bool PeerCoefficients(const Bytes& f) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
    bool ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && jpeg_read_coefficients(&d);
    benchmark::DoNotOptimize(d.output_width);
    jpeg_destroy_decompress(&d);
    return ok && err.num_warnings == 0;
}

void Run(benchmark::State& state, const FrameSet& set, bool (*judge)(const Bytes&)) {
    size_t i = 0;
    for (auto _ : state)
        if (!judge(set.frames[i++ % set.frames.size()]))
            state.SkipWithError("a clean frame was judged damaged");
    size_t bytes = 0;
    for (const Bytes& f : set.frames) bytes += f.size();
    state.counters["frame_kB"] = double(bytes) / double(set.frames.size()) / 1024;
}

struct Kind {
    const char* name;
    bool (*judge)(const Bytes&);
};
constexpr Kind kKinds[] = {
    {"verdict", Verdict},
    {"decoder_pass", DecoderPass},
    {"decode", Decode},
    {"libjpeg_turbo_coefficients", PeerCoefficients},
};

class VerdictTable : public BestReporter {
    void Table() const override {
        std::printf(
            "\nThe verdict beside the decoder and libjpeg-turbo %s's entropy decoding at %s "
            "(CPU ms per frame, the best of the repetitions; core: %% of one at 15 frames/s)\n\n",
            GLIMPY_VERSION_TEXT(LIBJPEG_TURBO_VERSION), kProfileTag);
        std::printf("%-14s", "frames");
        for (const Kind& k : kKinds) std::printf(" %28s", k.name);
        std::printf("\n");
        for (const FrameSet& set : Sets()) {
            const double peer = Best(std::string("libjpeg_turbo_coefficients/") + set.name);
            std::printf("%-14s", set.name);
            for (const Kind& k : kKinds) {
                const double ms = Best(std::string(k.name) + "/" + set.name);
                char cell[64];
                std::snprintf(cell, sizeof cell, "%.3f (%.2fx, %.2f%%)", ms,
                              peer > 0 ? ms / peer : 0, 100 * ms * 15 / 1000);
                std::printf(" %28s", cell);
            }
            std::printf("\n");
        }
    }
};

}  // namespace

void RegisterVerdictBenchmarks() {
    for (const FrameSet& set : Sets())
        for (const Kind& k : kKinds)
            benchmark::RegisterBenchmark(
                (std::string(k.name) + "/" + set.name).c_str(),
                [&set, judge = k.judge](benchmark::State& s) { Run(s, set, judge); })
                ->Unit(benchmark::kMicrosecond);
}

int RunVerdictBenchmarks(int argc, char** argv) {
    RegisterVerdictBenchmarks();
    VerdictTable reporter;
    return RunBenchmarks(argc, argv, &reporter);
}

GLIMPY_END

int main(int argc, char** argv) {
    return glimpy::RunVerdictBenchmarks(argc, argv);
}
