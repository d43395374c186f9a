// The program's own modules: libraries that only some commands need (the
// pictures' image readers, the video files' muxer), each loaded by the
// first call that needs it, so that a program that never needs it loads
// neither the module nor the libraries behind it. A module's interface is a
// few C entries; everything else in it is hidden.
#pragma once
#include <string>

namespace platform {

// The entry `entry` of the module `file` ("glimpy-pictures.so"), which is
// the `what` module ("the pictures module"): installed, the module lies in
// the library folder beside bin/, in a build tree in its modules/ folder.
// Null with the sentence in *why when it is in neither, does not load or
// lacks the entry.
void* LoadModuleEntry(const std::string& file, const std::string& what, const char* entry,
                      std::string* why);

}  // namespace platform
