// Where snapshots are kept away from the folder they are taken in: GLIMPY/
// of the user's pictures folder. The one rule for the launcher's
// --pictures (the desktop entry's viewer runs there) and for
// examples/keep-snapshots.cmd (through glimpy-tool pictures): the
// XDG_PICTURES_DIR of the user's folders file (user-dirs.dirs in
// $XDG_CONFIG_HOME, else ~/.config), as "$HOME/..." or an absolute path;
// without the file or the entry, ~/Pictures.
#pragma once
#include <string>

namespace glimpy {

// The user's pictures folder ("/home/ann/Pictures"); empty, with the reason
// in *error, when HOME is not set.
std::string UserPicturesFolder(std::string* error);
// GLIMPY/ in it.
std::string KeptSnapshotsFolder(std::string* error);

}  // namespace glimpy
