#include "serve/camera_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "platform/box_text.h"
#include "platform/camera/camera_select.h"
#include "platform/camera/frame_report.h"
#include "platform/program_lines.h"
#include "serve/json_text.h"
#include "serve/serve_controls.h"
#include "shell/headless.h"
#include "shell/supply_thread.h"
#include "snapshot/script_hook.h"
#include "snapshot/take_snapshot.h"

GLIMPY_BEGIN

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

enum class Camera { kGone, kStarting, kStreaming };

const char* CameraText(Camera c) {
    switch (c) {
        case Camera::kGone:
            return "gone";
        case Camera::kStarting:
            return "starting";
        default:
            return "streaming";
    }
}

void Line(const std::string& text) {
    platform::SayLine("glimpy-tool", "serve: " + text);
}

// A snapshot asked for: the snapshot it waits for is the first one that
// starts after the request.
struct Pending {
    uint64_t target;
    int64_t deadlineMs;
};

// Shared between the main thread, the consumer and the HTTP thread; the
// fields under `m` only with it held.
std::mutex m;
Camera camera = Camera::kGone;        // (m)
std::string device;                   // (m) the camera in use, as the camera line names it
std::string lastFailure;              // (m) why the camera went, or why it does not open
bool snapshotRunning = false;         // (m)
uint64_t snapshotsStarted = 0;        // (m)
uint64_t snapshotsDone = 0;           // (m)
unsigned lastSnapshotStatus = 0;      // (m)
std::string lastSnapshotJson;         // (m)
std::map<uint64_t, Pending> pending;  // (m)
uint64_t nextTicket = 0;              // (m)

std::atomic<bool> snapshotAsked{false};
std::atomic<uint64_t> framesReceived{0}, framesShown{0}, framesDamaged{0};
std::atomic<int64_t> lastProgressMs{0};  // a frame taken, or a snapshot's end

serve::FrameExchange* exchange = nullptr;
void (*wakeServer)(void*) = nullptr;
void* wakeContext = nullptr;

// The camera's controls: GET and POST /controls, and --set.
serve::ServeControls controls;

// Main thread only.
bool capturing = false;
int64_t nextOpenMs = 0;
std::vector<std::string> lastOpenLines;  // what the camera choice said at the last open
bool goneSaid = false;
bool openedBefore = false;  // an open was tried: the next is a reopen

void Wake() {
    if (wakeServer) wakeServer(wakeContext);
}

std::string SnapshotJson(const SnapshotFiles& written, const std::string& answer) {
    std::string json = "{\"files\": [";
    std::string error;
    bool any = false;
    for (int i = 0; i < kSnapshotFileCount; ++i) {
        const SnapshotFile f = SnapshotFileOf(written, i);
        if (!f.written) {
            error += std::string(error.empty() ? "could not write " : ", ") + f.name;
            continue;
        }
        json += std::string(any ? ", " : "") + "{\"name\": \"" + f.name +
                "\", \"bytes\": " + std::to_string(f.bytes) + "}";
        any = true;
    }
    // The answer as the viewer's box reads it: its bytes as UTF-8 when they
    // are valid UTF-8, else as Latin-1, cut where the box cuts it.
    json += "], \"answer\": " + serve::JsonString(platform::BoxTextUtf8(answer));
    if (!error.empty()) json += ", \"error\": " + serve::JsonString(error);
    return json + "}\n";
}

// The viewer's snapshot command on the frame just decoded: glimpy.bmp,
// glimpy.jpg, then glimpy.cmd, its answer kept for the page.
void TakeServeSnapshot() {
    {
        std::lock_guard<std::mutex> lock(m);
        snapshotAsked = false;
        ++snapshotsStarted;
        snapshotRunning = true;
    }
    TakeHeadlessAnswer();  // none but this snapshot's
    // Judged by what this process wrote, not by the files found afterwards,
    // which another process may have put there.
    const SnapshotFiles written = WriteSnapshotFiles();
    RunSnapshotScript();
    const std::string answer = TakeHeadlessAnswer();
    {
        std::lock_guard<std::mutex> lock(m);
        lastSnapshotJson = SnapshotJson(written, answer);
        lastSnapshotStatus = written.bitmap == NO_ERROR && written.jpeg == NO_ERROR ? 200 : 500;
        snapshotsDone = snapshotsStarted;
        snapshotRunning = false;
    }
    lastProgressMs = NowMs();
    Wake();
}

