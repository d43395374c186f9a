#include "platform/camera/sim_scene.h"

#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/camera/camera_jpeg.h"
#include "platform/camera/picture_files.h"
#include "platform/camera/sim_controls.h"
#include "platform/program_lines.h"

namespace platform {

namespace {

// A 5 x 7 font for the digits and a few letters of the overlay.
const uint8_t* Glyph(char c) {
    static const uint8_t digits[10][7] = {{14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},
                                          {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},
                                          {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14},
                                          {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},
                                          {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12}};
    static const uint8_t colon[7] = {0, 12, 12, 0, 12, 12, 0};
    static const uint8_t dot[7] = {0, 0, 0, 0, 0, 12, 12};
    static const uint8_t blank[7] = {0, 0, 0, 0, 0, 0, 0};
    if (c >= '0' && c <= '9') return digits[c - '0'];
    if (c == ':') return colon;
    if (c == '.') return dot;
    return blank;
}

void DrawText(std::vector<uint8_t>& rgb, int w, int h, int x0, int y0, int scale,
              const char* text) {
    for (int i = 0; text[i]; ++i) {
        const uint8_t* g = Glyph(text[i]);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                bool on = (g[gy] >> (4 - gx)) & 1;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        int x = x0 + (i * 6 + gx) * scale + sx, y = y0 + gy * scale + sy;
                        if (x < 0 || y < 0 || x >= w || y >= h) continue;
                        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                        p[0] = p[1] = p[2] = on ? 255 : 16;
                    }
            }
    }
}

}  // namespace

SimScene::SimScene(int width, int height, const std::string& source, const SimControls* controls)
    : w_(width), h_(height), controls_(controls) {
    // A source that gives no pictures says so, once, and the test scene
    // plays. Each start of the stream makes a scene, and the program starts
    // it twice: the line is said once per process.
    auto fallBack = [&](const std::string& why) {
        static std::mutex notedMutex;
        static std::set<std::string> noted;
        std::lock_guard<std::mutex> lock(notedMutex);
        if (!noted.insert(source).second) return;
        Say("GLIMPY_SIM_SOURCE=" + source + ": " + why + "; showing the test scene");
    };
    if (source != "scene" && !source.empty() && source.rfind("dir:", 0) != 0) {
        fallBack("unknown source (scene or dir:DIRECTORY)");
    } else if (source.rfind("dir:", 0) == 0) {
        const std::string folder = source.substr(4);
        std::vector<std::string> names;
        if (!ListPictureFiles(folder, &names)) {
            fallBack("no such directory");
            return;
        }
        std::string unreadable;
        for (const std::string& name : names) {
            std::vector<uint8_t> rgb;
            if (!ReadPictureFile(folder + "/" + name, w_, h_, &rgb, &unreadable)) continue;
            files_.push_back(
                CompressCameraFrame(rgb.data(), w_, h_, {.quality = 85, .fastDct = true}));
        }
        if (files_.empty())
            fallBack(names.empty()         ? "no files in the directory"
                     : !unreadable.empty() ? unreadable
                                           : "no picture the toolkit can read among its " +
                                                 std::to_string(names.size()) + " files");
    }
}

SimScene::~SimScene() {
    {
        // stop_ is set under the lock so the worker cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

const std::vector<uint8_t>& SimScene::Frame(uint64_t sequence) {
    // Frames 0 to 14 show the first file, 15 to 29 the second, and after the last it starts over.
    if (!files_.empty()) return files_[(sequence / 15) % files_.size()];  // a second each
    std::unique_lock<std::mutex> lock(m_);
    // A picture drawn for an earlier number is still used: after Frame(4) the worker draws 5, and
    // Frame(7) shows it if it is ready.
    if (nextReady_ && nextSequence_ <= sequence) {
        current_.swap(next_);
    } else if (current_.empty()) {
        // The very first picture is drawn here, in the caller's thread, as there is nothing to
        // repeat yet.
        lock.unlock();
        Render(sequence, &current_);
        lock.lock();
    }
    // Otherwise the picture is not ready yet: the camera sends the last one
    // again rather than hold up the stream.
    // Start on the frame after this one.
    nextSequence_ = sequence + 1;
    nextReady_ = false;
    if (!worker_.joinable()) worker_ = std::thread([this] { Ahead(); });
    lock.unlock();
    cv_.notify_all();
    return current_;
}

void SimScene::Ahead() {
    pthread_setname_np(pthread_self(), "sim-render");
    // The camera's own picture is made in hardware, beside the computer: on
    // one core the renderer that stands in for it must give way at once to
    // the camera's packets and the program's threads, or every frame's
    // packets wait behind the next frame's picture and arrive torn.
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !nextReady_; });
        if (stop_) return;
        uint64_t n = nextSequence_;
        lock.unlock();
        std::vector<uint8_t> jpeg;
        Render(n, &jpeg);
        lock.lock();
        if (n == nextSequence_) {
            next_.swap(jpeg);
            nextReady_ = true;
        }
    }
}

void SimScene::Render(uint64_t n, std::vector<uint8_t>* jpeg) {
    std::vector<uint8_t> rgb(size_t(w_) * h_ * 3);
    RenderPicture(n, rgb);
    if (controls_) controls_->Adjust(rgb.data(), w_, h_);
    *jpeg = CompressCameraFrame(rgb.data(), w_, h_, {.quality = 80, .fastDct = true});
}

void SimScene::RenderPicture(uint64_t n, std::vector<uint8_t>& out) {
    static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                       {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                       {16, 16, 235},   {16, 16, 16}};
    const int barsBottom = h_ / 2;
    const int sweepBottom = h_ * 3 / 4;
    const int shift = int((n * 4) % uint64_t(w_));
    for (int y = 0; y < h_; ++y) {
        uint8_t* row = &out[size_t(y) * w_ * 3];
        for (int x = 0; x < w_; ++x) {
            uint8_t* p = row + 3 * x;
            if (y < barsBottom) {
                // Colour bars moving to the right.
                const uint8_t* c = bars[((x - shift + w_) % w_) * 8 / w_];
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            } else if (y < sweepBottom) {
                // A gradient with a bright band sweeping across it.
                int band = int((n * 6) % uint64_t(w_ + 64)) - 32;
                int d = std::abs(x - band);
                int base = x * 255 / (w_ - 1);
                int v = d < 32 ? 255 - d * 3 : base;
                p[0] = uint8_t(v), p[1] = uint8_t(base / 2), p[2] = uint8_t(255 - base);
            } else {
                // Fine detail: a zone plate that drifts.
                int cx = x - w_ / 2, cy = y - (sweepBottom + h_) / 2;
                int phase = int(((cx * cx + cy * cy) >> 6) + n * 3) & 255;
                int v = phase < 128 ? phase * 2 : (255 - phase) * 2;
                p[0] = p[1] = p[2] = uint8_t(v);
            }
        }
    }
    // A running clock of stream time and the frame counter.
    char text[64];
    uint64_t centis = n * 100 / 15;
    std::snprintf(text, sizeof text, "%02u:%02u.%02u %06u", unsigned(centis / 6000 % 60),
                  unsigned(centis / 100 % 60), unsigned(centis % 100), unsigned(n % 1000000));
    int scale = std::max(2, w_ / 128);
    DrawText(out, w_, h_, 8, 8, scale, text);
}

}  // namespace platform
