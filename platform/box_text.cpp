/*
 * Checks bytes against UTF-8 and, where they fail, re-encodes every byte as a Latin-1 character,
 * so the text returned is valid UTF-8 either way.
 */
#include "platform/box_text.h"

#include <cstdint>

namespace platform {

bool IsValidUtf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t lowest = 0, code = 0;
        // Leads start at C2 because C0 and C1 could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, lowest = 0x80, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, lowest = 0x800, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, lowest = 0x10000, code = c & 0x07;
        } else {
            return false;  // a continuation byte first, or a lead byte no character has
        }
        // A sequence cut short by the end of the string is refused before its absent bytes are
        // read.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0, below the 0x800 that three bytes need, and ED A0 80 to the
        // surrogate U+D800; both are refused.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string BoxTextUtf8(const std::string& bytes) {
    if (IsValidUtf8(bytes)) return bytes;
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte and the low six into the next: E9 becomes C3
            // A9.
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

}  // namespace platform
