// glimpy-tool snap beside fswebcam, the peer that does the same job (one
// JPEG snapshot from a V4L2 camera, from the command line), on the same
// emulated camera: the Chicony camera as a node of the kernel's video driver
// (tests/support/emulated_v4l2_camera.h), in this process, which both
// programs reach through umockdev's preload library (run the benchmark
// under umockdev-wrapper). Each round runs each program once, in turn, at
// 320x240, passing over the first 5 frames; the table gives each one's CPU
// time (user + system, from the kernel's accounting of the child) and wall
// time, median and least of the rounds, and the start-up alone (--version)
// the same way. Another glimpy-tool (an earlier build) adds its rows.
//   umockdev-wrapper build/bench/glimpy_snap_peer_bench [ROUNDS [GLIMPY_TOOL]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/control_program.h"
#include "tests/support/emulated_v4l2_camera.h"

extern char** environ;

namespace {

struct Sample {
    double cpuMs = 0, wallMs = 0;
    bool ok = false;
};

// One run of argv with its output in `log`; the child's own CPU time. It
// went well when it ended with 0 (any exit, with anyExit).
Sample Run(const std::vector<std::string>& args, const std::string& log, bool anyExit) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Sample s;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return s;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return s;
    s.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    s.ok = WIFEXITED(status) && (anyExit || WEXITSTATUS(status) == 0);
    return s;
}

struct Row {
    std::string name;
    std::vector<std::string> args;
    bool anyExit = false;  // fswebcam --version ends with 1
    std::vector<Sample> samples;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!std::getenv("UMOCKDEV_DIR") && !std::getenv("LD_PRELOAD")) {
        std::fprintf(stderr, "run it under umockdev-wrapper\n");
        return 2;
    }
    const std::string tool = platform::ExecutableFolder() + "/../tools/glimpy-tool";
    char pattern[] = "/tmp/glimpy-snap-peer-XXXXXX";
    const std::string work = mkdtemp(pattern);
    const std::string log = work + "/runs.log";
    // A DQBUF waits for the next frame, as after the kernel's poll, which
    // fswebcam trusts (the emulated node, a regular file, is always ready).
    glimpy_test::EmulatedV4l2Faults faults;
    faults.holdMs = 500;
    glimpy_test::EmulatedV4l2Camera camera(glimpy_test::EmulatedV4l2Layout::Chicony(), faults);
    const std::string node = camera.Node();
    setenv("GLIMPY_CAMERA", ("v4l2:" + node).c_str(), 1);
    const auto snap = [&](const std::string& glimpyTool) {
        return std::vector<std::string>{glimpyTool, "snap",        "--profile", "320x240", "--skip",
                                        "5",        "--no-script", "--dir",     work};
    };
    std::vector<Row> rows = {
        {"glimpy-tool snap", snap(tool), false, {}},
        {"fswebcam",
         {"fswebcam", "-q", "-d", node, "-p", "MJPEG", "-r", "320x240", "-S", "5", "--no-banner",
          work + "/fswebcam.jpg"},
         false,
         {}},
        {"glimpy-tool --version", {tool, "--version"}, false, {}},
        {"fswebcam --version", {"fswebcam", "--version"}, true, {}},
    };
    if (argc > 2) {
        rows.push_back({"other glimpy-tool snap", snap(argv[2]), false, {}});
        rows.push_back({"other glimpy-tool --version", {argv[2], "--version"}, false, {}});
    }
    for (int r = 0; r < rounds; ++r)
        for (Row& row : rows) {
            row.samples.push_back(Run(row.args, log, row.anyExit));
            camera.WaitForClients(0);
        }
    std::printf("%-28s %12s %12s %12s %12s %6s\n", "320x240, skip 5", "CPU median", "CPU least",
                "wall median", "wall least", "ok");
    for (const Row& row : rows) {
        std::vector<double> cpu, wall;
        int ok = 0;
        for (const Sample& s : row.samples) {
            cpu.push_back(s.cpuMs);
            wall.push_back(s.wallMs);
            ok += s.ok;
        }
        std::printf("%-28s %9.2f ms %9.2f ms %9.1f ms %9.1f ms %3d/%d\n", row.name.c_str(),
                    Median(cpu), *std::min_element(cpu.begin(), cpu.end()), Median(wall),
                    *std::min_element(wall.begin(), wall.end()), ok, rounds);
    }
    bool allOk = true;
    for (const Row& row : rows)
        for (const Sample& s : row.samples) allOk = allOk && s.ok;
    if (!allOk) {
        std::printf("a run failed: each program's output is in %s\n", log.c_str());
        return 1;
    }
    std::system(("rm -rf '" + work + "'").c_str());
    return 0;
}