// Each frame the consumer takes from the ring, in the Supply Thread's
// place; its own failure, like the workers', is said in the one line of a
// failed stream rather than in a box.
void ServeFrame(const FrameSlot* slot) {
    ++framesReceived;
    lastProgressMs = NowMs();
    if (!CheckAndDecodeCleanly(slot)) {
        ++framesDamaged;
        return;
    }
    ++framesShown;
    // The state says streaming before a client can see the frame.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m);
        if (camera == Camera::kStarting) {
            camera = Camera::kStreaming;
            changed = true;
        }
    }
    // Copied out before the slot goes back: no client ever holds it.
    exchange->Publish(slot->start, static_cast<size_t>(slot->end - slot->start));
    if (changed) Wake();
    if (snapshotAsked.load()) TakeServeSnapshot();
}

void TryOpen() {
    ResetCaptureState();
    // auto chooses again at each open; a reopen waits for a camera rather
    // than take the simulated one, so that a camera that went is taken
    // back when it comes.
    platform::AutoTakesSimulatedCamera(!openedBefore);
    openedBefore = true;
    std::string failure;
    const APIRET rc = OpenHeadlessCamera(&failure);
    // The choice's lines are said when they differ from the last open's, so
    // that a camera that keeps failing to open is said once, not every two
    // seconds.
    const platform::CameraChoiceReport choice = platform::TakeCameraChoice();
    if (choice.lines != lastOpenLines) {
        for (const std::string& line : choice.lines) platform::Say(line);
        lastOpenLines = choice.lines;
    }
    nextOpenMs = NowMs() + kServeReopenMs;
    if (rc != NO_ERROR) {
        std::lock_guard<std::mutex> lock(m);
        camera = Camera::kGone;
        if (!goneSaid || failure != lastFailure) {
            Line(failure + (goneSaid ? "" : "; opening it again every 2 s"));
            goneSaid = true;
        }
        lastFailure = failure;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        device = choice.camera;
        camera = Camera::kStarting;
    }
    lastProgressMs = NowMs();
    controls.Opened(platform::CameraControlsOf(CameraHandle));
    StartHeadlessCapture(ServeFrame);
    capturing = true;
}

// The consumer asked to end (it finishes a snapshot under way first), then
// the program's own order: workers suspended, semaphores closed, camera
// stopped, set back to alternate setting 0 and closed.
APIRET StopStream() {
    controls.Closing();
    const APIRET rc = StopHeadlessCapture(kConsumerEndMs);
    capturing = false;
    std::lock_guard<std::mutex> lock(m);
    camera = Camera::kGone;
    return rc;
}

}  // namespace

CameraSession::CameraSession(serve::FrameExchange* frames, void (*wake)(void*), void* context) {
    exchange = frames;
    wakeServer = wake;
    wakeContext = context;
    nextOpenMs = 0;
    lastOpenLines.clear();
    platform::KeepCameraChoice(true);
    goneSaid = false;
    openedBefore = false;
    framesReceived = framesShown = framesDamaged = 0;
    std::lock_guard<std::mutex> lock(m);
    // Until the first open has failed, a snapshot asked for waits for the
    // camera's first clean frame.
    camera = Camera::kStarting;
    device.clear();
    lastFailure.clear();
    snapshotsStarted = snapshotsDone = 0;
    pending.clear();
    snapshotAsked = false;
}

CameraSession::~CameraSession() {
    End();
    platform::KeepCameraChoice(false);
    platform::AutoTakesSimulatedCamera(true);
    exchange = nullptr;
    wakeServer = nullptr;
}

void CameraSession::Tick() {
    const int64_t now = NowMs();
    if (capturing) {
        std::string failure = HeadlessFailure();
        bool running, streaming;
        {
            std::lock_guard<std::mutex> lock(m);
            running = snapshotRunning;
            streaming = camera == Camera::kStreaming;
        }
        if (failure.empty() && !running && now - lastProgressMs.load() > kServeStallMs)
            failure = "no frame from the camera for " + std::to_string(kServeStallMs / 1000) + " s";
        if (failure.empty()) {
            if (streaming) controls.Streams();
            if (goneSaid && framesShown.load() > 0) {
                std::lock_guard<std::mutex> lock(m);
                if (camera == Camera::kStreaming) {
                    Line("the camera streams again");
                    goneSaid = false;
                }
            }
            return;
        }
        const APIRET closeRc = StopStream();
        std::string line = "the camera is gone (" + failure + "); stopped and closed it";
        if (closeRc != NO_ERROR) line += ", " + CloseFailureText(closeRc);
        Line(line + "; opening it again every 2 s");
        {
            std::lock_guard<std::mutex> lock(m);
            lastFailure = failure;
        }
        goneSaid = true;
        nextOpenMs = now + kServeReopenMs;
        Wake();
        return;
    }
    if (now >= nextOpenMs) {
        TryOpen();
        Wake();
    }
}

