#include "serve/camera_session.h"

#include <chrono>
#include <cstring>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "platform/box_text.h"
#include "platform/camera/camera_select.h"
#include "platform/camera/frame_report.h"
#include "platform/program_lines.h"
#include "serve/json_text.h"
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

void Line(const std::string& text) {
    platform::SayLine("glimpy-tool", "serve: " + text);
}

// ", after 387 failures": how often a state happened, said when it ends.
std::string AfterFailures(uint64_t n) {
    return ", after " + std::to_string(n) + (n == 1 ? " failure" : " failures");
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

const char* CameraText(int camera) {
    static const char* const kTexts[] = {"gone", "starting", "streaming"};
    return kTexts[camera];
}

}  // namespace

CameraSession::CameraSession(serve::FrameExchange* frames, void (*wake)(void*), void* context,
                             std::string snapshotDir)
    : exchange_(frames),
      wakeServer_(wake),
      wakeContext_(context),
      snapshotDir_(std::move(snapshotDir)),
      snapshotFile_(snapshotDir_ + "/glimpy.jpg") {
    platform::KeepCameraChoice(true);
}

CameraSession::~CameraSession() {
    End();
    platform::KeepCameraChoice(false);
    platform::AutoTakesSimulatedCamera(true);
}

void CameraSession::Wake() {
    if (wakeServer_) wakeServer_(wakeContext_);
}

void CameraSession::VisitFrame(void* session, const FrameSlot* slot) {
    static_cast<CameraSession*>(session)->ServeFrame(slot);
}

// The viewer's snapshot command on the frame just decoded: glimpy.bmp,
// glimpy.jpg, then glimpy.cmd, its answer kept for the page. The directory
// is entered again by its path first, so that one removed and made again
// is written into, and one that is gone is said.
void CameraSession::TakeServeSnapshot() {
    {
        std::lock_guard<std::mutex> lock(m_);
        snapshotAsked_ = false;
        ++snapshotsStarted_;
        snapshotRunning_ = true;
    }
    std::string dirError;
    std::string json;
    unsigned status = 200;
    if (!ReenterSnapshotDirectory(snapshotDir_, &dirError)) {
        if (!snapshotDirGone_) Line("snapshots: " + dirError);
        snapshotDirGone_ = true;
        ++snapshotDirFailures_;
        status = 500;
        json =
            "{\"files\": [], \"answer\": \"\", \"error\": " + serve::JsonString(dirError) + "}\n";
    } else {
        if (snapshotDirGone_)
            Line("snapshots: " + snapshotDir_ + " is there again" +
                 AfterFailures(snapshotDirFailures_));
        snapshotDirGone_ = false;
        snapshotDirFailures_ = 0;
        TakeHeadlessAnswer();  // none but this snapshot's
        // Judged by what this process wrote, not by the files found
        // afterwards, which another process may have put there.
        const SnapshotFiles written = WriteSnapshotFiles();
        RunSnapshotScript();
        json = SnapshotJson(written, TakeHeadlessAnswer());
        status = written.bitmap == NO_ERROR && written.jpeg == NO_ERROR ? 200 : 500;
        if (status != 200) dirError = "the last snapshot could not write every file";
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        lastSnapshotJson_ = json;
        lastSnapshotStatus_ = status;
        snapshotFailure_ = status == 200 ? "" : dirError;
        snapshotsDone_ = snapshotsStarted_;
        snapshotRunning_ = false;
    }
    lastProgressMs_ = NowMs();
    Wake();
}

