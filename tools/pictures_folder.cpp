#include "tools/pictures_folder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/tool_util.h"

namespace glimpy {

namespace {

// A folders file line `XDG_PICTURES_DIR="$HOME/Bilder"`: the folder, or
// empty when the line names none. The value is a quoted "$HOME/..." or
// absolute path, with \" and \\ for a quote and a backslash in it.
std::string PicturesEntry(const std::string& line, const std::string& home) {
    static const std::string kKey = "XDG_PICTURES_DIR=\"";
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, kKey.size(), kKey) != 0) return "";
    std::string value;
    bool closed = false;
    for (at += kKey.size(); at < line.size(); ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            value += line[++at];
        } else if (line[at] == '"') {
            closed = true;
            break;
        } else {
            value += line[at];
        }
    }
    if (!closed) return "";
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) return home + value.substr(5);
    return value.rfind('/', 0) == 0 ? value : "";
}

}  // namespace

std::string UserPicturesFolder(std::string* error) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        *error = "no pictures folder (HOME is not set)";
        return "";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folders =
        (config && config[0] == '/' ? std::string(config) : std::string(home) + "/.config") +
        "/user-dirs.dirs";
    // The last entry counts, as when the shell reads the file. A file that
    // is not a regular one (or is missing, or unreadable) names none.
    std::string pictures = std::string(home) + "/Pictures";
    std::vector<uint8_t> bytes;
    std::string unread;
    if (!ReadWholeFile(folders, &bytes, &unread, 1 << 16)) return pictures;
    const std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (std::string entry = PicturesEntry(text.substr(at, end - at), home); !entry.empty())
            pictures = entry;
        at = end + 1;
    }
    return pictures;
}

std::string KeptSnapshotsFolder(std::string* error) {
    const std::string pictures = UserPicturesFolder(error);
    return pictures.empty() ? "" : pictures + "/GLIMPY";
}

}  // namespace glimpy
