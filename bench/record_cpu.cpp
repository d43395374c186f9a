// glimpy-tool record --video's CPU per second of a 1280x720 Motion-JPEG
// stream, beside ffmpeg's way (-f v4l2 -input_format mjpeg -c:v copy into
// Matroska: libavdevice's V4L2 input and libavformat's muxer, as the ffmpeg
// command runs them) on the same camera, a V4L2 node emulated in this
// process, one after the other in one run. The CPU of every thread each
// side starts is counted (the scheduler's nanoseconds), the emulated
// camera's own threads apart; the seconds of stream are the frames' own
// times in each file. Run under umockdev-wrapper:
//   umockdev-wrapper build/bench/glimpy_record_bench [SECONDS]
extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_lines.h"
#include "tests/support/emulated_usb_camera.h"
#include "tests/support/emulated_v4l2_camera.h"
#include "tools/tool_commands.h"

namespace {

using Clock = std::chrono::steady_clock;

// The emulated camera's threads, apart from what is measured.
bool CameraThread(const std::string& name) {
    return name == "emulated-v4l2" || name == "sim-render" || name == "sampler";
}

struct ThreadTime {
    std::string name;
    int64_t ns = 0;
};

std::map<int, ThreadTime> Threads() {
    std::map<int, ThreadTime> threads;
    DIR* d = opendir("/proc/self/task");
    if (!d) return threads;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadTime t;
        std::ifstream comm(base + "/comm");
        std::getline(comm, t.name);
        std::ifstream sched(base + "/schedstat");
        if (!(sched >> t.ns)) continue;
        threads[std::atoi(e->d_name)] = t;
    }
    closedir(d);
    return threads;
}

// The CPU of the threads that run during a measurement: sampled often, so
// that a thread that has ended keeps the time it had last.
class Sampler {
  public:
    Sampler() : before_(Threads()) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "sampler");
            while (!stop_.load()) {
                Take();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // CPU ms by thread name, the camera's threads apart.
    std::map<std::string, double> Stop() {
        stop_ = true;
        thread_.join();
        Take();
        std::map<std::string, double> byName;
        for (const auto& [tid, t] : last_) {
            if (CameraThread(t.name)) continue;
            auto it = before_.find(tid);
            const int64_t start = it != before_.end() ? it->second.ns : 0;
            // Threads of the emulation started before this measurement.
            if (it != before_.end() && tid != getpid()) continue;
            byName[t.name] += (t.ns - start) / 1e6;
        }
        return byName;
    }

  private:
    void Take() {
        const std::map<int, ThreadTime> now = Threads();
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& [tid, t] : now) last_[tid] = t;
    }
    std::map<int, ThreadTime> before_, last_;
    std::mutex m_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Run {
    std::map<std::string, double> cpuMs;
    double streamSeconds = 0;
    int64_t frames = 0;
    std::string failure;
    double Total() const {
        double t = 0;
        for (const auto& [name, ms] : cpuMs) t += ms;
        return t;
    }
};

// The frames and their span in a Matroska file, from its packets' times.
void Measure(const std::string& path, Run* run) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
        run->failure = "cannot read " + path;
        return;
    }
    AVPacket* p = av_packet_alloc();
    int64_t first = -1, last = -1, previous = -1;
    AVRational tb = {1, 1000};
    while (av_read_frame(in, p) >= 0) {
        tb = in->streams[p->stream_index]->time_base;
        if (first < 0) first = p->pts;
        previous = last;
        last = p->pts;
        ++run->frames;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&in);
    if (run->frames >= 2) run->streamSeconds = (last - first + (last - previous)) * av_q2d(tb);
}

Run RecordGlimpy(double seconds, const std::string& path) {
    Run run;
    std::remove(path.c_str());
    setenv("GLIMPY_CAMERA", "v4l2:/dev/video0", 1);
    std::fflush(stdout);
    Sampler sampler;
    const int rc = glimpy::p1280x720::RecordVideo(path, seconds);
    run.cpuMs = sampler.Stop();
    if (rc != 0) run.failure = "record --video ended with " + std::to_string(rc);
    Measure(path, &run);
    return run;
}

