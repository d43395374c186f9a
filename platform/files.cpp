// Files and the camera device on POSIX: DosOpen with the system's open
// actions and sharing modes, DosWrite, DosClose, and the camera driver's
// control transfers and I/O controls. A file opened to be replaced is
// written beside its name and takes the name at DosClose, only when every
// write went through; nothing but a regular file is opened, and no open
// waits on a special file.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/camera_controls.h"
#include "platform/camera_device.h"
#include "platform/control_program.h"
#include "platform/file_replace.h"

namespace {

struct OpenFile {
    int fd = -1;
    std::unique_ptr<platform::CameraDevice> device;
    // A file that replaces the one at its name: written through fd, put in
    // place at DosClose unless a write failed (the first failure's code).
    std::unique_ptr<platform::Replacement> replacement;
    APIRET writeRc = NO_ERROR;
    std::string replacing;  // the name, while it is being replaced
};

std::mutex& fileMutex = *new std::mutex;
auto& openFiles = *new std::map<HFILE, std::shared_ptr<OpenFile>>;
// Names being replaced by this process, by folder and name: a second open of
// one is denied as long as the first is open, as for an existing file.
auto& namesReplaced = *new std::map<std::string, HFILE>;
HFILE nextHfile = 3;
bool cameraOpen = false;
platform::CameraFactory& cameraFactory = *new platform::CameraFactory;

std::shared_ptr<OpenFile> FindFile(HFILE hf) {
    std::lock_guard<std::mutex> lock(fileMutex);
    auto it = openFiles.find(hf);
    return it == openFiles.end() ? nullptr : it->second;
}

HFILE AddFile(std::shared_ptr<OpenFile> f) {
    std::lock_guard<std::mutex> lock(fileMutex);
    HFILE h = nextHfile++;
    openFiles[h] = std::move(f);
    return h;
}

APIRET ErrnoToApiret(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        default:
            return ERROR_OPEN_FAILED;
    }
}

// The system's reason for the calling thread's last failed file call: an
// errno, or the layer's own words.
thread_local APIRET failedRc = 0;
thread_local int failedErrno = 0;
thread_local const char* failedText = nullptr;

APIRET Failed(APIRET rc, int e) {
    failedRc = rc;
    failedErrno = e;
    failedText = nullptr;
    return rc;
}
APIRET Failed(int e) {
    return Failed(ErrnoToApiret(e), e);
}
// A name that is neither a regular file nor missing is refused in words.
APIRET Refused(const char* kind) {
    static thread_local std::string text;
    text = std::string(kind) + ", not a regular file";
    failedRc = ERROR_ACCESS_DENIED;
    failedErrno = 0;
    failedText = text.c_str();
    return ERROR_ACCESS_DENIED;
}

bool IsCameraName(PSZ name) {
    return strcasecmp(name, "$CHICON$") == 0;
}

