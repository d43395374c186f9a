// The program's resources: the string table WinLoadString reads, and the
// menu the frame's menu bar is built from.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/pm_state.h"
#include "platform/pm_window.h"

using namespace platform::pm;

LONG WinLoadString(HAB, HMODULE, ULONG id, LONG bufferLength, char* buffer) {
    if (!buffer || bufferLength <= 0) return 0;
    const uint8_t* s = S().strings;
    if (!s || S().stringsSize < 2 || id > 15) return 0;
    size_t at = 2;  // after the code page
    for (ULONG i = 0; i <= id; ++i) {
        if (at >= S().stringsSize) return 0;
        size_t len = s[at];  // counts the text and its NUL
        if (i == id) {
            if (len == 0 || at + 1 + len > S().stringsSize) return 0;
            size_t n = std::min<size_t>(len - 1, static_cast<size_t>(bufferLength - 1));
            std::memcpy(buffer, s + at + 1, n);
            buffer[n] = '\0';
            return static_cast<LONG>(n);
        }
        at += 1 + len;
    }
    return 0;
}

namespace platform {

void SetResources(const uint8_t* strings, size_t stringsSize, const uint8_t* menu,
                  size_t menuSize) {
    std::lock_guard<std::mutex> lock(S().m);
    S().strings = strings;
    S().stringsSize = stringsSize;
    S().menu = menu;
    S().menuSize = menuSize;
}

}  // namespace platform
