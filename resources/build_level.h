// The build-level description that build_level.cpp keeps in the executable's
// ELF note, readable at run time for the commands' --version.
#pragma once
#include <string_view>

extern "C" const char GlimpyBuildLevel[];  // "@#vendor:version#@description"

namespace glimpy {

struct BuildLevel {
    std::string_view vendor, version, description;
};

// The note's marked string taken apart; empty fields where it is not marked.
inline BuildLevel ReadBuildLevel() {
    const std::string_view s = GlimpyBuildLevel;
    const size_t colon = s.find(':'), mark = s.find("#@");
    if (s.substr(0, 2) != "@#" || colon == s.npos || mark == s.npos || colon > mark) return {};
    return {s.substr(2, colon - 2), s.substr(colon + 1, mark - colon - 1), s.substr(mark + 2)};
}

}  // namespace glimpy