// A read-only file or directory is one whose mode bits grant nobody write
// access; this holds for every user, root included.
bool ModeIsReadOnly(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string ParentDir(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The open flags and mode, decoded once.
struct OpenArguments {
    ULONG ifExists, ifNew, access, share;
    bool noInherit;
    explicit OpenArguments(ULONG openFlags, ULONG openMode)
        : ifExists(openFlags & 0x0F),
          ifNew((openFlags >> 4) & 0x0F),
          access(openMode & 0x07),
          share(openMode & 0x70),
          noInherit((openMode & OPEN_FLAGS_NOINHERIT) != 0) {}
    // What a file or device accepts.
    bool Valid() const {
        return ifExists <= 2 && ifNew <= 1 && access <= 2 && share >= 0x10 && share <= 0x40;
    }
    bool Writes() const { return access != OPEN_ACCESS_READONLY; }
};

// Whether an open with the given mode may share an object held with the
// other mode: neither denies what the other one does.
bool SharingAllows(ULONG heldMode, ULONG newMode) {
    auto reads = [](ULONG mode) { return (mode & 0x07) != OPEN_ACCESS_WRITEONLY; };
    auto writes = [](ULONG mode) { return (mode & 0x07) != OPEN_ACCESS_READONLY; };
    auto deniesRead = [](ULONG mode) {
        ULONG share = mode & 0x70;
        return share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD;
    };
    auto deniesWrite = [](ULONG mode) {
        ULONG share = mode & 0x70;
        return share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE;
    };
    return !(deniesRead(heldMode) && reads(newMode)) &&
           !(deniesWrite(heldMode) && writes(newMode)) &&
           !(deniesRead(newMode) && reads(heldMode)) && !(deniesWrite(newMode) && writes(heldMode));
}

ULONG cameraMode = 0;

APIRET OpenCamera(HFILE* phf, ULONG* pulAction, ULONG openFlags, ULONG openMode) {
    if (!OpenArguments(openFlags, openMode).Valid()) return ERROR_INVALID_PARAMETER;
    // The device always exists: it is opened, never created or replaced.
    if ((openFlags & 0x0F) != OPEN_ACTION_OPEN_IF_EXISTS) return ERROR_OPEN_FAILED;
    std::unique_ptr<platform::CameraDevice> dev;
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        if (cameraOpen) {
            // The driver serves one handle at a time.
            return SharingAllows(cameraMode, openMode) ? ERROR_DEVICE_IN_USE
                                                       : ERROR_SHARING_VIOLATION;
        }
        dev = cameraFactory ? cameraFactory() : platform::MakeDefaultCamera();
        if (!dev) return ERROR_FILE_NOT_FOUND;
        APIRET rc = dev->Open(openFlags, openMode);
        if (rc != NO_ERROR) return rc;
        cameraOpen = true;
        cameraMode = openMode;
    }
    auto f = std::make_shared<OpenFile>();
    f->device = std::move(dev);
    *phf = AddFile(std::move(f));
    if (pulAction) *pulAction = FILE_EXISTED;
    return NO_ERROR;
}

}  // namespace

namespace platform {

std::string FailureReason(APIRET rc) {
    if (rc == ERROR_SHARING_VIOLATION) return "in use by another program";
    if (rc == failedRc && failedText) return failedText;
    if (rc == failedRc && failedErrno != 0) return std::strerror(failedErrno);
    switch (rc) {
        case ERROR_FILE_NOT_FOUND:
            return "file not found";
        case ERROR_PATH_NOT_FOUND:
            return "path not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_DISK_FULL:
            return "disk full";
        case ERROR_WRITE_FAULT:
            return "write fault";
        case ERROR_OPEN_FAILED:
            return "open failed";
        case ERROR_INVALID_HANDLE:
            return "invalid handle";
        default:
            return "error " + std::to_string(rc);
    }
}

CameraControls* CameraControlsOf(HFILE hf) {
    auto f = FindFile(hf);
    return f && f->device ? f->device->Controls() : nullptr;
}

void SetCameraFactory(CameraFactory factory) {
    std::lock_guard<std::mutex> lock(fileMutex);
    cameraFactory = std::move(factory);
}

}  // namespace platform

