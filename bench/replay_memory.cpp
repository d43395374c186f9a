// Peak memory of glimpy-tool replay against the length of the capture: a
// capture of 100, 400 and 1600 transfer halves of 320x240 camera frames is
// replayed in a child process, whose peak resident set the kernel reports
// when it ends. The figure must not grow with the capture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/jpeg_peer.h"
#include "tools/capture_harness.h"
#include "tools/tool_commands.h"

namespace glimpy::p320x240 {
namespace {

// A capture of at least `count` halves, packed as the driver fills them.
std::string MakeCapture(size_t count, const std::string& dir) {
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& path : glimpy_test::PicturePaths()) {
        glimpy_test::Bytes rgb = glimpy_test::LoadRgb(path, W, H);
        if (!rgb.empty())
            frames.push_back(glimpy_test::EncodeCameraFrame(rgb, W, H, {85, 0, false, false}));
    }
    std::vector<std::vector<uint8_t>> many;
    std::vector<Half> halves;
    while (halves.size() < count && !frames.empty()) {
        for (const auto& f : frames) many.push_back(f);
        halves = LayOutPackets(PacketizeFrames(many));
    }
    halves.resize(count);
    std::string path = dir + "/capture-" + std::to_string(count) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    for (const Half& h : halves) std::fwrite(h.data(), 1, h.size(), f);
    std::fclose(f);
    return path;
}

void ReplayPeakMemory(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    char dir[] = "/tmp/glimpy-replay-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // The capture is made in a child of its own, so that the replaying
    // child inherits none of the memory that made it.
    const std::string capture = std::string(dir) + "/capture-" + std::to_string(count) + ".bin";
    pid_t maker = fork();
    if (maker == 0) _exit(MakeCapture(count, dir) == capture ? 0 : 1);
    int made = 0;
    waitpid(maker, &made, 0);
    if (!WIFEXITED(made) || WEXITSTATUS(made) != 0) {
        state.SkipWithError("cannot make the capture");
        return;
    }
    long peakKb = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            _exit(ToolReplay({capture, std::string(dir) + "/frames"}));
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("replay failed");
        peakKb = usage.ru_maxrss;
    }
    state.counters["halves"] = static_cast<double>(count);
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["seconds"] = seconds;
    std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) state.SkipWithError("cleanup failed");
}

}  // namespace
}  // namespace glimpy::p320x240

BENCHMARK(glimpy::p320x240::ReplayPeakMemory)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1600)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
