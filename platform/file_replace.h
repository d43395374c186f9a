// A file that replaces another one whole: it is written beside its name
// (a file without a name where the file system offers one, else a hidden
// name in the same folder), flushed to disk, and only then renamed over the
// name. At every moment the name holds the old file or the new one, never a
// part of either. DosOpen's replace action and the tools' outputs use it.
#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

struct Replacement {
    int fd = -1;         // the new file, written through this
    int dirFd = -1;      // the folder of the name
    int heldFd = -1;     // the regular file the name held, locked until the end
    bool named = false;  // the new file has a hidden name of its own already
    std::string base;    // the name within its folder
    std::string temp;    // the hidden name, while it has one
    dev_t heldDev = 0;
    ino_t heldIno = 0;
};

// What a name holds, by its own kind (a link is not followed).
enum class NameKind { kMissing, kRegular, kLink, kDirectory, kOther };
NameKind KindOfName(const char* path, mode_t* mode = nullptr);
// "a FIFO", "a socket", "a block device", "a character device", "a
// directory": for the one line that refuses a name.
const char* KindText(mode_t mode);

// Starts the new file for `path`. A missing name, a regular file and a
// link (replaced, never written through) are accepted; anything else is
// refused with EISDIR (a directory) or EPERM (a special file) and its kind
// in *refused. The regular file the name holds is locked exclusively
// (EWOULDBLOCK when another opener holds it) and its mode and owner pass to
// the new file; a new name gets 0666 less the umask. Returns 0 or an errno.
int BeginReplacement(const char* path, Replacement* r, const char** refused);
// Flushes the new file and renames it over the name, then the folder;
// returns 0 or an errno, having abandoned the new file on failure. The
// name's old file stays untouched until the rename.
int CommitReplacement(Replacement* r);
// Drops the new file; the name keeps what it held.
void AbandonReplacement(Replacement* r);

}  // namespace platform