namespace {

// The locks every opener through this layer takes on an open file (other
// processes included): a denying mode takes it exclusively.
APIRET LockFile(int fd, ULONG share) {
    int lockOp = (share == OPEN_SHARE_DENYNONE ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (flock(fd, lockOp) == 0) return NO_ERROR;
    int e = errno;
    return e == EWOULDBLOCK ? Failed(ERROR_SHARING_VIOLATION, 0) : Failed(e);
}

// The name's folder, so that one being replaced here is known by one key
// however it is spelled.
std::string ReplacedKey(const std::string& path) {
    struct stat dst;
    std::string dir = ParentDir(path);
    if (stat(dir.c_str(), &dst) != 0) return path;
    auto slash = path.rfind('/');
    return std::to_string(dst.st_dev) + ":" + std::to_string(dst.st_ino) + "/" +
           (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Replace if it exists: the new file is written beside the name; DosClose
// puts it in place. A link is replaced, never written through; a read-only
// file or folder refuses, as a locked file does.
APIRET OpenReplacement(const std::string& path, const OpenArguments& a, ULONG size, HFILE* phf,
                       ULONG* pulAction) {
    mode_t mode = 0;
    platform::NameKind kind = platform::KindOfName(path.c_str(), &mode);
    if (kind == platform::NameKind::kDirectory) return Failed(ERROR_ACCESS_DENIED, EISDIR);
    if (kind == platform::NameKind::kOther) return Refused(platform::KindText(mode));
    if (kind == platform::NameKind::kRegular && ModeIsReadOnly(mode))
        return Failed(ERROR_ACCESS_DENIED, EACCES);
    if (kind == platform::NameKind::kMissing && a.ifNew == 0)
        return Failed(ERROR_OPEN_FAILED, ENOENT);
    if (std::string why = platform::WhyNoNewFiles(ParentDir(path)); !why.empty())
        return failedRc;  // WhyNoNewFiles said which
    auto f = std::make_shared<OpenFile>();
    f->replacing = ReplacedKey(path);
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        if (namesReplaced.count(f->replacing)) return Failed(ERROR_SHARING_VIOLATION, 0);
        namesReplaced[f->replacing] = 0;
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(fileMutex);
        namesReplaced.erase(f->replacing);
    };
    f->replacement = std::make_unique<platform::Replacement>();
    const char* refused = nullptr;
    int e = platform::BeginReplacement(path.c_str(), f->replacement.get(), &refused);
    if (e == 0 && size > 0 && ftruncate(f->replacement->fd, static_cast<off_t>(size)) != 0) {
        e = errno;
        platform::AbandonReplacement(f->replacement.get());
    }
    if (e != 0) {
        forget();
        if (refused) return e == EISDIR ? Failed(ERROR_ACCESS_DENIED, EISDIR) : Refused(refused);
        return e == EWOULDBLOCK ? Failed(ERROR_SHARING_VIOLATION, 0) : Failed(e);
    }
    f->fd = f->replacement->fd;
    HFILE h = AddFile(f);
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        namesReplaced[f->replacing] = h;
    }
    *phf = h;
    if (pulAction)
        *pulAction = kind == platform::NameKind::kRegular ? FILE_TRUNCATED : FILE_CREATED;
    return NO_ERROR;
}

}  // namespace

namespace platform {

std::string WhyNoNewFiles(const std::string& dir) {
    struct stat dst;
    if (stat(dir.c_str(), &dst) != 0) {
        int e = errno;
        Failed(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToApiret(e), e);
        return std::strerror(e);
    }
    if (!S_ISDIR(dst.st_mode)) {
        Failed(ERROR_PATH_NOT_FOUND, ENOTDIR);
        return std::strerror(ENOTDIR);
    }
    // A folder whose mode grants nobody write access takes no new file, for
    // root either; otherwise the system decides for this process.
    int e = ModeIsReadOnly(dst.st_mode)             ? EACCES
            : access(dir.c_str(), W_OK | X_OK) == 0 ? 0
                                                    : errno;
    if (e == 0) return "";
    Failed(ERROR_ACCESS_DENIED, e);
    return std::strerror(e);
}

std::string ExecutableFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    const std::string s(path);
    return s.substr(0, s.rfind('/'));
}

}  // namespace platform