APIRET CameraSession::End() {
    if (!capturing) return NO_ERROR;
    const APIRET rc = StopStream();
    Wake();
    return rc;
}

std::string CameraSession::StateJson(unsigned clients, unsigned streams) {
    std::lock_guard<std::mutex> lock(m);
    std::string json =
        "{\"profile\": \"" + std::string(kProfileTag) + "\", \"camera\": \"" + CameraText(camera) +
        "\", \"device\": " + serve::JsonString(platform::BoxTextUtf8(device)) +
        ", \"frames\": {\"received\": " + std::to_string(framesReceived.load()) +
        ", \"shown\": " + std::to_string(framesShown.load()) +
        ", \"damaged\": " + std::to_string(framesDamaged.load()) +
        "}, \"clients\": " + std::to_string(clients) + ", \"streams\": " + std::to_string(streams) +
        ", \"snapshots\": " + std::to_string(snapshotsDone);
    if (!lastFailure.empty())
        json += ", \"last_failure\": " + serve::JsonString(platform::BoxTextUtf8(lastFailure));
    // Why the camera's frames keep being refused, as its driver says it.
    if (const std::string refused = platform::CurrentFrameReport().refusal; !refused.empty())
        json += ", \"refused\": " + serve::JsonString(refused);
    return json + "}\n";
}

bool CameraSession::RequestSnapshot(uint64_t* ticket, unsigned* status, std::string* json) {
    std::lock_guard<std::mutex> lock(m);
    if (camera == Camera::kGone) {
        *status = 503;
        *json = "{\"error\": " +
                serve::JsonString("the camera is gone (" + platform::BoxTextUtf8(lastFailure) +
                                  "); serve opens it again every 2 s") +
                "}\n";
        return false;
    }
    *ticket = ++nextTicket;
    pending[*ticket] = Pending{snapshotsStarted + 1, NowMs() + kSnapshotWaitMs};
    snapshotAsked = true;
    return true;
}

bool CameraSession::SnapshotOver(uint64_t ticket, unsigned* status, std::string* json) {
    std::lock_guard<std::mutex> lock(m);
    auto it = pending.find(ticket);
    if (it == pending.end()) {
        *status = 500;
        *json = "{\"error\": \"no such snapshot request\"}\n";
        return true;
    }
    const Pending& p = it->second;
    if (snapshotsDone >= p.target) {
        *status = lastSnapshotStatus;
        *json = lastSnapshotJson;
        return true;
    }
    if (snapshotsStarted >= p.target) return false;  // its files and script are under way
    if (camera == Camera::kGone) {
        *status = 503;
        *json =
            "{\"error\": " +
            serve::JsonString("the camera is gone (" + platform::BoxTextUtf8(lastFailure) + ")") +
            "}\n";
        return true;
    }
    if (NowMs() > p.deadlineMs) {
        *status = 504;
        *json = "{\"error\": \"no cleanly decoded frame within " +
                std::to_string(kSnapshotWaitMs / 1000) + " s\"}\n";
        return true;
    }
    return false;
}

unsigned CameraSession::ControlsJson(std::string* json) {
    return controls.List(json);
}

unsigned CameraSession::SetControls(const std::string& form, std::string* json) {
    return controls.Set(form, json);
}

void CameraSession::SetStartControls(const platform::ControlSettings& settings) {
    controls.SetStartSettings(settings);
}

void CameraSession::Forget(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m);
    pending.erase(ticket);
    // Nobody waits for a snapshot not yet started any more: the request
    // lapses, as if it had not been made.
    for (const auto& [t, p] : pending)
        if (p.target > snapshotsStarted) return;
    snapshotAsked = false;
}

GLIMPY_END