// ffmpeg -f v4l2 -input_format mjpeg -video_size 1280x720 -framerate 15
// -i /dev/video0 -c:v copy -t SECONDS FILE.mkv, as the command runs it.
Run RecordFfmpeg(double seconds, const std::string& path) {
    Run run;
    std::remove(path.c_str());
    Sampler sampler;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "input_format", "mjpeg", 0);
    av_dict_set(&options, "video_size", "1280x720", 0);
    av_dict_set(&options, "framerate", "15", 0);
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    const AVInputFormat* v4l2 = av_find_input_format("v4l2");
    int e = avformat_open_input(&in, "/dev/video0", v4l2, &options);
    av_dict_free(&options);
    if (e < 0 || avformat_find_stream_info(in, nullptr) < 0) {
        run.failure = "libavdevice cannot open the emulated node";
        run.cpuMs = sampler.Stop();
        if (in) avformat_close_input(&in);
        return run;
    }
    avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str());
    AVStream* st = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar);
    st->codecpar->codec_tag = 0;
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out, nullptr) < 0) {
        run.failure = "cannot write " + path;
    } else {
        AVPacket* p = av_packet_alloc();
        int64_t first = AV_NOPTS_VALUE;
        const AVRational tb = in->streams[0]->time_base;
        for (;;) {
            e = av_read_frame(in, p);
            if (e == AVERROR(EAGAIN)) {
                // As the command does when its input has nothing yet.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (e < 0) break;
            if (first == AV_NOPTS_VALUE) first = p->pts;
            if ((p->pts - first) * av_q2d(tb) >= seconds) {
                av_packet_unref(p);
                break;
            }
            p->pts -= first;
            p->dts = p->pts;
            av_packet_rescale_ts(p, tb, st->time_base);
            p->stream_index = 0;
            av_interleaved_write_frame(out, p);
        }
        av_packet_free(&p);
        av_write_trailer(out);
        avio_closep(&out->pb);
    }
    avformat_free_context(out);
    avformat_close_input(&in);
    run.cpuMs = sampler.Stop();
    Measure(path, &run);
    return run;
}

void Report(const char* what, const Run& run) {
    if (!run.failure.empty()) {
        std::printf("%-34s failed: %s\n", what, run.failure.c_str());
        return;
    }
    std::printf("%-34s %8.2f %8lld %8.2f   ", what, run.Total() / run.streamSeconds,
                static_cast<long long>(run.frames), run.streamSeconds);
    for (const auto& [name, ms] : run.cpuMs)
        if (ms >= 0.5) std::printf(" %s %.0f ms", name.c_str(), ms);
    std::printf("\n");
}

double Load() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    if (!glimpy_test::UnderUmockdev()) {
        platform::SayLine("glimpy_record_bench", "run under umockdev-wrapper");
        return 2;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    avdevice_register_all();
    av_log_set_level(AV_LOG_ERROR);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    glimpy_test::EmulatedV4l2Camera camera;
    char dir[] = "/tmp/glimpy-record-bench-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    const double loadBefore = Load();
    const Run glimpy = RecordGlimpy(seconds, std::string(dir) + "/glimpy.mkv");
    const Run ffmpeg = RecordFfmpeg(seconds, std::string(dir) + "/ffmpeg.mkv");
    const double loadAfter = Load();
    std::printf("\n1280x720 Motion-JPEG from an emulated V4L2 camera, %.0f s each\n", seconds);
    std::printf("%-34s %8s %8s %8s   %s\n", "", "CPU ms/s", "frames", "stream s",
                "threads (CPU ms)");
    Report("glimpy-tool record --video", glimpy);
    Report("ffmpeg -c:v copy (libavdevice)", ffmpeg);
    if (glimpy.failure.empty() && ffmpeg.failure.empty())
        std::printf(
            "ratio %.2f; load average %.2f at the start, %.2f at the end\n",
            (glimpy.Total() / glimpy.streamSeconds) / (ffmpeg.Total() / ffmpeg.streamSeconds),
            loadBefore, loadAfter);
    std::remove((std::string(dir) + "/glimpy.mkv").c_str());
    std::remove((std::string(dir) + "/ffmpeg.mkv").c_str());
    rmdir(dir);
    std::fflush(stdout);
    // The camera emulation is left to the process's end, as the tool's is.
    _exit(glimpy.failure.empty() && ffmpeg.failure.empty() ? 0 : 1);
}