APIRET DosOpen(PSZ name, HFILE* phf, ULONG* pulAction, ULONG size, ULONG attr, ULONG openFlags,
               ULONG openMode, PVOID eaop) {
    platform::ParkIfSuspended();
    (void)attr;
    if (!name || !phf || eaop) return ERROR_INVALID_PARAMETER;
    if (IsCameraName(name)) return OpenCamera(phf, pulAction, openFlags, openMode);

    const OpenArguments a(openFlags, openMode);
    if (!a.Valid()) return ERROR_INVALID_PARAMETER;
    std::string path(name);
    if (a.Writes() && a.ifExists == OPEN_ACTION_REPLACE_IF_EXISTS)
        return OpenReplacement(path, a, size, phf, pulAction);

    int accFlags = a.access == OPEN_ACCESS_READONLY    ? O_RDONLY
                   : a.access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                       : O_RDWR;
    if (a.noInherit) accFlags |= O_CLOEXEC;
    // Neither open waits on a special file swapped in after the check, and
    // a file written in place is never reached through a link.
    accFlags |= O_NONBLOCK | O_NOCTTY | (a.Writes() ? O_NOFOLLOW : 0);
    struct stat st;
    int fd = -1;
    ULONG action = 0;
    int found = a.Writes() ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
    if (found == 0) {
        if (S_ISDIR(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, EISDIR);
        if (!S_ISREG(st.st_mode)) return Refused(platform::KindText(st.st_mode));
        if (a.ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
        if (a.Writes() && ModeIsReadOnly(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, EACCES);
        fd = open(path.c_str(), accFlags);
        if (fd < 0) return Failed(errno);
        struct stat opened;
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(fd);
            return Refused(platform::KindText(opened.st_mode));
        }
        action = a.ifExists == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
    } else {
        if (errno != ENOENT) return Failed(errno);
        if (a.ifNew == 0) return Failed(ERROR_OPEN_FAILED, ENOENT);
        if (std::string why = platform::WhyNoNewFiles(ParentDir(path)); !why.empty())
            return failedRc;
        fd = open(path.c_str(), accFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return Failed(errno);
        action = FILE_CREATED;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (APIRET rc = LockFile(fd, a.share); rc != NO_ERROR) {
        close(fd);
        return rc;
    }
    // Only now, with the lock held, is an existing file cut to its new size.
    if (action == FILE_TRUNCATED || action == FILE_CREATED) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int e = errno;
            close(fd);
            return Failed(e);
        }
    }
    auto f = std::make_shared<OpenFile>();
    f->fd = fd;
    *phf = AddFile(std::move(f));
    if (pulAction) *pulAction = action;
    return NO_ERROR;
}

APIRET DosWrite(HFILE hf, PVOID buffer, ULONG length, ULONG* pulWritten) {
    platform::ParkIfSuspended();
    auto f = FindFile(hf);
    if (!f) return ERROR_INVALID_HANDLE;
    if (pulWritten) *pulWritten = 0;
    if (length > 0 && !buffer) return ERROR_INVALID_PARAMETER;
    if (f->device) {
        APIRET rc = f->device->Control(static_cast<uint8_t*>(buffer), length);
        if (rc == NO_ERROR && pulWritten) *pulWritten = length;
        return rc;
    }
    const char* p = static_cast<const char*>(buffer);
    ULONG done = 0;
    while (done < length) {
        ssize_t n = write(f->fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (pulWritten) *pulWritten = done;
            APIRET rc = Failed(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT, errno);
            if (f->writeRc == NO_ERROR) f->writeRc = rc;
            return rc;
        }
        done += static_cast<ULONG>(n);
    }
    if (pulWritten) *pulWritten = done;
    return NO_ERROR;
}

APIRET DosDevIOCtl(HFILE hf, ULONG category, ULONG function, PVOID parm, ULONG parmLenMax,
                   ULONG* pParmLen, PVOID data, ULONG dataLenMax, ULONG* pDataLen) {
    platform::ParkIfSuspended();
    (void)pParmLen;
    (void)pDataLen;
    auto f = FindFile(hf);
    if (!f) return ERROR_INVALID_HANDLE;
    if (!f->device || category != platform::kCameraIoctlCategory) return ERROR_INVALID_FUNCTION;
    switch (function) {
        case platform::kCameraStart:
            return f->device->Start(static_cast<const uint8_t*>(parm), parmLenMax,
                                    static_cast<uint8_t*>(data), dataLenMax);
        case platform::kCameraStop:
            return f->device->Stop();
        case platform::kCameraRelease:
            return f->device->Release();
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

APIRET DosClose(HFILE hf) {
    platform::ParkIfSuspended();
    std::shared_ptr<OpenFile> f;
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        auto it = openFiles.find(hf);
        if (it == openFiles.end()) return ERROR_INVALID_HANDLE;
        f = it->second;
        openFiles.erase(it);
        if (!f->replacing.empty()) namesReplaced.erase(f->replacing);
    }
    if (f->device) {
        APIRET rc = f->device->Close();
        f->device.reset();
        std::lock_guard<std::mutex> lock(fileMutex);
        cameraOpen = false;
        return rc;
    }
    if (f->replacement) {
        // Whole or not at all: a failed write leaves the name as it was, and
        // DosClose gives that write's code (its reason stays the one given).
        if (f->writeRc != NO_ERROR) {
            platform::AbandonReplacement(f->replacement.get());
            failedRc = f->writeRc;
            return f->writeRc;
        }
        int e = platform::CommitReplacement(f->replacement.get());
        return e == 0 ? NO_ERROR : Failed(e == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT, e);
    }
    return close(f->fd) == 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}
