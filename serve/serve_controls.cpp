/*
 * Applies the start settings to a newly opened camera and answers the two control requests with an
 * HTTP status and a JSON text. The session lends a controls pointer through Opened and takes it
 * back through Closing; nothing here frees it. Each request holds m_ for as long as it uses the
 * pointer, so Closing waits for a request under way, and later ones find null and answer 503.
 */
#include "serve/serve_controls.h"

#include "platform/program_lines.h"
#include "serve/controls_json.h"
#include "serve/json_text.h"

namespace glimpy::serve {

namespace {

std::string ErrorJson(const std::string& text) {
    return "{\"error\": " + JsonString(text) + "}\n";
}

}  // namespace

void ServeControls::SetStartSettings(const platform::ControlSettings& settings) {
    std::lock_guard<std::mutex> lock(m_);
    start_ = settings;
}

void ServeControls::Opened(platform::CameraControls* controls) {
    std::lock_guard<std::mutex> lock(m_);
    camera_ = controls;
    started_ = false;
}

void ServeControls::Streams() {
    std::lock_guard<std::mutex> lock(m_);
    // Set before the call, started_ marks the attempt and not its success: refused settings are
    // not tried again until Opened clears it.
    if (started_ || start_.empty()) return;
    started_ = true;
    const platform::ControlsResult r = platform::SetCameraControls(camera_, start_);
    platform::SayLine("glimpy-tool",
                      std::string("serve: ") +
                          (r.outcome == platform::ControlsOutcome::kSet ? "set " : "") + r.line);
}

void ServeControls::Closing() {
    std::lock_guard<std::mutex> lock(m_);
    camera_ = nullptr;
}

unsigned ServeControls::List(std::string* json) {
    std::lock_guard<std::mutex> lock(m_);
    if (!camera_) {
        *json = ErrorJson("no camera with controls is open");
        return 503;
    }
    platform::ControlTable table;
    if (APIRET rc = camera_->ReadControls(&table)) {
        *json = ErrorJson("the camera's controls cannot be read (code " + std::to_string(rc) + ")");
        return 503;
    }
    *json = "{" + ControlsMembers(table) + "}\n";
    return 200;
}

unsigned ServeControls::Set(const std::string& form, std::string* json) {
    platform::ControlSettings settings;
    std::string error;
    // Parsed before the lock is taken, so a malformed form gets 400 even with no camera open and
    // never holds up the session.
    if (!ParseControlsForm(form, &settings, &error)) {
        *json = ErrorJson(error);
        return 400;
    }
    std::lock_guard<std::mutex> lock(m_);
    if (!camera_) {
        *json = ErrorJson("no camera with controls is open");
        return 503;
    }
    const platform::ControlsResult r = platform::SetCameraControls(camera_, settings);
    unsigned status = 200;
    switch (r.outcome) {
        case platform::ControlsOutcome::kSet:
            break;
        case platform::ControlsOutcome::kBadInput:
            status = 400;
            break;
        case platform::ControlsOutcome::kRefused:
            status = 409;
            break;
        case platform::ControlsOutcome::kNoControls:
            status = 503;
            break;
    }
    // The controls as they are now, whatever happened: a setting may have
    // made others inactive or active.
    platform::ControlTable table;
    // A failed read only leaves the members out; the status stays that of the setting, such as 409
    // with the error text alone.
    const std::string members =
        camera_->ReadControls(&table) == NO_ERROR ? ", " + ControlsMembers(table) : "";
    *json = "{" + std::string(status == 200 ? "\"set\": " : "\"error\": ") + JsonString(r.line) +
            members + "}\n";
    return status;
}

}  // namespace glimpy::serve
