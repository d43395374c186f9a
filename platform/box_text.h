// How a message box reads the bytes it is given: as UTF-8 when they are
// valid UTF-8, else one character per byte (Latin-1). The window layer's
// boxes and the answer serve's page shows read them through this one
// function, so the two never disagree on a script's text.
#pragma once
#include <string>

namespace platform {

// Valid UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& bytes);
// The bytes as UTF-8 text: themselves when they are valid UTF-8, else each
// byte as the Latin-1 character of that number.
std::string BoxTextUtf8(const std::string& bytes);

}  // namespace platform
