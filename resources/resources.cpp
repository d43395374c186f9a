/*
 * Builds the string table at compile time and lays the menu out by hand, both as little-endian
 * byte images, then passes them to the window layer through AttachResources.
 */
#include "resources/resources.h"

#include "platform/pm_window.h"

namespace glimpy {

namespace {
struct StringTable {
    uint8_t bytes[kStringTableSize];
};

constexpr StringTable MakeStringTable() {
    // clang-format off
    const char* texts[16] = {"Chicony Integrated Camera",
                             "$CHICON$ device driver open error!",
                             "$CHICON$ device driver write error!",
                             "Obtain Thread error!",
                             "Supply Thread error!",
                             "", "", "", "", "", "", "", "", "", "", ""};
    // clang-format on
    StringTable t{};
    // The code page goes first, low byte first: 850 is 0x0352, stored as 52 03.
    size_t at = 0;
    t.bytes[at++] = 850 & 0xFF;
    t.bytes[at++] = 850 >> 8;
    for (const char* text : texts) {
        size_t n = 0;
        while (text[n]) ++n;
        // The length byte counts the terminating zero: a 20-character text stores 21, an empty one
        // 1. A text over 254 characters would wrap it.
        t.bytes[at++] = static_cast<uint8_t>(n + 1);
        for (size_t i = 0; i < n; ++i) t.bytes[at++] = static_cast<uint8_t>(text[i]);
        t.bytes[at++] = 0;
    }
    // Reached during constant evaluation, the throw stops the build. Here 2 + 16 x 2 + 134 text
    // bytes give 168.
    if (at != kStringTableSize) throw "string table size";
    return t;
}
constexpr StringTable kTable = MakeStringTable();
}  // namespace

// clang-format off
#define S8(i) kTable.bytes[i], kTable.bytes[i + 1], kTable.bytes[i + 2], kTable.bytes[i + 3], \
              kTable.bytes[i + 4], kTable.bytes[i + 5], kTable.bytes[i + 6], kTable.bytes[i + 7]
// 21 groups of eight make 168 bytes; if the size grows without another group, the tail is silently
// zero.
const uint8_t kStringTable[kStringTableSize] = {
    S8(0),   S8(8),   S8(16),  S8(24),  S8(32),  S8(40),  S8(48),  S8(56),  S8(64),  S8(72),
    S8(80),  S8(88),  S8(96),  S8(104), S8(112), S8(120), S8(128), S8(136), S8(144), S8(152),
    S8(160),
};
#undef S8

// The leading 26 must change with the item text: 16 bytes precede it, and it takes 10 with its
// zero.
const uint8_t kMenuTemplate[kMenuTemplateSize] = {
    26, 0, 0, 0,     // template length
    0x52, 0x03,      // code page 850
    4, 0,            // reserved
    1, 0,            // one item
    0x01, 0x00,      // MIS_TEXT
    0x00, 0x00,      // attributes
    kSnapshotCommand, 0x00,
    '~', 'S', 'n', 'a', 'p', 's', 'h', 'o', 't', 0,
};
// clang-format on

void AttachResources() {
    platform::SetResources(kStringTable, kStringTableSize, kMenuTemplate, kMenuTemplateSize);
}

}  // namespace glimpy
