/*
 * Writes the camera's control table as JSON text and reads a form-encoded body back into control
 * settings. Reading cuts the body at each '&', decodes the two sides of '=' separately and hands
 * the rejoined pair to ParseControlSetting; the first bad pair ends the parse with a sentence in
 * error.
 */
#include "serve/controls_json.h"

#include "serve/json_text.h"

namespace glimpy::serve {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX and '+' decoded; false for a malformed escape.
bool Decoded(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            *out += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%41" at the very end passes, since i + 2 is
            // the last index, and gives 4 * 16 + 1 = 65, 'A'. For "%4" hi is -1 and lo follows it
            // without reading further, so the one check of lo covers both digits.
            const int hi = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int lo = hi >= 0 ? HexDigit(text[i + 2]) : -1;
            if (lo < 0) return false;
            *out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            *out += text[i];
        }
    }
    return true;
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

}  // namespace

std::string ControlsMembers(const platform::ControlTable& table) {
    std::string json = "\"controls\": [";
    for (int i = 0; i < table.count; ++i) {
        const platform::ControlInfo& c = table.controls[i];
        json += std::string(i ? ", " : "") + "{\"name\": " + JsonString(c.name) + ", \"type\": \"" +
                platform::ControlTypeName(c.type) +
                "\", \"minimum\": " + std::to_string(c.minimum) +
                ", \"maximum\": " + std::to_string(c.maximum) +
                ", \"step\": " + std::to_string(c.step) +
                ", \"default\": " + std::to_string(c.defaultValue) +
                ", \"value\": " + std::to_string(c.value) + ", \"inactive\": " + Bool(c.inactive) +
                ", \"read_only\": " + Bool(c.readOnly);
        if (c.type == platform::ControlType::kMenu) {
            json += ", \"menu\": [";
            for (int k = 0; k < c.menuCount; ++k)
                json += std::string(k ? ", " : "") +
                        "{\"value\": " + std::to_string(c.menu[k].value) +
                        ", \"name\": " + JsonString(c.menu[k].name) + "}";
            json += "]";
        }
        json += "}";
    }
    return json + "]";
}

bool ParseControlsForm(const std::string& body, platform::ControlSettings* settings,
                       std::string* error) {
    size_t at = 0;
    while (at < body.size()) {
        size_t amp = body.find('&', at);
        // The last pair has no '&' after it: in "a=1&b=2" the second round sets amp to 7 and at to
        // 8, past the end, which stops the loop.
        if (amp == std::string::npos) amp = body.size();
        const std::string pair = body.substr(at, amp - at);
        at = amp + 1;
        // A doubled or trailing '&' leaves an empty piece, which is no error.
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string name, value;
        // The split comes before the decoding, so an escaped %26 or %3D stays part of its value.
        if (eq == std::string::npos || !Decoded(pair.substr(0, eq), &name) ||
            !Decoded(pair.substr(eq + 1), &value)) {
            *error = "'" + pair + "' is not NAME=VALUE, form-encoded";
            return false;
        }
        if (!platform::ParseControlSetting(name + "=" + value, settings, error)) return false;
    }
    // Reached with nothing set when the body is empty or holds only '&'.
    if (settings->empty()) {
        *error = "no setting: the body is a form of NAME=VALUE (brightness=140, say)";
        return false;
    }
    return true;
}

}  // namespace glimpy::serve