// Each frame the consumer takes from the ring, in the Supply Thread's
// place; its own failure, like the workers', is said in the one line of a
// failed stream rather than in a box.
void CameraSession::ServeFrame(const FrameSlot* slot) {
    ++framesReceived_;
    lastProgressMs_ = NowMs();
    const bool snapshot = snapshotAsked_.load();
    if (!snapshot && judgedClean_ && exchange_->Wanted() == 0) {
        // Nobody watches: nothing is judged, and the frame held is no
        // longer the camera's current one.
        if (!withdrawn_) exchange_->Withdraw();
        withdrawn_ = true;
        return;
    }
    // A snapshot needs the picture; a stream only the verdict.
    if (!(snapshot ? CheckAndDecodeCleanly(slot) : CheckCleanly(slot))) {
        ++framesDamaged_;
        return;
    }
    ++framesShown_;
    judgedClean_ = true;
    withdrawn_ = false;
    // The state says streaming before a client can see the frame.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (camera_ == Camera::kStarting) {
            camera_ = Camera::kStreaming;
            changed = true;
        }
    }
    // Copied out before the slot goes back: no client ever holds it.
    exchange_->Publish(slot->start, static_cast<size_t>(slot->end - slot->start));
    if (changed) Wake();
    if (snapshot) TakeServeSnapshot();
}

void CameraSession::CameraFailed(const std::string& reason, const std::string& line) {
    ++goneFailures_;
    bool said = false;
    for (const std::string& r : goneReasons_) said = said || r == reason;
    if (!said) {
        Line(line + "; opening it again every 2 s");
        goneReasons_.push_back(reason);
    }
    gone_ = true;
}

void CameraSession::CameraBack() {
    if (!gone_) return;
    Line("the camera streams again" + AfterFailures(goneFailures_));
    gone_ = false;
    goneFailures_ = 0;
    goneReasons_.clear();
}

void CameraSession::TryOpen() {
    ResetCaptureState();
    // auto chooses again at each open; a reopen waits for a camera rather
    // than take the simulated one, so that a camera that went is taken
    // back when it comes.
    platform::AutoTakesSimulatedCamera(!openedBefore_);
    openedBefore_ = true;
    std::string failure;
    const APIRET rc = OpenHeadlessCamera(&failure);
    // The choice's lines are said when they differ from the last open's, so
    // that a camera that keeps failing to open is said once, not every two
    // seconds.
    const platform::CameraChoiceReport choice = platform::TakeCameraChoice();
    if (choice.lines != lastOpenLines_) {
        for (const std::string& line : choice.lines) platform::Say(line);
        lastOpenLines_ = choice.lines;
    }
    nextOpenMs_ = NowMs() + kServeReopenMs;
    if (rc != NO_ERROR) {
        {
            std::lock_guard<std::mutex> lock(m_);
            camera_ = Camera::kGone;
            lastFailure_ = failure;
        }
        CameraFailed(failure, failure);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        device_ = choice.camera;
        camera_ = Camera::kStarting;
    }
    lastProgressMs_ = NowMs();
    judgedClean_ = false;
    withdrawn_ = false;
    controls_.Opened(platform::CameraControlsOf(CameraHandle));
    StartHeadlessCapture(VisitFrame, this);
    capturing_ = true;
}

// The consumer asked to end (it finishes a snapshot under way first), then
// the program's own order: workers suspended, semaphores closed, camera
// stopped, set back to alternate setting 0 and closed; then the workers
// ended for real.
APIRET CameraSession::StopStream() {
    controls_.Closing();
    const APIRET rc = StopHeadlessCapture(kConsumerEndMs);
    capturing_ = false;
    std::lock_guard<std::mutex> lock(m_);
    camera_ = Camera::kGone;
    return rc;
}

void CameraSession::Tick() {
    const int64_t now = NowMs();
    if (capturing_) {
        std::string failure = HeadlessFailure();
        bool running;
        {
            std::lock_guard<std::mutex> lock(m_);
            running = snapshotRunning_;
        }
        if (failure.empty() && !running && now - lastProgressMs_.load() > kServeStallMs)
            failure = "no frame from the camera for " + std::to_string(kServeStallMs / 1000) + " s";
        if (failure.empty()) {
            bool streaming;
            {
                std::lock_guard<std::mutex> lock(m_);
                streaming = camera_ == Camera::kStreaming;
            }
            if (streaming) {
                controls_.Streams();
                CameraBack();
            }
            return;
        }
        const APIRET closeRc = StopStream();
        std::string line = "the camera is gone (" + failure + "); stopped and closed it";
        if (closeRc != NO_ERROR) line += ", " + CloseFailureText(closeRc);
        {
            std::lock_guard<std::mutex> lock(m_);
            lastFailure_ = failure;
        }
        CameraFailed(failure, line);
        nextOpenMs_ = now + kServeReopenMs;
        Wake();
        return;
    }
    if (now >= nextOpenMs_) {
        TryOpen();
        Wake();
    }
}

