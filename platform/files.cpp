// Files and the camera device on POSIX: DosOpen with the system's open
// actions and sharing modes, DosWrite, DosClose, and the camera driver's
// control transfers and I/O controls.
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

#include "platform/camera_device.h"
#include "platform/control_program.h"

namespace {

struct OpenFile {
    int fd = -1;
    std::unique_ptr<platform::CameraDevice> device;
};

std::mutex& fileMutex = *new std::mutex;
auto& openFiles = *new std::map<HFILE, std::shared_ptr<OpenFile>>;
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
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC: return ERROR_DISK_FULL;
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        default: return ERROR_OPEN_FAILED;
    }
}

// The system's reason for the calling thread's last failed file call.
thread_local APIRET failedRc = 0;
thread_local int failedErrno = 0;

APIRET Failed(APIRET rc, int e) {
    failedRc = rc;
    failedErrno = e;
    return rc;
}
APIRET Failed(int e) { return Failed(ErrnoToApiret(e), e); }

bool IsCameraName(PSZ name) { return strcasecmp(name, "$CHICON$") == 0; }

// A read-only file or directory is one whose mode bits grant nobody write
// access; this holds for every user, root included.
bool ModeIsReadOnly(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

std::string ParentDir(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The open flags and mode a file or device accepts.
bool ValidOpenArguments(ULONG openFlags, ULONG openMode) {
    const ULONG ifExists = openFlags & 0x0F;
    const ULONG ifNew = (openFlags >> 4) & 0x0F;
    const ULONG access = openMode & 0x07;
    const ULONG share = openMode & 0x70;
    return ifExists <= 2 && ifNew <= 1 && access <= 2 && share >= 0x10 && share <= 0x40;
}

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
    return !(deniesRead(heldMode) && reads(newMode)) && !(deniesWrite(heldMode) && writes(newMode)) &&
           !(deniesRead(newMode) && reads(heldMode)) && !(deniesWrite(newMode) && writes(heldMode));
}

ULONG cameraMode = 0;

APIRET OpenCamera(HFILE* phf, ULONG* pulAction, ULONG openFlags, ULONG openMode) {
    if (!ValidOpenArguments(openFlags, openMode)) return ERROR_INVALID_PARAMETER;
    // The device always exists: it is opened, never created or replaced.
    if ((openFlags & 0x0F) != OPEN_ACTION_OPEN_IF_EXISTS) return ERROR_OPEN_FAILED;
    std::unique_ptr<platform::CameraDevice> dev;
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        if (cameraOpen) {
            // The driver serves one handle at a time.
            return SharingAllows(cameraMode, openMode) ? ERROR_DEVICE_IN_USE : ERROR_SHARING_VIOLATION;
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
    if (rc == failedRc && failedErrno != 0) return std::strerror(failedErrno);
    switch (rc) {
        case ERROR_FILE_NOT_FOUND: return "file not found";
        case ERROR_PATH_NOT_FOUND: return "path not found";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_DISK_FULL: return "disk full";
        case ERROR_WRITE_FAULT: return "write fault";
        case ERROR_OPEN_FAILED: return "open failed";
        case ERROR_INVALID_HANDLE: return "invalid handle";
        default: return "error " + std::to_string(rc);
    }
}

void SetCameraFactory(CameraFactory factory) {
    std::lock_guard<std::mutex> lock(fileMutex);
    cameraFactory = std::move(factory);
}

}  // namespace platform

APIRET DosOpen(PSZ name, HFILE* phf, ULONG* pulAction, ULONG size, ULONG attr, ULONG openFlags,
               ULONG openMode, PVOID eaop) {
    platform::ParkIfSuspended();
    (void)attr;
    if (!name || !phf || eaop) return ERROR_INVALID_PARAMETER;
    if (IsCameraName(name)) return OpenCamera(phf, pulAction, openFlags, openMode);

    const ULONG ifExists = openFlags & 0x0F;
    const ULONG ifNew = (openFlags >> 4) & 0x0F;
    const ULONG access = openMode & 0x07;
    const ULONG share = openMode & 0x70;
    if (!ValidOpenArguments(openFlags, openMode)) return ERROR_INVALID_PARAMETER;
    const bool writes = access != OPEN_ACCESS_READONLY;
    int accFlags = access == OPEN_ACCESS_READONLY   ? O_RDONLY
                   : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                     : O_RDWR;
    if (openMode & OPEN_FLAGS_NOINHERIT) accFlags |= O_CLOEXEC;

    std::string path(name);
    struct stat st;
    int fd = -1;
    ULONG action = 0;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, EISDIR);
        if (ifExists == 0) return ERROR_OPEN_FAILED;
        if (writes && ModeIsReadOnly(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, EACCES);
        fd = open(path.c_str(), accFlags);
        if (fd < 0) return Failed(errno);
        action = ifExists == 2 ? FILE_TRUNCATED : FILE_EXISTED;
    } else {
        if (errno != ENOENT) return Failed(errno);
        if (ifNew == 0) return Failed(ERROR_OPEN_FAILED, ENOENT);
        struct stat dst;
        std::string dir = ParentDir(path);
        if (stat(dir.c_str(), &dst) != 0) return Failed(ERROR_PATH_NOT_FOUND, errno);
        if (ModeIsReadOnly(dst.st_mode)) return Failed(ERROR_ACCESS_DENIED, EACCES);
        fd = open(path.c_str(), accFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return Failed(errno);
        action = FILE_CREATED;
    }
    // Sharing: every opener through this layer takes a lock on the open file
    // (other processes included); a denying mode takes it exclusively.
    int lockOp = (share == OPEN_SHARE_DENYNONE ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (flock(fd, lockOp) != 0) {
        int e = errno;
        close(fd);
        return e == EWOULDBLOCK ? Failed(ERROR_SHARING_VIOLATION, 0) : Failed(e);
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
            return Failed(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT, errno);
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
        case platform::kCameraStop: return f->device->Stop();
        case platform::kCameraRelease: return f->device->Release();
        default: return ERROR_INVALID_FUNCTION;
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
    }
    if (f->device) {
        APIRET rc = f->device->Close();
        f->device.reset();
        std::lock_guard<std::mutex> lock(fileMutex);
        cameraOpen = false;
        return rc;
    }
    return close(f->fd) == 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}
