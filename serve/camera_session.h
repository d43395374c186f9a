// serve's camera side: the viewer's capture path (the camera opened, the
// Obtain Thread's negotiation and stream, the frame ring) with a consumer of
// the ring in the Supply Thread's place. While a client wants frames the
// consumer judges each frame as the Supply Thread's check and decoder would
// (the verdict alone: no picture is made) and copies each clean one out of
// its slot into the FrameExchange before it releases the slot; while nobody
// does, it judges none. A snapshot takes the next clean frame, decoded in
// full, exactly as the viewer's command does. The main thread supervises:
// when the stream fails (a worker's error code, an unplugged camera, no
// frame for a few seconds) the capture is stopped and the camera closed in
// the program's order, and the camera is opened again every two seconds
// until it streams; the HTTP side goes on serving meanwhile. A state (the
// camera gone, the snapshot directory gone) is said once when it begins
// and once when it ends, with how often it happened in between. One
// session per process.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture/frame_ring.h"
#include "platform/control_settings.h"
#include "platform/os2_types.h"
#include "profile/capture_profile.h"
#include "serve/frame_exchange.h"
#include "serve/http_server.h"
#include "serve/serve_controls.h"

GLIMPY_BEGIN

inline constexpr int64_t kServeReopenMs = 2000;    // between two opens of a camera that is gone
inline constexpr int64_t kServeStallMs = 4000;     // no frame this long: the stream has failed
inline constexpr int64_t kSnapshotWaitMs = 10000;  // for the next clean frame of a snapshot
inline constexpr ULONG kConsumerEndMs = 5000;      // for a snapshot under way at a stop to complete

class CameraSession : public serve::ServeBackend {
  public:
    // wake: called when a snapshot is over or the camera's state changed,
    // so that waiting requests are answered (the HTTP server's Wake).
    // snapshotDir: where the snapshots go, by its absolute path, entered
    // again by that path for every snapshot.
    CameraSession(serve::FrameExchange* frames, void (*wake)(void*), void* wakeContext,
                  std::string snapshotDir);
    ~CameraSession() override;
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;
    // Main thread, a few times a second: notices a failed stream and stops
    // it, and opens a camera that is gone when it is time.
    void Tick();
    // The orderly end: consumer ended, workers suspended, semaphores
    // closed, camera stopped and closed. Yields DosClose's return code.
    APIRET End();

    std::string StateJson(unsigned clients, unsigned streams) override;
    bool RequestSnapshot(uint64_t* ticket, unsigned* status, std::string* json) override;
    bool SnapshotOver(uint64_t ticket, unsigned* status, std::string* json) override;
    void Forget(uint64_t ticket) override;
    std::string SnapshotFile() override;
    unsigned ControlsJson(std::string* json) override;
    unsigned SetControls(const std::string& form, std::string* json) override;
    // --set: made once each stream of a camera opened runs.
    void SetStartControls(const platform::ControlSettings& settings);

  private:
    enum class Camera { kGone, kStarting, kStreaming };
    // A snapshot asked for: the snapshot it waits for is the first one
    // that starts after the request.
    struct Pending {
        uint64_t target;
        int64_t deadlineMs;
    };

    static void VisitFrame(void* session, const FrameSlot* slot);
    void ServeFrame(const FrameSlot* slot);
    void TakeServeSnapshot();
    void TryOpen();
    APIRET StopStream();
    // The camera's failures while it is gone: the first of each kind said,
    // the rest counted, and the count said when it streams again.
    void CameraFailed(const std::string& reason, const std::string& line);
    void CameraBack();
    void Wake();

    serve::FrameExchange* exchange_;
    void (*wakeServer_)(void*);
    void* wakeContext_;
    const std::string snapshotDir_;
    const std::string snapshotFile_;  // glimpy.jpg in it, as /glimpy.jpg serves it

    // Shared between the main thread, the consumer and the HTTP thread; the
    // fields under `m_` only with it held.
    std::mutex m_;
    Camera camera_ = Camera::kStarting;    // (m_) until the first open fails, a snapshot waits
    std::string device_;                   // (m_) the camera in use, as the camera line names it
    std::string lastFailure_;              // (m_) why the camera went, or why it does not open
    bool snapshotRunning_ = false;         // (m_)
    uint64_t snapshotsStarted_ = 0;        // (m_)
    uint64_t snapshotsDone_ = 0;           // (m_)
    unsigned lastSnapshotStatus_ = 0;      // (m_)
    std::string lastSnapshotJson_;         // (m_)
    std::string snapshotFailure_;          // (m_) why the last snapshot wrote nothing whole
    std::map<uint64_t, Pending> pending_;  // (m_)
    uint64_t nextTicket_ = 0;              // (m_)

    std::atomic<bool> snapshotAsked_{false};
    std::atomic<uint64_t> framesReceived_{0}, framesShown_{0}, framesDamaged_{0};
    std::atomic<int64_t> lastProgressMs_{0};  // a frame taken, or a snapshot's end
    // Consumer only: whether a frame was judged clean since the stream
    // began (until then every frame is judged, wanted or not, so that the
    // state can say streaming), and whether the exchange's frame was
    // withdrawn for want of clients.
    bool judgedClean_ = false;
    bool withdrawn_ = false;

    // The camera's controls: GET and POST /controls, and --set.
    serve::ServeControls controls_;

    // Main thread only.
    bool capturing_ = false;
    bool openedBefore_ = false;  // an open was tried: the next is a reopen
    int64_t nextOpenMs_ = 0;
    std::vector<std::string> lastOpenLines_;  // what the camera choice said at the last open
    bool gone_ = false;                       // a gone state is open: its lines were said
    uint64_t goneFailures_ = 0;               // failures since it began
    std::vector<std::string> goneReasons_;    // reasons said since it began
    bool snapshotDirGone_ = false;            // consumer only
    uint64_t snapshotDirFailures_ = 0;        // consumer only
};

GLIMPY_END