APIRET CameraSession::End() {
    if (gone_ && goneFailures_ > 1)
        Line("the camera was still gone at the end" + AfterFailures(goneFailures_));
    gone_ = false;
    if (!capturing_) return NO_ERROR;
    const APIRET rc = StopStream();
    Wake();
    return rc;
}

std::string CameraSession::StateJson(unsigned clients, unsigned streams) {
    std::lock_guard<std::mutex> lock(m_);
    std::string json = "{\"profile\": \"" + std::string(kProfileTag) + "\", \"camera\": \"" +
                       CameraText(static_cast<int>(camera_)) +
                       "\", \"device\": " + serve::JsonString(platform::BoxTextUtf8(device_)) +
                       ", \"frames\": {\"received\": " + std::to_string(framesReceived_.load()) +
                       ", \"shown\": " + std::to_string(framesShown_.load()) +
                       ", \"damaged\": " + std::to_string(framesDamaged_.load()) +
                       "}, \"clients\": " + std::to_string(clients) +
                       ", \"streams\": " + std::to_string(streams) +
                       ", \"snapshots\": " + std::to_string(snapshotsDone_);
    if (!lastFailure_.empty())
        json += ", \"last_failure\": " + serve::JsonString(platform::BoxTextUtf8(lastFailure_));
    if (!snapshotFailure_.empty())
        json += ", \"snapshot_failure\": " + serve::JsonString(snapshotFailure_);
    // Why the camera's frames keep being refused, as its driver says it.
    if (const std::string refused = platform::CurrentFrameReport().refusal; !refused.empty())
        json += ", \"refused\": " + serve::JsonString(refused);
    return json + "}\n";
}

unsigned CameraSession::ControlsJson(std::string* json) {
    return controls_.List(json);
}

unsigned CameraSession::SetControls(const std::string& form, std::string* json) {
    return controls_.Set(form, json);
}

void CameraSession::SetStartControls(const platform::ControlSettings& settings) {
    controls_.SetStartSettings(settings);
}

bool CameraSession::RequestSnapshot(uint64_t* ticket, unsigned* status, std::string* json) {
    std::lock_guard<std::mutex> lock(m_);
    if (camera_ == Camera::kGone) {
        *status = 503;
        *json = "{\"error\": " +
                serve::JsonString("the camera is gone (" + platform::BoxTextUtf8(lastFailure_) +
                                  "); serve opens it again every 2 s") +
                "}\n";
        return false;
    }
    *ticket = ++nextTicket_;
    pending_[*ticket] = Pending{snapshotsStarted_ + 1, NowMs() + kSnapshotWaitMs};
    snapshotAsked_ = true;
    return true;
}

bool CameraSession::SnapshotOver(uint64_t ticket, unsigned* status, std::string* json) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = pending_.find(ticket);
    if (it == pending_.end()) {
        *status = 500;
        *json = "{\"error\": \"no such snapshot request\"}\n";
        return true;
    }
    const Pending& p = it->second;
    if (snapshotsDone_ >= p.target) {
        *status = lastSnapshotStatus_;
        *json = lastSnapshotJson_;
        return true;
    }
    if (snapshotsStarted_ >= p.target) return false;  // its files and script are under way
    if (camera_ == Camera::kGone) {
        *status = 503;
        *json =
            "{\"error\": " +
            serve::JsonString("the camera is gone (" + platform::BoxTextUtf8(lastFailure_) + ")") +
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

std::string CameraSession::SnapshotFile() {
    return snapshotFile_;
}

void CameraSession::Forget(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_);
    pending_.erase(ticket);
    // Nobody waits for a snapshot not yet started any more: the request
    // lapses, as if it had not been made.
    for (const auto& [t, p] : pending_)
        if (p.target > snapshotsStarted_) return;
    snapshotAsked_ = false;
}

GLIMPY_END
