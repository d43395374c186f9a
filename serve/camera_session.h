// serve's camera side: the viewer's capture path (the camera opened, the
// Obtain Thread's negotiation and stream, the frame ring) with a consumer of
// the ring in the Supply Thread's place. The consumer checks and decodes
// every frame as the Supply Thread does, copies each clean one out of its
// slot into the FrameExchange before it releases the slot, and takes a
// snapshot when one is asked for, exactly as the viewer's command does.
// The main thread supervises: when the stream fails (a worker's error code,
// an unplugged camera, no frame for a few seconds) the capture is stopped
// and the camera closed in the program's order, and the camera is opened
// again every two seconds until it streams; the HTTP side goes on serving
// meanwhile. One session per process.
#pragma once
#include <cstdint>
#include <string>

#include "platform/control_settings.h"
#include "platform/os2_types.h"
#include "profile/capture_profile.h"
#include "serve/frame_exchange.h"
#include "serve/http_server.h"

GLIMPY_BEGIN

inline constexpr int64_t kServeReopenMs = 2000;    // between two opens of a camera that is gone
inline constexpr int64_t kServeStallMs = 4000;     // no frame this long: the stream has failed
inline constexpr int64_t kSnapshotWaitMs = 10000;  // for the next clean frame of a snapshot
inline constexpr ULONG kConsumerEndMs = 5000;      // for a snapshot under way at a stop to complete

class CameraSession : public serve::ServeBackend {
  public:
    // wake: called when a snapshot is over or the camera's state changed,
    // so that waiting requests are answered (the HTTP server's Wake).
    CameraSession(serve::FrameExchange* frames, void (*wake)(void*), void* wakeContext);
    ~CameraSession() override;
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
    unsigned ControlsJson(std::string* json) override;
    unsigned SetControls(const std::string& form, std::string* json) override;
    // --set: made once each stream of a camera opened runs.
    void SetStartControls(const platform::ControlSettings& settings);
};

GLIMPY_END
