// serve's hold on the camera's controls: GET /controls and POST /controls
// from the HTTP thread, and --set made once each stream of a camera opened
// runs (a camera unplugged and back has lost them). The session tells it
// when a camera is opened, when its stream runs and before it is closed;
// every call on the controls is made under one lock, so that none meets a
// camera being closed.
#pragma once
#include <mutex>
#include <string>

#include "platform/camera_controls.h"
#include "platform/control_settings.h"

namespace glimpy::serve {

class ServeControls {
  public:
    // --set.
    void SetStartSettings(const platform::ControlSettings& settings);
    // The session's main thread: a camera opened (its controls, or null),
    // its stream running (the --set settings made, once per opening, and
    // said in one line), and the camera about to be closed.
    void Opened(platform::CameraControls* controls);
    void Streams();
    void Closing();
    // GET /controls: the status and the JSON.
    unsigned List(std::string* json);
    // POST /controls with its form body: the status and the JSON (400 for
    // a setting that is wrong, 409 for one the camera refuses, 503 without
    // a camera; nothing set then).
    unsigned Set(const std::string& form, std::string* json);

  private:
    std::mutex m_;
    platform::CameraControls* camera_ = nullptr;  // (m_)
    platform::ControlSettings start_;             // (m_)
    bool started_ = false;                        // (m_) --set made on this opening
};

}  // namespace glimpy::serve
